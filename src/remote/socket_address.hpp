#pragma once
// Numeric socket addresses: "a.b.c.d:port" or "[v6]:port", never a looked-up name.

#include <boost/asio/ip/address.hpp>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace brelqadin {

struct SocketAddress {
  boost::asio::ip::address address;
  std::uint16_t port = 0;
};

// Fails with "invalid socket address syntax".
Result<SocketAddress> parse_socket_address(std::string_view text);

// Address and port joined by a colon, an IPv6 address in square brackets.
std::string socket_address_text(const boost::asio::ip::address& address, std::uint16_t port);

}  // namespace brelqadin
