// Window measurements (not a test): the real shell with the probe script (probe_page.hpp) added to the
// page, calling the page bridge as the page does.

#include "probe_page.hpp"
#include "ui/shell_app.hpp"

int main() {
  brelqadin::ShellOptions options;
  options.on_view_created = [](WebKitWebView* view) {
    bq_bench::install_probe(view, "(cmd, args) => window.__BRELQADIN__.invoke(cmd, args)");
  };
  brelqadin::run_shell(options);
}
