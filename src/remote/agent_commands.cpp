/*
 * Answers the agent's status commands: a copy of the shared server status, or the LAN addresses or
 * their lookup error.
 */
#include "remote/agent_commands.hpp"

#include "remote/lan_addresses.hpp"

namespace brelqadin {

boost::asio::awaitable<Answer> agent_status_command(Invocation inv) {
  co_return answer_record(inv.state().agent_server_status.copy());
}

boost::asio::awaitable<Answer> agent_lan_ips_command(Invocation) {
  auto ips = agent_lan_ips();
  if (!ips) co_return answer_error(ips.error());
  co_return answer_value(nlohmann::json(*ips));
}

}  // namespace brelqadin
