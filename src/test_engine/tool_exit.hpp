#pragma once
// How a tool run ended, as the checks and tests report it.

#include <optional>
#include <string>

#include "test_engine/process_runner.hpp"

namespace brelqadin {

// "exit code: N" for a non-zero exit, "signal: N" for a tool killed by a signal; nothing for exit 0
// (and for runs that did not end on their own).
std::optional<std::string> exit_failure(const ProcessOutcome& outcome);

// "output was larger than 8 MiB" when the runner had to cut an output: what is left of it is no
// measurement (a report cut in half, replies missing), so the run is a tool error.
std::optional<std::string> output_cut(const ProcessOutcome& outcome);

}  // namespace brelqadin
