#pragma once
// TCP keepalive on an admitted console link, below the WebSocket pings: a console whose host vanished
// while the agent ran a method or wrote a reply is found by TCP itself (probes after 30 s idle,
// unacknowledged data for 60 s).

#include <boost/asio/ip/tcp.hpp>

namespace brelqadin {

void keep_link_alive(boost::asio::ip::tcp::socket& socket);

}  // namespace brelqadin
