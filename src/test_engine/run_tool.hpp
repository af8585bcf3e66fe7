#pragma once
// The criteria tests' face of the process runner: the caller's time-out and both outputs apart.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "test_engine/ping_text.hpp"

namespace brelqadin {

namespace asio = boost::asio;

struct ToolOutput {
  std::string out;  // standard output
  std::string err;  // standard error
  // Set when the tool ran but did not exit 0 ("exit code: 1", "signal: 9").
  std::optional<std::string> failure;
};

// Errors: "spawn {program} failed: {os text}", "{program} timed out after {N}s" and "{program} output was
// larger than 8 MiB".
asio::awaitable<Result<ToolOutput>> run_tool(std::string program, std::vector<std::string> args,
                                             std::chrono::milliseconds timeout);

}  // namespace brelqadin
