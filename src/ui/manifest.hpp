#pragma once
// The application manifest: product identity, the one window, the page grant and the stored page files.
// Built once at start-up and read-only afterwards.

#include <span>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "ui/page_asset.hpp"

namespace brelqadin {

struct WindowSettings {
  std::string label;
  std::string page;  // served from the asset table
  std::string title;
  int width = 0, height = 0;          // inner size, logical pixels
  int min_width = 0, min_height = 0;  // no maximum
  bool centered = false;
  bool decorations = false;  // off: the page draws its own title bar
  bool resizable = false, maximizable = false, minimizable = false, closable = false;
  bool focused = false, visible = false;
  bool shadow = false;  // the frameless window keeps the system's drop shadow
};

// The grant that binds the shell's own operations (window, dialog, shell-open) to the page.
struct PagePermissions {
  std::string identifier;
  bool local = false;                    // applies to the page served from inside the program only
  std::vector<std::string> windows;      // window-label patterns
  std::vector<std::string> permissions;  // in grant order
};

struct AppManifest {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string description;
  std::vector<WindowSettings> windows;
  PagePermissions grant;
  AssetTable assets;
  bool global_bridge = false;  // the bridge object is put into every page before its scripts run
  std::string window_icon;     // stored image the 32 x 32 window icon is drawn from
  int window_icon_size = 0;
};

AppManifest build_app_manifest(AssetTable assets);

// The window-label pattern of every grant entry.
std::string main_window_pattern();

// Runs build_app_manifest on a thread of its own with an 8 MiB stack and waits for it.
Result<AppManifest> build_manifest_on_thread(std::span<const PageAsset> assets);

}  // namespace brelqadin
