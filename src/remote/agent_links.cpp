/*
 * Keeps the table of open agent links under its guard, keyed by counter ids, and closes links
 * whose admitting token no longer matches. Each closer is moved out of the table and its entry
 * erased under the lock, and it runs only after the lock is released, so whichever of a sweep or
 * an admission's recheck finds a link first runs its closer, and only once.
 */
#include "remote/agent_links.hpp"

#include <vector>

#include "remote/pair_token_check.hpp"

namespace brelqadin {

std::uint64_t register_agent_link(Guarded<AgentLinks>& links, AgentLink link) {
  return links.write([&](AgentLinks& l) {
    // Ids come from a counter under the lock, so each registration gets a new id: 0, then 1, then
    // 2.
    const auto id = l.next_id++;
    l.open.emplace(id, std::move(link));
    return id;
  });
}

std::uint64_t admit_agent_link(Guarded<AgentLinks>& links, const Guarded<Config>& config, AgentLink link) {
  // Copied before link is moved into the table, for the recheck below.
  const std::string admitted_with = link.token;
  const auto id = register_agent_link(links, std::move(link));
  const bool still_current =
      config.read([&](const Config& c) { return equal_in_constant_time(admitted_with, c.agent_pair_token); });
  if (still_current) return id;
  // Taken off the list first, so a sweep running meanwhile and this close never both call it.
  std::function<void()> close;
  links.write([&](AgentLinks& l) {
    if (auto it = l.open.find(id); it != l.open.end()) {
      close = std::move(it->second.close);
      l.open.erase(it);
    }
  });
  if (close) close();
  return id;
}

void unregister_agent_link(Guarded<AgentLinks>& links, std::uint64_t id) {
  links.write([&](AgentLinks& l) { l.open.erase(id); });
}

std::size_t close_links_not_admitted_by(Guarded<AgentLinks>& links, std::string_view current) {
  std::vector<std::function<void()>> closers;
  links.write([&](AgentLinks& l) {
    for (auto it = l.open.begin(); it != l.open.end();) {
      // An empty current closes every link, even one admitted with an empty token.
      if (current.empty() || !equal_in_constant_time(it->second.token, current)) {
        closers.push_back(std::move(it->second.close));
        it = l.open.erase(it);
      } else {
        ++it;
      }
    }
  });
  // Outside the lock: a closer only hands the close to its connection.
  for (auto& close : closers) close();
  return closers.size();
}

}  // namespace brelqadin
