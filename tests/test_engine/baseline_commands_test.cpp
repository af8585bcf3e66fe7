// The baseline commands through bq_drive, and the TCP reachability check against a real iperf3 server in
// a private network namespace.

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <thread>

#include "core/config.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "support/fake_tools.hpp"
#include "support/netns.hpp"
#include "support/test_support.hpp"

namespace brelqadin {
namespace {

using namespace std::chrono_literals;
using testing::drive_line;
using testing::FakeTools;
using testing::TempDir;

// A data directory holding the given settings, and the environment that points bq_drive at it.
struct Node {
  // Writes the given settings as config.json in a fresh temp directory and puts that directory in
  // env as BRELQADIN_DATA_DIR. PATH is added only when a non-empty path is given.
  explicit Node(const Config& config, const std::string& path = "") {
    testing::write_file(data.path() / "config.json", json::to_text(config, true));
    env["BRELQADIN_DATA_DIR"] = data.path().string();
    if (!path.empty()) env["PATH"] = path;
  }
  // The temp directory lasts as long as the Node, so the Node must outlive each run that uses its
  // env.
  TempDir data;
  std::map<std::string, std::string> env;
};

// Only console_agent_addr differs from the default settings. The LAN ping and TCP checks take
// their target host from it, and an empty host gives not_configured.
Config receiver(const std::string& host) {
  Config c;
  c.console_agent_addr = host;
  return c;
}

// Also expects bq_drive to exit with code 0. A line that fails to parse records a test failure and
// is replaced by a null value, so indices still match r.lines.
std::vector<nlohmann::json> answers(const testing::DriveResult& r) {
  EXPECT_EQ(r.exit_code, 0);
  std::vector<nlohmann::json> out;
  for (const auto& line : r.lines) {
    auto v = json::parse_value(line);
    EXPECT_TRUE(v) << line;
    out.push_back(v ? *v : nlohmann::json());
  }
  return out;
}

// The request is built by plain concatenation, so id must not contain quotes or backslashes.
std::string run_one(const std::string& id) {
  return drive_line("baseline_run_one", "{\"testId\":\"" + id + "\"}");
}

// Six requests: a listing before anything runs, a real check, an unknown id twice, a request with
// no argument, and a final listing.
TEST(BaselineCommands, RunOneStoresAndListsResults) {
  FakeTools empty;
  Node node(Config{}, empty.path());
  const auto r = testing::run_drive(drive_line("baseline_results") + run_one("bl_radio_primary_present") +
                                        run_one("no_such_check") + run_one("no_such_check") +
                                        drive_line("baseline_run_one") + drive_line("baseline_results"),
                                    node.env);
  const auto a = answers(r);
  ASSERT_EQ(a.size(), 6u);
  // Nothing has run yet, so the list is an empty array.
  EXPECT_EQ(r.lines[0], R"({"ok":[]})");
  // Record form, keys in field order.
  EXPECT_EQ(r.lines[1].rfind(R"({"ok":{"test_id":"bl_radio_primary_present","status":"skip","message":")"
                             R"(Radio detection requires Linux (nl80211). This host runs the UI only.",)"
                             R"("evidence":null,"duration_ms":0,"ran_at":)",
                             0),
            0u)
      << r.lines[1];
  // The unknown id still answers ok with a fail record, not an err, so it is stored like any other
  // result.
  EXPECT_EQ(a[2]["ok"]["status"], "fail");
  EXPECT_EQ(a[2]["ok"]["message"], "unknown baseline id: no_such_check");
  EXPECT_TRUE(a[4].contains("err")) << r.lines[4];  // missing testId: refused, nothing runs
  // Running no_such_check twice leaves one entry, and the refused request adds none.
  const auto listed = a[5]["ok"];
  ASSERT_EQ(listed.size(), 2u);  // one entry per id
  std::set<std::string> ids;
  for (const auto& x : listed) ids.insert(x["test_id"].get<std::string>());
  EXPECT_EQ(ids, (std::set<std::string>{"bl_radio_primary_present", "no_such_check"}));
}

// The fake ping prints a time line so ping-based checks have output to read. No other tool is
// placed on PATH, so checks that need one report it absent, as entry 11 shows for wpa_supplicant.
TEST(BaselineCommands, RunAllAnswersTwentyFourInCatalogueOrder) {
  FakeTools tools;
  tools.add("ping", "echo 'time=1ms'");
  Node node(Config{}, tools.path());
  const auto a =
      answers(testing::run_drive(drive_line("baseline_run_all") + drive_line("baseline_results"), node.env));
  ASSERT_EQ(a.size(), 2u);
  const auto all = a[0]["ok"];
  ASSERT_EQ(all.size(), 24u);
  EXPECT_EQ(all.front()["test_id"], "bl_radio_primary_present");
  EXPECT_EQ(all[11]["test_id"], "bl_sta_wpa_supplicant");
  EXPECT_EQ(all[11]["message"], "wpa_supplicant not on PATH");
  EXPECT_EQ(all.back()["test_id"], "bl_env_regulatory_domain");
  // Every result from run_all is stored, so the listing that follows also has 24 entries.
  EXPECT_EQ(a[1]["ok"].size(), 24u);
}

TEST(BaselineCommands, HangingToolIsCutAndLeavesNoProcess) {
  FakeTools tools;
  // The fake iperf3 writes its own PID and then the PID of a background sleep into iperf3.pids,
  // prints a version line and waits. The check has to end both processes, not just its direct
  // child.
  tools.add("iperf3", "echo $$ > \"$0.pids\"; sleep 600 & echo $! >> \"$0.pids\"; echo 'iperf 3.12'; wait");
  Node node(Config{}, tools.path());
  const auto a = answers(testing::run_drive(run_one("bl_traffic_iperf3"), node.env));
  ASSERT_EQ(a.size(), 1u);
  // Hung is not missing: the tool is there and failed to answer.
  EXPECT_EQ(a[0]["ok"]["status"], "warn");
  // Output printed before the timeout is kept as evidence.
  EXPECT_EQ(a[0]["ok"]["message"], "iperf3 found but failed to run (timed out after 3s)");
  EXPECT_EQ(a[0]["ok"]["evidence"], "iperf 3.12\n");
  std::ifstream in(tools.file("iperf3.pids"));
  int n = 0;
  // Each recorded PID must exit. A count of two confirms both the shell and its background child
  // were recorded.
  for (pid_t pid; in >> pid; ++n) EXPECT_TRUE(testing::process_ends_soon(pid)) << pid;
  EXPECT_EQ(n, 2);
}

TEST(BaselineCommands, PingToLoopbackPasses) {
  // No PATH is given, so the real ping on the inherited PATH is used.
  Node node(receiver("127.0.0.1"));
  const auto a = answers(testing::run_drive(run_one("bl_traffic_lan_ping"), node.env));
  ASSERT_EQ(a.size(), 1u);
  const auto r = a[0]["ok"];
  EXPECT_EQ(r["status"], "pass") << r;
  const std::string message = r["message"];
  EXPECT_EQ(message.rfind("ping 127.0.0.1: ", 0), 0u) << message;
  // The average itself varies, so only the text from " ms avg" onward is compared.
  EXPECT_EQ(message.substr(message.find(" ms avg")), " ms avg over 3 replies");
}

TEST(BaselineCommands, PingToAnUnreachableHostFails) {
  Node node(receiver("10.9.9.9"));
  const auto r =
      testing::run_drive_in_netns(run_one("bl_traffic_lan_ping"), node.env, testing::Netns::bare());
  const auto a = answers(r);
  ASSERT_EQ(a.size(), 1u) << r.exit_code;
  EXPECT_EQ(a[0]["ok"]["status"], "fail");
  EXPECT_EQ(a[0]["ok"]["message"], "ping 10.9.9.9 failed");
  EXPECT_EQ(a[0]["ok"]["evidence"], "ping exited exit code: 2 — ping: connect: Network is unreachable");
}

TEST(BaselineTcpCheck, ConnectsToARealIperf3Server) {
  // IPv4, bare IPv6, bracketed IPv6 and a name must all reach the server on port 5201. The message
  // echoes the host exactly as configured, brackets included.
  for (const std::string host : {"127.0.0.1", "::1", "[::1]", "localhost"}) {
    Node node(receiver(host));
    const auto a = answers(testing::run_drive_in_netns(run_one("bl_traffic_lan_iperf3"), node.env));
    ASSERT_EQ(a.size(), 1u) << host;
    EXPECT_EQ(a[0]["ok"]["status"], "pass") << host << ": " << a[0];
    EXPECT_EQ(a[0]["ok"]["message"], "TCP connect to " + host + ":5201 succeeded (iperf3 -s reachable)");
    EXPECT_TRUE(a[0]["ok"]["evidence"].is_null());
  }
}

// With no server in the bare namespace, loopback is refused and the .invalid name fails its
// lookup. Only the prefix is compared because the lookup error text varies. An empty host is
// reported not_configured without any connect attempt.
TEST(BaselineTcpCheck, FailsWithoutAServerOrReceiver) {
  struct Case {
    std::string host;
    std::string status;
    std::string message_prefix;
  };
  const std::vector<Case> cases{
      {"127.0.0.1", "fail", "TCP connect to 127.0.0.1:5201 failed: Connection refused"},
      {"no-such-host.invalid", "fail", "TCP connect to no-such-host.invalid:5201 failed: "},
      {"", "not_configured", "no LAN receiver configured yet (Console Connection view sets it)"},
  };
  for (const auto& c : cases) {
    Node node(receiver(c.host));
    const auto a = answers(
        testing::run_drive_in_netns(run_one("bl_traffic_lan_iperf3"), node.env, testing::Netns::bare()));
    ASSERT_EQ(a.size(), 1u) << c.host;
    EXPECT_EQ(a[0]["ok"]["status"], c.status) << c.host;
    const std::string message = a[0]["ok"]["message"];
    EXPECT_EQ(message.rfind(c.message_prefix, 0), 0u) << message;
    EXPECT_TRUE(a[0]["ok"]["evidence"].is_null());
  }
}

// With DNS hanging, the check still ends by its timeout and reports "timed out" rather than a
// lookup error. This shows name lookup is charged to the same deadline as the connect.
TEST(BaselineTcpCheck, NameLookupCountsAgainstTheTimeOut) {
  Node node(receiver("no-such-host.invalid"));
  auto ns = testing::Netns::bare();
  ns.dns_hangs = true;
  const auto a = answers(testing::run_drive_in_netns(run_one("bl_traffic_lan_iperf3"), node.env, ns));
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0]["ok"]["status"], "fail");
  EXPECT_EQ(a[0]["ok"]["message"],
            "TCP connect to no-such-host.invalid:5201 timed out — is iperf3 -s running there?");
}

}  // namespace
}  // namespace brelqadin
