// The rig's commands through the real dispatcher (bq_drive).

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "support/test_support.hpp"

namespace brelqadin {
namespace {

using testing::drive_line;

// Status answer before any start. A stop with nothing running leaves it unchanged, as lines[2]
// checks.
const std::string kIdle =
    R"({"running":false,"started_at":null,"proto":null,"aggregate_mbps":0.0,"per_client_mbps":[],"error":null})";
// Error text each new station carries; it appears verbatim at the end of a created station's JSON.
const std::string kLastError = "mock \xE2\x80\x94 real association needs Linux + root";

// GoogleTest builds a new fixture for each test, so each test gets its own TempDir, whose path is
// passed to the driver as BRELQADIN_DATA_DIR.
class RigCommands : public ::testing::Test {
 protected:
  // Runs the driver once over all the command lines in input, with optional extra arguments, and
  // returns its output lines. The tests below count on one answer line per command.
  std::vector<std::string> drive(const std::string& input, const std::vector<std::string>& args = {}) {
    auto r = testing::run_drive(input, {{"BRELQADIN_DATA_DIR", dir_.path().string()}}, args);
    EXPECT_EQ(r.exit_code, 0);
    return r.lines;
  }

  // The answer value of an {"ok":...} line; fails the test for an error line.
  static nlohmann::json ok_value(const std::string& line) {
    auto v = json::parse_value(line);
    EXPECT_TRUE(v) << line;
    if (!v || !v->contains("ok")) {
      ADD_FAILURE() << "not an answer: " << line;
      return nullptr;
    }
    return (*v)["ok"];
  }

  // Builds one stations_create_batch line in object form. extra is pasted just before the closing
  // brace, so it must begin with a comma, e.g. ,"psk":"x".
  static std::string create(std::uint32_t count, const std::string& extra = "") {
    return drive_line("stations_create_batch", R"({"req":{"radio_iface":"wlan0","count":)" +
                                                   std::to_string(count) + R"(,"ssid":"lab")" + extra + "}}");
  }

  testing::TempDir dir_;
};

// None of these commands take arguments, and each must answer an ok line; rfind at position 0 is a
// starts-with test.
TEST_F(RigCommands, EveryRowIsACommand) {
  const char* names[] = {"radios_list",  "radios_refresh", "stations_list",    "stations_destroy_all",
                         "traffic_stop", "traffic_status", "measure_snapshot", "monitor_stop"};
  std::string input;
  for (const char* n : names) input += drive_line(n);
  const auto lines = drive(input);
  ASSERT_EQ(lines.size(), std::size(names));
  for (const auto& l : lines) EXPECT_EQ(l.rfind("{\"ok\":", 0), 0u) << l;
}

// Both batches use indexes 0 to 2, so names and MACs repeat while all six ids differ. Position i
// in the full list is index i % 3 of its batch, e.g. position 4 is bq_sta_01 with MAC
// 02:00:00:00:01:01.
TEST_F(RigCommands, TwoBatchesStartAgainAtIndexZero) {
  const auto lines = drive(create(3) + create(3) + drive_line("stations_list"));
  ASSERT_EQ(lines.size(), 3u);
  const auto first = ok_value(lines[0]);
  const auto second = ok_value(lines[1]);
  const auto all = ok_value(lines[2]);
  ASSERT_EQ(first.size(), 3u);
  ASSERT_EQ(second.size(), 3u);
  ASSERT_EQ(all.size(), 6u);
  const std::string ifaces[] = {"bq_sta_00", "bq_sta_01", "bq_sta_02"};
  const std::string macs[] = {"02:00:00:00:00:01", "02:00:00:00:01:01", "02:00:00:00:02:01"};
  std::set<std::string> ids;
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(all[i]["iface"], ifaces[i % 3]);
    EXPECT_EQ(all[i]["mac"], macs[i % 3]);
    ids.insert(all[i]["id"].get<std::string>());
  }
  EXPECT_EQ(ids.size(), 6u);
  // The list holds the batches in the order they were answered.
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(all[i], first[i]);
    EXPECT_EQ(all[i + 3], second[i]);
  }
}

// The unknown key extra is ignored and psk is not written back. The id is generated, so it is read
// from the answer and spliced into the exact text, which lists the keys in declaration order with
// unset fields as null.
TEST_F(RigCommands, NewStationInDeclarationOrder) {
  const auto lines = drive(create(1, R"(,"psk":"hunter2-secret","extra":1)"));
  ASSERT_EQ(lines.size(), 1u);
  const auto id = ok_value(lines[0])[0]["id"].get<std::string>();
  EXPECT_EQ(lines[0],
            R"({"ok":[{"id":")" + id +
                R"(","iface":"bq_sta_00","mac":"02:00:00:00:00:01","associated":false,"ssid":"lab",)"
                R"("bssid":null,"rssi_dbm":null,"mcs":null,"link_mbps":null,"last_error":")" +
                kLastError + R"("}]})");
}

// MACs carry the index as two hex bytes: 255 is 00:ff, 256 is 01:00 and 300 is 01:2c. A null
// mac_prefix falls back to 02:00:00, while an empty one is kept, leaving a leading colon. A
// three-element array request is accepted, and iface names widen past two digits.
TEST_F(RigCommands, PrefixAndHighIndexes) {
  const auto lines = drive(create(301, R"(,"mac_prefix":"aa:bb:cc")") + create(1, R"(,"mac_prefix":null)") +
                           create(1, R"(,"mac_prefix":"")") +
                           drive_line("stations_create_batch", R"({"req":["w",1,"lab"]})"));
  ASSERT_EQ(lines.size(), 4u);
  const auto big = ok_value(lines[0]);
  ASSERT_EQ(big.size(), 301u);
  EXPECT_EQ(big[255]["mac"], "aa:bb:cc:00:ff:01");
  EXPECT_EQ(big[256]["mac"], "aa:bb:cc:01:00:01");
  EXPECT_EQ(big[300]["iface"], "bq_sta_300");
  EXPECT_EQ(big[300]["mac"], "aa:bb:cc:01:2c:01");
  EXPECT_EQ(big[100]["iface"], "bq_sta_100");
  EXPECT_EQ(ok_value(lines[1])[0]["mac"], "02:00:00:00:00:01");
  EXPECT_EQ(ok_value(lines[2])[0]["mac"], ":00:00:01");
  EXPECT_EQ(ok_value(lines[3])[0]["mac"], "02:00:00:00:00:01");
}

// Each refusal answers {"err": message}, and the list, create(0) and list that follow all answer
// [], so nothing was created. Reader errors name the argument and command. A count over the 100000
// cap, even the u32 maximum, gets a message without that prefix that states how many stations
// exist.
TEST_F(RigCommands, BadBatchRequestsCreateNothing) {
  const std::string prefix = "invalid args `req` for command `stations_create_batch`: ";
  struct Case {
    std::string args, error;
  };
  const Case cases[] = {
      {R"({"req":{"radio_iface":"w","count":3}})", prefix + "missing field `ssid`"},
      {R"({"req":["w",3]})",
       prefix + "invalid length 2, expected struct StationBatchRequest with 5 elements"},
      {R"({"req":{"radio_iface":"w","count":-1,"ssid":"s"}})",
       prefix + "invalid value: integer `-1`, expected u32"},
      {R"({"req":{"radio_iface":"w","count":2.5,"ssid":"s"}})",
       prefix + "invalid type: floating point `2.5`, expected u32"},
      {R"({"req":{"radio_iface":"w","count":"3","ssid":"s"}})",
       prefix + "invalid type: string \"3\", expected u32"},
      {R"({"req":null})", prefix + "invalid type: null, expected struct StationBatchRequest"},
      {R"({"request":{"radio_iface":"w","count":3,"ssid":"s"}})",
       prefix + "command stations_create_batch missing required key req"},
      {R"({"req":{"radio_iface":"w","count":100001,"ssid":"s"}})",
       "cannot create 100001 stations: 0 exist and the rig holds at most 100000 stations"},
      {R"({"req":{"radio_iface":"w","count":4294967295,"ssid":"s"}})",
       "cannot create 4294967295 stations: 0 exist and the rig holds at most 100000 stations"},
  };
  std::string input;
  for (const auto& c : cases) input += drive_line("stations_create_batch", c.args);
  input += drive_line("stations_list") + create(0) + drive_line("stations_list");
  const auto lines = drive(input);
  ASSERT_EQ(lines.size(), std::size(cases) + 3);
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(lines[i], "{\"err\":" + json::quoted(cases[i].error) + "}") << cases[i].args;
  EXPECT_EQ(lines[std::size(cases)], R"({"ok":[]})");
  EXPECT_EQ(lines[std::size(cases) + 1], R"({"ok":[]})");
  EXPECT_EQ(lines[std::size(cases) + 2], R"({"ok":[]})");
}

// The secret goes in as psk in object form and as the fourth array element. In the array request
// the fifth element, 5, is not a text, so that line is a refusal and the search covers error text
// as well as the list and snapshot.
TEST_F(RigCommands, PassphraseIsNeverEchoed) {
  const std::string secret = "correct-horse-battery-staple";
  const auto lines =
      drive(create(2, R"(,"psk":")" + secret + "\"") + drive_line("stations_list") +
            drive_line("stations_create_batch", R"({"req":["w",1,"s",")" + secret + R"(",5]})") +
            drive_line("measure_snapshot"));
  ASSERT_EQ(lines.size(), 4u);
  for (const auto& l : lines) EXPECT_EQ(l.find(secret), std::string::npos) << l;
}

// stations_destroy_all answers how many stations it removed: 0 on an empty rig, 5 after batches of
// 3 and 2, and 0 again once emptied. lines[1] and lines[2] are the unchecked create answers.
TEST_F(RigCommands, DestroyAll) {
  const auto lines =
      drive(drive_line("stations_destroy_all") + create(3) + create(2) + drive_line("stations_destroy_all") +
            drive_line("stations_list") + drive_line("stations_destroy_all"));
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], R"({"ok":0})");
  EXPECT_EQ(lines[3], R"({"ok":5})");
  EXPECT_EQ(lines[4], R"({"ok":[]})");
  EXPECT_EQ(lines[5], R"({"ok":0})");
}

// With --concurrent the calls may interleave, so a destroy can remove anywhere from none to all
// stations created so far. The test checks only that the 40 creates made 200 stations and that
// removals total no more than that.
TEST_F(RigCommands, ConcurrentCreateAndDestroyLoseNoCount) {
  std::string input;
  constexpr int kRounds = 40;
  for (int i = 0; i < kRounds; ++i) input += create(5) + drive_line("stations_destroy_all");
  // Sequential tail after the concurrent calls have all answered.
  const auto lines = drive(input, {"--concurrent"});
  ASSERT_EQ(lines.size(), 2u * kRounds);
  std::uint64_t removed = 0;
  std::uint64_t created = 0;
  for (const auto& l : lines) {
    const auto v = ok_value(l);
    // Creates answer an array and destroys a count, which is how the answers are told apart.
    if (v.is_array())
      created += v.size();
    else
      removed += v.get<std::uint64_t>();
  }
  EXPECT_EQ(created, 5u * kRounds);
  EXPECT_LE(removed, created);
}

// All four answers are the same text, so refreshing leaves the mock list of two radios unchanged.
TEST_F(RigCommands, RadiosListRefreshesOnce) {
  const auto lines = drive(drive_line("radios_list") + drive_line("radios_refresh") +
                           drive_line("radios_refresh") + drive_line("radios_list"));
  ASSERT_EQ(lines.size(), 4u);
  const auto first = ok_value(lines[0]);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0]["iface"], "wlan0 (mock)");
  EXPECT_EQ(first[1]["iface"], "wlan1 (mock)");
  EXPECT_EQ(first[0]["notes"], "Mock \xE2\x80\x94 MT7925 detection requires Linux + kernel 6.7+");
  for (const auto& l : lines) EXPECT_EQ(l, lines[0]);
}

// A tcp start sets running with a started_at between the two clock reads around the drive. The
// stop keeps started_at and proto and only clears running. The second start gives proto in
// single-key map form and reports udp. lines[5] and lines[7], the stop and start answers, are
// unchecked.
TEST_F(RigCommands, TrafficStartAndStop) {
  const auto before = now_ts();
  const auto lines = drive(
      drive_line("traffic_status") + drive_line("traffic_stop") + drive_line("traffic_status") +
      drive_line("traffic_start", R"({"cfg":{"proto":"tcp","target_host":"127.0.0.1","target_port":5201}})") +
      drive_line("traffic_status") + drive_line("traffic_stop") + drive_line("traffic_status") +
      drive_line("traffic_start", R"({"cfg":{"proto":{"udp":null},"target_host":"h","target_port":1}})") +
      drive_line("traffic_status"));
  const auto after = now_ts();
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[0], R"({"ok":)" + kIdle + "}");
  EXPECT_EQ(lines[1], R"({"ok":null})");
  EXPECT_EQ(lines[2], R"({"ok":)" + kIdle + "}");
  EXPECT_EQ(lines[3], R"({"ok":null})");

  const auto running = ok_value(lines[4]);
  // started_at cannot be known ahead, so it is read back and spliced into both exact texts.
  const auto started = running["started_at"].get<std::int64_t>();
  EXPECT_GE(started, before);
  EXPECT_LE(started, after);
  const std::string ts = std::to_string(started);
  EXPECT_EQ(lines[4], R"({"ok":{"running":true,"started_at":)" + ts +
                          R"(,"proto":"tcp","aggregate_mbps":0.0,"per_client_mbps":[],"error":null}})");
  EXPECT_EQ(lines[6], R"({"ok":{"running":false,"started_at":)" + ts +
                          R"(,"proto":"tcp","aggregate_mbps":0.0,"per_client_mbps":[],"error":null}})");
  EXPECT_EQ(ok_value(lines[8])["proto"], "udp");
  EXPECT_EQ(ok_value(lines[8])["running"], true);
}

// Each case runs stop, start, status, so each start finds traffic stopped and the status shows
// whether it took effect. Variant names are case-sensitive, port 70000 is past u16, and the array
// form accepts three elements but not two.
TEST_F(RigCommands, TrafficStartArguments) {
  const std::string prefix = "invalid args `cfg` for command `traffic_start`: ";
  const std::string variants = "expected one of `udp`, `tcp`, `http`, `voip`, `video`";
  struct Case {
    std::string cfg, error;  // empty error: accepted
  };
  const Case cases[] = {
      {R"({"proto":"http","target_host":"h","target_port":80})", ""},
      {R"({"proto":{"udp":null},"target_host":"h","target_port":80})", ""},
      {R"(["voip","h",5060])", ""},
      {R"({"proto":"udp","target_host":"h"})", prefix + "missing field `target_port`"},
      {R"({"proto":"UDP","target_host":"h","target_port":1})", prefix + "unknown variant `UDP`, " + variants},
      {R"({"proto":"quic","target_host":"h","target_port":1})",
       prefix + "unknown variant `quic`, " + variants},
      {R"({"proto":"udp","target_host":"h","target_port":70000})",
       prefix + "invalid value: integer `70000`, expected u16"},
      {R"(["udp","h"])", prefix + "invalid length 2, expected struct TrafficConfig with 7 elements"},
  };
  std::string input;
  for (const auto& c : cases) {
    input += drive_line("traffic_stop");
    input += drive_line("traffic_start", R"({"cfg":)" + c.cfg + "}");
    input += drive_line("traffic_status");
  }
  const auto lines = drive(input);
  ASSERT_EQ(lines.size(), 3 * std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    const auto status = ok_value(lines[3 * i + 2]);
    if (c.error.empty()) {
      EXPECT_EQ(lines[3 * i + 1], R"({"ok":null})") << c.cfg;
      EXPECT_EQ(status["running"], true) << c.cfg;
    } else {
      EXPECT_EQ(lines[3 * i + 1], "{\"err\":" + json::quoted(c.error) + "}") << c.cfg;
      EXPECT_EQ(status["running"], false) << c.cfg;  // unchanged by the refusal
    }
  }
}

// One row per station, in list order and keyed by station id, with zero rates and null link
// fields. The timestamp is bracketed by clock reads like started_at.
TEST_F(RigCommands, SnapshotRowsFollowTheStationList) {
  const auto before = now_ts();
  const auto lines = drive(drive_line("measure_snapshot") + create(3) + drive_line("measure_snapshot"));
  const auto after = now_ts();
  ASSERT_EQ(lines.size(), 3u);
  const auto empty = ok_value(lines[0]);
  const std::string ts0 = std::to_string(empty["timestamp"].get<std::int64_t>());
  EXPECT_EQ(lines[0], R"({"ok":{"timestamp":)" + ts0 +
                          R"(,"aggregate_mbps":0.0,"aggregate_pps":0,"loss_pct":0.0,"latency_p50_ms":0.0,)"
                          R"("latency_p95_ms":0.0,"latency_p99_ms":0.0,"jitter_ms":0.0,"per_station":[]}})");
  EXPECT_GE(empty["timestamp"].get<std::int64_t>(), before);
  EXPECT_LE(empty["timestamp"].get<std::int64_t>(), after);

  const auto stations = ok_value(lines[1]);
  const auto snap = ok_value(lines[2]);
  ASSERT_EQ(snap["per_station"].size(), 3u);
  const std::string text = lines[2];
  // Compares everything from the per_station key to the end, so the closing of the snapshot and of
  // the ok wrapper is checked too.
  const std::string rows_from = text.substr(text.find("\"per_station\":"));
  std::string expected_rows = "\"per_station\":[";
  for (std::size_t i = 0; i < 3; ++i) {
    if (i) expected_rows += ",";
    expected_rows += R"({"station_id":")" + stations[i]["id"].get<std::string>() +
                     R"(","mbps":0.0,"rssi_dbm":null,"mcs":null,"link_mbps":null,"loss_pct":0.0})";
  }
  EXPECT_EQ(rows_from, expected_rows + "]}}");
  EXPECT_EQ(snap["aggregate_mbps"], 0.0);
  EXPECT_EQ(snap["aggregate_pps"], 0);
}

// channel may be absent or null, and its u32 maximum is accepted with the unknown key x ignored. A
// negative or text channel and a missing or null iface are refused, with the prefix naming that
// argument. monitor_stop answers null before any start and again when repeated.
TEST_F(RigCommands, MonitorArguments) {
  const std::string prefix = "invalid args `";
  const auto lines = drive(drive_line("monitor_stop") + drive_line("monitor_start", R"({"iface":"wlan1"})") +
                           drive_line("monitor_start", R"({"iface":"wlan1","channel":null})") +
                           drive_line("monitor_start", R"({"iface":"wlan1","channel":4294967295,"x":1})") +
                           drive_line("monitor_start", R"({"iface":"wlan1","channel":-1})") +
                           drive_line("monitor_start", R"({"iface":"wlan1","channel":"36"})") +
                           drive_line("monitor_start", R"({"channel":36})") +
                           drive_line("monitor_start", R"({"iface":null})") + drive_line("monitor_stop") +
                           drive_line("monitor_stop"));
  const std::vector<std::string> expected{
      R"({"ok":null})",
      R"({"ok":null})",
      R"({"ok":null})",
      R"({"ok":null})",
      R"({"err":"invalid args `channel` for command `monitor_start`: invalid value: integer `-1`, expected u32"})",
      R"({"err":"invalid args `channel` for command `monitor_start`: invalid type: string \"36\", expected u32"})",
      R"({"err":"invalid args `iface` for command `monitor_start`: command monitor_start missing required key iface"})",
      R"({"err":"invalid args `iface` for command `monitor_start`: invalid type: null, expected a string"})",
      R"({"ok":null})",
      R"({"ok":null})",
  };
  EXPECT_EQ(lines, expected);
}

}  // namespace
}  // namespace brelqadin
