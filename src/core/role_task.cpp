#include "core/app.hpp"
#include "core/runtime.hpp"
#include "remote/agent_server.hpp"

namespace brelqadin {

void start_role_task(Role role, AppHandle app, SharedState state) {
  // The console's start-up reconnect arrives with the console link.
  if (role == Role::agent) spawn_detached(run_agent_server(std::move(state), std::move(app)));
}

}  // namespace brelqadin
