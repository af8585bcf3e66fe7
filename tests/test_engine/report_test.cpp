/*
 * Tests the report store's read side and its CSV writer against an AppState built from a default
 * Config. Reports are loaded with state.reports.replace and read back through reports_list,
 * reports_get and reports_export. Lookups match the run id exactly, case included, and the first
 * stored match wins. Export accepts only "json" and "csv", and a missing report is reported before
 * the format is looked at.
 */
#include "test_engine/report.hpp"

#include <gtest/gtest.h>

#include "core/app_state.hpp"
#include "json/writer.hpp"

namespace brelqadin {
namespace {

// Summary fields follow declaration order: run id, test id, name, started_at, duration in seconds,
// verdict, headline. The null "loss" metric shows how null is exported.
Report sample(std::string run_id, std::string name, std::string headline) {
  Report r;
  r.summary = {std::move(run_id),  "max_throughput", std::move(name), 1700000000, 120, "pass",
               std::move(headline)};
  r.metrics = nlohmann::json{{"mbps", 940.5}, {"loss", nullptr}};
  r.notes = "n";
  return r;
}

TEST(ReportStore, EmptyStoreAnswersNothing) {
  AppState state{Config{}};
  EXPECT_TRUE(reports_list(state).empty());
  EXPECT_FALSE(reports_get(state, "any"));
  // Even "xml" and an empty format give "report not found": the lookup comes before the format
  // check.
  for (const char* format : {"json", "csv", "xml", ""}) {
    auto r = reports_export(state, "any", format);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "report not found");
  }
}

TEST(ReportStore, ListGetAndExportStoredReports) {
  AppState state{Config{}};
  // Two reports share run id "r1"; the third, "Shadowed", is never returned by reports_get.
  state.reports.replace({sample("r1", "Max throughput", "940 Mbps"), sample("r2", "Second", "x"),
                         sample("r1", "Shadowed", "never")});
  const auto list = reports_list(state);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[1].run_id, "r2");
  EXPECT_EQ(reports_get(state, "r1")->summary.test_name, "Max throughput");  // the first match
  EXPECT_FALSE(reports_get(state, "R1"));

  // CSV is one header row and one row of run_id, test name, verdict and headline; test id, start
  // time and duration are left out.
  EXPECT_EQ(*reports_export(state, "r1", "csv"),
            "run_id,test,verdict,headline\nr1,Max throughput,pass,940 Mbps\n");
  // JSON is indented by two spaces and has no trailing newline; summary keys keep declaration
  // order while metrics keys come out sorted, "loss" before "mbps".
  EXPECT_EQ(*reports_export(state, "r1", "json"),
            "{\n"
            "  \"summary\": {\n"
            "    \"run_id\": \"r1\",\n"
            "    \"test_id\": \"max_throughput\",\n"
            "    \"test_name\": \"Max throughput\",\n"
            "    \"started_at\": 1700000000,\n"
            "    \"duration_secs\": 120,\n"
            "    \"verdict\": \"pass\",\n"
            "    \"headline\": \"940 Mbps\"\n"
            "  },\n"
            "  \"metrics\": {\n"
            "    \"loss\": null,\n"
            "    \"mbps\": 940.5\n"
            "  },\n"
            "  \"notes\": \"n\"\n"
            "}");
  // Format names match case-sensitively, and the error repeats the format as given.
  auto bad = reports_export(state, "r1", "JSON");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "unsupported format: JSON");
}

TEST(ReportCsv, QuotesOnlyFieldsThatCouldShiftColumns) {
  // A field is quoted only when it holds a comma, a double quote, LF or CR, and inner quotes are
  // doubled: say "hi" becomes "say ""hi""". An empty field stays bare.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"plain name", "plain name"},     {"a,b", "\"a,b\""},           {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""}, {"cr\rhere", "\"cr\rhere\""}, {"", ""},
  };
  for (const auto& [field, written] : cases) {
    // Only the test name varies, so expected rows differ only in the second column.
    ReportSummary s{"id", "t", field, 0, 0, "pass", "h"};
    EXPECT_EQ(report_csv(s), "run_id,test,verdict,headline\nid," + written + ",pass,h\n") << field;
  }
}

}  // namespace
}  // namespace brelqadin
