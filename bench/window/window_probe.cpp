// Window measurements (not a test): the real shell with a probe script added to the page.
//
// Prints "first_paint_ms N" (from the launch time in BQ_PROBE_T0_NS, CLOCK_REALTIME nanoseconds, to the
// page's second animation frame after its document is parsed) and "bridge_round_trips_per_s N" (sequential
// app_version calls through the page bridge for about three seconds), then closes the window.

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "ui/shell_app.hpp"

namespace {

constexpr const char* kProbeScript = R"JS((() => {
  const post = (m) => window.webkit.messageHandlers.probe.postMessage(m);
  requestAnimationFrame(() => requestAnimationFrame(async () => {
    post('paint');
    const bridge = window.__BRELQADIN__;
    for (let i = 0; i < 300; i++) await bridge.invoke('app_version');
    const start = performance.now();
    let n = 0;
    while (performance.now() - start < 3000) {
      await bridge.invoke('app_version');
      n++;
    }
    post('rounds ' + n + ' ' + (performance.now() - start));
  }));
})();)JS";

long long realtime_ns() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

long long t0_ns = 0;

gboolean on_probe(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                  gpointer view) {
  char* text = jsc_value_to_string(value);
  const std::string msg = text;
  g_free(text);
  webkit_script_message_reply_return_value(reply, jsc_value_new_null(jsc_value_get_context(value)));
  if (msg == "paint") {
    std::printf("first_paint_ms %.1f\n", (realtime_ns() - t0_ns) / 1e6);
  } else if (msg.rfind("rounds ", 0) == 0) {
    long n = 0;
    double ms = 0;
    std::sscanf(msg.c_str(), "rounds %ld %lf", &n, &ms);
    std::printf("bridge_round_trips_per_s %.0f\n", n / (ms / 1000.0));
    std::fflush(stdout);
    gtk_widget_destroy(gtk_widget_get_toplevel(GTK_WIDGET(view)));
  }
  std::fflush(stdout);
  return TRUE;
}

}  // namespace

int main() {
  const char* t0 = std::getenv("BQ_PROBE_T0_NS");
  t0_ns = t0 ? std::atoll(t0) : realtime_ns();
  brelqadin::ShellOptions options;
  options.on_view_created = [](WebKitWebView* view) {
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
    WebKitUserScript* script =
        webkit_user_script_new(kProbeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "probe", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::probe", G_CALLBACK(on_probe), view);
  };
  brelqadin::run_shell(options);
}
