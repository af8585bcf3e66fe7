#pragma once
// The one async runtime: an io_context run by a pool of worker threads, created on first use and kept for
// the life of the process.

#include <boost/asio.hpp>
#include <chrono>
#include <functional>

namespace brelqadin {

namespace asio = boost::asio;

asio::io_context& runtime();
asio::any_io_executor runtime_executor();
// How many worker threads run the runtime.
unsigned runtime_threads();

// Starts a task that nobody waits for. A task that ends with an exception is a program fault and ends
// the process.
void spawn_detached(asio::awaitable<void> task);
// The same on a given executor (a strand, say).
void spawn_detached(asio::any_io_executor executor, asio::awaitable<void> task);

// Runs `work` on a thread of its own and resumes the caller when it has returned; for blocking loops that
// must not hold up the worker threads. An exception of `work` ends the process like a task's.
asio::awaitable<void> run_on_own_thread(std::function<void()> work);

// Suspends the calling coroutine for `d`.
asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration d);

}  // namespace brelqadin
