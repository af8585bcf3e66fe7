#pragma once
// The consoles admitted by the agent, each with the pairing token it was admitted with, so that a
// changed token can close the links that the old one let in.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "core/config.hpp"
#include "core/guarded.hpp"

namespace brelqadin {

struct AgentLink {
  std::string token;
  std::function<void()> close;  // must not block; may run on any thread
};

struct AgentLinks {
  std::uint64_t next_id = 0;
  std::map<std::uint64_t, AgentLink> open;
};

std::uint64_t register_agent_link(Guarded<AgentLinks>& links, AgentLink link);

// Registers a link that the handshake let in with `link.token`, then reads the pairing token again: a
// change made while the upgrade was in flight either finds the link on the list or is seen here, and
// the link is then closed at once. Answers the link's id for unregistering.
std::uint64_t admit_agent_link(Guarded<AgentLinks>& links, const Guarded<Config>& config, AgentLink link);
void unregister_agent_link(Guarded<AgentLinks>& links, std::uint64_t id);

// Closes and forgets every link admitted with a token other than `current`; answers how many.
std::size_t close_links_not_admitted_by(Guarded<AgentLinks>& links, std::string_view current);

}  // namespace brelqadin
