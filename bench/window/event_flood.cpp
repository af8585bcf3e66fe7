// A stand-in agent that floods its console with events (figures, never pass/fail): for bench/window/events.
//
//   bq_event_flood PORT_FILE BYTES PER_SECOND SECS [DELAY]
//
// Listens on 127.0.0.1 (a free port, written to PORT_FILE), admits any console and, DELAY seconds later
// (default 20: the window's page has loaded by then), sends it PER_SECOND events a second, each a message
// of BYTES bytes, for SECS seconds; beside them one small event a second. It writes "flooding" to
// standard output when it starts. Every call is answered with a null result, so the console's views keep
// working. Prints what it sent and answered when the time is over, and ends.

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <string>

#include "remote/wire_frame.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
constexpr auto use = asio::as_tuple(asio::use_awaitable);

struct Flood {
  std::size_t bytes;
  double per_second;
  int secs;
  int delay;
  std::size_t big_sent = 0, small_sent = 0, answered = 0;
};

std::string event_text(const std::string& name, std::size_t bytes) {
  const std::string head = R"({"event":")" + name + R"(","data":")", tail = R"("})";
  return head + std::string(bytes > head.size() + tail.size() ? bytes - head.size() - tail.size() : 0, 'x') +
         tail;
}

asio::awaitable<void> serve(websocket::stream<tcp::socket> ws, Flood& flood) {
  auto [aec] = co_await ws.async_accept(use);
  if (aec) co_return;
  ws.text(true);
  std::deque<std::string> replies;
  bool done = false;
  // Calls are answered by the writer below, between events.
  asio::co_spawn(
      ws.get_executor(),
      [&]() -> asio::awaitable<void> {
        beast::flat_buffer buffer;
        for (;;) {
          auto [ec, n] = co_await ws.async_read(buffer, use);
          (void)n;
          if (ec) {
            done = true;
            co_return;
          }
          auto frame = brelqadin::decode_wire_frame(beast::buffers_to_string(buffer.data()));
          buffer.consume(buffer.size());
          if (frame && std::holds_alternative<brelqadin::WireRequest>(*frame))
            replies.push_back(R"({"id":")" + std::get<brelqadin::WireRequest>(*frame).id +
                              R"(","result":null})");
        }
      },
      asio::detached);
  const std::string big = event_text("flood", flood.bytes);
  const std::string small = event_text("tick", 64);
  asio::steady_timer timer(ws.get_executor(), std::chrono::seconds(flood.delay));
  co_await timer.async_wait(use);
  std::printf("flooding\n");
  std::fflush(stdout);
  const auto start = Clock::now();
  const auto gap =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / flood.per_second));
  auto next_big = start, next_small = start;
  while (!done && Clock::now() < start + std::chrono::seconds(flood.secs)) {
    while (!replies.empty()) {
      const std::string r = std::move(replies.front());
      replies.pop_front();
      auto [ec, n] = co_await ws.async_write(asio::buffer(r), use);
      (void)n;
      if (ec) co_return;
      ++flood.answered;
    }
    const auto now = Clock::now();
    if (now >= next_small) {
      auto [ec, n] = co_await ws.async_write(asio::buffer(small), use);
      (void)n;
      if (ec) co_return;
      ++flood.small_sent;
      next_small += std::chrono::seconds(1);
    } else if (now >= next_big) {
      auto [ec, n] = co_await ws.async_write(asio::buffer(big), use);
      (void)n;
      if (ec) co_return;
      ++flood.big_sent;
      next_big += gap;
    } else {
      timer.expires_at(std::min({next_big, next_small, now + std::chrono::milliseconds(20)}));
      co_await timer.async_wait(use);
    }
  }
  std::printf("sent %zu of %zu bytes, %zu of 64 bytes; answered %zu calls\n", flood.big_sent, flood.bytes,
              flood.small_sent, flood.answered);
  std::fflush(stdout);
  std::exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    std::fprintf(stderr, "usage: bq_event_flood PORT_FILE BYTES PER_SECOND SECS [DELAY]\n");
    return 2;
  }
  Flood flood{std::strtoull(argv[2], nullptr, 10), std::atof(argv[3]), std::atoi(argv[4]),
              argc > 5 ? std::atoi(argv[5]) : 20};
  asio::io_context io;
  tcp::acceptor acceptor(io, {asio::ip::make_address_v4("127.0.0.1"), 0});
  {
    std::ofstream(std::string(argv[1]) + ".tmp") << acceptor.local_endpoint().port() << "\n";
    std::rename((std::string(argv[1]) + ".tmp").c_str(), argv[1]);
  }
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        // The first console is served; a reconnect replaces nothing, it waits for the run to end.
        auto [ec, socket] = co_await acceptor.async_accept(use);
        if (ec) co_return;
        socket.set_option(tcp::no_delay(true));
        co_await serve(websocket::stream<tcp::socket>(std::move(socket)), flood);
      },
      asio::detached);
  io.run();
}
