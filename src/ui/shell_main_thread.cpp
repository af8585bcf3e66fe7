#include "ui/shell_main_thread.hpp"

#include <glib.h>

namespace brelqadin {

void on_main_thread(std::function<void()> fn) {
  GMainContext* main = g_main_context_default();
  if (g_main_context_is_owner(main)) {
    fn();
    return;
  }
  // Never g_main_context_invoke from a worker: it would run the job right there while the loop is idle.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)),
      [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
  g_source_attach(source, main);
  g_source_unref(source);
}

}  // namespace brelqadin
