#pragma once
// The process entry of the window shell.

#include <webkit2/webkit2.h>

#include <functional>

namespace brelqadin {

struct ShellOptions {
  // Called once the main window's webview exists, before the start-up hook runs (measuring tools).
  std::function<void(WebKitWebView*)> on_view_created;
};

// Builds the manifest, opens the main window, runs the start-up hook and the event loop; ends the process
// when the window closes. Fatal problems end the process with a message on stderr.
[[noreturn]] void run_shell(const ShellOptions& options);

}  // namespace brelqadin
