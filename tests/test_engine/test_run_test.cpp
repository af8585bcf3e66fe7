/*
 * Tests the single run slot in AppState. start_test_run fills the slot with a running record
 * carrying a fresh v4 UUID and refuses a second start while that run is running. cancel_test_run
 * marks the held run cancelled with a finish time but keeps it in the slot, and a cancelled run no
 * longer blocks a new start. The last test checks the record's two JSON forms.
 */
#include "test_engine/test_run.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <set>
#include <thread>

#include "core/app_state.hpp"
#include "core/clock.hpp"
#include "json/writer.hpp"

namespace brelqadin {
namespace {

bool is_uuid_v4(const std::string& s) {
  // Lowercase hex only, version digit 4, variant digit 8, 9, a or b.
  static const std::regex re("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  return std::regex_match(s, re);
}

TEST(TestRunSlot, StartHoldsARunningRunUntilCancelled) {
  AppState state{Config{}};
  EXPECT_FALSE(active_test_run(state));
  cancel_test_run(state);  // nothing held: no change
  EXPECT_FALSE(active_test_run(state));

  const auto before = now_ts();
  auto first = start_test_run(state, "max_throughput");
  ASSERT_TRUE(first);
  EXPECT_TRUE(is_uuid_v4(first->run_id)) << first->run_id;
  EXPECT_EQ(first->test_id, "max_throughput");
  EXPECT_GE(first->started_at, before);
  EXPECT_FALSE(first->finished_at);
  EXPECT_EQ(first->status, TestRunStatus::running);
  EXPECT_EQ(first->notes, "Phase 1 stub — no real execution yet");
  // active_test_run returns a record equal to the one the start returned.
  EXPECT_EQ(active_test_run(state), *first);

  auto second = start_test_run(state, "other");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "another test is already running");
  EXPECT_EQ(active_test_run(state), *first);

  cancel_test_run(state);
  auto cancelled = active_test_run(state);
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(cancelled->status, TestRunStatus::cancelled);
  ASSERT_TRUE(cancelled->finished_at);
  EXPECT_GE(*cancelled->finished_at, cancelled->started_at);
  EXPECT_EQ(cancelled->run_id, first->run_id);

  cancel_test_run(state);  // a cancelled run stays cancelled
  EXPECT_EQ(active_test_run(state)->status, TestRunStatus::cancelled);

  // The test id is not checked against the catalogue; a new start replaces the cancelled run.
  auto third = start_test_run(state, "");  // unchecked id, also empty
  ASSERT_TRUE(third);
  EXPECT_NE(third->run_id, first->run_id);
  EXPECT_EQ(third->test_id, "");
  EXPECT_EQ(active_test_run(state), *third);
}

TEST(TestRunSlot, OfSimultaneousStartsExactlyOneWins) {
  AppState state{Config{}};
  std::atomic<int> wins{0};
  // All eight threads spin until go is set, so their starts overlap. None cancels, so exactly one
  // start may succeed.
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      while (!go) std::this_thread::yield();
      if (start_test_run(state, "t")) ++wins;
    });
  go = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(wins, 1);
}

TEST(TestRunSlot, RunIdsAreFresh) {
  AppState state{Config{}};
  std::set<std::string> ids;
  for (int i = 0; i < 50; ++i) {
    // Each start follows a cancel, so every start succeeds and the dereference is valid; 50
    // distinct ids are expected.
    ids.insert(start_test_run(state, "t")->run_id);
    cancel_test_run(state);
  }
  EXPECT_EQ(ids.size(), 50u);
}

TEST(TestRunRecord, BothForms) {
  TestRun r{
      "0b6e1a9c-3f43-4d4e-9c1e-5a0f1e2d3c4b", "ax_twt", 1700000000, std::nullopt, TestRunStatus::running,
      "Phase 1 stub — no real execution yet"};
  // to_text writes the record form: declaration order, with an absent finished_at written as null.
  EXPECT_EQ(
      json::to_text(r),
      "{\"run_id\":\"0b6e1a9c-3f43-4d4e-9c1e-5a0f1e2d3c4b\",\"test_id\":\"ax_twt\",\"started_at\":1700000000,"
      "\"finished_at\":null,\"status\":\"running\",\"notes\":\"Phase 1 stub — no real execution yet\"}");
  r.finished_at = 1700000005;
  r.status = TestRunStatus::cancelled;
  // test_run_to_value yields a plain value whose dump sorts the keys alphabetically.
  EXPECT_EQ(json::dump(test_run_to_value(r)),
            "{\"finished_at\":1700000005,\"notes\":\"Phase 1 stub — no real execution yet\","
            "\"run_id\":\"0b6e1a9c-3f43-4d4e-9c1e-5a0f1e2d3c4b\",\"started_at\":1700000000,"
            "\"status\":\"cancelled\",\"test_id\":\"ax_twt\"}");
}

}  // namespace
}  // namespace brelqadin
