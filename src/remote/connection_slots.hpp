#pragma once
// The agent's connection slots: upgrades in progress, capped per source address and in all, and the
// admitted consoles. A full table makes room by closing the oldest upgrade in progress (of the same
// source first), never an admitted console, so idle half-upgrades cannot lock real consoles out.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/guarded.hpp"

namespace brelqadin {

struct ConnectionLimits {
  std::size_t max_upgrades = 64;
  std::size_t max_upgrades_per_source = 8;
  std::size_t max_consoles = 256;
};

class ConnectionSlots {
 public:
  explicit ConnectionSlots(ConnectionLimits limits = {}) : limits_(limits) {}

  // Takes an upgrade slot for a connection from `source`, making room if needed; `close` must not
  // block and is called (outside the lock) if the upgrade is later pushed out. Answers the slot's id,
  // or nothing when every slot is held by an admitted console.
  std::optional<std::uint64_t> start_upgrade(const std::string& source, std::function<void()> close);
  // Turns the upgrade into an admitted console; false when it was pushed out meanwhile.
  bool admit(std::uint64_t id);
  // Gives an upgrade's slot back (nothing if it was pushed out or admitted).
  void end_upgrade(std::uint64_t id);
  void end_console();

  std::size_t upgrades() const;
  std::size_t consoles() const;

 private:
  struct Upgrade {
    std::string source;
    std::function<void()> close;
  };
  struct Table {
    std::uint64_t next_id = 0;
    std::map<std::uint64_t, Upgrade> upgrades;  // by id, so the oldest first
    std::map<std::string, std::size_t> per_source;
    std::size_t consoles = 0;
  };
  static void forget(Table& t, std::map<std::uint64_t, Upgrade>::iterator it);
  static std::function<void()> push_out(Table& t, std::map<std::uint64_t, Upgrade>::iterator it);

  ConnectionLimits limits_;
  Guarded<Table> table_;
};

}  // namespace brelqadin
