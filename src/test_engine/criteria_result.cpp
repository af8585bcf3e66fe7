/*
 * Builds, serializes and stores CriteriaResult values. criteria_result is the one constructor the
 * others wrap: it copies the texts, truncates the evidence, and stamps the duration since started
 * and the current time. criteria_skip and the start-less criteria_not_configured then reset the
 * duration to 0. write streams the keys in field order, while to_value builds a JSON object whose
 * keys come out sorted. The store helpers forward to the result store held in
 * state.criteria_store.
 */
#include "test_engine/criteria_result.hpp"

#include <cmath>
#include <utility>

#include "core/app_state.hpp"
#include "core/clock.hpp"
#include "core/utf8.hpp"
#include "json/value_form.hpp"
#include "json/writer.hpp"
#include "test_engine/result_store.hpp"

namespace brelqadin {

void CriteriaResult::write(json::Writer& w) const {
  w.begin_object();
  w.key("test_id"), w.string(test_id);
  w.key("status"), w.string(to_text(status));
  w.key("message"), w.string(message);
  w.key("metrics"), w.begin_object();
  // Metrics come out in the map's key order, which is the byte order of their names.
  for (const auto& [name, v] : metrics) w.key(name), w.f64(v);
  w.end_object();
  w.key("evidence"), w.optional(evidence);
  w.key("duration_ms"), w.u64(duration_ms);
  w.key("ran_at"), w.i64(ran_at);
  w.end_object();
}

nlohmann::json CriteriaResult::to_value() const {
  nlohmann::json m = nlohmann::json::object();
  for (const auto& [name, v] : metrics)
    m[name] = std::isfinite(v) ? nlohmann::json(v) : nlohmann::json(nullptr);
  return nlohmann::json{
      {"test_id", test_id},      {"status", to_text(status)},       {"message", message},
      {"metrics", std::move(m)}, {"evidence", opt_value(evidence)}, {"duration_ms", duration_ms},
      {"ran_at", ran_at},
  };
}

std::optional<std::string> truncate_criteria_evidence(std::optional<std::string> evidence) {
  // An empty string collapses to absent as well, so empty evidence is never kept.
  if (!evidence || evidence->empty()) return std::nullopt;
  return utf8_cut(*evidence, kCriteriaEvidenceMaxBytes);
}

CriteriaResult criteria_result(std::string_view test_id, CriteriaStatus status, std::string_view message,
                               Metrics metrics, std::optional<std::string> evidence, Instant started) {
  CriteriaResult r;
  r.test_id = std::string(test_id);
  r.status = status;
  r.message = std::string(message);
  r.metrics = std::move(metrics);
  r.evidence = truncate_criteria_evidence(std::move(evidence));
  // The duration is measured here, so any work the caller did after started is counted.
  r.duration_ms = elapsed_ms(started);
  r.ran_at = now_ts();
  return r;
}

CriteriaResult criteria_fail(std::string_view test_id, std::string_view message, Instant started) {
  return criteria_result(test_id, CriteriaStatus::fail, message, {}, std::nullopt, started);
}

CriteriaResult criteria_skip(std::string_view test_id, std::string_view message) {
  CriteriaResult r = criteria_result(test_id, CriteriaStatus::skip, message, {}, std::nullopt, instant_now());
  // Measuring from instant_now() would still give a small non-zero time, so it is forced to
  // exactly 0.
  r.duration_ms = 0;
  return r;
}

CriteriaResult criteria_not_configured(std::string_view test_id, std::string_view message, Instant started) {
  return criteria_result(test_id, CriteriaStatus::not_configured, message, {}, std::nullopt, started);
}

CriteriaResult criteria_not_configured(std::string_view test_id, std::string_view message) {
  CriteriaResult r = criteria_not_configured(test_id, message, instant_now());
  r.duration_ms = 0;
  return r;
}

void store_criteria_result(AppState& state, const CriteriaResult& result) {
  store_result(state.criteria_store, result);
}

std::vector<CriteriaResult> criteria_results_collect(const AppState& state) {
  return collect_results(state.criteria_store);
}

}  // namespace brelqadin
