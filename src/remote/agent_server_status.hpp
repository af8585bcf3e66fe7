#pragma once
// The agent listener's state: what the start achieved and how many consoles are connected.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "json/writer.hpp"

namespace brelqadin {

struct AgentServerStatus {
  bool listening = false;
  std::optional<std::string> bound_addr;
  std::uint32_t connected_consoles = 0;
  std::optional<std::string> last_error;
  std::optional<std::int64_t> started_at;
  std::optional<std::uint16_t> udp_echo_port;

  void write(json::Writer& w) const;
  nlohmann::json to_value() const;

  bool operator==(const AgentServerStatus&) const = default;
};

}  // namespace brelqadin
