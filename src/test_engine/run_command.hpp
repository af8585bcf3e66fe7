#pragma once
// The baseline checks' face of the process runner: a fixed 3 s time-out and one output text.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace brelqadin {

namespace asio = boost::asio;

inline constexpr std::chrono::seconds kRunCommandTimeout{3};

struct CommandOutput {
  std::string text;  // standard output, or standard error when that is blank (what came before a hang)
  // Set when the tool ran but failed: "exit code: 1", "signal: 9", "timed out after 3s", "output was
  // larger than 8 MiB".
  std::optional<std::string> failure;
};

// The only error: "spawn {program} failed: {os text}", a tool that is not there to run.
asio::awaitable<Result<CommandOutput>> run_command(std::string program, std::vector<std::string> args);

}  // namespace brelqadin
