/*
 * Runs the application as the window shell with default options.
 */
#include "core/app.hpp"
#include "ui/shell_app.hpp"

namespace brelqadin {

// run_shell never returns, so no return statement is needed.
int run() { run_shell(ShellOptions{}); }

}  // namespace brelqadin
