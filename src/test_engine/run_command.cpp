#include "test_engine/run_command.hpp"

#include "core/text.hpp"
#include "test_engine/process_runner.hpp"
#include "test_engine/tool_exit.hpp"

namespace brelqadin {

asio::awaitable<Result<CommandOutput>> run_command(std::string program, std::vector<std::string> args) {
  // A named request: g++ 12 mishandles a braced temporary handed to a coroutine inside co_await.
  ProcessRequest request{program, std::move(args), kRunCommandTimeout};
  auto outcome = co_await run_process(std::move(request));
  using Kind = ProcessOutcome::Kind;
  if (outcome.kind == Kind::spawn_failed)
    co_return fail("spawn " + program + " failed: " + outcome.spawn_error_text());
  CommandOutput result;
  // A tool that hung or flooded its output was found all the same: it ran and failed.
  if (outcome.kind == Kind::timed_out) {
    result.failure = "timed out after " + std::to_string(kRunCommandTimeout.count()) + "s";
  } else if (const auto cut = output_cut(outcome)) {
    result.failure = cut;
  } else {
    result.failure = exit_failure(outcome);
  }
  result.text = is_blank(outcome.out) ? std::move(outcome.err) : std::move(outcome.out);
  co_return result;
}

}  // namespace brelqadin
