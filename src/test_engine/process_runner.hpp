#pragma once
// The one runner for external programs: bare name looked up on PATH (absolute entries only), argv
// without a shell, stdin /dev/null, stdout and stderr drained together, a deadline that kills the
// child's whole process group, no inherited descriptors, the child always reaped.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace brelqadin {

namespace asio = boost::asio;

struct ProcessRequest {
  std::string program;  // a bare name; a name holding '/' is refused
  std::vector<std::string> args;
  std::chrono::milliseconds timeout;
};

struct ProcessOutcome {
  enum class Kind { exited, signaled, timed_out, spawn_failed };
  Kind kind = Kind::spawn_failed;
  int exit_code = 0;     // exited
  int signal = 0;        // signaled
  int spawn_errno = 0;   // spawn_failed
  std::string out, err;  // UTF-8, invalid bytes replaced
  bool cut = false;      // a stream outgrew kMaxCapturedBytes and lost its end

  // The operating system's text for spawn_errno followed by " (os error N)".
  std::string spawn_error_text() const;
};

// Bytes kept per stream; anything beyond is read and dropped so the child never blocks on a full pipe.
inline constexpr std::size_t kMaxCapturedBytes = 8u << 20;

// Runs one program to its end or its deadline on the caller's executor. Expected failures (a missing
// program, a time-out) come back in the outcome; nothing is thrown for them.
asio::awaitable<ProcessOutcome> run_process(ProcessRequest req);

}  // namespace brelqadin
