#pragma once
// The measuring script both window benchmarks put into their page, and the native end that prints what it
// reports. The script calls `INVOKE(cmd, args)` (a promise of the answer) and reports on the `probe`
// message handler:
//   first_paint_ms N               the launch time in BQ_PROBE_T0_NS (CLOCK_REALTIME ns) to the second
//                                  animation frame after the document is parsed
//   bridge_seq_small_per_s N       app_version, one call at a time
//   bridge_seq_large_per_s N       tests_list_builtin (about 53 KB), one call at a time
//   bridge_inflight100_per_s N     app_version, 100 calls kept in flight
//   bridge_wrong_answers N         answers that were not the expected value (must be 0)
//   cpu_us_per_call_{seq_small,seq_large,inflight100} N
//                                  CPU time (user and system, all threads) of this process per call in
//                                  each phase: the window process's own cost, which a loaded machine
//                                  disturbs less than it does the rates
// then the window closes.

#include <sys/resource.h>
#include <time.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace bq_bench {

constexpr std::string_view kProbeScript = R"JS((() => {
  const invoke = INVOKE;
  const post = (m) => window.webkit.messageHandlers.probe.postMessage(m);
  const phaseMs = 2000;
  let wrong = 0;
  const small = () => invoke('app_version', {}).then((v) => { if (v !== '0.1.0') wrong++; });
  let listLength = -1;
  const large = () => invoke('tests_list_builtin', {}).then((v) => {
    if (!Array.isArray(v) || v.length !== listLength) wrong++;
  });
  const mark = () => window.webkit.messageHandlers.probe.postMessage('mark');
  const sequential = async (call) => {
    await mark();
    const start = performance.now();
    let n = 0;
    while (performance.now() - start < phaseMs) {
      await call();
      n++;
    }
    const rate = n / ((performance.now() - start) / 1000);
    await post('calls ' + n);
    return rate;
  };
  const inFlight = async (call, width) => {
    await mark();
    const start = performance.now();
    let n = 0;
    const lane = async () => {
      while (performance.now() - start < phaseMs) {
        await call();
        n++;
      }
    };
    await Promise.all(Array.from({ length: width }, lane));
    const rate = n / ((performance.now() - start) / 1000);
    await post('calls ' + n);
    return rate;
  };
  requestAnimationFrame(() => requestAnimationFrame(async () => {
    post('paint');
    try {
      listLength = (await invoke('tests_list_builtin', {})).length;
      for (let i = 0; i < 300; i++) await small();
      for (let i = 0; i < 30; i++) await large();
      const seqSmall = await sequential(small);
      const seqLarge = await sequential(large);
      const burst = await inFlight(small, 100);
      post(`figures ${seqSmall} ${seqLarge} ${burst} ${wrong}`);
    } catch (e) {
      post('failed ' + String(e));
    }
  }));
})();)JS";

inline long long realtime_ns() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

inline long long launch_ns() {
  const char* t0 = std::getenv("BQ_PROBE_T0_NS");
  static const long long t = t0 ? std::atoll(t0) : realtime_ns();
  return t;
}

inline double cpu_us() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e6 + ru.ru_utime.tv_usec + ru.ru_stime.tv_usec;
}

inline gboolean on_probe(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                         gpointer view) {
  char* text = jsc_value_to_string(value);
  const std::string msg = text;
  g_free(text);
  JSCValue* none = jsc_value_new_null(jsc_value_get_context(value));
  webkit_script_message_reply_return_value(reply, none);
  g_object_unref(none);
  static double phase_start_us = 0;
  static std::string cpu_figures;
  static const char* const phases[] = {"seq_small", "seq_large", "inflight100"};
  static int phase = 0;
  if (msg == "mark") {
    phase_start_us = cpu_us();
  } else if (msg.rfind("calls ", 0) == 0) {
    const double calls = std::atof(msg.c_str() + 6);
    char line[96];
    std::snprintf(line, sizeof line, "cpu_us_per_call_%s %.1f\n", phases[phase++ % 3],
                  calls > 0 ? (cpu_us() - phase_start_us) / calls : 0.0);
    cpu_figures += line;
  } else if (msg == "paint") {
    std::printf("first_paint_ms %.1f\n", (realtime_ns() - launch_ns()) / 1e6);
  } else if (msg.rfind("figures ", 0) == 0) {
    double small = 0, large = 0, burst = 0;
    long wrong = 0;
    std::sscanf(msg.c_str(), "figures %lf %lf %lf %ld", &small, &large, &burst, &wrong);
    std::printf(
        "bridge_seq_small_per_s %.0f\nbridge_seq_large_per_s %.0f\nbridge_inflight100_per_s %.0f\n"
        "bridge_wrong_answers %ld\n",
        small, large, burst, wrong);
    std::fputs(cpu_figures.c_str(), stdout);
    std::fflush(stdout);
    gtk_widget_destroy(gtk_widget_get_toplevel(GTK_WIDGET(view)));
  } else {
    std::fprintf(stderr, "probe: %s\n", msg.c_str());
    std::fflush(stderr);
    gtk_widget_destroy(gtk_widget_get_toplevel(GTK_WIDGET(view)));
  }
  std::fflush(stdout);
  return TRUE;
}

// Adds the probe to `view`'s page, calling the bridge through `invoke_expression`.
inline void install_probe(WebKitWebView* view, std::string_view invoke_expression) {
  launch_ns();
  std::string script(kProbeScript);
  script.replace(script.find("INVOKE"), 6, invoke_expression);
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "probe", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::probe", G_CALLBACK(on_probe), view);
}

}  // namespace bq_bench
