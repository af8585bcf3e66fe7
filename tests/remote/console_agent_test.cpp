// The console's link against the real agent: two programs on 127.0.0.1. Every remote_ command is driven
// from a console process and compared with the agent's own local answer; then the link's faults: a
// killed agent, a slow method, refused tokens, reconnects, many calls at once, a rotated token.

#include <gtest/gtest.h>
#include <signal.h>

#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <thread>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "remote/agent_server.hpp"
#include "remote/console_fixture.hpp"
#include "remote/remote_commands.hpp"
#include "support/agent_process.hpp"
#include "support/drive_process.hpp"
#include "support/fake_tools.hpp"
#include "support/ws_client.hpp"
#include "test_engine/criteria_test_support.hpp"

namespace brelqadin {
namespace {

using nlohmann::json;
using testing::AgentProcess;
using testing::Console;
using testing::DriveProcess;
using testing::err_of;
using testing::eventually;
using testing::ok_of;
using testing::TempDir;

// Equal as values; a float on either side compares as a 32-bit float, since the agent widens its 32-bit
// fields while the local command writes them short.
bool same_value(const json& a, const json& b) {
  if (a.is_number() && b.is_number()) {
    if (a.is_number_float() || b.is_number_float())
      return static_cast<float>(a.get<double>()) == static_cast<float>(b.get<double>());
    return a == b;
  }
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!same_value(a[i], b[i])) return false;
    return true;
  }
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it)
      if (!b.contains(it.key()) || !same_value(it.value(), b[it.key()])) return false;
    return true;
  }
  return a == b;
}

json by_test_id(const json& list) {
  json out = json::object();
  for (const auto& r : list) out[r["test_id"].get<std::string>()] = r;
  return out;
}

json local(AgentProcess& agent, const std::string& cmd, const std::string& args = "{}") {
  auto v = json::parse(agent.command(cmd, args));
  EXPECT_TRUE(v.contains("ok")) << cmd << ": " << v.dump();
  return v["ok"];
}

std::string console_config(std::uint16_t port, const std::string& token, Role role = Role::unset) {
  Config c;
  c.role = role;
  c.console_agent_addr = "127.0.0.1";
  c.console_agent_port = port;
  c.console_pair_token = token;
  return brelqadin::json::to_text(c, true);
}

TEST(ConsoleAgent, EveryMirrorAnswersTheAgentsValue) {
  // Fake iperf3/ping/netsh on the agent's PATH keep the checks and criteria tests quick and on loopback.
  testing::CriteriaTools tools(false);
  tools.set("ping.out", "64 bytes from 127.0.0.1: icmp_seq=1 ttl=64 time=0.5 ms\n");
  AgentProcess agent(AgentProcess::default_config(), {{"PATH", tools.path()}});
  TempDir data;
  testing::write_file(data.path() / "config.json", console_config(agent.port(), agent.token()));
  DriveProcess console({{"BRELQADIN_DATA_DIR", data.path().string()}});

  // Down link: every mirror refuses without sending.
  ASSERT_EQ(remote_mirrors().size(), 22u);
  for (const auto& m : remote_mirrors()) {
    const std::string args =
        m.arg == RemoteMirror::Arg::none ? "{}" : "{\"" + std::string(m.arg_key) + "\":\"x\"}";
    EXPECT_EQ(err_of(console.call(std::string(m.command), args)),
              "console not connected — pair to an agent first")
        << m.command;
  }

  const auto up = ok_of(console.call("console_connect"));
  ASSERT_EQ(up["connected"], true) << up.dump();
  ASSERT_EQ(agent.wait_consoles(1), 1u);

  auto remote = [&](const std::string& cmd, const std::string& args = "{}") {
    auto line = console.call(cmd, args, std::chrono::seconds(90));
    EXPECT_TRUE(testing::is_ok(line)) << cmd << ": " << line.dump();
    return ok_of(line);
  };

  EXPECT_EQ(remote("remote_ping"), "pong");
  EXPECT_EQ(remote("remote_platform_info"), local(agent, "platform_info"));
  EXPECT_TRUE(same_value(remote("remote_radios_list"), local(agent, "radios_list")));
  EXPECT_TRUE(same_value(remote("remote_radios_refresh"), local(agent, "radios_list")));

  const auto made =
      remote("remote_stations_create_batch", R"({"req":{"radio_iface":"wlan0","count":3,"ssid":"lab"}})");
  ASSERT_EQ(made.size(), 3u);
  EXPECT_TRUE(same_value(made, local(agent, "stations_list")));
  EXPECT_TRUE(same_value(remote("remote_stations_list"), local(agent, "stations_list")));

  EXPECT_EQ(remote("remote_traffic_start",
                   R"({"cfg":{"proto":"udp","target_host":"127.0.0.1","target_port":5201}})"),
            nullptr);
  EXPECT_TRUE(same_value(remote("remote_traffic_status"), local(agent, "traffic_status")));
  auto snap_remote = remote("remote_measure_snapshot");
  auto snap_local = local(agent, "measure_snapshot");
  EXPECT_LE(
      std::abs(snap_remote["timestamp"].get<std::int64_t>() - snap_local["timestamp"].get<std::int64_t>()),
      2);
  snap_remote.erase("timestamp");
  snap_local.erase("timestamp");
  EXPECT_TRUE(same_value(snap_remote, snap_local)) << snap_remote.dump() << "\n" << snap_local.dump();
  EXPECT_EQ(remote("remote_traffic_stop"), nullptr);
  EXPECT_EQ(local(agent, "traffic_status")["running"], false);
  // The agent reads the record; its reader's message comes back unchanged.
  const auto bad_cfg = console.call("remote_traffic_start", R"({"cfg":{"proto":"udp"}})");
  const auto local_bad = json::parse(agent.command("traffic_start", R"({"cfg":{"proto":"udp"}})"));
  EXPECT_FALSE(err_of(bad_cfg).empty());
  EXPECT_TRUE(err_of(local_bad).ends_with(": " + err_of(bad_cfg))) << err_of(bad_cfg);

  EXPECT_EQ(remote("remote_stations_destroy_all"), 3);
  EXPECT_EQ(local(agent, "stations_list"), json::array());

  EXPECT_TRUE(same_value(remote("remote_tests_list_builtin"), local(agent, "tests_list_builtin")));
  // Only testId goes, as test_id.
  const auto run = remote("remote_tests_run", R"({"testId":"ax_twt","test_id":"other"})");
  EXPECT_EQ(run["test_id"], "ax_twt");
  EXPECT_TRUE(same_value(run, local(agent, "tests_active")));
  EXPECT_TRUE(same_value(remote("remote_tests_active"), local(agent, "tests_active")));
  EXPECT_EQ(remote("remote_tests_cancel"), nullptr);
  EXPECT_TRUE(same_value(remote("remote_tests_active"), local(agent, "tests_active")));
  EXPECT_TRUE(same_value(remote("remote_reports_list"), local(agent, "reports_list")));

  const auto one = remote("remote_baseline_run_one", R"({"testId":"bl_traffic_lan_ping"})");
  EXPECT_EQ(one["test_id"], "bl_traffic_lan_ping");
  EXPECT_TRUE(same_value(one, by_test_id(local(agent, "baseline_results"))["bl_traffic_lan_ping"]));
  const auto all = remote("remote_baseline_run_all");
  ASSERT_FALSE(all.empty());
  EXPECT_TRUE(same_value(by_test_id(all), by_test_id(local(agent, "baseline_results"))));
  EXPECT_TRUE(same_value(remote("remote_baseline_results"), local(agent, "baseline_results")));

  const auto crit = remote("remote_criteria_run_one", R"({"testId":"basic_ping_rtt"})");
  EXPECT_EQ(crit["test_id"], "basic_ping_rtt");
  EXPECT_TRUE(same_value(crit, by_test_id(local(agent, "criteria_results"))["basic_ping_rtt"]));
  const auto crit_all = remote("remote_criteria_run_all");
  EXPECT_EQ(crit_all.size(), 35u);  // every criteria test but the latency probe
  EXPECT_TRUE(same_value(by_test_id(crit_all), by_test_id(local(agent, "criteria_results"))));
  EXPECT_TRUE(same_value(remote("remote_criteria_results"), local(agent, "criteria_results")));

  // The console stored nothing of its own.
  EXPECT_EQ(ok_of(console.call("criteria_results")), json::array());
  EXPECT_EQ(ok_of(console.call("baseline_results")), json::array());

  EXPECT_EQ(ok_of(console.call("console_disconnect")), nullptr);
  EXPECT_EQ(agent.wait_consoles(0), 0u);
  const auto down = ok_of(console.call("console_status"));
  EXPECT_EQ(down["connected"], false);
  EXPECT_EQ(down["last_error"], "user disconnect");
  EXPECT_EQ(down["pending_requests"], 0);
  int status_events = 0;
  for (const auto& e : console.events())
    if (e["event"] == "console-status") ++status_events;
  EXPECT_EQ(status_events, 2);
}

TEST(ConsoleAgent, TokensTheAgentRefuses) {
  auto cfg = AgentProcess::default_config();
  cfg.agent_pair_token = "a b";
  AgentProcess agent(cfg);
  // "a b" goes as a%20b, which is not the token; "a%20b" goes as a%2520b.
  for (const std::string token : {"a b", "wrong", "", "a%20b"}) {
    Console console("127.0.0.1", agent.port(), token);
    auto r = console.connect();
    ASSERT_FALSE(r) << token;
    const std::string target = "127.0.0.1:" + std::to_string(agent.port());
    // The text names the agent's answer.
    EXPECT_EQ(r.error(),
              "connect " + target +
                  ": The WebSocket handshake was declined by the remote peer (HTTP 401 Unauthorized)");
    if (!token.empty()) {
      EXPECT_EQ(r.error().find(token), std::string::npos) << r.error();
    }
    EXPECT_EQ(console.status().last_error, r.error());
    EXPECT_TRUE(console.sink->events().empty());
  }
  EXPECT_EQ(agent.wait_consoles(0), 0u);
}

TEST(ConsoleAgent, TenThousandCallsAtOnceAreAllMatched) {
  AgentProcess agent;
  Console console("127.0.0.1", agent.port(), agent.token());
  ASSERT_TRUE(console.connect());
  constexpr int kCalls = 10000;
  std::vector<std::shared_future<Result<json>>> calls;
  calls.reserve(kCalls);
  for (int i = 0; i < kCalls; ++i) calls.push_back(console.start("ping", json::object(), 120));
  int pongs = 0;
  for (auto& c : calls) {
    auto r = c.get();
    if (r && *r == "pong") ++pongs;
  }
  EXPECT_EQ(pongs, kCalls);
  EXPECT_EQ(console.status().pending_requests, 0u);
  EXPECT_EQ(console.pending_entries(), 0u);
  EXPECT_TRUE(console.status().connected);
}

TEST(ConsoleAgent, ASlowMethodTimesOutAndLeavesNothingPending) {
  // The LAN ping check pings 127.0.0.1 three times: about two seconds.
  AgentProcess agent;
  Console console("127.0.0.1", agent.port(), agent.token());
  ASSERT_TRUE(console.connect());
  std::vector<std::shared_future<Result<json>>> calls;
  for (int i = 0; i < 3; ++i)
    calls.push_back(console.start("baseline_run_one", json{{"test_id", "bl_traffic_lan_ping"}}, 1));
  for (auto& c : calls) {
    auto r = c.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "agent timed out (1s)");
  }
  EXPECT_EQ(console.status().pending_requests, 0u);
  EXPECT_EQ(console.pending_entries(), 0u);
  // The agent finishes them and keeps the result; the late replies are dropped.
  auto next = console.request("baseline_results", json::object(), 20);
  ASSERT_TRUE(next) << next.error();
  ASSERT_EQ(next->size(), 1u);
  EXPECT_EQ((*next)[0]["test_id"], "bl_traffic_lan_ping");
  EXPECT_EQ(console.status().pending_requests, 0u);
  EXPECT_TRUE(console.status().connected);
}

TEST(ConsoleAgent, AnAgentKilledMidCallDropsTheCall) {
  AgentProcess agent;
  Console console("127.0.0.1", agent.port(), agent.token());
  ASSERT_TRUE(console.connect());
  auto waiting = console.start("baseline_run_one", json{{"test_id", "bl_traffic_lan_ping"}}, 20);
  ASSERT_TRUE(eventually([&] { return console.status().pending_requests == 1; }));
  // Killed while its ping runs, so the call is surely under way.
  ASSERT_TRUE(eventually([&] { return agent.running_children() > 0; }));
  ::kill(agent.pid(), SIGKILL);
  auto r = waiting.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "agent dropped before replying");
  ASSERT_TRUE(eventually([&] { return !console.status().connected; }));
  EXPECT_EQ(console.status().last_error, "reader closed");
  EXPECT_EQ(console.status().pending_requests, 0u);
  EXPECT_EQ(console.sink->named("console-status").size(), 2u);
}

// Calls as the Overview and Live Dashboard views send them: one every 2.5 s, each waiting up to 20 s, none
// waiting for the last.
class ViewPolls {
 public:
  explicit ViewPolls(Console& console)
      : thread_([this, &console] {
          std::unique_lock lock(mutex_);
          while (!stopped_) {
            calls_.push_back(console.start("measure_snapshot", json::object(), 20));
            changed_.wait_for(lock, std::chrono::milliseconds(2500), [this] { return stopped_; });
          }
        }) {}
  ~ViewPolls() { stop(); }
  ViewPolls(const ViewPolls&) = delete;
  ViewPolls& operator=(const ViewPolls&) = delete;

  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  std::vector<std::shared_future<Result<json>>> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::size_t answered() {
    std::size_t n = 0;
    for (auto& c : calls())
      if (c.wait_for(std::chrono::seconds(0)) == std::future_status::ready && c.get()) ++n;
    return n;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopped_ = false;
  std::vector<std::shared_future<Result<json>>> calls_;
  std::thread thread_;  // last: starts once the rest is built
};

using Clock = std::chrono::steady_clock;

double seconds_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

TEST(ConsoleAgent, AFrozenAgentIsShownOfflineWithinAMinuteWhateverCallsWait) {
  // The production bounds. A stopped agent's kernel still acknowledges every byte, so only the console's
  // silence rule can find it. Each case has an agent and a console of its own; they freeze together.
  const struct {
    const char* name;
    bool polls;
    const char* method;  // a call sent once the agent is stopped, with its remote_ mirror's time-out
    std::uint64_t secs;
  } cases[] = {
      {"nothing waits", false, nullptr, 0},
      {"the views poll", true, nullptr, 0},
      {"a criteria test waits", false, "criteria_run_one", 90},
      {"a run of all criteria tests waits, the views poll", true, "criteria_run_all", 1200},
  };
  struct Run {
    std::unique_ptr<AgentProcess> agent;
    std::unique_ptr<Console> console;
    std::unique_ptr<ViewPolls> polls;
    std::optional<std::shared_future<Result<json>>> call;
    Clock::time_point stopped, down;
  };
  std::vector<Run> runs(std::size(cases));
  struct Resume {
    std::vector<Run>& runs;
    ~Resume() {
      for (auto& r : runs)
        if (r.agent) ::kill(r.agent->pid(), SIGCONT);
    }
  } resume{runs};
  for (std::size_t i = 0; i < runs.size(); ++i) {
    auto& r = runs[i];
    r.agent = std::make_unique<AgentProcess>();
    r.console = std::make_unique<Console>("127.0.0.1", r.agent->port(), r.agent->token());
    ASSERT_EQ(r.console->options.silence_bound, std::chrono::seconds(kConsoleSilenceSecs));
    ASSERT_TRUE(r.console->connect());
    ASSERT_TRUE(r.console->request("ping"));
    if (cases[i].polls) r.polls = std::make_unique<ViewPolls>(*r.console);
  }
  for (auto& r : runs) {
    if (r.polls) {
      ASSERT_TRUE(eventually([&] { return r.polls->answered() >= 1; }));
    }
  }
  for (std::size_t i = 0; i < runs.size(); ++i) {
    auto& r = runs[i];
    ASSERT_EQ(::kill(r.agent->pid(), SIGSTOP), 0);
    r.stopped = Clock::now();
    if (cases[i].method)
      r.call = r.console->start(cases[i].method, json{{"test_id", "tcp_goodput_dl"}}, cases[i].secs);
  }
  // Past the bound the rule promises; it only ends a run in which the agent is never shown offline.
  const auto give_up = Clock::now() + std::chrono::seconds(90);
  for (std::size_t left = runs.size(); left > 0 && Clock::now() < give_up;) {
    for (auto& r : runs) {
      if (r.down != Clock::time_point{} || r.console->status().connected) continue;
      r.down = Clock::now();
      if (r.polls) r.polls->stop();
      --left;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  for (std::size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    auto& r = runs[i];
    if (r.down == Clock::time_point{}) {
      ADD_FAILURE() << "still shown connected";
      continue;
    }
    std::printf("%s: offline %.1f s after the stop\n", cases[i].name, seconds_between(r.stopped, r.down));
    EXPECT_LT(r.down - r.stopped, std::chrono::seconds(60));
    EXPECT_EQ(r.console->status().last_error, "agent silent (" + std::to_string(kConsoleSilenceSecs) + "s)");
    const auto events = r.console->sink->named("console-status");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1]["connected"], false);
    // The waiting calls failed with the link, long before their own time-outs.
    if (r.call) {
      ASSERT_EQ(r.call->wait_for(std::chrono::seconds(5)), std::future_status::ready);
      EXPECT_EQ(r.call->get().error(), kAgentDropped);
    }
    if (r.polls) {
      r.polls->stop();
      for (auto& poll : r.polls->calls())
        EXPECT_EQ(poll.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    }
  }
  for (auto& r : runs) {
    ::kill(r.agent->pid(), SIGCONT);
    ASSERT_TRUE(r.console->connect());
    EXPECT_TRUE(r.console->request("ping"));
    EXPECT_EQ(r.agent->wait_consoles(1), 1u);
  }
}

TEST(ConsoleAgent, ABusyAgentStaysOnlineAndItsLaterCallsWork) {
  // One method served for 80 s, 60 s past its call's 20 s time-out, at the production bounds: a run of all
  // criteria tests whose iperf3 runs (a stand-in that sleeps until a set moment) each last until that
  // moment or their own time-out. Three links to one agent run it at once: a console the views poll, a
  // console with nothing else to ask, and a plain WebSocket peer that never pings, which the agent's
  // heartbeat must leave undisturbed.
  testing::FakeTools tools;
  const auto end_file = tools.file("end");
  tools.add("iperf3", "left=$(( $(cat '" + end_file.string() +
                          "') - $(date +%s) )); [ \"$left\" -gt 0 ] && exec sleep \"$left\"; exit 1");
  auto cfg = AgentProcess::default_config();
  cfg.console_agent_addr = "127.0.0.1";  // the iperf3 runs' server
  AgentProcess agent(cfg, {{"PATH", tools.path()}});
  Console polled("127.0.0.1", agent.port(), agent.token());
  Console quiet("127.0.0.1", agent.port(), agent.token());
  for (auto* c : {&polled, &quiet}) ASSERT_TRUE(c->connect());
  auto plain = testing::WsClient::connect(agent.port(), "/?token=" + agent.token());
  ASSERT_TRUE(plain);

  constexpr auto kBusy = std::chrono::seconds(80);
  const auto started = Clock::now();
  testing::write_file(end_file,
                      std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                         (std::chrono::system_clock::now() + kBusy).time_since_epoch())
                                         .count()));
  auto polled_run = polled.start("criteria_run_all", json::object(), 20);
  auto quiet_run = quiet.start("criteria_run_all", json::object(), 20);
  ASSERT_TRUE(plain->send_text(R"({"id":"all","method":"criteria_run_all","params":null})"));
  ViewPolls polls(polled);
  std::optional<std::string> plain_answer;
  auto plain_reader =
      std::async(std::launch::async, [&] { plain_answer = plain->read(std::chrono::minutes(3)); });
  // Up all along, until the runs are done.
  while (plain_reader.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    ASSERT_TRUE(polled.status().connected) << seconds_between(started, Clock::now()) << " s in";
    ASSERT_TRUE(quiet.status().connected) << seconds_between(started, Clock::now()) << " s in";
  }
  const auto busy_for = seconds_between(started, Clock::now());
  std::printf("served for %.1f s, up throughout\n", busy_for);
  EXPECT_GE(busy_for, 75.0);
  ASSERT_TRUE(plain_answer) << plain->last_error();
  EXPECT_TRUE(plain_answer->starts_with(R"({"id":"all","result":[)")) << plain_answer->substr(0, 200);
  EXPECT_TRUE(plain->last_pong());  // the heartbeat, unasked
  for (auto* run : {&polled_run, &quiet_run}) EXPECT_EQ(run->get().error(), "agent timed out (20s)");
  polls.stop();
  // The calls that waited behind the run and those after it are answered.
  for (auto* c : {&polled, &quiet}) {
    const auto pong = c->request("ping");
    ASSERT_TRUE(pong) << pong.error();
    EXPECT_TRUE(c->status().connected);
    EXPECT_EQ(c->sink->named("console-status").size(), 1u);
  }
  EXPECT_GT(polls.answered(), 0u);
  EXPECT_EQ(agent.wait_consoles(3), 3u);
}

asio::awaitable<bool> start_agent_here(SharedState state, AgentServerOptions options) {
  co_await run_agent_server(std::move(state), nullptr, options);
  co_return true;
}

TEST(ConsoleAgent, TheHeartbeatKeepsABusyLinkUpAtShortBounds) {
  // The same rule with every bound cut short, the agent in this process: a method that lasts three silence
  // bounds, its call timed out long before, with and without calls queued behind it.
  testing::FakeTools tools;
  tools.add("ping", "sleep 6; exit 0");
  testing::ScopedPath path(tools.path());
  Config cfg = AgentProcess::default_config();
  cfg.agent_listen_port = testing::free_port_pair();
  auto state = std::make_shared<AppState>(cfg);
  AgentServerOptions options;
  options.heartbeat = std::chrono::milliseconds(250);
  ASSERT_TRUE(testing::on_runtime(start_agent_here(state, options)));
  ASSERT_TRUE(state->agent_server_status.copy().listening);
  for (const bool polls : {false, true}) {
    SCOPED_TRACE(polls ? "calls queued behind it" : "nothing queued");
    Console console("127.0.0.1", cfg.agent_listen_port, cfg.agent_pair_token);
    console.options.silence_bound = std::chrono::seconds(2);
    ASSERT_TRUE(console.connect());
    const auto started = Clock::now();
    auto run = console.start("criteria_run_one", json{{"test_id", "basic_ping_rtt"}}, 1);
    std::vector<std::shared_future<Result<json>>> queued;
    while (Clock::now() - started < std::chrono::seconds(7)) {
      ASSERT_TRUE(console.status().connected) << seconds_between(started, Clock::now()) << " s in";
      if (polls) queued.push_back(console.start("ping", json::object(), 1));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(run.get().error(), "agent timed out (1s)");
    const auto pong = console.request("ping");
    ASSERT_TRUE(pong) << pong.error();
    EXPECT_TRUE(console.status().connected);
  }
}

TEST(ConsoleAgent, AReconnectWhileCallsWaitEndsTheOldLink) {
  AgentProcess agent;
  Console console("127.0.0.1", agent.port(), agent.token());
  ASSERT_TRUE(console.connect());
  ASSERT_EQ(agent.wait_consoles(1), 1u);
  auto slow = console.start("baseline_run_one", json{{"test_id", "bl_traffic_lan_ping"}}, 20);
  ASSERT_TRUE(eventually([&] { return console.status().pending_requests == 1; }));
  // Queued at the agent behind the two-second check.
  auto behind = console.start("ping", json::object(), 20);
  ASSERT_TRUE(eventually([&] { return console.status().pending_requests == 2; }));
  ASSERT_TRUE(console.connect());
  for (auto* c : {&slow, &behind}) {
    auto r = c->get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "agent dropped before replying");
  }
  auto r = console.request("ping");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "pong");
  // The old connection is gone once the agent is done with its method; the new link stays up.
  EXPECT_EQ(agent.wait_consoles(1), 1u);
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_EQ(agent.wait_consoles(1), 1u);
  EXPECT_TRUE(console.status().connected);
  EXPECT_EQ(console.sink->named("console-status").size(), 2u);
}

TEST(ConsoleAgent, ManyLinksOpenedAndClosedLeaveTheAgentClean) {
  AgentProcess agent;
  Console console("127.0.0.1", agent.port(), agent.token());
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(console.connect());
    for (int k = 0; k < 5; ++k) ASSERT_TRUE(console.request("ping"));
    console_disconnect_link(*console.state, console.sink);
  }
  EXPECT_EQ(agent.wait_consoles(0), 0u);
  EXPECT_EQ(console.status().pending_requests, 0u);
}

TEST(ConsoleAgent, ARotatedTokenEndsTheLink) {
  AgentProcess agent;
  Console console("127.0.0.1", agent.port(), agent.token());
  ASSERT_TRUE(console.connect());
  ASSERT_TRUE(console.request("ping"));
  local(agent, "pair_token_rotate");
  ASSERT_TRUE(eventually([&] { return !console.status().connected; }));
  EXPECT_EQ(console.status().last_error, "reader closed");
  // The old token no longer opens a link.
  EXPECT_FALSE(console.connect());
}

TEST(ConsoleAgent, StartUpConnectsOnceWhenTheSettingsNameAnAgent) {
  AgentProcess agent;
  const struct {
    std::string token;
    bool tried;
  } cases[] = {{agent.token(), true}, {"", false}};
  for (const auto& c : cases) {
    TempDir data;
    testing::write_file(data.path() / "config.json", console_config(agent.port(), c.token, Role::console));
    const auto err_file = data.path() / "stderr";
    DriveProcess console({{"BRELQADIN_DATA_DIR", data.path().string()}}, err_file.string());
    // The attempt comes shortly after start; a loaded machine may take a while to make it.
    nlohmann::json status;
    if (c.tried) {
      EXPECT_TRUE(eventually([&] {
        status = ok_of(console.call("console_status"));
        return status["connected"] == true;
      }));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(800));
      status = ok_of(console.call("console_status"));
    }
    EXPECT_EQ(status["connected"], c.tried) << status.dump();
    EXPECT_EQ(status["target"], c.tried ? "127.0.0.1:" + std::to_string(agent.port()) : "");
    EXPECT_EQ(testing::read_file(err_file), "");
  }
  // A refused attempt says so on standard error, without the token.
  TempDir data;
  testing::write_file(data.path() / "config.json", console_config(agent.port(), "nope-token", Role::console));
  const auto err_file = data.path() / "stderr";
  {
    DriveProcess console({{"BRELQADIN_DATA_DIR", data.path().string()}}, err_file.string());
    EXPECT_TRUE(eventually([&] { return testing::read_file(err_file).ends_with("\n"); }));
    EXPECT_EQ(ok_of(console.call("console_status"))["connected"], false);
  }
  const auto err = testing::read_file(err_file);
  EXPECT_TRUE(err.starts_with(
      "[console] auto-reconnect failed: connect 127.0.0.1:" + std::to_string(agent.port()) + ": "))
      << err;
  EXPECT_EQ(err.find("nope-token"), std::string::npos);
}

}  // namespace
}  // namespace brelqadin
