/*
 * Keeps the single held test run in state.active_run: starting replaces the held run inside a
 * write, cancelling edits it in place, and reading copies it out. A run only records ids, times
 * and status; nothing is executed.
 */
#include "test_engine/test_run.hpp"

#include "core/app_state.hpp"
#include "core/clock.hpp"
#include "core/uuid.hpp"
#include "json/value_form.hpp"
#include "json/writer.hpp"

namespace brelqadin {

void TestRun::write(json::Writer& w) const {
  w.begin_object();
  w.key("run_id"), w.string(run_id);
  w.key("test_id"), w.string(test_id);
  w.key("started_at"), w.i64(started_at);
  // An unfinished run writes finished_at as null, matching to_value's opt_value.
  w.key("finished_at");
  if (finished_at)
    w.i64(*finished_at);
  else
    w.null();
  w.key("status"), w.string(to_text(status));
  w.key("notes"), w.string(notes);
  w.end_object();
}

nlohmann::json TestRun::to_value() const {
  return nlohmann::json{
      {"run_id", run_id},          {"test_id", test_id},
      {"started_at", started_at},  {"finished_at", opt_value(finished_at)},
      {"status", to_text(status)}, {"notes", notes},
  };
}

Result<TestRun> start_test_run(AppState& state, std::string_view test_id) {
  return state.active_run.write([&](std::optional<TestRun>& held) -> Result<TestRun> {
    // Only a running run blocks; a pending, finished or cancelled one is overwritten.
    if (held && held->status == TestRunStatus::running) return fail("another test is already running");
    TestRun run;
    run.run_id = new_uuid_v4();
    run.test_id = std::string(test_id);
    run.started_at = now_ts();
    run.status = TestRunStatus::running;
    run.notes = std::string(kStubRunNotes);
    held = run;
    return run;
  });
}

void cancel_test_run(AppState& state) {
  state.active_run.write([](std::optional<TestRun>& held) {
    if (!held) return;
    // The status is set whatever it was, so a finished run also becomes cancelled and gets a fresh
    // finish time.
    held->status = TestRunStatus::cancelled;
    held->finished_at = now_ts();
  });
}

std::optional<TestRun> active_test_run(const AppState& state) { return state.active_run.copy(); }

}  // namespace brelqadin
