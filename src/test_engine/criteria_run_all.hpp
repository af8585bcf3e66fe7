#pragma once
// The run-all loop of the criteria tests.

#include <boost/asio/awaitable.hpp>
#include <vector>

#include "test_engine/criteria_result.hpp"

namespace brelqadin {

struct AppState;

// Runs every criteria test of the catalogue in catalogue order, one after another, storing each result as
// it finishes; answers the results in that order.
boost::asio::awaitable<std::vector<CriteriaResult>> run_all_criteria(AppState& state);

}  // namespace brelqadin
