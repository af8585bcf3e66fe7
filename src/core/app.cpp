/*
 * Startup builds the settings, shared state, dispatcher and core handle, then starts the role's
 * background task last.
 */
#include "core/app.hpp"

#include "core/settings_store.hpp"

namespace brelqadin {

std::shared_ptr<AppCore> setup_app(AppHandle app) {
  const auto path = config_path();
  remove_abandoned_saves(path);
  auto [cfg, unusable] = load_settings(path);
  apply_startup_fixups(cfg);
  // The role is copied out before cfg is moved into the shared state on the next line.
  const Role role = cfg.role;
  auto state = std::make_shared<AppState>(std::move(cfg), unusable);
  auto core = std::make_shared<AppCore>(AppCore{state, app, Dispatcher(state, app)});
  start_role_task(role, app, state);
  return core;
}

}  // namespace brelqadin
