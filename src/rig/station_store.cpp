#include "rig/station_store.hpp"

#include <cstdio>
#include <utility>

#include "core/uuid.hpp"

namespace brelqadin {

namespace {

const char* const kDefaultMacPrefix = "02:00:00";
const char* const kMockLastError = "mock \u2014 real association needs Linux + root";

std::string limit_text(std::uint32_t count, std::size_t existing) {
  return "cannot create " + std::to_string(count) + " stations: " + std::to_string(existing) +
         " exist and the rig holds at most " + std::to_string(kMaxStations) + " stations";
}

std::string text_limit_text(const char* field) {
  return std::string(field) + " is longer than " + std::to_string(kMaxStationTextBytes) + " bytes";
}

}  // namespace

std::string station_iface(std::uint32_t index) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "bq_sta_%02u", index);
  return buf;
}

std::string station_mac(const std::string& prefix, std::uint32_t index) {
  char buf[16];
  std::snprintf(buf, sizeof buf, ":%02x:%02x:01", (index >> 8) & 0xffu, index & 0xffu);
  return prefix + buf;
}

Result<std::vector<Station>> create_station_batch(AppState& state, const StationBatchRequest& request) {
  // Refuse before building anything: the count comes from any caller, paired consoles included.
  // Every station copies both texts, so their length bounds the store's size as much as the count does.
  if (request.ssid.size() > kMaxStationTextBytes) return fail(text_limit_text("ssid"));
  if (request.mac_prefix && request.mac_prefix->size() > kMaxStationTextBytes)
    return fail(text_limit_text("mac_prefix"));
  const std::size_t existing = state.stations.list.read([](const auto& list) { return list.size(); });
  if (request.count > kMaxStations - existing) return fail(limit_text(request.count, existing));

  const std::string& prefix = request.mac_prefix ? *request.mac_prefix : kDefaultMacPrefix;
  std::vector<Station> batch;
  batch.reserve(request.count);
  for (std::uint32_t i = 0; i < request.count; ++i) {
    Station s;
    s.id = new_uuid_v4();
    s.iface = station_iface(i);
    s.mac = station_mac(prefix, i);
    s.ssid = request.ssid;
    s.last_error = kMockLastError;
    batch.push_back(std::move(s));
  }

  // Another batch may have landed meanwhile; the bound holds at the moment of appending too.
  std::size_t now_existing = 0;
  const bool appended = state.stations.list.write([&](std::vector<Station>& list) {
    now_existing = list.size();
    if (batch.size() > kMaxStations - list.size()) return false;
    list.insert(list.end(), batch.begin(), batch.end());
    return true;
  });
  if (!appended) return fail(limit_text(request.count, now_existing));
  return batch;
}

std::uint32_t destroy_all_stations(AppState& state) {
  std::vector<StationRuntime> runtime =
      state.stations.runtime.write([](std::vector<StationRuntime>& list) { return std::exchange(list, {}); });
  runtime.clear();  // released outside the lock
  // Taken out under one lock, so the count is exactly what was removed even with a batch landing now.
  std::vector<Station> removed =
      state.stations.list.write([](std::vector<Station>& list) { return std::exchange(list, {}); });
  return static_cast<std::uint32_t>(removed.size());
}

}  // namespace brelqadin
