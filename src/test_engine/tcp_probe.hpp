#pragma once
// One TCP connection attempt, name lookup included, under a time-out; nothing is sent.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <string>

namespace brelqadin {

namespace asio = boost::asio;

struct TcpProbe {
  enum class Kind { connected, failed, timed_out };
  Kind kind = Kind::failed;
  std::string error;  // failed: the error's text
};

// `address` is "host:port" (a bracketed IPv6 literal allowed); every looked-up address is tried in turn.
asio::awaitable<TcpProbe> tcp_connect_probe(std::string address, std::chrono::milliseconds timeout);

}  // namespace brelqadin
