/*
 * Guards the job list and the woken flag with one mutex; push reports whether its job is the first
 * since take.
 */
#include "core/job_batch.hpp"

#include <utility>

namespace brelqadin {

bool JobBatch::push(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  jobs_.push_back(std::move(job));
  return !std::exchange(woken_, true);
}

std::vector<std::function<void()>> JobBatch::take() {
  std::lock_guard lock(mutex_);
  woken_ = false;
  return std::exchange(jobs_, {});
}

}  // namespace brelqadin
