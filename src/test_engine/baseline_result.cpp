/*
 * Builds, serializes and stores baseline check results; baseline_result stamps the duration and
 * completion time and cuts the evidence, while storing and listing go through the generic result
 * store in the shared state.
 */
#include "test_engine/baseline_result.hpp"

#include "core/app_state.hpp"
#include "core/clock.hpp"
#include "core/utf8.hpp"
#include "json/value_form.hpp"
#include "json/writer.hpp"
#include "test_engine/result_store.hpp"

namespace brelqadin {

void BaselineResult::write(json::Writer& w) const {
  w.begin_object();
  w.key("test_id"), w.string(test_id);
  w.key("status"), w.string(to_text(status));
  w.key("message"), w.string(message);
  w.key("evidence"), w.optional(evidence);
  w.key("duration_ms"), w.u64(duration_ms);
  w.key("ran_at"), w.i64(ran_at);
  w.end_object();
}

nlohmann::json BaselineResult::to_value() const {
  return nlohmann::json{
      {"test_id", test_id},         {"status", to_text(status)},
      {"message", message},         {"evidence", opt_value(evidence)},
      {"duration_ms", duration_ms}, {"ran_at", ran_at},
  };
}

std::optional<std::string> truncate_baseline_evidence(std::string_view text) {
  // Empty text gives no evidence at all, so an empty output is written as null, not as an empty
  // string.
  if (text.empty()) return std::nullopt;
  return utf8_cut(text, kBaselineEvidenceMaxBytes);
}

BaselineResult baseline_result(std::string_view test_id, CriteriaStatus status, std::string_view message,
                               std::optional<std::string> evidence, Instant start) {
  BaselineResult r;
  r.test_id = std::string(test_id);
  r.status = status;
  r.message = std::string(message);
  if (evidence) r.evidence = truncate_baseline_evidence(*evidence);
  // Duration runs from the caller's start instant to now, so it includes the tool's run; ran_at is
  // the completion time from now_ts.
  r.duration_ms = elapsed_ms(start);
  r.ran_at = now_ts();
  return r;
}

void store_baseline_result(AppState& state, const BaselineResult& result) {
  store_result(state.baseline_store, result);
}

std::vector<BaselineResult> baseline_results_collect(const AppState& state) {
  return collect_results(state.baseline_store);
}

}  // namespace brelqadin
