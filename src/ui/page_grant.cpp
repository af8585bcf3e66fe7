/*
 * Decides whether the page may run a named shell operation in a given window. A fixed table maps
 * each operation name to the grant entry it needs and, when the shell offers it, to the HostOp to
 * run. The check first matches the window label against the grant's patterns, then looks for the
 * entry either directly or through a default set. Only after that does it refuse names the shell
 * lists but does not offer.
 */
#include "ui/page_grant.hpp"

#include <fnmatch.h>

#include <algorithm>
#include <optional>

namespace brelqadin {
namespace {

struct OperationRow {
  std::string_view name;
  std::string_view permission;
  std::optional<HostOp> op;  // none: known to the shell but not offered by it
};

// Names missing from this table are not shell operations at all. Names listed here without an op
// are refused even when granted.
constexpr OperationRow kOperations[] = {
    {"window:minimize", "core:window:allow-minimize", HostOp::minimize},
    {"window:maximize", "core:window:allow-maximize", HostOp::maximize},
    {"window:unmaximize", "core:window:allow-unmaximize", HostOp::unmaximize},
    {"window:close", "core:window:allow-close", HostOp::close},
    {"window:is_maximized", "core:window:allow-is-maximized", HostOp::is_maximized},
    {"window:start_dragging", "core:window:allow-start-dragging", HostOp::start_dragging},
    {"dialog:confirm", "dialog:allow-confirm", HostOp::confirm},
    {"dialog:message", "dialog:allow-message", HostOp::message},
    {"dialog:open", "dialog:allow-open", HostOp::open_file},
    {"dialog:save", "dialog:allow-save", HostOp::save_file},
    {"shell:open", "shell:allow-open", HostOp::open},
    {"window:set_size", "core:window:allow-set-size", std::nullopt},
    {"window:set_min_size", "core:window:allow-set-min-size", std::nullopt},
    {"window:set_position", "core:window:allow-set-position", std::nullopt},
    {"window:set_title", "core:window:allow-set-title", std::nullopt},
    {"window:set_fullscreen", "core:window:allow-set-fullscreen", std::nullopt},
    {"window:set_always_on_top", "core:window:allow-set-always-on-top", std::nullopt},
    {"window:hide", "core:window:allow-hide", std::nullopt},
    {"window:show", "core:window:allow-show", std::nullopt},
};

// A facility's default set: one grant entry that stands for the entries listed with it.
struct DefaultSet {
  std::string_view name;
  std::string_view holds;
};

// So a grant holding "dialog:default" allows dialog:message without listing dialog:allow-message.
constexpr DefaultSet kDefaultSets[] = {
    {"dialog:default", "dialog:allow-message"},
};

bool grants(const PagePermissions& grant, std::string_view permission) {
  return std::any_of(grant.permissions.begin(), grant.permissions.end(), [&](const std::string& entry) {
    if (entry == permission) return true;
    return std::any_of(std::begin(kDefaultSets), std::end(kDefaultSets),
                       [&](const DefaultSet& set) { return set.name == entry && set.holds == permission; });
  });
}

const OperationRow* find_row(std::string_view name) {
  for (const auto& r : kOperations)
    if (r.name == name) return &r;
  return nullptr;
}

// Label patterns are shell-style globs matched by fnmatch with no flags. So "main" matches only
// the label "main", and "*" would match every label.
bool window_matches(const PagePermissions& grant, std::string_view label) {
  const std::string l(label);
  return std::any_of(grant.windows.begin(), grant.windows.end(), [&](const std::string& pattern) {
    return ::fnmatch(pattern.c_str(), l.c_str(), 0) == 0;
  });
}

}  // namespace

std::string_view permission_for(std::string_view name) {
  const auto* row = find_row(name);
  return row ? row->permission : std::string_view{};
}

GrantVerdict check_shell_operation(const PagePermissions& grant, std::string_view window_label,
                                   std::string_view name) {
  GrantVerdict v;
  const auto* row = find_row(name);
  // An unknown name keeps the default kind, not_shell_operation, with no refusal text.
  if (!row) return v;

  // The grant is checked before whether the operation is offered. So a name that is both ungranted
  // and unoffered reports the missing grant entry.
  const bool granted = window_matches(grant, window_label) && grants(grant, row->permission);
  if (!granted) {
    v.kind = GrantVerdict::Kind::refused;
    v.refusal = std::string(name) + " not allowed on window " + std::string(window_label) +
                ": the page grant lacks " + std::string(row->permission);
    return v;
  }
  if (!row->op) {
    v.kind = GrantVerdict::Kind::refused;
    v.refusal = std::string(name) + " is not offered by this shell";
    return v;
  }
  v.kind = GrantVerdict::Kind::allowed;
  v.op = *row->op;
  return v;
}

}  // namespace brelqadin
