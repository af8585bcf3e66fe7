/*
 * Serves finished reports held in the shared state and serializes them. Every lookup runs inside
 * state.reports.read, and find_report hands back a pointer into the guarded vector, so each caller
 * copies what it needs (summaries, one report, the export text) before the read returns. A report
 * has two JSON forms, a writer stream and an nlohmann value, with the same keys in the same order;
 * CSV covers the summary only.
 */
#include "test_engine/report.hpp"

#include "core/app_state.hpp"
#include "json/writer.hpp"

namespace brelqadin {
namespace {

// A linear scan that stops at the first match, so when run ids repeat the earlier stored report
// wins; null when none matches. The pointer is valid only while the caller's read lasts.
const Report* find_report(const std::vector<Report>& reports, std::string_view run_id) {
  for (const auto& r : reports)
    if (r.summary.run_id == run_id) return &r;
  return nullptr;
}

// Quoted only when needed, so plain fields stay as they are and a comma or line break cannot shift columns.
void append_csv_field(std::string& out, std::string_view field) {
  if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
    out += field;
    return;
  }
  out.push_back('"');
  // Each double quote is doubled inside the outer quotes: the field a"b,c comes out as "a""b,c".
  for (char c : field) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
}

}  // namespace

void ReportSummary::write(json::Writer& w) const {
  w.begin_object();
  w.key("run_id"), w.string(run_id);
  w.key("test_id"), w.string(test_id);
  w.key("test_name"), w.string(test_name);
  w.key("started_at"), w.i64(started_at);
  w.key("duration_secs"), w.u64(duration_secs);
  w.key("verdict"), w.string(verdict);
  w.key("headline"), w.string(headline);
  w.end_object();
}

nlohmann::json ReportSummary::to_value() const {
  return nlohmann::json{
      {"run_id", run_id},
      {"test_id", test_id},
      {"test_name", test_name},
      {"started_at", started_at},
      {"duration_secs", duration_secs},
      {"verdict", verdict},
      {"headline", headline},
  };
}

void Report::write(json::Writer& w) const {
  w.begin_object();
  w.key("summary"), summary.write(w);
  w.key("metrics"), w.value(metrics);
  w.key("notes"), w.string(notes);
  w.end_object();
}

nlohmann::json Report::to_value() const {
  return nlohmann::json{{"summary", summary.to_value()}, {"metrics", metrics}, {"notes", notes}};
}

std::vector<ReportSummary> reports_list(const AppState& state) {
  return state.reports.read([](const std::vector<Report>& reports) {
    std::vector<ReportSummary> out;
    out.reserve(reports.size());
    for (const auto& r : reports) out.push_back(r.summary);
    return out;
  });
}

std::optional<Report> reports_get(const AppState& state, std::string_view run_id) {
  return state.reports.read([&](const std::vector<Report>& reports) -> std::optional<Report> {
    if (const Report* r = find_report(reports, run_id)) return *r;
    return std::nullopt;
  });
}

std::string report_csv(const ReportSummary& s) {
  std::string out = "run_id,test,verdict,headline\n";
  append_csv_field(out, s.run_id);
  out.push_back(',');
  append_csv_field(out, s.test_name);
  out.push_back(',');
  append_csv_field(out, s.verdict);
  out.push_back(',');
  append_csv_field(out, s.headline);
  out.push_back('\n');
  return out;
}

Result<std::string> reports_export(const AppState& state, std::string_view run_id, std::string_view format) {
  return state.reports.read([&](const std::vector<Report>& reports) -> Result<std::string> {
    const Report* r = find_report(reports, run_id);
    // The format is checked after the lookup, so an unknown run id reports not found even when the
    // format is also unsupported; format names must match exactly, case included.
    if (!r) return fail("report not found");
    if (format == "json") return json::to_text(*r, true);
    if (format == "csv") return report_csv(r->summary);
    return fail("unsupported format: " + std::string(format));
  });
}

}  // namespace brelqadin
