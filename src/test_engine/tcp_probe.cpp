/*
 * Times one TCP connect. The attempt runs as its own task on a strand and reports through a
 * one-slot channel, which the caller races against a timer. The channel and the cancellation
 * signal are shared with the task's completion handler, so both outlive the caller when it returns
 * on time-out.
 */
#include "test_engine/tcp_probe.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>

namespace brelqadin {
namespace {

using asio::ip::tcp;

asio::awaitable<TcpProbe> lookup_and_connect(std::string address) {
  // The last colon splits host from port: "[::1]:80" gives host "::1" once the brackets are
  // dropped, and port "80"; with no colon the whole text is the host and the port is empty.
  const auto colon = address.rfind(':');
  std::string host = colon == std::string::npos ? address : address.substr(0, colon);
  const std::string port = colon == std::string::npos ? std::string() : address.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);

  const auto ex = co_await asio::this_coro::executor;
  tcp::resolver resolver(ex);
  auto [resolve_ec, endpoints] =
      co_await resolver.async_resolve(host, port, asio::as_tuple(asio::use_awaitable));
  if (resolve_ec) co_return TcpProbe{TcpProbe::Kind::failed, resolve_ec.message()};
  tcp::socket socket(ex);
  auto [connect_ec, endpoint] =
      co_await asio::async_connect(socket, endpoints, asio::as_tuple(asio::use_awaitable));
  if (connect_ec) co_return TcpProbe{TcpProbe::Kind::failed, connect_ec.message()};
  co_return TcpProbe{TcpProbe::Kind::connected, {}};
}

using Channel = asio::experimental::concurrent_channel<void(boost::system::error_code, TcpProbe)>;

}  // namespace

asio::awaitable<TcpProbe> tcp_connect_probe(std::string address, std::chrono::milliseconds timeout) {
  using namespace asio::experimental::awaitable_operators;
  const auto ex = co_await asio::this_coro::executor;
  // The attempt runs as a task of its own: a name lookup cannot be cancelled, so the time-out must not
  // wait for it. On time-out the connect is cancelled; a lookup still under way ends on its own.
  auto strand = asio::make_strand(ex);
  // Capacity one lets try_send store the result without waiting, even after the caller has stopped
  // receiving.
  auto channel = std::make_shared<Channel>(ex, 1);
  auto cancel = std::make_shared<asio::cancellation_signal>();
  asio::co_spawn(
      strand, lookup_and_connect(std::move(address)),
      asio::bind_cancellation_slot(cancel->slot(), [channel, cancel](std::exception_ptr e, TcpProbe r) {
        // An attempt that ends in an exception sends nothing, so the caller sees only the
        // deadline.
        if (!e) channel->try_send(boost::system::error_code{}, std::move(r));
      }));

  asio::steady_timer deadline(ex, timeout);
  auto first = co_await (channel->async_receive(asio::as_tuple(asio::use_awaitable)) ||
                         deadline.async_wait(asio::as_tuple(asio::use_awaitable)));
  if (first.index() == 0) {
    auto [ec, probe] = std::get<0>(std::move(first));
    if (!ec) co_return probe;
  }
  // Reached on time-out or a failed receive. The signal is emitted from the strand the task runs
  // on, and terminal cancellation stops its connect.
  asio::post(strand, [cancel] { cancel->emit(asio::cancellation_type::terminal); });
  co_return TcpProbe{TcpProbe::Kind::timed_out, {}};
}

}  // namespace brelqadin
