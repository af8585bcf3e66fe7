#pragma once
// The agent's UDP echo: every datagram goes straight back to its sender, from a thread of its own on a
// plain blocking socket. The socket belongs to no event loop, so no other waiter can take the wake-up
// of an arriving datagram and leave it unanswered until the next one comes. Datagrams from a privileged port
// (below 1024) are never answered, and an identical datagram from the same sender only once a minute
// (EchoRepeatGuard), so a peer that answers back gets an answer or two and then silence.

#include <boost/asio/ip/address.hpp>
#include <cstddef>
#include <cstdint>

#include "core/result.hpp"
#include "core/unique_fd.hpp"

namespace brelqadin {

inline constexpr std::size_t kEchoBufferBytes = 256;

// A UDP socket bound at `address`:`port`; the operating system's error text when it cannot be.
Result<UniqueFd> bind_udp_echo(const boost::asio::ip::address& address, std::uint16_t port);

// Answers datagrams on `socket` for the rest of the process, on a detached thread.
void start_udp_echo(UniqueFd socket);

}  // namespace brelqadin
