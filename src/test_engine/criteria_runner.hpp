#pragma once
// Runs one criteria test by its catalogue id.

#include <boost/asio/awaitable.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/config.hpp"
#include "test_engine/criteria_result.hpp"

namespace brelqadin {

struct AppState;

// Never fails: an unknown id (basic_probe_latency included) is a fail result naming it.
boost::asio::awaitable<CriteriaResult> run_criteria_test(AppState& state, std::string test_id);

// The answer of the association tests, which need a real station.
CriteriaResult association_precondition(std::string_view test_id, const Config& config);

// The ids the runner knows, in the order it compares them.
std::vector<std::string_view> criteria_test_ids();

}  // namespace brelqadin
