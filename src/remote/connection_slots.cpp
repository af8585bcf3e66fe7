/*
 * Keeps upgrade slots and the admitted-console count in one guarded table that every call changes
 * through table_.write. A connection takes a slot with start_upgrade; admit then moves it to the
 * console count, or end_upgrade gives it back; end_console releases a console. forget keeps
 * per_source in step with upgrades.
 */
#include "remote/connection_slots.hpp"

namespace brelqadin {

// A source whose count reaches zero is erased, so per_source holds only sources with upgrades in
// progress.
void ConnectionSlots::forget(Table& t, std::map<std::uint64_t, Upgrade>::iterator it) {
  if (auto s = t.per_source.find(it->second.source); s != t.per_source.end() && --s->second == 0)
    t.per_source.erase(s);
  t.upgrades.erase(it);
}

// The close callback is moved out before the entry is erased, so the caller can run it once the
// lock is released.
std::function<void()> ConnectionSlots::push_out(Table& t, std::map<std::uint64_t, Upgrade>::iterator it) {
  auto close = std::move(it->second.close);
  forget(t, it);
  return close;
}

std::optional<std::uint64_t> ConnectionSlots::start_upgrade(const std::string& source,
                                                            std::function<void()> close) {
  std::vector<std::function<void()>> pushed_out;
  auto id = table_.write([&](Table& t) -> std::optional<std::uint64_t> {
    // Admitted consoles are never pushed out, so a table full of consoles refuses the upgrade.
    if (t.consoles >= limits_.max_consoles) return std::nullopt;
    if (auto s = t.per_source.find(source);
        s != t.per_source.end() && s->second >= limits_.max_upgrades_per_source) {
      for (auto it = t.upgrades.begin(); it != t.upgrades.end(); ++it)
        if (it->second.source == source) {
          pushed_out.push_back(push_out(t, it));
          break;
        }
    }
    // Oldest ids go first. With max_consoles 256, 250 consoles and 6 upgrades, one upgrade is
    // pushed out (6+250 reaches 256, 5+250 does not), leaving room for the new one.
    while (!t.upgrades.empty() && (t.upgrades.size() >= limits_.max_upgrades ||
                                   t.upgrades.size() + t.consoles >= limits_.max_consoles))
      pushed_out.push_back(push_out(t, t.upgrades.begin()));
    const auto new_id = t.next_id++;
    t.upgrades.emplace(new_id, Upgrade{source, std::move(close)});
    ++t.per_source[source];
    return new_id;
  });
  // Outside the lock: a closer only hands the close to its connection.
  for (auto& c : pushed_out)
    if (c) c();
  return id;
}

bool ConnectionSlots::admit(std::uint64_t id) {
  return table_.write([&](Table& t) {
    auto it = t.upgrades.find(id);
    if (it == t.upgrades.end()) return false;
    forget(t, it);
    ++t.consoles;
    return true;
  });
}

void ConnectionSlots::end_upgrade(std::uint64_t id) {
  table_.write([&](Table& t) {
    if (auto it = t.upgrades.find(id); it != t.upgrades.end()) forget(t, it);
  });
}

void ConnectionSlots::end_console() {
  table_.write([](Table& t) {
    // An unmatched call leaves the count at zero instead of wrapping around.
    if (t.consoles > 0) --t.consoles;
  });
}

std::size_t ConnectionSlots::upgrades() const {
  return table_.read([](const Table& t) { return t.upgrades.size(); });
}

std::size_t ConnectionSlots::consoles() const {
  return table_.read([](const Table& t) { return t.consoles; });
}

}  // namespace brelqadin
