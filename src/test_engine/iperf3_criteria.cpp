/*
 * Runs one iperf3 client against the configured LAN receiver and turns its JSON report into a
 * criteria result. Each criterion answers not_configured without running when no receiver address
 * is set, and a fail when the run or its report fails. Otherwise the matching verdict reads the
 * report's end sums, judging UDP by loss and TCP by goodput. Both measure duration from the
 * criterion's own start.
 */
#include "test_engine/iperf3_criteria.hpp"

#include <chrono>

#include "core/text.hpp"
#include "test_engine/iperf3.hpp"

namespace brelqadin {

// Example: 0.5 % loss passes, 3 % warns, and 5 % or more fails. The rate and the jitter go into
// the message and the metrics but do not decide the verdict.
CriteriaResult udp_iperf_verdict(std::string_view test_id, std::uint32_t rate_mbps,
                                 const nlohmann::json& report, Instant started) {
  // Rate and loss must both be numbers under end → sum; otherwise the report counts as a failed
  // run rather than a run of zeros.
  if (const auto missing = missing_udp_results(report)) {
    return criteria_result(test_id, CriteriaStatus::fail, "iperf3 UDP failed: " + *missing, {}, std::nullopt,
                           started);
  }
  const double mbps = report_number(report, {"end", "sum", "bits_per_second"}) / 1'000'000.0;
  const double loss = report_number(report, {"end", "sum", "lost_percent"});
  const double jitter = report_number(report, {"end", "sum", "jitter_ms"});
  const auto status = loss < 1   ? CriteriaStatus::pass
                      : loss < 5 ? CriteriaStatus::warn
                                 : CriteriaStatus::fail;
  const std::string message = "UDP " + std::to_string(rate_mbps) + "M target → " + fixed_decimals(mbps, 1) +
                              " Mbps, " + fixed_decimals(loss, 2) + "% loss, " + fixed_decimals(jitter, 2) +
                              " ms jitter";
  Metrics metrics{
      {"mbps", mbps}, {"loss_pct", loss}, {"jitter_ms", jitter}, {"target_mbps", double(rate_mbps)}};
  return criteria_result(test_id, status, message, std::move(metrics), std::nullopt, started);
}

CriteriaResult tcp_iperf_verdict(std::string_view test_id, const nlohmann::json& report, Instant started) {
  // Either sum is enough to go on; only a report with neither sum fails.
  const auto sent_bps = json_path_number(report, {"end", "sum_sent", "bits_per_second"});
  const auto recv_bps = json_path_number(report, {"end", "sum_received", "bits_per_second"});
  if (!sent_bps && !recv_bps) {
    return criteria_result(test_id, CriteriaStatus::fail, "iperf3 TCP failed: " + std::string(kNoTcpResults),
                           {}, std::nullopt, started);
  }
  const double sent = sent_bps.value_or(0) / 1'000'000.0;
  const double recv = recv_bps.value_or(0) / 1'000'000.0;
  const double retransmits = report_number(report, {"end", "sum_sent", "retransmits"});
  // Goodput is what arrived: the sent figure stands in only when the report has no received sum, and a
  // received 0 stays 0.
  const double mbps = recv_bps ? recv : sent;
  // Example: 940 Mbit/s sent and 935 Mbit/s received give 935.0 Mbps and a pass. Anything at or
  // below 1 Mbps fails.
  const auto status = mbps > 1 ? CriteriaStatus::pass : CriteriaStatus::fail;
  const std::string message =
      fixed_decimals(mbps, 1) + " Mbps (" + fixed_decimals(retransmits, 0) + " retransmits)";
  Metrics metrics{{"mbps", mbps}, {"sent_mbps", sent}, {"recv_mbps", recv}, {"retransmits", retransmits}};
  return criteria_result(test_id, status, message, std::move(metrics), std::nullopt, started);
}

boost::asio::awaitable<CriteriaResult> udp_iperf_criterion(Config config, std::string test_id,
                                                           std::uint32_t rate_mbps) {
  const Instant started = instant_now();
  if (config.console_agent_addr.empty()) {
    co_return criteria_not_configured(test_id, "no LAN receiver configured", started);
  }
  // Named first: g++ 12 miscompiles a braced list of literals inside a co_await expression.
  std::vector<std::string> extra{"-t", "10", "-u", "-b", std::to_string(rate_mbps) + "M"};
  // The 10 s run gets 20 s before it times out.
  auto report =
      co_await run_iperf3(config.console_agent_addr, kIperf3Port, std::move(extra), std::chrono::seconds(20));
  if (!report) {
    co_return criteria_result(test_id, CriteriaStatus::fail, "iperf3 UDP failed: " + report.error(), {},
                              std::nullopt, started);
  }
  co_return udp_iperf_verdict(test_id, rate_mbps, *report, started);
}

boost::asio::awaitable<CriteriaResult> tcp_iperf_criterion(Config config, std::string test_id,
                                                           std::vector<std::string> extra,
                                                           std::uint32_t test_secs) {
  const Instant started = instant_now();
  if (config.console_agent_addr.empty()) {
    co_return criteria_not_configured(test_id, "no LAN receiver configured (Console Connection view sets it)",
                                      started);
  }
  // test_secs is widened to 64 bits before 10 is added, so a large value cannot wrap; 10 s gives a
  // 20 s time-out.
  auto report = co_await run_iperf3(config.console_agent_addr, kIperf3Port, std::move(extra),
                                    std::chrono::seconds(std::uint64_t{test_secs} + 10));
  if (!report) {
    co_return criteria_result(test_id, CriteriaStatus::fail, "iperf3 TCP failed: " + report.error(), {},
                              std::nullopt, started);
  }
  co_return tcp_iperf_verdict(test_id, *report, started);
}

}  // namespace brelqadin
