// The criteria tests against fake iperf3, ping and netsh: reports a real tool will not produce on demand.

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <string>

#include "core/app_state.hpp"
#include "test_engine/criteria_runner.hpp"
#include "test_engine/criteria_test_support.hpp"
#include "test_engine/iperf3.hpp"

namespace brelqadin {
namespace {

using testing::await_sync;
using testing::CriteriaTools;
using testing::ScopedPath;
using testing::TempDir;

// Each call builds a new AppState whose only setting is console_agent_addr and waits for the
// single test to finish, so no result or setting carries over between calls.
CriteriaResult run(const std::string& addr, const std::string& id) {
  Config config;
  config.console_agent_addr = addr;
  AppState state(config);
  return await_sync(run_criteria_test(state, id));
}

// A UDP summary at end.sum with every field the UDP verdicts read; its 5e6 bits per second prints
// as 5.0 Mbps.
const std::string kUdpReport =
    R"({"start": {}, "end": {"sum": {"bits_per_second": 5.0e6, "lost_percent": 0.5, "jitter_ms": 0.031,
        "packets": 4316, "lost_packets": 21}}})";
const std::string kTcpReport =
    R"({"end": {"sum_sent": {"bits_per_second": 9.4e8, "retransmits": 12}, "sum_received": {"bits_per_second": 9.3e8}}})";

TEST(CriteriaFakeIperf3, ArgumentsAndMeasurement) {
  CriteriaTools tools;
  tools.set("iperf3.out.any", kUdpReport);
  const auto r = run("10.0.0.9", "udp_low_load");
  // Every call starts with "-c host -p 5201 -J", and the test's own arguments follow.
  EXPECT_EQ(tools.calls(), "iperf3 -c 10.0.0.9 -p 5201 -J -t 10 -u -b 5M\n");
  EXPECT_EQ(r.status, CriteriaStatus::pass);
  // Loss prints with two decimals (0.5 → 0.50%) and jitter with two (0.031 → 0.03 ms).
  EXPECT_EQ(r.message, "UDP 5M target → 5.0 Mbps, 0.50% loss, 0.03 ms jitter");
}

// Only the arguments after -J differ between tests. The status is only checked for not being fail,
// because thresholds are not what this test is about.
TEST(CriteriaFakeIperf3, TestArgumentsInOrder) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"tcp_goodput_dl", "-t 10 -R"},
      {"tcp_goodput_ul", "-t 10"},
      {"tcp_goodput_bidir", "-t 10 --bidir"},
      {"tcp_goodput_4sess_dl", "-t 10 -P 4 -R"},
      {"tcp_goodput_4sess_ul", "-t 10 -P 4"},
      {"tcp_goodput_4sess_bidir", "-t 10 -P 4 --bidir"},
      {"udp_high_load", "-t 10 -u -b 200M"},
      {"udp_medium_load", "-t 10 -u -b 50M"},
      {"rfc_frame_loss", "-t 10 -u -b 100M"},
      {"rfc_latency", "-t 10 -u -b 5M"},
      {"rfc_back_to_back", "-t 3 -u -b 500M -l 1500"},
  };
  for (const auto& [id, args] : cases) {
    CriteriaTools tools;
    tools.set("iperf3.out.any", id.starts_with("tcp") ? kTcpReport : kUdpReport);
    const auto r = run("rx", id);
    EXPECT_EQ(tools.calls(), "iperf3 -c rx -p 5201 -J " + args + "\n") << id;
    EXPECT_NE(r.status, CriteriaStatus::fail) << id << ": " << r.message;
  }
}

// The host is passed unchanged as a single argument, so the recorded line shows four spaces: one
// separator, the two-space host and one more separator.
TEST(CriteriaFakeIperf3, HostOfSpacesIsPassedUnchanged) {
  CriteriaTools tools;
  tools.set("iperf3.out.any", kTcpReport);
  const auto r = run("  ", "tcp_goodput_ul");
  EXPECT_EQ(tools.calls(), "iperf3 -c    -p 5201 -J -t 10\n");
  EXPECT_EQ(r.status, CriteriaStatus::pass);
  EXPECT_EQ(r.message, "930.0 Mbps (12 retransmits)");
}

// out and err are the fake's stdout and stderr. udp_message only has to appear somewhere in the
// result message.
struct BadReportCase {
  std::string name;
  std::string out, err;
  std::string udp_message;
};

// Whatever iperf3 printed, a run without a readable result never passes.
TEST(CriteriaFakeIperf3, UnusableReportsFail) {
  const std::vector<BadReportCase> cases{
      {"error member",
       R"({"start": {"connected": []}, "intervals": [], "end": {}, "error": "unable to connect to server: Connection refused"})",
       "", "iperf3 UDP failed: iperf3 error: unable to connect to server: Connection refused"},
      {"busy server",
       R"({"end": {"sum": {"bits_per_second": 0}}, "error": "the server is busy running a test. try again later"})",
       "", "iperf3 UDP failed: iperf3 error: the server is busy running a test. try again later"},
      {"empty end", R"({"start": {}, "end": {}})", "", "iperf3 UDP failed: iperf3 report holds no results"},
      {"no output", "", " \n", "iperf3 UDP failed: iperf3 produced no output"},
      {"library error on stderr", "",
       "iperf3: error while loading shared libraries: libiperf.so.0: cannot open shared object file\n",
       // the first line, cut to 80 characters
       "output: iperf3: error while loading shared libraries: libiperf.so.0: cannot open shared \n"},
      {"partial report", kUdpReport.substr(0, 60), "",
       "output: {\"start\": {}, \"end\": {\"sum\": {\"bits_per_second\": 5.0e6,"},
      {"junk after report", kUdpReport + "\nextra", "", "iperf3 UDP failed: iperf3 JSON parse: "},
  };
  // An empty field is not set, so the fake writes nothing on that stream.
  for (const auto& c : cases) {
    CriteriaTools tools;
    if (!c.out.empty()) tools.set("iperf3.out.any", c.out);
    if (!c.err.empty()) tools.set("iperf3.err.any", c.err);
    const auto r = run("rx", "udp_high_load");
    EXPECT_EQ(r.status, CriteriaStatus::fail) << c.name;
    // A newline is appended because the stderr case ends its expected text with one, and this lets
    // it match at the end of the message.
    EXPECT_NE((r.message + "\n").find(c.udp_message), std::string::npos) << c.name << ": " << r.message;
    // Every unusable report must leave the metrics empty and the evidence absent.
    EXPECT_TRUE(r.metrics.empty()) << c.name;
    EXPECT_EQ(r.evidence, std::nullopt) << c.name;
  }
}

// A report that lacks the numbers a test judges is a tool error, never a measurement of zeros; a received
// rate of 0 is a measurement, and fails.
TEST(CriteriaFakeIperf3, JudgedNumbersMustBeThere) {
  struct Case {
    std::string id;
    std::string report;
    std::string message;
    std::optional<std::string> evidence;
  };
  // All five offered rates fail the same way, because the sum has a loss figure but no
  // bits_per_second.
  std::string every_rate_failed;
  for (const char* rate : {"10", "50", "100", "300", "500"})
    every_rate_failed += "offered " + std::string(rate) + "M FAILED: iperf3 report holds no UDP results\n";
  // A received rate of 0 in tcp_goodput_dl is a measurement that fails on its value;
  // tcp_goodput_ul has no rate at all and fails as a tool error.
  const std::vector<Case> cases{
      {"tcp_goodput_dl",
       R"({"end": {"sum_sent": {"bits_per_second": 9.4e8, "retransmits": 0}, "sum_received": {"bits_per_second": 0}}})",
       "0.0 Mbps (0 retransmits)", std::nullopt},
      {"tcp_goodput_ul", R"({"end": {"sum_sent": {"retransmits": 3}, "sum_received": {}}})",
       "iperf3 TCP failed: iperf3 report holds no TCP results", std::nullopt},
      {"rfc_forwarding_rate", R"({"end": {"sum": {"lost_percent": 0}}})",
       "highest zero-loss forwarding rate: 0.0 Mbps", every_rate_failed},
  };
  for (const auto& c : cases) {
    CriteriaTools tools;
    tools.set("iperf3.out.any", c.report);
    const auto r = run("rx", c.id);
    EXPECT_EQ(r.status, CriteriaStatus::fail) << c.id;
    EXPECT_EQ(r.message, c.message) << c.id;
    EXPECT_EQ(r.evidence, c.evidence) << c.id;
  }
}

// Numbers too small for a double are valid JSON and read as 0.
TEST(CriteriaFakeIperf3, TinyNumbersReadAsZero) {
  // The value 1e-400 is below the smallest double, so jitter reads as 0.00 ms and the run passes.
  CriteriaTools tools;
  tools.set("iperf3.out.any",
            R"({"end": {"sum": {"bits_per_second": 5e6, "lost_percent": 0, "jitter_ms": 1e-400}}})");
  const auto r = run("rx", "udp_low_load");
  EXPECT_EQ(r.status, CriteriaStatus::pass);
  EXPECT_EQ(r.message, "UDP 5M target → 5.0 Mbps, 0.00% loss, 0.00 ms jitter");
}

// The runner keeps 8 MiB of each output: beyond that the run is a tool error that says so, not a parse
// error of the cut report or a count of the replies that happened to fit.
TEST(CriteriaFakeTools, OutputBeyondEightMiBIsAToolError) {
  // Builds valid JSON of more than 9 MiB (9u << 20 bytes), so the only thing that can reject it is
  // the 8 MiB cap.
  std::string big_report = R"({"intervals": [)";
  while (big_report.size() < (9u << 20)) big_report += R"({"sum": {"bits_per_second": 5e6}},)";
  big_report += R"({}], "end": {"sum": {"bits_per_second": 5e6, "lost_percent": 0}}})";
  std::string many_lines;
  while (many_lines.size() < (9u << 20)) many_lines += "PING 10.0.0.2 (10.0.0.2) 56(84) bytes of data.\n";

  CriteriaTools tools;
  tools.set("iperf3.out.any", big_report);
  tools.set("ping.out", many_lines);
  const auto udp = run("10.0.0.2", "udp_low_load");
  EXPECT_EQ(udp.status, CriteriaStatus::fail);
  EXPECT_EQ(udp.message, "iperf3 UDP failed: iperf3 output was larger than 8 MiB");
  const auto ping = run("10.0.0.2", "basic_ping_rtt");
  EXPECT_EQ(ping.status, CriteriaStatus::fail);
  EXPECT_EQ(ping.message, "ping failed: ping output was larger than 8 MiB");
}

TEST(CriteriaFakeIperf3, EveryIperf3TestFailsOnAnErrorReport) {
  CriteriaTools tools;
  tools.set("iperf3.out.any", R"({"end": {}, "error": "unable to connect to server: Connection refused"})");
  // All fourteen iperf3-based ids must fail on a report with an error member, whatever their
  // report shape.
  for (const std::string id : {"tcp_goodput_dl", "tcp_goodput_ul", "tcp_goodput_bidir",
                               "tcp_goodput_4sess_dl", "tcp_goodput_4sess_ul", "tcp_goodput_4sess_bidir",
                               "udp_high_load", "udp_medium_load", "udp_low_load", "udp_packet_size_sweep",
                               "rfc_forwarding_rate", "rfc_frame_loss", "rfc_latency", "rfc_back_to_back"}) {
    EXPECT_EQ(run("rx", id).status, CriteriaStatus::fail) << id;
  }
}

// An empty directory as the whole PATH makes spawning iperf3 fail with the OS error text.
TEST(CriteriaFakeIperf3, MissingIperf3) {
  TempDir empty;
  ScopedPath path(empty.path().string());
  const auto udp = run("rx", "udp_medium_load");
  EXPECT_EQ(udp.status, CriteriaStatus::fail);
  EXPECT_EQ(udp.message, "iperf3 UDP failed: spawn iperf3 failed: No such file or directory (os error 2)");
  // The sweep records each spawn failure as its own step line, and the overall result falls back
  // to a best rate of 0.
  const auto sweep = run("rx", "rfc_forwarding_rate");
  EXPECT_EQ(sweep.status, CriteriaStatus::fail);
  EXPECT_EQ(sweep.message, "highest zero-loss forwarding rate: 0.0 Mbps");
  EXPECT_EQ(sweep.evidence,
            "offered 10M FAILED: spawn iperf3 failed: No such file or directory (os error 2)\n"
            "offered 50M FAILED: spawn iperf3 failed: No such file or directory (os error 2)\n"
            "offered 100M FAILED: spawn iperf3 failed: No such file or directory (os error 2)\n"
            "offered 300M FAILED: spawn iperf3 failed: No such file or directory (os error 2)\n"
            "offered 500M FAILED: spawn iperf3 failed: No such file or directory (os error 2)\n");
}

// The hanging fake writes nothing more: once the call returns, its process group must be gone.
TEST(CriteriaFakeIperf3, HangingTcpRunTimesOutAt20s) {
  // The hanging fake writes its pid to iperf3.pid, so the test can check afterwards that the
  // process is gone.
  CriteriaTools tools;
  tools.set("iperf3.hang", "");
  const auto r = run("rx", "tcp_goodput_4sess_bidir");
  EXPECT_EQ(r.status, CriteriaStatus::fail);
  EXPECT_EQ(r.message, "iperf3 TCP failed: iperf3 timed out after 20s");
  // The 20 s limit for this TCP test must have run out before the call returned.
  EXPECT_GE(r.duration_ms, 20'000u);
  const pid_t pid = std::stoi(testing::read_file(tools.path() + "/iperf3.pid"));
  // kill with signal 0 only checks whether the process exists; -1 with ESRCH means it no longer
  // does.
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

TEST(CriteriaFakeIperf3, PacketSizeSweepStepByStep) {
  CriteriaTools tools;
  // Outputs keyed by packet size, matched through the -l value, give each step its own report; 512
  // gets only stderr.
  tools.set("iperf3.out.64", R"({"end": {"sum": {"bits_per_second": 3.1e7, "lost_percent": 2}}})");
  tools.set("iperf3.err.512", "boom");
  tools.set("iperf3.out.1024", R"({"end": {"sum": {"bits_per_second": 5e7, "lost_percent": 0}}})");
  tools.set("iperf3.out.1500", R"({"end": {"sum": {"bits_per_second": 5e7, "lost_percent": 0.2}}})");
  const auto r = run("rx", "udp_packet_size_sweep");
  EXPECT_EQ(tools.calls(),
            "iperf3 -c rx -p 5201 -J -t 4 -u -b 50M -l 64\n"
            "iperf3 -c rx -p 5201 -J -t 4 -u -b 50M -l 512\n"
            "iperf3 -c rx -p 5201 -J -t 4 -u -b 50M -l 1024\n"
            "iperf3 -c rx -p 5201 -J -t 4 -u -b 50M -l 1500\n");
  EXPECT_EQ(r.status, CriteriaStatus::fail);
  ASSERT_TRUE(r.evidence);
  EXPECT_TRUE(r.evidence->starts_with("size=64B → 31.0 Mbps, 2.00% loss\n")) << *r.evidence;
  EXPECT_NE(r.evidence->find("size=512 FAILED: iperf3 JSON parse: "), std::string::npos);
  // A step with no JSON fails as a parse error followed by " — output: " and the stderr text, and
  // the sweep goes on to 1024.
  EXPECT_NE(r.evidence->find(" — output: boom\nsize=1024B → 50.0 Mbps, 0.00% loss\n"), std::string::npos);
  // Six metrics: mbps and loss for each of the three measured sizes.
  EXPECT_EQ(r.metrics.size(), 6u);
}

TEST(CriteriaFakeIperf3, ForwardingRateSweepRates) {
  CriteriaTools tools;
  tools.set("iperf3.out.any", R"({"end": {"sum": {"bits_per_second": 1e7, "lost_percent": 0}}})");
  const auto r = run("rx", "rfc_forwarding_rate");
  // The rates are swept in rising order, each run for 4 s.
  EXPECT_EQ(tools.calls(),
            "iperf3 -c rx -p 5201 -J -t 4 -u -b 10M\n"
            "iperf3 -c rx -p 5201 -J -t 4 -u -b 50M\n"
            "iperf3 -c rx -p 5201 -J -t 4 -u -b 100M\n"
            "iperf3 -c rx -p 5201 -J -t 4 -u -b 300M\n"
            "iperf3 -c rx -p 5201 -J -t 4 -u -b 500M\n");
  EXPECT_EQ(r.status, CriteriaStatus::pass);
  // The same zero-loss 1e7 report at every rate gives 10.0 Mbps as the best, which is above 1 Mbps
  // and so passes.
  EXPECT_EQ(r.message, "highest zero-loss forwarding rate: 10.0 Mbps");
}

TEST(CriteriaFakePing, ArgumentsAndVerdict) {
  CriteriaTools tools;
  tools.set("ping.out",
            "PING 10.0.0.2 (10.0.0.2) 56(84) bytes of data.\n"
            "64 bytes from 10.0.0.2: icmp_seq=1 ttl=64 time=12.5 ms\n"
            "64 bytes from 10.0.0.2: icmp_seq=2 ttl=64 time=7.5 ms\n");
  const auto r = run("10.0.0.2", "basic_ping_rtt");
  // "--" comes right before the host, so ping takes it as an address and not as an option.
  EXPECT_EQ(tools.calls(), "ping -c 10 -W 1 -- 10.0.0.2\n");
  EXPECT_EQ(r.status, CriteriaStatus::warn);
  // Two replies out of 10 is 80% loss and a warn. The average of 12.5 and 7.5 is 10.00, with p50
  // 7.50 and p95 12.50.
  EXPECT_EQ(r.message, "10.0.0.2 · 2 replies (of 10, 80.0% loss) · avg 10.00 · p50 7.50 · p95 12.50 ms");
}

TEST(CriteriaFakePing, FallbackAddressWithoutLanReceiver) {
  CriteriaTools tools;
  const auto r = run("", "basic_ping_rtt");
  const std::string calls = tools.calls();
  ASSERT_TRUE(calls.starts_with("ping -c 10 -W 1 -- ")) << calls;
  // Removes the 19-character prefix "ping -c 10 -W 1 -- " and the trailing newline, leaving the
  // fallback host.
  const std::string host = calls.substr(19, calls.size() - 20);
  EXPECT_FALSE(host.empty());
  EXPECT_EQ(r.status, CriteriaStatus::fail);
  EXPECT_EQ(r.message, "no replies from " + host);
}

// A host starting with "-" is refused before any spawn, so no call is recorded, and the message
// names it.
TEST(CriteriaFakePing, HostLikeAnOptionIsRefused) {
  CriteriaTools tools;
  const auto r = run("-f", "basic_ping_rtt");
  EXPECT_EQ(tools.calls(), "");
  EXPECT_EQ(r.status, CriteriaStatus::fail);
  EXPECT_TRUE(r.message.starts_with("ping failed: ")) << r.message;
  EXPECT_NE(r.message.find("-f"), std::string::npos) << r.message;
}

// The Receive rate line is taken from stdout, with its leading spaces trimmed; the rate line on
// stderr is ignored. The evidence is the full stdout.
TEST(CriteriaFakeNetsh, RateLineFromTheListing) {
  CriteriaTools tools;
  tools.set("netsh.out", "    Name : Wi-Fi\r\n    Receive rate (Mbps)    : 866.7\r\n");
  tools.set("netsh.err", "    Transmit rate (Mbps)   : 1\r\n");
  const auto r = run("", "basic_link_rate");
  EXPECT_EQ(tools.calls(), "netsh wlan show interfaces\n");
  EXPECT_EQ(r.status, CriteriaStatus::pass);
  EXPECT_EQ(r.message, "current Wi-Fi rate: Receive rate (Mbps)    : 866.7");
  EXPECT_EQ(r.evidence, "    Name : Wi-Fi\r\n    Receive rate (Mbps)    : 866.7\r\n");
}

TEST(CriteriaFakeNetsh, HangingShellTimesOutAt3s) {
  CriteriaTools tools;
  tools.set("netsh.hang", "");
  const auto r = run("", "basic_link_rate");
  EXPECT_EQ(r.status, CriteriaStatus::fail);
  // netsh is given 3 s before the run fails.
  EXPECT_EQ(r.message, "netsh failed: netsh timed out after 3s");
}

// Linux has no Windows network shell: the test takes its failure path.
TEST(CriteriaLinkRate, NoNetworkShellOnThisHost) {
  TempDir empty;
  // The empty directory comes first, followed by the usual system directories, so the lookup finds
  // no netsh.
  ScopedPath path(empty.path().string() + ":/usr/sbin:/usr/bin:/sbin:/bin");
  const auto r = run("", "basic_link_rate");
  EXPECT_EQ(r.status, CriteriaStatus::fail);
  EXPECT_EQ(r.message, "netsh failed: spawn netsh failed: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace brelqadin
