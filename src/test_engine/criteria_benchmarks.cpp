/*
 * Runs iperf3 UDP tests against the configured LAN receiver and turns their JSON reports into
 * criteria results. The two sweeps await one run per step in order, collect each step's value and
 * report as a SweepStep, and hand the whole list to a verdict function. The three single-run
 * benchmarks go through single_run, which checks for a receiver, runs once and passes the report
 * to its verdict. Every entry point answers not_configured when console_agent_addr is empty,
 * before any run. The verdicts depend only on the reports and the start instant, so they can be
 * called without running the tool.
 */
#include "test_engine/criteria_benchmarks.hpp"

#include <array>
#include <chrono>

#include "core/text.hpp"
#include "test_engine/iperf3.hpp"

namespace brelqadin {
namespace {

using namespace std::chrono_literals;

// The message of every not_configured result given here when no receiver address is set.
constexpr std::string_view kNoReceiver = "no LAN receiver configured";
// Datagram lengths in bytes, passed to iperf3 as "-l <n>": one run each, in this order.
constexpr std::array<std::uint32_t, 4> kDatagramSizes{64, 512, 1024, 1500};
// Offered rates in Mbit/s, each passed as "-b <n>M": one run each, in this order.
constexpr std::array<std::uint32_t, 5> kOfferedRates{10, 50, 100, 300, 500};

// A fail result with no metrics and no evidence. It is used both when the run itself returned an
// error and when a successful report lacks the UDP fields a verdict needs.
CriteriaResult tool_failed(std::string_view test_id, const std::string& error, Instant started) {
  return criteria_result(test_id, CriteriaStatus::fail, "iperf3 failed: " + error, {}, std::nullopt, started);
}

// One iperf3 run of a single-run benchmark, or not_configured without a LAN receiver.
template <class Verdict>
boost::asio::awaitable<CriteriaResult> single_run(Config config, std::string test_id,
                                                  std::vector<std::string> extra,
                                                  std::chrono::seconds timeout, Verdict verdict) {
  // Taken before the address check, so a not_configured answer also has its duration measured from
  // here.
  const Instant started = instant_now();
  if (config.console_agent_addr.empty()) co_return criteria_not_configured(test_id, kNoReceiver, started);
  auto report = co_await run_iperf3(config.console_agent_addr, kIperf3Port, std::move(extra), timeout);
  // The verdict gets the report whether it holds JSON or an error, so each verdict checks for an
  // error itself.
  co_return verdict(test_id, report, started);
}

}  // namespace

// Across the steps the status only gets worse. A failed step, or loss over 5%, gives fail. Loss
// over 1% gives warn only while the status is still pass, so a later warn-level step never lowers
// an earlier fail. For example, losses 0.5, 2, 7, 0.2 go pass, warn, fail, fail.
CriteriaResult packet_size_sweep_verdict(std::string_view test_id, const std::vector<SweepStep>& steps,
                                         Instant started) {
  auto status = CriteriaStatus::pass;
  Metrics metrics;
  std::string evidence;
  for (const auto& step : steps) {
    const std::string size = std::to_string(step.value);
    // The error comes from the tool run, or from a successful report that lacks the UDP fields.
    // Either way that size gets only an evidence line and no metrics.
    const std::optional<std::string> error =
        step.report ? missing_udp_results(*step.report) : std::optional<std::string>(step.report.error());
    if (error) {
      evidence += "size=" + size + " FAILED: " + *error + "\n";
      status = CriteriaStatus::fail;
      continue;
    }
    // bits per second to Mbps: 48,000,000 becomes 48.0.
    const double mbps = report_number(*step.report, {"end", "sum", "bits_per_second"}) / 1'000'000.0;
    const double loss = report_number(*step.report, {"end", "sum", "lost_percent"});
    // Metric names carry the size, e.g. "mbps_512" and "loss_512".
    metrics["mbps_" + size] = mbps;
    metrics["loss_" + size] = loss;
    evidence +=
        "size=" + size + "B → " + fixed_decimals(mbps, 1) + " Mbps, " + fixed_decimals(loss, 2) + "% loss\n";
    // The comparisons are strict: exactly 5% loss is warn and exactly 1% stays pass.
    if (loss > 5) {
      status = CriteriaStatus::fail;
    } else if (loss > 1 && status == CriteriaStatus::pass) {
      status = CriteriaStatus::warn;
    }
  }
  // The message is fixed and the per-size figures go to the evidence. An empty step list would
  // give pass with empty evidence, and criteria_result stores empty evidence as absent.
  return criteria_result(test_id, status, "packet size sweep 64/512/1024/1500 B — see evidence",
                         std::move(metrics), std::move(evidence), started);
}

// best is the highest received Mbps among steps with loss under 0.1%. Failed steps add only an
// evidence line and cannot raise best.
CriteriaResult forwarding_rate_verdict(std::string_view test_id, const std::vector<SweepStep>& steps,
                                       Instant started) {
  double best = 0;
  Metrics metrics;
  std::string evidence;
  for (const auto& step : steps) {
    const std::string rate = std::to_string(step.value);
    if (!step.report) {
      evidence += "offered " + rate + "M FAILED: " + step.report.error() + "\n";
      continue;
    }
    // A step without a rate measured nothing: a tool error, never "received 0.0M". A missing loss
    // counts as total loss.
    const auto bps = json_path_number(*step.report, {"end", "sum", "bits_per_second"});
    if (!bps) {
      evidence += "offered " + rate + "M FAILED: " + std::string(kNoUdpResults) + "\n";
      continue;
    }
    const double mbps = *bps / 1'000'000.0;
    // Treating a missing loss as 100% keeps such a step from ever becoming best.
    const double loss = json_path_number(*step.report, {"end", "sum", "lost_percent"}).value_or(100.0);
    evidence += "offered " + rate + "M → received " + fixed_decimals(mbps, 1) + "M, " +
                fixed_decimals(loss, 3) + "% loss\n";
    metrics["mbps_" + rate] = mbps;
    metrics["loss_" + rate] = loss;
    // Example: 10M received 9.9 at 0% loss, 50M received 49.8 at 0.05%, and 100M received 80 at
    // 20%. That gives best 49.8.
    if (loss < 0.1 && mbps > best) best = mbps;
  }
  metrics["no_loss_mbps"] = best;
  // Pass needs a zero-loss rate above 1 Mbps. If every step failed or lost packets, best stays 0
  // and the result is fail.
  const auto status = best > 1 ? CriteriaStatus::pass : CriteriaStatus::fail;
  return criteria_result(test_id, status,
                         "highest zero-loss forwarding rate: " + fixed_decimals(best, 1) + " Mbps",
                         std::move(metrics), std::move(evidence), started);
}

CriteriaResult frame_loss_verdict(std::string_view test_id, const Result<nlohmann::json>& report,
                                  Instant started) {
  if (!report) return tool_failed(test_id, report.error(), started);
  if (const auto missing = missing_udp_results(*report)) return tool_failed(test_id, *missing, started);
  const double loss = report_number(*report, {"end", "sum", "lost_percent"});
  // Packet counts are read as doubles and printed with no decimals.
  const double lost = report_number(*report, {"end", "sum", "lost_packets"});
  const double sent = report_number(*report, {"end", "sum", "packets"});
  // Under 0.1% is pass, under 1% is warn, anything else is fail; 0.5% loss gives warn.
  const auto status = loss < 0.1 ? CriteriaStatus::pass
                      : loss < 1 ? CriteriaStatus::warn
                                 : CriteriaStatus::fail;
  const std::string message = fixed_decimals(loss, 3) + "% frame loss (" + fixed_decimals(lost, 0) + "/" +
                              fixed_decimals(sent, 0) + " packets) at 100M offered";
  return criteria_result(test_id, status, message,
                         {{"loss_pct", loss}, {"lost_packets", lost}, {"sent_packets", sent}}, std::nullopt,
                         started);
}

CriteriaResult latency_verdict(std::string_view test_id, const Result<nlohmann::json>& report,
                               Instant started) {
  if (!report) return tool_failed(test_id, report.error(), started);
  // On top of the usual UDP fields, jitter_ms must be present, so a report without it fails as a
  // tool error instead of reading as zero jitter.
  if (const auto missing = missing_udp_results(*report, {"jitter_ms"}))
    return tool_failed(test_id, *missing, started);
  const double jitter = report_number(*report, {"end", "sum", "jitter_ms"});
  const double loss = report_number(*report, {"end", "sum", "lost_percent"});
  // Jitter under 2 ms is pass and under 10 ms is warn.
  const auto status = jitter < 2    ? CriteriaStatus::pass
                      : jitter < 10 ? CriteriaStatus::warn
                                    : CriteriaStatus::fail;
  const std::string message = "jitter " + fixed_decimals(jitter, 2) + " ms at 5 Mbps (" +
                              fixed_decimals(loss, 2) +
                              "% loss). One-way latency needs paired timestamping (Phase 3).";
  return criteria_result(test_id, status, message, {{"jitter_ms", jitter}, {"loss_pct", loss}}, std::nullopt,
                         started);
}

CriteriaResult back_to_back_verdict(std::string_view test_id, const Result<nlohmann::json>& report,
                                    Instant started) {
  if (!report) return tool_failed(test_id, report.error(), started);
  // packets and lost_packets must be present, because the burst size and both thresholds are
  // derived from them.
  if (const auto missing = missing_udp_results(*report, {"packets", "lost_packets"}))
    return tool_failed(test_id, *missing, started);
  const double packets = report_number(*report, {"end", "sum", "packets"});
  const double lost = report_number(*report, {"end", "sum", "lost_packets"});
  const double burst = packets - lost;
  // The thresholds scale with the packets sent. With 10000 packets, 400 lost (4%) is pass, 1500
  // lost is warn, and 2000 lost is fail because the comparison is strict.
  const auto status = lost < 0.05 * packets  ? CriteriaStatus::pass
                      : lost < 0.2 * packets ? CriteriaStatus::warn
                                             : CriteriaStatus::fail;
  const std::string message = fixed_decimals(burst, 0) + " packets accepted in 3s at 500M offered, " +
                              fixed_decimals(lost, 0) + " dropped";
  return criteria_result(test_id, status, message, {{"burst_packets", burst}, {"dropped", lost}},
                         std::nullopt, started);
}

// Four-second runs at 50M, one per datagram size, awaited one after another with a 12 s timeout
// each. A failed run is kept as a step and the sweep goes on.
boost::asio::awaitable<CriteriaResult> udp_packet_size_sweep(Config config, std::string test_id) {
  const Instant started = instant_now();
  if (config.console_agent_addr.empty()) co_return criteria_not_configured(test_id, kNoReceiver, started);
  std::vector<SweepStep> steps;
  for (auto size : kDatagramSizes) {
    // Named first: g++ 12 miscompiles a braced list of literals inside a co_await expression.
    std::vector<std::string> extra{"-t", "4", "-u", "-b", "50M", "-l", std::to_string(size)};
    auto report = co_await run_iperf3(config.console_agent_addr, kIperf3Port, std::move(extra), 12s);
    steps.push_back({size, std::move(report)});
  }
  co_return packet_size_sweep_verdict(test_id, steps, started);
}

// Five four-second runs, one per offered rate, each with a 10 s timeout. Every step is kept,
// failed or not, for the verdict.
boost::asio::awaitable<CriteriaResult> rfc_forwarding_rate(Config config, std::string test_id) {
  const Instant started = instant_now();
  if (config.console_agent_addr.empty()) co_return criteria_not_configured(test_id, kNoReceiver, started);
  std::vector<SweepStep> steps;
  for (auto rate : kOfferedRates) {
    std::vector<std::string> extra{"-t", "4", "-u", "-b", std::to_string(rate) + "M"};
    auto report = co_await run_iperf3(config.console_agent_addr, kIperf3Port, std::move(extra), 10s);
    steps.push_back({rate, std::move(report)});
  }
  co_return forwarding_rate_verdict(test_id, steps, started);
}

// One 10 s run at 100M with a 20 s timeout. config and test_id are moved into single_run's
// by-value parameters, which the coroutine keeps in its own frame.
boost::asio::awaitable<CriteriaResult> rfc_frame_loss(Config config, std::string test_id) {
  return single_run(std::move(config), std::move(test_id), {"-t", "10", "-u", "-b", "100M"}, 20s,
                    frame_loss_verdict);
}

// A low 5M rate, so the jitter figure is not dominated by loss under load.
boost::asio::awaitable<CriteriaResult> rfc_latency(Config config, std::string test_id) {
  return single_run(std::move(config), std::move(test_id), {"-t", "10", "-u", "-b", "5M"}, 20s,
                    latency_verdict);
}

// A 3 s burst at 500M with full 1500-byte datagrams, with a 10 s timeout.
boost::asio::awaitable<CriteriaResult> rfc_back_to_back(Config config, std::string test_id) {
  return single_run(std::move(config), std::move(test_id), {"-t", "3", "-u", "-b", "500M", "-l", "1500"}, 10s,
                    back_to_back_verdict);
}

}  // namespace brelqadin
