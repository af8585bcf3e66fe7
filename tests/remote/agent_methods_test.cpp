// The agent's method table on an in-process shared state: params rules, errors and the value form.

#include "remote/agent_methods.hpp"

#include <gtest/gtest.h>

#include "json/writer.hpp"
#include "support/await.hpp"
#include "support/fake_tools.hpp"

namespace brelqadin {
namespace {

using nlohmann::json;

// Runs the coroutine from agent_dispatch to completion before returning, so a test can read the
// state right after the call; params default to JSON null.
Result<json> call(AppState& state, const std::string& method, json params = nullptr) {
  return testing::await_sync(agent_dispatch(state, method, std::move(params)));
}

TEST(AgentMethods, PingAndUnknownNames) {
  AppState state{Config{}};
  // ping answers "pong" whatever the params' shape: null, object, array or string.
  for (const json& params : {json(nullptr), json::object(), json::array({1}), json("x")}) {
    auto r = call(state, "ping", params);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, "pong");
  }
  // Names match exactly, so a case change, a trailing space or the empty name fail, and names such
  // as agent_status answer as unknown here.
  for (const std::string name : {"PING", "ping ", "", "agent_status", "config_get", "reports_get"}) {
    auto r = call(state, name);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error(), "unknown method: " + name);
  }
  auto version = call(state, "app_version");
  ASSERT_TRUE(version);
  EXPECT_EQ(*version, "0.1.0");
}

TEST(AgentMethods, MonitorStartTakesChannelOnlyFromANonNegativeInteger) {
  struct Case {
    json params;
    std::string iface;
    std::optional<std::uint32_t> channel;
  };
  // Only a JSON integer of at least zero sets a channel; 36.0 is a float and is refused like -1
  // and "36". Larger integers keep their low 32 bits, so 2^32+36 gives 36 and the largest uint64
  // gives 0xFFFFFFFF. The monitor starts in every case.
  const std::vector<Case> cases = {
      {json{{"iface", "wlan1"}, {"channel", 36}}, "wlan1", 36},
      {json{{"iface", "wlan1"}, {"channel", -1}}, "wlan1", std::nullopt},
      {json{{"iface", "wlan1"}, {"channel", 36.5}}, "wlan1", std::nullopt},
      {json{{"iface", "wlan1"}, {"channel", 36.0}}, "wlan1", std::nullopt},
      {json{{"iface", "wlan1"}, {"channel", "36"}}, "wlan1", std::nullopt},
      {json{{"iface", "wlan1"}, {"channel", (std::uint64_t{1} << 32) + 36}}, "wlan1", 36},
      {json{{"iface", "wlan1"}, {"channel", std::numeric_limits<std::uint64_t>::max()}}, "wlan1",
       0xFFFFFFFFu},
      {json{{"iface", 5}}, "", std::nullopt},
      {json(nullptr), "", std::nullopt},
      {json::array({"wlan1", 36}), "", std::nullopt},
  };
  for (const auto& c : cases) {
    // A fresh state per case, so one case's monitor settings cannot carry into the next.
    AppState state{Config{}};
    auto r = call(state, "monitor_start", c.params);
    ASSERT_TRUE(r) << c.params;
    EXPECT_TRUE(r->is_null());
    const auto m = state.monitor.copy();
    EXPECT_TRUE(m.running);
    // value_or("?") tells an unset iface from an empty one. The expected "" shows that a missing
    // or non-string iface is stored as an empty string.
    EXPECT_EQ(m.iface.value_or("?"), c.iface) << c.params;
    EXPECT_EQ(m.channel, c.channel) << c.params;
  }
}

TEST(AgentMethods, RecordParamsFailWithTheReadersMessageAndChangeNothing) {
  AppState state{Config{}};
  struct Case {
    std::string method;
    json params;
    std::string error;
  };
  // An array is read by position, so a two-element array fails on length against TrafficConfig's
  // seven fields.
  const std::vector<Case> cases = {
      {"traffic_start", nullptr, "invalid type: null, expected struct TrafficConfig"},
      {"traffic_start", json::object(), "missing field `proto`"},
      {"traffic_start", json::array({"udp", "h"}),
       "invalid length 2, expected struct TrafficConfig with 7 elements"},
      {"stations_create_batch", nullptr, "invalid type: null, expected struct StationBatchRequest"},
      {"stations_create_batch", json{{"radio_iface", 5}}, "invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : cases) {
    auto r = call(state, c.method, c.params);
    ASSERT_FALSE(r) << c.method << " " << c.params;
    EXPECT_EQ(r.error(), c.error) << c.method << " " << c.params;
  }
  // After every failed read, traffic is still stopped and there are no stations: a params error
  // changes nothing.
  EXPECT_FALSE(state.traffic.copy().running);
  EXPECT_TRUE(state.stations.list.copy().empty());
}

TEST(AgentMethods, ValueFormWidensFloatsAndSortsKeys) {
  AppState state{Config{}};
  state.traffic.write([](TrafficStatus& t) {
    // Widened to double, 0.1f prints as 0.10000000149011612, and the NaN entry is written as null.
    t.aggregate_mbps = 0.1f;
    t.per_client_mbps = {0.1f, std::numeric_limits<float>::quiet_NaN()};
  });
  auto snap = call(state, "measure_snapshot");
  ASSERT_TRUE(snap);
  const std::string text = brelqadin::json::dump(*snap);
  EXPECT_NE(text.find(R"("aggregate_mbps":0.10000000149011612)"), std::string::npos) << text;
  // aggregate_mbps must open the object, as the first key in sorted order.
  EXPECT_EQ(text.find(R"({"aggregate_mbps")"), 0u) << text;
  auto status = call(state, "traffic_status");
  ASSERT_TRUE(status);
  EXPECT_EQ(brelqadin::json::dump((*status)["per_client_mbps"]), "[0.10000000149011612,null]");

  auto radios = call(state, "radios_list");
  ASSERT_TRUE(radios);
  ASSERT_FALSE(radios->empty());
  std::vector<std::string> keys;
  for (const auto& [k, v] : (*radios)[0].items()) keys.push_back(k);
  // The expected keys are in alphabetical order, and items() must yield them in that order.
  EXPECT_EQ(keys, (std::vector<std::string>{"bands", "chipset", "driver", "iface", "injection_capable",
                                            "max_channel_mhz", "mimo", "mlo", "monitor_capable", "notes",
                                            "phy", "present"}));
}

TEST(AgentMethods, RadiosListAlwaysRebuilds) {
  AppState state{Config{}};
  // One default radio is planted in the store. The answer must differ in size from it, and the
  // store must then hold the new list, so the call rebuilds rather than returning the cached list.
  state.radios.replace({Radio{}});
  auto r = call(state, "radios_list");
  ASSERT_TRUE(r);
  EXPECT_NE(r->size(), 1u);
  EXPECT_EQ(state.radios.copy().size(), r->size());
}

TEST(AgentMethods, RunsWithoutTestIdUseTheEmptyId) {
  testing::FakeTools none;  // no tool on PATH: every check fails at once
  testing::ScopedPath path(none.path());
  AppState state{Config{}};
  EXPECT_TRUE(call(state, "tests_active")->is_null());
  // With no stations, destroy_all reports 0 removed.
  EXPECT_EQ(*call(state, "stations_destroy_all"), 0);

  // Without a test_id the run starts under the empty id, and it is still active when the next call
  // comes, so a second run is refused.
  auto run = call(state, "tests_run", json::object());
  ASSERT_TRUE(run);
  EXPECT_EQ((*run)["test_id"], "");
  auto again = call(state, "tests_run", nullptr);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "another test is already running");

  for (const std::string method : {"baseline_run_one", "criteria_run_one"}) {
    // A non-integer-string test_id such as 7 counts as absent, so each run uses "". With no tools
    // on PATH it fails at once and is stored under "".
    auto result = call(state, method, json{{"test_id", 7}});
    ASSERT_TRUE(result) << method;
    EXPECT_EQ((*result)["test_id"], "") << method;
    EXPECT_EQ((*result)["status"], "fail") << method;
  }
  ASSERT_EQ(state.baseline_store.copy().count(""), 1u);
  ASSERT_EQ(state.criteria_store.copy().count(""), 1u);
  // The results list holds each stored record's to_value; here that is just the one record stored
  // under "".
  EXPECT_EQ(*call(state, "baseline_results"), json::array({state.baseline_store.copy().at("").to_value()}));
  EXPECT_EQ(*call(state, "criteria_results"), json::array({state.criteria_store.copy().at("").to_value()}));
}

}  // namespace
}  // namespace brelqadin
