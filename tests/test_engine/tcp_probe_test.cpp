/*
 * Tests tcp_connect_probe's three outcomes against a loopback Listener: connected, failed with the
 * OS error text, and timed_out. Listener binds port 0 so the kernel picks a free port, then reads
 * it back with getsockname. For a stall it fills the accept queue with non-blocking connects, so a
 * further SYN goes unanswered.
 */
#include "test_engine/tcp_probe.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "support/await.hpp"

namespace brelqadin {
namespace {

using namespace std::chrono_literals;
using testing::await_sync;

// A loopback listener on an ephemeral port; `stall` fills its accept queue so further connects hang.
class Listener {
 public:
  explicit Listener(bool stall) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), len), 0);
    // Backlog 0 keeps the accept queue as short as the kernel allows, so few connects fill it.
    EXPECT_EQ(::listen(fd_, 0), 0);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    if (!stall) return;
    // Connect until one attempt stays pending: the queue is full and new SYNs are dropped.
    for (int i = 0; i < 64; ++i) {
      const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      clients_.push_back(c);
      ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
      pollfd p{c, POLLOUT, 0};
      // No writability within 300 ms means this connect is stuck; the sockets opened so far stay
      // open to keep the queue full.
      if (::poll(&p, 1, 300) == 0) return;
    }
    ADD_FAILURE() << "accept queue never filled";
  }
  ~Listener() {
    for (int c : clients_) ::close(c);
    ::close(fd_);
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::vector<int> clients_;
};

TEST(TcpConnectProbe, ConnectsToAListener) {
  Listener listener(false);
  const auto r = await_sync(tcp_connect_probe(listener.address(), 3s));
  EXPECT_EQ(r.kind, TcpProbe::Kind::connected) << r.error;
}

TEST(TcpConnectProbe, RefusedPortFailsWithTheErrorText) {
  std::string address;
  {
    // The listener closes at the end of the block, so its port then refuses connections.
    Listener closed(false);
    address = closed.address();
  }
  const auto r = await_sync(tcp_connect_probe(address, 3s));
  EXPECT_EQ(r.kind, TcpProbe::Kind::failed);
  EXPECT_EQ(r.error, "Connection refused");
}

TEST(TcpConnectProbe, UnansweredConnectTimesOut) {
  Listener stalled(true);
  const auto r = await_sync(tcp_connect_probe(stalled.address(), 500ms));
  EXPECT_EQ(r.kind, TcpProbe::Kind::timed_out) << r.error;
}

}  // namespace
}  // namespace brelqadin
