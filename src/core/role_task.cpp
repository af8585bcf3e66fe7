#include "core/app.hpp"

namespace brelqadin {

void start_role_task(Role role, AppHandle app, SharedState state) {
  // The agent server and the console's start-up reconnect arrive with the remote link; until then no
  // role has background work.
  (void)role;
  (void)app;
  (void)state;
}

}  // namespace brelqadin
