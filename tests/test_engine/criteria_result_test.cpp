/*
 * Checks the criteria result helpers. Evidence is cut to 1200 bytes on a character boundary with
 * kEllipsis appended, and the constructors stamp duration_ms and ran_at. There are two JSON forms,
 * a record form in field order and a value form with sorted keys. The store in AppState keeps one
 * result per test id.
 */
#include "test_engine/criteria_result.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/app_state.hpp"
#include "core/clock.hpp"
#include "json/writer.hpp"

namespace brelqadin {
namespace {

const std::string kEllipsis = "\xE2\x80\xA6";
const std::string kEuro = "\xE2\x82\xAC";  // three bytes

struct CutCase {
  std::string name;
  std::optional<std::string> in;
  std::optional<std::string> out;
};

TEST(CriteriaEvidence, CutsAt1200BytesOnACharacterBoundary) {
  // Empty evidence becomes none. Past 1200 bytes, the cut falls before any multi-byte character
  // that would cross byte 1200. For example, 1198 bytes of "a" plus the three-byte kEuro reach
  // 1201, so the cut is at 1198; 1197 plus kEuro ends at exactly 1200 and is kept.
  const std::vector<CutCase> cases{
      {"absent", std::nullopt, std::nullopt},
      {"empty", std::string(), std::nullopt},
      {"short", std::string("ok"), std::string("ok")},
      {"exactly 1200", std::string(1200, 'a'), std::string(1200, 'a')},
      {"1201", std::string(1201, 'a'), std::string(1200, 'a') + kEllipsis},
      {"char ends at 1200", std::string(1197, 'a') + kEuro + "b", std::string(1197, 'a') + kEuro + kEllipsis},
      {"char spans 1200 (starts 1199)", std::string(1199, 'a') + kEuro, std::string(1199, 'a') + kEllipsis},
      {"char spans 1200 (starts 1198)", std::string(1198, 'a') + kEuro, std::string(1198, 'a') + kEllipsis},
      {"4-byte char spans 1200", std::string(1197, 'a') + "\xF0\x9F\x98\x80",
       std::string(1197, 'a') + kEllipsis},
  };
  for (const auto& c : cases) EXPECT_EQ(truncate_criteria_evidence(c.in), c.out) << c.name;
}

TEST(CriteriaResult, ConstructorCutsEvidenceAndStampsTimes) {
  const auto before = now_ts();
  const auto r = criteria_result("tcp_goodput_dl", CriteriaStatus::warn, "slow", {{"mbps", 1.5}},
                                 std::string(1300, 'x'), instant_now() - std::chrono::milliseconds(1500));
  EXPECT_EQ(r.test_id, "tcp_goodput_dl");
  EXPECT_EQ(r.status, CriteriaStatus::warn);
  EXPECT_EQ(r.message, "slow");
  EXPECT_EQ(r.metrics.at("mbps"), 1.5);
  EXPECT_EQ(*r.evidence, std::string(1200, 'x') + kEllipsis);
  EXPECT_GE(r.duration_ms, 1500u);
  // ran_at lies between two now_ts readings, so it is stamped when the result is built.
  EXPECT_GE(r.ran_at, before);
  EXPECT_LE(r.ran_at, now_ts());
}

TEST(CriteriaResult, ShortConstructorsMeasureNothing) {
  const auto started = instant_now() - std::chrono::milliseconds(20);
  const auto fail = criteria_fail("a", "broken", started);
  // criteria_skip takes no start time and reports duration 0; the other two measure from started.
  const auto skip = criteria_skip("b", "not here");
  const auto nc = criteria_not_configured("c", "no LAN receiver configured", started);
  EXPECT_EQ(fail.status, CriteriaStatus::fail);
  EXPECT_EQ(skip.status, CriteriaStatus::skip);
  EXPECT_EQ(nc.status, CriteriaStatus::not_configured);
  for (const auto* r : {&fail, &skip, &nc}) {
    EXPECT_TRUE(r->metrics.empty());
    EXPECT_FALSE(r->evidence);
  }
  EXPECT_EQ(skip.duration_ms, 0u);
  EXPECT_GE(fail.duration_ms, 20u);
  EXPECT_GE(nc.duration_ms, 20u);
  EXPECT_EQ(nc.message, "no LAN receiver configured");
}

CriteriaResult sample() {
  CriteriaResult r;
  r.test_id = "udp_high_load";
  r.status = CriteriaStatus::not_configured;
  r.message = "UDP 200M target → 1.0 Mbps";
  // The NaN and infinity metrics and the capital "Zeta" show how non-finite values and key order
  // are written.
  r.metrics = {{"mbps", 12.0},
               {"loss_pct", std::numeric_limits<double>::quiet_NaN()},
               {"jitter_ms", std::numeric_limits<double>::infinity()},
               {"Zeta", 0.1}};
  r.duration_ms = 42;
  r.ran_at = 1700000000;
  return r;
}

TEST(CriteriaResult, RecordFormKeepsFieldOrder) {
  // Metric keys come out in byte order, so "Zeta" precedes the lowercase ones. Non-finite values
  // and absent evidence are written as null, and 12.0 keeps its decimal point.
  EXPECT_EQ(
      json::to_text(sample()),
      "{\"test_id\":\"udp_high_load\",\"status\":\"not_configured\",\"message\":\"UDP 200M target → 1.0 "
      "Mbps\",\"metrics\":{\"Zeta\":0.1,\"jitter_ms\":null,\"loss_pct\":null,\"mbps\":12.0},"
      "\"evidence\":null,\"duration_ms\":42,\"ran_at\":1700000000}");
}

TEST(CriteriaResult, ValueFormSortsKeys) {
  auto r = sample();
  r.evidence = "raw";
  const auto v = criteria_result_to_value(r);
  // Non-finite metrics are already null in the value itself, not only in its text.
  EXPECT_TRUE(v["metrics"]["loss_pct"].is_null());
  EXPECT_TRUE(v["metrics"]["jitter_ms"].is_null());
  EXPECT_EQ(
      json::dump(v),
      "{\"duration_ms\":42,\"evidence\":\"raw\",\"message\":\"UDP 200M target → 1.0 Mbps\","
      "\"metrics\":{\"Zeta\":0.1,\"jitter_ms\":null,\"loss_pct\":null,\"mbps\":12.0},\"ran_at\":1700000000,"
      "\"status\":\"not_configured\",\"test_id\":\"udp_high_load\"}");
}

TEST(CriteriaStore, LastStoreWinsAndCollectCopiesAll) {
  AppState state{Config{}};
  EXPECT_TRUE(criteria_results_collect(state).empty());
  const auto started = instant_now();
  store_criteria_result(state, criteria_fail("x", "first", started));
  store_criteria_result(state, criteria_skip("y", "other"));
  auto second = criteria_result("x", CriteriaStatus::pass, "second", {{"mbps", 3.0}}, std::nullopt, started);
  // A clone is stored so that second stays intact for the comparison below.
  store_criteria_result(state, criteria_result_clone(second));
  const auto all = criteria_results_collect(state);
  // Two ids give two entries, with the later "x" having replaced the first. The loop does not rely
  // on the order collect returns.
  ASSERT_EQ(all.size(), 2u);
  for (const auto& r : all) {
    if (r.test_id == "x") {
      EXPECT_EQ(r, second);
    } else {
      EXPECT_EQ(r.message, "other");
    }
  }
}

}  // namespace
}  // namespace brelqadin
