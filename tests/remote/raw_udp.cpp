/*
 * Builds IPv4 UDP packets byte by byte, with their own IP and UDP headers, and sends them through
 * a raw socket so that the source address and port can be any endpoint. It also binds ordinary UDP
 * sockets to an ephemeral loopback port. Endpoints are kept as dotted text and turned into in_addr
 * only when a header or socket address needs them.
 */
#include "remote/raw_udp.hpp"

#include <arpa/inet.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstring>

namespace brelqadin::testing {

in_addr UdpEndpoint::in() const {
  in_addr a{};
  ::inet_pton(AF_INET, addr.c_str(), &a);
  return a;
}

std::uint16_t bind_loopback_udp(int fd) {
  // Port 0 in `at` lets the kernel choose a free port, which getsockname then reads back into the
  // same struct.
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof at;
  // A failed bind or getsockname gives 0, the value callers test for failure.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&at), len) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &len) != 0)
    return 0;
  return ntohs(at.sin_port);
}

// With IPPROTO_RAW the kernel expects each buffer to start with its own IP header, which is why
// send writes one by hand.
RawUdp::RawUdp() : fd_(::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW)) {}

RawUdp::~RawUdp() {
  if (fd_ >= 0) ::close(fd_);
}

bool RawUdp::send(const UdpEndpoint& from, const UdpEndpoint& to, const std::string& payload) {
  std::array<unsigned char, 1500> packet{};
  // Headers of 20 and 8 bytes: a 1,400-byte payload makes a 1,428-byte packet, well inside the
  // 1,500-byte array.
  const std::size_t len = sizeof(iphdr) + sizeof(udphdr) + payload.size();
  // Checked before any copy into `packet`, so a longer payload never writes past the array.
  if (payload.size() > 1400) return false;
  iphdr ip{};
  ip.version = 4;
  ip.ihl = 5;
  ip.ttl = 64;
  ip.protocol = IPPROTO_UDP;
  ip.tot_len = htons(static_cast<std::uint16_t>(len));
  ip.saddr = from.in().s_addr;
  ip.daddr = to.in().s_addr;
  udphdr udp{};
  udp.source = htons(from.port);
  udp.dest = htons(to.port);
  udp.len = htons(static_cast<std::uint16_t>(sizeof(udphdr) + payload.size()));
  udp.check = 0;  // none: allowed over IPv4
  std::memcpy(packet.data(), &ip, sizeof ip);
  std::memcpy(packet.data() + sizeof ip, &udp, sizeof udp);
  std::memcpy(packet.data() + sizeof ip + sizeof udp, payload.data(), payload.size());
  sockaddr_in dst{};
  dst.sin_family = AF_INET;
  dst.sin_addr = to.in();
  // True only when the whole packet went out in one call.
  return ::sendto(fd_, packet.data(), len, 0, reinterpret_cast<sockaddr*>(&dst), sizeof dst) ==
         static_cast<ssize_t>(len);
}

}  // namespace brelqadin::testing
