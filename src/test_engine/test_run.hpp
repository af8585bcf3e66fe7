#pragma once
// The one active (or last) run of a catalogue test. Starting a run only records it: nothing executes yet.

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace brelqadin {

namespace json {
class Writer;
}
struct AppState;

enum class TestRunStatus { pending, running, passed, failed, cancelled };

inline constexpr std::array<std::string_view, 5> kTestRunStatusNames{"pending", "running", "passed", "failed",
                                                                     "cancelled"};

inline std::string_view to_text(TestRunStatus s) { return kTestRunStatusNames[static_cast<std::size_t>(s)]; }

struct TestRun {
  std::string run_id;
  std::string test_id;
  std::int64_t started_at = 0;
  std::optional<std::int64_t> finished_at;
  TestRunStatus status = TestRunStatus::pending;
  std::string notes;

  void write(json::Writer& w) const;
  nlohmann::json to_value() const;

  bool operator==(const TestRun&) const = default;
};

inline nlohmann::json test_run_to_value(const TestRun& r) { return r.to_value(); }

inline constexpr std::string_view kStubRunNotes = "Phase 1 stub — no real execution yet";

// Records a new running run in place of the held one, unless the held one is still running.
Result<TestRun> start_test_run(AppState& state, std::string_view test_id);
// Marks the held run cancelled (whatever its status) and stamps its finish; no run, no change.
void cancel_test_run(AppState& state);
// A copy of the held run, if any.
std::optional<TestRun> active_test_run(const AppState& state);

}  // namespace brelqadin
