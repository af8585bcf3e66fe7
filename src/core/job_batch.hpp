#pragma once
// Jobs handed from any thread to one consumer thread, which is woken once per batch rather than once per
// job: under many calls in flight, answers pile up while the consumer is busy and go out in one pass.

#include <functional>
#include <mutex>
#include <vector>

namespace brelqadin {

class JobBatch {
 public:
  // Queues `job`; true when the consumer must be woken: the first job since the last take().
  bool push(std::function<void()> job);

  // Every queued job, in the order queued; a push after this wakes the consumer again.
  std::vector<std::function<void()>> take();

 private:
  std::mutex mutex_;
  std::vector<std::function<void()>> jobs_;
  bool woken_ = false;
};

}  // namespace brelqadin
