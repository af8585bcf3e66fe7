/*
 * Tests run_process, the coroutine that runs one program with its arguments and a deadline on an
 * Asio context and reports a ProcessOutcome: how it ended (exited, signaled, spawn_failed or
 * timed_out), its exit code or signal, both captured streams, whether output was cut, and the
 * spawn errno. Most cases use fake tools, shell scripts that the ToolDir fixture writes into a
 * temporary bin directory placed first on PATH, and the fixture restores PATH and the working
 * directory afterwards. The groups cover outcomes, program lookup, deadline clean-up, the
 * descriptors a child inherits, and many runs at once on a thread pool. Almost every test also
 * checks that the test process has no child left, zombies included, so each run must reap what it
 * started.
 */
#include "test_engine/process_runner.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.hpp"

namespace brelqadin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Kind = ProcessOutcome::Kind;

// Each call gets its own io_context; ctx.run returns only once the spawned coroutine has finished,
// so get() then yields the outcome at once or rethrows what the coroutine threw.
ProcessOutcome run(std::string program, std::vector<std::string> args,
                   std::chrono::milliseconds timeout = 20s) {
  asio::io_context ctx;
  auto result =
      asio::co_spawn(ctx, run_process({std::move(program), std::move(args), timeout}), asio::use_future);
  ctx.run();
  return result.get();
}

// True once the test process has no child left, not even a zombie.
bool no_children_left() { return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD; }

// Reads whitespace-separated pids until the first token that is not a number; a missing file gives
// an empty list, which the deadline test treats as a failure.
std::vector<pid_t> read_pids(const fs::path& file) {
  std::ifstream in(file);
  std::vector<pid_t> pids;
  for (pid_t pid; in >> pid;) pids.push_back(pid);
  return pids;
}

// A temporary directory with fake tools, put first on PATH (the system's PATH stays behind it so the
// scripts find sh, sleep and friends). PATH and the working directory are restored afterwards.
class ToolDir : public ::testing::Test {
 protected:
  // PATH is kept as an optional so an unset PATH can be restored as unset; when it is unset, the
  // fake bin is put in front of /usr/bin:/bin instead.
  void SetUp() override {
    fs::create_directories(dir_ / "bin");
    const char* path = std::getenv("PATH");
    if (path != nullptr) saved_path_ = path;
    saved_cwd_ = fs::current_path();
    set_path((dir_ / "bin").string() + ":" + saved_path_.value_or("/usr/bin:/bin"));
  }

  // The working directory goes back first because the Lookup cases change into the temp dir, which
  // temp_ removes once the fixture is destroyed.
  void TearDown() override {
    fs::current_path(saved_cwd_);
    if (saved_path_) {
      ::setenv("PATH", saved_path_->c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
  }

  static void set_path(const std::string& value) { ::setenv("PATH", value.c_str(), 1); }

  // Prepends a /bin/sh shebang, creates missing parent directories, and then sets the mode,
  // replacing the default one, so a case can ask for a file without execute bits.
  void write_program(const fs::path& relative, const std::string& script, fs::perms mode) {
    const fs::path file = dir_ / relative;
    fs::create_directories(file.parent_path());
    testing::write_file(file, "#!/bin/sh\n" + script + "\n");
    fs::permissions(file, mode);
  }

  void write_tool(const std::string& name, const std::string& script) {
    write_program(fs::path("bin") / name, script, fs::perms::owner_all);
  }

  testing::TempDir temp_;
  // A reference into temp_, valid only because temp_ is declared, and so built, first.
  const fs::path& dir_ = temp_.path();
  std::optional<std::string> saved_path_;
  fs::path saved_cwd_;
};

// ---- outcomes of a run that starts ----

struct OutcomeCase {
  const char* name;
  std::string script;  // empty: run the real program `program` from the system PATH
  std::string program;
  std::vector<std::string> args;
  Kind kind;
  int code;  // exit code or signal
  std::string out;
  std::string err;
};

// Makes gtest print the case name in failure output instead of the struct's raw bytes.
void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }

class RunOutcome : public ToolDir, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(RunOutcome, CapturesStatusAndBothStreams) {
  const OutcomeCase& c = GetParam();
  // A case with an empty script runs the system program of that name, which is still reachable
  // through the system PATH kept behind the fake bin.
  if (!c.script.empty()) write_tool(c.program, c.script);
  const ProcessOutcome outcome = run(c.program, c.args);
  ASSERT_EQ(outcome.kind, c.kind) << outcome.spawn_error_text();
  // Only one of the two numbers is checked: the signal for a signaled run, the exit code
  // otherwise.
  EXPECT_EQ(c.kind == Kind::signaled ? outcome.signal : outcome.exit_code, c.code);
  EXPECT_EQ(outcome.out, c.out);
  EXPECT_EQ(outcome.err, c.err);
  EXPECT_TRUE(no_children_left());
}

const std::string kFffd = "\xEF\xBF\xBD";

// The args case passes a space, a dollar sign, a glob, an empty string, a double dash and a
// semicolon, and all come back unchanged, so no shell touches them. In stdin_is_dev_null, cat ends
// at once with status 0, so the child's stdin is at end of file. The two large cases write more
// than a pipe buffer holds to each stream in both orders, so the runner must drain stdout and
// stderr together.
INSTANTIATE_TEST_SUITE_P(
    Cases, RunOutcome,
    ::testing::Values(
        OutcomeCase{
            "exit_code", "echo out; echo err >&2; exit 3", "fake", {}, Kind::exited, 3, "out\n", "err\n"},
        OutcomeCase{
            "signal", "echo before; kill -KILL $$", "fake", {}, Kind::signaled, SIGKILL, "before\n", ""},
        OutcomeCase{"args_verbatim_no_shell",
                    "for a in \"$@\"; do printf '[%s]' \"$a\"; done",
                    "fake",
                    {"a b", "$HOME", "*", "", "--", "; ls"},
                    Kind::exited,
                    0,
                    "[a b][$HOME][*][][--][; ls]",
                    ""},
        OutcomeCase{"invalid_utf8_replaced",
                    "printf 'ok\\377\\300\\200\\342\\202'; printf '\\355\\240\\200' >&2",
                    "fake",
                    {},
                    Kind::exited,
                    0,
                    "ok" + kFffd + kFffd + kFffd + kFffd,
                    kFffd + kFffd + kFffd},
        OutcomeCase{"stdin_is_dev_null",
                    "cat; echo \"cat ended $?\"",
                    "fake",
                    {},
                    Kind::exited,
                    0,
                    "cat ended 0\n",
                    ""},
        // Large stderr first: a runner reading stdout to its end before stderr would deadlock.
        OutcomeCase{"large_stderr_then_stdout",
                    "head -c 300000 /dev/zero | tr '\\0' e >&2; head -c 200000 /dev/zero | tr '\\0' o",
                    "fake",
                    {},
                    Kind::exited,
                    0,
                    std::string(200000, 'o'),
                    std::string(300000, 'e')},
        OutcomeCase{"large_stdout_then_stderr",
                    "head -c 300000 /dev/zero | tr '\\0' o; head -c 200000 /dev/zero | tr '\\0' e >&2",
                    "fake",
                    {},
                    Kind::exited,
                    0,
                    std::string(300000, 'o'),
                    std::string(200000, 'e')},
        OutcomeCase{"real_echo", "", "echo", {"a  b", "$PATH"}, Kind::exited, 0, "a  b $PATH\n", ""},
        OutcomeCase{"real_false", "", "false", {}, Kind::exited, 1, "", ""}),
    [](const ::testing::TestParamInfo<OutcomeCase>& info) { return std::string(info.param.name); });

// Nine million bytes go to stdout: the capture stops at kMaxCapturedBytes and sets cut, yet the
// stderr line written afterwards still arrives, so the runner keeps reading and dropping past the
// cap; if it stopped reading, the tool would block on a full pipe.
TEST_F(ToolDir, OutputBeyondTheCapIsDrainedAndDropped) {
  write_tool("fake", "head -c 9000000 /dev/zero | tr '\\0' o; echo done >&2");
  const ProcessOutcome outcome = run("fake", {});
  ASSERT_EQ(outcome.kind, Kind::exited);
  EXPECT_EQ(outcome.out.size(), kMaxCapturedBytes);
  EXPECT_TRUE(outcome.cut);
  EXPECT_EQ(outcome.err, "done\n");
}

// ---- program lookup ----

struct LookupCase {
  const char* name;
  std::vector<std::pair<std::string, fs::perms>>
      files;            // relative to the temp dir; a trailing '/' makes a dir
  std::string path;     // PATH; "@" stands for the temp dir
  std::string program;  // "@" likewise
  Kind kind;
  // Zero for cases that start a program.
  int spawn_errno;
  std::string out;
};

void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.name; }

class Lookup : public ToolDir, public ::testing::WithParamInterface<LookupCase> {};

// Replaces each '@' with the temp dir path.
std::string expand(std::string text, const fs::path& dir) {
  for (std::size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, dir.string());
  return text;
}

TEST_P(Lookup, SearchesAbsolutePathEntriesOnly) {
  const LookupCase& c = GetParam();
  // An entry ending in '/' becomes a directory; any other becomes a script that prints its own
  // relative path, so the output shows which file ran.
  for (const auto& [file, mode] : c.files) {
    if (file.back() == '/') {
      fs::create_directories(dir_ / file);
    } else {
      write_program(file, "echo " + file, mode);
    }
  }
  fs::current_path(dir_);  // relative and empty entries would point here
  set_path(expand(c.path, dir_));
  const ProcessOutcome outcome = run(expand(c.program, dir_), {});
  ASSERT_EQ(outcome.kind, c.kind);
  EXPECT_EQ(outcome.spawn_errno, c.spawn_errno);
  EXPECT_EQ(outcome.out, c.out);
  EXPECT_TRUE(no_children_left());
}

constexpr auto kExec = fs::perms::owner_all;
constexpr auto kNoExec = fs::perms::owner_read | fs::perms::owner_write;

// A name holding a slash is refused even when the file exists, absolute or relative. In
// empty_entries_ignored the tool sits in the working directory, which an empty entry would stand
// for, and is still not found. A file without execute bits gives EACCES when it is the only match,
// but an executable file in a later entry runs instead, and a directory of that name is passed
// over.
INSTANTIATE_TEST_SUITE_P(
    Cases, Lookup,
    ::testing::Values(
        LookupCase{"missing", {}, "@/a", "tool", Kind::spawn_failed, ENOENT, ""},
        LookupCase{"found", {{"a/tool", kExec}}, "@/a", "tool", Kind::exited, 0, "a/tool\n"},
        LookupCase{
            "absolute_name_refused", {{"a/tool", kExec}}, "@/a", "@/a/tool", Kind::spawn_failed, ENOENT, ""},
        LookupCase{
            "relative_name_refused", {{"a/tool", kExec}}, "@/a", "a/tool", Kind::spawn_failed, ENOENT, ""},
        LookupCase{"empty_name", {}, "@/a", "", Kind::spawn_failed, ENOENT, ""},
        LookupCase{
            "empty_entries_ignored", {{"tool", kExec}}, ":@/a:", "tool", Kind::spawn_failed, ENOENT, ""},
        LookupCase{"relative_entries_ignored",
                   {{"rel/tool", kExec}, {"tool", kExec}},
                   "rel:.:./rel",
                   "tool",
                   Kind::spawn_failed,
                   ENOENT,
                   ""},
        LookupCase{"absolute_after_relative",
                   {{"rel/tool", kExec}, {"b/tool", kExec}},
                   "rel:@/b",
                   "tool",
                   Kind::exited,
                   0,
                   "b/tool\n"},
        LookupCase{"not_executable", {{"a/tool", kNoExec}}, "@/a", "tool", Kind::spawn_failed, EACCES, ""},
        LookupCase{"not_executable_skipped",
                   {{"a/tool", kNoExec}, {"b/tool", kExec}},
                   "@/a:@/b",
                   "tool",
                   Kind::exited,
                   0,
                   "b/tool\n"},
        LookupCase{"directory_skipped",
                   {{"a/tool/", kExec}, {"b/tool", kExec}},
                   "@/a:@/b",
                   "tool",
                   Kind::exited,
                   0,
                   "b/tool\n"}),
    [](const ::testing::TestParamInfo<LookupCase>& info) { return std::string(info.param.name); });

TEST(SpawnErrorText, NamesTheErrorAndItsNumber) {
  ProcessOutcome outcome;
  outcome.spawn_errno = ENOENT;
  // The text is the system's error message followed by the number in parentheses; ENOENT is 2 on
  // Linux.
  EXPECT_EQ(outcome.spawn_error_text(), "No such file or directory (os error 2)");
}

// With PATH unset, "true" is still found in the system directories; TearDown restores PATH
// afterwards.
TEST_F(ToolDir, WithoutPathTheSystemDirectoriesAreSearched) {
  ::unsetenv("PATH");
  const ProcessOutcome outcome = run("true", {});
  EXPECT_EQ(outcome.kind, Kind::exited);
  EXPECT_EQ(outcome.exit_code, 0);
}

// ---- deadline and clean-up ----

struct DeadlineCase {
  const char* name;
  std::string script;  // $1 is a file for the pids it starts
  std::chrono::milliseconds timeout;
  Kind kind;
  std::string out;
};

void PrintTo(const DeadlineCase& c, std::ostream* os) { *os << c.name; }

class Deadline : public ToolDir, public ::testing::WithParamInterface<DeadlineCase> {};

TEST_P(Deadline, LeavesNoProcessBehind) {
  const DeadlineCase& c = GetParam();
  write_tool("fake", c.script);
  const fs::path pid_file = dir_ / "pids";
  // The script gets the pid file as its first argument.
  const ProcessOutcome outcome = run("fake", {pid_file.string()}, c.timeout);
  EXPECT_EQ(outcome.kind, c.kind);
  EXPECT_EQ(outcome.out, c.out);
  EXPECT_TRUE(no_children_left());
  const std::vector<pid_t> pids = read_pids(pid_file);
  // A non-empty file shows the script got far enough to start its background sleep before the
  // deadline.
  ASSERT_FALSE(pids.empty());
  // Every recorded process must end, the backgrounded sleep included, which is a grandchild of the
  // runner.
  for (pid_t pid : pids) EXPECT_TRUE(testing::process_ends_soon(pid)) << "process " << pid << " still runs";
}

// The deadlines only need to leave the shell time to write its pid file.
INSTANTIATE_TEST_SUITE_P(
    Cases, Deadline,
    ::testing::Values(DeadlineCase{"hanging_tool_and_grandchild",
                                   "sleep 1000 & echo $! >\"$1\"; echo $$ >>\"$1\"; echo started; wait", 2s,
                                   Kind::timed_out, "started\n"},
                      DeadlineCase{"grandchild_holds_stdout_after_exit",
                                   "sleep 1000 & echo $! >\"$1\"; echo done", 2s, Kind::timed_out, "done\n"},
                      DeadlineCase{"background_process_left_after_exit",
                                   "sleep 1000 >/dev/null 2>&1 & echo $! >\"$1\"; echo done", 20s,
                                   Kind::exited, "done\n"}),
    [](const ::testing::TestParamInfo<DeadlineCase>& info) { return std::string(info.param.name); });

// ---- descriptors ----

TEST(Descriptors, ChildGetsDevNullTwoPipesAndNothingElse) {
  // Descriptors the tool must not see: a plain one, and an Asio socket (opened without close-on-exec).
  const int leak = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leak, 0);
  asio::io_context ctx;
  // Binding to port 0 lets the system pick a free port.
  asio::ip::tcp::acceptor acceptor(ctx, {asio::ip::make_address("127.0.0.1"), 0});

  // Our own stdin becomes a pipe for the run: the tool must get /dev/null instead.
  int stdin_pipe[2];
  ASSERT_EQ(::pipe(stdin_pipe), 0);
  // The real stdin is saved so it can be restored once the run is over.
  const int saved_stdin = ::dup(0);
  ::dup2(stdin_pipe[0], 0);

  // ls lists its own descriptor table, so what it prints is exactly what the child inherited plus
  // what ls opened itself.
  const ProcessOutcome outcome = run("ls", {"-l", "/proc/self/fd"});
  ::dup2(saved_stdin, 0);
  // Restoring stdin and closing the extras happens before any assertion can return early and leave
  // them in place.
  for (int fd : {saved_stdin, stdin_pipe[0], stdin_pipe[1], leak}) ::close(fd);
  ASSERT_EQ(outcome.kind, Kind::exited) << outcome.err;

  std::map<int, std::string> fds;
  // Takes the "fd -> target" tail of each long listing line and keys it by descriptor number.
  const std::regex entry(R"((\d+) -> (.*)$)");
  std::istringstream lines(outcome.out);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_search(line, m, entry)) fds[std::stoi(m[1])] = m[2];
  }
  ASSERT_TRUE(fds.count(0) && fds.count(1) && fds.count(2)) << outcome.out;
  EXPECT_EQ(fds[0], "/dev/null");
  EXPECT_EQ(fds[1].rfind("pipe:", 0), 0u) << fds[1];
  EXPECT_EQ(fds[2].rfind("pipe:", 0), 0u) << fds[2];
  // stdout and stderr must be two separate pipes, not one shared pipe.
  EXPECT_NE(fds[1], fds[2]);
  for (const auto& [fd, target] : fds) {
    // Besides 0-2 only the directory ls itself opened to list this one.
    if (fd > 2) {
      // The leaked /dev/null and the acceptor's socket would show up here under other targets.
      EXPECT_EQ(target.rfind("/proc/", 0), 0u) << fd << " -> " << target;
    }
  }
}

// ---- concurrency ----

TEST_F(ToolDir, ManyConcurrentRunsOnAThreadPool) {
  // Writes 100000 bytes to each stream at once, waits for both writers, then prints its argument,
  // so stdout ends with the tag.
  write_tool("both",
             "head -c 100000 /dev/zero | tr '\\0' o & head -c 100000 /dev/zero | tr '\\0' e >&2; wait; "
             "echo \"$1\"");
  asio::io_context ctx;
  std::vector<std::future<ProcessOutcome>> results;
  constexpr int kRuns = 48;
  for (int i = 0; i < kRuns; ++i) {
    const std::string tag = "run-" + std::to_string(i);
    // Even runs use the system echo, odd runs the fake tool; each gets its own tag to match its
    // outcome.
    ProcessRequest req{i % 2 == 0 ? "echo" : "both", {tag}, 60s};
    results.push_back(asio::co_spawn(ctx, run_process(std::move(req)), asio::use_future));
  }
  std::vector<std::thread> pool;
  // All 48 runs are spawned before any thread runs the context; four threads then drive them
  // together and return only when every run is done.
  for (int t = 0; t < 4; ++t) pool.emplace_back([&ctx] { ctx.run(); });
  for (auto& thread : pool) thread.join();

  for (int i = 0; i < kRuns; ++i) {
    const ProcessOutcome outcome = results[i].get();
    const std::string tag = "run-" + std::to_string(i);
    ASSERT_EQ(outcome.kind, Kind::exited) << i;
    if (i % 2 == 0) {
      EXPECT_EQ(outcome.out, tag + "\n");
    } else {
      // The wait in the script puts all the o's before the tag.
      EXPECT_EQ(outcome.out, std::string(100000, 'o') + tag + "\n");
      EXPECT_EQ(outcome.err, std::string(100000, 'e'));
    }
  }
  // Every one of the 48 children has been reaped.
  EXPECT_TRUE(no_children_left());
}

}  // namespace
}  // namespace brelqadin
