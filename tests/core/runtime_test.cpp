/*
 * Runs coroutine tasks through spawn_detached: a task that throws ends the whole process and
 * prints its message, and a task does not run on the thread that spawned it.
 */
#include "core/runtime.hpp"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <thread>

namespace brelqadin {
namespace {

TEST(RuntimeDeathTest, ATaskThatThrowsEndsTheProcess) {
  // The threadsafe style starts the death-test child by re-running the test binary, instead of
  // forking a process that already has runtime threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        spawn_detached([]() -> asio::awaitable<void> {
          co_await sleep_for(std::chrono::milliseconds(1));
          throw std::logic_error("broken invariant");
        }());
        std::this_thread::sleep_for(std::chrono::seconds(30));
      },
      "task failed: broken invariant");
}

TEST(Runtime, TasksRunOnWorkerThreadsNotTheCaller) {
  std::promise<std::thread::id> where;
  spawn_detached([](std::promise<std::thread::id>& p) -> asio::awaitable<void> {
    p.set_value(std::this_thread::get_id());
    co_return;
  }(where));
  // The future blocks until the task has stored the id of the thread it ran on.
  EXPECT_NE(where.get_future().get(), std::this_thread::get_id());
}

}  // namespace
}  // namespace brelqadin
