/*
 * Lets tests start programs and watch processes. spawn_child starts a program on pipes with an
 * adjusted environment. run_program feeds that program's stdin from a second thread while the
 * calling thread polls stdout and stderr until both close, then reaps the child and splits stdout
 * into lines; run_drive does the same for the bq_drive binary. TempDir and the file helpers give a
 * test its own scratch space, and the /proc readers let a test wait until a process has ended.
 */
#include "support/test_support.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace brelqadin::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "bq-test-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in the string's own buffer, so on success tmpl already holds the
  // name of the created directory.
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // Every filesystem error lands in ec and is ignored, so destruction never throws; the permission
  // walk stops at the first error and removal is still attempted.
  std::error_code ec;
  // Restore write bits so tests that made a directory read-only still clean up.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  // A file that cannot be opened yields no characters, so the result is an empty string rather
  // than an exception.
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& p, const std::string& text) {
  // trunc drops any earlier content, and a missing file is created; binary mode keeps "\r\n" as
  // written.
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

std::optional<ProcessStat> read_process_stat(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return std::nullopt;
  // The name in parentheses may hold spaces and parentheses itself; the fields after the last ')' do not.
  const auto close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(line.substr(close + 1));
  ProcessStat s{};
  // The first two fields after the name are the state letter and the parent pid, e.g. "1234 (a) b)
  // S 1 ..." gives 'S' and 1.
  if (!(rest >> s.state >> s.parent)) return std::nullopt;
  return s;
}

namespace {

bool process_ended(int pid) {
  const auto s = read_process_stat(pid);
  // A missing stat file, 'Z' (zombie) or 'X' (dead) all count as ended.
  return !s || s->state == 'Z' || s->state == 'X';
}

}  // namespace

bool process_ends_soon(int pid) {
  // 1000 polls 10 ms apart bound the wait at about 10 s.
  for (int i = 0; i < 1000; ++i) {
    if (process_ended(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::string drive_line(const std::string& cmd, const std::string& args_json) {
  // args_json goes in as raw JSON and cmd as is between quotes, e.g. drive_line("ping") gives
  // {"cmd":"ping","args":{}} and a newline.
  return "{\"cmd\":\"" + cmd + "\",\"args\":" + args_json + "}\n";
}

Child spawn_child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                  const ChildStderr& stderr_to) {
  // env_store owns the "NAME=value" strings so the pointers in envp stay valid until posix_spawn
  // has copied them.
  std::vector<std::string> env_store;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    // An inherited variable is dropped whenever its name is a key of env, whether env sets it or
    // unsets it.
    if (!env.count(kv.substr(0, kv.find('=')))) env_store.push_back(kv);
  }
  for (const auto& [k, v] : env)
    if (!v.empty()) env_store.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : env_store) envp.push_back(s.data());
  envp.push_back(nullptr);

  // A local copy is needed because argp takes writable pointers from data().
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);

  // err stays {-1, -1} unless stderr is piped, so the closes below skip it.
  int in[2], out[2], err[2] = {-1, -1};
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 ||
      (stderr_to.kind == ChildStderr::pipe && ::pipe2(err, O_CLOEXEC) != 0))
    throw std::runtime_error("pipe");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // dup2 onto 0, 1 and 2 yields descriptors without close-on-exec, so only these survive the exec
  // while every pipe original closes.
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  if (stderr_to.kind == ChildStderr::pipe) posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  if (stderr_to.kind == ChildStderr::file)
    posix_spawn_file_actions_addopen(&fa, 2, stderr_to.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  // posix_spawn does no PATH search, so argv[0] must be a path to the program.
  const int rc = ::posix_spawn(&pid, argp[0], &fa, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  ::close(out[1]);
  // Closing the child's ends here lets the test see EOF once the child and its copies are gone.
  if (err[1] >= 0) ::close(err[1]);
  if (rc != 0) {
    ::close(in[1]);
    ::close(out[0]);
    if (err[0] >= 0) ::close(err[0]);
    throw std::runtime_error("spawn " + args[0]);
  }
  // The caller owns in, out and err and must close them.
  return Child{pid, in[1], out[0], err[0]};
}

DriveResult run_drive(const std::string& input, const std::map<std::string, std::string>& env,
                      const std::vector<std::string>& extra_args, std::chrono::milliseconds time_bound) {
  // BQ_DRIVE_PATH becomes argv[0], followed by extra_args.
  std::vector<std::string> argv{BQ_DRIVE_PATH};
  argv.insert(argv.end(), extra_args.begin(), extra_args.end());
  return run_program(argv, input, env, time_bound);
}

DriveResult run_program(const std::vector<std::string>& program_argv, const std::string& input,
                        const std::map<std::string, std::string>& env, std::chrono::milliseconds time_bound) {
  // The default stderr target is a pipe, so child.err is readable below.
  const Child child = spawn_child(program_argv, env);
  // Stdin is written from its own thread so that a child that writes a lot before reading all its
  // input cannot block against the read loop.
  std::thread writer([fd = child.in, input] {
    // A program killed at the time bound must not take the test down with SIGPIPE.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    std::size_t done = 0;
    while (done < input.size()) {
      const ssize_t n = ::write(fd, input.data() + done, input.size() - done);
      // A failed write, such as EPIPE after a kill, just stops feeding; the close still gives the
      // child EOF.
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(fd);
  });

  DriveResult r;
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + time_bound;
  pollfd fds[2] = {{child.out, POLLIN, 0}, {child.err, POLLIN, 0}};
  std::string* sinks[2] = {&out, &r.err};
  int open_count = 2;
  char buf[65536];
  while (open_count > 0) {
    // -1 waits without limit: either there is no time bound, or the child was already killed and
    // only the pipes' closing is awaited.
    int wait_ms = -1;
    if (time_bound.count() > 0 && !r.timed_out) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      // Once the deadline has passed the wait is clamped to 0, so poll returns at once and the
      // kill happens.
      wait_ms = static_cast<int>(std::max<std::int64_t>(left.count(), 0));
    }
    const int ready = ::poll(fds, 2, wait_ms);
    if (ready < 0 && errno == EINTR) continue;
    // On time-out the child is killed and the loop keeps draining until both pipes close.
    if (ready == 0) {
      r.timed_out = true;
      ::kill(child.pid, SIGKILL);
      continue;
    }
    for (int i = 0; i < 2; ++i) {
      // Closed pipes are marked -1 and skipped; poll itself ignores negative descriptors.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  // Joined only after both pipes closed, when the child can no longer block the writer.
  writer.join();
  int status = 0;
  ::waitpid(child.pid, &status, 0);
  if (!r.err.empty()) std::fwrite(r.err.data(), 1, r.err.size(), stderr);

  // A signal death maps to 128 plus the signal, e.g. SIGKILL (9) gives 137.
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::istringstream lines(out);
  // getline splits on '\n' only: a trailing newline adds no empty line and a '\r' stays in its
  // line.
  for (std::string line; std::getline(lines, line);) r.lines.push_back(line);
  return r;
}

}  // namespace brelqadin::testing
