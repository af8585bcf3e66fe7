// Probe commands end to end: a console process linked to a real agent process on loopback. The probe
// measures the agent's own UDP echo; loaded runs send their load through the console link.

#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "json/writer.hpp"
#include "support/agent_process.hpp"
#include "support/drive_process.hpp"
#include "test_engine/criteria_test_support.hpp"

namespace brelqadin {
namespace {

using nlohmann::json;
using testing::AgentProcess;
using testing::DriveProcess;
using testing::TempDir;

// A console process paired with `agent` at `addr`.
struct LinkedConsole {
  TempDir data;
  std::unique_ptr<DriveProcess> proc;

  LinkedConsole(const AgentProcess& agent, const std::string& addr) {
    Config c;
    c.role = Role::console;
    c.console_agent_addr = addr;
    c.console_agent_port = agent.port();
    c.console_pair_token = agent.token();
    testing::write_file(data.path() / "config.json", brelqadin::json::to_text(c, true));
    proc = std::make_unique<DriveProcess>(
        std::map<std::string, std::string>{{"BRELQADIN_DATA_DIR", data.path().string()}});
    // The settings name the agent, so the console links by itself shortly after start; a connect of our
    // own beside it could be replaced by that one while a call waits (the call is then dropped).
    bool connected = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!connected && std::chrono::steady_clock::now() < until) {
      const auto status = proc->call("console_status");
      connected = status.contains("ok") && status["ok"]["connected"] == true;
      if (!connected) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(connected);
  }
  json ok(const std::string& cmd, const std::string& args = "{}") {
    const auto line = proc->call(cmd, args, std::chrono::seconds(120));
    EXPECT_TRUE(line.contains("ok")) << cmd << ": " << line.dump();
    return line.contains("ok") ? line["ok"] : json();
  }
};

json agent_result(AgentProcess& agent, const std::string& id) {
  const auto all = json::parse(agent.command("criteria_results"))["ok"];
  for (const auto& r : all)
    if (r["test_id"] == id) return r;
  return json();
}

TEST(ProbeWithAgent, BasicProbeMeasuresTheAgentsEcho) {
  AgentProcess agent;
  LinkedConsole console(agent, "127.0.0.1");
  const auto r = console.ok("probe_basic_latency", R"({"params":{"rate_pps":200,"duration_ms":2000}})");
  EXPECT_EQ(r["status"], "pass") << r.dump();
  const auto& m = r["metrics"];
  // Never more than rate × duration; how close pacing comes to it is measured in bench/, not here.
  EXPECT_LE(m["sent"].get<double>(), 400);
  EXPECT_GT(m["sent"].get<double>(), 0);
  EXPECT_EQ(m["received"], m["sent"]);
  EXPECT_EQ(m["count"], m["sent"]);
  EXPECT_EQ(m["loss_pct"], 0.0);
  EXPECT_GT(m["p50_ms"].get<double>(), 0);
  EXPECT_LE(m["p50_ms"].get<double>(), m["p99_9_ms"].get<double>());
  const std::regex message(
      "127\\.0\\.0\\.1:" + std::to_string(agent.port() + 1) +
      " · wire smoke · unloaded · \\d+ probes · p50 \\d+\\.\\d\\d / p95 \\d+\\.\\d\\d / p99 "
      "\\d+\\.\\d\\d / p99\\.9 \\d+\\.\\d\\d ms · loss 0\\.00%");
  EXPECT_TRUE(std::regex_match(r["message"].get<std::string>(), message)) << r["message"];
  EXPECT_GE(r["duration_ms"].get<std::uint64_t>(), 2000u);

  // Stored on the console that ran it, not on the agent.
  const auto stored = console.ok("criteria_results");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0], r);
  EXPECT_TRUE(agent_result(agent, "basic_probe_latency").is_null());
}

TEST(ProbeWithAgent, LoadRunsThroughTheLink) {
  // The agent's udp_high_load has a LAN receiver and a fake iperf3 that reports a clean run.
  testing::CriteriaTools tools(false);
  tools.set("iperf3.out.any", R"({"end":{"sum":{"bits_per_second":2e8,"lost_percent":0,"jitter_ms":0.1}}})");
  auto cfg = AgentProcess::default_config();
  cfg.console_agent_addr = "127.0.0.1";
  AgentProcess agent(cfg, {{"PATH", tools.path()}});
  LinkedConsole console(agent, "127.0.0.1");

  // Cycles until 5 s before the end of a 6.2 s run: a request about every half second for 1.2 s.
  const auto cycles =
      console.ok("wifi8_rel_p999_latency_run", R"({"params":{"rate_pps":100,"duration_ms":6200}})");
  const auto msg = cycles["message"].get<std::string>();
  std::smatch tag;
  ASSERT_TRUE(std::regex_search(msg, tag, std::regex(" · load\\[(\\d+)× pass\\] · "))) << msg;
  const int n = std::stoi(tag[1]);
  EXPECT_GE(n, 2);
  EXPECT_EQ(cycles["metrics"]["load_status_code"], 1.0);
  EXPECT_GT(cycles["metrics"]["received"].get<double>(), 0);
  // Each cycle ran the agent's iperf3 once and stored its result there.
  const auto calls = tools.calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), '\n'), n) << calls;
  EXPECT_EQ(agent_result(agent, "udp_high_load")["status"], "pass");

  // The agent without a LAN receiver answers not_configured: a single load ends with it.
  auto bare_cfg = AgentProcess::default_config();
  bare_cfg.console_agent_addr.clear();
  AgentProcess bare(bare_cfg);
  LinkedConsole other(bare, "127.0.0.1");
  const auto single = other.ok("wifi8_rel_p95_latency_run", R"({"params":{"duration_ms":300}})");
  EXPECT_NE(single["message"].get<std::string>().find(" · load[not_configured] · "), std::string::npos)
      << single["message"];
  EXPECT_EQ(single["metrics"]["load_status_code"], 3.0);
  EXPECT_EQ(agent_result(bare, "udp_high_load")["status"], "not_configured");
}

TEST(ProbeWithAgent, Ipv6LiteralAgentAddress) {
  auto cfg = AgentProcess::default_config();
  cfg.agent_listen_addr = "[::1]";
  cfg.console_agent_addr.clear();  // no LAN receiver: its load answers not_configured at once
  AgentProcess agent(cfg);
  LinkedConsole console(agent, "[::1]");
  const auto r = console.ok("wifi8_rel_p95_latency_run", R"({"params":{"duration_ms":400}})");
  const auto msg = r["message"].get<std::string>();
  EXPECT_EQ(msg.rfind("[::1]:" + std::to_string(agent.port() + 1) +
                          " · UHR under load (p95 target ≤ 5 ms) · load[not_configured] · ",
                      0),
            0u)
      << msg;
  EXPECT_GT(r["metrics"]["received"].get<double>(), 0);
  EXPECT_EQ(r["metrics"]["received"], r["metrics"]["sent"]);
}

}  // namespace
}  // namespace brelqadin
