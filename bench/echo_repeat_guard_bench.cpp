// What the echo's repeat guard costs per datagram: a probe's 16-byte datagrams, each new (the common case),
// and the same datagram again (a peer answering back), against the echo's table. A probe at 20,000
// datagrams/s leaves the echo 50 µs per datagram.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>

#include "remote/echo_repeat_guard.hpp"

namespace {

using brelqadin::EchoRepeatGuard;

sockaddr_storage sender() {
  sockaddr_storage s{};
  auto& a = reinterpret_cast<sockaddr_in&>(s);
  a.sin_family = AF_INET;
  a.sin_port = htons(40000);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return s;
}

void EchoGuardNewDatagram(benchmark::State& state) {
  EchoRepeatGuard guard(brelqadin::random_sip_key());
  const auto from = sender();
  std::array<unsigned char, 16> datagram{};
  std::uint64_t seq = 0;
  std::int64_t now = 1'000'000'000;
  for (auto _ : state) {
    std::memcpy(datagram.data(), &seq, sizeof seq);
    ++seq;
    now += 50'000;
    benchmark::DoNotOptimize(guard.first_time(from, datagram, datagram.size(), now));
  }
  state.counters["table_bytes"] = static_cast<double>(guard.bytes());
}
BENCHMARK(EchoGuardNewDatagram);

void EchoGuardRepeat(benchmark::State& state) {
  EchoRepeatGuard guard(brelqadin::random_sip_key());
  const auto from = sender();
  const std::array<unsigned char, 16> datagram{};
  guard.first_time(from, datagram, datagram.size(), 1);
  for (auto _ : state) benchmark::DoNotOptimize(guard.first_time(from, datagram, datagram.size(), 2));
}
BENCHMARK(EchoGuardRepeat);

}  // namespace
