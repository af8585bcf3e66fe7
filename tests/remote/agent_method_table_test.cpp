// Every method of the agent's table once through a real connection, against the answer of the local
// command of the same name on the same agent.

#include <gtest/gtest.h>

#include <cmath>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "support/agent_process.hpp"
#include "support/ws_client.hpp"
#include "test_engine/criteria_test_support.hpp"

namespace brelqadin {
namespace {

using nlohmann::json;
using testing::AgentProcess;

// 32-bit float fields travel widened from the agent and short from the local command: compare both at
// 32-bit precision.
json at_f32(json v) {
  // Casting through float gives a widened value like 0.10000000149011612 and a short 0.1 the same
  // float-precision double, so the agent's and the local command's fields compare equal.
  if (v.is_number_float()) return static_cast<double>(static_cast<float>(v.get<double>()));
  // Recurses into every array element and object value, because float fields sit inside records
  // and lists; strings, integers, booleans and null come back unchanged.
  if (v.is_array() || v.is_object())
    for (auto& item : v) item = at_f32(item);
  return v;
}

struct Link {
  // tools is declared before agent, so it is constructed first and its path exists when the
  // agent's PATH is set to it; reordering the members would break this.
  Link() : tools(false), agent(AgentProcess::default_config(), {{"PATH", tools.path()}}) {
    // Connects with the agent's own token in the query; if the upgrade fails, client stays null,
    // and the test asserts it before any call.
    client = testing::WsClient::connect(agent.port(), "/?token=" + agent.token());
  }

  json local(const std::string& cmd, const std::string& args = "{}") {
    // Only an object with an "ok" member counts as an answer; anything else records a failure and
    // yields a null json, so the comparison that follows fails instead of dereferencing nothing.
    auto v = brelqadin::json::parse_value(agent.command(cmd, args));
    EXPECT_TRUE(v && v->contains("ok")) << cmd;
    return v && v->contains("ok") ? at_f32((*v)["ok"]) : json();
  }

  json remote(const std::string& method, const std::string& params = "null") {
    // Ids run "c1", "c2", ... from the counter, so no two requests on this connection share an id.
    const auto answer = client->call("c" + std::to_string(++calls), method, params);
    EXPECT_TRUE(answer) << method;
    auto v = brelqadin::json::parse_value(answer.value_or(""));
    EXPECT_TRUE(v && v->contains("result")) << method << ": " << answer.value_or("");
    // Counted even when the answer failed, so the final tally reflects every method name sent.
    ++methods_called[method];
    return v && v->contains("result") ? at_f32((*v)["result"]) : json();
  }

  testing::CriteriaTools tools;
  AgentProcess agent;
  std::unique_ptr<testing::WsClient> client;
  int calls = 0;
  std::map<std::string, int> methods_called;
};

// v is taken by value, so the caller's record keeps the key.
json without(json v, const std::string& key) {
  v.erase(key);
  return v;
}

// Keys result records by their test_id so two lists compare regardless of order; with a duplicate
// id, the last record wins.
json by_test_id(const json& list) {
  json out = json::object();
  for (const auto& r : list) out[r["test_id"].get<std::string>()] = r;
  return out;
}

TEST(AgentMethodTable, EveryMethodAnswersAsItsLocalCommand) {
  Link l;
  ASSERT_TRUE(l.client);
  EXPECT_EQ(l.remote("ping"), "pong");
  EXPECT_EQ(l.remote("platform_info"), l.local("platform_info"));
  EXPECT_EQ(l.remote("app_version"), l.local("app_version"));
  // radios_refresh answers with the rebuilt list, so it is held against the local radios_list.
  EXPECT_EQ(l.remote("radios_refresh"), l.local("radios_list"));
  EXPECT_EQ(l.remote("radios_list"), l.local("radios_list"));

  EXPECT_EQ(l.remote("stations_list"), json::array());
  const auto created = l.remote("stations_create_batch", R"({"radio_iface":"wlan0","count":2,"ssid":"lab"})");
  ASSERT_EQ(created.size(), 2u);
  // The batch answer is the whole station list: two created from empty gives exactly the two
  // records the local list shows.
  EXPECT_EQ(created, l.local("stations_list"));
  EXPECT_EQ(l.remote("stations_list"), l.local("stations_list"));

  EXPECT_TRUE(
      l.remote("traffic_start", R"({"proto":"udp","target_host":"127.0.0.1","target_port":5201})").is_null());
  const auto running = l.remote("traffic_status");
  EXPECT_EQ(running["running"], true);
  EXPECT_EQ(running, l.local("traffic_status"));
  const auto snap = l.remote("measure_snapshot");
  const auto local_snap = l.local("measure_snapshot");
  // Both snapshots are taken at slightly different moments, so everything but the timestamp must
  // match exactly, and the timestamps may differ by at most 1.
  EXPECT_EQ(without(snap, "timestamp"), without(local_snap, "timestamp"));
  EXPECT_LE(std::abs(snap["timestamp"].get<std::int64_t>() - local_snap["timestamp"].get<std::int64_t>()), 1);
  EXPECT_TRUE(l.remote("traffic_stop").is_null());
  EXPECT_EQ(l.remote("traffic_status"), l.local("traffic_status"));
  // Answers with the number of stations removed: the 2 created above.
  EXPECT_EQ(l.remote("stations_destroy_all"), 2);
  EXPECT_EQ(l.local("stations_list"), json::array());

  EXPECT_TRUE(l.remote("monitor_start", R"({"iface":"wlan1","channel":36})").is_null());
  EXPECT_TRUE(l.remote("monitor_stop").is_null());

  EXPECT_EQ(l.remote("tests_list_builtin"), l.local("tests_list_builtin"));
  EXPECT_TRUE(l.remote("tests_active").is_null());
  const auto run = l.remote("tests_run", R"({"test_id":"wifi7_mlo_basic"})");
  EXPECT_EQ(run["test_id"], "wifi7_mlo_basic");
  // tests_run answers with the active run's record, which the local tests_active must then show
  // unchanged.
  EXPECT_EQ(run, l.local("tests_active"));
  EXPECT_EQ(l.remote("tests_active"), l.local("tests_active"));
  EXPECT_TRUE(l.remote("tests_cancel").is_null());
  EXPECT_EQ(l.remote("tests_active"), l.local("tests_active"));
  EXPECT_EQ(l.remote("reports_list"), l.local("reports_list"));

  const auto baseline_one = l.remote("baseline_run_one", R"({"test_id":"bl_radio_primary_present"})");
  // run_one answers with the single record it stored under that id in the results.
  EXPECT_EQ(baseline_one, by_test_id(l.local("baseline_results"))["bl_radio_primary_present"]);
  const auto baseline_all = l.remote("baseline_run_all");
  EXPECT_GT(baseline_all.size(), 1u);
  EXPECT_EQ(by_test_id(baseline_all), by_test_id(l.local("baseline_results")));
  EXPECT_EQ(l.remote("baseline_results"), l.local("baseline_results"));

  const auto criteria_one = l.remote("criteria_run_one", R"({"test_id":"basic_ping_rtt"})");
  EXPECT_EQ(criteria_one, by_test_id(l.local("criteria_results"))["basic_ping_rtt"]);
  const auto criteria_all = l.remote("criteria_run_all");
  EXPECT_GT(criteria_all.size(), 1u);
  EXPECT_EQ(by_test_id(criteria_all), by_test_id(l.local("criteria_results")));
  EXPECT_EQ(l.remote("criteria_results"), l.local("criteria_results"));

  // methods_called is keyed by name, so repeats count once; the 25 distinct names called above
  // must each have been reached.
  EXPECT_EQ(l.methods_called.size(), 25u);
}

}  // namespace
}  // namespace brelqadin
