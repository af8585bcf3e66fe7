#include "core/free_memory.hpp"

#include <malloc.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <thread>

#include "core/release_schedule.hpp"

namespace brelqadin {
namespace {

namespace asio = boost::asio;

// A thread of its own, not a runtime worker: a release may take a second, and no link's reader or strand
// may wait for it. Everything here runs on that thread.
struct Releaser {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
  asio::steady_timer timer{io};
  ReleaseSchedule schedule;

  Releaser() {
    std::thread([this] { io.run(); }).detach();
  }

  void arm() {
    const auto due = schedule.next_due();
    if (!due) return;
    // Setting a new expiry cancels the wait before it.
    timer.expires_at(*due);
    timer.async_wait([this](const boost::system::error_code& ec) {
      if (ec) return;
      // A wait that had already ended when it was replaced still comes here: the schedule decides.
      if (const auto d = schedule.next_due(); d && *d <= ReleaseSchedule::Clock::now()) {
        ::malloc_trim(0);
        schedule.released(ReleaseSchedule::Clock::now());
      }
      arm();
    });
  }
};

Releaser& releaser() {
  // Never destroyed: its thread may still run while the process exits.
  static Releaser* r = new Releaser();
  return *r;
}

}  // namespace

void request_free_memory_release() {
  auto& r = releaser();
  asio::post(r.io, [&r, at = ReleaseSchedule::Clock::now()] {
    r.schedule.request(at);
    r.arm();
  });
}

void bound_free_heap() {
  // Setting either bound by hand keeps both where they are set.
  constexpr int kBound = 128 << 10;
  ::mallopt(M_MMAP_THRESHOLD, kBound);
  ::mallopt(M_TRIM_THRESHOLD, kBound);
}

}  // namespace brelqadin
