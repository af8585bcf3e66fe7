/*
 * Builds iperf3-style JSON reports by hand and passes them to the verdict functions for the
 * packet-size sweep, forwarding-rate sweep, frame loss, latency and back-to-back benchmarks, then
 * checks each result's status, message, evidence and metrics. Helpers place a UDP "sum" object
 * under "end" and wrap a report as a successful or failed SweepStep, so each test controls exactly
 * which numbers a verdict sees. Table-driven cases sit on both sides of every threshold. The last
 * test removes one field at a time and expects a tool-error fail with empty metrics, never a
 * verdict built from zeros.
 */
#include "test_engine/criteria_benchmarks.hpp"

#include <gtest/gtest.h>

namespace brelqadin {
namespace {

// Puts the given object at end.sum and nothing else, so a test decides which UDP fields exist and
// a missing key stays missing.
nlohmann::json sum_report(nlohmann::json sum) { return {{"end", {{"sum", std::move(sum)}}}}; }

// Takes Mbps because evidence prints Mbps, while the report stores raw bits_per_second: 40 becomes
// 4e7.
nlohmann::json loss_report(double mbps, double loss) {
  return sum_report({{"bits_per_second", mbps * 1e6}, {"lost_percent", loss}});
}

// The first member is the swept value: a packet size in bytes for the size sweep, or an offered
// rate in M for the forwarding-rate sweep.
SweepStep ok_step(std::uint32_t v, nlohmann::json report) {
  return {v, Result<nlohmann::json>(std::move(report))};
}
// The error text is expected to appear word for word after "FAILED: " in that step's evidence
// line.
SweepStep failed_step(std::uint32_t v, std::string error) { return {v, fail(std::move(error))}; }

struct SizeSweepCase {
  std::string name;
  // NaN works as the marker because no real loss percentage is NaN, and std::isnan below picks
  // failed_step for it.
  std::vector<double> losses;  // one per size; NaN: the step failed
  CriteriaStatus status;
};

// The cases pin the thresholds: loss up to 1 inclusive passes, above 1 up to 5 inclusive warns,
// above 5 fails. The worst step sets the status, and one failed step is enough to fail.
TEST(PacketSizeSweep, EveryStepCountsAndTheWorstDecides) {
  const double failed = std::nan("");
  const std::vector<SizeSweepCase> cases{
      {"all clean", {0, 0, 0, 0}, CriteriaStatus::pass},
      {"loss exactly 1 keeps pass", {1, 0, 1, 0}, CriteriaStatus::pass},
      {"loss above 1 warns", {0, 1.5, 0, 0}, CriteriaStatus::warn},
      {"loss exactly 5 warns", {0, 0, 5, 0}, CriteriaStatus::warn},
      {"loss above 5 fails", {0, 5.01, 0, 0}, CriteriaStatus::fail},
      {"fail then warn stays fail", {9, 2, 0, 0}, CriteriaStatus::fail},
      {"one failed step fails", {0, 0, failed, 0}, CriteriaStatus::fail},
  };
  // Each case's losses vector is indexed in step with this list, so it must hold exactly four
  // entries.
  const std::vector<std::uint32_t> sizes{64, 512, 1024, 1500};
  for (const auto& c : cases) {
    std::vector<SweepStep> steps;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      // Every successful step offers 40 Mbps, so only the loss value changes from case to case.
      steps.push_back(std::isnan(c.losses[i]) ? failed_step(sizes[i], "iperf3 timed out after 12s")
                                              : ok_step(sizes[i], loss_report(40, c.losses[i])));
    }
    const auto r = packet_size_sweep_verdict("udp_packet_size_sweep", steps, instant_now());
    EXPECT_EQ(r.status, c.status) << c.name;
    // The message is the same for every outcome and lists the sizes; the per-step figures are in
    // the evidence.
    EXPECT_EQ(r.message, "packet size sweep 64/512/1024/1500 B — see evidence") << c.name;
  }
}

// Successful lines print Mbps with one decimal (12.34 → 12.3, 49.96 → 50.0) and loss with two
// (1.255 → 1.25). Failed lines drop the "B" unit. A sum that has a rate but no lost_percent counts
// as a failed step here.
TEST(PacketSizeSweep, EvidenceHasOneLinePerSize) {
  const std::vector<SweepStep> steps{ok_step(64, loss_report(12.34, 0)),
                                     ok_step(512, loss_report(49.96, 1.255)),
                                     failed_step(1024, "iperf3 error: the server is busy running a test"),
                                     ok_step(1500, sum_report({{"bits_per_second", 5e7}}))};
  const auto r = packet_size_sweep_verdict("udp_packet_size_sweep", steps, instant_now());
  EXPECT_EQ(r.evidence,
            "size=64B → 12.3 Mbps, 0.00% loss\n"
            "size=512B → 50.0 Mbps, 1.25% loss\n"
            "size=1024 FAILED: iperf3 error: the server is busy running a test\n"
            "size=1500 FAILED: iperf3 report holds no UDP results\n");
  // Metrics keep the unrounded values, keyed by size, and only for steps that produced a
  // measurement, so 1024 and 1500 add no keys.
  EXPECT_EQ(r.metrics,
            (Metrics{{"mbps_64", 12.34}, {"loss_64", 0}, {"mbps_512", 49.96}, {"loss_512", 1.255}}));
  // The status is fail because two of the four steps failed, even though no measured loss goes
  // above 5.
  EXPECT_EQ(r.status, CriteriaStatus::fail);
}

// The best rate is the highest received Mbps among steps whose loss is strictly below 0.1%: 0.05%
// at 50M counts, 0.1% at 100M does not. At 500M the missing lost_percent reads as 100% loss, which
// is still a measurement, unlike a missing rate.
TEST(ForwardingRate, HighestRateBelowTenthPercentLoss) {
  const std::vector<SweepStep> steps{ok_step(10, loss_report(10, 0)), ok_step(50, loss_report(49.9, 0.05)),
                                     ok_step(100, loss_report(99.2, 0.1)),
                                     failed_step(300, "iperf3 timed out after 10s"),
                                     ok_step(500, sum_report({{"bits_per_second", 4.8e8}}))};
  const auto r = forwarding_rate_verdict("rfc_forwarding_rate", steps, instant_now());
  EXPECT_EQ(r.status, CriteriaStatus::pass);
  EXPECT_EQ(r.message, "highest zero-loss forwarding rate: 49.9 Mbps");
  EXPECT_EQ(r.evidence,
            "offered 10M → received 10.0M, 0.000% loss\n"
            "offered 50M → received 49.9M, 0.050% loss\n"
            "offered 100M → received 99.2M, 0.100% loss\n"
            "offered 300M FAILED: iperf3 timed out after 10s\n"
            "offered 500M → received 480.0M, 100.000% loss\n");
  // Compared with DOUBLE_EQ because 49.9 comes from 4.99e7 divided down to Mbps.
  EXPECT_DOUBLE_EQ(r.metrics.at("no_loss_mbps"), 49.9);
  EXPECT_EQ(r.metrics.at("loss_500"), 100.0);
  EXPECT_FALSE(r.metrics.contains("mbps_300"));
  // Nine keys: no_loss_mbps plus an mbps_ and a loss_ entry for each of the four steps that were
  // measured.
  EXPECT_EQ(r.metrics.size(), 9u);
}

// A report with a loss figure but no bits_per_second becomes a failed step with no metrics, and
// the best rate still comes from the other steps.
TEST(ForwardingRate, AStepWithoutARateIsAToolError) {
  const std::vector<SweepStep> steps{ok_step(10, sum_report({{"lost_percent", 0}})),
                                     ok_step(50, loss_report(49.9, 0))};
  const auto r = forwarding_rate_verdict("rfc_forwarding_rate", steps, instant_now());
  EXPECT_EQ(r.evidence,
            "offered 10M FAILED: iperf3 report holds no UDP results\n"
            "offered 50M → received 49.9M, 0.000% loss\n");
  EXPECT_FALSE(r.metrics.contains("mbps_10"));
  EXPECT_FALSE(r.metrics.contains("loss_10"));
  EXPECT_DOUBLE_EQ(r.metrics.at("no_loss_mbps"), 49.9);
}

// One forwarding-rate scenario: its steps and the expected best rate, status and message.
struct BestCase {
  std::string name;
  std::vector<SweepStep> steps;
  double best;
  CriteriaStatus status;
  std::string message;
};

// A pass needs a zero-loss rate strictly above 1 Mbps: exactly 1.0 fails. With no qualifying step
// the best is 0, and no_loss_mbps is still reported.
TEST(ForwardingRate, FailsWithoutAZeroLossRateAboveOne) {
  std::vector<BestCase> cases;
  cases.push_back({"all lossy",
                   {ok_step(10, loss_report(9, 2)), ok_step(50, loss_report(40, 20))},
                   0,
                   CriteriaStatus::fail,
                   "highest zero-loss forwarding rate: 0.0 Mbps"});
  // A measured rate with no lost_percent is read as total loss, so it never qualifies as the best
  // rate.
  cases.push_back({"no lost_percent is total loss",
                   {ok_step(10, sum_report({{"bits_per_second", 1e7}}))},
                   0,
                   CriteriaStatus::fail,
                   "highest zero-loss forwarding rate: 0.0 Mbps"});
  cases.push_back({"best exactly 1",
                   {ok_step(10, loss_report(1, 0))},
                   1,
                   CriteriaStatus::fail,
                   "highest zero-loss forwarding rate: 1.0 Mbps"});
  // Even when every step failed to run, the metrics still hold no_loss_mbps as 0, which is why
  // .at() below is safe.
  cases.push_back({"every step failed",
                   {failed_step(10, "x"), failed_step(50, "y")},
                   0,
                   CriteriaStatus::fail,
                   "highest zero-loss forwarding rate: 0.0 Mbps"});
  for (const auto& c : cases) {
    const auto r = forwarding_rate_verdict("rfc_forwarding_rate", c.steps, instant_now());
    EXPECT_EQ(r.metrics.at("no_loss_mbps"), c.best) << c.name;
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.message, c.message) << c.name;
  }
}

// One single-run verdict case: a successful report or a tool error, and the expected status and
// message.
struct SingleCase {
  std::string name;
  Result<nlohmann::json> report;
  CriteriaStatus status;
  std::string message;
};

// Frame loss below 0.1% passes, 0.1% up to but not including 1% warns, and 1% or more fails. The
// message rounds loss to three decimals (0.0999 → 0.100), and a tool error becomes "iperf3 failed:
// " plus its text.
TEST(FrameLoss, ThresholdsAndMessage) {
  // The rate is fixed at 1e8, so every success message reads "100M offered".
  auto report = [](double loss, double lost, double packets) {
    return Result<nlohmann::json>(sum_report(
        {{"bits_per_second", 1e8}, {"lost_percent", loss}, {"lost_packets", lost}, {"packets", packets}}));
  };
  std::vector<SingleCase> cases;
  cases.push_back({"clean", report(0.0999, 8, 8000), CriteriaStatus::pass,
                   "0.100% frame loss (8/8000 packets) at 100M offered"});
  cases.push_back({"0.1 warns", report(0.1, 9, 9000), CriteriaStatus::warn,
                   "0.100% frame loss (9/9000 packets) at 100M offered"});
  cases.push_back({"1 fails", report(1, 90, 9000), CriteriaStatus::fail,
                   "1.000% frame loss (90/9000 packets) at 100M offered"});
  cases.push_back(
      {"error", fail("iperf3 error: boom"), CriteriaStatus::fail, "iperf3 failed: iperf3 error: boom"});
  for (const auto& c : cases) {
    const auto r = frame_loss_verdict("rfc_frame_loss", c.report, instant_now());
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.message, c.message) << c.name;
    // Result converts to bool on success: three metrics for a measurement, none for a tool error.
    EXPECT_EQ(r.metrics.size(), c.report ? 3u : 0u) << c.name;
  }
}

// Jitter below 2 ms passes, 2 ms up to but not including 10 ms warns, and 10 ms or more fails. The
// message rounds jitter to two decimals (1.999 → 2.00) and always ends with the same note about
// one-way latency.
TEST(RfcLatency, JitterDecides) {
  auto report = [](double jitter, double loss) {
    return Result<nlohmann::json>(
        sum_report({{"bits_per_second", 5e6}, {"jitter_ms", jitter}, {"lost_percent", loss}}));
  };
  std::vector<SingleCase> cases;
  cases.push_back(
      {"low", report(1.999, 0), CriteriaStatus::pass,
       "jitter 2.00 ms at 5 Mbps (0.00% loss). One-way latency needs paired timestamping (Phase 3)."});
  cases.push_back(
      {"2 warns", report(2, 0.5), CriteriaStatus::warn,
       "jitter 2.00 ms at 5 Mbps (0.50% loss). One-way latency needs paired timestamping (Phase 3)."});
  cases.push_back(
      {"10 fails", report(10, 0), CriteriaStatus::fail,
       "jitter 10.00 ms at 5 Mbps (0.00% loss). One-way latency needs paired timestamping (Phase 3)."});
  cases.push_back({"error", fail("iperf3 produced no output"), CriteriaStatus::fail,
                   "iperf3 failed: iperf3 produced no output"});
  for (const auto& c : cases) {
    const auto r = latency_verdict("rfc_latency", c.report, instant_now());
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.message, c.message) << c.name;
  }
}

TEST(BackToBack, DroppedShareDecides) {
  // Takes the sum by value and adds a fixed rate and zero lost_percent, so only the packet counts
  // differ between cases.
  auto report = [](nlohmann::json sum) {
    sum["bits_per_second"] = 5e8;
    sum["lost_percent"] = 0;
    return Result<nlohmann::json>(sum_report(std::move(sum)));
  };
  std::vector<SingleCase> cases;
  // Accepted is packets minus lost_packets (1000 − 49 = 951). A dropped share below 5% passes, 5%
  // up to but not including 20% warns, and 20% or more fails. A run that sent no packets fails.
  cases.push_back({"few dropped", report({{"packets", 1000}, {"lost_packets", 49}}), CriteriaStatus::pass,
                   "951 packets accepted in 3s at 500M offered, 49 dropped"});
  cases.push_back({"5 percent warns", report({{"packets", 1000}, {"lost_packets", 50}}), CriteriaStatus::warn,
                   "950 packets accepted in 3s at 500M offered, 50 dropped"});
  cases.push_back({"20 percent fails", report({{"packets", 1000}, {"lost_packets", 200}}),
                   CriteriaStatus::fail, "800 packets accepted in 3s at 500M offered, 200 dropped"});
  cases.push_back({"nothing sent fails", report({{"packets", 0}, {"lost_packets", 0}}), CriteriaStatus::fail,
                   "0 packets accepted in 3s at 500M offered, 0 dropped"});
  cases.push_back({"error", fail("iperf3 timed out after 10s"), CriteriaStatus::fail,
                   "iperf3 failed: iperf3 timed out after 10s"});
  for (const auto& c : cases) {
    const auto r = back_to_back_verdict("rfc_back_to_back", c.report, instant_now());
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.message, c.message) << c.name;
  }
}

// A report without the numbers a verdict rests on is no measurement: zeros must never pass.
TEST(UdpBenchmarks, AReportWithoutResultsNeverPasses) {
  // The error text every verdict is expected to give when a field it judges is missing or
  // unusable.
  const std::string missing = "iperf3 report holds no UDP results";
  // Holds every field that any of the four verdicts reads, so the "complete" case passes
  // everywhere.
  const nlohmann::json full{{"bits_per_second", 5e6},
                            {"lost_percent", 0},
                            {"jitter_ms", 0.01},
                            {"packets", 1000},
                            {"lost_packets", 0}};
  // Copies full and removes one key, leaving everything else a verdict might need.
  auto without = [&](const std::string& name) {
    auto sum = full;
    sum.erase(name);
    return sum_report(std::move(sum));
  };
  struct Case {
    std::string name;
    nlohmann::json report;
    bool sweep_fails, frame_loss_fails, latency_fails, back_to_back_fails;
  };
  // All verdicts need the rate and loss. Only latency needs jitter_ms, and only back-to-back needs
  // the packet counts. A rate given as text counts as missing.
  const std::vector<Case> cases{
      {"complete", sum_report(full), false, false, false, false},
      {"no end", nlohmann::json{{"start", nlohmann::json::object()}}, true, true, true, true},
      {"empty sum", sum_report(nlohmann::json::object()), true, true, true, true},
      {"no rate", without("bits_per_second"), true, true, true, true},
      {"no loss", without("lost_percent"), true, true, true, true},
      {"no jitter", without("jitter_ms"), false, false, true, false},
      {"no packets", without("packets"), false, false, false, true},
      {"no lost packets", without("lost_packets"), false, false, false, true},
      {"rate as text", sum_report({{"bits_per_second", "5M"}, {"lost_percent", 0}}), true, true, true, true},
  };
  // On fail the message must match exactly and the metrics must be empty. On pass the actual
  // message is printed, which helps when a case unexpectedly fails.
  auto expect = [&](const CriteriaResult& r, bool fails, const std::string& message,
                    const std::string& label) {
    if (fails) {
      EXPECT_EQ(r.status, CriteriaStatus::fail) << label;
      EXPECT_EQ(r.message, message) << label;
      EXPECT_TRUE(r.metrics.empty()) << label;
    } else {
      EXPECT_EQ(r.status, CriteriaStatus::pass) << label << ": " << r.message;
    }
  };
  for (const auto& c : cases) {
    std::vector<SweepStep> steps;
    // The same report is used at every size, so a failing report gives four identical evidence
    // lines.
    for (std::uint32_t size : {64, 512, 1024, 1500}) steps.push_back(ok_step(size, c.report));
    const auto sweep = packet_size_sweep_verdict("udp_packet_size_sweep", steps, instant_now());
    EXPECT_EQ(sweep.status, c.sweep_fails ? CriteriaStatus::fail : CriteriaStatus::pass) << c.name;
    if (c.sweep_fails) {
      EXPECT_EQ(sweep.evidence, "size=64 FAILED: " + missing + "\nsize=512 FAILED: " + missing +
                                    "\nsize=1024 FAILED: " + missing + "\nsize=1500 FAILED: " + missing +
                                    "\n")
          << c.name;
    }
    // Wrapped as a successful Result, so any failure must come from how the verdict reads the
    // report, not from a tool error passed in.
    const Result<nlohmann::json> report(c.report);
    expect(frame_loss_verdict("rfc_frame_loss", report, instant_now()), c.frame_loss_fails,
           "iperf3 failed: " + missing, "frame loss/" + c.name);
    expect(latency_verdict("rfc_latency", report, instant_now()), c.latency_fails,
           "iperf3 failed: " + missing, "latency/" + c.name);
    expect(back_to_back_verdict("rfc_back_to_back", report, instant_now()), c.back_to_back_fails,
           "iperf3 failed: " + missing, "back to back/" + c.name);
  }
}

}  // namespace
}  // namespace brelqadin
