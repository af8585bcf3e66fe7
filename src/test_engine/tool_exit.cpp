/*
 * Turns a process outcome into the short failure texts the tool wrappers report.
 */
#include "test_engine/tool_exit.hpp"

namespace brelqadin {

std::optional<std::string> exit_failure(const ProcessOutcome& outcome) {
  using Kind = ProcessOutcome::Kind;
  if (outcome.kind == Kind::exited && outcome.exit_code != 0)
    return "exit code: " + std::to_string(outcome.exit_code);
  if (outcome.kind == Kind::signaled) return "signal: " + std::to_string(outcome.signal);
  return std::nullopt;
}

std::optional<std::string> output_cut(const ProcessOutcome& outcome) {
  if (!outcome.cut) return std::nullopt;
  // 8u << 20 shifted back by 20 gives 8, hence "8 MiB"; the shift drops any part below a whole
  // MiB.
  return "output was larger than " + std::to_string(kMaxCapturedBytes >> 20) + " MiB";
}

}  // namespace brelqadin
