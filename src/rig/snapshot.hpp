#pragma once
// The live measurement snapshot of the whole rig.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/app_state.hpp"
#include "json/writer.hpp"

namespace brelqadin {

struct PerStationSnapshot {
  std::string station_id;
  float mbps = 0.0f;
  std::optional<std::int32_t> rssi_dbm;
  std::optional<std::uint32_t> mcs;
  std::optional<std::uint32_t> link_mbps;
  float loss_pct = 0.0f;

  void write(json::Writer& w) const;
  nlohmann::json to_value() const;
};

struct MeasureSnapshot {
  std::int64_t timestamp = 0;  // Unix seconds when built
  float aggregate_mbps = 0.0f;
  std::uint64_t aggregate_pps = 0;
  float loss_pct = 0.0f;
  float latency_p50_ms = 0.0f;
  float latency_p95_ms = 0.0f;
  float latency_p99_ms = 0.0f;
  float jitter_ms = 0.0f;
  std::vector<PerStationSnapshot> per_station;  // in station-list order

  void write(json::Writer& w) const;
  nlohmann::json to_value() const;
};

// Pairs the traffic status with the current stations; the two are read one after the other.
MeasureSnapshot build_measure_snapshot(const AppState& state);

}  // namespace brelqadin
