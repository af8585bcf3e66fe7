#pragma once
// Virtual client stations: the record, the batch request, and the station store of the shared state.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/guarded.hpp"
#include "json/node.hpp"
#include "json/record_reader.hpp"
#include "json/writer.hpp"

namespace brelqadin {

struct Station {
  std::string id;  // random version-4 UUID, lower-case hyphenated
  std::string iface;
  std::string mac;
  bool associated = false;
  std::optional<std::string> ssid;
  std::optional<std::string> bssid;
  std::optional<std::int32_t> rssi_dbm;
  std::optional<std::uint32_t> mcs;
  std::optional<std::uint32_t> link_mbps;
  std::optional<std::string> last_error;

  void write(json::Writer& w) const;
  nlohmann::json to_value() const;
};

// The argument of a batch creation. The passphrase is checked for its type while reading and then
// dropped: nothing here needs it, so it is never kept.
struct StationBatchRequest {
  std::string radio_iface;
  std::uint32_t count = 0;
  std::string ssid;
  std::optional<std::string> mac_prefix;
};

json::ReadError read_station_batch_request(const json::Node& n, StationBatchRequest& out);

// Operating-system resources of one real station (interface, supplicant). The mock stations own none,
// so no record is ever made; the store still keeps the list so teardown has one place to release them.
struct StationRuntime {
  std::string station_id;
  std::string iface;
  std::optional<std::string> supplicant_config_path;
  std::optional<std::string> control_socket_path;
  std::int32_t supplicant_pid = 0;
};

// The station store: the list and its runtime records, each behind its own lock.
struct StationState {
  Guarded<std::vector<Station>> list;
  Guarded<std::vector<StationRuntime>> runtime;
};

// Puts `rssi_dbm` into a value-form object: the number, or null when absent.
void rssi_field_to_value(nlohmann::json& object, const std::optional<std::int32_t>& rssi);

// The value form of a station list: one object per station, in list order.
nlohmann::json stations_to_value(const std::vector<Station>& stations);

}  // namespace brelqadin
