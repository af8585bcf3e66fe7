/*
 * Command handlers that run one baseline check, run all of them, or list the stored results, each
 * answering with JSON.
 */
#include "test_engine/baseline_checks.hpp"
#include "test_engine/test_commands.hpp"

namespace brelqadin {

boost::asio::awaitable<Answer> baseline_run_one_command(Invocation inv) {
  auto test_id = inv.text("testId");
  if (!test_id) co_return answer_error(test_id.error());
  auto result = co_await run_baseline_check(inv.state(), std::move(*test_id));
  // Stored here because run_baseline_check stores nothing; run_all_baseline stores its own.
  store_baseline_result(inv.state(), result);
  co_return answer_record(result);
}

boost::asio::awaitable<Answer> baseline_run_all_command(Invocation inv) {
  co_return answer_json(json::list_text(co_await run_all_baseline(inv.state())));
}

boost::asio::awaitable<Answer> baseline_results_command(Invocation inv) {
  co_return answer_json(json::list_text(baseline_results_collect(inv.state())));
}

}  // namespace brelqadin
