#include "ui/shell_window.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <utility>

#include "core/secure_random.hpp"
#include "core/settings_store.hpp"
#include "json/writer.hpp"
#include "ui/bridge_script.hpp"
#include "ui/navigation_policy.hpp"
#include "ui/serving.hpp"
#include "ui/shell_dialogs.hpp"
#include "ui/shell_main_thread.hpp"

namespace brelqadin {
namespace {

constexpr const char* kHandlerName = "brelqadin";

std::string random_nonce() {
  unsigned char bytes[16];
  if (!fill_secure_random(bytes)) std::abort();  // no secure randomness: nothing safe to fall back to
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  for (unsigned char b : bytes) {
    s += kHex[b >> 4];
    s += kHex[b & 15];
  }
  return s;
}

// Events reach the page through a script run in its main world; after the window is gone they are dropped.
class ShellEvents final : public EventSink {
 public:
  explicit ShellEvents(WebKitWebView* view)
      : view_(view), alive_(std::make_shared<std::atomic<bool>>(true)) {}

  void emit(std::string_view name, const nlohmann::json& payload) override {
    std::string script = event_delivery_script(name, json::dump(payload));
    on_main_thread([view = view_, alive = alive_, script = std::move(script)] {
      if (alive->load())
        webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                            nullptr);
    });
  }

  void close() { alive_->store(false); }

 private:
  WebKitWebView* view_;
  std::shared_ptr<std::atomic<bool>> alive_;
};

// One pending reply to the page; created and finished on the main thread.
//
// The answer travels as text, never as a script value. WebKit serializes a reply value with the script
// context it delivers messages in, whatever context the value came from, and it replaces that context
// after ten seconds without messages. A string of any other context is entered into that context's string
// table while its own heap still owns it; once that heap collects the string the table holds freed memory,
// and the next reply with the same text frees it a second time. A value made in the message's own context
// fares the same when the command answers after a long quiet spell. The reply's text channel carries no
// script value: the envelope goes there, and the page's transport reads it back.
class ReplySlot {
 public:
  explicit ReplySlot(WebKitScriptMessageReply* reply) : reply_(webkit_script_message_reply_ref(reply)) {}
  ReplySlot(const ReplySlot&) = delete;
  ReplySlot& operator=(const ReplySlot&) = delete;
  ~ReplySlot() { webkit_script_message_reply_unref(reply_); }

  void finish(const std::string& envelope) {
    webkit_script_message_reply_return_error_message(reply_, envelope.c_str());
  }

 private:
  WebKitScriptMessageReply* reply_;
};

// The page's calls of one main-loop pass reach the workers as one batch: the first schedules the hand-over
// for the start of the next pass, by which time the pass has delivered every message it had.
void hand_over_after_this_pass() {
  static bool scheduled = false;  // main thread only
  if (std::exchange(scheduled, true)) return;
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_HIGH);
  g_source_set_callback(
      source,
      [](gpointer) -> gboolean {
        scheduled = false;
        Dispatcher::hand_over();
        return G_SOURCE_REMOVE;
      },
      nullptr, nullptr);
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

GdkPixbuf* draw_icon(const AssetTable& assets, const std::string& key, int size) {
  if (!assets.count(key)) return nullptr;
  const ServedFile svg = serve_page(assets, key);
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_mime_type(svg.content_type.c_str(), nullptr);
  if (!loader) return nullptr;  // no image loader for this kind: the window keeps the default icon
  gdk_pixbuf_loader_set_size(loader, size, size);
  GdkPixbuf* pixbuf = nullptr;
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(svg.body.data()), svg.body.size(),
                              nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    if (GdkPixbuf* p = gdk_pixbuf_loader_get_pixbuf(loader)) pixbuf = gdk_pixbuf_add_alpha(p, FALSE, 0, 0, 0);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return pixbuf;
}

// Web storage and the webview's caches live under the data directory, so they last across runs. A data
// directory that cannot be made is no reason to refuse the window (the settings then fail on save, as
// they would anyway): the page runs with storage that ends with the process.
WebKitWebsiteDataManager* website_data_manager() {
  auto dir = data_dir();
  std::error_code ec;
  const auto webview = dir ? *dir / "webview" : std::filesystem::path();
  if (dir) std::filesystem::create_directories(webview, ec);
  if (!dir || ec) {
    const std::string why = dir ? "cannot create " + webview.string() + ": " + ec.message() : dir.error();
    std::fprintf(stderr, "web storage lasts only for this run: %s\n", why.c_str());
    return webkit_website_data_manager_new_ephemeral();
  }
  const std::string data = (webview / "data").string(), cache = (webview / "cache").string();
  return webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory",
                                         cache.c_str(), nullptr);
}

// Hands an address to the system's handler without waiting on the main thread (finding the handler may
// query the address itself); `done` gets the failure text, or empty on success, on the main thread.
void open_with_system_handler(const std::string& uri, std::function<void(std::string)> done) {
  g_app_info_launch_default_for_uri_async(
      uri.c_str(), nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer p) {
        std::unique_ptr<std::function<void(std::string)>> done(
            static_cast<std::function<void(std::string)>*>(p));
        GError* err = nullptr;
        std::string failure;
        if (!g_app_info_launch_default_for_uri_finish(result, &err)) {
          failure = err ? err->message : "no handler";
          if (err) g_error_free(err);
        }
        (*done)(std::move(failure));
      },
      new std::function<void(std::string)>(std::move(done)));
}

// A request for a new window, by a link or by the page's script: never a window of ours.
void open_new_window_request(const char* uri) {
  if (decide_navigation(uri ? uri : "", true) != NavigationVerdict::open_externally) return;
  open_with_system_handler(uri, [](const std::string& failure) {
    if (!failure.empty())
      std::fprintf(stderr, "cannot open an address with the system's handler: %s\n", failure.c_str());
  });
}

}  // namespace

ShellWindow::ShellWindow(const AppManifest& manifest, const WindowSettings& settings)
    : manifest_(manifest), settings_(settings), nonce_(random_nonce()) {}

ShellWindow::~ShellWindow() {
  if (auto* e = dynamic_cast<ShellEvents*>(events_.get())) e->close();
}

Result<std::unique_ptr<ShellWindow>> ShellWindow::create(const AppManifest& manifest,
                                                         const WindowSettings& settings) {
  std::unique_ptr<ShellWindow> w(new ShellWindow(manifest, settings));
  if (auto built = w->build(); !built) return fail(built.error());
  return w;
}

Status ShellWindow::build() {
  WebKitWebsiteDataManager* store = website_data_manager();
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(store);
  g_object_unref(store);
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  webkit_web_context_register_uri_scheme(context, kAppScheme.data(), &ShellWindow::serve, this, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context),
                                                        kAppScheme.data());

  // The bridge goes into the main frame of the application's own pages only, before their scripts run.
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string script = bridge_script(webkit_transport(kHandlerName, nonce_));
  const std::string app_pages = std::string(kAppScheme) + "://" + std::string(kAppHost) + "/*";
  const char* allow[] = {app_pages.c_str(), nullptr};
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName, nullptr);
  g_signal_connect(content, (std::string("script-message-with-reply-received::") + kHandlerName).c_str(),
                   G_CALLBACK(&ShellWindow::on_message), this);

  view_ = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  g_object_unref(content);
  g_object_unref(context);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&ShellWindow::on_decide_policy), this);
  // window.open() asks for a new view here rather than through the new-window policy.
  g_signal_connect(
      view_, "create",
      G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction* action, gpointer) -> GtkWidget* {
        open_new_window_request(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
        return nullptr;
      }),
      nullptr);
  events_ = std::make_shared<ShellEvents>(view_);

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, settings_.title.c_str());
  gtk_window_set_default_size(window_, settings_.width, settings_.height);
  gtk_widget_set_size_request(GTK_WIDGET(view_), settings_.min_width, settings_.min_height);
  gtk_window_set_resizable(window_, settings_.resizable);
  if (settings_.centered) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  if (!settings_.decorations) {
    // An empty, never shown title bar: no system title bar, while client-side decorations keep the shadow.
    GtkWidget* bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_no_show_all(bar, TRUE);
    gtk_window_set_titlebar(window_, bar);
    // Without a compositor GTK draws a light resize frame instead of the shadow; the page fills the window.
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(
        css, ".solid-csd decoration { padding: 0; border: none; box-shadow: none; }", -1, nullptr);
    gtk_style_context_add_provider_for_screen(gtk_widget_get_screen(GTK_WIDGET(window_)),
                                              GTK_STYLE_PROVIDER(css),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
  }
  if (GdkPixbuf* icon = draw_icon(manifest_.assets, manifest_.window_icon, manifest_.window_icon_size)) {
    gtk_window_set_icon(window_, icon);
    g_object_unref(icon);
  }
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect_swapped(window_, "destroy", G_CALLBACK(+[](ShellEvents* e) { e->close(); }),
                           events_.get());

  webkit_web_view_load_uri(view_, app_page_uri(settings_.page).c_str());
  if (settings_.visible) {
    gtk_widget_show_all(GTK_WIDGET(window_));
    if (settings_.focused) gtk_window_present(window_);
  }
  return Ok{};
}

void ShellWindow::attach(std::shared_ptr<AppCore> core) {
  core_ = std::move(core);
  router_ = std::make_unique<BridgeRouter>(manifest_.grant, settings_.label, core_->dispatcher, *this,
                                           Start::at_hand_over);
}

void ShellWindow::serve(WebKitURISchemeRequest* request, gpointer self) {
  const auto* w = static_cast<ShellWindow*>(self);
  ServedFile f = serve_page(w->manifest_.assets, webkit_uri_scheme_request_get_path(request));
  GBytes* bytes = g_bytes_new(f.body.data(), f.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(f.body.size()),
                                   f.content_type.c_str());
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

gboolean ShellWindow::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                 gpointer self) {
  auto* w = static_cast<ShellWindow*>(self);
  auto* slot = new ReplySlot(reply);
  auto answer_now = [slot](const Answer& a) {
    slot->finish(reply_envelope(a));
    delete slot;
  };

  // Only the application's own page, in the main frame, carrying this run's nonce, reaches the bridge.
  const char* uri = webkit_web_view_get_uri(w->view_);
  if (!uri || !is_app_uri(uri) || !jsc_value_is_string(value)) {
    answer_now(answer_error("the bridge answers only the application's own page"));
    return TRUE;
  }
  char* text = jsc_value_to_string(value);
  auto message = parse_bridge_message(text);
  g_free(text);
  if (!message || message->nonce != w->nonce_) {
    answer_now(
        answer_error(message ? "the bridge answers only the application's own page" : message.error()));
    return TRUE;
  }
  if (!w->router_) {
    answer_now(answer_error("the application is still starting"));
    return TRUE;
  }
  // The envelope is written on the thread that answers, which leaves the main thread only the hand-over.
  w->router_->handle(std::move(*message), [slot](Answer a) {
    on_main_thread([slot, envelope = reply_envelope(a)] {
      slot->finish(envelope);
      delete slot;
    });
  });
  hand_over_after_this_pass();
  return TRUE;
}

gboolean ShellWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                       WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    open_new_window_request(uri);
    webkit_policy_decision_ignore(decision);
  } else if (decide_navigation(uri ? uri : "", false) == NavigationVerdict::allow) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

void ShellWindow::run(HostRequest request, std::function<void(Answer)> reply) {
  switch (request.op) {
    case HostOp::minimize:
      gtk_window_iconify(window_);
      return reply(answer_null());
    case HostOp::maximize:
      gtk_window_maximize(window_);
      return reply(answer_null());
    case HostOp::unmaximize:
      gtk_window_unmaximize(window_);
      return reply(answer_null());
    case HostOp::close:
      reply(answer_null());
      gtk_window_close(window_);
      return;
    case HostOp::is_maximized:
      return reply(answer_json(gtk_window_is_maximized(window_) ? "true" : "false"));
    case HostOp::start_dragging: {
      // Move only while the primary button is still held; a late call after release does nothing.
      GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(window_)));
      GdkDevice* pointer = gdk_seat_get_pointer(seat);
      GdkModifierType mask{};
      gdouble axes[8]{};
      gdk_device_get_state(pointer, gtk_widget_get_window(GTK_WIDGET(window_)), axes, &mask);
      if (mask & GDK_BUTTON1_MASK) {
        gint x = 0, y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        gtk_window_begin_move_drag(window_, 1, x, y, GDK_CURRENT_TIME);
      }
      return reply(answer_null());
    }
    case HostOp::confirm:
      return show_confirm(window_, request, settings_.title, std::move(reply));
    case HostOp::message:
      return show_message(window_, request, settings_.title, std::move(reply));
    case HostOp::open_file:
    case HostOp::save_file:
      return show_file_dialog(window_, request, settings_.title, std::move(reply));
    case HostOp::open:
      // Handed to the system's handler for the address; no shell is involved.
      open_with_system_handler(request.text, [reply = std::move(reply)](const std::string& failure) {
        reply(failure.empty() ? answer_null() : answer_error(failure));
      });
      return;
  }
}

}  // namespace brelqadin
