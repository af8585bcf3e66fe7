#pragma once
// The latency probe engine: finds the paired agent's echo in the console settings, keeps the agent busy
// with remote criteria runs when asked, runs the UDP echo probe and turns its summary into one stored
// criteria result.

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_state.hpp"
#include "core/result.hpp"
#include "json/record_reader.hpp"
#include "test_engine/criteria_result.hpp"
#include "test_engine/elapsed.hpp"
#include "test_engine/udp_probe.hpp"

namespace brelqadin {

// The caller's optional rate and duration of a probe run.
struct ProbeParams {
  std::optional<std::uint32_t> rate_pps;
  std::optional<std::uint64_t> duration_ms;
};
json::ReadError read_probe_params(const json::Node& n, ProbeParams& out);

enum class LoadMode { none, single, cycles };
enum class GateQuantile { p95, p99_9 };

struct LoadOutcome {
  enum class Kind { none, done, timeout, error };
  Kind kind = Kind::none;
  std::string status;        // done
  std::uint32_t cycles = 0;  // done
  std::string error;         // error

  static LoadOutcome done(std::string status, std::uint32_t cycles) {
    return {Kind::done, std::move(status), cycles, {}};
  }
  static LoadOutcome timed_out() { return {Kind::timeout, {}, 0, {}}; }
  static LoadOutcome failed(std::string text) { return {Kind::error, {}, 0, std::move(text)}; }
};

// One method call to the agent over the console link: its result value or an error text.
using LoadRequest = std::function<boost::asio::awaitable<Result<nlohmann::json>>(
    SharedState, std::string method, nlohmann::json params, std::uint64_t secs)>;
// The console link's own call.
LoadRequest console_load_request();

struct ProbeRunSpec {
  std::string test_id;
  std::string title;
  std::optional<ProbeParams> params;
  std::uint64_t default_duration_ms = 5000;
  std::uint32_t default_rate_pps = 200;
  LoadMode load = LoadMode::none;
  std::string load_test_id;
  GateQuantile gate = GateQuantile::p95;
  double pass_ms = 0, warn_ms = 0;
  double loss_pass_pct = 0, loss_warn_pct = 0;
  bool bucketed = false;
  std::uint64_t bucket_ms = 300000;
  SharedState state;
  LoadRequest request = console_load_request();
  // How long the load task is waited for after the probe; absent: 30 s for a single load, 60 s for cycles.
  std::optional<ProbeDuration> load_wait;
};

inline constexpr std::string_view kProbeNotPaired =
    "Console is not paired with an Agent yet — set console_agent_addr and port on the Settings → Connection "
    "tab.";

// Asks the agent to run `load_test_id`, once or (cycles) over and over until 5 s before `deadline` or a
// status that makes repeating pointless. A set `stop` ends it before its next request.
boost::asio::awaitable<LoadOutcome> load_cycle_task(SharedState state, std::string load_test_id, bool cycles,
                                                    Instant deadline, std::shared_ptr<std::atomic<bool>> stop,
                                                    LoadRequest request);

// Runs one probe from start to result; never fails. The result is stored in the node's criteria store.
boost::asio::awaitable<CriteriaResult> run_latency_probe(ProbeRunSpec probe_run);

// Inserts the result under its test id, replacing an earlier one.
void publish_criteria_result(AppState& state, const CriteriaResult& result);

// The pieces of a result, each a pure function of what the run measured.
std::string load_tag(const LoadOutcome& load);
double load_status_code(const LoadOutcome& load);
Metrics probe_metrics(const ProbeSummary& s, std::uint32_t rate_pps, const LoadOutcome& load);
// Adds the bucket and drift metrics; answers the drift suffix of the message when a bucket holds a sample.
std::optional<std::string> add_bucket_metrics(Metrics& m, const BucketedSummary& b);
CriteriaStatus probe_verdict(const Metrics& m, GateQuantile gate, double pass_ms, double warn_ms,
                             double loss_pass_pct, double loss_warn_pct);
std::string probe_message(std::string_view host, std::uint16_t echo_port, std::string_view title,
                          const LoadOutcome& load, const Metrics& m,
                          const std::optional<std::string>& suffix);

}  // namespace brelqadin
