/*
 * Fixes the application's identity, its one frameless main window and the page grant into a
 * manifest. It can also build that manifest on a separate thread with an 8 MiB stack, blocking
 * until the thread has finished.
 */
#include "ui/manifest.hpp"

#include <pthread.h>

#include "core/app_commands.hpp"

namespace brelqadin {

std::string main_window_pattern() { return "main"; }

AppManifest build_app_manifest(AssetTable assets) {
  AppManifest m;
  m.product_name = "Brelqadin";
  m.version = std::string(kAppVersion);
  m.identifier = "com.brelqadin.app";
  m.description = "Brelqadin Wi-Fi 6/7 test suite";

  WindowSettings w;
  w.label = "main";
  w.page = "index.html";
  w.title = "Brelqadin";
  w.width = 1280;
  w.height = 800;
  w.min_width = 960;
  w.min_height = 600;
  w.centered = true;
  w.decorations = false;
  w.resizable = w.maximizable = w.minimizable = w.closable = true;
  w.focused = w.visible = true;
  w.shadow = true;
  m.windows.push_back(std::move(w));

  // The window patterns limit these entries to windows whose label matches "main". Each permission
  // string is looked up by the page grant check.
  m.grant.identifier = "main-capability";
  m.grant.local = true;
  m.grant.windows = {main_window_pattern()};
  m.grant.permissions = {
      "core:default",
      "core:window:allow-start-dragging",
      "core:window:allow-minimize",
      "core:window:allow-maximize",
      "core:window:allow-unmaximize",
      "core:window:allow-close",
      "core:window:allow-is-maximized",
      "shell:allow-open",
      "dialog:default",
      "dialog:allow-confirm",
      "dialog:allow-save",
      "dialog:allow-open",
  };

  m.assets = std::move(assets);
  m.global_bridge = true;
  m.window_icon = "/assets/brelqadin-icon.svg";
  m.window_icon_size = 32;
  return m;
}

namespace {

struct ManifestJob {
  std::span<const PageAsset> assets;
  AppManifest manifest;
};

// This runs on the new thread and writes its result into the caller's job. The caller reads that
// result only after pthread_join.
void* manifest_thread(void* arg) {
  pthread_setname_np(pthread_self(), "manifest");
  auto* job = static_cast<ManifestJob*>(arg);
  job->manifest = build_app_manifest(make_asset_table(job->assets));
  return nullptr;
}

}  // namespace

Result<AppManifest> build_manifest_on_thread(std::span<const PageAsset> assets) {
  ManifestJob job{assets, {}};
  pthread_attr_t attr;
  // Every failure to set up or start the thread gives the same text. The attribute object is
  // destroyed whether or not creation succeeded.
  if (pthread_attr_init(&attr) != 0) return fail("unable to create thread with 8MiB stack");
  pthread_t thread;
  const bool created = pthread_attr_setstacksize(&attr, 8u << 20) == 0 &&
                       pthread_create(&thread, &attr, manifest_thread, &job) == 0;
  pthread_attr_destroy(&attr);
  if (!created) return fail("unable to create thread with 8MiB stack");
  // Joining makes the thread's write to job.manifest visible here, so the manifest can safely be
  // moved out afterwards.
  pthread_join(thread, nullptr);
  return std::move(job.manifest);
}

}  // namespace brelqadin
