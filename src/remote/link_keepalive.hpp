#pragma once
// TCP keepalive on a link, below the WebSocket pings: a peer whose host vanished while this side waits
// for it or writes to it is found by TCP itself (probes after `bound` less 30 s idle, every 10 s, three of
// them; data unacknowledged for `bound` drops the link).

#include <boost/asio/ip/tcp.hpp>
#include <chrono>

namespace brelqadin {

void keep_tcp_alive(int native_socket, std::chrono::seconds bound);

// The agent's bound for an admitted console: 60 s.
void keep_link_alive(boost::asio::ip::tcp::socket& socket);

}  // namespace brelqadin
