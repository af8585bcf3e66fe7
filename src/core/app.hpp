#pragma once
// Start-up of the application: settings, shared state, the dispatcher and the role's background task.

#include <memory>

#include "core/app_state.hpp"
#include "core/dispatcher.hpp"
#include "core/events.hpp"

namespace brelqadin {

struct AppCore {
  SharedState state;
  AppHandle app;
  Dispatcher dispatcher;
};

// The start-up hook: loads the settings (defaults on any failure), applies the start-up fix-ups (not
// saved), builds the shared state and starts the role's background task. Never fails.
std::shared_ptr<AppCore> setup_app(AppHandle app);

// Starts the background task of the node's role: agent server, console reconnect, or nothing.
void start_role_task(Role role, AppHandle app, SharedState state);

// The process entry; hands the main thread to the window's event loop. Provided by the window shell.
int run();

}  // namespace brelqadin
