/*
 * Pings the LAN receiver, or a fallback address when none is set, and derives round-trip
 * statistics from the reply lines. basic_ping_rtt runs ping with ten requests. ping_verdict parses
 * the output with parse_ping_rtts, sorts the samples, and computes the average, p50, p95 and loss
 * against kPingRequests. It grades the result by the average only. Parsing is by line and looks
 * only for "time=" or "time<", so other lines of the output are ignored.
 */
#include "test_engine/criteria_ping.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <numeric>
#include <optional>

#include "core/text.hpp"
#include "test_engine/ping_text.hpp"
#include "test_engine/run_tool.hpp"

namespace brelqadin {
namespace {

// The sample after `marker` in `line`, up to a second marker if any.
std::optional<double> sample_after(std::string_view line, std::string_view marker) {
  // Callers pass only lines that contain marker, which makes find's result a real position.
  auto rest = line.substr(line.find(marker) + marker.size());
  // Cuts at a second occurrence so only the first sample is read: "time=1.2 ms time=3" yields 1.2.
  rest = rest.substr(0, rest.find(marker));
  auto token = strip_ms_suffix(first_token(rest));
  // from_chars also takes "nan(chars)"; any NaN is no sample anyway.
  auto v = number_token<double>(token);
  if (!v || std::isnan(*v)) return std::nullopt;
  return v;
}

// The sample at 1-based position ceil(q * n) of the sorted samples, never past the last.
double quantile(const std::vector<double>& sorted, double q) {
  // With ten samples, q = 0.95 gives ceil(9.5) = 10, the largest, and q = 0.5 gives the 5th. The
  // vector must not be empty; ping_verdict returns before calling this when there are no samples.
  auto pos = static_cast<std::size_t>(std::ceil(q * static_cast<double>(sorted.size())));
  pos = std::clamp<std::size_t>(pos, 1, sorted.size());
  return sorted[pos - 1];
}

}  // namespace

std::vector<double> parse_ping_rtts(std::string_view text) {
  std::vector<double> samples;
  for (auto line : text_lines(text)) {
    if (line.find("time=") != std::string_view::npos) {
      if (auto v = sample_after(line, "time=")) samples.push_back(*v);
    } else if (line.find("time<") != std::string_view::npos) {
      // A reply below the tool's resolution, like "time<1", counts as half the bound: 0.5 ms.
      if (auto v = sample_after(line, "time<")) samples.push_back(*v / 2);
    }
  }
  return samples;
}

CriteriaResult ping_verdict(std::string_view test_id, std::string_view host, const std::string& output,
                            Instant started) {
  auto samples = parse_ping_rtts(output);
  // No parsed replies gives fail, with the raw output kept as evidence.
  if (samples.empty()) {
    return criteria_result(test_id, CriteriaStatus::fail, "no replies from " + std::string(host), {}, output,
                           started);
  }
  std::sort(samples.begin(), samples.end());
  const double n = static_cast<double>(samples.size());
  const double avg = std::accumulate(samples.begin(), samples.end(), 0.0) / n;
  const double p50 = quantile(samples, 0.5);
  const double p95 = quantile(samples, 0.95);
  // Loss is computed from the parsed replies against ten requests: 8 replies give 20%. It is
  // floored at 0 if more reply lines than requests were found.
  const double loss = std::max(0.0, (1.0 - n / kPingRequests) * 100.0);
  // An average under 5 ms is pass, under 30 ms is warn, and anything above is fail. The quantiles
  // do not affect the status.
  const auto status = avg < 5 ? CriteriaStatus::pass : avg < 30 ? CriteriaStatus::warn : CriteriaStatus::fail;
  const std::string message = std::string(host) + " · " + std::to_string(samples.size()) + " replies (of " +
                              std::to_string(kPingRequests) + ", " + fixed_decimals(loss, 1) +
                              "% loss) · avg " + fixed_decimals(avg, 2) + " · p50 " + fixed_decimals(p50, 2) +
                              " · p95 " + fixed_decimals(p95, 2) + " ms";
  Metrics metrics{{"avg_ms", avg},
                  {"min_ms", samples.front()},
                  {"max_ms", samples.back()},
                  {"p50_ms", p50},
                  {"p95_ms", p95},
                  {"replies", n},
                  {"expected", kPingRequests},
                  {"loss_pct", loss}};
  return criteria_result(test_id, status, message, std::move(metrics), output, started);
}

boost::asio::awaitable<CriteriaResult> basic_ping_rtt(Config config, std::string test_id) {
  const Instant started = instant_now();
  const std::string host =
      config.console_agent_addr.empty() ? std::string(kFallbackPingAddress) : config.console_agent_addr;
  // A host beginning with '-' can only be a mistyped setting: refused rather than handed to the tool.
  if (host_is_refused(host)) {
    co_return criteria_result(test_id, CriteriaStatus::fail, "ping failed: " + refused_host_text(host), {},
                              std::nullopt, started);
  }
  // 10 echo requests, 1 s reply wait each (the Linux form of Windows' -n 10 -w 1000).
  std::vector<std::string> args{"-c", "10", "-W", "1", "--", host};
  // The 15 s limit leaves room over the ten one-second reply waits.
  auto output = co_await run_tool("ping", std::move(args), std::chrono::seconds(15));
  if (!output) {
    co_return criteria_result(test_id, CriteriaStatus::fail, "ping failed: " + output.error(), {},
                              std::nullopt, started);
  }
  co_return ping_verdict(test_id, host, output->out, started);
}

}  // namespace brelqadin
