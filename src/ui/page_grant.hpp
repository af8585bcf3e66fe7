#pragma once
// The shell's own operations that the page may ask for by name, and the grant check that binds them to
// a window. Program commands are not shell operations and need no grant.

#include <string>
#include <string_view>

#include "ui/manifest.hpp"

namespace brelqadin {

enum class HostOp {
  minimize,
  maximize,
  unmaximize,
  close,
  is_maximized,
  start_dragging,
  confirm,
  message,
  open_file,
  save_file,
  open,
};

struct GrantVerdict {
  enum class Kind { not_shell_operation, allowed, refused };
  Kind kind = Kind::not_shell_operation;
  HostOp op = HostOp::minimize;  // when allowed
  std::string refusal;           // when refused
};

// Looks `name` up among the shell operations and checks it against the grant for the calling window.
GrantVerdict check_shell_operation(const PagePermissions& grant, std::string_view window_label,
                                   std::string_view name);

// The grant entry an operation needs, or empty for a name that is no shell operation. A default set in the
// grant (such as `dialog:default`) stands for the entries it holds.
std::string_view permission_for(std::string_view name);

}  // namespace brelqadin
