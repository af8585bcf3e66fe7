#include "test_engine/process_runner.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/unique_fd.hpp"
#include "core/utf8.hpp"

// glibc 2.36 declares these without C linkage.
extern "C" {
#include <sys/pidfd.h>
}

extern char** environ;

namespace brelqadin {
namespace {

using asio::posix::stream_descriptor;

// The child's pid until it is reaped. Left unreaped (an exception, a cancelled caller), the whole group
// is killed and the child waited for here, so no zombie or straggler outlives the call.
class ChildGuard {
 public:
  explicit ChildGuard(pid_t pid) : pid_(pid) {}
  ChildGuard(const ChildGuard&) = delete;
  ChildGuard& operator=(const ChildGuard&) = delete;
  ~ChildGuard() {
    if (reaped_) return;
    kill_group();
    int status = 0;
    reap(status, 0);
  }

  pid_t pid() const { return pid_; }

  // The child is its own group leader; while it is not reaped its pid cannot be reused, so the
  // group id still names our group.
  void kill_group() const { ::kill(-pid_, SIGKILL); }

  // waitpid with flags 0 or WNOHANG; true once the child is reaped.
  bool reap(int& status, int flags) {
    for (;;) {
      const pid_t r = ::waitpid(pid_, &status, flags);
      if (r == 0) return false;
      if (r == -1 && errno == EINTR) continue;
      if (r == -1) status = 0;  // ECHILD: nothing left to reap
      reaped_ = true;
      return true;
    }
  }

 private:
  pid_t pid_;
  bool reaped_ = false;
};

struct Resolved {
  std::string path;
  int error = 0;
};

// Looks a bare name up on PATH like execvp, but only in absolute directories: an empty or relative
// entry would make the current directory decide which program runs.
Resolved resolve_on_path(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos || name.find('\0') != std::string::npos) {
    return {{}, ENOENT};
  }
  const char* env = std::getenv("PATH");
  std::string_view path = env != nullptr ? env : "/bin:/usr/bin";
  int error = ENOENT;
  while (true) {
    const std::size_t colon = path.find(':');
    const std::string_view dir = path.substr(0, colon);
    if (!dir.empty() && dir.front() == '/') {
      std::string candidate(dir);
      if (candidate.back() != '/') candidate.push_back('/');
      candidate += name;
      struct stat st {};
      if (::stat(candidate.c_str(), &st) == 0) {
        if (S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) return {std::move(candidate), 0};
        error = EACCES;
      } else if (errno == EACCES) {
        error = EACCES;
      }
    }
    if (colon == std::string_view::npos) break;
    path.remove_prefix(colon + 1);
  }
  return {{}, error};
}

// Keeps a pipe end off descriptors 0-2 so the child's dup2 calls cannot clobber one another.
int lift_above_stdio(UniqueFd& fd) {
  if (fd.get() > 2) return 0;
  const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
  if (moved < 0) return errno;
  fd = UniqueFd(moved);
  return 0;
}

int make_pipe(UniqueFd& read_end, UniqueFd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
  read_end = UniqueFd(fds[0]);
  write_end = UniqueFd(fds[1]);
  return lift_above_stdio(write_end);
}

class SpawnSetup {
 public:
  SpawnSetup() {
    ::posix_spawn_file_actions_init(&actions_);
    ::posix_spawnattr_init(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attr_);
  }

  int prepare(int out_fd, int err_fd) {
    if (int e = ::posix_spawn_file_actions_adddup2(&actions_, out_fd, 1)) return e;
    if (int e = ::posix_spawn_file_actions_adddup2(&actions_, err_fd, 2)) return e;
    if (int e = ::posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0)) return e;
    // Asio opens its sockets without close-on-exec; nothing of ours may reach the tool.
    if (int e = ::posix_spawn_file_actions_addclosefrom_np(&actions_, 3)) return e;

    // Own process group so a time-out can kill the tool with everything it started; a clean signal
    // state so the tool does not inherit the worker thread's mask or ignored signals.
    sigset_t empty;
    sigset_t all;
    sigemptyset(&empty);
    sigfillset(&all);
    if (int e = ::posix_spawnattr_setflags(
            &attr_, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF)) {
      return e;
    }
    if (int e = ::posix_spawnattr_setpgroup(&attr_, 0)) return e;
    if (int e = ::posix_spawnattr_setsigmask(&attr_, &empty)) return e;
    return ::posix_spawnattr_setsigdefault(&attr_, &all);
  }

  int spawn(pid_t& pid, const std::string& path, char* const argv[]) {
    return ::posix_spawn(&pid, path.c_str(), &actions_, &attr_, argv, environ);
  }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

struct Started {
  pid_t pid = -1;
  UniqueFd out;
  UniqueFd err;
};

int start_child(const std::string& path, const ProcessRequest& req, Started& started) {
  std::vector<char*> argv;
  argv.reserve(req.args.size() + 2);
  argv.push_back(const_cast<char*>(req.program.c_str()));
  for (const std::string& arg : req.args) {
    if (arg.find('\0') != std::string::npos) return EINVAL;
    argv.push_back(const_cast<char*>(arg.c_str()));
  }
  argv.push_back(nullptr);

  UniqueFd out_write;
  UniqueFd err_write;
  if (int e = make_pipe(started.out, out_write)) return e;
  if (int e = make_pipe(started.err, err_write)) return e;
  SpawnSetup setup;
  if (int e = setup.prepare(out_write.get(), err_write.get())) return e;
  return setup.spawn(started.pid, path, argv.data());
}

// Hands a descriptor to Asio; on failure it stays with (and is closed by) the UniqueFd.
int adopt(stream_descriptor& target, UniqueFd& fd) {
  boost::system::error_code ec;
  target.assign(fd.get(), ec);
  if (ec) return ec.value();
  fd.release();
  return 0;
}

asio::awaitable<void> drain(stream_descriptor& pipe, std::string& sink, bool& cut) {
  std::string buf(64 * 1024, '\0');
  for (;;) {
    auto [ec, n] = co_await pipe.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
    const std::size_t kept = std::min(n, kMaxCapturedBytes - sink.size());
    sink.append(buf.data(), kept);
    if (kept < n) cut = true;
    // End of file, cancellation by the deadline or a read error all end this stream.
    if (ec) co_return;
  }
}

ProcessOutcome spawn_failure(int error) {
  ProcessOutcome outcome;
  outcome.kind = ProcessOutcome::Kind::spawn_failed;
  outcome.spawn_errno = error;
  return outcome;
}

}  // namespace

std::string ProcessOutcome::spawn_error_text() const {
  return std::system_category().message(spawn_errno) + " (os error " + std::to_string(spawn_errno) + ")";
}

asio::awaitable<ProcessOutcome> run_process(ProcessRequest req) {
  Resolved resolved = resolve_on_path(req.program);
  if (resolved.error != 0) co_return spawn_failure(resolved.error);

  Started started;
  if (int e = start_child(resolved.path, req, started)) co_return spawn_failure(e);
  ChildGuard child(started.pid);

  const auto ex = co_await asio::this_coro::executor;
  stream_descriptor out(ex);
  stream_descriptor err(ex);
  stream_descriptor exit_watch(ex);
  UniqueFd pidfd(::pidfd_open(child.pid(), 0));
  if (pidfd.get() < 0) co_return spawn_failure(errno);
  if (int e = adopt(out, started.out)) co_return spawn_failure(e);
  if (int e = adopt(err, started.err)) co_return spawn_failure(e);
  if (int e = adopt(exit_watch, pidfd)) co_return spawn_failure(e);

  std::string out_bytes;
  std::string err_bytes;
  bool out_cut = false;
  bool err_cut = false;
  asio::steady_timer deadline(ex, req.timeout);
  auto finished = asio::experimental::make_parallel_group(
                      asio::co_spawn(ex, drain(out, out_bytes, out_cut), asio::deferred),
                      asio::co_spawn(ex, drain(err, err_bytes, err_cut), asio::deferred),
                      exit_watch.async_wait(stream_descriptor::wait_read, asio::deferred))
                      .async_wait(asio::experimental::wait_for_all(), asio::deferred);
  auto [order, finished_order, out_ex, err_ex, exit_ec, deadline_ec] =
      co_await asio::experimental::make_parallel_group(std::move(finished),
                                                       deadline.async_wait(asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  const bool timed_out = order[0] == 1 && !deadline_ec;

  // Whatever is left of the group goes now: the whole tool on a time-out, and after a normal end any
  // background process it left behind.
  child.kill_group();
  int status = 0;
  while (!child.reap(status, WNOHANG)) {
    auto [wait_ec] =
        co_await exit_watch.async_wait(stream_descriptor::wait_read, asio::as_tuple(asio::use_awaitable));
    if (wait_ec) child.reap(status, 0);  // killed above, so this does not block for long
  }

  ProcessOutcome outcome;
  if (timed_out) {
    outcome.kind = ProcessOutcome::Kind::timed_out;
  } else if (WIFSIGNALED(status)) {
    outcome.kind = ProcessOutcome::Kind::signaled;
    outcome.signal = WTERMSIG(status);
  } else {
    outcome.kind = ProcessOutcome::Kind::exited;
    outcome.exit_code = WEXITSTATUS(status);
  }
  outcome.out = utf8_lossy(out_bytes);
  outcome.err = utf8_lossy(err_bytes);
  outcome.cut = out_cut || err_cut;
  co_return outcome;
}

}  // namespace brelqadin
