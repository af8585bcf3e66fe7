#include "ui/shell_main_thread.hpp"

#include <glib.h>

#include "core/dispatcher.hpp"
#include "core/job_batch.hpp"
#include "core/runtime.hpp"

namespace brelqadin {
namespace {

JobBatch& pending() {
  // Never destroyed: workers may still hand over jobs while the process exits.
  static auto* jobs = new JobBatch();
  return *jobs;
}

gboolean run_pending(gpointer) {
  for (auto& job : pending().take()) job();
  return G_SOURCE_REMOVE;
}

void wake_main_loop() {
  // Never g_main_context_invoke from a worker: it would run the job right there while the loop is idle.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_pending, nullptr, nullptr);
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

}  // namespace

void on_main_thread(std::function<void()> fn) {
  GMainContext* main = g_main_context_default();
  if (g_main_context_is_owner(main)) {
    fn();
    return;
  }
  // One main-loop source per batch: jobs queued while it waits go out with it.
  if (!pending().push(std::move(fn))) return;
  // A worker starting a batch of page calls wakes the loop once the batch is started (asio runs a deferred
  // job next on the same worker): the answers of the batch's quick calls go out in one pass.
  if (Dispatcher::starting_calls_here())
    asio::defer(runtime(), wake_main_loop);
  else
    wake_main_loop();
}

}  // namespace brelqadin
