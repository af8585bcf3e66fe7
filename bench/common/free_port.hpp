#pragma once
// A loopback port whose TCP port and the UDP port after it are both free: an agent listener and its echo.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace bench {

inline std::uint16_t free_port_pair(std::uint16_t first = 21000) {
  namespace asio = boost::asio;
  for (std::uint32_t p = first; p + 1 < 32000; p += 7) {
    asio::io_context io;
    boost::system::error_code ec;
    asio::ip::tcp::acceptor a(io);
    a.open(asio::ip::tcp::v4(), ec);
    a.bind({asio::ip::make_address_v4("127.0.0.1"), static_cast<std::uint16_t>(p)}, ec);
    if (ec) continue;
    asio::ip::udp::socket u(io);
    u.open(asio::ip::udp::v4(), ec);
    u.bind({asio::ip::make_address_v4("127.0.0.1"), static_cast<std::uint16_t>(p + 1)}, ec);
    if (!ec) return static_cast<std::uint16_t>(p);
  }
  std::fprintf(stderr, "no free port\n");
  std::exit(1);
}

}  // namespace bench
