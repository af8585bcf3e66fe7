// The criteria commands through the real dispatcher, with fake tools on PATH.

#include <gtest/gtest.h>

#include "core/app_state.hpp"
#include "core/config.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "support/test_support.hpp"
#include "test_engine/criteria_run_all.hpp"
#include "test_engine/criteria_runner.hpp"
#include "test_engine/criteria_test_support.hpp"

namespace brelqadin {
namespace {

using testing::drive_line;
using testing::run_drive;
using testing::TempDir;

// Each run() starts a new process through run_drive, with BRELQADIN_DATA_DIR pointing at this
// temporary directory and PATH at the fake tools. Both last for the whole Drive, so several runs
// share the same files and fake outputs.
struct Drive {
  TempDir data;
  testing::CriteriaTools tools{false};
  std::vector<std::string> run(const std::string& input) {
    auto r = run_drive(input, {{"BRELQADIN_DATA_DIR", data.path().string()}, {"PATH", tools.path()}});
    EXPECT_EQ(r.exit_code, 0);
    return r.lines;
  }
};

// Returns the "ok" member of one response line, or null JSON after recording a failed expectation,
// so the tests that use it go on instead of crashing on a bad line.
nlohmann::json ok_value(const std::string& line) {
  auto v = json::parse_value(line);
  EXPECT_TRUE(v && v->contains("ok")) << line;
  return v && v->contains("ok") ? (*v)["ok"] : nlohmann::json();
}

// Sends a default Config with only console_agent_addr set, serialised by json::to_text, as the cfg
// member of a config_set command.
std::string config_with_receiver(const std::string& addr) {
  Config c;
  c.console_agent_addr = addr;
  return drive_line("config_set", "{\"cfg\":" + json::to_text(c) + "}");
}

// An unknown id still produces a stored fail record that criteria_results lists, while a run_one
// call with no testId answers with an err line.
TEST(CriteriaCommands, UnknownIdIsStoredAndListed) {
  Drive d;
  const auto lines =
      d.run(drive_line("criteria_results") + drive_line("criteria_run_one", R"({"testId":"no_such_test"})") +
            drive_line("criteria_results") + drive_line("criteria_run_one", "{}"));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], R"({"ok":[]})");
  // Record form: keys in field order.
  EXPECT_EQ(
      lines[1].find(
          R"({"ok":{"test_id":"no_such_test","status":"fail","message":"unknown criteria id: no_such_test","metrics":{},"evidence":null,"duration_ms":)"),
      0u)
      << lines[1];
  const auto listed = ok_value(lines[2]);
  ASSERT_EQ(listed.size(), 1u);
  // The listed record must equal the run_one reply exactly.
  EXPECT_EQ(listed[0], ok_value(lines[1]));
  EXPECT_TRUE(lines[3].starts_with(R"({"err":)")) << lines[3];
}

TEST(CriteriaCommands, SecondRunReplacesTheFirst) {
  Drive d;
  d.tools.set("ping.out", "64 bytes from 10.0.0.7: icmp_seq=1 ttl=64 time=1.0 ms\n");
  std::string input =
      config_with_receiver("10.0.0.7") + drive_line("criteria_run_one", R"({"testId":"basic_ping_rtt"})");
  // One fake reply line is enough for a pass in this first process.
  const auto first = d.run(input);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(ok_value(first[1])["status"], "pass");

  // A fresh process starts with an empty store: run twice in one.
  d.tools.set("ping.out", "");
  // Within one process, running basic_ping_rtt twice leaves a single record holding the second
  // result, next to range_dl, so the list has two entries.
  const auto lines = d.run(drive_line("criteria_run_one", R"({"testId":"basic_ping_rtt"})") +
                           drive_line("criteria_run_one", R"({"testId":"range_dl"})") +
                           drive_line("criteria_run_one", R"({"testId":"basic_ping_rtt"})") +
                           drive_line("criteria_results"));
  ASSERT_EQ(lines.size(), 4u);
  const auto listed = ok_value(lines[3]);
  ASSERT_EQ(listed.size(), 2u);
  for (const auto& r : listed) {
    if (r["test_id"] == "basic_ping_rtt") {
      EXPECT_EQ(r, ok_value(lines[2]));
      EXPECT_EQ(r["message"], "no replies from 10.0.0.7");
    } else {
      EXPECT_EQ(r["test_id"], "range_dl");
    }
  }
}

// With default settings, run_all returns 35 results, none of them a pass, and basic_probe_latency
// is not among them.
TEST(CriteriaCommands, RunAllWithoutSettings) {
  Drive d;
  const auto lines = d.run(drive_line("criteria_run_all") + drive_line("criteria_results"));
  ASSERT_EQ(lines.size(), 2u);
  const auto all = ok_value(lines[0]);
  ASSERT_EQ(all.size(), 35u);
  EXPECT_EQ(all.front()["test_id"], "basic_association");
  EXPECT_EQ(all.back()["test_id"], "compat_legacy_coexist");
  for (const auto& r : all) {
    EXPECT_NE(r["status"], "pass") << r["test_id"];
    EXPECT_NE(r["test_id"], "basic_probe_latency") << "only the probe commands run the probe";
  }
  // Only the fake ping (to the fallback address) and the fake network shell ran.
  const auto calls = d.tools.calls();
  // With no receiver configured, ping targets a fallback address, and netsh runs before it.
  EXPECT_TRUE(calls.starts_with("netsh wlan show interfaces\nping -c 10 -W 1 -- ")) << calls;
  // Each fake call writes one line, so two newlines means exactly two tool calls.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), '\n'), 2);
  EXPECT_EQ(ok_value(lines[1]).size(), 35u);
}

// A probe result is stored by the probe commands; a run-all must not replace it with an unknown-id fail.
TEST(CriteriaCommands, RunAllLeavesAProbeResultAlone) {
  // Runs inside this process on an AppState, so a result can be stored directly before run_all
  // runs.
  testing::CriteriaTools tools;
  AppState state{Config{}};
  const auto probe = criteria_result("basic_probe_latency", CriteriaStatus::pass, "p99 0.41 ms",
                                     {{"p99_ms", 0.41}}, std::nullopt, instant_now());
  store_criteria_result(state, probe);

  const auto all = testing::await_sync(run_all_criteria(state));
  EXPECT_EQ(all.size(), 35u);
  for (const auto& r : all) EXPECT_NE(r.test_id, "basic_probe_latency");
  const auto stored = criteria_results_collect(state);
  // 36 stored results: the 35 from run_all plus the probe result stored earlier.
  EXPECT_EQ(stored.size(), 36u);
  for (const auto& r : stored) {
    if (r.test_id == "basic_probe_latency") {
      // The serialised text is compared, so a change to any field of the stored probe result would
      // show.
      EXPECT_EQ(json::to_text(r), json::to_text(probe));
    }
  }

  // Asked for by name, the id keeps its unknown-id answer.
  const auto one = testing::await_sync(run_criteria_test(state, "basic_probe_latency"));
  // Asking for this id by name still gives the unknown-id answer.
  EXPECT_EQ(one.message, "unknown criteria id: basic_probe_latency");
}

}  // namespace
}  // namespace brelqadin
