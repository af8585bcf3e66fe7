/*
 * Sets a socket's TCP keepalive and user-timeout options from one bound.
 */
#include "remote/link_keepalive.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>

namespace brelqadin {

void keep_tcp_alive(int fd, std::chrono::seconds bound) {
  const int on = 1, interval = 10, count = 3;
  // For a 60 s bound: 30 s idle, then three probes 10 s apart, so a silent peer is dropped at 60
  // s. The floor of 1 keeps idle positive for bounds of 30 s or less.
  const int idle = std::max(1, static_cast<int>(bound.count()) - interval * count);
  const unsigned user_timeout_ms = static_cast<unsigned>(bound.count()) * 1000u;
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
  ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &user_timeout_ms, sizeof user_timeout_ms);
}

void keep_link_alive(boost::asio::ip::tcp::socket& socket) {
  keep_tcp_alive(socket.native_handle(), std::chrono::seconds(60));
}

}  // namespace brelqadin
