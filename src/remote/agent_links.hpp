#pragma once
// The consoles admitted by the agent, each with the pairing token it was admitted with, so that a
// changed token can close the links that the old one let in.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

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
void unregister_agent_link(Guarded<AgentLinks>& links, std::uint64_t id);

// Closes and forgets every link admitted with a token other than `current`; answers how many.
std::size_t close_links_not_admitted_by(Guarded<AgentLinks>& links, std::string_view current);

}  // namespace brelqadin
