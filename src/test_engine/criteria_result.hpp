#pragma once
// The outcome of one criteria test or probe run, its constructors and its store.

#include <cstddef>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "test_engine/criteria_status.hpp"
#include "test_engine/elapsed.hpp"

namespace brelqadin {

namespace json {
class Writer;
}
struct AppState;

using Metrics = std::map<std::string, double>;

struct CriteriaResult {
  std::string test_id;
  CriteriaStatus status = CriteriaStatus::pending;
  std::string message;
  Metrics metrics;
  std::optional<std::string> evidence;
  std::uint64_t duration_ms = 0;
  std::int64_t ran_at = 0;

  // Keys in field order; a non-finite metric as null.
  void write(json::Writer& w) const;
  // The value form: keys (and metric names) in byte order.
  nlohmann::json to_value() const;

  bool operator==(const CriteriaResult&) const = default;
};

inline constexpr std::size_t kCriteriaEvidenceMaxBytes = 1200;

// Absent or empty gives absent; longer than 1200 bytes is cut on a character boundary and gains "…".
std::optional<std::string> truncate_criteria_evidence(std::optional<std::string> evidence);

CriteriaResult criteria_fail(std::string_view test_id, std::string_view message, Instant started);
// Answers at once: duration_ms is 0.
CriteriaResult criteria_skip(std::string_view test_id, std::string_view message);
CriteriaResult criteria_not_configured(std::string_view test_id, std::string_view message, Instant started);
// A fixed answer, given at once: duration_ms is 0 however long its thread was held up.
CriteriaResult criteria_not_configured(std::string_view test_id, std::string_view message);
CriteriaResult criteria_result(std::string_view test_id, CriteriaStatus status, std::string_view message,
                               Metrics metrics, std::optional<std::string> evidence, Instant started);

inline CriteriaResult criteria_result_clone(const CriteriaResult& r) { return r; }
inline nlohmann::json criteria_result_to_value(const CriteriaResult& r) { return r.to_value(); }

// Inserts a copy under its test id, replacing any earlier result of that id.
void store_criteria_result(AppState& state, const CriteriaResult& result);
// Copies of every stored result, in the store's order.
std::vector<CriteriaResult> criteria_results_collect(const AppState& state);

}  // namespace brelqadin
