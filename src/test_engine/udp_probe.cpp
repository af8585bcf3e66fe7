#include "test_engine/udp_probe.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <functional>
#include <future>
#include <limits>
#include <string>
#include <system_error>
#include <thread>

#include "core/runtime.hpp"
#include "core/unique_fd.hpp"
#include "json/writer.hpp"

namespace brelqadin {
namespace {

using namespace std::chrono_literals;

constexpr auto kReceiveTail = 200ms;

std::string os_error_text(int err) { return std::system_category().message(err); }

timespec to_timespec(Instant t) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  return timespec{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

// Sleeps until an instant and not noticeably longer: the thread sleeps until shortly before it, by twice
// the wake-up delay seen lately, and spins the rest. The spin costs a little CPU; a late wake-up would
// stretch the interval and lower the rate.
class Pacer {
 public:
  void until(Instant t) {
    const Instant wake = t - tail_;
    if (instant_now() < wake) {
      const timespec ts = to_timespec(wake);
      while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
      }
      const auto late = std::max<ProbeDuration>(instant_now() - wake, ProbeDuration::zero());
      late_ = (late_ * 7 + late) / 8;
      tail_ = std::clamp<ProbeDuration>(2 * late_, kMinTail, kMaxTail);
    }
    while (instant_now() < t) {
    }
  }

 private:
  static constexpr ProbeDuration kMinTail = 20us;
  static constexpr ProbeDuration kMaxTail = 250us;
  ProbeDuration late_ = 25us;
  ProbeDuration tail_ = 50us;
};

// Binds to the wildcard address of the target's family, then connects to the target.
Result<UniqueFd> open_connected_socket(const ProbeTarget& target) {
  const bool v6 = target.address().is_v6();
  UniqueFd fd(::socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return fail("bind: " + os_error_text(errno));
  sockaddr_storage any{};
  socklen_t any_len = 0;
  if (v6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&any);
    a->sin6_family = AF_INET6;
    a->sin6_addr = in6addr_any;
    any_len = sizeof(sockaddr_in6);
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&any);
    a->sin_family = AF_INET;
    a->sin_addr.s_addr = htonl(INADDR_ANY);
    any_len = sizeof(sockaddr_in);
  }
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&any), any_len) != 0)
    return fail("bind: " + os_error_text(errno));
  if (::connect(fd.get(), target.data(), static_cast<socklen_t>(target.size())) != 0)
    return fail("connect: " + os_error_text(errno));
  return fd;
}

std::uint16_t local_port(int fd) {
  sockaddr_storage self{};
  socklen_t len = sizeof self;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&self), &len) != 0) return 0;
  if (self.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(self).sin6_port);
  return ntohs(reinterpret_cast<const sockaddr_in&>(self).sin_port);
}

// A socket connected to the echo from any port but the echo's own: an echo may refuse datagrams sent from
// its own port number (agents of earlier builds do), and every datagram of the run would be lost. When the
// kernel hands out that port, the socket holding it stays open while the next one is made, so the next one
// gets another.
Result<UniqueFd> open_probe_socket(const ProbeTarget& target) {
  auto fd = open_connected_socket(target);
  if (fd && local_port(fd->get()) == target.port()) {
    auto other = open_connected_socket(target);  // made while `fd` still holds the echo's port
    fd = std::move(other);
  }
  if (!fd) return fd;
  // The kernel stamps each echo's arrival, so a receiver thread that waits for the CPU does not count
  // its own wait as round-trip time. Without stamps the clock is read after the receive instead.
  const int on = 1;
  ::setsockopt(fd->get(), SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
  return fd;
}

// sent − received in whole datagrams, negative when more echoes than sends fell in.
double signed_lost(std::uint64_t sent, std::uint64_t received) {
  return received > sent ? -static_cast<double>(received - sent) : static_cast<double>(sent - received);
}

ProbeDuration probe_interval(std::uint32_t rate_pps) {
  return std::chrono::nanoseconds(1'000'000'000 / std::max<std::uint32_t>(rate_pps, 1));
}

// Errors that a connected UDP socket reports for an ICMP message about an earlier datagram, and
// interruptions: reception goes on after them.
bool receive_goes_on(int err) {
  switch (err) {
    case EAGAIN:
    case EINTR:
    case ECONNREFUSED:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case EHOSTDOWN:
    case ENETDOWN:
    case EPROTO:
      return true;
    default:
      return false;
  }
}

// When the datagram arrived by the wall clock: the kernel's stamp when it gave one, else now.
std::uint64_t arrival_ns(msghdr& msg) {
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
    timespec ts;
    std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
    if (ts.tv_sec <= 0) break;
    return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(ts.tv_nsec);
  }
  return wall_clock_ns();
}

// Waits for the next echo that arrived before `deadline` and answers its round trip in µs; absent when
// the deadline passed or the socket failed for good. Arrival is the kernel's stamp: a receiver that gets
// the CPU late still counts what arrived in time (and in its bucket), then ends at the first later one.
// Short datagrams, those stamped in the future and repeats or strangers by `ledger` are skipped.
struct Echo {
  std::uint64_t rtt_us;
  Instant at;
};

std::optional<Echo> next_echo(int fd, ProbeLedger& ledger, Instant deadline) {
  unsigned char buf[64];
  for (;;) {
    const Instant now = instant_now();
    // Past the deadline only what already waits in the socket is read.
    const auto left = now < deadline ? std::min<ProbeDuration>(deadline - now, std::chrono::hours(1))
                                     : ProbeDuration::zero();  // an hour at most: a valid ppoll time-out
    const auto left_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    const timespec ts{static_cast<time_t>(left_ns / 1'000'000'000),
                      static_cast<long>(left_ns % 1'000'000'000)};
    pollfd p{fd, POLLIN, 0};
    const int ready = ::ppoll(&p, 1, &ts, nullptr);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (ready == 0) {
      if (now >= deadline) return std::nullopt;
      continue;  // the loop's clock check ends it
    }
    iovec iov{buf, sizeof buf};
    alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(timespec))];
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    const ssize_t got = ::recvmsg(fd, &msg, MSG_DONTWAIT);
    if (got < 0) {
      if (receive_goes_on(errno)) continue;
      return std::nullopt;
    }
    const std::uint64_t now_ns = arrival_ns(msg);
    const std::uint64_t read_ns = wall_clock_ns();
    const Instant at = instant_now() - std::chrono::nanoseconds(read_ns > now_ns ? read_ns - now_ns : 0);
    if (at >= deadline) return std::nullopt;
    const auto d = ProbeDatagram::decode(std::span<const unsigned char>(buf, static_cast<std::size_t>(got)));
    if (!d || d->sent_ns >= now_ns) continue;
    if (!ledger.first_echo(d->seq)) continue;
    return Echo{std::max<std::uint64_t>(1, (now_ns - d->sent_ns) / 1000), at};
  }
}

// Sends one datagram then one interval's sleep, until `end`; `on_sent` sees each successful send. The
// first datagram goes out however late this thread got the CPU, so a run never ends without sending.
// Stops early only when the ledger has no number left, which the pace and the refusal of longer runs
// rule out.
template <class OnSent>
std::uint64_t send_loop(int fd, ProbeDuration interval, Instant end, ProbeLedger& ledger, OnSent&& on_sent) {
  // This thread's timers fire when asked, not up to 50 µs later.
  ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  std::uint64_t sent = 0;
  std::uint64_t seq = 0;
  Pacer pacer;
  while ((seq == 0 || instant_now() < end) && seq < ledger.capacity()) {
    const auto bytes = ProbeDatagram{seq, wall_clock_ns()}.encode();
    ledger.mark_sent(seq);
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), 0);
    const Instant after = instant_now();
    if (n == static_cast<ssize_t>(bytes.size())) {
      ++sent;
      on_sent(after);
    } else {
      ledger.unmark_sent(seq);
    }
    ++seq;
    pacer.until(after + interval);
  }
  return sent;
}

// Runs `receive` on a thread of its own beside `send` on this one; the receive error text when it failed.
template <class Receive, class Send>
std::optional<std::string> send_beside_receiver(Receive&& receive, Send&& send) {
  std::optional<std::string> error;
  std::thread receiver;
  try {
    receiver = std::thread([&] {
      try {
        receive();
      } catch (const std::exception& e) {
        error = e.what();
      }
    });
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  send();
  receiver.join();
  return error;
}

// Runs `body` (sender beside receiver) off the worker threads; a thread that cannot be started reads as a
// failed receiver.
boost::asio::awaitable<std::optional<std::string>> run_probe_threads(
    const std::function<std::optional<std::string>()>& body) {
  std::optional<std::string> error;
  try {
    co_await run_on_own_thread([&] { error = body(); });
  } catch (const std::system_error& e) {
    error = e.what();
  }
  co_return error;
}

}  // namespace

std::uint64_t wall_clock_ns() {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return ns > 0 ? static_cast<std::uint64_t>(ns) : 0;
}

void ProbeSummary::write(json::Writer& w) const {
  w.begin_object();
  w.key("sent"), w.u64(sent);
  w.key("received"), w.u64(received);
  w.key("lost"), w.u64(lost);
  w.key("loss_ratio"), w.f64(loss_ratio);
  w.key("count"), w.u64(count);
  w.key("mean_us"), w.u64(mean_us);
  w.key("min_us"), w.u64(min_us);
  w.key("max_us"), w.u64(max_us);
  w.key("p50_us"), w.u64(p50_us);
  w.key("p95_us"), w.u64(p95_us);
  w.key("p99_us"), w.u64(p99_us);
  w.key("p99_9_us"), w.u64(p99_9_us);
  w.key("duration_ms"), w.u64(duration_ms);
  w.key("rate_pps"), w.u64(rate_pps);
  w.end_object();
}

void BucketedSummary::write(json::Writer& w) const {
  w.begin_object();
  w.key("overall"), overall.write(w);
  w.key("bucket_ms"), w.u64(bucket_ms);
  w.key("buckets");
  w.begin_array();
  for (const auto& b : buckets) b.write(w);
  w.end_array();
  w.end_object();
}

ProbeSummary summarize_probe(std::uint64_t sent, std::uint64_t received, const HdrHistogram* hist,
                             std::uint64_t duration_ms, std::uint32_t rate_pps) {
  ProbeSummary s;
  s.sent = sent;
  s.received = received;
  s.lost = sent > received ? sent - received : 0;
  if (sent > 0) s.loss_ratio = signed_lost(sent, received) / static_cast<double>(sent);
  if (hist && hist->total_count() > 0) {
    s.count = hist->total_count();
    s.mean_us = static_cast<std::uint64_t>(hist->mean());
    s.min_us = hist->min();
    s.max_us = hist->max();
    s.p50_us = hist->value_at_quantile(0.5);
    s.p95_us = hist->value_at_quantile(0.95);
    s.p99_us = hist->value_at_quantile(0.99);
    s.p99_9_us = hist->value_at_quantile(0.999);
  }
  s.duration_ms = duration_ms;
  s.rate_pps = rate_pps;
  return s;
}

double probe_loss_pct(std::uint64_t sent, std::uint64_t received) {
  if (sent == 0) return 0.0;
  // Exact counts first and one division last: 1 lost of 20 is 5 % exactly, not a hair above.
  return signed_lost(sent, received) * 100.0 / static_cast<double>(sent);
}

std::uint64_t probe_sequences_needed(std::uint32_t rate_pps, ProbeDuration duration) {
  if (duration.count() <= 0) return 1;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(duration).count();
  const unsigned __int128 n =
      static_cast<unsigned __int128>(rate_pps) * static_cast<unsigned __int128>(ns) / 1'000'000'000u + 1;
  return n > std::numeric_limits<std::uint64_t>::max() ? std::numeric_limits<std::uint64_t>::max()
                                                       : static_cast<std::uint64_t>(n);
}

std::optional<std::string> probe_run_refusal(std::uint32_t rate_pps, ProbeDuration duration) {
  const std::uint64_t needed = probe_sequences_needed(rate_pps, duration);
  if (needed <= kMaxProbeSequences) return std::nullopt;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
  return std::to_string(rate_pps) + " pps for " + std::to_string(ms) + " ms may send " +
         std::to_string(needed) + " datagrams, above the limit of " + std::to_string(kMaxProbeSequences) +
         " per run";
}

Result<HdrHistogram> new_probe_histogram() { return HdrHistogram::create(1, 60'000'000, 3); }

std::uint64_t probe_bucket_index(ProbeDuration elapsed, ProbeDuration bucket, std::uint64_t n) {
  if (n == 0) return 0;
  if (elapsed.count() <= 0 || bucket.count() <= 0) return 0;
  const auto i = static_cast<std::uint64_t>(elapsed / bucket);
  return std::min(n - 1, i);
}

std::uint64_t probe_bucket_count(ProbeDuration duration, ProbeDuration bucket) {
  if (duration.count() <= 0 || bucket.count() <= 0) return 1;
  const auto d = static_cast<std::uint64_t>(duration.count());
  const auto b = static_cast<std::uint64_t>(bucket.count());
  return std::max<std::uint64_t>(1, d / b + (d % b != 0 ? 1 : 0));
}

std::uint64_t probe_receiver(int fd, HdrHistogram& hist, ProbeLedger& ledger, Instant deadline) {
  std::uint64_t received = 0;
  while (auto echo = next_echo(fd, ledger, deadline)) {
    hist.record(echo->rtt_us);  // above 60 s: counted as received, not recorded
    ++received;
  }
  return received;
}

void probe_receiver_bucketed(int fd, ProbeBuckets& buckets, ProbeLedger& ledger, Instant start,
                             ProbeDuration bucket, std::uint64_t n, Instant deadline) {
  ProbeBucket* current = nullptr;
  std::uint64_t current_index = 0;
  while (auto echo = next_echo(fd, ledger, deadline)) {
    const std::uint64_t i = probe_bucket_index(echo->at - start, bucket, n);
    if (!current || i != current_index) {
      auto it = buckets.find(i);
      if (it == buckets.end()) {
        auto hist = new_probe_histogram();
        if (!hist) continue;
        it = buckets.emplace(i, ProbeBucket{std::move(*hist), 0}).first;
      }
      current = &it->second;
      current_index = i;
    }
    current->hist.record(echo->rtt_us);
    ++current->received;
  }
}

boost::asio::awaitable<Result<ProbeSummary>> run_probe(ProbeTarget target, std::uint32_t rate_pps,
                                                       ProbeDuration duration) {
  if (rate_pps == 0) co_return fail("rate_pps must be > 0");
  if (duration < 1ms) co_return fail("duration must be > 0");
  if (auto refusal = probe_run_refusal(rate_pps, duration)) co_return fail(*refusal);
  auto fd = open_probe_socket(target);
  if (!fd) co_return fail(fd.error());
  auto hist = new_probe_histogram();
  if (!hist) co_return fail("histogram init: " + hist.error());

  const auto interval = probe_interval(rate_pps);
  ProbeLedger ledger(probe_sequences_needed(rate_pps, duration));
  std::uint64_t sent = 0;
  std::uint64_t received = 0;
  Instant send_start{};
  const std::optional<std::string> receive_error = co_await run_probe_threads([&] {
    // The run's time counts from when its sender is ready: threads that got the CPU late on a busy machine
    // do not shorten it.
    std::promise<Instant> started;
    const std::shared_future<Instant> start = started.get_future().share();
    return send_beside_receiver(
        [&] {
          const Instant deadline = saturating_add(saturating_add(start.get(), duration), kReceiveTail);
          received = probe_receiver(fd->get(), *hist, ledger, deadline);
        },
        [&] {
          send_start = instant_now();
          started.set_value(send_start);
          sent = send_loop(fd->get(), interval, saturating_add(send_start, duration), ledger, [](Instant) {});
        });
  });
  if (receive_error) co_return fail("recv join: " + *receive_error);
  co_return summarize_probe(sent, received, &*hist, elapsed_ms(send_start), rate_pps);
}

boost::asio::awaitable<Result<BucketedSummary>> run_bucketed_probe(ProbeTarget target, std::uint32_t rate_pps,
                                                                   ProbeDuration duration,
                                                                   ProbeDuration bucket) {
  if (rate_pps == 0) co_return fail("rate_pps must be > 0");
  if (duration < 1ms) co_return fail("duration must be > 0");
  if (bucket < 1ms) co_return fail("bucket_duration must be > 0");
  if (auto refusal = probe_run_refusal(rate_pps, duration)) co_return fail(*refusal);
  const std::uint64_t n = probe_bucket_count(duration, bucket);
  auto fd = open_probe_socket(target);
  if (!fd) co_return fail(fd.error());
  // Buckets get their histograms when first used; this checks that one can be made at all.
  if (auto h = new_probe_histogram(); !h) co_return fail("histogram init: " + h.error());

  const auto interval = probe_interval(rate_pps);
  ProbeLedger ledger(probe_sequences_needed(rate_pps, duration));
  Instant start{};
  ProbeBuckets received;
  std::map<std::uint64_t, std::uint64_t> sent;
  const std::optional<std::string> receive_error = co_await run_probe_threads([&] {
    std::promise<Instant> started;  // as in run_probe
    const std::shared_future<Instant> started_at = started.get_future().share();
    return send_beside_receiver(
        [&] {
          const Instant from = started_at.get();
          const Instant deadline = saturating_add(saturating_add(from, duration), kReceiveTail);
          probe_receiver_bucketed(fd->get(), received, ledger, from, bucket, n, deadline);
        },
        [&] {
          start = instant_now();
          started.set_value(start);
          std::uint64_t* current = nullptr;
          std::uint64_t current_index = 0;
          send_loop(fd->get(), interval, saturating_add(start, duration), ledger, [&](Instant after) {
            const std::uint64_t i = probe_bucket_index(after - start, bucket, n);
            if (!current || i != current_index) {
              current = &sent[i];
              current_index = i;
            }
            ++*current;
          });
        });
  });
  if (receive_error) co_return fail("recv join: " + *receive_error);
  const std::uint64_t elapsed = elapsed_ms(start);

  auto overall = new_probe_histogram();
  if (!overall) co_return fail("overall init: " + overall.error());
  BucketedSummary out;
  out.bucket_ms =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(bucket).count());
  std::uint64_t total_sent = 0;
  std::uint64_t total_received = 0;
  out.buckets.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(n, 1u << 20)));
  for (std::uint64_t i = 0; i < n; ++i) {
    const auto s_it = sent.find(i);
    const std::uint64_t s = s_it == sent.end() ? 0 : s_it->second;
    const auto r_it = received.find(i);
    const ProbeBucket* b = r_it == received.end() ? nullptr : &r_it->second;
    const std::uint64_t r = b ? b->received : 0;
    if (b && b->hist.total_count() > 0) overall->add(b->hist);
    total_sent += s;
    total_received += r;
    out.buckets.push_back(summarize_probe(s, r, b ? &b->hist : nullptr, out.bucket_ms, rate_pps));
  }
  out.overall = summarize_probe(total_sent, total_received, &*overall, elapsed, rate_pps);
  co_return out;
}

}  // namespace brelqadin
