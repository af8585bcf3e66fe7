/*
 * Runs the process-wide io_context on a pool of detached threads, at least four or one per
 * hardware thread, created on first use by pool(). The heap bounds are set in Pool's constructor
 * before any worker starts. A detached task that throws ends the process, and run_on_own_thread
 * bridges blocking work back into a coroutine.
 */
#include "core/runtime.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <thread>

#include "core/free_memory.hpp"

namespace brelqadin {
namespace {

struct Pool {
  asio::io_context io;
  // The guard keeps run() from returning while no work is queued.
  asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
  // Declared after io and guard, so it is set before the constructor body reads it;
  // hardware_concurrency may return 0, which max lifts to 4.
  const unsigned threads = std::max(4u, std::thread::hardware_concurrency());

  Pool() {
    bound_free_heap();
    for (unsigned i = 0; i < threads; ++i) std::thread([this] { io.run(); }).detach();
  }
};

Pool& pool() {
  // Never destroyed: worker threads may still run while the process exits.
  static Pool* p = new Pool();
  return *p;
}

}  // namespace

asio::io_context& runtime() { return pool().io; }
asio::any_io_executor runtime_executor() { return pool().io.get_executor(); }
unsigned runtime_threads() { return pool().threads; }

void spawn_detached(asio::awaitable<void> task) { spawn_detached(runtime_executor(), std::move(task)); }

void spawn_detached(asio::any_io_executor executor, asio::awaitable<void> task) {
  asio::co_spawn(executor, std::move(task), [](std::exception_ptr e) {
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      std::fprintf(stderr, "fatal: task failed: %s\n", ex.what());
    } catch (...) {
      std::fprintf(stderr, "fatal: task failed\n");
    }
    std::terminate();
  });
}

asio::awaitable<void> run_on_own_thread(std::function<void()> work) {
  // The handler is posted to its associated executor, the runtime by default, so the coroutine
  // resumes there rather than on the spawned thread.
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [&work](auto handler) {
        // The thread posts the caller's resumption as its last act, so it never outlives its work's data.
        std::thread([work = std::move(work), handler = std::move(handler)]() mutable {
          {
            auto w = std::move(work);
            w();
          }  // destroyed before the caller resumes
          auto ex = asio::get_associated_executor(handler, runtime_executor());
          asio::post(ex, std::move(handler));
        }).detach();
      },
      asio::use_awaitable);
}

asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

}  // namespace brelqadin
