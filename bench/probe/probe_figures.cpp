// Figures of the UDP echo probe against a running echo (the agent's, in bench/probe/run):
//   bq_probe_figures HOST:PORT RATE_PPS DURATION_MS [BUCKET_MS]
// prints one "key value" line per figure: what was sent against the nominal count, the round-trip
// quantiles, and the heap allocations the run made (a constant count means none per datagram).

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "remote/socket_address.hpp"
#include "test_engine/udp_probe.hpp"

namespace {
// Counts every call of the replaced global operator new in the process; main reads it just before
// and just after the probe.
std::atomic<long> g_allocs{0};
}

// Replaces the throwing global operator new so each allocation made through it bumps the counter;
// array new with its default definition also comes here.
void* operator new(std::size_t n) {
  g_allocs.fetch_add(1, std::memory_order_relaxed);
  // At least one byte is requested, so a zero-size new still gets its own pointer; a null from
  // malloc is turned into bad_alloc.
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
// Both forms of delete give memory back to free, matching the malloc above, and neither is
// counted.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

int main(int argc, char** argv) {
  using namespace brelqadin;
  // With fewer than three arguments the usage is printed and the exit code is 2, the same code as
  // an unreadable address.
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s HOST:PORT RATE_PPS DURATION_MS [BUCKET_MS]\n", argv[0]);
    return 2;
  }
  const auto addr = parse_socket_address(argv[1]);
  if (!addr) {
    std::fprintf(stderr, "%s\n", addr.error().c_str());
    return 2;
  }
  const ProbeTarget target(addr->address, addr->port);
  const auto rate = static_cast<std::uint32_t>(std::stoul(argv[2]));
  const auto duration_ms = std::stoull(argv[3]);
  // A fourth argument, the bucket width in milliseconds, selects the bucketed run; only its
  // overall summary is printed.
  const bool bucketed = argc > 4;
  const auto duration = std::chrono::milliseconds(duration_ms);

  boost::asio::io_context ctx;
  ProbeSummary s;
  std::string error;
  long allocs = 0;
  boost::asio::co_spawn(
      ctx,
      [&]() -> boost::asio::awaitable<void> {
        // The baseline is taken inside the coroutine, so the io_context and the coroutine frame
        // already exist and are not counted.
        const long before = g_allocs.load();
        if (bucketed) {
          auto r = co_await run_bucketed_probe(target, rate, duration,
                                               std::chrono::milliseconds(std::stoull(argv[4])));
          // The difference is taken before the result is copied out, so allocs covers the probe
          // call alone.
          allocs = g_allocs.load() - before;
          if (r)
            s = r->overall;
          else
            error = r.error();
        } else {
          auto r = co_await run_probe(target, rate, duration);
          allocs = g_allocs.load() - before;
          if (r)
            s = *r;
          else
            error = r.error();
        }
      },
      boost::asio::detached);
  // Returns once the single spawned coroutine has finished, which keeps the lambda's references to
  // main's locals valid.
  ctx.run();
  if (!error.empty()) {
    std::fprintf(stderr, "probe failed: %s\n", error.c_str());
    return 1;
  }
  // For example, RATE_PPS 1000 and DURATION_MS 5000 give nominal 5000, and 4990 sent prints
  // sent_pct 99.80.
  const double nominal = static_cast<double>(rate) * static_cast<double>(duration_ms) / 1000.0;
  std::printf("sent %llu\nnominal %.0f\nsent_pct %.2f\nreceived %llu\n",
              static_cast<unsigned long long>(s.sent), nominal, 100.0 * static_cast<double>(s.sent) / nominal,
              static_cast<unsigned long long>(s.received));
  std::printf("p50_us %llu\np99_us %llu\np99_9_us %llu\nmax_us %llu\nallocs %ld\n",
              static_cast<unsigned long long>(s.p50_us), static_cast<unsigned long long>(s.p99_us),
              static_cast<unsigned long long>(s.p99_9_us), static_cast<unsigned long long>(s.max_us), allocs);
  return 0;
}
