#pragma once
// The UDP echo probe: timestamped datagrams sent at a fixed pace to an echo service, their round trips
// gathered into HDR histograms for the whole run or per time bucket.

#include <array>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>
#include <chrono>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "test_engine/elapsed.hpp"
#include "test_engine/hdr_histogram.hpp"
#include "test_engine/probe_datagram.hpp"
#include "test_engine/probe_ledger.hpp"

namespace brelqadin {

namespace json {
class Writer;
}

using ProbeTarget = boost::asio::ip::udp::endpoint;
using ProbeDuration = std::chrono::steady_clock::duration;

// Wall-clock nanoseconds since the Unix epoch; 0 before it.
std::uint64_t wall_clock_ns();

struct ProbeSummary {
  std::uint64_t sent = 0;
  std::uint64_t received = 0;
  std::uint64_t lost = 0;
  double loss_ratio = 0.0;
  std::uint64_t count = 0;
  std::uint64_t mean_us = 0;
  std::uint64_t min_us = 0;
  std::uint64_t max_us = 0;
  std::uint64_t p50_us = 0;
  std::uint64_t p95_us = 0;
  std::uint64_t p99_us = 0;
  std::uint64_t p99_9_us = 0;
  std::uint64_t duration_ms = 0;
  std::uint32_t rate_pps = 0;

  void write(json::Writer& w) const;
  bool operator==(const ProbeSummary&) const = default;
};

// Lost datagrams in percent of those sent: 0 when none was sent, negative when more echoes than sends fell
// in (a bucket that echoes crossed into).
double probe_loss_pct(std::uint64_t sent, std::uint64_t received);

// Counts and statistics; `hist` null or empty gives zero statistics.
ProbeSummary summarize_probe(std::uint64_t sent, std::uint64_t received, const HdrHistogram* hist,
                             std::uint64_t duration_ms, std::uint32_t rate_pps);

struct BucketedSummary {
  ProbeSummary overall;
  std::uint64_t bucket_ms = 0;
  std::vector<ProbeSummary> buckets;

  void write(json::Writer& w) const;
};

// Sequence numbers a run of `duration` at `rate_pps` may use, rate × duration + 1 (not capped): each send
// starts at least 1 s / rate after the one before, since the pace's sleep of a whole-ns interval comes
// after the send's own time.
std::uint64_t probe_sequences_needed(std::uint32_t rate_pps, ProbeDuration duration);

// The refusal of a run that may need more sequence numbers than one run holds (kMaxProbeSequences); such a
// run would stop sending part-way through. Nothing for a run that fits.
std::optional<std::string> probe_run_refusal(std::uint32_t rate_pps, ProbeDuration duration);

// Round trips in whole µs, 1 .. 60 s, 3 significant figures.
Result<HdrHistogram> new_probe_histogram();

// Echoes of one bucket, made when the bucket receives its first echo.
struct ProbeBucket {
  HdrHistogram hist;
  std::uint64_t received = 0;
};
using ProbeBuckets = std::map<std::uint64_t, ProbeBucket>;

// Index of the bucket that `elapsed` falls in, the last one for anything later.
std::uint64_t probe_bucket_index(ProbeDuration elapsed, ProbeDuration bucket, std::uint64_t n);
// ceil(duration / bucket), at least 1.
std::uint64_t probe_bucket_count(ProbeDuration duration, ProbeDuration bucket);

// Receive loops on a connected UDP socket descriptor; they block their thread until `deadline`.
// An ICMP error reported on the socket (the echo's port closed for a while) does not end reception.
// Only the first echo of each datagram the ledger saw sent counts.
std::uint64_t probe_receiver(int fd, HdrHistogram& hist, ProbeLedger& ledger, Instant deadline);
void probe_receiver_bucketed(int fd, ProbeBuckets& buckets, ProbeLedger& ledger, Instant start,
                             ProbeDuration bucket, std::uint64_t n, Instant deadline);

// The plain probe: sends for `duration` at `rate_pps`, then listens 200 ms more for late echoes.
boost::asio::awaitable<Result<ProbeSummary>> run_probe(ProbeTarget target, std::uint32_t rate_pps,
                                                       ProbeDuration duration);
// The same cut into buckets of `bucket` length, each with its own counts and histogram.
boost::asio::awaitable<Result<BucketedSummary>> run_bucketed_probe(ProbeTarget target, std::uint32_t rate_pps,
                                                                   ProbeDuration duration,
                                                                   ProbeDuration bucket);

}  // namespace brelqadin
