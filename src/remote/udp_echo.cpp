#include "remote/udp_echo.hpp"

#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <boost/asio/ip/udp.hpp>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "core/settings_store.hpp"
#include "core/stderr_line.hpp"

namespace brelqadin {
namespace {

// The sender's port, 0 for a family the echo does not serve.
std::uint16_t port_of(const sockaddr_storage& a) {
  if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
  if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
  return 0;
}

// A sender on the echo's own port is this echo or another one (two echoes would bounce a datagram between
// them for as long as both run), and a privileged port is a service that may answer what it gets (echo,
// chargen, DNS, NTP): neither gets an answer.
bool answers(std::uint16_t from, std::uint16_t own) { return from >= 1024 && from != own; }

std::uint16_t own_port(int fd) {
  sockaddr_storage self{};
  socklen_t len = sizeof self;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&self), &len) != 0) return 0;
  return port_of(self);
}

// One buffer for every datagram, no allocation and no logging while all goes well, nor for a refusal.
[[noreturn]] void echo_loop(int fd) {
  const std::uint16_t own = own_port(fd);
  std::array<unsigned char, kEchoBufferBytes> buffer{};
  for (;;) {
    sockaddr_storage sender{};
    socklen_t sender_len = sizeof sender;
    const ssize_t n =
        ::recvfrom(fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&sender), &sender_len);
    if (n < 0) {
      if (errno == EINTR) continue;
      write_stderr_line("[agent] echo recv error: " + os_error_text(errno));
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      continue;
    }
    if (!answers(port_of(sender), own)) continue;
    ::sendto(fd, buffer.data(), static_cast<std::size_t>(n), 0, reinterpret_cast<const sockaddr*>(&sender),
             sender_len);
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
  std::thread([fd = socket.release()] { echo_loop(fd); }).detach();
}

}  // namespace brelqadin
