/*
 * Gives stations their two JSON forms and reads the batch-creation request. Station::write streams
 * fields to a json::Writer, while to_value and stations_to_value build nlohmann values, with
 * rssi_dbm set through rssi_field_to_value, which PerStationSnapshot shares.
 * read_station_batch_request checks each field against a spec table and copies the result into out
 * only when the whole record reads.
 */
#include "rig/station.hpp"

#include "json/value_form.hpp"

namespace brelqadin {

void Station::write(json::Writer& w) const {
  w.begin_object();
  w.key("id"), w.string(id);
  w.key("iface"), w.string(iface);
  w.key("mac"), w.string(mac);
  w.key("associated"), w.boolean(associated);
  w.key("ssid"), w.optional(ssid);
  w.key("bssid"), w.optional(bssid);
  w.key("rssi_dbm"), w.optional(rssi_dbm);
  w.key("mcs"), w.optional(mcs);
  w.key("link_mbps"), w.optional(link_mbps);
  w.key("last_error"), w.optional(last_error);
  w.end_object();
}

nlohmann::json Station::to_value() const {
  nlohmann::json v{
      {"id", id},
      {"iface", iface},
      {"mac", mac},
      {"associated", associated},
      {"ssid", opt_value(ssid)},
      {"bssid", opt_value(bssid)},
      {"mcs", opt_value(mcs)},
      {"link_mbps", opt_value(link_mbps)},
      {"last_error", opt_value(last_error)},
  };
  rssi_field_to_value(v, rssi_dbm);
  return v;
}

// operator[] adds the key, or replaces one already present, so calling it after the object is
// built leaves exactly one rssi_dbm.
void rssi_field_to_value(nlohmann::json& object, const std::optional<std::int32_t>& rssi) {
  object["rssi_dbm"] = opt_value(rssi);
}

nlohmann::json stations_to_value(const std::vector<Station>& stations) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& s : stations) out.push_back(s.to_value());
  return out;
}

json::ReadError read_station_batch_request(const json::Node& n, StationBatchRequest& out) {
  using json::Presence;
  StationBatchRequest r;
  // Read only so that a passphrase of the wrong type is refused; it goes out of scope unused.
  std::optional<std::string> psk;
  // radio_iface, count and ssid must be present; psk and mac_prefix are defaulted, and when
  // mac_prefix is absent it stays unset, so create_station_batch falls back to its own prefix.
  const json::FieldSpec fields[] = {
      {"radio_iface", Presence::required,
       [&](const json::Node& v) { return json::read_string(v, r.radio_iface); }},
      {"count", Presence::required, [&](const json::Node& v) { return json::read_u32(v, r.count); }},
      {"ssid", Presence::required, [&](const json::Node& v) { return json::read_string(v, r.ssid); }},
      {"psk", Presence::defaulted,
       [&](const json::Node& v) { return json::read_optional(v, psk, json::read_string); }},
      {"mac_prefix", Presence::defaulted,
       [&](const json::Node& v) { return json::read_optional(v, r.mac_prefix, json::read_string); }},
  };
  // The fields are read into the local r and out is assigned only on success, so a failed read
  // leaves the caller's out untouched.
  if (auto e = json::read_record(n, "struct StationBatchRequest", fields)) return e;
  out = std::move(r);
  return std::nullopt;
}

}  // namespace brelqadin
