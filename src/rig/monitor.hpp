#pragma once
// The monitor capture's status. Nothing reads it back, so it has no JSON form.

#include <cstdint>
#include <optional>
#include <string>

namespace brelqadin {

struct MonitorStatus {
  bool running = false;
  std::optional<std::string> iface;
  std::optional<std::uint32_t> channel;
  std::optional<std::int64_t> started_at;  // Unix seconds of the last start
  std::uint64_t frames_captured = 0;
  std::uint64_t frames_dropped = 0;
  std::optional<std::string> error;
};

}  // namespace brelqadin
