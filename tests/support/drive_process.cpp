/*
 * Runs a bq_drive child with piped stdin and stdout and talks to it one JSON line at a time. send
 * writes a command line, and next_answer pulls lines through read_line's buffer until an answer
 * arrives or the deadline passes, keeping event lines aside in events_. call chains the two. The
 * destructor closes the write end, and that end of input is what lets the child finish and exit.
 */
#include "support/drive_process.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

#include "json/reader.hpp"
#include "support/test_support.hpp"

namespace brelqadin::testing {

DriveProcess::DriveProcess(const std::map<std::string, std::string>& env, const std::string& stderr_file,
                           const std::vector<std::string>& extra_args) {
  std::vector<std::string> args{BQ_DRIVE_PATH};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  // The child's stdin and stdout ends come back as in_ and out_; stderr goes to the given file or
  // stays shared with this process.
  const Child child = spawn_child(args, env,
                                  stderr_file.empty() ? ChildStderr{ChildStderr::inherit, ""}
                                                      : ChildStderr{ChildStderr::file, stderr_file});
  pid_ = child.pid;
  in_ = child.in;
  out_ = child.out;
}

DriveProcess::~DriveProcess() {
  if (in_ >= 0) ::close(in_);
  if (pid_ > 0) {
    // End of input lets bq_drive finish its answers and exit; a stuck one is killed.
    for (int i = 0; i < 500; ++i) {
      int status = 0;
      // 500 checks with 10 ms sleeps wait roughly five seconds before the kill; WNOHANG keeps each
      // check from blocking.
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // out_ is closed only after the child is reaped, so it never writes its last answers into a pipe
  // nobody reads.
  if (out_ >= 0) ::close(out_);
}

void DriveProcess::send(const std::string& cmd, const std::string& args_json) {
  const std::string line = drive_line(cmd, args_json);
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(in_, line.data() + done, line.size() - done);
    // A failed or zero-byte write ends the send silently; the caller sees it only as no answer
    // arriving.
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

std::optional<std::string> DriveProcess::read_line(std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    // Lines already buffered are handed out before any new read, so one read that brought several
    // lines serves several calls.
    if (const auto nl = buffer_.find('\n'); nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return line;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The time left is recomputed on each pass, so poll timeouts or interrupted polls still end at
    // the deadline; for example, 250 ms left gives a 250 ms poll.
    if (left.count() <= 0 || out_ < 0) return std::nullopt;
    pollfd p{out_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[65536];
    const ssize_t n = ::read(out_, buf, sizeof buf);
    // Zero or a failed read means the child's stdout has ended; out_ is marked closed so later
    // calls return at once.
    if (n <= 0) {
      ::close(out_);
      out_ = -1;
      return std::nullopt;
    }
    buffer_.append(buf, static_cast<std::size_t>(n));
  }
}

nlohmann::json DriveProcess::next_answer(std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (auto line = read_line(deadline)) {
    auto v = json::parse_value(*line);
    // A line that is not JSON comes back as a JSON string, not null, so a test can tell it from a
    // timeout.
    if (!v) return nlohmann::json("unreadable line: " + *line);
    // Events between a command and its answer are stored and skipped, so they never take the
    // answer's place.
    if (v->is_object() && v->contains("event")) {
      events_.push_back(std::move(*v));
      continue;
    }
    return *v;
  }
  // Null covers both the deadline passing and the child's output ending.
  return nullptr;
}

nlohmann::json DriveProcess::call(const std::string& cmd, const std::string& args_json,
                                  std::chrono::milliseconds wait) {
  send(cmd, args_json);
  return next_answer(wait);
}

std::vector<nlohmann::json> DriveProcess::events() { return events_; }

void DriveProcess::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  // Clearing pid_ makes the destructor skip its wait and its second kill.
  pid_ = -1;
}

}  // namespace brelqadin::testing
