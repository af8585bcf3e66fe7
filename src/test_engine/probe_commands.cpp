/*
 * Maps four probe commands to fixed table rows. Each row, together with the caller's optional
 * params, becomes a ProbeRunSpec for run_latency_probe, and the command answers with the resulting
 * record. The rows differ in duration, agent load mode, gated quantile, latency and loss limits,
 * and whether bucket metrics are added. Every row probes at 200 pps.
 */
#include <array>

#include "test_engine/latency_probe.hpp"
#include "test_engine/test_commands.hpp"

namespace brelqadin {
namespace {

// One row of the run table: what each probe command asks of the engine.
struct ProbeRow {
  std::string_view test_id;
  std::string_view title;
  std::uint64_t default_duration_ms;
  std::uint32_t default_rate_pps;
  LoadMode load;
  std::string_view load_test_id;
  GateQuantile gate;
  // Latency limits in ms are checked against the quantile that gate picks. The loss limits that
  // follow are percentages.
  double pass_ms, warn_ms;
  double loss_pass_pct, loss_warn_pct;
  bool bucketed;
};

// The bucket span is 300000 ms, or five minutes. It is set on every spec, but only a row with
// bucketed set asks for bucket metrics.
constexpr std::uint64_t kBucketMs = 300000;

// A 5 s smoke check with no agent load and loose limits: 20/50 ms latency and 1/5 % loss.
constexpr ProbeRow kBasic{"basic_probe_latency",
                          "wire smoke",
                          5000,
                          200,
                          LoadMode::none,
                          "",
                          GateQuantile::p95,
                          20,
                          50,
                          1,
                          5,
                          false};
// Single mode asks the agent for one udp_high_load run alongside a 30 s probe, gated on p95 at
// 5/10 ms.
constexpr ProbeRow kP95{"wifi8_rel_p95_latency",
                        "UHR under load (p95 target ≤ 5 ms)",
                        30000,
                        200,
                        LoadMode::single,
                        "udp_high_load",
                        GateQuantile::p95,
                        5,
                        10,
                        0.1,
                        1,
                        false};
// Cycles mode repeats the agent's udp_high_load run through the 30-minute probe (1800000 ms). The
// gate moves to p99.9 with 10/20 ms limits.
constexpr ProbeRow kP999{"wifi8_rel_p999_latency",
                         "UHR tail (30 min under sustained load, p99.9 target ≤ 10 ms)",
                         1800000,
                         200,
                         LoadMode::cycles,
                         "udp_high_load",
                         GateQuantile::p99_9,
                         10,
                         20,
                         0.1,
                         1,
                         false};
// This is the only bucketed row. Its 1800000 ms is six times kBucketMs.
constexpr ProbeRow kEndurance{"wifi8_rel_stress_endurance",
                              "UHR endurance (30 min under sustained load, p95 target ≤ 5 ms)",
                              1800000,
                              200,
                              LoadMode::cycles,
                              "udp_high_load",
                              GateQuantile::p95,
                              5,
                              10,
                              0.1,
                              1,
                              true};

boost::asio::awaitable<Answer> run_probe_row(const ProbeRow& row, Invocation inv) {
  // Params that cannot be read end the command with an error before any probe or load starts.
  auto params = inv.optional<ProbeParams>("params", read_probe_params);
  if (!params) co_return answer_error(params.error());
  ProbeRunSpec probe_run;
  probe_run.test_id = row.test_id;
  probe_run.title = row.title;
  probe_run.params = *params;
  probe_run.default_duration_ms = row.default_duration_ms;
  probe_run.default_rate_pps = row.default_rate_pps;
  probe_run.load = row.load;
  probe_run.load_test_id = row.load_test_id;
  probe_run.gate = row.gate;
  probe_run.pass_ms = row.pass_ms;
  probe_run.warn_ms = row.warn_ms;
  probe_run.loss_pass_pct = row.loss_pass_pct;
  probe_run.loss_warn_pct = row.loss_warn_pct;
  probe_run.bucketed = row.bucketed;
  probe_run.bucket_ms = kBucketMs;
  probe_run.state = inv.shared_state();
  // run_latency_probe never fails, so the answer is a record even when the probe could not run.
  co_return answer_record(co_await run_latency_probe(std::move(probe_run)));
}

}  // namespace

// The row is a namespace-scope constant, so the reference held by the returned coroutine stays
// valid until it completes.
boost::asio::awaitable<Answer> probe_basic_latency_command(Invocation inv) {
  return run_probe_row(kBasic, std::move(inv));
}

boost::asio::awaitable<Answer> wifi8_rel_p95_latency_run_command(Invocation inv) {
  return run_probe_row(kP95, std::move(inv));
}

boost::asio::awaitable<Answer> wifi8_rel_p999_latency_run_command(Invocation inv) {
  return run_probe_row(kP999, std::move(inv));
}

boost::asio::awaitable<Answer> wifi8_rel_stress_endurance_run_command(Invocation inv) {
  return run_probe_row(kEndurance, std::move(inv));
}

}  // namespace brelqadin
