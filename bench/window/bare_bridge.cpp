// The bare reference for the bridge figures (not a test, never shipped): a plain WebKitGTK window whose
// page calls a script message handler with reply, answered at once on the main thread with the program's
// own answer texts, made once at start, in the same {ok, value} envelope through the same text channel as
// the shell's bridge. No dispatcher, no worker threads, no checks: the floor the bridge is measured against.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

#include "core/app_commands.hpp"
#include "json/writer.hpp"
#include "probe_page.hpp"
#include "test_engine/builtin_test.hpp"

namespace {

constexpr const char* kTransport = R"JS(window.__bare = {
  invoke: (cmd, args) =>
    window.webkit.messageHandlers.bare.postMessage(JSON.stringify({ cmd, args: JSON.stringify(args) })).then(
      () => Promise.reject('no answer'),
      (e) => {
        const envelope = JSON.parse(e.message);
        if (envelope.ok === true) return envelope.value;
        throw envelope.error;
      }),
};)JS";

std::string version_reply;
std::string list_reply;
const std::string unknown_reply = R"({"ok":false,"error":"unknown"})";

// The message is {"cmd":"NAME",...}; the name is all this program looks at.
std::string_view command_name(std::string_view message) {
  constexpr std::string_view key = "\"cmd\":\"";
  const auto at = message.find(key);
  if (at == std::string_view::npos) return {};
  const auto from = at + key.size();
  return message.substr(from, message.find('"', from) - from);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  char* text = jsc_value_to_string(value);
  const std::string_view cmd = command_name(text);
  const std::string& answer = cmd == "app_version"          ? version_reply
                              : cmd == "tests_list_builtin" ? list_reply
                                                            : unknown_reply;
  webkit_script_message_reply_return_error_message(reply, answer.c_str());
  g_free(text);
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  bq_bench::launch_ns();
  version_reply = R"({"ok":true,"value":)" + brelqadin::json::quoted(brelqadin::kAppVersion) + "}";
  list_reply = R"({"ok":true,"value":)" + brelqadin::json::list_text(brelqadin::builtin_tests()) + "}";
  gtk_init(&argc, &argv);

  WebKitWebsiteDataManager* store = webkit_website_data_manager_new_ephemeral();
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(store);
  g_object_unref(store);
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* transport =
      webkit_user_script_new(kTransport, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, transport);
  webkit_user_script_unref(transport);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "bare", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::bare", G_CALLBACK(on_message), nullptr);

  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  g_object_unref(content);
  g_object_unref(context);
  bq_bench::install_probe(view, "(cmd, args) => window.__bare.invoke(cmd, args)");

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_html(view, "<!doctype html><meta charset=\"utf-8\"><title>bare</title><p>bare</p>",
                            "http://localhost/");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
