// The two faces of the process runner: the checks' run_command and the criteria tests' run_tool.

#include "test_engine/run_command.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "support/await.hpp"
#include "support/fake_tools.hpp"
#include "test_engine/process_runner.hpp"
#include "test_engine/run_tool.hpp"

namespace brelqadin {
namespace {

using namespace std::chrono_literals;
using testing::await_sync;
using testing::FakeTools;
using testing::ScopedPath;

// UTF-8 bytes of U+FFFD, which stands in for each invalid byte sequence in captured output.
const std::string kReplacement = "\xEF\xBF\xBD";

// script is the fake tool's body; text is the output run_command should return; failure is the
// expected failure text, nullopt for a clean exit.
struct CommandCase {
  std::string name;
  std::string script;
  std::string text;
  std::optional<std::string> failure;
};

TEST(RunCommand, PicksOutputAndReportsHowTheToolEnded) {
  // Non-blank stdout comes back whole, spaces included; whitespace-only stdout gives stderr
  // instead. A non-zero exit or a kill keeps the output and only sets failure. The bytes \377 and
  // \300 each become one replacement.
  const std::vector<CommandCase> cases{
      {"stdout whole and untrimmed", "printf ' v1 \\n'; echo e >&2", " v1 \n", std::nullopt},
      {"blank stdout gives stderr", "printf ' \\n\\t'; printf 'ver 2\\n' >&2", "ver 2\n", std::nullopt},
      {"both empty", "exit 0", "", std::nullopt},
      {"non-zero exit", "echo 'x: error while loading shared libraries' >&2; exit 127",
       "x: error while loading shared libraries\n", "exit code: 127"},
      {"killed by a signal", "echo partial; kill -9 $$", "partial\n", "signal: 9"},
      {"invalid UTF-8 replaced", "printf 'a\\377b\\300\\n'", "a" + kReplacement + "b" + kReplacement + "\n",
       std::nullopt},
  };
  FakeTools tools;
  ScopedPath path(tools.path());
  for (const auto& c : cases) {
    // The same tool name is rewritten for each case, so every run sees only the current script.
    tools.add("tool", c.script);
    // run_command gives an error only when the tool cannot start; a tool that fails still yields a
    // value with failure set.
    auto out = await_sync(run_command("tool", {"-v"}));
    ASSERT_TRUE(out) << c.name << ": " << out.error();
    EXPECT_EQ(out->text, c.text) << c.name;
    EXPECT_EQ(out->failure, c.failure) << c.name;
  }
}

TEST(RunCommand, PassesArgumentsWithoutAShell) {
  FakeTools tools;
  ScopedPath path(tools.path());
  // Each argument is printed in brackets, so a shell splitting "a b" or expanding $(x) or * would
  // show up.
  tools.add("tool", "for a in \"$@\"; do printf '[%s]' \"$a\"; done");
  auto out = await_sync(run_command("tool", {"--", "-f", "a b", "$(x)", "*"}));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->text, "[--][-f][a b][$(x)][*]");
}

TEST(RunCommand, MissingToolIsASpawnError) {
  FakeTools tools;
  ScopedPath path(tools.path());
  auto out = await_sync(run_command("iperf3", {"-v"}));
  ASSERT_FALSE(out);
  // Both entry points give the same spawn error, with the errno text and number.
  EXPECT_EQ(out.error(), "spawn iperf3 failed: No such file or directory (os error 2)");
  auto tool = await_sync(run_tool("iperf3", {"-v"}, 2s));
  ASSERT_FALSE(tool);
  EXPECT_EQ(tool.error(), "spawn iperf3 failed: No such file or directory (os error 2)");
}

// The tool and the helper it started both write their pid, then hang.
void add_hanging(FakeTools& tools, const std::string& name) {
  // The script records its own pid, starts a background sleep and appends that pid, prints
  // "started", then waits, so two processes stay alive until the runner kills them.
  tools.add(name, "echo $$ > " + tools.file(name + ".pids").string() + "\nsleep 600 &\necho $! >> " +
                      tools.file(name + ".pids").string() + "\necho started\nwait");
}

void expect_all_gone(const FakeTools& tools, const std::string& name) {
  std::ifstream in(tools.file(name + ".pids"));
  int count = 0;
  // Each recorded pid must end soon; a count of 2 confirms the tool and its helper were both
  // recorded.
  for (pid_t pid; in >> pid; ++count) EXPECT_TRUE(testing::process_ends_soon(pid)) << pid;
  EXPECT_EQ(count, 2);
}

// A hung tool was found: it ran and failed, with what it wrote so far.
TEST(RunCommand, HangingToolTimesOutAndLeavesNothingBehind) {
  FakeTools tools;
  ScopedPath path(tools.path());
  add_hanging(tools, "slow");
  // run_command takes no timeout and stops the tool after 3 s. The timeout is a failure inside the
  // value, not an error, and the output so far is kept.
  auto out = await_sync(run_command("slow", {}));
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->failure, "timed out after 3s");
  EXPECT_EQ(out->text, "started\n");
  expect_all_gone(tools, "slow");
}

// The runner keeps 8 MiB per stream; a tool that wrote more is a failed run, whatever the rest says.
TEST(RunCommand, OutputBeyondTheLimitIsAFailedRun) {
  struct Case {
    std::string stream;
    std::size_t bytes;
    bool cut;
  };
  // Exactly kMaxCapturedBytes is kept whole; one byte more, on stdout or on stderr, marks the run
  // as cut.
  const Case cases[] = {
      {"", kMaxCapturedBytes, false},
      {"", kMaxCapturedBytes + 1, true},
      {" >&2", kMaxCapturedBytes + 1, true},
  };
  FakeTools tools;
  ScopedPath path(tools.path());
  for (const auto& c : cases) {
    const std::string label = std::to_string(c.bytes) + c.stream;
    // yes piped into head -c writes exactly the given number of bytes, sent to stderr in the third
    // case. The trailing echo puts text on stderr, which does not rescue a cut run.
    tools.add("tool", "yes x | head -c " + std::to_string(c.bytes) + c.stream + "; echo v1 >&2");
    auto out = await_sync(run_command("tool", {}));
    ASSERT_TRUE(out) << label;
    EXPECT_EQ(out->failure, c.cut ? std::optional<std::string>("output was larger than 8 MiB") : std::nullopt)
        << label;
    auto tool = await_sync(run_tool("tool", {}, 20s));
    // run_tool turns the overflow into an error rather than a failure field; below the limit its
    // out holds every byte.
    EXPECT_EQ(tool ? "" : tool.error(), c.cut ? "tool output was larger than 8 MiB" : "") << label;
    if (tool) {
      EXPECT_EQ(tool->out.size(), c.bytes) << label;
    }
  }
}

TEST(RunTool, KeepsBothOutputsApart) {
  FakeTools tools;
  ScopedPath path(tools.path());
  // stdout stays as written, stderr gets its invalid byte replaced, and exit 3 is a failure in the
  // value, not an error.
  tools.add("tool", "printf '{\"a\":1}'; printf 'warn\\377\\n' >&2; exit 3");
  auto out = await_sync(run_tool("tool", {}, 5s));
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->out, "{\"a\":1}");
  EXPECT_EQ(out->err, "warn" + kReplacement + "\n");
  EXPECT_EQ(out->failure, "exit code: 3");
}

TEST(RunTool, TimeOutNamesWholeSeconds) {
  FakeTools tools;
  ScopedPath path(tools.path());
  add_hanging(tools, "iperf3");
  // 1500 ms is reported as 1s, the fraction dropped. Unlike run_command, run_tool reports the
  // timeout as an error that names the tool, and still kills both processes.
  auto out = await_sync(run_tool("iperf3", {"-c", "x"}, 1500ms));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "iperf3 timed out after 1s");
  expect_all_gone(tools, "iperf3");
}

}  // namespace
}  // namespace brelqadin
