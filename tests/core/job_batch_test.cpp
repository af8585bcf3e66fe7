// Jobs handed to one consumer thread, woken once per batch: no job lost, none run twice, each producer's
// jobs in the order queued, and no wake-up lost between a take and the next push.

#include "core/job_batch.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace brelqadin {
namespace {

TEST(JobBatch, WakesOnTheFirstJobOfEachBatchOnly) {
  JobBatch batch;
  std::vector<int> ran;
  EXPECT_TRUE(batch.push([&] { ran.push_back(1); }));
  EXPECT_FALSE(batch.push([&] { ran.push_back(2); }));
  EXPECT_FALSE(batch.push([&] { ran.push_back(3); }));
  for (auto& job : batch.take()) job();
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(batch.take().empty());
  EXPECT_TRUE(batch.push([&] { ran.push_back(4); }));
  for (auto& job : batch.take()) job();
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 4}));
}

// The consumer takes only when woken, as the main loop does: a lost wake-up leaves jobs behind forever.
TEST(JobBatch, ManyProducersOneConsumerRunsEveryJobOnceInOrder) {
  constexpr int kProducers = 8, kJobs = 20000;
  JobBatch batch;
  std::mutex m;
  std::condition_variable cv;
  int wakes = 0;
  std::vector<std::vector<int>> ran(kProducers);  // touched by the consumer only

  std::thread consumer([&] {
    int done = 0, seen_wakes = 0;
    while (done < kProducers * kJobs) {
      {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return wakes > seen_wakes; }))
            << "no wake-up with " << kProducers * kJobs - done << " jobs outstanding";
        seen_wakes = wakes;
      }
      auto jobs = batch.take();
      for (auto& job : jobs) job();
      done += static_cast<int>(jobs.size());
    }
  });
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kJobs; ++i) {
        if (batch.push([&ran, p, i] { ran[p].push_back(i); })) {
          std::lock_guard lock(m);
          ++wakes;
          cv.notify_one();
        }
      }
    });
  }
  for (auto& t : producers) t.join();
  consumer.join();

  for (int p = 0; p < kProducers; ++p) {
    ASSERT_EQ(ran[p].size(), static_cast<std::size_t>(kJobs)) << "producer " << p;
    for (int i = 0; i < kJobs; ++i) ASSERT_EQ(ran[p][i], i) << "producer " << p;
  }
  EXPECT_TRUE(batch.take().empty());
}

}  // namespace
}  // namespace brelqadin
