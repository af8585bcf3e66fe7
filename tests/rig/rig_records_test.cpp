// JSON forms and readers of the rig's records.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "rig/radio.hpp"
#include "rig/snapshot.hpp"
#include "rig/station.hpp"
#include "rig/station_store.hpp"
#include "rig/traffic.hpp"

namespace brelqadin {
namespace {

// Parses text into a json::Node. On failure the test is marked and an empty Node is returned, so
// the reader under test still gets a value.
json::Node parsed(const std::string& text) {
  auto n = json::parse(text);
  EXPECT_TRUE(n) << text;
  return n ? *n : json::Node{};
}

// Key order of the top-level object of a JSON text.
std::vector<std::string> keys_of(const std::string& text) {
  std::vector<std::string> keys;
  // The order checks below depend on members keeping the order of the text.
  for (const auto& [k, v] : parsed(text).members) keys.push_back(k);
  return keys;
}

// Sets only the required fields. bssid, rssi_dbm, mcs and link_mbps stay empty and associated
// stays false, which the expected texts show as null and false.
Station sample_station() {
  Station s;
  s.id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  s.iface = "bq_sta_07";
  s.mac = "02:00:00:00:07:01";
  s.ssid = "lab";
  s.last_error = "mock \u2014 real association needs Linux + root";
  return s;
}

// json::to_text writes fields in declaration order, while to_value builds an nlohmann value whose
// dump lists keys sorted; the same twelve keys appear in both.
TEST(RigRecords, RadioKeysInBothOrders) {
  const Radio r = mock_radios().front();
  EXPECT_EQ(keys_of(json::to_text(r)),
            (std::vector<std::string>{"iface", "phy", "driver", "chipset", "bands", "mimo", "max_channel_mhz",
                                      "mlo", "monitor_capable", "injection_capable", "present", "notes"}));
  EXPECT_EQ(
      keys_of(json::dump(r.to_value())),
      (std::vector<std::string>{"bands", "chipset", "driver", "iface", "injection_capable", "max_channel_mhz",
                                "mimo", "mlo", "monitor_capable", "notes", "phy", "present"}));
}

// list_text joins records into a JSON array with no spaces, and both mock radios report present as
// false.
TEST(RigRecords, MockRadios) {
  EXPECT_EQ(json::list_text(mock_radios()),
            R"j([{"iface":"wlan0 (mock)","phy":"phy0","driver":"mt7925e","chipset":"MediaTek MT7925",)j"
            R"j("bands":["2.4 GHz","5 GHz","6 GHz"],"mimo":"2x2","max_channel_mhz":160,"mlo":true,)j"
            R"j("monitor_capable":true,"injection_capable":true,"present":false,)j"
            "\"notes\":\"Mock \xE2\x80\x94 MT7925 detection requires Linux + kernel 6.7+\"},"
            R"j({"iface":"wlan1 (mock)","phy":"phy1","driver":"mt7921e","chipset":"MediaTek MT7921",)j"
            R"j("bands":["2.4 GHz","5 GHz"],"mimo":"2x2","max_channel_mhz":160,"mlo":false,)j"
            R"j("monitor_capable":true,"injection_capable":true,"present":false,)j"
            "\"notes\":\"Mock \xE2\x80\x94 planned as passive monitor/sniffer\"}]");
}

// Once the optional fields are set, the value form writes them in sorted key order with their
// numbers; an empty list dumps as [].
TEST(RigRecords, StationBothForms) {
  Station s = sample_station();
  EXPECT_EQ(json::to_text(s),
            R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","iface":"bq_sta_07","mac":"02:00:00:00:07:01",)"
            R"("associated":false,"ssid":"lab","bssid":null,"rssi_dbm":null,"mcs":null,"link_mbps":null,)"
            "\"last_error\":\"mock \xE2\x80\x94 real association needs Linux + root\"}");
  s.rssi_dbm = -61;
  s.mcs = 9;
  s.link_mbps = 1201;
  s.bssid = "aa:bb:cc:dd:ee:ff";
  EXPECT_EQ(
      json::dump(stations_to_value({s})),
      R"([{"associated":false,"bssid":"aa:bb:cc:dd:ee:ff","id":"0f8fad5b-d9cb-469f-a165-70867728950e",)"
      "\"iface\":\"bq_sta_07\",\"last_error\":\"mock \xE2\x80\x94 real association needs Linux + root\","
      R"("link_mbps":1201,"mac":"02:00:00:00:07:01","mcs":9,"rssi_dbm":-61,"ssid":"lab"}])");
  EXPECT_EQ(json::dump(stations_to_value({})), "[]");
}

// Sets the rssi_dbm key on the given object, null for std::nullopt. The second call replaces the
// value, so obj still holds one key.
TEST(RigRecords, RssiFieldToValue) {
  nlohmann::json obj = nlohmann::json::object();
  rssi_field_to_value(obj, std::nullopt);
  EXPECT_EQ(json::dump(obj), R"({"rssi_dbm":null})");
  rssi_field_to_value(obj, -90);
  EXPECT_EQ(json::dump(obj), R"({"rssi_dbm":-90})");
}

// station_iface pads the index to two digits (00, 07, 42) and writes wider ones in full.
// station_mac joins the prefix, the low 16 bits of the index as two hex bytes, and 01: 42 gives
// 00:2a, 1000 gives 03:e8, and 65536 wraps to 00:00. The prefix is used unchecked, so x gives
// x:ff:ff:01 and an empty one leaves a leading colon.
TEST(RigRecords, StationNamesAndMacs) {
  struct Case {
    std::uint32_t index;
    std::string prefix, iface, mac;
  };
  const Case cases[] = {
      {0, "02:00:00", "bq_sta_00", "02:00:00:00:00:01"},
      {7, "02:00:00", "bq_sta_07", "02:00:00:00:07:01"},
      {42, "02:00:00", "bq_sta_42", "02:00:00:00:2a:01"},
      {100, "02:00:00", "bq_sta_100", "02:00:00:00:64:01"},
      {255, "02:00:00", "bq_sta_255", "02:00:00:00:ff:01"},
      {256, "02:00:00", "bq_sta_256", "02:00:00:01:00:01"},
      {300, "aa:bb:cc", "bq_sta_300", "aa:bb:cc:01:2c:01"},
      {1000, "02:00:00", "bq_sta_1000", "02:00:00:03:e8:01"},
      {65535, "02:00:00", "bq_sta_65535", "02:00:00:ff:ff:01"},
      {65536, "02:00:00", "bq_sta_65536", "02:00:00:00:00:01"},
      {4294967295u, "x", "bq_sta_4294967295", "x:ff:ff:01"},
      {1, "", "bq_sta_01", ":00:01:01"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(station_iface(c.index), c.iface) << c.index;
    EXPECT_EQ(station_mac(c.prefix, c.index), c.mac) << c.index;
  }
}

// The reader fills r and returns an error text, or nothing on success. Object form: radio_iface,
// count and ssid are required, with radio_iface reported before count when both are missing.
// Unknown keys are ignored, a null psk or mac_prefix reads as absent, and an empty prefix is kept.
// Array form: elements are positional (radio_iface, count, ssid, psk, mac_prefix), three to five
// of them, and a badly typed element is reported before excess length. count must be an integer
// within u32, so 4.0 and 4294967296 fail.
TEST(RigRecords, StationBatchRequestReading) {
  struct Case {
    std::string text;
    std::string error;  // empty: reads
    std::uint32_t count = 0;
    std::optional<std::string> prefix = std::nullopt;
  };
  const Case cases[] = {
      {R"({"radio_iface":"wlan0","count":3,"ssid":"lab"})", "", 3, std::nullopt},
      {R"({"radio_iface":"wlan0","count":3,"ssid":"lab","mac_prefix":null,"psk":null})", "", 3, std::nullopt},
      {R"({"radio_iface":"w","count":0,"ssid":"","mac_prefix":"","extra":{"deep":[1,2]},"x":null})", "", 0,
       ""},
      {R"({"count":4294967295,"ssid":"s","radio_iface":"w","mac_prefix":"aa:bb:cc"})", "", 4294967295u,
       "aa:bb:cc"},
      {R"(["w",2,"s"])", "", 2, std::nullopt},
      {R"(["w",2,"s",null,"aa"])", "", 2, "aa"},
      {R"(["w",2,"s","pw"])", "", 2, std::nullopt},
      {R"({"radio_iface":"w","count":3})", "missing field `ssid`"},
      {R"({"ssid":"s"})", "missing field `radio_iface`"},
      {R"({"radio_iface":"w","ssid":"s"})", "missing field `count`"},
      {R"(["w",2])", "invalid length 2, expected struct StationBatchRequest with 5 elements"},
      {R"([])", "invalid length 0, expected struct StationBatchRequest with 5 elements"},
      {R"(["w",2,"s",null,null,1])", "invalid length 6, expected fewer elements in array"},
      {R"(["w",-2,"s",null,null,1])", "invalid value: integer `-2`, expected u32"},
      {R"(["w",2,"s",null,false,1])", "invalid type: boolean `false`, expected a string"},
      {"null", "invalid type: null, expected struct StationBatchRequest"},
      {"5", "invalid type: integer `5`, expected struct StationBatchRequest"},
      {R"("req")", "invalid type: string \"req\", expected struct StationBatchRequest"},
      {"true", "invalid type: boolean `true`, expected struct StationBatchRequest"},
      {R"({"radio_iface":"w","count":-1,"ssid":"s"})", "invalid value: integer `-1`, expected u32"},
      {R"({"radio_iface":"w","count":2.5,"ssid":"s"})", "invalid type: floating point `2.5`, expected u32"},
      {R"({"radio_iface":"w","count":4.0,"ssid":"s"})", "invalid type: floating point `4.0`, expected u32"},
      {R"({"radio_iface":"w","count":"5","ssid":"s"})", "invalid type: string \"5\", expected u32"},
      {R"({"radio_iface":"w","count":4294967296,"ssid":"s"})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"radio_iface":1,"count":1,"ssid":"s"})", "invalid type: integer `1`, expected a string"},
      {R"({"radio_iface":"w","count":1,"ssid":null})", "invalid type: null, expected a string"},
      {R"({"radio_iface":"w","count":1,"ssid":"s","psk":7})", "invalid type: integer `7`, expected a string"},
      {R"({"radio_iface":"w","count":1,"ssid":"s","mac_prefix":[]})",
       "invalid type: sequence, expected a string"},
  };
  for (const auto& c : cases) {
    StationBatchRequest r;
    const auto e = read_station_batch_request(parsed(c.text), r);
    if (c.error.empty()) {
      EXPECT_FALSE(e) << c.text << ": " << e.value_or("");
      EXPECT_EQ(r.count, c.count) << c.text;
      EXPECT_EQ(r.mac_prefix, c.prefix) << c.text;
    } else {
      // value_or("(read)") makes a read that wrongly succeeded show as (read) in the mismatch.
      EXPECT_EQ(e.value_or("(read)"), c.error) << c.text;
    }
  }
}

// A protocol is either a lowercase name or a map whose single key is the name, as in
// {"voip":null}. An unknown name in either form lists the five accepted ones. A map with zero or
// two keys is refused, as is any other JSON type. Results are compared through to_text.
TEST(RigRecords, TrafficProtoReading) {
  struct Case {
    std::string text;
    std::string error;
    TrafficProto proto = TrafficProto::udp;
  };
  const std::string expected_list = "expected one of `udp`, `tcp`, `http`, `voip`, `video`";
  const Case cases[] = {
      {R"("udp")", "", TrafficProto::udp},
      {R"("tcp")", "", TrafficProto::tcp},
      {R"("http")", "", TrafficProto::http},
      {R"("voip")", "", TrafficProto::voip},
      {R"("video")", "", TrafficProto::video},
      {R"({"voip":null})", "", TrafficProto::voip},
      {R"("UDP")", "unknown variant `UDP`, " + expected_list},
      {R"("quic")", "unknown variant `quic`, " + expected_list},
      {R"({"quic":null})", "unknown variant `quic`, " + expected_list},
      {R"({})", "invalid value: map, expected map with a single key"},
      {R"({"udp":null,"tcp":null})", "invalid value: map, expected map with a single key"},
      {"3", "invalid type: integer `3`, expected string or map"},
      {"null", "invalid type: null, expected string or map"},
      {R"(["udp"])", "invalid type: sequence, expected string or map"},
  };
  for (const auto& c : cases) {
    TrafficProto p = TrafficProto::udp;
    const auto e = read_traffic_proto(parsed(c.text), p);
    if (c.error.empty()) {
      EXPECT_FALSE(e) << c.text << ": " << e.value_or("");
      EXPECT_EQ(to_text(p), to_text(c.proto)) << c.text;
    } else {
      EXPECT_EQ(e.value_or("(read)"), c.error) << c.text;
    }
  }
}

TEST(RigRecords, TrafficConfigReading) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {R"({"proto":"tcp","target_host":"10.0.0.2","target_port":5201})", ""},
      {R"({"proto":{"udp":null},"target_host":"h","target_port":0,"unknown":[{}]})", ""},
      {R"(["udp","h",65535])", ""},
      {R"(["udp","h",1,2.5,1400,10,"burst"])", ""},
      {R"({"proto":"udp","target_host":"h","target_port":1,"bitrate_mbps_per_client":1e300,)"
       R"("packet_size_bytes":null,"duration_secs":null,"pattern":null})",
       ""},
      {R"({"proto":"udp","target_host":"h"})", "missing field `target_port`"},
      {R"({"target_port":1})", "missing field `proto`"},
      {R"({"proto":"udp","target_port":1})", "missing field `target_host`"},
      {R"({"proto":"udp","target_host":"h","target_port":70000})",
       "invalid value: integer `70000`, expected u16"},
      {R"({"proto":"udp","target_host":"h","target_port":-1})", "invalid value: integer `-1`, expected u16"},
      {R"({"proto":"udp","target_host":"h","target_port":80.0})",
       "invalid type: floating point `80.0`, expected u16"},
      {R"({"proto":"udp","target_host":"h","target_port":1,"bitrate_mbps_per_client":"5"})",
       "invalid type: string \"5\", expected f32"},
      {R"({"proto":"udp","target_host":"h","target_port":1,"packet_size_bytes":-5})",
       "invalid value: integer `-5`, expected u32"},
      {R"({"proto":"udp","target_host":"h","target_port":1,"duration_secs":1.5})",
       "invalid type: floating point `1.5`, expected u32"},
      {R"({"proto":"udp","target_host":"h","target_port":1,"pattern":3})",
       "invalid type: integer `3`, expected a string"},
      {R"({"proto":"quic","target_host":"h","target_port":1})",
       "unknown variant `quic`, expected one of `udp`, `tcp`, `http`, `voip`, `video`"},
      {R"(["udp","h"])", "invalid length 2, expected struct TrafficConfig with 7 elements"},
      {R"(["udp","h",1,null,null,null,null,null])", "invalid length 8, expected fewer elements in array"},
      {R"(["udp","h",70000,null,null,null,null,null])", "invalid value: integer `70000`, expected u16"},
      {R"(["quic","h",1,null,null,null,null,null])",
       "unknown variant `quic`, expected one of `udp`, `tcp`, `http`, `voip`, `video`"},
      {R"({"proto":"udp","target_host":"h","target_port":-0})",
       "invalid type: floating point `-0.0`, expected u16"},
      {"[]", "invalid length 0, expected struct TrafficConfig with 7 elements"},
      {"null", "invalid type: null, expected struct TrafficConfig"},
      {R"("udp")", "invalid type: string \"udp\", expected struct TrafficConfig"},
  };
  for (const auto& c : cases) {
    TrafficConfig cfg;
    const auto e = read_traffic_config(parsed(c.text), cfg);
    if (c.error.empty())
      EXPECT_FALSE(e) << c.text << ": " << e.value_or("");
    else
      EXPECT_EQ(e.value_or("(read)"), c.error) << c.text;
  }

  // A seven-element array fills, in order, proto, host, port, bitrate, packet size, duration and
  // pattern.
  TrafficConfig cfg;
  ASSERT_FALSE(read_traffic_config(parsed(R"(["video","h",9,0.5,1400,30,"ramp"])"), cfg));
  EXPECT_EQ(cfg.proto, TrafficProto::video);
  EXPECT_EQ(cfg.target_host, "h");
  EXPECT_EQ(cfg.target_port, 9);
  EXPECT_EQ(cfg.bitrate_mbps_per_client, 0.5f);
  EXPECT_EQ(cfg.packet_size_bytes, 1400u);
  EXPECT_EQ(cfg.duration_secs, 30u);
  EXPECT_EQ(cfg.pattern, "ramp");
}

// A default status is idle with null started_at, proto and error, and an empty client list.
TEST(RigRecords, TrafficStatusForms) {
  EXPECT_EQ(
      json::to_text(TrafficStatus{}),
      R"({"running":false,"started_at":null,"proto":null,"aggregate_mbps":0.0,"per_client_mbps":[],"error":null})");
  EXPECT_EQ(
      json::dump(TrafficStatus{}.to_value()),
      R"({"aggregate_mbps":0.0,"error":null,"per_client_mbps":[],"proto":null,"running":false,"started_at":null})");

  // Floats: shortest 32-bit form locally, widened exactly in the value form; NaN and infinities as null.
  struct Case {
    float f;
    std::string local, value;
  };
  // For 1e13f the local form is 1e+13, while the widened double is exactly 9999999827968.0. 5.0f
  // and 123456.0f are exact in both forms and keep their .0.
  const Case cases[] = {
      {0.1f, "0.1", "0.10000000149011612"},
      {5.0f, "5.0", "5.0"},
      {-0.0f, "-0.0", "-0.0"},
      {0.000001f, "0.000001", "9.999999974752427e-7"},
      {1e-7f, "1e-7", "1.0000000116860974e-7"},
      {123456.0f, "123456.0", "123456.0"},
      {1e13f, "1e+13", "9999999827968.0"},
      {2.5e20f, "2.5e+20", "2.5000000501021934e+20"},
      {std::numeric_limits<float>::quiet_NaN(), "null", "null"},
      {std::numeric_limits<float>::infinity(), "null", "null"},
  };
  for (const auto& c : cases) {
    // The same float goes in aggregate_mbps and first in per_client_mbps, so both places are
    // checked; the other fields stay fixed.
    TrafficStatus t;
    t.running = true;
    t.started_at = 1700000000;
    t.proto = TrafficProto::voip;
    t.aggregate_mbps = c.f;
    t.per_client_mbps = {c.f, 1.5f};
    t.error = "e";
    EXPECT_EQ(json::to_text(t),
              R"({"running":true,"started_at":1700000000,"proto":"voip","aggregate_mbps":)" + c.local +
                  R"(,"per_client_mbps":[)" + c.local + R"(,1.5],"error":"e"})")
        << c.local;
    EXPECT_EQ(json::dump(t.to_value()), R"({"aggregate_mbps":)" + c.value +
                                            R"(,"error":"e","per_client_mbps":[)" + c.value +
                                            R"(,1.5],"proto":"voip","running":true,"started_at":1700000000})")
        << c.local;
  }
}

// A negative timestamp is kept, the u64 maximum for aggregate_pps is written exactly, unset
// statistics write 0.0 and an unset mcs writes null. The value form also sorts the keys inside
// each per_station row.
TEST(RigRecords, SnapshotForms) {
  MeasureSnapshot snap;
  snap.timestamp = -5;
  snap.aggregate_mbps = 0.1f;
  snap.aggregate_pps = 18446744073709551615u;
  PerStationSnapshot row;
  row.station_id = "s1";
  row.mbps = 2.5f;
  row.rssi_dbm = -40;
  row.link_mbps = 866;
  snap.per_station = {row};
  EXPECT_EQ(
      json::to_text(snap),
      R"({"timestamp":-5,"aggregate_mbps":0.1,"aggregate_pps":18446744073709551615,"loss_pct":0.0,)"
      R"("latency_p50_ms":0.0,"latency_p95_ms":0.0,"latency_p99_ms":0.0,"jitter_ms":0.0,)"
      R"("per_station":[{"station_id":"s1","mbps":2.5,"rssi_dbm":-40,"mcs":null,"link_mbps":866,"loss_pct":0.0}]})");
  EXPECT_EQ(
      json::dump(snap.to_value()),
      R"({"aggregate_mbps":0.10000000149011612,"aggregate_pps":18446744073709551615,"jitter_ms":0.0,)"
      R"("latency_p50_ms":0.0,"latency_p95_ms":0.0,"latency_p99_ms":0.0,"loss_pct":0.0,)"
      R"("per_station":[{"link_mbps":866,"loss_pct":0.0,"mbps":2.5,"mcs":null,"rssi_dbm":-40,"station_id":"s1"}],)"
      R"("timestamp":-5})");
}

}  // namespace
}  // namespace brelqadin
