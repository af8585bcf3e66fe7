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
  std::string text;                    // standard output, or standard error when that is blank
  std::optional<std::string> failure;  // set when the tool ran but did not exit 0 ("exit code: 1")
};

// Errors: "spawn {program} failed: {os text}" and "{program} timed out".
asio::awaitable<Result<CommandOutput>> run_command(std::string program, std::vector<std::string> args);

}  // namespace brelqadin
