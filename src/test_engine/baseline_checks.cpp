/*
 * Answers each baseline preflight check by id: hardware-bound ones from a fixed table without
 * running anything, the rest by running local tools, pinging the configured LAN receiver or
 * opening a TCP connection to its iperf3 port. run_baseline_check dispatches on the id over a copy
 * of the settings, and run_all_baseline walks the catalogue's baseline entries and stores each
 * result. Each check takes its start instant first, and baseline_result measures its duration from
 * there.
 */
#include "test_engine/baseline_checks.hpp"

#include <array>
#include <numeric>
#include <optional>
#include <string_view>

#include "core/app_state.hpp"
#include "core/text.hpp"
#include "test_engine/builtin_test.hpp"
#include "test_engine/ping_text.hpp"
#include "test_engine/process_runner.hpp"
#include "test_engine/run_command.hpp"
#include "test_engine/tcp_probe.hpp"
#include "test_engine/tool_exit.hpp"

namespace brelqadin {
namespace {

using S = CriteriaStatus;

// One table row: the check id with the fixed status and message it answers with.
struct AtOnce {
  std::string_view id;
  S status;
  std::string_view message;
};

// The checks that need radio hardware or later phases answer at once.
constexpr std::array<AtOnce, 19> kAtOnce{{
    {"bl_radio_primary_present", S::skip,
     "Radio detection requires Linux (nl80211). This host runs the UI only."},
    {"bl_radio_primary_driver", S::skip, "Driver inspection is Linux-only."},
    {"bl_radio_capabilities", S::skip, "Radio capability enumeration is Linux-only."},
    {"bl_radio_antenna_mask", S::skip, "Antenna mask query is Linux-only."},
    {"bl_radio_monitor_present", S::skip, "Monitor card check is Linux-only."},
    {"bl_rf_scan_returns", S::skip, "Active scan via iw is Linux-only."},
    {"bl_rf_noise_floor", S::skip, "Noise floor query is Linux-only."},
    {"bl_rf_channel_utilization", S::skip, "Channel-utilization query is Linux-only."},
    {"bl_rf_attenuator_responds", S::not_configured,
     "Programmable attenuator driver not implemented (Phase 3)."},
    {"bl_sta_create_vif", S::skip, "Virtual STA creation is Linux-only."},
    {"bl_sta_mac_programmable", S::skip, "MAC programming via iproute2 is Linux-only."},
    {"bl_sta_iw_version", S::skip, "iw is Linux-only."},
    {"bl_ap_dhcp_lease", S::skip, "DHCP lease check follows association — Phase 2b."},
    {"bl_ap_lan_pingable", S::skip, "Gateway ping follows DHCP — Phase 2b."},
    {"bl_ap_rssi_baseline", S::skip, "RSSI baseline follows association — Phase 2b."},
    {"bl_env_kernel_version", S::skip,
     "Kernel version check is Linux-only. Brelqadin Agent is designed for Linux; this host runs the UI."},
    {"bl_env_regulatory_domain", S::skip, "Regulatory-domain query is Linux-only."},
    // The two AP checks come here only with a target SSID set; without one they answer not_configured.
    {"bl_ap_visible_in_scan", S::skip, "AP scan is Linux-only."},
    {"bl_ap_can_associate", S::skip,
     "Real STA association is Phase 2b — hardware-in-loop test on Linux rig."},
}};

// Builds a result without evidence for a check that runs nothing.
BaselineResult at_once(std::string_view id, S status, std::string_view message) {
  auto r = baseline_result(id, status, message, std::nullopt, instant_now());
  r.duration_ms = 0;  // however long the thread was held up while building it
  return r;
}

// A tool that ran but exited non-zero, died, hung or flooded its output is never "found": what it wrote
// is the evidence.
BaselineResult broken_tool(std::string_view id, std::string_view program, const CommandOutput& out,
                           Instant start) {
  // Reads out.failure without checking it, so callers pass only outputs whose failure is set; the
  // tool output goes through baseline_result and is cut to 800 bytes.
  return baseline_result(
      id, S::warn, std::string(program) + " found but failed to run (" + *out.failure + ")", out.text, start);
}

// No output means the program was not found, which fails; a failed run warns through broken_tool;
// otherwise the first line must contain wpa_supplicant to pass, and any other first line warns
// with the full output kept as evidence.
asio::awaitable<BaselineResult> wpa_supplicant_check(std::string_view id) {
  const auto start = instant_now();
  // Arguments built outside the co_await: g++ 12 miscompiles an initializer list inside one.
  std::vector<std::string> args{"-v"};
  auto out = co_await run_command("wpa_supplicant", std::move(args));
  if (!out) co_return baseline_result(id, S::fail, "wpa_supplicant not on PATH", std::nullopt, start);
  if (out->failure) co_return broken_tool(id, "wpa_supplicant", *out, start);
  const auto line = first_line(out->text);
  if (line.find("wpa_supplicant") != std::string_view::npos)
    co_return baseline_result(id, S::pass, "found: " + std::string(trim_white(line)), out->text, start);
  co_return baseline_result(id, S::warn, "wpa_supplicant reported but couldn't parse version", out->text,
                            start);
}

// Lowercases ASCII letters only, so "iPerf" and "IPERF" both match; other bytes stay as they are.
bool contains_iperf(std::string_view line) {
  std::string lower(line);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower.find("iperf") != std::string::npos;
}

// Same order of outcomes as the wpa_supplicant check, but the version line is matched
// case-insensitively and the not-found message names the download page.
asio::awaitable<BaselineResult> iperf3_check(std::string_view id) {
  const auto start = instant_now();
  std::vector<std::string> args{"-v"};
  auto out = co_await run_command("iperf3", std::move(args));
  if (!out) {
    co_return baseline_result(id, S::fail,
                              "iperf3 not on PATH — install from " + std::string(kIperf3DownloadPage),
                              std::nullopt, start);
  }
  if (out->failure) co_return broken_tool(id, "iperf3", *out, start);
  const auto line = first_line(out->text);
  if (contains_iperf(line))
    co_return baseline_result(id, S::pass, "found: " + std::string(trim_white(line)), out->text, start);
  co_return baseline_result(id, S::warn, "iperf3 reported but version line missing", out->text, start);
}

asio::awaitable<BaselineResult> ping_check(std::string_view id, const Config& config) {
  const auto start = instant_now();
  // With no receiver address set, kFallbackPingAddress is pinged instead.
  const std::string host =
      config.console_agent_addr.empty() ? std::string(kFallbackPingAddress) : config.console_agent_addr;
  const std::string failed = "ping " + host + " failed";
  // A refused host fails before any process is started, with refused_host_text as evidence.
  if (host_is_refused(host)) co_return baseline_result(id, S::fail, failed, refused_host_text(host), start);

  // Three echo requests, 1.5 s reply wait each. No -w deadline: with one, iputils exits 1 when any reply
  // is missing, where the check still judges the replies that came.
  ProcessRequest request{"ping", {"-c", "3", "-W", "1.5", "--", host}, kPingTimeout};
  auto run = co_await run_process(std::move(request));
  using Kind = ProcessOutcome::Kind;
  // Spawn failure, timeout, cut output and non-zero exit are tested in that order; all fail with
  // the same message and differ only in evidence.
  if (run.kind == Kind::spawn_failed)
    co_return baseline_result(id, S::fail, failed, "spawn ping failed: " + run.spawn_error_text(), start);
  // The evidence text says 8s by hand and matches kPingTimeout only while both are kept equal.
  if (run.kind == Kind::timed_out)
    co_return baseline_result(id, S::fail, failed, "ping timed out after 8s", start);
  if (const auto cut = output_cut(run)) co_return baseline_result(id, S::fail, failed, "ping " + *cut, start);
  if (const auto status = exit_failure(run)) {
    // Evidence gets the first line of stderr, or of stdout when stderr is empty.
    const auto line = first_line(run.err.empty() ? run.out : run.err);
    co_return baseline_result(id, S::fail, failed, "ping exited " + *status + " — " + std::string(line),
                              start);
  }

  // Replies are parsed from stdout, falling back to stderr when stdout is blank.
  const std::string& text = is_blank(run.out) ? run.err : run.out;
  const auto samples = baseline_ping_rtts(text);
  if (samples.empty())
    co_return baseline_result(id, S::fail, "ping " + host + " — no responses parsed", text, start);
  // The mean of the parsed round-trip times in milliseconds; e.g. 2, 4 and 6 give 4 and pass,
  // while 12, 18 and 30 give 20 and warn.
  const float avg =
      std::accumulate(samples.begin(), samples.end(), 0.0f) / static_cast<float>(samples.size());
  // Below 5 ms passes, below 30 ms warns, 30 ms or more fails.
  const S status = avg < 5.0f ? S::pass : avg < 30.0f ? S::warn : S::fail;
  co_return baseline_result(id, status,
                            "ping " + host + ": " + fixed_decimals(avg, 1) + " ms avg over " +
                                std::to_string(samples.size()) + " replies",
                            text, start);
}

// Without a receiver address this answers not_configured and probes nothing; otherwise it tries a
// TCP connection to port 5201 there, which only shows that something accepts connections on that
// port.
asio::awaitable<BaselineResult> lan_iperf3_check(std::string_view id, const Config& config) {
  const auto start = instant_now();
  if (config.console_agent_addr.empty()) {
    co_return baseline_result(id, S::not_configured,
                              "no LAN receiver configured yet (Console Connection view sets it)",
                              std::nullopt, start);
  }
  const std::string address = config.console_agent_addr + ":5201";
  const auto probe = co_await tcp_connect_probe(address, kTcpConnectTimeout);
  // A timeout leaves the switch and reaches the fail below, as would any kind not listed.
  switch (probe.kind) {
    case TcpProbe::Kind::connected:
      co_return baseline_result(id, S::pass, "TCP connect to " + address + " succeeded (iperf3 -s reachable)",
                                std::nullopt, start);
    case TcpProbe::Kind::failed:
      co_return baseline_result(id, S::fail, "TCP connect to " + address + " failed: " + probe.error,
                                std::nullopt, start);
    case TcpProbe::Kind::timed_out:
      break;
  }
  co_return baseline_result(id, S::fail,
                            "TCP connect to " + address + " timed out — is iperf3 -s running there?",
                            std::nullopt, start);
}

// Tries tshark, dumpcap and tcpdump in that order; the first that runs cleanly with a non-blank
// first line passes at once. Missing or silent tools are skipped; a tool that ran but failed is
// reported through broken_tool only when no tool passed, and only the first such one.
asio::awaitable<BaselineResult> capture_tools_check(std::string_view id) {
  const auto start = instant_now();
  struct Tool {
    std::string_view program;
    std::string_view flag;
  };
  constexpr std::array<Tool, 3> kTools{{{"tshark", "-v"}, {"dumpcap", "-v"}, {"tcpdump", "--version"}}};
  // The kept name views a string literal, so it stays valid after the loop.
  std::optional<std::pair<std::string_view, CommandOutput>> first_broken;
  for (const auto& tool : kTools) {
    std::vector<std::string> args{std::string(tool.flag)};
    auto out = co_await run_command(std::string(tool.program), std::move(args));
    if (!out) continue;
    if (out->failure) {
      if (!first_broken) first_broken.emplace(tool.program, std::move(*out));
      continue;
    }
    const auto line = trim_white(first_line(out->text));
    if (line.empty()) continue;
    co_return baseline_result(id, S::pass, std::string(tool.program) + " available: " + std::string(line),
                              out->text, start);
  }
  if (first_broken) co_return broken_tool(id, first_broken->first, first_broken->second, start);
  co_return baseline_result(
      id, S::warn, "no capture tool found (tshark / dumpcap / tcpdump) — monitor-card capture unavailable",
      std::nullopt, start);
}

}  // namespace

asio::awaitable<BaselineResult> run_baseline_check(AppState& state, std::string test_id) {
  // Read once into a local copy, so the whole check uses the same settings across its awaits.
  const Config config = state.config.copy();
  // The two AP ids are tested before the table so that an empty target SSID gives not_configured
  // in place of their table entries.
  if (test_id == "bl_ap_visible_in_scan" && config.target_ssid.empty())
    co_return at_once(test_id, S::not_configured, "no target SSID configured (Setup view sets it)");
  if (test_id == "bl_ap_can_associate" && config.target_ssid.empty())
    co_return at_once(test_id, S::not_configured, "no target SSID configured");
  for (const auto& check : kAtOnce)
    if (check.id == test_id) co_return at_once(test_id, check.status, check.message);

  // Ids matching neither the table nor a tool check fall through to a fail result that names the
  // id.
  if (test_id == "bl_sta_wpa_supplicant") co_return co_await wpa_supplicant_check(test_id);
  if (test_id == "bl_traffic_iperf3") co_return co_await iperf3_check(test_id);
  if (test_id == "bl_traffic_lan_ping") co_return co_await ping_check(test_id, config);
  if (test_id == "bl_traffic_lan_iperf3") co_return co_await lan_iperf3_check(test_id, config);
  if (test_id == "bl_traffic_capture_tools") co_return co_await capture_tools_check(test_id);
  co_return baseline_result(test_id, S::fail, "unknown baseline id: " + test_id, std::nullopt, instant_now());
}

// Runs the checks one after another, never in parallel; each result is stored before the next
// check starts, so results already finished stay stored if the run stops midway.
asio::awaitable<std::vector<BaselineResult>> run_all_baseline(AppState& state) {
  std::vector<BaselineResult> results;
  for (const auto& test : builtin_tests()) {
    if (test.section != TestSection::baseline) continue;
    auto result = co_await run_baseline_check(state, test.id);
    store_baseline_result(state, result);
    results.push_back(std::move(result));
  }
  co_return results;
}

}  // namespace brelqadin
