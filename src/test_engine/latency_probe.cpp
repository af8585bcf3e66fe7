/*
 * Runs the latency probe against the paired agent's echo port, optionally with load on the agent,
 * and stores the result. run_latency_probe first checks the configured address and the size of the
 * run. When a load is asked for, it spawns load_cycle_task on the shared runtime, then runs a
 * plain or bucketed probe and waits a bounded time for the load's outcome. The probe and the load
 * share a stop flag, set when the probe fails, and a one-slot channel through which the load
 * reports. Every exit goes through finish, which stores a clone of the result.
 */
#include "test_engine/latency_probe.hpp"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <charconv>
#include <exception>
#include <limits>

#include "core/clock.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "json/writer.hpp"
#include "remote/agent_server.hpp"
#include "remote/console_client.hpp"
#include "remote/socket_address.hpp"

namespace brelqadin {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

using OutcomeChannel = asio::experimental::concurrent_channel<void(boost::system::error_code, LoadOutcome)>;

// The time-out, in seconds, given to each load request.
constexpr std::uint64_t kLoadRequestSecs = 120;

std::string two_decimals(double v) { return fixed_decimals(v, 2); }

// A missing key reads as NaN, so every ordered comparison on it is false, which probe_verdict
// turns into a fail.
double metric(const Metrics& m, const std::string& key) {
  const auto it = m.find(key);
  return it == m.end() ? std::numeric_limits<double>::quiet_NaN() : it->second;
}

// Publishes criteria_result_clone of the result and returns the result itself.
CriteriaResult finish(CriteriaResult r, AppState& state) {
  publish_criteria_result(state, criteria_result_clone(r));
  return r;
}

}  // namespace

// Both fields may be absent. out is written only when the whole record reads without error, so a
// failed read leaves it as it was.
json::ReadError read_probe_params(const json::Node& n, ProbeParams& out) {
  using json::Presence;
  ProbeParams p;
  const json::FieldSpec fields[] = {
      {"rate_pps", Presence::defaulted,
       [&](const json::Node& v) { return json::read_optional(v, p.rate_pps, json::read_u32); }},
      {"duration_ms", Presence::defaulted,
       [&](const json::Node& v) { return json::read_optional(v, p.duration_ms, json::read_u64); }},
  };
  if (auto e = json::read_record(n, "struct ProbeParams", fields)) return e;
  out = p;
  return std::nullopt;
}

LoadRequest console_load_request() {
  return [](SharedState state, std::string method, nlohmann::json params, std::uint64_t secs) {
    return console_request(std::move(state), std::move(method), std::move(params), secs);
  };
}

void publish_criteria_result(AppState& state, const CriteriaResult& result) {
  store_criteria_result(state, result);
}

// Example: three finished cycles with status pass give load[3× pass]. A single cycle drops the
// count, and an error is cut to 48 characters.
std::string load_tag(const LoadOutcome& load) {
  switch (load.kind) {
    case LoadOutcome::Kind::none:
      return "unloaded";
    case LoadOutcome::Kind::done:
      if (load.cycles > 1) return "load[" + std::to_string(load.cycles) + "× " + load.status + "]";
      return "load[" + load.status + "]";
    case LoadOutcome::Kind::timeout:
      return "load[timeout]";
    case LoadOutcome::Kind::error:
      return "load[error: " + utf8_prefix_chars(load.error, 48) + "]";
  }
  return {};
}

// The load outcome as a number for the metrics: 0 unloaded, 1 pass, 2 warn, 3 skip or not
// configured, 4 fail. Any other status, a time-out or an error gives 5.
double load_status_code(const LoadOutcome& load) {
  switch (load.kind) {
    case LoadOutcome::Kind::none:
      return 0;
    case LoadOutcome::Kind::done:
      if (load.status == "pass") return 1;
      if (load.status == "warn") return 2;
      if (load.status == "skip" || load.status == "not_configured") return 3;
      if (load.status == "fail") return 4;
      return 5;
    case LoadOutcome::Kind::timeout:
    case LoadOutcome::Kind::error:
      return 5;
  }
  return 5;
}

// Microsecond figures become milliseconds, so 1500 µs gives 1.5. Loss is computed from sent and
// received.
Metrics probe_metrics(const ProbeSummary& s, std::uint32_t rate_pps, const LoadOutcome& load) {
  const auto ms = [](std::uint64_t us) { return static_cast<double>(us) / 1000.0; };
  return Metrics{
      {"p50_ms", ms(s.p50_us)},
      {"p95_ms", ms(s.p95_us)},
      {"p99_ms", ms(s.p99_us)},
      {"p99_9_ms", ms(s.p99_9_us)},
      {"mean_ms", ms(s.mean_us)},
      {"min_ms", ms(s.min_us)},
      {"max_ms", ms(s.max_us)},
      {"loss_pct", probe_loss_pct(s.sent, s.received)},
      {"sent", static_cast<double>(s.sent)},
      {"received", static_cast<double>(s.received)},
      {"count", static_cast<double>(s.count)},
      {"rate_pps", static_cast<double>(rate_pps)},
      {"load_status_code", load_status_code(load)},
  };
}

// The first populated bucket is the baseline, floored at 0.001 ms so the ratio never divides by
// zero. Worst and best are the highest and lowest p95 among populated buckets. Example: a 2.0 ms
// baseline and a 3.2 ms worst give drift 1.6, which counts as drifted because 1.6 ≥ 1.5. With no
// populated bucket, only the three count fields are set and no suffix is returned.
std::optional<std::string> add_bucket_metrics(Metrics& m, const BucketedSummary& b) {
  const auto n = b.buckets.size();
  std::size_t populated = 0;
  std::optional<double> baseline, worst, best;
  for (const auto& bucket : b.buckets) {
    if (bucket.count == 0) continue;
    ++populated;
    const double p95 = static_cast<double>(bucket.p95_us) / 1000.0;
    if (!baseline) baseline = std::max(p95, 0.001);
    worst = std::max(worst.value_or(p95), p95);
    best = std::min(best.value_or(p95), p95);
  }
  m["bucket_count"] = static_cast<double>(n);
  m["bucket_populated"] = static_cast<double>(populated);
  m["bucket_ms"] = static_cast<double>(b.bucket_ms);
  if (populated == 0) return std::nullopt;
  const double ratio = *worst / *baseline;
  const bool drifted = ratio >= 1.5;
  m["baseline_p95_ms"] = *baseline;
  m["max_bucket_p95_ms"] = *worst;
  m["min_bucket_p95_ms"] = *best;
  m["drift_ratio"] = ratio;
  m["drifted"] = drifted ? 1.0 : 0.0;
  return std::to_string(n) + " buckets · baseline p95 " + two_decimals(*baseline) + " → worst " +
         two_decimals(*worst) + " ms · drift " + two_decimals(ratio) + "×" + (drifted ? " ⚠" : "");
}

// Drift can lower a pass to warn but never causes a fail on its own. Example with pass 5 ms, warn
// 20 ms and loss limits 1 % and 5 %: a 4 ms gate at 0.5 % loss passes (warn if drifted), 12 ms at
// 0.5 % warns, and 12 ms at 6 % fails.
CriteriaStatus probe_verdict(const Metrics& m, GateQuantile gate, double pass_ms, double warn_ms,
                             double loss_pass_pct, double loss_warn_pct) {
  const auto drifted = m.find("drifted");
  const CriteriaStatus start =
      drifted != m.end() && drifted->second > 0.5 ? CriteriaStatus::warn : CriteriaStatus::pass;
  // Nothing received, or only echoes beyond the histogram's range: the zero figures measure nothing.
  if (!(metric(m, "received") > 0) || !(metric(m, "count") > 0)) return CriteriaStatus::fail;
  const double g = metric(m, gate == GateQuantile::p95 ? "p95_ms" : "p99_9_ms");
  const double loss = metric(m, "loss_pct");
  if (g <= pass_ms && loss <= loss_pass_pct) return start;
  if (g <= warn_ms && loss <= loss_warn_pct) return CriteriaStatus::warn;
  return CriteriaStatus::fail;
}

std::string probe_message(std::string_view host, std::uint16_t echo_port, std::string_view title,
                          const LoadOutcome& load, const Metrics& m,
                          const std::optional<std::string>& suffix) {
  std::string out = std::string(host) + ":" + std::to_string(echo_port) + " · " + std::string(title) + " · " +
                    load_tag(load) + " · " + std::to_string(static_cast<std::uint64_t>(metric(m, "count"))) +
                    " probes · p50 " + two_decimals(metric(m, "p50_ms")) + " / p95 " +
                    two_decimals(metric(m, "p95_ms")) + " / p99 " + two_decimals(metric(m, "p99_ms")) +
                    " / p99.9 " + two_decimals(metric(m, "p99_9_ms")) + " ms · loss " +
                    two_decimals(metric(m, "loss_pct")) + "%";
  if (suffix) out += " · " + *suffix;
  return out;
}

// Asks the agent to run load_test_id once or, with cycles set, repeatedly. Cycling stops when less
// than 5 s of the probe remain, when the stop flag is set, or when a cycle answers skip,
// not_configured or fail, with a 500 ms pause between cycles. A failed request ends the task with
// an error naming its cycle, counted from 1. In cycles mode, a probe shorter than 5 s sends no
// request and reports done with status unknown and 0 cycles.
asio::awaitable<LoadOutcome> load_cycle_task(SharedState state, std::string load_test_id, bool cycles,
                                             Instant deadline, std::shared_ptr<std::atomic<bool>> stop,
                                             LoadRequest request) {
  std::uint32_t done = 0;
  std::string status = "unknown";
  for (;;) {
    if (cycles && !(instant_now() + 5s < deadline)) break;
    // The probe ended without measuring: loading the agent further would only hold up its link.
    if (stop && stop->load()) break;
    nlohmann::json params = nlohmann::json::object();
    params["test_id"] = load_test_id;
    std::string method = "criteria_run_one";
    auto reply = co_await request(state, std::move(method), std::move(params), kLoadRequestSecs);
    if (!reply)
      co_return LoadOutcome::failed("cycle " + std::to_string(std::uint64_t{done} + 1) + ": " +
                                    reply.error());
    // The cycle count holds at its maximum instead of wrapping.
    if (done < std::numeric_limits<std::uint32_t>::max()) ++done;
    const auto& v = *reply;
    const auto s = v.is_object() ? v.find("status") : v.end();
    // A reply without a string status counts as unknown, which keeps the cycles going.
    status = v.is_object() && s != v.end() && s->is_string() ? s->get<std::string>() : "unknown";
    if (!cycles) break;
    if (status == "skip" || status == "not_configured" || status == "fail") break;
    co_await sleep_for(500ms);
  }
  co_return LoadOutcome::done(status, done);
}

asio::awaitable<CriteriaResult> run_latency_probe(ProbeRunSpec probe_run) {
  AppState& state = *probe_run.state;
  const Config cfg = state.config.copy();
  const Instant started = instant_now();

  const std::string host(trim_white(cfg.console_agent_addr));
  const std::uint16_t port = cfg.console_agent_port;
  // A missing host or port means there is no paired agent; this is answered before anything is
  // sent.
  if (port == 0 || host.empty()) {
    CriteriaResult r = criteria_not_configured(probe_run.test_id, kProbeNotPaired, started);
    co_return finish(std::move(r), state);
  }
  const std::uint16_t echo_port = echo_port_for(port);
  const auto parsed = parse_socket_address(host + ":" + std::to_string(echo_port));
  if (!parsed) {
    co_return finish(
        criteria_fail(probe_run.test_id,
                      "bad echo target " + host + ":" + std::to_string(echo_port) + " — " + parsed.error(),
                      started),
        state);
  }
  const std::optional<ProbeTarget> target = ProbeTarget(parsed->address, parsed->port);

  std::uint32_t rate = probe_run.params && probe_run.params->rate_pps ? *probe_run.params->rate_pps
                                                                      : probe_run.default_rate_pps;
  std::uint64_t duration_ms = probe_run.params && probe_run.params->duration_ms
                                  ? *probe_run.params->duration_ms
                                  : probe_run.default_duration_ms;
  // Every duration of 100 ms or less becomes 100 ms.
  if (duration_ms < 101) duration_ms = 100;
  const ProbeDuration duration = saturating_ms(duration_ms);
  // A run longer than the probe can number is refused before any load asks the agent for anything.
  if (auto refusal = probe_run_refusal(std::max<std::uint32_t>(rate, 1), duration)) {
    const std::string what = probe_run.bucketed ? "bucketed probe failed: " : "probe failed: ";
    co_return finish(criteria_fail(probe_run.test_id, what + *refusal, started), state);
  }

  // The load starts before the probe's socket opens and runs on the shared runtime, so it can outlive
  // this call.
  const Instant load_deadline = saturating_add(instant_now(), duration);
  // Set only when a load runs; the wait below receives the load's outcome from it.
  std::shared_ptr<OutcomeChannel> load_done;
  auto stop_load = std::make_shared<std::atomic<bool>>(false);
  if (probe_run.load != LoadMode::none) {
    // On the shared runtime: the task may report after this call (and its executor) have gone.
    load_done = std::make_shared<OutcomeChannel>(runtime_executor(), 1);
    asio::co_spawn(
        runtime_executor(),
        load_cycle_task(probe_run.state, probe_run.load_test_id, probe_run.load == LoadMode::cycles,
                        load_deadline, stop_load, probe_run.request),
        [load_done](std::exception_ptr e, LoadOutcome outcome) {
          // A thrown task becomes an error outcome carrying the exception's text when it is a
          // std::exception, so the channel still gets one outcome.
          if (e) {
            std::string what = "task failed";
            try {
              std::rethrow_exception(e);
            } catch (const std::exception& ex) {
              what = ex.what();
            } catch (...) {
            }
            outcome = LoadOutcome::failed("join: " + what);
          }
          // The handler holds its own shared pointer to the channel, so this send works even after
          // run_latency_probe has returned.
          load_done->try_send(boost::system::error_code{}, std::move(outcome));
        });
  }

  // A zero rate runs as 1 per second, matching the max(rate, 1) that the refusal check used.
  if (rate == 0) rate = 1;
  std::optional<BucketedSummary> bucketed;
  ProbeSummary summary;
  if (probe_run.bucketed) {
    const ProbeDuration bucket = saturating_ms(std::max<std::uint64_t>(probe_run.bucket_ms, 1));
    auto r = co_await run_bucketed_probe(*target, rate, duration, bucket);
    if (!r) {
      // Lets the load task end at its next loop check.
      stop_load->store(true);
      co_return finish(criteria_fail(probe_run.test_id, "bucketed probe failed: " + r.error(), started),
                       state);
    }
    // The overall summary feeds the same metrics as a plain run; the per-bucket data adds the
    // drift figures below.
    summary = r->overall;
    bucketed = std::move(*r);
  } else {
    auto r = co_await run_probe(*target, rate, duration);
    if (!r) {
      stop_load->store(true);
      co_return finish(criteria_fail(probe_run.test_id, "probe failed: " + r.error(), started), state);
    }
    summary = *r;
  }

  LoadOutcome load;
  if (load_done) {
    using namespace asio::experimental::awaitable_operators;
    // Waits for the load's outcome for at most load_wait, by default 60 s for cycles and 30 s for
    // a single run. If the timer finishes first, the load counts as timed out and any later
    // outcome is not read.
    const ProbeDuration wait = probe_run.load_wait.value_or(probe_run.load == LoadMode::cycles ? 60s : 30s);
    asio::steady_timer timer(co_await asio::this_coro::executor, wait);
    auto first =
        co_await (load_done->async_receive(asio::use_awaitable) || timer.async_wait(asio::use_awaitable));
    load = first.index() == 0 ? std::get<0>(std::move(first)) : LoadOutcome::timed_out();
  }

  Metrics metrics = probe_metrics(summary, rate, load);
  std::optional<std::string> suffix;
  std::optional<std::string> evidence;
  // Only bucketed runs carry the message suffix and the JSON evidence.
  if (bucketed) {
    suffix = add_bucket_metrics(metrics, *bucketed);
    evidence = json::to_text(*bucketed);
  }
  CriteriaResult r;
  r.test_id = probe_run.test_id;
  r.status = probe_verdict(metrics, probe_run.gate, probe_run.pass_ms, probe_run.warn_ms,
                           probe_run.loss_pass_pct, probe_run.loss_warn_pct);
  r.message = probe_message(host, echo_port, probe_run.title, load, metrics, suffix);
  r.metrics = std::move(metrics);
  r.evidence = std::move(evidence);  // stored whole: no evidence cut for probes
  // Measured from the start of the call, so it includes the wait for the load.
  r.duration_ms = elapsed_ms(started);
  r.ran_at = now_ts();
  co_return finish(std::move(r), state);
}

}  // namespace brelqadin
