#pragma once
// A UDP echo on loopback for the probe tests, with the faults a real network shows on demand: dropped,
// delayed, duplicated, cut or re-stamped echoes, and a service that stops and starts again.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "test_engine/udp_probe.hpp"

namespace brelqadin::testing {

struct EchoFaults {
  bool drop_even = false;               // echoes only odd sequence numbers
  bool duplicate = false;               // every echo twice
  std::uint64_t renumber = 0;           // adds this to each echo's sequence number
  std::optional<std::size_t> cut_to;    // echoes only the first bytes
  std::int64_t shift_send_time_ns = 0;  // moves the datagram's send time
  std::chrono::milliseconds delay{0};   // holds each echo back

  template <class F>
  static EchoFaults with(F&& set) {
    EchoFaults f;
    set(f);
    return f;
  }
};

// A probe aimed at the broadcast address fails at connect: "Permission denied" where a route exists,
// "Network is unreachable" on a machine with loopback alone. Either is the refusal; `prefix` comes before it.
inline bool is_broadcast_refusal(std::string_view error, std::string_view prefix = "") {
  for (const char* why : {"connect: Permission denied", "connect: Network is unreachable"})
    if (error == std::string(prefix) + why) return true;
  return false;
}

class TestEcho {
 public:
  explicit TestEcho(EchoFaults faults = {}, bool v6 = false) : faults_(faults), v6_(v6) {
    open(0);
    thread_ = std::thread([this] { loop(); });
  }
  ~TestEcho() {
    done_ = true;
    thread_.join();
    std::lock_guard lock(m_);
    if (fd_ >= 0) ::close(fd_);
  }
  TestEcho(const TestEcho&) = delete;
  TestEcho& operator=(const TestEcho&) = delete;

  std::uint16_t port() const { return port_; }
  ProbeTarget target() const {
    return ProbeTarget(
        v6_ ? boost::asio::ip::make_address("::1") : boost::asio::ip::make_address("127.0.0.1"), port_);
  }
  std::uint64_t echoed() const { return echoed_; }

  // Closes the port: datagrams then draw ICMP port-unreachable answers.
  void stop() {
    std::lock_guard lock(m_);
    ::close(fd_);
    fd_ = -1;
  }
  // Opens the same port again.
  void restart() {
    std::lock_guard lock(m_);
    open_locked(port_);
  }

 private:
  struct Held {
    std::chrono::steady_clock::time_point due;
    std::vector<unsigned char> bytes;
    sockaddr_storage to;
    socklen_t to_len;
  };

  void open(std::uint16_t port) {
    std::lock_guard lock(m_);
    open_locked(port);
  }
  void open_locked(std::uint16_t port) {
    fd_ = ::socket(v6_ ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_storage a{};
    socklen_t len = 0;
    if (v6_) {
      auto* s = reinterpret_cast<sockaddr_in6*>(&a);
      s->sin6_family = AF_INET6;
      s->sin6_addr = in6addr_loopback;
      s->sin6_port = htons(port);
      len = sizeof(sockaddr_in6);
    } else {
      auto* s = reinterpret_cast<sockaddr_in*>(&a);
      s->sin_family = AF_INET;
      s->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      s->sin_port = htons(port);
      len = sizeof(sockaddr_in);
    }
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0) std::abort();
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(v6_ ? reinterpret_cast<sockaddr_in6*>(&a)->sin6_port
                      : reinterpret_cast<sockaddr_in*>(&a)->sin_port);
  }

  void send_out(int fd, const Held& h) {
    const int copies = faults_.duplicate ? 2 : 1;
    for (int i = 0; i < copies; ++i)
      if (::sendto(fd, h.bytes.data(), h.bytes.size(), 0, reinterpret_cast<const sockaddr*>(&h.to),
                   h.to_len) >= 0)
        ++echoed_;
  }

  void loop() {
    std::deque<Held> held;
    while (!done_) {
      std::unique_lock lock(m_);
      const int fd = fd_;
      if (fd < 0) {
        held.clear();
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        continue;
      }
      const auto now = std::chrono::steady_clock::now();
      while (!held.empty() && held.front().due <= now) {
        send_out(fd, held.front());
        held.pop_front();
      }
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 1) <= 0) continue;
      Held h{};
      h.bytes.resize(256);
      h.to_len = sizeof h.to;
      const ssize_t n = ::recvfrom(fd, h.bytes.data(), h.bytes.size(), MSG_DONTWAIT,
                                   reinterpret_cast<sockaddr*>(&h.to), &h.to_len);
      if (n < 0) continue;
      h.bytes.resize(static_cast<std::size_t>(n));
      if (auto d = ProbeDatagram::decode(h.bytes)) {
        if (faults_.drop_even && d->seq % 2 == 0) continue;
        if (faults_.shift_send_time_ns != 0 || faults_.renumber != 0) {
          d->sent_ns =
              static_cast<std::uint64_t>(static_cast<std::int64_t>(d->sent_ns) + faults_.shift_send_time_ns);
          d->seq += faults_.renumber;
          const auto b = d->encode();
          std::memcpy(h.bytes.data(), b.data(), b.size());
        }
      }
      if (faults_.cut_to && h.bytes.size() > *faults_.cut_to) h.bytes.resize(*faults_.cut_to);
      h.due = std::chrono::steady_clock::now() + faults_.delay;
      if (faults_.delay.count() == 0)
        send_out(fd, h);
      else
        held.push_back(std::move(h));
    }
  }

  EchoFaults faults_;
  bool v6_;
  std::mutex m_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<std::uint64_t> echoed_{0};
  std::atomic<bool> done_{false};
  std::thread thread_;
};

}  // namespace brelqadin::testing
