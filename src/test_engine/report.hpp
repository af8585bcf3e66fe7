#pragma once
// Finished test reports: listing, reading and export as JSON or CSV.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace brelqadin {

namespace json {
class Writer;
}
struct AppState;

struct ReportSummary {
  std::string run_id;
  std::string test_id;
  std::string test_name;
  std::int64_t started_at = 0;
  std::uint32_t duration_secs = 0;
  std::string verdict;
  std::string headline;

  void write(json::Writer& w) const;
  nlohmann::json to_value() const;

  bool operator==(const ReportSummary&) const = default;
};

struct Report {
  ReportSummary summary;
  nlohmann::json metrics;  // any value, written as stored
  std::string notes;

  void write(json::Writer& w) const;
  nlohmann::json to_value() const;

  bool operator==(const Report&) const = default;
};

// The summaries of every stored report, in store order.
std::vector<ReportSummary> reports_list(const AppState& state);
// The first stored report with this run id.
std::optional<Report> reports_get(const AppState& state, std::string_view run_id);
// The export text for format "json" or "csv".
Result<std::string> reports_export(const AppState& state, std::string_view run_id, std::string_view format);

// The two-line CSV form; a field holding a comma, a double quote or a line break is quoted.
std::string report_csv(const ReportSummary& s);

}  // namespace brelqadin
