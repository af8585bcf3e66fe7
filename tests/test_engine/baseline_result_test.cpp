/*
 * Checks the helpers behind baseline results: cutting evidence text to 800 bytes on a UTF-8
 * character boundary, building a result record and writing it in two JSON forms, and keeping one
 * stored result per id in AppState. The text form keeps the record's field order. The value form,
 * once dumped, comes out with its keys in alphabetical order, as the second expected string shows.
 */
#include "test_engine/baseline_result.hpp"

#include <gtest/gtest.h>

#include "core/app_state.hpp"
#include "json/writer.hpp"

namespace brelqadin {
namespace {

const std::string kEllipsis = "\xE2\x80\xA6";

// Empty input gives no evidence, and input of up to 800 bytes passes unchanged. Longer input keeps
// only whole characters within 800 bytes and then gets kEllipsis. For example, 799 'a' plus a
// two-byte character is 801 bytes; that character would end past byte 800, so it is dropped,
// leaving 799 bytes plus kEllipsis. The three-byte sequence after 798 'a' is dropped the same way.
TEST(BaselineEvidence, CutsAt800BytesOnACharacterBoundary) {
  const std::string two = "\xC3\xA9";  // two bytes
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
      {"", std::nullopt},
      {"x", "x"},
      {std::string(800, 'a'), std::string(800, 'a')},
      {std::string(801, 'a'), std::string(800, 'a') + kEllipsis},
      {std::string(798, 'a') + two, std::string(798, 'a') + two},
      {std::string(799, 'a') + two, std::string(799, 'a') + kEllipsis},
      {std::string(797, 'a') + two + two, std::string(797, 'a') + two + kEllipsis},
      {std::string(798, 'a') + two + two + "b", std::string(798, 'a') + two + kEllipsis},
      {std::string(799, 'a') + "b" + two, std::string(800, 'a').replace(799, 1, "b") + kEllipsis},
      {std::string(798, 'a') + "\xE2\x82\xAC", std::string(798, 'a') + kEllipsis},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(truncate_baseline_evidence(in), out) << in.size();
}

// duration_ms and ran_at are set by hand so the expected JSON text is fixed. The evidence is then
// filled in to show it written as a string in the value form.
TEST(BaselineResult, ConstructorAndBothForms) {
  auto r = baseline_result("bl_traffic_iperf3", CriteriaStatus::warn,
                           "iperf3 reported but version line missing", std::string(), instant_now());
  EXPECT_FALSE(r.evidence);  // empty evidence is null, never ""
  r.duration_ms = 7;
  r.ran_at = 1700000001;
  EXPECT_EQ(
      json::to_text(r),
      "{\"test_id\":\"bl_traffic_iperf3\",\"status\":\"warn\",\"message\":\"iperf3 reported but version "
      "line missing\",\"evidence\":null,\"duration_ms\":7,\"ran_at\":1700000001}");
  r.evidence = "iperf 3.12";
  EXPECT_EQ(json::dump(baseline_result_to_value(r)),
            "{\"duration_ms\":7,\"evidence\":\"iperf 3.12\",\"message\":\"iperf3 reported but version line "
            "missing\",\"ran_at\":1700000001,\"status\":\"warn\",\"test_id\":\"bl_traffic_iperf3\"}");
}

// A second result for "a" replaces the first rather than adding an entry. The empty id is kept as
// an entry of its own, so two results are collected.
TEST(BaselineStore, OneEntryPerIdLastWins) {
  AppState state{Config{}};
  store_baseline_result(state,
                        baseline_result("a", CriteriaStatus::fail, "one", std::nullopt, instant_now()));
  store_baseline_result(state,
                        baseline_result("a", CriteriaStatus::pass, "two", std::nullopt, instant_now()));
  store_baseline_result(state,
                        baseline_result("", CriteriaStatus::fail, "empty id", std::nullopt, instant_now()));
  const auto all = baseline_results_collect(state);
  ASSERT_EQ(all.size(), 2u);
  for (const auto& r : all) {
    if (r.test_id == "a") {
      EXPECT_EQ(r.message, "two");
    }
  }
}

}  // namespace
}  // namespace brelqadin
