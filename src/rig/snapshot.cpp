/*
 * Builds the rig's measurement snapshot from the shared state and gives it and its per-station
 * rows two JSON forms. build_measure_snapshot reads the traffic status and then the station list,
 * pairing traffic rates with stations by position. write streams keys in the order written, while
 * to_value builds nlohmann objects; both must carry the same keys.
 */
#include "rig/snapshot.hpp"

#include "core/clock.hpp"
#include "json/value_form.hpp"

namespace brelqadin {

void PerStationSnapshot::write(json::Writer& w) const {
  w.begin_object();
  w.key("station_id"), w.string(station_id);
  w.key("mbps"), w.f32(mbps);
  w.key("rssi_dbm"), w.optional(rssi_dbm);
  w.key("mcs"), w.optional(mcs);
  w.key("link_mbps"), w.optional(link_mbps);
  w.key("loss_pct"), w.f32(loss_pct);
  w.end_object();
}

nlohmann::json PerStationSnapshot::to_value() const {
  nlohmann::json v{
      {"station_id", station_id},          {"mbps", f32_value(mbps)},         {"mcs", opt_value(mcs)},
      {"link_mbps", opt_value(link_mbps)}, {"loss_pct", f32_value(loss_pct)},
  };
  // rssi_dbm goes in through the helper from station.cpp, which always sets the key, null when
  // absent, so this object holds the same keys that write emits.
  rssi_field_to_value(v, rssi_dbm);
  return v;
}

void MeasureSnapshot::write(json::Writer& w) const {
  w.begin_object();
  w.key("timestamp"), w.i64(timestamp);
  w.key("aggregate_mbps"), w.f32(aggregate_mbps);
  w.key("aggregate_pps"), w.u64(aggregate_pps);
  w.key("loss_pct"), w.f32(loss_pct);
  w.key("latency_p50_ms"), w.f32(latency_p50_ms);
  w.key("latency_p95_ms"), w.f32(latency_p95_ms);
  w.key("latency_p99_ms"), w.f32(latency_p99_ms);
  w.key("jitter_ms"), w.f32(jitter_ms);
  w.key("per_station");
  w.begin_array();
  for (const auto& row : per_station) row.write(w);
  w.end_array();
  w.end_object();
}

nlohmann::json MeasureSnapshot::to_value() const {
  nlohmann::json rows = nlohmann::json::array();
  for (const auto& row : per_station) rows.push_back(row.to_value());
  return nlohmann::json{
      {"timestamp", timestamp},
      {"aggregate_mbps", f32_value(aggregate_mbps)},
      {"aggregate_pps", aggregate_pps},
      {"loss_pct", f32_value(loss_pct)},
      {"latency_p50_ms", f32_value(latency_p50_ms)},
      {"latency_p95_ms", f32_value(latency_p95_ms)},
      {"latency_p99_ms", f32_value(latency_p99_ms)},
      {"jitter_ms", f32_value(jitter_ms)},
      {"per_station", std::move(rows)},
  };
}

MeasureSnapshot build_measure_snapshot(const AppState& state) {
  const TrafficStatus traffic = state.traffic.copy();
  const std::vector<Station> stations = state.stations.list.copy();
  MeasureSnapshot snap;
  snap.per_station.reserve(stations.size());
  for (std::size_t i = 0; i < stations.size(); ++i) {
    const Station& s = stations[i];
    PerStationSnapshot row;
    row.station_id = s.id;
    // Rates are matched by index: the i-th entry of per_client_mbps goes to the i-th station,
    // stations past its end get 0, and extra rates are ignored. With three stations and rates
    // {12.5, 8}, the rows read 12.5, 8 and 0.
    row.mbps = i < traffic.per_client_mbps.size() ? traffic.per_client_mbps[i] : 0.0f;
    row.rssi_dbm = s.rssi_dbm;
    row.mcs = s.mcs;
    row.link_mbps = s.link_mbps;
    snap.per_station.push_back(std::move(row));
  }
  // Only timestamp and aggregate_mbps come from the state; pps, loss, the latencies, jitter and
  // each row's loss_pct keep their zero defaults.
  snap.timestamp = now_ts();
  snap.aggregate_mbps = traffic.aggregate_mbps;
  return snap;
}

}  // namespace brelqadin
