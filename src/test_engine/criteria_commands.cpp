/*
 * Command handlers for the criteria tests: run one test by id, run them all, or list the stored
 * results, each answered as JSON.
 */
#include "core/app_state.hpp"
#include "test_engine/criteria_result.hpp"
#include "test_engine/criteria_run_all.hpp"
#include "test_engine/criteria_runner.hpp"
#include "test_engine/test_commands.hpp"

namespace brelqadin {

// A missing or unusable testId answers with an error before any test runs. The result is stored
// before it is answered.
boost::asio::awaitable<Answer> criteria_run_one_command(Invocation inv) {
  auto id = inv.text("testId");
  if (!id) co_return answer_error(id.error());
  auto result = co_await run_criteria_test(inv.state(), std::move(*id));
  store_criteria_result(inv.state(), result);
  co_return answer_record(result);
}

// run_all_criteria stores each result itself, so this handler only formats the list.
boost::asio::awaitable<Answer> criteria_run_all_command(Invocation inv) {
  co_return answer_json(json::list_text(co_await run_all_criteria(inv.state())));
}

boost::asio::awaitable<Answer> criteria_results_command(Invocation inv) {
  co_return answer_json(json::list_text(criteria_results_collect(inv.state())));
}

}  // namespace brelqadin
