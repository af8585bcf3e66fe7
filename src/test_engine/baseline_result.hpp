#pragma once
// The outcome of one baseline check, its constructor and its store.

#include <cstddef>
#include <cstdint>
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

struct BaselineResult {
  std::string test_id;
  CriteriaStatus status = CriteriaStatus::pending;
  std::string message;
  std::optional<std::string> evidence;
  std::uint64_t duration_ms = 0;
  std::int64_t ran_at = 0;

  void write(json::Writer& w) const;
  nlohmann::json to_value() const;

  bool operator==(const BaselineResult&) const = default;
};

inline constexpr std::size_t kBaselineEvidenceMaxBytes = 800;

// Empty gives null; longer than 800 bytes is cut on a character boundary and gains "…".
std::optional<std::string> truncate_baseline_evidence(std::string_view text);

BaselineResult baseline_result(std::string_view test_id, CriteriaStatus status, std::string_view message,
                               std::optional<std::string> evidence, Instant start);

inline nlohmann::json baseline_result_to_value(const BaselineResult& r) { return r.to_value(); }

// Inserts a copy under its test id, replacing any earlier result of that id.
void store_baseline_result(AppState& state, const BaselineResult& result);
// Copies of every stored result, in the store's order.
std::vector<BaselineResult> baseline_results_collect(const AppState& state);

}  // namespace brelqadin
