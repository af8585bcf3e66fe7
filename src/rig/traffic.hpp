/*
 * Declares the traffic kinds and their name table, the start request read from JSON, and the
 * status kept in the shared state and written back out; the table's order must match the enum
 * because to_text indexes it by enum value.
 */
#pragma once
// The traffic generator: its kinds, a start request and its status.

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/node.hpp"
#include "json/record_reader.hpp"
#include "json/writer.hpp"

namespace brelqadin {

enum class TrafficProto { udp, tcp, http, voip, video };
inline constexpr std::array<std::string_view, 5> kTrafficProtoNames{"udp", "tcp", "http", "voip", "video"};

std::string_view to_text(TrafficProto p);
json::ReadError read_traffic_proto(const json::Node& n, TrafficProto& out);

// Before reading, proto is udp, target_port is 0 and every optional field is empty.
struct TrafficConfig {
  TrafficProto proto = TrafficProto::udp;
  std::string target_host;
  std::uint16_t target_port = 0;
  std::optional<float> bitrate_mbps_per_client;
  std::optional<std::uint32_t> packet_size_bytes;
  std::optional<std::uint32_t> duration_secs;
  std::optional<std::string> pattern;
};

json::ReadError read_traffic_config(const json::Node& n, TrafficConfig& out);

struct TrafficStatus {
  bool running = false;
  std::optional<std::int64_t> started_at;  // Unix seconds of the last start
  // Empty until the first start, so it is written as null.
  std::optional<TrafficProto> proto;
  float aggregate_mbps = 0.0f;
  std::vector<float> per_client_mbps;  // by station index
  std::optional<std::string> error;

  void write(json::Writer& w) const;
  nlohmann::json to_value() const;
};

}  // namespace brelqadin
