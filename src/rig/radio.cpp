/*
 * Gives the Radio record its two JSON forms and supplies the fixed mock inventory. write streams
 * the fields straight into a json::Writer in the order listed here, while to_value builds an
 * nlohmann::json object with the same keys, which that library's default object type keeps sorted
 * by key.
 */
#include "rig/radio.hpp"

namespace brelqadin {

// Each key is paired with the value written right after it; the comma only keeps the pair on one
// line. A field added to Radio needs a line here and in to_value, or the two forms disagree.
void Radio::write(json::Writer& w) const {
  w.begin_object();
  w.key("iface"), w.string(iface);
  w.key("phy"), w.string(phy);
  w.key("driver"), w.string(driver);
  w.key("chipset"), w.string(chipset);
  w.key("bands");
  w.begin_array();
  for (const auto& b : bands) w.string(b);
  w.end_array();
  w.key("mimo"), w.string(mimo);
  w.key("max_channel_mhz"), w.u64(max_channel_mhz);
  w.key("mlo"), w.boolean(mlo);
  w.key("monitor_capable"), w.boolean(monitor_capable);
  w.key("injection_capable"), w.boolean(injection_capable);
  w.key("present"), w.boolean(present);
  w.key("notes"), w.string(notes);
  w.end_object();
}

nlohmann::json Radio::to_value() const {
  return nlohmann::json{
      {"iface", iface},
      {"phy", phy},
      {"driver", driver},
      {"chipset", chipset},
      {"bands", bands},
      {"mimo", mimo},
      {"max_channel_mhz", max_channel_mhz},
      {"mlo", mlo},
      {"monitor_capable", monitor_capable},
      {"injection_capable", injection_capable},
      {"present", present},
      {"notes", notes},
  };
}

// The entries fill Radio's fields by position in declaration order, so the four booleans read mlo,
// monitor_capable, injection_capable, present. Both have present false, and list_radios and
// refresh_radios store this list as the inventory.
std::vector<Radio> mock_radios() {
  return {
      Radio{"wlan0 (mock)",
            "phy0",
            "mt7925e",
            "MediaTek MT7925",
            {"2.4 GHz", "5 GHz", "6 GHz"},
            "2x2",
            160,
            true,
            true,
            true,
            false,
            "Mock \u2014 MT7925 detection requires Linux + kernel 6.7+"},
      Radio{"wlan1 (mock)",
            "phy1",
            "mt7921e",
            "MediaTek MT7921",
            {"2.4 GHz", "5 GHz"},
            "2x2",
            160,
            false,
            true,
            true,
            false,
            "Mock \u2014 planned as passive monitor/sniffer"},
  };
}

}  // namespace brelqadin
