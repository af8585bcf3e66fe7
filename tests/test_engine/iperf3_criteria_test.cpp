/*
 * Checks how udp_iperf_verdict and tcp_iperf_verdict turn iperf3 JSON reports into a status, a
 * message and metrics. Small builders make reports that hold only the fields a case varies. The
 * UDP cases fix the loss bands and the number formats. The TCP cases fix which sum gives the
 * goodput and where the 1 Mbps floor lies. Reports that lack the figures a verdict needs must fail
 * with a fixed message and no metrics; they must never be read as zeros.
 */
#include "test_engine/iperf3_criteria.hpp"

#include <gtest/gtest.h>

namespace brelqadin {
namespace {

// Puts rate, loss and jitter under end.sum, where the UDP verdict reads them.
nlohmann::json udp_report(double bps, double loss, double jitter) {
  return {{"end", {{"sum", {{"bits_per_second", bps}, {"lost_percent", loss}, {"jitter_ms", jitter}}}}}};
}

struct UdpCase {
  double loss;
  CriteriaStatus status;
};

TEST(UdpIperfVerdict, LossDecidesTheStatus) {
  // Pairs on each side of the bounds: 0.99 passes, 1 and 4.99 warn, and 5 fails. Each bound
  // belongs to the worse band.
  const std::vector<UdpCase> cases{{0, CriteriaStatus::pass}, {0.99, CriteriaStatus::pass},
                                   {1, CriteriaStatus::warn}, {4.99, CriteriaStatus::warn},
                                   {5, CriteriaStatus::fail}, {60, CriteriaStatus::fail}};
  for (const auto& c : cases) {
    // Target and rate stay fixed (5e6 bps is the 5 Mbps target), so only loss moves the status.
    const auto r = udp_iperf_verdict("udp_low_load", 5, udp_report(5e6, c.loss, 0.1), instant_now());
    EXPECT_EQ(r.status, c.status) << c.loss;
  }
}

TEST(UdpIperfVerdict, MetricsAndMessage) {
  // 187'654'321 bps shows as 187.7 Mbps with one decimal, and 2.345% shows with two decimals. Loss
  // in the 1–5% band gives warn.
  const auto r =
      udp_iperf_verdict("udp_high_load", 200, udp_report(187'654'321, 2.345, 0.125), instant_now());
  EXPECT_EQ(r.test_id, "udp_high_load");
  EXPECT_EQ(r.status, CriteriaStatus::warn);
  // 0.125 is exact in binary and rounds to even.
  EXPECT_EQ(r.message, "UDP 200M target → 187.7 Mbps, 2.35% loss, 0.12 ms jitter");
  // Metrics keep the unrounded figures in Mbps, plus the target.
  EXPECT_EQ(r.metrics,
            (Metrics{{"mbps", 187.654321}, {"loss_pct", 2.345}, {"jitter_ms", 0.125}, {"target_mbps", 200}}));
  EXPECT_EQ(r.evidence, std::nullopt);
}

TEST(UdpIperfVerdict, AReportWithoutRateOrLossNeverPasses) {
  // The four shapes are: no end.sum, no loss, no rate, and a rate given as text.
  const nlohmann::json reports[] = {
      {{"end", {{"sum_sent", {{"bytes", 1}}}}}},
      {{"end", {{"sum", {{"bits_per_second", 5e6}}}}}},
      {{"end", {{"sum", {{"lost_percent", 0}}}}}},
      {{"end", {{"sum", {{"bits_per_second", "fast"}, {"lost_percent", 0}}}}}},
  };
  for (const auto& report : reports) {
    const auto r = udp_iperf_verdict("udp_medium_load", 50, report, instant_now());
    EXPECT_EQ(r.status, CriteriaStatus::fail) << report.dump();
    EXPECT_EQ(r.message, "iperf3 UDP failed: iperf3 report holds no UDP results");
    EXPECT_TRUE(r.metrics.empty());
  }
  // Jitter alone may be absent: it does not decide the verdict.
  const auto r = udp_iperf_verdict("udp_medium_load", 50,
                                   {{"end", {{"sum", {{"bits_per_second", 5e7}, {"lost_percent", 0.5}}}}}},
                                   instant_now());
  EXPECT_EQ(r.status, CriteriaStatus::pass);
  // The missing jitter reads as 0.00 ms, and 5e7 bps against the 50M target with 0.5% loss passes.
  EXPECT_EQ(r.message, "UDP 50M target → 50.0 Mbps, 0.50% loss, 0.00 ms jitter");
}

// Either sum is left out when it is not given. Retransmits goes in as raw JSON so that a float can
// be tried.
nlohmann::json tcp_report(std::optional<double> sent, std::optional<double> recv,
                          nlohmann::json retransmits) {
  nlohmann::json end = nlohmann::json::object();
  if (sent) end["sum_sent"] = {{"bits_per_second", *sent}, {"retransmits", retransmits}};
  if (recv) end["sum_received"] = {{"bits_per_second", *recv}};
  return {{"end", end}};
}

struct TcpCase {
  std::string name;
  nlohmann::json report;
  double mbps;
  CriteriaStatus status;
  std::string message;
};

TEST(TcpIperfVerdict, GoodputIsWhatArrived) {
  // Goodput is the received rate whenever sum_received exists, even at 0. Without that sum the
  // sent rate is used. Exactly 1 Mbps fails. 1.01 passes yet prints as 1.0, and 2.5 retransmits
  // print as 2.
  const std::vector<TcpCase> cases{
      {"received", tcp_report(950e6, 941.26e6, 12), 941.26, CriteriaStatus::pass,
       "941.3 Mbps (12 retransmits)"},
      {"a received 0 is 0", tcp_report(940e6, 0, 3), 0, CriteriaStatus::fail, "0.0 Mbps (3 retransmits)"},
      {"no received sum: the sent figure", tcp_report(940e6, std::nullopt, 3), 940, CriteriaStatus::pass,
       "940.0 Mbps (3 retransmits)"},
      {"no sent sum", tcp_report(std::nullopt, 5e6, 0), 5, CriteriaStatus::pass, "5.0 Mbps (0 retransmits)"},
      {"exactly 1 fails", tcp_report(5e6, 1e6, 0), 1, CriteriaStatus::fail, "1.0 Mbps (0 retransmits)"},
      {"just above 1", tcp_report(0, 1.01e6, 0), 1.01, CriteriaStatus::pass, "1.0 Mbps (0 retransmits)"},
      {"retransmits as float", tcp_report(2e6, std::nullopt, 2.5), 2, CriteriaStatus::pass,
       "2.0 Mbps (2 retransmits)"},
  };
  for (const auto& c : cases) {
    const auto r = tcp_iperf_verdict("tcp_goodput_ul", c.report, instant_now());
    EXPECT_DOUBLE_EQ(r.metrics.at("mbps"), c.mbps) << c.name;
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.message, c.message) << c.name;
    // All four metrics are present even when one sum is absent.
    EXPECT_EQ(r.metrics.size(), 4u) << c.name;
    EXPECT_TRUE(r.metrics.contains("sent_mbps") && r.metrics.contains("recv_mbps") &&
                r.metrics.contains("retransmits"))
        << c.name;
  }
}

// Zeros read from a report without rates would be a measurement that never happened.
TEST(TcpIperfVerdict, AReportWithoutRatesIsAToolError) {
  // No sums at all, sums with only other fields, and a rate given as text.
  const nlohmann::json reports[] = {
      tcp_report(std::nullopt, std::nullopt, 0),
      {{"end", {{"sum_sent", {{"retransmits", 1}}}, {"sum_received", {{"bytes", 0}}}}}},
      {{"end", {{"sum_sent", {{"bits_per_second", "fast"}}}}}},
  };
  for (const auto& report : reports) {
    const auto r = tcp_iperf_verdict("tcp_goodput_dl", report, instant_now());
    EXPECT_EQ(r.status, CriteriaStatus::fail) << report.dump();
    EXPECT_EQ(r.message, "iperf3 TCP failed: iperf3 report holds no TCP results") << report.dump();
    EXPECT_TRUE(r.metrics.empty()) << report.dump();
  }
}

}  // namespace
}  // namespace brelqadin
