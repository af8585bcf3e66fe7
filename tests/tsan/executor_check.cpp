// Checks the ThreadSanitizer set-up itself (built by the tsan preset only), with an executor too large to
// be held inline by Asio's polymorphic executor, so that copies share one counted, heap-held target.
//   hand_over: the last copy is dropped on another thread than the one that used it last; no race, and
//              the checker must say nothing (the count's ordering has to be visible to it).
//   race:      what the executor owns is destroyed, through that same path, while another thread reads it
//              unordered; the checker must report it (no suppression may hide it).

#include <atomic>
#include <boost/asio/execution/any_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

namespace asio = boost::asio;

int shared_value = 0;

struct Owned {
  ~Owned() { shared_value = 1; }
};

// An executor that keeps something alive, as a strand keeps its state.
struct OwningExecutor {
  asio::io_context::executor_type inner;
  std::shared_ptr<Owned> owned;
  long padding[4] = {};

  template <typename F>
  void execute(F&& f) const {
    inner.execute(std::forward<F>(f));
  }
  asio::execution_context& query(asio::execution::context_t) const noexcept { return inner.context(); }
  friend bool operator==(const OwningExecutor& a, const OwningExecutor& b) noexcept {
    return a.inner == b.inner && a.owned == b.owned;
  }
  friend bool operator!=(const OwningExecutor& a, const OwningExecutor& b) noexcept { return !(a == b); }
};

using Executor = asio::execution::any_executor<asio::execution::context_as_t<asio::execution_context&>>;

int main(int argc, char** argv) {
  const bool race = argc > 1 && std::strcmp(argv[1], "race") == 0;
  asio::io_context io;
  Executor ex(OwningExecutor{io.get_executor(), std::make_shared<Owned>()});
  static_assert(sizeof(OwningExecutor) > 2 * sizeof(void*), "must not fit the inline buffer");

  if (race) {
    std::thread reader([] { std::printf("read %d\n", shared_value); });
    ex = Executor();  // the last copy: destroys Owned, unordered with the reader
    reader.join();
    return 0;
  }
  std::atomic<bool> dropped{false};
  std::thread user([&dropped, copy = ex]() mutable {
    copy.execute([] {});
    copy = Executor();
    dropped.store(true, std::memory_order_relaxed);
  });
  // Relaxed on purpose: only the executor's own count orders the other thread's use before the delete.
  while (!dropped.load(std::memory_order_relaxed)) std::this_thread::yield();
  ex = Executor();
  user.join();
  io.run();
  std::printf("handed over\n");
  return 0;
}
