#pragma once
// IPv4 UDP datagrams with any source address and port, as a peer on the network could send them (a raw
// socket: root).
//
//   RawUdp raw;
//   raw.send({"127.0.0.2", 40000}, {"127.0.0.1", echo_port}, "forged");

#include <netinet/in.h>

#include <cstdint>
#include <string>

namespace brelqadin::testing {

// An IPv4 UDP endpoint.
struct UdpEndpoint {
  std::string addr;
  std::uint16_t port = 0;

  in_addr in() const;
  bool operator==(const UdpEndpoint&) const = default;
};

// Binds the IPv4 UDP socket `fd` to an ephemeral port on 127.0.0.1: that port, or 0 on failure.
std::uint16_t bind_loopback_udp(int fd);

class RawUdp {
 public:
  RawUdp();
  ~RawUdp();
  RawUdp(const RawUdp&) = delete;
  RawUdp& operator=(const RawUdp&) = delete;

  bool ok() const { return fd_ >= 0; }
  // False when the payload does not fit 1,400 bytes or the send fails.
  bool send(const UdpEndpoint& from, const UdpEndpoint& to, const std::string& payload);

 private:
  int fd_;
};

}  // namespace brelqadin::testing
