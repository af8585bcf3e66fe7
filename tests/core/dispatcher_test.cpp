#include "core/dispatcher.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "core/app.hpp"
#include "json/writer.hpp"
#include "support/test_support.hpp"
#include "test_engine/builtin_test.hpp"
#include "test_engine/test_commands.hpp"

namespace brelqadin {
namespace {

TEST(Dispatcher, TableHasAllCommandsInCompareOrderWithDistinctNames) {
  const auto table = command_table();
  ASSERT_EQ(table.size(), 63u);
  EXPECT_EQ(table.front().name, "app_version");
  EXPECT_EQ(table[20].name, "tests_run");
  EXPECT_EQ(table.back().name, "remote_criteria_results");
  std::set<std::string_view> names;
  for (const auto& row : table) names.insert(row.name);
  EXPECT_EQ(names.size(), 63u);
}

TEST(Dispatcher, ManyConcurrentCallsAreEachAnsweredExactlyOnce) {
  auto state = std::make_shared<AppState>(Config{});
  Dispatcher d(state, std::make_shared<NullEventSink>());
  constexpr int kCalls = 200;
  std::mutex m;
  std::condition_variable cv;
  std::vector<int> answers(kCalls, 0);
  int total = 0;
  const char* commands[] = {"app_version", "platform_info", "config_get", "role_get", "role_default"};
  for (int i = 0; i < kCalls; ++i) {
    PageCall call{commands[i % 5], "{}", false, [&, i](Answer a) {
                    EXPECT_TRUE(a.ok) << a.text;
                    std::lock_guard lock(m);
                    ++answers[i];
                    ++total;
                    cv.notify_all();
                  }};
    ASSERT_TRUE(d.invoke(std::move(call)));
  }
  std::unique_lock lock(m);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return total == kCalls; }));
  lock.unlock();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a second answer would show up here
  lock.lock();
  for (int i = 0; i < kCalls; ++i) EXPECT_EQ(answers[i], 1) << i;
}

// Calls are handed to the workers in batches: under sustained calls from one thread, batches of every
// size must still start every call once, answer it once with its own answer, and lose none between a
// hand-over and the next call. The list answer is the same text as one written afresh.
TEST(Dispatcher, SustainedCallsEachGetTheirOwnAnswerExactlyOnce) {
  auto state = std::make_shared<AppState>(Config{});
  Dispatcher d(state, std::make_shared<NullEventSink>());
  const std::string list = json::list_text(builtin_tests());
  struct Case {
    const char* cmd;
    const char* args;
    bool ok;
    std::string want;
  };
  const Case cases[] = {
      {"app_version", "{}", true, "\"0.1.0\""},
      {"tests_list_builtin", "{}", true, list},
      {"reports_get", R"({"runId":"x"})", true, "null"},
      {"tests_run", R"({"test_id":"x"})", false,
       "invalid args `testId` for command `tests_run`: command tests_run missing required key testId"},
      {"reports_get", "not json", false,
       "invalid args `runId` for command `reports_get`: expected ident at line 1 column 2"},
  };
  constexpr int kWaves = 40, kPerWave = 500;
  std::mutex m;
  std::condition_variable cv;
  std::vector<int> answers(kWaves * kPerWave, 0);
  int total = 0, wrong = 0;
  for (int w = 0; w < kWaves; ++w) {
    for (int j = 0; j < kPerWave; ++j) {
      const int i = w * kPerWave + j;
      const Case& c = cases[i % std::size(cases)];
      ASSERT_TRUE(d.invoke(PageCall{c.cmd, c.args, false, [&, i, c](Answer a) {
                                      std::lock_guard lock(m);
                                      if (a.ok != c.ok || a.text != c.want) {
                                        if (++wrong < 5)
                                          ADD_FAILURE() << c.cmd << ": " << a.text.substr(0, 200);
                                      }
                                      ++answers[i];
                                      ++total;
                                      cv.notify_all();
                                    }}));
    }
    // Let some waves drain completely, so the next call must wake the workers afresh.
    if (w % 4 == 3) {
      std::unique_lock lock(m);
      ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return total == (w + 1) * kPerWave; }));
    }
  }
  std::unique_lock lock(m);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(120), [&] { return total == kWaves * kPerWave; }))
      << total << " of " << kWaves * kPerWave << " answered";
  lock.unlock();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a second answer would show up here
  lock.lock();
  EXPECT_EQ(wrong, 0);
  for (std::size_t i = 0; i < answers.size(); ++i) ASSERT_EQ(answers[i], 1) << i;
  EXPECT_EQ(builtin_list_text(), list);
}

// The window holds its calls until the end of a main-loop pass; other callers (the console's pipe) start
// theirs at once, into the same queue. Neither may strand the other's calls.
TEST(Dispatcher, HeldCallsStartAtTheHandOverBesideCallsStartedAtOnce) {
  auto state = std::make_shared<AppState>(Config{});
  Dispatcher d(state, std::make_shared<NullEventSink>());
  constexpr int kWaves = 200, kHeld = 50, kNow = 20000;
  std::mutex m;
  std::condition_variable cv;
  int held_answered = 0, now_answered = 0, wrong = 0;
  auto reply = [&](int& counter) {
    int* count = &counter;
    return [&, count](Answer a) {
      std::lock_guard lock(m);
      wrong += !(a.ok && a.text == "\"0.1.0\"");
      ++*count;
      cv.notify_all();
    };
  };
  // Alone, a held call has nothing to start it but the hand-over: none may answer before it, however long
  // one waits (the wait only bounds how slow a call started at once could be and still be caught).
  for (int j = 0; j < kHeld; ++j)
    ASSERT_TRUE(d.invoke(PageCall{"app_version", "{}", false, reply(held_answered)}, Start::at_hand_over));
  {
    std::unique_lock lock(m);
    EXPECT_FALSE(cv.wait_for(lock, std::chrono::milliseconds(300), [&] { return held_answered > 0; }))
        << held_answered << " held calls answered before the hand-over";
  }
  Dispatcher::hand_over();
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return held_answered == kHeld; }))
        << held_answered << " answered after the hand-over";
  }

  std::thread other([&] {
    for (int i = 0; i < kNow; ++i)
      ASSERT_TRUE(d.invoke(PageCall{"app_version", "{}", false, reply(now_answered)}));
  });
  for (int w = 1; w <= kWaves; ++w) {
    for (int j = 0; j < kHeld; ++j)
      ASSERT_TRUE(d.invoke(PageCall{"app_version", "{}", false, reply(held_answered)}, Start::at_hand_over));
    Dispatcher::hand_over();
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return held_answered == (w + 1) * kHeld; }))
        << "wave " << w << ": " << held_answered << " answered";
  }
  other.join();
  std::unique_lock lock(m);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return now_answered == kNow; }))
      << now_answered;
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(held_answered, (kWaves + 1) * kHeld);
}

TEST(Dispatcher, UnknownNamesAreLeftToTheShell) {
  auto state = std::make_shared<AppState>(Config{});
  Dispatcher d(state, std::make_shared<NullEventSink>());
  bool answered = false;
  EXPECT_FALSE(d.invoke(PageCall{"App_version", "{}", false, [&](Answer) { answered = true; }}));
  EXPECT_FALSE(d.invoke(PageCall{"", "{}", false, [&](Answer) { answered = true; }}));
  EXPECT_FALSE(answered);
  EXPECT_EQ(command_not_found("x y"), "Command x y not found");
}

TEST(Dispatcher, ThroughTheDriverEveryLineGetsOneAnswer) {
  testing::TempDir dir;
  std::string input;
  for (int i = 0; i < 200; ++i) input += testing::drive_line(i % 2 ? "app_version" : "role_get");
  auto r = testing::run_drive(input, {{"BRELQADIN_DATA_DIR", dir.path().string()}}, {"--concurrent"});
  EXPECT_EQ(r.exit_code, 0);
  ASSERT_EQ(r.lines.size(), 200u);
  int versions = 0;
  for (const auto& l : r.lines) versions += l == R"({"ok":"0.1.0"})";
  EXPECT_EQ(versions, 100);
}

TEST(Dispatcher, ArgumentsComeFromTheirCamelCaseKeys) {
  testing::TempDir dir;
  struct Case {
    std::string cmd, args;
    std::string want;  // the whole answer line, or its start when `prefix`
    bool prefix = false;
  };
  const Case cases[] = {
      {"tests_run", R"({"test_id":"ax_twt"})",
       R"({"err":"invalid args `testId` for command `tests_run`: command tests_run missing required key testId"})"},
      {"tests_run", R"({"test_id":"other","testId":"ax_twt"})", R"({"ok":{"run_id":")", true},
      {"tests_active", "{}", R"({"ok":{"run_id":")", true},
      {"tests_cancel", "5", R"({"ok":null})"},
      {"reports_get", R"({"run_id":"x"})",
       R"({"err":"invalid args `runId` for command `reports_get`: command reports_get missing required key runId"})"},
      {"reports_get", "\"runId\"",
       R"({"err":"invalid args `runId` for command `reports_get`: command reports_get missing required key runId"})"},
      {"reports_get", R"({"runId":null})",
       R"({"err":"invalid args `runId` for command `reports_get`: invalid type: null, expected a string"})"},
      // A whole value is taken as it is passed on: a number beyond the double range would travel as null.
      {"remote_traffic_start", R"({"cfg":{"proto":"udp","x":[1,{"y":-1e400}]}})",
       R"({"err":"invalid args `cfg` for command `remote_traffic_start`: invalid value: floating point `-1e400`, expected f64"})"},
      {"remote_traffic_start", R"({"cfg":{"proto":"udp","x":1e-400}})",
       R"({"err":"console not connected — pair to an agent first"})"},
  };
  std::string input;
  for (const auto& c : cases) input += testing::drive_line(c.cmd, c.args);
  auto r = testing::run_drive(input, {{"BRELQADIN_DATA_DIR", dir.path().string()}});
  ASSERT_EQ(r.lines.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    if (cases[i].prefix)
      EXPECT_EQ(r.lines[i].rfind(cases[i].want, 0), 0u) << cases[i].cmd << " " << r.lines[i];
    else
      EXPECT_EQ(r.lines[i], cases[i].want) << cases[i].cmd << " " << cases[i].args;
  }
  EXPECT_NE(r.lines[1].find(R"("test_id":"ax_twt")"), std::string::npos) << r.lines[1];
}

}  // namespace
}  // namespace brelqadin
