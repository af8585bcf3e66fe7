#pragma once
// The run-all loop of the criteria tests.

#include <boost/asio/awaitable.hpp>
#include <string_view>
#include <vector>

#include "test_engine/criteria_result.hpp"

namespace brelqadin {

struct AppState;

// The catalogue's latency probe: only the probe commands run it, so a run-all neither runs it nor
// stores anything under its id (that would replace a real probe result with an unknown-id failure).
inline constexpr std::string_view kProbeLatencyTestId = "basic_probe_latency";

// Runs every criteria test of the catalogue but the latency probe, in catalogue order, one after
// another, storing each result as it finishes; answers the results (35) in that order.
boost::asio::awaitable<std::vector<CriteriaResult>> run_all_criteria(AppState& state);

}  // namespace brelqadin
