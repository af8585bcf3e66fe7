#pragma once
// The node's settings record.

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "json/node.hpp"
#include "json/record_reader.hpp"
#include "json/writer.hpp"

namespace brelqadin {

// Enumerator order is the index into kRoleNames; reordering either one changes what is read and
// written.
enum class Role { agent, console, unset };
enum class SetupMode { over_the_air, wired_rf };

inline constexpr std::array<std::string_view, 3> kRoleNames{"agent", "console", "unset"};
inline constexpr std::array<std::string_view, 2> kSetupModeNames{"over_the_air", "wired_rf"};

std::string_view to_text(Role r);
std::string_view to_text(SetupMode m);
json::ReadError read_role(const json::Node& n, Role& out);
json::ReadError read_setup_mode(const json::Node& n, SetupMode& out);

inline constexpr std::string_view kDefaultListenAddr = "0.0.0.0";
inline constexpr std::uint16_t kDefaultListenPort = 7745;

struct Config {
  Role role = Role::unset;
  std::string agent_listen_addr{kDefaultListenAddr};
  std::uint16_t agent_listen_port = kDefaultListenPort;
  std::string agent_pair_token;
  std::string console_agent_addr;
  std::uint16_t console_agent_port = 0;
  std::string console_pair_token;
  std::string target_ssid;
  std::string target_psk;
  std::string target_band;
  std::optional<std::uint32_t> target_channel;
  std::optional<std::uint32_t> target_bandwidth_mhz;
  SetupMode setup_mode = SetupMode::over_the_air;
  std::optional<std::string> primary_radio;
  std::optional<std::string> monitor_radio;
  std::uint32_t client_count = 0;
  std::string traffic_profile;
  std::optional<std::string> theme;

  void write(json::Writer& w) const;
  nlohmann::json to_value() const;

  // The defaulted == compares every member, the tokens and psk included.
  bool operator==(const Config&) const = default;
};

// Reads a settings record (object or array form) by the settings rules.
Result<Config> read_config(const json::Node& n);

}  // namespace brelqadin
