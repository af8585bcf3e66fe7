/*
 * Maps traffic kinds to and from their text names, reads a start request from a parsed JSON node
 * field by field, and renders the status either through the streaming writer or as an nlohmann
 * value; both forms carry the same keys, with empty optionals as null.
 */
#include "rig/traffic.hpp"

#include "json/value_form.hpp"

namespace brelqadin {

// Indexes the name table by the enum's value, so kTrafficProtoNames must list the names in enum
// order; tcp, value 1, gives "tcp".
std::string_view to_text(TrafficProto p) { return kTrafficProtoNames[static_cast<std::size_t>(p)]; }

// read_variant yields the position of the matching name, which is cast back to the enum; on error
// out is left untouched.
json::ReadError read_traffic_proto(const json::Node& n, TrafficProto& out) {
  std::size_t i = 0;
  if (auto e = json::read_variant(n, kTrafficProtoNames, i)) return e;
  out = static_cast<TrafficProto>(i);
  return std::nullopt;
}

json::ReadError read_traffic_config(const json::Node& n, TrafficConfig& out) {
  using json::Presence;
  // Fields are read into a local copy that is moved into out only after the whole record succeeds,
  // so a rejected request leaves out unchanged.
  TrafficConfig c;
  // Makes one reader per optional u32 field; each reader holds a reference to that field of c.
  const auto opt_u32 = [](std::optional<std::uint32_t>& f) {
    return [&f](const json::Node& v) { return json::read_optional(v, f, json::read_u32); };
  };
  const json::FieldSpec fields[] = {
      {"proto", Presence::required, [&](const json::Node& v) { return read_traffic_proto(v, c.proto); }},
      {"target_host", Presence::required,
       [&](const json::Node& v) { return json::read_string(v, c.target_host); }},
      {"target_port", Presence::required,
       [&](const json::Node& v) { return json::read_u16(v, c.target_port); }},
      {"bitrate_mbps_per_client", Presence::defaulted,
       [&](const json::Node& v) {
         return json::read_optional(v, c.bitrate_mbps_per_client, json::read_f32);
       }},
      {"packet_size_bytes", Presence::defaulted, opt_u32(c.packet_size_bytes)},
      {"duration_secs", Presence::defaulted, opt_u32(c.duration_secs)},
      {"pattern", Presence::defaulted,
       [&](const json::Node& v) { return json::read_optional(v, c.pattern, json::read_string); }},
  };
  if (auto e = json::read_record(n, "struct TrafficConfig", fields)) return e;
  out = std::move(c);
  return std::nullopt;
}

void TrafficStatus::write(json::Writer& w) const {
  w.begin_object();
  w.key("running"), w.boolean(running);
  w.key("started_at");
  if (started_at)
    w.i64(*started_at);
  else
    w.null();
  w.key("proto");
  if (proto)
    w.string(to_text(*proto));
  else
    w.null();
  w.key("aggregate_mbps"), w.f32(aggregate_mbps);
  w.key("per_client_mbps");
  w.begin_array();
  for (float f : per_client_mbps) w.f32(f);
  w.end_array();
  w.key("error");
  if (error)
    w.string(*error);
  else
    w.null();
  w.end_object();
}

nlohmann::json TrafficStatus::to_value() const {
  nlohmann::json per_client = nlohmann::json::array();
  for (float f : per_client_mbps) per_client.push_back(f32_value(f));
  return nlohmann::json{
      {"running", running},
      {"started_at", opt_value(started_at)},
      {"proto", proto ? nlohmann::json(to_text(*proto)) : nlohmann::json(nullptr)},
      {"aggregate_mbps", f32_value(aggregate_mbps)},
      {"per_client_mbps", std::move(per_client)},
      {"error", opt_value(error)},
  };
}

}  // namespace brelqadin
