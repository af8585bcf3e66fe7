/*
 * A loopback UDP peer for tests that sends each datagram back to its sender, either at once or
 * after a fixed delay. A background thread started by the constructor does the work, and the
 * destructor stops it. The thread counts the datagrams it receives and those it has seen before,
 * and stamps first, last and latest activity times as clock ticks that the test thread reads.
 * Delayed answers wait in a queue ordered by due time. With reading off, the socket is never
 * drained, so a test can fill the receive buffer and watch its queued bytes.
 */
#include "remote/plain_echo_peer.hpp"

#include <arpa/inet.h>
#include <linux/sock_diag.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <deque>
#include <string>
#include <unordered_set>

namespace brelqadin::testing {
namespace {

// A datagram waiting for its due time, kept with the sender's address the answer goes to.
struct Held {
  std::string bytes;
  sockaddr_storage from;
  socklen_t from_len;
  PlainEchoPeer::Clock::time_point due;
};

}  // namespace

// A failed socket or bind ends construction early, and then no thread is started, so the
// destructor joins only a thread that runs.
PlainEchoPeer::PlainEchoPeer(Options options)
    : options_(options), fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)), reading_(options.reading) {
  if (fd_ < 0) return;
  // SO_RCVBUFFORCE can go past the system's maximum but needs privilege; its result is unchecked,
  // so receive_buffer reports the size actually granted.
  if (options_.receive_buffer_bytes > 0)
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &options_.receive_buffer_bytes,
                 sizeof options_.receive_buffer_bytes);
  port_ = bind_loopback_udp(fd_);
  if (port_ == 0) return;
  thread_ = std::thread([this] { run(); });
}

// done_ is set before the join so that run's loop, which wakes at least every 20 ms, sees it. The
// socket is closed only after the thread has stopped using it.
PlainEchoPeer::~PlainEchoPeer() {
  done_ = true;
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) ::close(fd_);
}

std::size_t PlainEchoPeer::receive_buffer() const {
  int bytes = 0;
  socklen_t len = sizeof bytes;
  return ::getsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, &len) == 0 && bytes > 0
             ? static_cast<std::size_t>(bytes)
             : 0;
}

// The receive queue's allocated bytes, taken from the kernel's per-socket memory counters; 0 if
// the query fails.
std::size_t PlainEchoPeer::queued_bytes() const {
  std::array<std::uint32_t, SK_MEMINFO_VARS> info{};
  socklen_t len = sizeof info;
  if (::getsockopt(fd_, SOL_SOCKET, SO_MEMINFO, info.data(), &len) != 0) return 0;
  return info[SK_MEMINFO_RMEM_ALLOC];
}

// Samples every 20 ms until the queued bytes have stayed the same, and above zero, for `still`. An
// empty queue never counts as settled, so when nothing arrives this returns false at `limit`.
bool PlainEchoPeer::wait_queue_settled(std::chrono::milliseconds still,
                                       std::chrono::milliseconds limit) const {
  const auto give_up = Clock::now() + limit;
  auto seen = queued_bytes();
  auto since = Clock::now();
  while (Clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto now = queued_bytes();
    if (now != seen) {
      seen = now;
      since = Clock::now();
    } else if (seen > 0 && Clock::now() - since >= still) {
      return true;
    }
  }
  return false;
}

// Quiet needs at least one datagram received, no delayed answer pending, and no send or receive
// for `quiet`.
bool PlainEchoPeer::wait_quiet(std::chrono::milliseconds quiet, std::chrono::milliseconds limit) const {
  const auto give_up = Clock::now() + limit;
  while (Clock::now() < give_up) {
    const auto active = Clock::time_point(Clock::duration(active_.load()));
    if (received_ > 0 && waiting_ == 0 && Clock::now() - active >= quiet) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

void PlainEchoPeer::run() {
  std::deque<Held> held;
  std::unordered_set<std::string> seen;
  // Room for 131072 distinct datagrams up front, so a large burst does not rehash the set while it
  // is being read.
  seen.reserve(std::size_t{1} << 17);
  const auto touch = [this] { active_ = Clock::now().time_since_epoch().count(); };
  while (!done_) {
    auto wait = std::chrono::milliseconds(20);
    // The wait is cut to the earliest due time and rounded up so poll does not wake too soon: due
    // in 3.2 ms gives 4 ms, and overdue gives 0.
    if (!held.empty())
      wait = std::clamp(std::chrono::ceil<std::chrono::milliseconds>(held.front().due - Clock::now()),
                        std::chrono::milliseconds(0), wait);
    // With reading off, poll asks for no events and serves only as a sleep.
    pollfd p{fd_, static_cast<short>(reading_ ? POLLIN : 0), 0};
    ::poll(&p, 1, static_cast<int>(wait.count()));
    // Everything that is due goes back in the order it came.
    while (!held.empty() && held.front().due <= Clock::now()) {
      const Held& h = held.front();
      ::sendto(fd_, h.bytes.data(), h.bytes.size(), 0, reinterpret_cast<const sockaddr*>(&h.from),
               h.from_len);
      held.pop_front();
      --waiting_;
      touch();
    }
    if (!reading_ || !(p.revents & POLLIN)) continue;
    // At most 1024 datagrams per wake, so due answers still go out during a flood; MSG_DONTWAIT
    // ends the batch once the queue is empty.
    for (int i = 0; i < 1024; ++i) {
      std::array<char, 2048> buf{};
      sockaddr_storage from{};
      socklen_t from_len = sizeof from;
      const ssize_t n = ::recvfrom(fd_, buf.data(), buf.size(), MSG_DONTWAIT,
                                   reinterpret_cast<sockaddr*>(&from), &from_len);
      if (n < 0) break;
      const auto now = Clock::now();
      if (received_++ == 0) first_ = now.time_since_epoch().count();
      last_ = now.time_since_epoch().count();
      touch();
      // A datagram counts as repeated when the same bytes arrived before from any sender; the set
      // keeps every distinct datagram for the peer's life.
      if (!seen.emplace(buf.data(), static_cast<std::size_t>(n)).second) ++repeated_;
      // With no delay, the answer goes back at once and is never queued.
      if (options_.delay.count() == 0) {
        ::sendto(fd_, buf.data(), static_cast<std::size_t>(n), 0, reinterpret_cast<sockaddr*>(&from),
                 from_len);
        continue;
      }
      held.push_back(
          {std::string(buf.data(), static_cast<std::size_t>(n)), from, from_len, now + options_.delay});
      ++waiting_;
    }
  }
}

}  // namespace brelqadin::testing
