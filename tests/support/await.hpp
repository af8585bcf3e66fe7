#pragma once
// Runs one coroutine to its end on a private io_context and hands back its value.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <exception>
#include <optional>

namespace brelqadin::testing {

template <class T>
T await_sync(boost::asio::awaitable<T> task) {
  // Never destroyed: a thread that posted the last completion may still be inside that post (signalling
  // the context's condition variable) when run() returns.
  static thread_local boost::asio::io_context& ctx = *new boost::asio::io_context;
  ctx.restart();
  std::optional<T> value;
  std::exception_ptr error;
  boost::asio::co_spawn(
      ctx, [&]() -> boost::asio::awaitable<void> { value.emplace(co_await std::move(task)); },
      [&](std::exception_ptr e) { error = e; });
  ctx.run();
  if (error) std::rethrow_exception(error);
  return std::move(*value);
}

}  // namespace brelqadin::testing
