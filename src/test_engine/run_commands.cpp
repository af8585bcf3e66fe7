/*
 * Command handlers for test runs and reports. Each reads its named text arguments from the
 * invocation, stops at the first one that fails with that error, calls the state function, and
 * turns the outcome into an answer; an absent run or report is answered as null, not as an error.
 */
#include "test_engine/builtin_test.hpp"
#include "test_engine/report.hpp"
#include "test_engine/test_commands.hpp"
#include "test_engine/test_run.hpp"

namespace brelqadin {

const std::string& builtin_list_text() {
  // The catalogue is fixed for the life of the process, and so is its text: written once, on first use.
  static const std::string text = json::list_text(builtin_tests());
  return text;
}

boost::asio::awaitable<Answer> tests_list_builtin_command(Invocation) {
  co_return answer_json(builtin_list_text());
}

boost::asio::awaitable<Answer> tests_run_command(Invocation inv) {
  auto test_id = inv.text("testId");
  if (!test_id) co_return answer_error(test_id.error());
  auto run = start_test_run(inv.state(), *test_id);
  if (!run) co_return answer_error(run.error());
  co_return answer_record(*run);
}

// Answers null whether or not a run was held, and a repeated cancel stamps the finish time again.
boost::asio::awaitable<Answer> tests_cancel_command(Invocation inv) {
  cancel_test_run(inv.state());
  co_return answer_null();
}

boost::asio::awaitable<Answer> tests_active_command(Invocation inv) {
  const auto run = active_test_run(inv.state());
  co_return run ? answer_record(*run) : answer_null();
}

boost::asio::awaitable<Answer> reports_list_command(Invocation inv) {
  co_return answer_json(json::list_text(reports_list(inv.state())));
}

boost::asio::awaitable<Answer> reports_get_command(Invocation inv) {
  auto run_id = inv.text("runId");
  if (!run_id) co_return answer_error(run_id.error());
  const auto report = reports_get(inv.state(), *run_id);
  co_return report ? answer_record(*report) : answer_null();
}

boost::asio::awaitable<Answer> reports_export_command(Invocation inv) {
  auto run_id = inv.text("runId");
  if (!run_id) co_return answer_error(run_id.error());
  auto format = inv.text("format");
  if (!format) co_return answer_error(format.error());
  auto text = reports_export(inv.state(), *run_id, *format);
  if (!text) co_return answer_error(text.error());
  // The export text, JSON or CSV alike, goes back as one quoted JSON string rather than as nested
  // JSON.
  co_return answer_json(json::quoted(*text));
}

}  // namespace brelqadin
