/*
 * Parses host:port text into an address and a port, and writes an address and port back as text in
 * the same shape, with IPv6 in brackets.
 */
#include "remote/socket_address.hpp"

#include <arpa/inet.h>

#include <charconv>

namespace brelqadin {

Result<SocketAddress> parse_socket_address(std::string_view text) {
  const auto bad = [] { return fail("invalid socket address syntax"); };
  std::string host;
  std::string_view port_text;
  bool v6 = false;
  if (!text.empty() && text.front() == '[') {
    const auto close = text.find(']');
    // The bracketed form needs a colon right after ']': "[::1]:80" gives host ::1 and port 80,
    // while "[::1]" and "[::1]80" fail.
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return bad();
    host = std::string(text.substr(1, close - 1));
    port_text = text.substr(close + 2);
    v6 = true;
  } else {
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return bad();
    host = std::string(text.substr(0, colon));
    port_text = text.substr(colon + 1);
  }
  // Decimal digits only, no sign, within 16 bits.
  if (port_text.empty() || port_text.size() > 5 ||
      port_text.find_first_not_of("0123456789") != std::string_view::npos)
    return bad();
  // At most five digits cannot overflow an unsigned, so from_chars always succeeds here and only
  // the 65535 check can reject, e.g. 70000; port 0 is accepted.
  unsigned port = 0;
  std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (port > 65535) return bad();
  SocketAddress out;
  out.port = static_cast<std::uint16_t>(port);
  if (v6) {
    boost::asio::ip::address_v6::bytes_type bytes;
    if (::inet_pton(AF_INET6, host.c_str(), bytes.data()) != 1) return bad();
    out.address = boost::asio::ip::address_v6(bytes);
  } else {
    boost::asio::ip::address_v4::bytes_type bytes;
    if (::inet_pton(AF_INET, host.c_str(), bytes.data()) != 1) return bad();
    out.address = boost::asio::ip::address_v4(bytes);
  }
  return out;
}

std::string socket_address_text(const boost::asio::ip::address& address, std::uint16_t port) {
  if (address.is_v6()) {
    char text[INET6_ADDRSTRLEN] = {};
    const auto bytes = address.to_v6().to_bytes();
    ::inet_ntop(AF_INET6, bytes.data(), text, sizeof text);
    return "[" + std::string(text) + "]:" + std::to_string(port);
  }
  return address.to_string() + ":" + std::to_string(port);
}

}  // namespace brelqadin
