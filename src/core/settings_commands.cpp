#include "core/app_commands.hpp"
#include "core/settings_store.hpp"
#include "remote/agent_links.hpp"

namespace brelqadin {

namespace {

json::ReadError read_config_arg(const json::Node& n, Config& out) {
  auto c = read_config(n);
  if (!c) return c.error();
  out = std::move(*c);
  return std::nullopt;
}

// The file moved aside first, when start-up found it unusable, then the save itself.
Status save_settings_at(AppState& state, const std::filesystem::path& path, const Config& c) {
  if (state.unusable_settings_file.copy()) {
    if (auto kept = keep_unusable_settings(path, c.role == Role::agent ? "[agent] " : "[console] "); !kept)
      return kept;
    state.unusable_settings_file.replace(false);
  }
  return save_config(c);
}

// Every save of the commands, under the save lock. The first one after a start that could not use the
// file moves that file aside, so that what the operator had there is never silently overwritten. A failure
// names the data folder and the way to another one: the OS text alone ("Read-only file system") leaves the
// operator, on the first start above all, nowhere to go.
Status save_settings(AppState& state, const Config& c) {
  const auto path = config_path();
  Status saved = path ? save_settings_at(state, *path, c) : Status(fail(path.error()));
  if (saved) return saved;
  std::string text = saved.error();
  if (path) text += " \u2014 the settings cannot be saved in the data folder " + path->parent_path().string();
  return fail(text + ". To use another folder, start Brelqadin with BRELQADIN_DATA_DIR set to it.");
}

}  // namespace

boost::asio::awaitable<Answer> config_get_command(Invocation inv) {
  co_return answer_record(inv.state().config.copy());
}

boost::asio::awaitable<Answer> config_set_command(Invocation inv) {
  auto cfg = inv.required<Config>("cfg", read_config_arg);
  if (!cfg) co_return answer_error(cfg.error());
  // One save at a time, and memory replaced only after the file holds the record.
  std::lock_guard lock(save_mutex());
  if (auto saved = save_settings(inv.state(), *cfg); !saved) co_return answer_error(saved.error());
  const std::string token = cfg->agent_pair_token;
  inv.state().config.replace(std::move(*cfg));
  // Consoles admitted with a token that is no longer the pairing token lose their link at once.
  close_links_not_admitted_by(inv.state().agent_links, token);
  co_return answer_null();
}

boost::asio::awaitable<Answer> role_get_command(Invocation inv) {
  const Role role = inv.state().config.read([](const Config& c) { return c.role; });
  co_return answer_value(std::string(to_text(role)));
}

boost::asio::awaitable<Answer> role_set_command(Invocation inv) {
  auto role = inv.required<Role>("role", read_role);
  if (!role) co_return answer_error(role.error());
  std::lock_guard lock(save_mutex());
  // The new role stays in memory even when the save fails; it takes effect at the next start.
  const Config snapshot = inv.state().config.write([&](Config& c) {
    c.role = *role;
    return c;
  });
  if (auto saved = save_settings(inv.state(), snapshot); !saved) co_return answer_error(saved.error());
  co_return answer_null();
}

boost::asio::awaitable<Answer> role_default_command(Invocation) {
  // A desktop build suggests the console; rigs are set up as agents explicitly.
  co_return answer_value(std::string(to_text(Role::console)));
}

boost::asio::awaitable<Answer> pair_token_rotate_command(Invocation inv) {
  std::lock_guard lock(save_mutex());
  const std::string token = new_pair_token();
  const Config snapshot = inv.state().config.write([&](Config& c) {
    c.agent_pair_token = token;
    return c;
  });
  // The new token holds in memory even when the save fails, so the old one's links go either way.
  close_links_not_admitted_by(inv.state().agent_links, token);
  if (auto saved = save_settings(inv.state(), snapshot); !saved) co_return answer_error(saved.error());
  co_return answer_value(token);
}

}  // namespace brelqadin
