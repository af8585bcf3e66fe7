// The real agent (bq_drive with a settings file of role agent) against real sockets on loopback.

#include "remote/agent_server.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "core/app_state.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "remote/console_fixture.hpp"
#include "support/agent_process.hpp"
#include "support/fake_tools.hpp"
#include "support/netns.hpp"
#include "support/ws_client.hpp"

namespace brelqadin {
namespace {

using namespace std::chrono_literals;
using testing::AgentProcess;
using testing::raw_exchange;
using testing::upgrade_request;
using testing::WsClient;

constexpr std::string_view kRefusal = "HTTP/1.1 401 Unauthorized\r\n\r\nbad or missing token";

std::unique_ptr<WsClient> admitted(const AgentProcess& agent) {
  std::string error;
  auto c = WsClient::connect(agent.port(), "/?token=" + agent.token(), &error);
  EXPECT_TRUE(c) << error;
  return c;
}

nlohmann::json ok_of(const std::string& line) {
  auto v = json::parse_value(line);
  EXPECT_TRUE(v && v->contains("ok")) << line;
  return v && v->contains("ok") ? (*v)["ok"] : nlohmann::json();
}

TEST(AgentServer, StartsListeningAndReportsItsStatus) {
  AgentProcess agent;
  const auto status = ok_of(agent.command("agent_status"));
  const std::string bound = "127.0.0.1:" + std::to_string(agent.port());
  EXPECT_EQ(status["listening"], true);
  EXPECT_EQ(status["bound_addr"], bound);
  EXPECT_EQ(status["connected_consoles"], 0);
  EXPECT_TRUE(status["last_error"].is_null());
  EXPECT_TRUE(status["started_at"].is_number_integer());
  EXPECT_EQ(status["udp_echo_port"], agent.port() + 1);
  const auto events = agent.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], R"({"event":"agent-status","payload":{"bound":")" + bound +
                           R"(","listening":true,"udp_echo_port":)" + std::to_string(agent.port() + 1) +
                           "}}");
  // The local command's record keeps the declaration order.
  EXPECT_EQ(agent.command("agent_status").find(R"({"ok":{"listening":true,"bound_addr":)"), 0u);
}

TEST(AgentServer, QueryTokenRulesOnTheWire) {
  AgentProcess agent;
  const std::string t = agent.token();
  const std::vector<std::string> admitted_targets = {"/?token=" + t, "/x/y?token=" + t + "&x",
                                                     "/?a=1&token=" + t, "/?token=" + t + "?x=1"};
  for (const auto& target : admitted_targets) {
    std::string error;
    auto c = WsClient::connect(agent.port(), target, &error);
    ASSERT_TRUE(c) << target << ": " << error;
    EXPECT_EQ(c->call("a", "ping"), R"({"id":"a","result":"pong"})") << target;
    EXPECT_TRUE(c->close());
  }
  int refused = 0;
  const std::vector<std::string> refused_targets = {"/?x&token=" + t,
                                                    "/?token=X&token=" + t,
                                                    "/?",
                                                    "/",
                                                    "/?Token=" + t,
                                                    "/?token=" + t.substr(0, 11),
                                                    "/?token=%33" + t.substr(1),
                                                    "/?token="};
  for (const auto& target : refused_targets) {
    const auto reply = raw_exchange(agent.port(), upgrade_request(target));
    EXPECT_EQ(reply.bytes, kRefusal) << target;
    EXPECT_TRUE(reply.closed) << target;
    ++refused;
  }
  EXPECT_TRUE(agent.wait_rejections(refused));
  // The Beast client sees the refusal as a failed upgrade.
  std::string error;
  EXPECT_FALSE(WsClient::connect(agent.port(), "/?token=wrong", &error));
  EXPECT_EQ(agent.wait_consoles(0), 0u);
  EXPECT_EQ(agent.stderr_text().find(t), std::string::npos) << "the token must never be logged";
}

TEST(AgentServer, AnythingButAValidUpgradeGetsNoAnswer) {
  AgentProcess agent;
  const std::string q = "/?token=" + agent.token();
  const std::string key = "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
  const std::string requests[] = {
      "GET " + q + " HTTP/1.1\r\nHost: x\r\n\r\n",
      "POST " + q + " HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" + key +
          "Sec-WebSocket-Version: 13\r\n\r\n",
      "GET " + q + " HTTP/1.0\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" + key +
          "Sec-WebSocket-Version: 13\r\n\r\n",
      "GET " + q + " HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" + key +
          "Sec-WebSocket-Version: 8\r\n\r\n",
      "GET " + q +
          " HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n\r\n",
      "GET " + q + " HTTP/1.1\r\nConnection: Upgrade\r\n" + key + "Sec-WebSocket-Version: 13\r\n\r\n",
      // A wrong token in a request that is no upgrade still gets nothing.
      "GET /?token=nope HTTP/1.1\r\nHost: x\r\n\r\n",
      std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11),
      "GET / HTTP/1.1\r\nX: " + std::string(20000, 'a') + "\r\n\r\n",
  };
  for (const auto& r : requests) {
    const auto reply = raw_exchange(agent.port(), r);
    EXPECT_EQ(reply.bytes, "") << r.substr(0, 60);
    EXPECT_TRUE(reply.closed) << r.substr(0, 60);
  }
  EXPECT_TRUE(agent.wait_rejections(std::size(requests)));
  EXPECT_EQ(agent.connected_consoles(), 0u);
}

TEST(AgentServer, SlowUpgradeIsClosedAfterItsTimeLimit) {
  AgentProcess agent;
  // Half a request, then silence: the agent closes the connection without an answer.
  const auto reply = raw_exchange(agent.port(), "GET /?token=" + agent.token() + " HTTP/1.1\r\n", 20s);
  EXPECT_TRUE(reply.closed);
  EXPECT_EQ(reply.bytes, "");
  EXPECT_TRUE(agent.wait_stderr(" rejected — bad or missing token\n"));
}

TEST(AgentServer, AnswersRequestsAndParseFailures) {
  AgentProcess agent;
  auto c = admitted(agent);
  ASSERT_TRUE(c);
  EXPECT_TRUE(agent.wait_event(R"("console_connected":true,"peer":"127.0.0.1:)"));
  EXPECT_EQ(agent.connected_consoles(), 1u);
  struct Case {
    std::string sent;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {R"({"id":"a","method":"ping"})", R"({"id":"a","result":"pong"})"},
      {R"(["b","ping",{"x":1}])", R"({"id":"b","result":"pong"})"},
      {R"({"id":"c","method":"PING"})", R"({"id":"c","error":"unknown method: PING"})"},
      {R"({"id":"d","method":"tests_active"})", R"({"id":"d","result":null})"},
      {R"({"id":"e","method":"traffic_start","params":null})",
       R"({"id":"e","error":"invalid type: null, expected struct TrafficConfig"})"},
      {"nope", R"({"id":"","error":"parse: expected ident at line 1 column 2"})"},
      {"", R"({"id":"","error":"parse: EOF while parsing a value at line 1 column 0"})"},
      {R"({"id":1,"method":"ping"})",
       R"({"id":"","error":"parse: data did not match any variant of untagged enum WireFrame"})"},
      {R"({"id":"f","method":"ping"} {})",
       R"({"id":"","error":"parse: trailing characters at line 1 column 28"})"},
      {std::string(128, '[') + std::string(128, ']'),
       R"({"id":"","error":"parse: recursion limit exceeded at line 1 column 128"})"},
  };
  for (const auto& k : cases) {
    ASSERT_TRUE(c->send_text(k.sent));
    const auto got = c->read();
    ASSERT_TRUE(got) << k.sent << ": " << c->last_error();
    EXPECT_EQ(*got, k.answer) << k.sent;
  }
  // Responses, events and binary messages get no answer: the next answer is the next request's.
  ASSERT_TRUE(c->send_text(R"({"id":"x"})"));
  ASSERT_TRUE(c->send_text(R"({"event":"x","data":1})"));
  ASSERT_TRUE(c->send_binary(R"({"id":"y","method":"ping"})"));
  // A ping between requests is answered with the same payload.
  ASSERT_TRUE(c->ping("payload-17"));
  EXPECT_EQ(c->call("z", "ping"), R"({"id":"z","result":"pong"})");
  EXPECT_EQ(c->last_pong(), "payload-17");
  EXPECT_TRUE(c->close());
  EXPECT_EQ(agent.wait_consoles(0), 0u);
}

TEST(AgentServer, OversizedMessageClosesOnlyThatConnection) {
  AgentProcess agent;
  auto big = admitted(agent);
  auto other = admitted(agent);
  ASSERT_TRUE(big && other);
  // Just under the limit is served (as a parse failure); just over it ends the link.
  const std::string fits(kMaxConsoleMessageBytes, ' ');
  ASSERT_TRUE(big->send_text(fits));
  EXPECT_EQ(big->read(), R"({"id":"","error":"parse: EOF while parsing a value at line 1 column )" +
                             std::to_string(kMaxConsoleMessageBytes) + "\"}");
  ASSERT_TRUE(big->send_text(std::string(kMaxConsoleMessageBytes + 1, ' ')));
  EXPECT_FALSE(big->read(5s));
  EXPECT_TRUE(agent.wait_stderr("closed: "));
  EXPECT_EQ(other->call("a", "ping"), R"({"id":"a","result":"pong"})");
  EXPECT_EQ(agent.wait_consoles(1), 1u);
}

TEST(AgentServer, ConnectionsEndedInAnyWayLowerTheCount) {
  AgentProcess agent;
  std::vector<std::unique_ptr<WsClient>> clients;
  for (int i = 0; i < 10; ++i) clients.push_back(admitted(agent));
  EXPECT_EQ(agent.wait_consoles(10), 10u);
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(clients[i]);
    if (i % 3 == 0) {
      EXPECT_TRUE(clients[i]->close());
    } else if (i % 3 == 1) {
      clients[i]->reset();
    } else {
      clients[i]->drop();
    }
  }
  EXPECT_EQ(agent.wait_consoles(0), 0u);
  // Only the resets are read errors.
  EXPECT_TRUE(agent.wait_stderr("[agent] client 127.0.0.1:", 3));
}

TEST(AgentServer, ALongMethodHoldsUpOnlyItsOwnConsole) {
  testing::FakeTools tools;
  tools.add("ping", "sleep 3; exit 0");
  AgentProcess agent(AgentProcess::default_config(), {{"PATH", tools.path()}});
  auto slow = admitted(agent);
  auto quick = admitted(agent);
  ASSERT_TRUE(slow && quick);
  ASSERT_TRUE(
      slow->send_text(R"({"id":"long","method":"criteria_run_one","params":{"test_id":"basic_ping_rtt"}})"));
  ASSERT_TRUE(slow->send_text(R"({"id":"next","method":"ping"})"));
  // The other console is served meanwhile, and the echo answers.
  EXPECT_EQ(quick->call("q", "ping"), R"({"id":"q","result":"pong"})");
  const auto echoed = testing::udp_exchange(agent.port() + 1, "0123456789abcdef");
  ASSERT_TRUE(echoed);
  EXPECT_EQ(echoed->bytes, "0123456789abcdef");
  // The slow console's answers come in order: the long one first.
  const auto first = slow->read(30s);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->find(R"({"id":"long","result":{"duration_ms":)"), 0u) << *first;
  EXPECT_EQ(slow->read(), R"({"id":"next","result":"pong"})");
}

TEST(AgentServer, UdpEchoSendsEveryDatagramBackUnchanged) {
  AgentProcess agent;
  const std::uint16_t echo = agent.port() + 1;
  std::string sixteen("\x00\x01\x02\xff probe-seq-0001", 16);
  const auto back = testing::udp_exchange(echo, sixteen);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->bytes, sixteen);
  EXPECT_EQ(back->from_port, echo);
  // Empty and full-buffer datagrams, and a longer one that the echo need not keep whole.
  EXPECT_EQ(testing::udp_exchange(echo, "").value_or(testing::Datagram{"lost"}).bytes, "");
  const std::string full(256, 'x');
  EXPECT_EQ(testing::udp_exchange(echo, full).value_or(testing::Datagram{}).bytes, full);
  testing::udp_exchange(echo, std::string(1000, 'y'), 500ms);
  for (int i = 0; i < 2000; ++i) {
    const std::string payload = "datagram-" + std::to_string(100000 + i) + "x";
    const auto r = testing::udp_exchange(echo, payload);
    ASSERT_TRUE(r) << i;
    ASSERT_EQ(r->bytes, payload);
  }
}

TEST(AgentServer, ChangingTheTokenClosesConsolesAdmittedWithTheOldOne) {
  AgentProcess agent;
  auto c = admitted(agent);
  ASSERT_TRUE(c);
  EXPECT_EQ(agent.wait_consoles(1), 1u);
  const auto rotated = ok_of(agent.command("pair_token_rotate"));
  ASSERT_TRUE(rotated.is_string());
  const std::string fresh = rotated.get<std::string>();
  EXPECT_FALSE(c->read(5s));
  EXPECT_EQ(agent.wait_consoles(0), 0u);
  EXPECT_TRUE(agent.wait_stderr("closed: pair token changed"));
  EXPECT_EQ(raw_exchange(agent.port(), upgrade_request("/?token=" + agent.token())).bytes, kRefusal);
  std::string error;
  auto renewed = WsClient::connect(agent.port(), "/?token=" + fresh, &error);
  ASSERT_TRUE(renewed) << error;
  EXPECT_EQ(renewed->call("a", "ping"), R"({"id":"a","result":"pong"})");
  // Saving settings that keep the token leaves the link open.
  auto cfg = ok_of(agent.command("config_get"));
  agent.command("config_set", R"({"cfg":)" + brelqadin::json::dump(cfg) + "}");
  EXPECT_EQ(renewed->call("b", "ping"), R"({"id":"b","result":"pong"})");
  EXPECT_EQ(agent.stderr_text().find(fresh), std::string::npos);
}

boost::asio::awaitable<bool> started(SharedState state) {
  co_await run_agent_server(std::move(state), nullptr);
  co_return true;
}

TEST(AgentServer, ATokenChangedWhileTheUpgradeIsInFlightStillClosesTheLink) {
  // An agent in this process, so the test can hold the list of admitted links while a console's upgrade
  // completes: the token changes, and the change's sweep runs, before the new link is on the list.
  Config cfg = AgentProcess::default_config();
  cfg.agent_listen_port = testing::free_port_pair();
  auto state = std::make_shared<AppState>(cfg);
  testing::on_runtime(started(state));
  ASSERT_TRUE(state->agent_server_status.copy().listening);

  std::promise<void> held;
  std::promise<void> admitted;
  std::thread holder([&] {
    state->agent_links.write([&](AgentLinks& links) {
      held.set_value();
      admitted.get_future().wait();
      // What a rotation does: the new token in memory, then the links of other tokens closed. This
      // console's link is not on the list yet.
      state->config.write([](Config& c) { c.agent_pair_token = "the-next-token"; });
      for (auto& [id, link] : links.open)
        if (link.token != "the-next-token") link.close();
      std::erase_if(links.open, [](const auto& entry) { return entry.second.token != "the-next-token"; });
    });
  });
  held.get_future().wait();
  std::string error;
  auto c = WsClient::connect(cfg.agent_listen_port, "/?token=" + cfg.agent_pair_token, &error);
  admitted.set_value();
  holder.join();
  ASSERT_TRUE(c) << error;
  // The link let in by the old token must not serve.
  EXPECT_FALSE(c->call("a", "ping", "null"));
  EXPECT_TRUE(testing::eventually([&] { return state->agent_server_status.copy().connected_consoles == 0; }));
  EXPECT_TRUE(state->agent_links.read([](const AgentLinks& l) { return l.open.empty(); }));
}

TEST(AgentServer, StartFailures) {
  AgentProcess first;
  // Same port: the bind fails, the status says so and no start event is emitted.
  auto same = AgentProcess::default_config();
  same.agent_listen_port = first.port();
  AgentProcess second(same, {}, false);
  ASSERT_TRUE(second.wait_stderr("[agent] failed to start: "));
  const auto status = ok_of(second.command("agent_status"));
  EXPECT_EQ(status["listening"], false);
  EXPECT_EQ(status["last_error"],
            "bind 127.0.0.1:" + std::to_string(first.port()) + ": Address already in use (os error 98)");
  EXPECT_TRUE(status["udp_echo_port"].is_null());
  EXPECT_TRUE(second.events().empty());
  EXPECT_TRUE(second.wait_stderr("[agent] failed to start: Address already in use (os error 98)\n"));

  for (const std::string addr : {"localhost", "::", "127.0.0.1:80"}) {
    auto bad = AgentProcess::default_config();
    bad.agent_listen_addr = addr;
    AgentProcess agent(bad, {}, false);
    ASSERT_TRUE(agent.wait_stderr("[agent] failed to start: invalid socket address syntax\n")) << addr;
    EXPECT_EQ(agent.command("agent_status"),
              R"({"ok":{"listening":false,"bound_addr":null,"connected_consoles":0,"last_error":null,)"
              R"("started_at":null,"udp_echo_port":null}})");
  }
}

TEST(AgentServer, EchoBindFailureLeavesTheServerRunning) {
  // Someone else holds the echo port. The log line and the start event travel on different pipes, so
  // the line is waited for rather than expected to be there already.
  auto cfg = AgentProcess::default_config();
  cfg.agent_listen_port = testing::free_port_pair();
  const int holder = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(cfg.agent_listen_port + 1);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  AgentProcess agent(cfg);
  ::close(holder);
  EXPECT_TRUE(agent.wait_stderr("[agent] UDP echo bind failed on port " +
                                std::to_string(cfg.agent_listen_port + 1) + ": Address already in use"));
  EXPECT_TRUE(ok_of(agent.command("agent_status"))["udp_echo_port"].is_null());
  auto c = admitted(agent);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->call("a", "ping"), R"({"id":"a","result":"pong"})");
}

TEST(AgentServer, ConsoleRoleKeepsTheStartUpStatus) {
  const auto r = testing::run_drive(testing::drive_line("agent_status"));
  ASSERT_EQ(r.lines.size(), 1u);
  EXPECT_EQ(r.lines[0],
            R"({"ok":{"listening":false,"bound_addr":null,"connected_consoles":0,"last_error":null,)"
            R"("started_at":null,"udp_echo_port":null}})");
}

TEST(AgentServer, InAPrivateNamespace) {
  // Fixed ports and addresses of our own: the v6 wildcard, port 65535 with echo 65535, and the LAN list.
  testing::TempDir data;
  auto cfg = AgentProcess::default_config();
  cfg.agent_listen_addr = "[::]";
  cfg.agent_listen_port = 65535;
  testing::write_file(data.path() / "config.json", json::to_text(cfg, true));
  // The commands go in once the start event is out, which comes after the status record is written (a
  // listening port alone comes before it).
  const std::string script =
      "ip link add d0 type veth peer name d1 && ip addr add 10.0.0.3/24 dev d0 && "
      "ip addr add 10.0.0.20/24 dev d0 && ip addr add 10.0.0.3/24 dev d1 || exit 96\n"
      "dir=$(mktemp -d) && mkfifo \"$dir/in\" || exit 95\n"
      "\"$0\" <\"$dir/in\" >\"$dir/out\" & pid=$!\n"
      "exec 3>\"$dir/in\"\n"
      "until grep -q '\"event\":\"agent-status\"' \"$dir/out\" || ! kill -0 $pid 2>/dev/null; do sleep 0.05; "
      "done\n"
      "printf '%s\\n' '{\"cmd\":\"agent_status\"}' '{\"cmd\":\"agent_lan_ips\"}' >&3\n"
      "exec 3>&-\n"
      "wait $pid; rc=$?\n"
      "cat \"$dir/out\"; rm -rf \"$dir\"; exit $rc\n";
  const auto r =
      testing::run_in_netns({"/bin/sh", "-c", script, BQ_DRIVE_PATH}, "",
                            {{"BRELQADIN_DATA_DIR", data.path().string()}}, testing::Netns::bare());
  ASSERT_EQ(r.exit_code, 0);
  // The start event and the answers come on one stream; the event may land between the answers.
  std::vector<std::string> events, answers;
  for (const auto& line : r.lines) (line.starts_with(R"({"event")") ? events : answers).push_back(line);
  ASSERT_EQ(events.size(), 1u);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(
      events[0],
      R"({"event":"agent-status","payload":{"bound":"[::]:65535","listening":true,"udp_echo_port":65535}})");
  const auto status = ok_of(answers[0]);
  EXPECT_EQ(status["bound_addr"], "[::]:65535");
  EXPECT_EQ(status["udp_echo_port"], 65535);
  EXPECT_EQ(ok_of(answers[1]), nlohmann::json::array({"10.0.0.20", "10.0.0.3"}));
}

TEST(AgentServer, ManyConnectionsLeaveNothingBehind) {
  AgentProcess agent;
  // Warm up, so lazily made things (threads, buffers) are counted in the baseline.
  for (int i = 0; i < 50; ++i) {
    auto c = admitted(agent);
    c->drop();
    raw_exchange(agent.port(), upgrade_request("/?token=no"));
  }
  EXPECT_EQ(agent.wait_consoles(0), 0u);
  const auto fds = agent.open_fds();
  const auto rss = agent.rss_kib();
  constexpr int kCycles = 400;
  for (int i = 0; i < kCycles; ++i) {
    auto c = admitted(agent);
    ASSERT_TRUE(c);
    if (i % 2)
      c->reset();
    else
      c->drop();
    EXPECT_EQ(raw_exchange(agent.port(), upgrade_request("/?token=no")).bytes, kRefusal);
  }
  EXPECT_EQ(agent.wait_consoles(0), 0u);
  // A closed connection's descriptor may go a moment after the count drops, in the baseline too;
  // a leak never comes back down.
  EXPECT_TRUE(testing::eventually([&] { return agent.open_fds() <= fds; }))
      << agent.open_fds() << " > " << fds;
  std::printf("agent after %d admitted and %d refused: fds %zu -> %zu, rss %zu KiB -> %zu KiB\n", kCycles,
              kCycles, fds, agent.open_fds(), rss, agent.rss_kib());
  // Sanitizer quarantine makes memory grow a little per connection; a leak of buffers grows far more.
  EXPECT_LT(agent.rss_kib(), rss + 64 * 1024);
}

TEST(AgentServer, WithEveryConsoleSlotTakenANewConnectionIsClosedAtOnce) {
  AgentProcess agent;
  const std::string good = upgrade_request("/?token=" + agent.token());
  std::vector<std::unique_ptr<WsClient>> consoles;
  for (int i = 0; i < 256; ++i) {
    consoles.push_back(admitted(agent));
    ASSERT_TRUE(consoles.back()) << i;
  }
  EXPECT_EQ(agent.wait_consoles(256), 256u);
  const auto reply = raw_exchange(agent.port(), good, 5s);
  EXPECT_TRUE(reply.closed);
  EXPECT_EQ(reply.bytes, "");
  consoles.back()->drop();
  EXPECT_EQ(agent.wait_consoles(255), 255u);
  auto again = admitted(agent);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->call("a", "ping"), R"({"id":"a","result":"pong"})");
}

}  // namespace
}  // namespace brelqadin
