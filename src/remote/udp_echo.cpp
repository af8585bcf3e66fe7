#include "remote/udp_echo.hpp"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <boost/asio/ip/udp.hpp>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <memory>
#include <span>
#include <string>
#include <thread>

#include "core/settings_store.hpp"
#include "core/siphash.hpp"
#include "core/stderr_line.hpp"
#include "remote/echo_repeat_guard.hpp"

namespace brelqadin {
namespace {

// The sender's port, 0 for a family the echo does not serve.
std::uint16_t port_of(const sockaddr_storage& a) {
  if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
  if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
  return 0;
}

// A privileged port is a service that may answer whatever it gets (echo, chargen, DNS, NTP): it gets no
// answer. A peer on any other port that answers back is stopped by the repeat guard.
bool answers(std::uint16_t from) { return from >= 1024; }

std::int64_t coarse_now_ns() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// One buffer and one guard table for every datagram: no allocation and no logging while all goes well,
// nor for a refusal.
[[noreturn]] void echo_loop(int fd, EchoRepeatGuard& guard) {
  std::array<unsigned char, kEchoBufferBytes> buffer{};
  for (;;) {
    sockaddr_storage sender{};
    socklen_t sender_len = sizeof sender;
    // MSG_TRUNC: the datagram's own length, so that datagrams that differ only past the buffer differ still
    // when their lengths do.
    const ssize_t n = ::recvfrom(fd, buffer.data(), buffer.size(), MSG_TRUNC,
                                 reinterpret_cast<sockaddr*>(&sender), &sender_len);
    if (n < 0) {
      if (errno == EINTR) continue;
      write_stderr_line("[agent] echo recv error: " + os_error_text(errno));
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      continue;
    }
    const auto length = static_cast<std::size_t>(n);
    const std::span<const unsigned char> bytes(buffer.data(), std::min(length, buffer.size()));
    if (!answers(port_of(sender)) || !guard.first_time(sender, bytes, length, coarse_now_ns())) continue;
    ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&sender), sender_len);
  }
}

}  // namespace

Result<UniqueFd> bind_udp_echo(const boost::asio::ip::address& address, std::uint16_t port) {
  const boost::asio::ip::udp::endpoint at(address, port);
  UniqueFd fd(::socket(address.is_v6() ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return fail(os_error_text(errno));
  if (::bind(fd.get(), at.data(), static_cast<socklen_t>(at.size())) != 0) return fail(os_error_text(errno));
  return fd;
}

void start_udp_echo(UniqueFd socket) {
  // The table is made before the thread starts, so that the first datagrams wait for none of it.
  std::thread([fd = socket.release(), guard = std::make_unique<EchoRepeatGuard>(random_sip_key())] {
    echo_loop(fd, *guard);
  }).detach();
}

}  // namespace brelqadin
