// The criteria tests against real tools inside a private network namespace: a real `iperf3 -s` on
// 127.0.0.1:5201, real ping over loopback, a real listener on port 80.

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>

#include "core/config.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "support/netns.hpp"
#include "support/test_support.hpp"
#include "test_engine/builtin_test.hpp"

namespace brelqadin {
namespace {

using testing::drive_line;
using testing::Netns;
using testing::run_drive_in_netns;
using testing::TempDir;

// Makes the config_set request whose cfg is a default Config with only the receiver address set.
// It goes first in each input so the requests after it run against that receiver.
std::string config_with_receiver(const std::string& addr) {
  Config c;
  c.console_agent_addr = addr;
  return drive_line("config_set", "{\"cfg\":" + json::to_text(c) + "}");
}

// Keeps each reply's "ok" member in request order. A reply without one fails the test and leaves a
// null, so indexes still line up with the requests sent.
std::vector<nlohmann::json> answers(const testing::DriveResult& r) {
  EXPECT_EQ(r.exit_code, 0);
  std::vector<nlohmann::json> out;
  for (const auto& line : r.lines) {
    auto v = json::parse_value(line);
    EXPECT_TRUE(v && v->contains("ok")) << line;
    out.push_back(v && v->contains("ok") ? (*v)["ok"] : nlohmann::json());
  }
  return out;
}

// What a run-all runs: the catalogue's criteria tests but the latency probe.
std::vector<std::string> catalogue_criteria_ids() {
  std::vector<std::string> ids;
  for (const auto& t : builtin_tests()) {
    if (t.section == TestSection::criteria && t.id != "basic_probe_latency") ids.push_back(t.id);
  }
  return ids;
}

// Collects test_id in reply order, so comparing with catalogue_criteria_ids checks order as well
// as membership.
std::vector<std::string> ids_of(const nlohmann::json& results) {
  std::vector<std::string> ids;
  for (const auto& r : results) ids.push_back(r["test_id"]);
  return ids;
}

const nlohmann::json& result_of(const nlohmann::json& results, const std::string& id) {
  for (const auto& r : results) {
    if (r["test_id"] == id) return r;
  }
  // A miss returns this shared null, so callers can keep indexing into it while the test is
  // already marked failed.
  static const nlohmann::json none;
  ADD_FAILURE() << "no result for " << id;
  return none;
}

std::size_t line_count(const std::string& s) {
  // Counts newline characters, so a last line without a trailing newline is not counted.
  return static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n'));
}

Netns no_server() {
  Netns ns;
  ns.iperf3_server = false;
  return ns;
}

const std::vector<std::string> kTcp{"tcp_goodput_dl",       "tcp_goodput_ul",
                                    "tcp_goodput_bidir",    "tcp_goodput_4sess_dl",
                                    "tcp_goodput_4sess_ul", "tcp_goodput_4sess_bidir"};
// Each UDP test id with its target rate in Mbps. The test expects target_mbps to equal it and at
// least half of it to be measured.
const std::vector<std::pair<std::string, double>> kUdp{
    {"udp_high_load", 200}, {"udp_medium_load", 50}, {"udp_low_load", 5}};

// The whole run-all against a live server takes minutes: it runs once, here.
TEST(CriteriaLive, RunAllAgainstALiveServer) {
  TempDir data;
  const auto started = std::chrono::steady_clock::now();
  // One process gets three requests: config_set, the run-all and a results read. So all[1] is the
  // run-all answer and all[2] the stored results afterwards.
  const auto all = answers(run_drive_in_netns(
      config_with_receiver("127.0.0.1") + drive_line("criteria_run_all") + drive_line("criteria_results"),
      {{"BRELQADIN_DATA_DIR", data.path().string()}}));
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // The elapsed time is printed for the log only; nothing asserts on it.
  std::cout << "criteria_run_all against a live iperf3 server: " << seconds << " s\n";
  ASSERT_EQ(all.size(), 3u);
  const auto& results = all[1];
  ASSERT_EQ(ids_of(results), catalogue_criteria_ids());
  EXPECT_EQ(all[2].size(), 35u);

  const auto& ping = result_of(results, "basic_ping_rtt");
  EXPECT_EQ(ping["status"], "pass") << ping["message"];
  EXPECT_EQ(ping["metrics"]["replies"], 10.0);
  EXPECT_TRUE(
      ping["message"].get<std::string>().starts_with("127.0.0.1 · 10 replies (of 10, 0.0% loss) · avg "));

  for (const auto& id : kTcp) {
    const auto& r = result_of(results, id);
    EXPECT_EQ(r["status"], "pass") << id << ": " << r["message"];
    EXPECT_GT(r["metrics"]["mbps"].get<double>(), 10) << id;
    // Over 9000 ms shows iperf3 ran for its full time rather than answering early.
    EXPECT_GT(r["duration_ms"].get<std::uint64_t>(), 9000u) << id;  // a real 10 s run
  }
  for (const auto& [id, target] : kUdp) {
    const auto& r = result_of(results, id);
    // The loss depends on how busy this machine is; the verdict must follow the loss measured.
    const double loss = r["metrics"]["loss_pct"].get<double>();
    // Loss under 1 % passes, under 5 % warns, otherwise fails; a measured loss of 2.3 must give
    // warn.
    EXPECT_EQ(r["status"], loss < 1 ? "pass" : loss < 5 ? "warn" : "fail") << id << ": " << r["message"];
    EXPECT_GT(r["metrics"]["mbps"].get<double>(), target / 2) << id;
    EXPECT_EQ(r["metrics"]["target_mbps"], target) << id;
  }

  const auto& sizes = result_of(results, "udp_packet_size_sweep");
  // One evidence line per packet size, and no line marked FAILED.
  EXPECT_EQ(line_count(sizes["evidence"]), 4u) << sizes["evidence"];
  EXPECT_EQ(sizes["evidence"].get<std::string>().find("FAILED"), std::string::npos) << sizes["evidence"];
  for (const auto* size : {"64", "512", "1024", "1500"}) {
    EXPECT_GT(sizes["metrics"][std::string("mbps_") + size].get<double>(), 1) << size;
  }

  const auto& forwarding = result_of(results, "rfc_forwarding_rate");
  EXPECT_EQ(line_count(forwarding["evidence"]), 5u) << forwarding["evidence"];
  EXPECT_EQ(forwarding["evidence"].get<std::string>().find("FAILED"), std::string::npos);
  EXPECT_EQ(forwarding["metrics"].size(), 11u);

  EXPECT_GT(result_of(results, "rfc_frame_loss")["metrics"]["sent_packets"].get<double>(), 1000);
  EXPECT_TRUE(result_of(results, "rfc_latency")["message"].get<std::string>().starts_with("jitter "));
  EXPECT_GT(result_of(results, "rfc_back_to_back")["metrics"]["burst_packets"].get<double>(), 1000);

  // Nothing listens on port 80 here.
  EXPECT_EQ(result_of(results, "app_http_get")["status"], "not_configured");
}

const std::vector<std::string> kIperf3Tests{
    "tcp_goodput_dl",       "tcp_goodput_ul",          "tcp_goodput_bidir",   "tcp_goodput_4sess_dl",
    "tcp_goodput_4sess_ul", "tcp_goodput_4sess_bidir", "udp_high_load",       "udp_medium_load",
    "udp_low_load",         "udp_packet_size_sweep",   "rfc_forwarding_rate", "rfc_frame_loss",
    "rfc_latency",          "rfc_back_to_back"};

TEST(CriteriaLive, NothingPassesWithoutTheServer) {
  TempDir data;
  const auto all =
      answers(run_drive_in_netns(config_with_receiver("127.0.0.1") + drive_line("criteria_run_all"),
                                 {{"BRELQADIN_DATA_DIR", data.path().string()}}, no_server()));
  // Only config_set and the run-all are sent, hence two answers.
  ASSERT_EQ(all.size(), 2u);
  const auto& results = all[1];
  ASSERT_EQ(ids_of(results), catalogue_criteria_ids());
  for (const auto& r : results) {
    // The receiver itself answers pings; only its iperf3 server is down.
    if (r["test_id"] == "basic_ping_rtt") continue;
    EXPECT_NE(r["status"], "pass") << r["test_id"] << ": " << r["message"];
  }
  // Every iperf3-based test must fail and carry this refusal. It is looked for in the evidence
  // when there is some, and otherwise in the message.
  const std::string refused = "iperf3 error: unable to connect to server: Connection refused";
  for (const auto& id : kIperf3Tests) {
    const auto& r = result_of(results, id);
    EXPECT_EQ(r["status"], "fail") << id;
    const std::string where =
        r["evidence"].is_string() ? r["evidence"].get<std::string>() : r["message"].get<std::string>();
    EXPECT_NE(where.find(refused), std::string::npos) << id << ": " << where;
  }
}

TEST(CriteriaLive, HttpGetConnectsToARealListener) {
  TempDir data;
  const std::string input =
      config_with_receiver("127.0.0.1") + drive_line("criteria_run_one", R"({"testId":"app_http_get"})");
  // Any TCP listener will do: the test connects and closes without sending.
  const auto open = answers(run_drive_in_netns(
      input, {{"BRELQADIN_DATA_DIR", data.path().string()}},
      Netns{.iperf3_server = false, .background = {"exec iperf3 -s -p 80"}, .wait_for_ports = {80}}));
  ASSERT_EQ(open.size(), 2u);
  EXPECT_EQ(open[1]["status"], "pass");
  EXPECT_EQ(open[1]["message"], "port 80 on 127.0.0.1 reachable (real GET body-size sweep is Phase 3)");
  EXPECT_EQ(open[1]["metrics"], (nlohmann::json{{"port_80_reachable", 1.0}}));

  // The same request in a namespace with no listener on port 80 gives not_configured rather than
  // fail.
  const auto closed =
      answers(run_drive_in_netns(input, {{"BRELQADIN_DATA_DIR", data.path().string()}}, no_server()));
  ASSERT_EQ(closed.size(), 2u);
  EXPECT_EQ(closed[1]["status"], "not_configured");
  EXPECT_EQ(closed[1]["message"], "no HTTP server on 127.0.0.1:80 — real HTTP object-size sweep is Phase 3");
  EXPECT_TRUE(closed[1]["metrics"].empty());
}

TEST(CriteriaLive, PingOverIpv6Loopback) {
  TempDir data;
  // An IPv6 receiver address must be pinged as well. The iperf3 server is off since ping needs
  // none.
  const auto all = answers(run_drive_in_netns(
      config_with_receiver("::1") + drive_line("criteria_run_one", R"({"testId":"basic_ping_rtt"})"),
      {{"BRELQADIN_DATA_DIR", data.path().string()}}, no_server()));
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1]["status"], "pass") << all[1]["message"];
  EXPECT_EQ(all[1]["metrics"]["replies"], 10.0);
  // The raw ping output is kept as evidence, so the ::1 replies show the IPv6 path was used.
  EXPECT_TRUE(all[1]["evidence"].get<std::string>().find("bytes from ::1") != std::string::npos);
}

}  // namespace
}  // namespace brelqadin
