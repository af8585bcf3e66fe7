// The console's link against a scripted stand-in agent on loopback: reply matching, reply forms, agent
// events, time-outs and late replies, disconnects and reconnects, the connect's failures.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "core/clock.hpp"
#include "core/free_memory.hpp"
#include "json/writer.hpp"
#include "remote/console_fixture.hpp"
#include "remote/event_forward_limit.hpp"
#include "remote/scripted_peer.hpp"
#include "rig/station.hpp"
#include "rig/station_store.hpp"
#include "support/agent_process.hpp"

namespace brelqadin {
namespace {

using nlohmann::json;
using testing::Console;
using testing::eventually;
using testing::PeerAnswer;
using testing::ScriptedPeer;

// An array of zeros that makes a reply or an event hold `values` JSON values: the envelope object, its id
// or event name and the array are values too.
std::string zeros(std::size_t values) {
  std::string items = "[";
  for (std::size_t i = 0; i + 3 < values; ++i) items += "0,";
  items.back() = ']';
  return items;
}

// "canned" answers the result text (and error) set by canned(), "canned_event" sends it as the data of
// event "canned" before its null answer; "echo" answers its params ("echo_after_ping"
// after a Ping); "hold" answers nothing until "release", which answers the held calls in reverse order;
// "late" answers after 1.5 s; "frames" sends the texts in params.frames, then nothing; "big" answers a text
// result that makes the reply params.size bytes long; "stall" reads nothing more until `resume`, then
// answers; "pad" is counted and never answered; "bye" sends a Close; "raw" sends the bytes in params.hex
// as they are. After "bye" and "raw" the peer keeps TCP open and never closes it.
struct Agent {
  explicit Agent(testing::HandshakeAnswer handshake = {})
      : peer([this](const WireRequest& r) { return answer(r); }, std::move(handshake)) {}

  std::mutex mutex;
  std::vector<std::string> held;
  std::atomic<bool> stalled{false};
  std::atomic<bool> resume{false};
  std::atomic<int> padded{0};
  std::string canned_result;
  std::optional<std::string> canned_error;
  ScriptedPeer peer;

  // The result text (and error) that "canned" answers.
  void canned(std::string result, const char* error) {
    std::lock_guard lock(mutex);
    canned_result = std::move(result);
    canned_error = error ? std::optional<std::string>(error) : std::nullopt;
  }

  std::size_t held_count() {
    std::lock_guard lock(mutex);
    return held.size();
  }

  PeerAnswer answer(const WireRequest& r) {
    const json result = r.params;
    if (r.method == "echo") return {{}, {ScriptedPeer::response(r.id, &result, nullptr)}};
    if (r.method == "echo_after_ping") {
      PeerAnswer a{{}, {ScriptedPeer::response(r.id, &result, nullptr)}};
      a.ping_first = true;
      return a;
    }
    if (r.method == "late")
      return {std::chrono::milliseconds(1500), {ScriptedPeer::response(r.id, &result, nullptr)}};
    if (r.method == "hold") {
      std::lock_guard lock(mutex);
      held.push_back(r.id);
      return {};
    }
    if (r.method == "release") {
      std::lock_guard lock(mutex);
      PeerAnswer a;
      for (auto it = held.rbegin(); it != held.rend(); ++it) {
        const json v = *it;
        a.texts.push_back(ScriptedPeer::response(*it, &v, nullptr));
      }
      held.clear();
      a.texts.push_back(ScriptedPeer::response(r.id, &result, nullptr));
      return a;
    }
    if (r.method == "big") {
      const std::string head = R"({"id":")" + r.id + R"(","result":")", tail = R"("})";
      const auto size = r.params["size"].get<std::size_t>();
      return {{}, {head + std::string(size - head.size() - tail.size(), 'x') + tail}};
    }
    if (r.method == "stall") {
      stalled = true;
      PeerAnswer a{{}, {ScriptedPeer::response(r.id, &result, nullptr)}};
      a.until = [this] { return resume.load(); };
      return a;
    }
    if (r.method == "pad") {
      ++padded;
      return {};
    }
    if (r.method == "bye") {
      PeerAnswer a;
      a.close = true;
      return a;
    }
    if (r.method == "raw") {
      PeerAnswer a;
      const auto hex = r.params["hex"].get<std::string>();
      for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        a.raw.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
      return a;
    }
    if (r.method == "canned") {
      std::lock_guard lock(mutex);
      std::string text = R"({"id":")" + r.id + R"(","result":)" + canned_result;
      if (canned_error) text += R"(,"error":")" + *canned_error + "\"";
      return {{}, {text + "}"}};
    }
    if (r.method == "canned_event") {
      std::lock_guard lock(mutex);
      const json none;
      return {{},
              {R"({"event":"canned","data":)" + canned_result + "}",
               ScriptedPeer::response(r.id, &none, nullptr)}};
    }
    if (r.method == "frames") {
      PeerAnswer a;
      for (const auto& t : r.params["frames"]) {
        std::string text = t.get<std::string>();
        // "$ID" stands for the request's own id.
        if (auto at = text.find("$ID"); at != std::string::npos) text.replace(at, 3, r.id);
        a.texts.push_back(text);
      }
      return a;
    }
    const std::string error = "unknown method: " + r.method;
    return {{}, {ScriptedPeer::response(r.id, nullptr, &error)}};
  }
};

TEST(ConsoleLink, PercentEncodesTheToken) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"AZaz09-._~", "AZaz09-._~"},
      {"a b", "a%20b"},
      {"a/b?c=d&e", "a%2Fb%3Fc%3Dd%26e"},
      {"\x01\x7f%", "%01%7F%25"},
      {"\xc3\xbc", "%C3%BC"},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_encode_token(c.in), c.out) << c.in;
}

TEST(ConsoleLink, ConnectSendsTheEncodedTokenAndReportsTheLinkUp) {
  Agent agent;
  Console console("127.0.0.1", agent.peer.port(), "a b/\xc3\xbc~");
  const auto before = now_ts();
  auto status = console.connect();
  ASSERT_TRUE(status) << status.error();
  EXPECT_TRUE(status->connected);
  EXPECT_EQ(status->target, "127.0.0.1:" + std::to_string(agent.peer.port()));
  EXPECT_FALSE(status->last_error);
  EXPECT_EQ(status->pending_requests, 0u);
  ASSERT_TRUE(status->connected_at);
  EXPECT_GE(*status->connected_at, before);
  EXPECT_EQ(console.status(), *status);
  EXPECT_EQ(agent.peer.targets(), std::vector<std::string>{"/?token=a%20b%2F%C3%BC~"});
  const auto events = console.sink->named("console-status");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(brelqadin::json::dump(events[0]), R"({"connected":true,"target":")" + status->target + "\"}");
  EXPECT_EQ(brelqadin::json::to_text(*status).find(R"({"target":")"), 0u);
}

TEST(ConsoleLink, ReplyFormsReachTheCaller) {
  Agent agent;
  Console console("127.0.0.1", agent.peer.port());
  ASSERT_TRUE(console.connect());
  const struct {
    std::string frame;
    bool ok;
    json value;
    std::string error;
  } cases[] = {
      {R"({"id":"$ID","result":{"b":1,"a":[0.5,null]}})", true, json::parse(R"({"a":[0.5,null],"b":1})"), ""},
      {R"({"id":"$ID","result":null})", true, nullptr, ""},
      {R"({"id":"$ID"})", true, nullptr, ""},
      {R"({"id":"$ID","error":"boom"})", false, {}, "boom"},
      {R"({"id":"$ID","result":7,"error":"both"})", false, {}, "both"},
      {R"(["$ID",5])", true, 5, ""},
  };
  for (const auto& c : cases) {
    // A frame that does not decode and a request are passed over before the reply.
    json params = {
        {"frames", {"not json", R"({"id":"x","method":"m"})", R"({"id":"","error":"parse: x"})", c.frame}}};
    auto r = console.request("frames", params);
    ASSERT_EQ(r.has_value(), c.ok) << c.frame;
    if (c.ok)
      EXPECT_EQ(*r, c.value) << c.frame;
    else
      EXPECT_EQ(r.error(), c.error) << c.frame;
  }
  EXPECT_EQ(console.status().pending_requests, 0u);
  EXPECT_TRUE(console.status().connected);
}

TEST(ConsoleLink, TimeOutsAtTheEdges) {
  Agent agent;
  Console console("127.0.0.1", agent.peer.port());
  ASSERT_TRUE(console.connect());
  // A deadline past the clock's range means no limit.
  auto r = console.request("echo", json{{"x", 1}}, std::numeric_limits<std::uint64_t>::max());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, json({{"x", 1}}));
  auto zero = console.request("late", json::object(), 0);
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error(), "agent timed out (0s)");
  EXPECT_EQ(console.status().pending_requests, 0u);
}

TEST(ConsoleLink, AgentEventsReachThePage) {
  Agent agent;
  Console console("127.0.0.1", agent.peer.port());
  ASSERT_TRUE(console.connect());
  json params = {
      {"frames",
       {R"({"event":"x","data":{"k":[1,2]}})", R"({"event":"bare"})", R"({"id":"$ID","result":true})"}}};
  ASSERT_TRUE(console.request("frames", params));
  EXPECT_EQ(console.sink->named("agent-event:x"), std::vector<json>{json::parse(R"({"k":[1,2]})")});
  EXPECT_EQ(console.sink->named("agent-event:bare"), std::vector<json>{nullptr});
}

// A reply that no call waits for (an id never sent, or the id of a call already answered) is dropped
// before any of its values are built, small or big; the calls around it are answered.
TEST(ConsoleLink, RepliesNobodyWaitsForAreDroppedUnbuilt) {
  Agent agent;
  Console console("127.0.0.1", agent.peer.port());
  ASSERT_TRUE(console.connect());
  const auto values = [](std::size_t bytes) {
    std::string items = "[";
    while (items.size() < bytes) items += "12345678,";
    items.back() = ']';
    return items;
  };
  const struct {
    const char* name;
    bool finished;  // the stray reply repeats the id of the call answered just before it
    std::size_t bytes;
  } cases[] = {
      {"unknown id", false, 64},
      {"unknown id, big", false, 2 * kBigMessageBytes},
      {"finished id", true, 64},
      {"finished id, big", true, 2 * kBigMessageBytes},
  };
  for (const auto& c : cases) {
    const std::string stray = R"({"id":")" +
                              std::string(c.finished ? "$ID" : "6f1c2d3e-0000-4000-8000-000000000000") +
                              R"(","result":)" + values(c.bytes) + "}";
    const std::string own = R"({"id":"$ID","result":1})";
    const json frames = c.finished ? json{own, stray} : json{stray, own};
    const auto before = console_messages_built();
    const auto r = console.request("frames", json{{"frames", frames}});
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    EXPECT_EQ(*r, json(1)) << c.name;
    // Messages are handled in the order they come: once this is answered, the stray reply was handled.
    const auto echo = console.request("echo", json{{"after", c.name}});
    ASSERT_TRUE(echo) << c.name << ": " << echo.error();
    EXPECT_EQ(*echo, json({{"after", c.name}}));
    EXPECT_EQ(console_messages_built() - before, 2u) << c.name;
  }
  EXPECT_TRUE(console.status().connected);
  EXPECT_EQ(console.status().pending_requests, 0u);
}

// Big replies one after another each arrive whole, while what their reading freed goes back to the system
// between them; of the events beside them, only the small ones reach the page.
TEST(ConsoleLink, BigRepliesInARowArriveWhole) {
  Agent agent;
  Console console("127.0.0.1", agent.peer.port());
  ASSERT_TRUE(console.connect());
  constexpr int kRounds = 6;
  const auto big = [](int round) {
    json items = json::array();
    for (int i = 0; items.size() < 40'000; ++i) items.push_back(json{{"round", round}, {"i", i}});
    return items;
  };
  std::vector<std::shared_future<Result<json>>> calls;
  for (int round = 0; round < kRounds; ++round) {
    const json big_event = {{"event", "big"}, {"data", big(round)}};
    const json small_event = {{"event", "small"}, {"data", round}};
    const json reply = {{"id", "$ID"}, {"result", big(-round)}};
    calls.push_back(console.start("frames",
                                  json{{"frames",
                                        {brelqadin::json::dump(big_event), brelqadin::json::dump(small_event),
                                         brelqadin::json::dump(reply)}}},
                                  600));
  }
  for (int round = 0; round < kRounds; ++round) {
    const auto r = calls[static_cast<std::size_t>(round)].get();
    ASSERT_TRUE(r) << round << ": " << r.error();
    EXPECT_EQ(*r, big(-round)) << round;
  }
  // The calls went out in any order; every round's small event came once.
  std::multiset<int> rounds;
  for (const auto& e : console.sink->named("agent-event:small")) rounds.insert(e.get<int>());
  EXPECT_EQ(rounds, (std::multiset<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_TRUE(console.sink->named("agent-event:big").empty());
}

TEST(ConsoleLink, RepliesAreMatchedWhateverTheirOrder) {
  Agent agent;
  Console console("127.0.0.1", agent.peer.port());
  ASSERT_TRUE(console.connect());
  std::vector<std::shared_future<Result<json>>> calls;
  for (int i = 0; i < 50; ++i) calls.push_back(console.start("hold", json::object(), 20));
  ASSERT_TRUE(eventually([&] { return console.status().pending_requests == 50; }));
  // Calls started together may go out in any order; release only once the agent holds them all.
  ASSERT_TRUE(eventually([&] { return agent.held_count() == 50; }));
  std::set<std::string> ids;
  auto released = console.request("release");
  ASSERT_TRUE(released);
  for (auto& c : calls) {
    auto r = c.get();
    ASSERT_TRUE(r && r->is_string()) << (r ? r->dump() : r.error());
    ids.insert(r->get<std::string>());
  }
  // Each call got the reply to its own id: 50 distinct v4 ids.
  EXPECT_EQ(ids.size(), 50u);
  for (const auto& id : ids) {
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(id[14], '4');
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef-"), std::string::npos);
  }
  EXPECT_EQ(console.status().pending_requests, 0u);
  EXPECT_EQ(console.pending_entries(), 0u);
}

TEST(ConsoleLink, ATimedOutCallLeavesNothingAndItsLateReplyIsDropped) {
  Agent agent;
  Console console("127.0.0.1", agent.peer.port());
  ASSERT_TRUE(console.connect());
  auto waiting = console.start("hold", json::object(), 20);
  auto r = console.request("late", json::object(), 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "agent timed out (1s)");
  // The held call still waits, and only it.
  EXPECT_EQ(console.status().pending_requests, 1u);
  EXPECT_EQ(console.pending_entries(), 1u);
  // The late reply arrives and is dropped; the link goes on.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  auto next = console.request("echo", json{{"n", 2}});
  ASSERT_TRUE(next);
  EXPECT_EQ(*next, json({{"n", 2}}));
  EXPECT_EQ(console.status().pending_requests, 1u);
  ASSERT_TRUE(console.request("release"));
  EXPECT_TRUE(waiting.get());
  EXPECT_EQ(console.status().pending_requests, 0u);
  EXPECT_TRUE(console.status().connected);
}

// One timer serves the link's deadlines: calls given shorter limits after longer ones still end on time,
// each with its own limit in the text, and a call with a later deadline keeps waiting.
TEST(ConsoleLink, DeadlinesGivenInAnyOrderEachEndTheirOwnCall) {
  Agent agent;
  Console console("127.0.0.1", agent.peer.port());
  ASSERT_TRUE(console.connect());
  auto long_wait = console.start("hold", json::object(), 60);
  ASSERT_TRUE(eventually([&] { return agent.held_count() == 1; }));
  auto three = console.start("hold", json::object(), 3);
  auto one = console.start("hold", json::object(), 1);
  auto two = console.start("hold", json::object(), 2);
  const auto r1 = one.get();
  ASSERT_FALSE(r1);
  EXPECT_EQ(r1.error(), "agent timed out (1s)");
  EXPECT_NE(three.wait_for(std::chrono::milliseconds(0)), std::future_status::ready);
  const auto r2 = two.get();
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error(), "agent timed out (2s)");
  const auto r3 = three.get();
  ASSERT_FALSE(r3);
  EXPECT_EQ(r3.error(), "agent timed out (3s)");
  EXPECT_EQ(console.status().pending_requests, 1u);
  EXPECT_EQ(console.pending_entries(), 1u);
  // Shorter deadlines after those still fire, while the long one waits and once nothing waits.
  for (int i = 0; i < 2; ++i) {
    const auto r = console.request("hold", json::object(), 1);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "agent timed out (1s)");
  }
  ASSERT_TRUE(console.request("release"));
  EXPECT_TRUE(long_wait.get());
  const auto after = console.request("hold", json::object(), 1);
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error(), "agent timed out (1s)");
  EXPECT_EQ(console.status().pending_requests, 0u);
  EXPECT_EQ(console.pending_entries(), 0u);
}

// Frames that wait behind a write go out together with the last of them. Calls whose frames are
// withdrawn in between (their deadline already passed) must not keep the frames before them back.
TEST(ConsoleLink, CallsBesideWithdrawnOnesAreAllAnswered) {
  Agent agent;
  Console console("127.0.0.1", agent.peer.port());
  ASSERT_TRUE(console.connect());
  for (int round = 0; round < 300; ++round) {
    std::vector<std::shared_future<Result<json>>> answered, withdrawn;
    for (int i = 0; i < 6; ++i) {
      answered.push_back(console.start("echo", json{{"n", round * 10 + i}}, 20));
      for (int j = 0; j <= i % 3; ++j) withdrawn.push_back(console.start("echo", json::object(), 0));
    }
    for (int i = 0; i < 6; ++i) {
      const auto r = answered[static_cast<std::size_t>(i)].get();
      ASSERT_TRUE(r) << "round " << round << ": " << r.error();
      EXPECT_EQ(*r, json({{"n", round * 10 + i}}));
    }
    for (auto& w : withdrawn) w.wait();
  }
  EXPECT_EQ(console.status().pending_requests, 0u);
  EXPECT_TRUE(console.status().connected);
}

// The console answers the agent's Pings from its reader while its writer sends calls in runs: the Pongs
// go out whole among the frames, and every call is answered.
TEST(ConsoleLink, PingsAmongPipelinedCallsLoseNothing) {
  Agent agent;
  Console console("127.0.0.1", agent.peer.port());
  ASSERT_TRUE(console.connect());
  for (int round = 0; round < 200; ++round) {
    std::vector<std::shared_future<Result<json>>> calls;
    for (int i = 0; i < 16; ++i)
      calls.push_back(console.start(i % 2 ? "echo_after_ping" : "echo", json{{"n", round * 100 + i}}, 20));
    for (int i = 0; i < 16; ++i) {
      const auto r = calls[static_cast<std::size_t>(i)].get();
      ASSERT_TRUE(r) << "round " << round << ": " << r.error();
      EXPECT_EQ(*r, json({{"n", round * 100 + i}}));
    }
  }
  EXPECT_EQ(agent.peer.open_connections(), 1);
  EXPECT_EQ(console.status().pending_requests, 0u);
  EXPECT_TRUE(console.status().connected);
}

TEST(ConsoleLink, CallsWithoutALinkFail) {
  Console console("127.0.0.1", 1);
  auto r = console.request("ping");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "console not connected — pair to an agent first");
  EXPECT_EQ(console.status(), ConsoleStatus{});

  // A disconnect while never connected still says why, with an empty target.
  console_disconnect_link(*console.state, console.sink);
  EXPECT_EQ(console.status().last_error, "user disconnect");
  const auto events = console.sink->named("console-status");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(brelqadin::json::dump(events[0]), R"({"connected":false,"target":"","why":"user disconnect"})");
}

TEST(ConsoleLink, ConnectRefusesAMissingAddressOrPort) {
  const struct {
    std::string addr;
    std::uint16_t port;
  } cases[] = {{"127.0.0.1", 0}, {"", 7745}, {"", 0}};
  for (const auto& c : cases) {
    Console console(c.addr, c.port);
    console.state->console_link_status.replace(ConsoleStatus{"earlier:1", false, "x", 5, 0});
    auto r = console.connect();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "agent address and port required");
    EXPECT_EQ(console.status(), (ConsoleStatus{"earlier:1", false, "x", 5, 0}));
    EXPECT_TRUE(console.sink->events().empty());
  }
}

TEST(ConsoleLink, FailedConnectsNameTheTargetNeverTheToken) {
  const std::string token = "s3cret-token";
  const struct {
    std::string addr;
    std::uint16_t port;
  } cases[] = {
      {"127.0.0.1", testing::free_port_pair()},  // nobody listening
      {"::1", 7745},                             // a bare IPv6 literal makes no URL
  };
  for (const auto& c : cases) {
    Console console(c.addr, c.port, token);
    auto r = console.connect();
    ASSERT_FALSE(r);
    const std::string target = c.addr + ":" + std::to_string(c.port);
    EXPECT_TRUE(r.error().starts_with("connect " + target + ": ")) << r.error();
    EXPECT_EQ(r.error().find(token), std::string::npos) << r.error();
    const auto s = console.status();
    EXPECT_EQ(s.target, target);
    EXPECT_FALSE(s.connected);
    EXPECT_EQ(s.last_error, r.error());
    EXPECT_TRUE(console.sink->events().empty());
  }
}

TEST(ConsoleLink, AConnectToAPeerThatNeverAnswersTheHandshakeGivesUp) {
  testing::SilentPeer silent;
  Console console("127.0.0.1", silent.port());
  const auto start = std::chrono::steady_clock::now();
  auto r = console.connect();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("connect 127.0.0.1:" + std::to_string(silent.port()) + ": "))
      << r.error();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_FALSE(console.status().connected);
}

// The agent's answer (a 101 or a 401) and the connect's deadline land in the same pass: every runtime
// worker is held while the answer arrives and the deadline passes, so both completions are queued
// together. Whatever each connect then says, nothing of it outlives the connect, and a link reported up
// serves calls.
TEST(ConsoleLink, AnAnswerMeetingTheConnectDeadlineLeavesNothingBehind) {
  std::atomic<bool> answer{false};
  Agent admitting({[&] { return answer.load(); }, false});
  Agent refusing({[&] { return answer.load(); }, true});
  Console admitted("127.0.0.1", admitting.peer.port());
  Console refused("127.0.0.1", refusing.peer.port());
  auto admitted_connect = std::async(std::launch::async, [&] { return admitted.connect(); });
  auto refused_connect = std::async(std::launch::async, [&] { return refused.connect(); });
  ASSERT_TRUE(eventually(
      [&] { return admitting.peer.targets().size() == 1 && refusing.peer.targets().size() == 1; }));
  // Each connect's deadline was set before its request came.
  const auto deadlines_passed = std::chrono::steady_clock::now() + std::chrono::seconds(kConsoleConnectSecs);
  {
    testing::HeldWorkers held;
    ASSERT_TRUE(held.all());
    answer = true;
    ASSERT_TRUE(eventually([&] {
      return admitting.peer.handshakes_answered() == 1 && refusing.peer.handshakes_answered() == 1;
    }));
    std::this_thread::sleep_until(deadlines_passed + std::chrono::milliseconds(200));
  }
  const auto r = refused_connect.get();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("connect 127.0.0.1:" + std::to_string(refusing.peer.port()) + ": "))
      << r.error();
  const auto a = admitted_connect.get();
  if (!a) {
    // The deadline came first: no link, and the status says so.
    EXPECT_FALSE(admitted.status().connected);
    return;
  }
  EXPECT_TRUE(admitted.status().connected);
  const auto echo = admitted.request("echo", json{{"n", 1}});
  ASSERT_TRUE(echo) << echo.error();
  EXPECT_EQ(*echo, json({{"n", 1}}));
  EXPECT_TRUE(admitted.status().connected);
  EXPECT_EQ(admitting.peer.open_connections(), 1);
}

TEST(ConsoleLink, DisconnectClosesTheLinkAndDropsWaitingCalls) {
  Agent agent;
  Console console("127.0.0.1", agent.peer.port());
  ASSERT_TRUE(console.connect());
  ASSERT_TRUE(eventually([&] { return agent.peer.open_connections() == 1; }));
  std::vector<std::shared_future<Result<json>>> calls;
  for (int i = 0; i < 5; ++i) calls.push_back(console.start("hold", json::object(), 20));
  // The count rises before a call queues its frame; only once the agent holds all five is every call
  // past its queueing and waiting for its reply (a call still queueing would fail with "writer channel
  // closed").
  ASSERT_TRUE(eventually([&] { return agent.held_count() == 5; }));
  ASSERT_EQ(console.status().pending_requests, 5u);

  console_disconnect_link(*console.state, console.sink);
  for (auto& c : calls) {
    auto r = c.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "agent dropped before replying");
  }
  const auto s = console.status();
  EXPECT_FALSE(s.connected);
  EXPECT_EQ(s.last_error, "user disconnect");
  EXPECT_EQ(s.pending_requests, 0u);
  EXPECT_TRUE(s.connected_at);
  // The agent sees the console leave; the link's own tasks end without a word.
  EXPECT_TRUE(eventually([&] { return agent.peer.open_connections() == 0; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto events = console.sink->named("console-status");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1]["why"], "user disconnect");
  EXPECT_EQ(events[1]["target"], s.target);
  EXPECT_EQ(console.status().last_error, "user disconnect");
}

TEST(ConsoleLink, AReconnectReplacesTheLinkQuietly) {
  Agent agent;
  Console console("127.0.0.1", agent.peer.port());
  ASSERT_TRUE(console.connect());
  auto waiting = console.start("hold", json::object(), 20);
  ASSERT_TRUE(eventually([&] { return console.status().pending_requests == 1; }));
  auto again = console.connect();
  ASSERT_TRUE(again);
  auto r = waiting.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "agent dropped before replying");
  EXPECT_TRUE(eventually([&] { return agent.peer.open_connections() == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The old link's tasks never marked the new one down.
  EXPECT_TRUE(console.status().connected);
  EXPECT_EQ(console.sink->named("console-status").size(), 2u);
  ASSERT_TRUE(console.request("echo"));
  EXPECT_EQ(console.status().pending_requests, 0u);
}

TEST(ConsoleLink, AFailedConnectLeavesTheLinkServing) {
  Agent agent;
  Console console("127.0.0.1", agent.peer.port());
  ASSERT_TRUE(console.connect());
  const auto closed = testing::free_port_pair();
  console.state->config.write([&](Config& c) { c.console_agent_port = closed; });
  ASSERT_FALSE(console.connect());
  auto s = console.status();
  EXPECT_FALSE(s.connected);
  EXPECT_EQ(s.target, "127.0.0.1:" + std::to_string(closed));
  EXPECT_TRUE(s.last_error);
  auto r = console.request("echo", json{{"still", true}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, json({{"still", true}}));
}

TEST(ConsoleLink, TheAgentEndingTheLinkMarksItDownOnce) {
  auto agent = std::make_unique<Agent>();
  Console console("127.0.0.1", agent->peer.port());
  ASSERT_TRUE(console.connect());
  auto waiting = console.start("hold", json::object(), 20);
  // The agent has the call: a call only counted as waiting may not be written yet when the link goes.
  ASSERT_TRUE(eventually([&] { return agent->held_count() == 1; }));
  agent.reset();
  auto r = waiting.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "agent dropped before replying");
  ASSERT_TRUE(eventually([&] { return !console.status().connected; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(console.status().last_error, "reader closed");
  const auto events = console.sink->named("console-status");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1]["why"], "reader closed");
  EXPECT_EQ(console.request("echo").error(), "console not connected — pair to an agent first");
}

TEST(ConsoleLink, AReplyOverTheLimitEndsTheLink) {
  const struct {
    std::size_t size;
    bool taken;
  } cases[] = {{kConsoleReplyMax, true}, {kConsoleReplyMax + 1, false}};
  for (const auto& c : cases) {
    Agent agent;
    Console console("127.0.0.1", agent.peer.port());
    ASSERT_TRUE(console.connect());
    // Time-outs only against a hang: a 32 MiB reply takes a while under ThreadSanitizer on a busy machine.
    auto waiting = console.start("hold", json::object(), 250);
    ASSERT_TRUE(eventually([&] { return agent.held_count() == 1; }));
    auto r = console.request("big", json{{"size", c.size}}, 250);
    if (c.taken) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_TRUE(r->is_string());
      EXPECT_TRUE(console.status().connected);
      continue;
    }
    // The waiting calls fail at once, as when the agent drops the link.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "agent dropped before replying");
    auto w = waiting.get();
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error(), "agent dropped before replying");
    EXPECT_FALSE(console.status().connected);
    EXPECT_EQ(console.status().last_error, "reader closed");
    EXPECT_TRUE(eventually([&] { return agent.peer.open_connections() == 0; }));
  }
}

// A reply is refused when it holds more values than the console builds: its call fails with the reason
// (an error the agent sent beside the values wins), nothing of it is built, and the link goes on. The
// agent's largest answer, a list of 100,000 stations, arrives whole.
TEST(ConsoleLink, RepliesWithTooManyValuesFailTheirCallAndTheLinkGoesOn) {
  Agent agent;
  Console console("127.0.0.1", agent.peer.port());
  ASSERT_TRUE(console.connect());
  // The agent's list of 100,000 stations, written as the agent writes it (the value form of each).
  const auto station = [](std::uint32_t i) {
    Station s;
    s.id = "6f1c2d3e-4a5b-4c6d-8e7f-" + std::to_string(100'000'000'000 + i);
    s.iface = "sta" + std::to_string(i);
    s.mac = "02:00:00:00:00:00";
    s.associated = i % 2;
    s.ssid = "rig";
    s.rssi_dbm = -40;
    s.mcs = 7;
    return s;
  };
  std::string station_list = "[";
  for (std::uint32_t i = 0; i < kMaxStations; ++i)
    station_list += brelqadin::json::dump(station(i).to_value()) + ",";
  station_list.back() = ']';
  const struct {
    std::string name;
    std::string result;
    const char* error;
    std::optional<std::size_t> items;
    std::string refusal;
  } cases[] = {
      {"at the limit", zeros(kConsoleReplyMaxValues), nullptr, kConsoleReplyMaxValues - 3, ""},
      {"one more", zeros(kConsoleReplyMaxValues + 1), nullptr, std::nullopt, std::string(kReplyTooLarge)},
      {"with the agent's error", zeros(kConsoleReplyMaxValues + 1), "boom", std::nullopt, "boom"},
      {"100,000 stations", station_list, nullptr, kMaxStations, ""},
  };
  for (const auto& c : cases) {
    agent.canned(c.result, c.error);
    const auto r = console.request("canned", json::object(), 600);
    if (c.items) {
      ASSERT_TRUE(r) << c.name << ": " << r.error();
      ASSERT_TRUE(r->is_array()) << c.name;
      EXPECT_EQ(r->size(), *c.items) << c.name;
      if (c.name == "100,000 stations") {
        for (const std::uint32_t i : {0u, 54'321u, kMaxStations - 1})
          EXPECT_EQ(r->at(i), station(i).to_value());
      }
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), c.refusal) << c.name;
    }
    const auto echo = console.request("echo", json{{"after", c.name}});
    ASSERT_TRUE(echo) << c.name << ": " << echo.error();
    EXPECT_EQ(*echo, json({{"after", c.name}}));
  }
  EXPECT_TRUE(console.status().connected);
  EXPECT_EQ(console.status().pending_requests, 0u);
}

// An event message of `bytes` bytes in all.
std::string event_of(const std::string& name, std::size_t bytes) {
  const std::string head = R"({"event":")" + name + R"(","data":")", tail = R"("})";
  return head + std::string(bytes - head.size() - tail.size(), 'x') + tail;
}

// An event over the size bound never reaches the page, however often it comes; the small events beside
// it do, and every call is answered.
TEST(ConsoleLink, EventsOverTheSizeBoundNeverReachThePage) {
  Agent agent;
  Console console("127.0.0.1", agent.peer.port());
  ASSERT_TRUE(console.connect());
  const struct {
    std::size_t bytes;
    int times;
    bool reaches;
  } cases[] = {
      {kEventMaxBytes, 1, true},
      {kEventMaxBytes + 1, 1, false},
      {6u << 20, 8, false},  // what filled the page process by gigabytes
  };
  int ticks = 0;
  for (const auto& c : cases) {
    const std::string name = "size" + std::to_string(c.bytes);
    for (int i = 0; i < c.times; ++i) {
      const json frames = {event_of(name, c.bytes), R"({"event":"tick","data":1})",
                           R"({"id":"$ID","result":1})"};
      const auto r = console.request("frames", json{{"frames", frames}}, 600);
      ASSERT_TRUE(r) << c.bytes << ": " << r.error();
      ++ticks;
    }
    // Messages are handled in the order they come: the answer came after both events were handled.
    const auto seen = console.sink->named("agent-event:" + name);
    EXPECT_EQ(seen.size(), c.reaches ? 1u : 0u) << c.bytes;
    if (c.reaches && !seen.empty()) {
      EXPECT_EQ(seen[0].get<std::string>().size(), c.bytes - name.size() - 22);
    }
    EXPECT_EQ(console.sink->named("agent-event:tick").size(), static_cast<std::size_t>(ticks)) << c.bytes;
  }
  const auto echo = console.request("echo", json{{"after", "events"}});
  ASSERT_TRUE(echo) << echo.error();
  EXPECT_TRUE(console.status().connected);
}

// Events that come faster than the page takes them are dropped beyond the second's budget, in count or in
// bytes; a small event reaches the page again once the second is over.
TEST(ConsoleLink, EventsBeyondTheSecondsBudgetAreDropped) {
  const struct {
    std::string name;
    std::size_t bytes;
    std::size_t count;
    std::size_t per_second;
  } cases[] = {
      {"small", 64, 1000, kEventsPerSecond},
      {"at the size bound", kEventMaxBytes, 60, kEventBytesPerSecond / kEventMaxBytes},
  };
  for (const auto& c : cases) {
    Agent agent;
    Console console("127.0.0.1", agent.peer.port());
    ASSERT_TRUE(console.connect());
    json frames = json::array();
    for (std::size_t i = 0; i < c.count; ++i) frames.push_back(event_of("burst", c.bytes));
    frames.push_back(R"({"id":"$ID","result":1})");
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(console.request("frames", json{{"frames", frames}}, 600)) << c.name;
    const auto took = std::chrono::steady_clock::now() - t0;
    // Each second that began while the burst came lets at most its budget through.
    const auto seconds =
        static_cast<std::size_t>(std::chrono::duration_cast<std::chrono::seconds>(took).count());
    const auto reached = console.sink->named("agent-event:burst").size();
    EXPECT_GE(reached, 1u) << c.name;
    EXPECT_LE(reached, c.per_second * (seconds + 1)) << c.name << ", in " << seconds << " s";
    EXPECT_TRUE(eventually([&] {
      const json later = {R"({"event":"later","data":1})", R"({"id":"$ID","result":1})"};
      return console.request("frames", json{{"frames", later}}) &&
             !console.sink->named("agent-event:later").empty();
    })) << c.name;
  }
}

// A big message is read where it does not hold the link's timers and writes: while the caller of a reply
// over 256 KiB holds the worker that handed the reply on (the call resumes there, inside the reading), a call
// beside it still goes out and times out, and the reader reads nothing more until it is let go.
TEST(ConsoleLink, ACallTimesOutWhileABigMessageIsRead) {
  Agent agent;
  Console console("127.0.0.1", agent.peer.port());
  ASSERT_TRUE(console.connect());
  console.sink->hold("answered");
  const std::string big(kBigMessageBytes * 4, 'x');
  const json frames = {brelqadin::json::dump(json{{"id", "$ID"}, {"result", big}}),
                       R"({"event":"after","data":1})"};
  auto answered = std::make_shared<std::promise<Result<json>>>();
  auto big_call = answered->get_future();
  spawn_detached([](SharedState s, std::shared_ptr<testing::RecordingSink> sink, json params,
                    std::shared_ptr<std::promise<Result<json>>> p) -> boost::asio::awaitable<void> {
    auto r = co_await console_request(std::move(s), "frames", std::move(params), 600);
    sink->emit("answered", nullptr);  // held here until the sink lets go
    p->set_value(std::move(r));
  }(console.state, console.sink, json{{"frames", frames}}, answered));
  ASSERT_TRUE(eventually([&] { return console.sink->holding(); }));
  auto waiting = console.start("hold", json::object(), 1);
  // Waits for the agent to get the call and for its time-out, up to a minute; the caller still holds.
  const bool sent = eventually([&] { return agent.held_count() == 1; });
  const bool ended = waiting.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  const bool still_held = console.sink->holding();
  const bool after_read = !console.sink->named("agent-event:after").empty();
  console.sink->release();
  EXPECT_TRUE(sent);
  ASSERT_TRUE(ended);
  EXPECT_TRUE(still_held);
  EXPECT_FALSE(after_read);
  const auto r = waiting.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "agent timed out (1s)");
  const auto reply = big_call.get();
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, big);
  EXPECT_TRUE(eventually([&] { return console.sink->named("agent-event:after").size() == 1; }));
}

TEST(ConsoleLink, FramesOfEndedCallsAreNeverSent) {
  // The agent stops reading while calls with 1 MB arguments time out. When it reads again it gets the
  // frames that were already on their way (socket buffers, one write under way), none of the others.
  Agent agent;
  Console console("127.0.0.1", agent.peer.port());
  ASSERT_TRUE(console.connect());
  auto stalled = console.start("stall", json::object(), 300);
  ASSERT_TRUE(eventually([&] { return agent.stalled.load(); }));
  constexpr int kCalls = 64;
  const json big = {{"pad", std::string(1u << 20, 'x')}};
  std::vector<std::shared_future<Result<json>>> calls;
  for (int i = 0; i < kCalls; ++i) calls.push_back(console.start("pad", big, 1));
  for (auto& c : calls) {
    auto r = c.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "agent timed out (1s)");
  }
  agent.resume = true;
  ASSERT_TRUE(stalled.get());
  ASSERT_TRUE(console.request("echo", json::object(), 120));
  EXPECT_LT(agent.padded.load(), kCalls / 2);
  EXPECT_EQ(console.status().pending_requests, 0u);
  EXPECT_TRUE(console.status().connected);
}

TEST(ConsoleLink, TheAgentsCloseEndsTheLinkAtOnce) {
  // The agent sends a Close, keeps TCP open and says nothing more: the link is down at once, waiting
  // calls fail, and the console drops the connection after a bounded closing handshake.
  Agent agent;
  Console console("127.0.0.1", agent.peer.port());
  ASSERT_TRUE(console.connect());
  auto waiting = console.start("hold", json::object(), 120);
  ASSERT_TRUE(eventually([&] { return agent.held_count() == 1; }));
  auto bye = console.start("bye", json::object(), 120);
  for (auto* c : {&waiting, &bye}) {
    auto r = c->get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "agent dropped before replying");
  }
  const auto s = console.status();
  EXPECT_FALSE(s.connected);
  EXPECT_EQ(s.last_error, "reader closed");
  EXPECT_EQ(console.request("echo").error(), "console not connected — pair to an agent first");
  EXPECT_TRUE(eventually([&] { return agent.peer.dropped_after_close() == 1; }));
  const auto events = console.sink->named("console-status");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1]["why"], "reader closed");
}

// Polls `pred` until it holds or `bound` has passed; the bound only ends a test that would hang.
template <class F>
bool within(std::chrono::seconds bound, F&& pred) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pred();
}

TEST(ConsoleLink, AProtocolErrorFromTheAgentEndsTheLinkAtOnce) {
  // The WebSocket layer answers each of these with its Close and then waits for the agent's TCP close,
  // which never comes here. The link is down at once, the waiting calls fail with the link's error long
  // before their time-out, and the console drops the connection after its bounded closing handshake.
  const struct {
    const char* name;
    std::string hex;  // frames from the agent (unmasked, as a server's)
  } cases[] = {
      {"a text frame that is not UTF-8", "8102c328"},
      {"a frame with RSV1 set", "c10161"},
      {"a masked frame", "81810102030460"},
      {"opcode 3", "8300"},
      {"a ping of 200 bytes", "897e00c8" + std::string(400, '7')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Agent agent;
    Console console("127.0.0.1", agent.peer.port());
    ASSERT_TRUE(console.connect());
    auto waiting = console.start("hold", json::object(), 60);
    ASSERT_TRUE(eventually([&] { return agent.held_count() == 1; }));
    auto raw = console.start("raw", json{{"hex", c.hex}}, 60);
    for (auto* call : {&waiting, &raw}) {
      ASSERT_EQ(call->wait_for(std::chrono::seconds(45)), std::future_status::ready);
      auto r = call->get();
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), "agent dropped before replying");
    }
    const auto s = console.status();
    EXPECT_FALSE(s.connected);
    EXPECT_EQ(s.last_error, "reader closed");
    EXPECT_EQ(s.pending_requests, 0u);
    EXPECT_EQ(console.request("echo").error(), "console not connected — pair to an agent first");
    EXPECT_TRUE(eventually([&] { return agent.peer.dropped_after_close() == 1; }));
    const auto events = console.sink->named("console-status");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1]["connected"], false);
    // A new link to the same agent works.
    ASSERT_TRUE(console.connect());
    EXPECT_TRUE(console.request("echo", json{{"again", true}}));
  }
}

TEST(ConsoleLink, AQuietLinkStaysUpAcrossManyPings) {
  // The agent answers the console's pings by itself; an idle link that does so is never marked down.
  Agent agent;
  Console console("127.0.0.1", agent.peer.port());
  console.options.silence_bound = std::chrono::seconds(3);
  ASSERT_TRUE(console.connect());
  ASSERT_TRUE(within(std::chrono::seconds(120), [&] { return agent.peer.pings() >= 5; }));
  EXPECT_TRUE(console.status().connected);
  EXPECT_TRUE(console.request("echo", json{{"after", "pings"}}));
  EXPECT_EQ(console.sink->named("console-status").size(), 1u);
}

TEST(ConsoleLink, AnAgentThatReadsAndSaysNothingIsShownOfflineWhetherCallsWaitOrNot) {
  // Once "stall" comes, the agent reads nothing and sends nothing (no reply, no pong, no heartbeat), as a
  // frozen process would. Calls waiting are no excuse: the link is marked down after the silence bound, the
  // waiting calls fail then rather than at their own time-out, and a connect works once the agent answers.
  const struct {
    const char* name;
    std::uint64_t stall_secs;  // the stalled call's own time-out
    bool polls;                // calls keep coming as the views send them, without waiting for the last
  } cases[] = {
      {"the stalled call timed out, nothing waits", 1, false},
      {"the stalled call waits", 60, false},
      {"the stalled call and polls wait", 60, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Agent agent;
    Console console("127.0.0.1", agent.peer.port());
    console.options.silence_bound = std::chrono::seconds(2);
    ASSERT_TRUE(console.connect());
    auto stalled = console.start("stall", json::object(), c.stall_secs);
    // Calls run on the pool, so a poll could reach the agent before "stall" and be answered.
    ASSERT_TRUE(eventually([&] { return agent.stalled.load(); }));
    std::vector<std::shared_future<Result<json>>> waiting{stalled};
    const auto down = [&] { return !console.status().connected; };
    while (c.polls && !down() && waiting.size() < 400) {
      waiting.push_back(console.start("echo", json::object(), 20));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(within(std::chrono::seconds(30), down));
    EXPECT_EQ(console.status().last_error, "agent silent (2s)");
    for (auto& call : waiting) {
      ASSERT_EQ(call.wait_for(std::chrono::seconds(10)), std::future_status::ready);
      const auto r = call.get();
      ASSERT_FALSE(r);
      if (c.stall_secs > 1) {
        EXPECT_TRUE(r.error() == kAgentDropped || r.error() == kNotConnected) << r.error();
      }
    }
    agent.resume = true;
    ASSERT_TRUE(console.connect());
    EXPECT_TRUE(console.request("echo", json{{"back", true}}));
  }
}

TEST(ConsoleLink, ManyLinksOpenedAndClosed) {
  Agent agent;
  Console console("127.0.0.1", agent.peer.port());
  for (int i = 0; i < 300; ++i) {
    ASSERT_TRUE(console.connect());
    auto waiting = console.start("hold", json::object(), 20);
    for (int k = 0; k < 3; ++k) ASSERT_TRUE(console.request("echo", json{{"i", i}}));
    if (i % 2)
      console_disconnect_link(*console.state, console.sink);
    else
      ASSERT_TRUE(console.connect());
    EXPECT_FALSE(waiting.get());
  }
  console_disconnect_link(*console.state, console.sink);
  EXPECT_TRUE(eventually([&] { return agent.peer.open_connections() == 0; }));
  EXPECT_EQ(console.status().pending_requests, 0u);
  EXPECT_EQ(console.pending_entries(), 0u);
}

}  // namespace
}  // namespace brelqadin
