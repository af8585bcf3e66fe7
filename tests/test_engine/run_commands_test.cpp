// The test-run and report commands and the catalogue listing, through the real dispatcher.

#include <gtest/gtest.h>

#include <map>

#include "json/reader.hpp"
#include "support/test_support.hpp"

namespace brelqadin {
namespace {

using testing::drive_line;
using testing::run_drive;
using testing::TempDir;

// Runs the real dispatcher on the joined request lines with a fresh data directory passed in
// BRELQADIN_DATA_DIR. It expects exit code 0 and returns one answer line per request.
std::vector<std::string> drive(const std::string& input) {
  TempDir data;
  auto r = run_drive(input, {{"BRELQADIN_DATA_DIR", data.path().string()}});
  EXPECT_EQ(r.exit_code, 0);
  return r.lines;
}

// On a parse failure it records the failure and returns null, so later checks fail instead of
// ending the test.
nlohmann::json parsed(const std::string& line) {
  auto v = json::parse_value(line);
  EXPECT_TRUE(v) << line;
  return v ? *v : nlohmann::json();
}

TEST(RunCommands, RunCancelActiveThroughTheDispatcher) {
  // Eight requests in order: active with nothing held, start ax_twt, active, a second start,
  // cancel, active, start with an empty id, start without parameters.
  const auto lines = drive(drive_line("tests_active") + drive_line("tests_run", R"({"testId":"ax_twt"})") +
                           drive_line("tests_active") + drive_line("tests_run", R"({"testId":"other"})") +
                           drive_line("tests_cancel") + drive_line("tests_active") +
                           drive_line("tests_run", R"({"testId":""})") + drive_line("tests_run"));
  ASSERT_EQ(lines.size(), 8u);
  // With no run held, tests_active answers ok null.
  EXPECT_EQ(lines[0], R"({"ok":null})");

  const auto started = parsed(lines[1])["ok"];
  EXPECT_EQ(lines[1].find(R"({"ok":{"run_id":")"), 0u) << lines[1];  // record form: field order
  EXPECT_EQ(started["test_id"], "ax_twt");
  EXPECT_EQ(started["status"], "running");
  EXPECT_TRUE(started["finished_at"].is_null());
  EXPECT_EQ(started["notes"], "Phase 1 stub — no real execution yet");
  // tests_active returns the same record that tests_run answered.
  EXPECT_EQ(parsed(lines[2])["ok"], started);

  EXPECT_EQ(lines[3], R"({"err":"another test is already running"})");
  // tests_cancel answers ok null, not the cancelled record.
  EXPECT_EQ(lines[4], R"({"ok":null})");
  const auto cancelled = parsed(lines[5])["ok"];
  EXPECT_EQ(cancelled["run_id"], started["run_id"]);
  EXPECT_EQ(cancelled["status"], "cancelled");
  EXPECT_GE(cancelled["finished_at"].get<std::int64_t>(), cancelled["started_at"].get<std::int64_t>());

  // A cancelled run no longer blocks a start; the new run gets a new id, and an empty test id is
  // accepted.
  const auto fresh = parsed(lines[6])["ok"];
  EXPECT_EQ(fresh["test_id"], "");
  EXPECT_NE(fresh["run_id"], started["run_id"]);
  EXPECT_TRUE(parsed(lines[7]).contains("err")) << lines[7];  // missing testId: refused by the shell
}

TEST(RunCommands, EmptyReportStore) {
  const auto lines = drive(drive_line("reports_list") + drive_line("reports_get", R"({"runId":"x"})") +
                           drive_line("reports_export", R"({"runId":"x","format":"csv"})") +
                           drive_line("reports_export", R"({"runId":"x","format":"pdf"})") +
                           drive_line("reports_export", R"({"runId":"x"})"));
  ASSERT_EQ(lines.size(), 5u);
  // An empty store lists as an empty array, and get answers ok null rather than an error.
  EXPECT_EQ(lines[0], R"({"ok":[]})");
  EXPECT_EQ(lines[1], R"({"ok":null})");
  EXPECT_EQ(lines[2], R"({"err":"report not found"})");
  // Even the unknown format "pdf" gets "report not found", so the lookup comes before the format
  // check.
  EXPECT_EQ(lines[3], R"({"err":"report not found"})");
  EXPECT_TRUE(parsed(lines[4]).contains("err"));
  // Without a format the request is refused with some other error, before any lookup.
  EXPECT_NE(lines[4], R"({"err":"report not found"})");
}

TEST(RunCommands, ListBuiltinAnswersTheWholeCatalogue) {
  const auto lines = drive(drive_line("tests_list_builtin"));
  ASSERT_EQ(lines.size(), 1u);
  const auto list = parsed(lines[0])["ok"];
  // 111 entries, the sum of the five section counts: 24 + 36 + 7 + 26 + 18.
  ASSERT_EQ(list.size(), 111u);
  std::map<std::string, int> per_section;
  for (const auto& t : list) ++per_section[t["section"].get<std::string>()];
  EXPECT_EQ(per_section,
            (std::map<std::string, int>{
                {"baseline", 24}, {"criteria", 36}, {"general", 7}, {"wfa", 26}, {"wifi8", 18}}));
  EXPECT_EQ(list.back()["id"], "wifi8_pwr_low_latency_doze");
  // Record form: every field in declaration order, absent values as null.
  const std::string first(
      R"({"ok":[{"id":"bl_radio_primary_present","name":"Primary radio detected",)"
      R"("description":"Primary Wi-Fi radio is bound and visible to the OS (nl80211 `iw dev` )"
      R"(returns it).","section":"baseline","wfa_program":null,"wfa_ref":null,"coverage":null,)"
      R"("criteria_category":null,"criteria_ref":null,"baseline_category":"radio",)"
      R"("baseline_required":true,"wifi8_category":null,"spec_ref":null,"setup":"both",)"
      R"("min_gen":"wifi5","duration_secs":5,"tags":["baseline"]},{)");
  // The answer's prefix is compared byte for byte, through the opening brace of the second entry.
  EXPECT_EQ(lines[0].substr(0, first.size()), first);
}

}  // namespace
}  // namespace brelqadin
