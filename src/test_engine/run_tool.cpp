/*
 * Runs a criteria tool and sorts its process outcome: a spawn failure, a time-out and a cut output
 * become errors, while a non-zero exit or a signal rides along in the output's failure field.
 */
#include "test_engine/run_tool.hpp"

#include "test_engine/process_runner.hpp"
#include "test_engine/tool_exit.hpp"

namespace brelqadin {

asio::awaitable<Result<ToolOutput>> run_tool(std::string program, std::vector<std::string> args,
                                             std::chrono::milliseconds timeout) {
  // A named request: g++ 12 mishandles a braced temporary handed to a coroutine inside co_await.
  ProcessRequest request{program, std::move(args), timeout};
  auto outcome = co_await run_process(std::move(request));
  using Kind = ProcessOutcome::Kind;
  if (outcome.kind == Kind::spawn_failed)
    co_return fail("spawn " + program + " failed: " + outcome.spawn_error_text());
  if (outcome.kind == Kind::timed_out) {
    // Whole seconds, truncated: a 2500 ms time-out reads as 2s, and one below a second as 0s.
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(timeout).count();
    co_return fail(program + " timed out after " + std::to_string(secs) + "s");
  }
  if (const auto cut = output_cut(outcome)) co_return fail(program + " " + *cut);
  co_return ToolOutput{std::move(outcome.out), std::move(outcome.err), exit_failure(outcome)};
}

}  // namespace brelqadin
