#pragma once
// The agent's largest answer: a list of 100,000 stations, as the JSON text of its value form.

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "core/uuid.hpp"
#include "rig/station.hpp"

namespace bench {

inline std::string largest_station_list_text() {
  using brelqadin::Station;
  std::vector<Station> list;
  for (int i = 0; i < 100'000; ++i) {
    Station s;
    s.id = brelqadin::new_uuid_v4();
    s.iface = "sta" + std::to_string(i);
    char mac[18];
    std::snprintf(mac, sizeof mac, "02:00:00:%02x:%02x:%02x", (i >> 16) & 0xff, (i >> 8) & 0xff, i & 0xff);
    s.mac = mac;
    s.associated = true;
    s.ssid = "rig-ssid";
    s.bssid = "02:11:22:33:44:55";
    s.rssi_dbm = -40 - i % 30;
    s.mcs = static_cast<std::uint32_t>(i % 12);
    s.link_mbps = 866;
    list.push_back(std::move(s));
  }
  return brelqadin::stations_to_value(list).dump();
}

}  // namespace bench
