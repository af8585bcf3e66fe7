/*
 * Runs every criteria-section test of the built-in catalogue except the probe latency one. The
 * tests run one after another, each result is stored as soon as it finishes, and all results are
 * returned in catalogue order.
 */
#include "test_engine/criteria_run_all.hpp"

#include "core/app_state.hpp"
#include "test_engine/builtin_test.hpp"
#include "test_engine/criteria_runner.hpp"

namespace brelqadin {

boost::asio::awaitable<std::vector<CriteriaResult>> run_all_criteria(AppState& state) {
  std::vector<std::string> ids;
  for (const auto& test : builtin_tests()) {
    // The ids are collected first because builtin_tests builds a fresh catalogue on each call.
    if (test.section == TestSection::criteria && test.id != kProbeLatencyTestId) ids.push_back(test.id);
  }
  std::vector<CriteriaResult> results;
  results.reserve(ids.size());
  // Each test is awaited before the next starts, so one slow test delays the rest. Results are
  // stored one by one, so a run stopped partway keeps the earlier results.
  for (auto& id : ids) {
    auto result = co_await run_criteria_test(state, std::move(id));
    store_criteria_result(state, result);
    results.push_back(std::move(result));
  }
  co_return results;
}

}  // namespace brelqadin
