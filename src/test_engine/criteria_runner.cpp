/*
 * Maps each catalogue id to the way its criteria test is answered, and runs one test by id. A
 * fixed table of 35 rows in catalogue order gives each id either a measuring coroutine or a fixed
 * skip or not-configured message. A measuring coroutine receives a copy of the configuration and
 * the id. run_criteria_test scans the table for the first row with a matching id and either
 * answers that row's message or awaits its measurement. criteria_test_ids lists the ids of the
 * same table, so both follow one order.
 */
#include "test_engine/criteria_runner.hpp"

#include <array>

#include "core/app_state.hpp"
#include "test_engine/criteria_benchmarks.hpp"
#include "test_engine/criteria_http.hpp"
#include "test_engine/criteria_link_rate.hpp"
#include "test_engine/criteria_ping.hpp"
#include "test_engine/iperf3_criteria.hpp"

namespace brelqadin {
namespace {

namespace asio = boost::asio;

using Test = asio::awaitable<CriteriaResult> (*)(Config, std::string);

// measure awaits the row's test. skip and not_configured answer the row's message without
// measuring anything.
enum class Kind { measure, skip, not_configured };

// test must be set on every measure row, because run_criteria_test calls it without a check.
// message is read only for skip and not_configured rows.
struct Row {
  std::string_view id;
  Kind kind;
  Test test = nullptr;            // measure
  std::string_view message = {};  // the fixed answers
};

constexpr std::string_view kNoSsid = "no target SSID configured (Setup view)";

// Shared by the association, authentication and DHCP rows. None of them measures here; each
// answers association_precondition's skip or not-configured result.
asio::awaitable<CriteriaResult> association(Config config, std::string id) {
  co_return association_precondition(id, config);
}

// Answers not_configured when no target SSID is set and a skip otherwise; it never measures.
asio::awaitable<CriteriaResult> assoc_burst(Config config, std::string id) {
  if (config.target_ssid.empty()) co_return criteria_not_configured(id, kNoSsid);
  co_return criteria_skip(id, "Association burst needs Linux + wpa_supplicant + root.");
}

// This and the iperf3 wrappers below are plain functions, not coroutines. Each hands back the
// awaitable of the test it calls, so the config and id move straight into that call.
asio::awaitable<CriteriaResult> link_rate(Config, std::string id) { return basic_link_rate(std::move(id)); }

// The 10 given to tcp_iperf_criterion only sizes the time-out, to 20 s. -R turns the run into a
// download and -P 4 opens four streams.
asio::awaitable<CriteriaResult> tcp_dl(Config c, std::string id) {
  return tcp_iperf_criterion(std::move(c), std::move(id), {"-t", "10", "-R"}, 10);
}
asio::awaitable<CriteriaResult> tcp_ul(Config c, std::string id) {
  return tcp_iperf_criterion(std::move(c), std::move(id), {"-t", "10"}, 10);
}
asio::awaitable<CriteriaResult> tcp_bidir(Config c, std::string id) {
  return tcp_iperf_criterion(std::move(c), std::move(id), {"-t", "10", "--bidir"}, 10);
}
asio::awaitable<CriteriaResult> tcp_4_dl(Config c, std::string id) {
  return tcp_iperf_criterion(std::move(c), std::move(id), {"-t", "10", "-P", "4", "-R"}, 10);
}
asio::awaitable<CriteriaResult> tcp_4_ul(Config c, std::string id) {
  return tcp_iperf_criterion(std::move(c), std::move(id), {"-t", "10", "-P", "4"}, 10);
}
asio::awaitable<CriteriaResult> tcp_4_bidir(Config c, std::string id) {
  return tcp_iperf_criterion(std::move(c), std::move(id), {"-t", "10", "-P", "4", "--bidir"}, 10);
}

// The offered rates are 200, 50 and 5 Mbit/s; udp_iperf_criterion passes 200 as -b 200M, and so
// on.
asio::awaitable<CriteriaResult> udp_high(Config c, std::string id) {
  return udp_iperf_criterion(std::move(c), std::move(id), 200);
}
asio::awaitable<CriteriaResult> udp_medium(Config c, std::string id) {
  return udp_iperf_criterion(std::move(c), std::move(id), 50);
}
asio::awaitable<CriteriaResult> udp_low(Config c, std::string id) {
  return udp_iperf_criterion(std::move(c), std::move(id), 5);
}

constexpr std::string_view kAttenuator = "Attenuator sweep requires Mini-Circuits RCDAT driver (Phase 3).";

// Compared in this order, which is the catalogue's.
const std::array<Row, 35> kRows{{
    {"basic_association", Kind::measure, association},
    {"basic_authentication", Kind::measure, association},
    {"basic_dhcp", Kind::measure, association},
    {"basic_link_rate", Kind::measure, link_rate},
    {"basic_ping_rtt", Kind::measure, basic_ping_rtt},
    {"tcp_goodput_dl", Kind::measure, tcp_dl},
    {"tcp_goodput_ul", Kind::measure, tcp_ul},
    {"tcp_goodput_bidir", Kind::measure, tcp_bidir},
    {"tcp_goodput_4sess_dl", Kind::measure, tcp_4_dl},
    {"tcp_goodput_4sess_ul", Kind::measure, tcp_4_ul},
    {"tcp_goodput_4sess_bidir", Kind::measure, tcp_4_bidir},
    {"udp_high_load", Kind::measure, udp_high},
    {"udp_medium_load", Kind::measure, udp_medium},
    {"udp_low_load", Kind::measure, udp_low},
    {"udp_packet_size_sweep", Kind::measure, udp_packet_size_sweep},
    {"rfc_forwarding_rate", Kind::measure, rfc_forwarding_rate},
    {"rfc_frame_loss", Kind::measure, rfc_frame_loss},
    {"rfc_latency", Kind::measure, rfc_latency},
    {"rfc_back_to_back", Kind::measure, rfc_back_to_back},
    {"range_dl", Kind::not_configured, nullptr, kAttenuator},
    {"range_ul", Kind::not_configured, nullptr, kAttenuator},
    {"range_ul_dl_baseline", Kind::not_configured, nullptr,
     "Baseline UL+DL at 0 dB — needs wired-RF hookup (Phase 3)."},
    {"range_mcs_sweep", Kind::not_configured, nullptr,
     "Fixed-MCS sweep needs driver hooks + attenuator (Phase 3)."},
    {"capacity_scalability", Kind::skip, nullptr,
     "Multi-STA scalability needs Linux + virtual STAs (Phase 2c)."},
    {"capacity_interleaved", Kind::skip, nullptr,
     "Interleaved multi-client traffic needs Linux + virtual STAs (Phase 2c)."},
    {"capacity_assoc_burst", Kind::measure, assoc_burst},
    {"roaming_reliability", Kind::skip, nullptr, "Roaming needs 2 APs + Linux + monitor card (Phase 2c)."},
    {"roaming_gap", Kind::skip, nullptr, "Roaming gap needs monitor-card timing (Phase 2c)."},
    {"roaming_time_variance", Kind::skip, nullptr,
     "Handoff-time distribution needs 2 APs + Linux (Phase 2c)."},
    {"app_voice_g711", Kind::skip, nullptr, "G.711 CBR generator + MOS scoring not implemented (Phase 3)."},
    {"app_video_cbr", Kind::skip, nullptr, "CBR video generator not implemented (Phase 3)."},
    {"app_video_vbr", Kind::skip, nullptr, "VBR video generator not implemented (Phase 3)."},
    {"app_http_get", Kind::measure, app_http_get},
    {"compat_mixed_generations", Kind::skip, nullptr,
     "Mixed 11n/ac/ax client testing needs multiple hardware clients (Phase 2c)."},
    {"compat_legacy_coexist", Kind::skip, nullptr,
     "Legacy 11a/g client testing needs legacy hardware client (Phase 2c)."},
}};

}  // namespace

// Takes its own start instant, so both answers carry a duration measured from this call. With a
// target SSID set, the host still cannot associate, so the answer is a skip; without one it is
// not_configured.
CriteriaResult association_precondition(std::string_view test_id, const Config& config) {
  const Instant started = instant_now();
  if (!config.target_ssid.empty()) {
    return criteria_result(
        test_id, CriteriaStatus::skip,
        "Real association requires Linux + wpa_supplicant + root. This host runs the UI only.", {},
        std::nullopt, started);
  }
  return criteria_not_configured(test_id, kNoSsid, started);
}

// The views point at the table's string literals, which live for the whole program.
std::vector<std::string_view> criteria_test_ids() {
  std::vector<std::string_view> ids;
  for (const auto& row : kRows) ids.push_back(row.id);
  return ids;
}

// Copies the config once, before the scan, so the test works on a snapshot. The first row whose id
// matches decides the answer. An id that matches no row, such as the latency probe's, falls
// through to a fail. Example: "udp_low_load" reaches its measure row and awaits
// udp_iperf_criterion at 5 Mbit/s.
asio::awaitable<CriteriaResult> run_criteria_test(AppState& state, std::string test_id) {
  Config config = state.config.copy();
  const Instant started = instant_now();
  for (const auto& row : kRows) {
    if (row.id != test_id) continue;
    switch (row.kind) {
      case Kind::skip:
        co_return criteria_skip(test_id, row.message);
      case Kind::not_configured:
        co_return criteria_not_configured(test_id, row.message);
      case Kind::measure:
        co_return co_await row.test(std::move(config), std::move(test_id));
    }
  }
  // started was taken before the scan, so an unknown id reports only the time the scan took.
  co_return criteria_result(test_id, CriteriaStatus::fail, "unknown criteria id: " + test_id, {},
                            std::nullopt, started);
}

}  // namespace brelqadin
