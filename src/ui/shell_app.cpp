/*
 * Starts the GTK shell. The manifest is built first, then GTK is initialised with a fixed program
 * name, and an idle callback creates the main window once the loop runs. Destroying that window
 * quits the loop. The process then exits at once through quick_exit, so static destructors do not
 * run.
 */
#include "ui/shell_app.hpp"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/app.hpp"
#include "ui/manifest.hpp"
#include "ui/page_asset.hpp"
#include "ui/shell_window.hpp"

namespace brelqadin {
namespace {

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(1);
}

struct Startup {
  const ShellOptions* options;
  AppManifest manifest;
  std::unique_ptr<ShellWindow> window;
};

// When the loop is ready: window `main` first, then the start-up hook.
gboolean on_loop_ready(gpointer p) {
  auto* s = static_cast<Startup*>(p);
  // The first window of the manifest is the one opened; build_app_manifest puts exactly one window
  // there.
  const WindowSettings& settings = s->manifest.windows.front();
  auto window = ShellWindow::create(s->manifest, settings);
  if (!window) fatal("Failed to setup app: " + window.error());
  s->window = std::move(*window);
  g_signal_connect(s->window->window(), "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  if (s->options->on_view_created) s->options->on_view_created(s->window->view());
  s->window->attach(setup_app(s->window->events()));
  // Returning G_SOURCE_REMOVE makes this idle callback run only once.
  return G_SOURCE_REMOVE;
}

}  // namespace

void run_shell(const ShellOptions& options) {
  auto manifest = build_manifest_on_thread(embedded_page_assets());
  if (!manifest) fatal(manifest.error());

  g_set_prgname("brelqadin");
  g_set_application_name(manifest->product_name.c_str());
  // GTK is given a one-entry argument list of its own rather than the process's arguments.
  int argc = 1;
  char arg0[] = "brelqadin";
  char* args[] = {arg0, nullptr};
  char** argv = args;
  GError* err = nullptr;
  if (!gtk_init_with_args(&argc, &argv, nullptr, nullptr, nullptr, &err)) {
    std::string why = err ? err->message : "cannot initialise the window system";
    if (err) g_error_free(err);
    fatal("failed to run Brelqadin: " + why);
  }

  // Lives for the rest of the process.
  auto* startup = new Startup{&options, std::move(*manifest), nullptr};
  // The window is created from an idle source, so it is built from inside the running main loop.
  g_idle_add(on_loop_ready, startup);
  gtk_main();

  // The window is closed: the process ends; background work is abandoned, nothing is written.
  std::fflush(stdout);
  std::fflush(stderr);
  std::quick_exit(0);
}

}  // namespace brelqadin
