#pragma once
// The main window: a frameless GTK window holding the webview that shows the page from the application
// scheme, with the bridge to the dispatcher and the shell's window, dialog and shell-open operations.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "core/app.hpp"
#include "core/result.hpp"
#include "ui/bridge_router.hpp"
#include "ui/manifest.hpp"

namespace brelqadin {

class ShellWindow final : public WindowHost {
 public:
  // Builds window `settings.label` from the manifest; the page starts loading at once.
  static Result<std::unique_ptr<ShellWindow>> create(const AppManifest& manifest,
                                                     const WindowSettings& settings);
  ~ShellWindow() override;

  // Connects the bridge to the application core once the start-up hook has run.
  void attach(std::shared_ptr<AppCore> core);

  // Events to the page, emitted from any thread.
  AppHandle events() const { return events_; }

  WebKitWebView* view() const { return view_; }
  GtkWindow* window() const { return window_; }

  void run(HostRequest request, std::function<void(Answer)> reply) override;

 private:
  ShellWindow(const AppManifest& manifest, const WindowSettings& settings);
  Status build();

  static void serve(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);

  const AppManifest& manifest_;
  const WindowSettings& settings_;
  std::string nonce_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::shared_ptr<AppCore> core_;
  std::unique_ptr<BridgeRouter> router_;
  AppHandle events_;
};

}  // namespace brelqadin
