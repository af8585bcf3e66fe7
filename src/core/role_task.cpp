/*
 * Starts the background task for the node's role, the agent server or the console's reconnect
 * loop; Role::unset starts nothing.
 */
#include "core/app.hpp"
#include "core/runtime.hpp"
#include "remote/agent_server.hpp"
#include "remote/console_client.hpp"

namespace brelqadin {

void start_role_task(Role role, AppHandle app, SharedState state) {
  if (role == Role::agent) spawn_detached(run_agent_server(std::move(state), std::move(app)));
  if (role == Role::console) spawn_detached(console_auto_reconnect(std::move(app), std::move(state)));
}

}  // namespace brelqadin
