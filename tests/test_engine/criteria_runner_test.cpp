/*
 * Checks how run_criteria_test answers by id before any tool would run. It covers which ids it
 * knows, the fixed not_configured and skip answers, how the target SSID and receiver address gate
 * tests, and the failure for unknown ids. CriteriaTools puts fake tools on PATH, and their empty
 * call log shows nothing was started.
 */
#include "test_engine/criteria_runner.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/app_state.hpp"
#include "test_engine/builtin_test.hpp"
#include "test_engine/criteria_test_support.hpp"

namespace brelqadin {
namespace {

using testing::await_sync;
using testing::CriteriaTools;

// A fresh AppState per call keeps results from carrying over; await_sync waits for the task's
// result.
CriteriaResult run(const Config& config, const std::string& id) {
  AppState state(config);
  return await_sync(run_criteria_test(state, id));
}

// An empty addr or ssid leaves that setting unset.
Config with(std::string addr, std::string ssid = "") {
  Config c;
  c.console_agent_addr = std::move(addr);
  c.target_ssid = std::move(ssid);
  return c;
}

TEST(CriteriaRunner, KnowsTheCatalogueCriteriaButTheProbe) {
  std::vector<std::string_view> catalogue;
  const auto tests = builtin_tests();
  for (const auto& t : tests) {
    if (t.section == TestSection::criteria && t.id != "basic_probe_latency") catalogue.push_back(t.id);
  }
  // This compares sequences, so criteria_test_ids must follow catalogue order, minus
  // basic_probe_latency.
  EXPECT_EQ(criteria_test_ids(), catalogue);
}

struct FixedCase {
  std::string id;
  CriteriaStatus status;
  std::string message;
};

// Answers that need no tool: they come at once, whatever the settings hold, and start nothing.
TEST(CriteriaRunner, FixedAnswers) {
  const std::string attenuator = "Attenuator sweep requires Mini-Circuits RCDAT driver (Phase 3).";
  const std::vector<FixedCase> cases{
      {"range_dl", CriteriaStatus::not_configured, attenuator},
      {"range_ul", CriteriaStatus::not_configured, attenuator},
      {"range_ul_dl_baseline", CriteriaStatus::not_configured,
       "Baseline UL+DL at 0 dB — needs wired-RF hookup (Phase 3)."},
      {"range_mcs_sweep", CriteriaStatus::not_configured,
       "Fixed-MCS sweep needs driver hooks + attenuator (Phase 3)."},
      {"capacity_scalability", CriteriaStatus::skip,
       "Multi-STA scalability needs Linux + virtual STAs (Phase 2c)."},
      {"capacity_interleaved", CriteriaStatus::skip,
       "Interleaved multi-client traffic needs Linux + virtual STAs (Phase 2c)."},
      {"roaming_reliability", CriteriaStatus::skip, "Roaming needs 2 APs + Linux + monitor card (Phase 2c)."},
      {"roaming_gap", CriteriaStatus::skip, "Roaming gap needs monitor-card timing (Phase 2c)."},
      {"roaming_time_variance", CriteriaStatus::skip,
       "Handoff-time distribution needs 2 APs + Linux (Phase 2c)."},
      {"app_voice_g711", CriteriaStatus::skip,
       "G.711 CBR generator + MOS scoring not implemented (Phase 3)."},
      {"app_video_cbr", CriteriaStatus::skip, "CBR video generator not implemented (Phase 3)."},
      {"app_video_vbr", CriteriaStatus::skip, "VBR video generator not implemented (Phase 3)."},
      {"compat_mixed_generations", CriteriaStatus::skip,
       "Mixed 11n/ac/ax client testing needs multiple hardware clients (Phase 2c)."},
      {"compat_legacy_coexist", CriteriaStatus::skip,
       "Legacy 11a/g client testing needs legacy hardware client (Phase 2c)."},
  };
  // While tools lives, only the fakes are on PATH and each run of one is logged in calls().
  CriteriaTools tools;
  // Every case is run with an empty config and with a full one, showing the settings have no
  // effect on these ids.
  for (const auto& config : {with(""), with("10.1.2.3", "lab")}) {
    for (const auto& c : cases) {
      const auto r = run(config, c.id);
      EXPECT_EQ(r.test_id, c.id);
      EXPECT_EQ(r.status, c.status) << c.id;
      EXPECT_EQ(r.message, c.message) << c.id;
      EXPECT_TRUE(r.metrics.empty()) << c.id;
      EXPECT_EQ(r.evidence, std::nullopt) << c.id;
      // Zero duration, since these answers carry no start time.
      EXPECT_EQ(r.duration_ms, 0u) << c.id;
    }
  }
  EXPECT_EQ(tools.calls(), "");
}

TEST(CriteriaRunner, TargetSsidDecidesTheAssociationTests) {
  const std::string no_ssid = "no target SSID configured (Setup view)";
  const std::string assoc =
      "Real association requires Linux + wpa_supplicant + root. This host runs the UI only.";
  struct Case {
    std::string id, ssid;
    CriteriaStatus status;
    std::string message;
  };
  // With no SSID, all four are not_configured. With any SSID they skip, capacity_assoc_burst with
  // its own message. An SSID of a single space counts as set, so no trimming happens before the
  // check.
  const std::vector<Case> cases{
      {"basic_association", "", CriteriaStatus::not_configured, no_ssid},
      {"basic_authentication", "", CriteriaStatus::not_configured, no_ssid},
      {"basic_dhcp", "", CriteriaStatus::not_configured, no_ssid},
      {"capacity_assoc_burst", "", CriteriaStatus::not_configured, no_ssid},
      {"basic_association", "lab", CriteriaStatus::skip, assoc},
      {"basic_authentication", " ", CriteriaStatus::skip, assoc},
      {"basic_dhcp", "lab", CriteriaStatus::skip, assoc},
      {"capacity_assoc_burst", "lab", CriteriaStatus::skip,
       "Association burst needs Linux + wpa_supplicant + root."},
  };
  for (const auto& c : cases) {
    const auto r = run(with("", c.ssid), c.id);
    EXPECT_EQ(r.status, c.status) << c.id << " ssid '" << c.ssid << "'";
    EXPECT_EQ(r.message, c.message) << c.id;
  }
}

TEST(CriteriaRunner, UnknownIdsFail) {
  // Matching is exact. A different case or an empty id fails, and so does basic_probe_latency
  // although the catalogue lists it.
  for (const std::string id : {"basic_probe_latency", "no_such_test", "BASIC_DHCP", ""}) {
    const auto r = run(with("10.1.2.3", "lab"), id);
    // The unknown id is echoed back in test_id and in the message.
    EXPECT_EQ(r.test_id, id);
    EXPECT_EQ(r.status, CriteriaStatus::fail);
    EXPECT_EQ(r.message, "unknown criteria id: " + id);
    EXPECT_TRUE(r.metrics.empty());
    EXPECT_EQ(r.evidence, std::nullopt);
  }
}

TEST(CriteriaRunner, WithoutLanReceiverNothingStarts) {
  // The TCP tests name the view that sets the receiver; the other tests use the shorter message.
  const std::string tcp = "no LAN receiver configured (Console Connection view sets it)";
  const std::string other = "no LAN receiver configured";
  // app_http_get is gated by the receiver address just like the iperf3-based tests.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"tcp_goodput_dl", tcp},          {"tcp_goodput_ul", tcp},        {"tcp_goodput_bidir", tcp},
      {"tcp_goodput_4sess_dl", tcp},    {"tcp_goodput_4sess_ul", tcp},  {"tcp_goodput_4sess_bidir", tcp},
      {"udp_high_load", other},         {"udp_medium_load", other},     {"udp_low_load", other},
      {"udp_packet_size_sweep", other}, {"rfc_forwarding_rate", other}, {"rfc_frame_loss", other},
      {"rfc_latency", other},           {"rfc_back_to_back", other},    {"app_http_get", other},
  };
  CriteriaTools tools;
  for (const auto& [id, message] : cases) {
    const auto r = run(with(""), id);
    EXPECT_EQ(r.status, CriteriaStatus::not_configured) << id;
    EXPECT_EQ(r.message, message) << id;
    EXPECT_TRUE(r.metrics.empty()) << id;
  }
  // Not one fake tool ran for any of these ids.
  EXPECT_EQ(tools.calls(), "");
}

}  // namespace
}  // namespace brelqadin
