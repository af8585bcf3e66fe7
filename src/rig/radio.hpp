#pragma once
// One radio of the rig's inventory.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "json/writer.hpp"

namespace brelqadin {

struct Radio {
  std::string iface;
  std::string phy;
  std::string driver;
  std::string chipset;
  std::vector<std::string> bands;
  std::string mimo;
  std::uint32_t max_channel_mhz = 0;
  bool mlo = false;
  bool monitor_capable = false;
  bool injection_capable = false;
  bool present = false;  // false for a mock entry
  std::string notes;

  void write(json::Writer& w) const;
  nlohmann::json to_value() const;
};

// The fixed pair of mock radios that stands in for detection.
std::vector<Radio> mock_radios();

}  // namespace brelqadin
