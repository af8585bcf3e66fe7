// Test-only: the real window shell with a test script added to the page once its document is parsed.
// The script reports through `window.webkit.messageHandlers.report.postMessage(text)`; each report is
// printed as one line on stdout. Never part of the shipped program.
//
//   bq_window_script SCRIPT_FILE

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "ui/shell_app.hpp"

namespace {

std::string script_text;

gboolean on_report(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  char* text = jsc_value_to_string(value);
  std::printf("%s\n", text);
  std::fflush(stdout);
  g_free(text);
  JSCValue* none = jsc_value_new_null(jsc_value_get_context(value));
  webkit_script_message_reply_return_value(reply, none);
  g_object_unref(none);
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bq_window_script SCRIPT_FILE\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in.is_open()) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 2;
  }
  std::stringstream buf;
  buf << in.rdbuf();
  script_text = buf.str();

  brelqadin::ShellOptions options;
  options.on_view_created = [](WebKitWebView* view) {
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
    WebKitUserScript* script =
        webkit_user_script_new(script_text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "report", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::report", G_CALLBACK(on_report), nullptr);
  };
  brelqadin::run_shell(options);
}
