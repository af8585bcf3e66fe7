#pragma once
// Creating and destroying the virtual stations of the shared state.

#include <cstdint>
#include <string>
#include <vector>

#include "core/app_state.hpp"
#include "core/result.hpp"
#include "rig/station.hpp"

namespace brelqadin {

// The most stations the store holds in all; a batch that would go beyond it is refused whole.
inline constexpr std::uint32_t kMaxStations = 100'000;
// The longest `ssid` or `mac_prefix` a batch may carry, in bytes.
inline constexpr std::size_t kMaxStationTextBytes = 256;

// "bq_sta_" and the index, at least two digits.
std::string station_iface(std::uint32_t index);
// The prefix, the two low bytes of the index in hex, then ":01".
std::string station_mac(const std::string& prefix, std::uint32_t index);

// Builds `count` stations and appends them to the list as one block; answers the new ones in index order.
Result<std::vector<Station>> create_station_batch(AppState& state, const StationBatchRequest& request);

// Empties both lists and answers how many stations were removed.
std::uint32_t destroy_all_stations(AppState& state);

}  // namespace brelqadin
