#pragma once
// The local commands of the agent's status view.

#include "core/command.hpp"

namespace brelqadin {

boost::asio::awaitable<Answer> agent_status_command(Invocation inv);
boost::asio::awaitable<Answer> agent_lan_ips_command(Invocation inv);

}  // namespace brelqadin
