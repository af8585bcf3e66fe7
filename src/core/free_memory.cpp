#include "core/free_memory.hpp"

#include <malloc.h>

#include "core/runtime.hpp"

namespace brelqadin {
namespace {

constexpr auto kQuiet = std::chrono::seconds(1);

struct QuietRelease {
  asio::strand<asio::any_io_executor> strand{runtime_executor()};
  asio::steady_timer timer{strand};  // on the strand
};

QuietRelease& quiet_release() {
  // Never destroyed: worker threads may still run while the process exits.
  static QuietRelease* q = new QuietRelease();
  return *q;
}

}  // namespace

void release_free_memory() { ::malloc_trim(0); }

void bound_free_heap() {
  // Setting either bound by hand keeps both where they are set.
  constexpr int kBound = 128 << 10;
  ::mallopt(M_MMAP_THRESHOLD, kBound);
  ::mallopt(M_TRIM_THRESHOLD, kBound);
}

void release_free_memory_when_quiet() {
  auto& q = quiet_release();
  asio::post(q.strand, [&q] {
    // Setting a new expiry cancels the wait before it.
    q.timer.expires_after(kQuiet);
    q.timer.async_wait([](const boost::system::error_code& ec) {
      if (!ec) asio::post(runtime_executor(), [] { release_free_memory(); });
    });
  });
}

}  // namespace brelqadin
