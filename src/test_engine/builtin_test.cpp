/*
 * Gives text names to the catalogue's enumerations, serializes a catalogue entry through the
 * streaming writer or as an nlohmann value, and builds entries for each test section. Every
 * builder passes the shared fields through entry and then sets only its own section's optional
 * fields, leaving the rest at their defaults. The two serializers emit the same keys and must be
 * changed together.
 */
#include "test_engine/builtin_test.hpp"

#include <utility>

#include "json/writer.hpp"

namespace brelqadin {

// Each switch names every enumerator; adding one without a case here makes its text empty.
std::string_view to_text(TestSection v) {
  switch (v) {
    case TestSection::baseline:
      return "baseline";
    case TestSection::criteria:
      return "criteria";
    case TestSection::general:
      return "general";
    case TestSection::wfa:
      return "wfa";
    case TestSection::wifi8:
      return "wifi8";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer.
  return {};
}

std::string_view to_text(WfaProgram v) {
  switch (v) {
    case WfaProgram::wifi6:
      return "wifi6";
    case WfaProgram::wifi6e:
      return "wifi6e";
    case WfaProgram::wifi7:
      return "wifi7";
    case WfaProgram::vantage:
      return "vantage";
    case WfaProgram::voice_ent:
      return "voice_ent";
    case WfaProgram::agile_mb:
      return "agile_mb";
    case WfaProgram::wpa3:
      return "wpa3";
    case WfaProgram::optim_conn:
      return "optim_conn";
    case WfaProgram::wifi8_preview:
      return "wifi8_preview";
  }
  return {};
}

std::string_view to_text(Coverage v) {
  switch (v) {
    case Coverage::full:
      return "full";
    case Coverage::functional:
      return "functional";
  }
  return {};
}

std::string_view to_text(CriteriaCategory v) {
  switch (v) {
    case CriteriaCategory::basic:
      return "basic";
    case CriteriaCategory::tcp_goodput:
      return "tcp_goodput";
    case CriteriaCategory::udp_throughput:
      return "udp_throughput";
    case CriteriaCategory::rfc_benchmark:
      return "rfc_benchmark";
    case CriteriaCategory::range:
      return "range";
    case CriteriaCategory::capacity:
      return "capacity";
    case CriteriaCategory::roaming:
      return "roaming";
    case CriteriaCategory::application:
      return "application";
    case CriteriaCategory::backwards_compat:
      return "backwards_compat";
  }
  return {};
}

std::string_view to_text(BaselineCategory v) {
  switch (v) {
    case BaselineCategory::radio:
      return "radio";
    case BaselineCategory::rf_path:
      return "rf_path";
    case BaselineCategory::station_setup:
      return "station_setup";
    case BaselineCategory::traffic:
      return "traffic";
    case BaselineCategory::ap_reach:
      return "ap_reach";
    case BaselineCategory::environment:
      return "environment";
  }
  return {};
}

std::string_view to_text(Wifi8Category v) {
  switch (v) {
    case Wifi8Category::mapc:
      return "mapc";
    case Wifi8Category::enhanced_mlo:
      return "enhanced_mlo";
    case Wifi8Category::seamless_roaming:
      return "seamless_roaming";
    case Wifi8Category::reliability:
      return "reliability";
    case Wifi8Category::power:
      return "power";
  }
  return {};
}

std::string_view to_text(TestSetup v) {
  switch (v) {
    case TestSetup::ota_only:
      return "ota_only";
    case TestSetup::wired_only:
      return "wired_only";
    case TestSetup::both:
      return "both";
  }
  return {};
}

std::string_view to_text(WifiGen v) {
  switch (v) {
    case WifiGen::wifi5:
      return "wifi5";
    case WifiGen::wifi6:
      return "wifi6";
    case WifiGen::wifi6e:
      return "wifi6e";
    case WifiGen::wifi7:
      return "wifi7";
    case WifiGen::wifi8:
      return "wifi8";
  }
  return {};
}

namespace {

// Enum overload: writes the value's text name or null. The string and bool overloads below are
// non-templates, so overload resolution picks them for those types instead of this one.
template <class E>
void write_optional(json::Writer& w, std::string_view key, const std::optional<E>& v) {
  w.key(key);
  if (v) {
    w.string(to_text(*v));
  } else {
    w.null();
  }
}

void write_optional(json::Writer& w, std::string_view key, const std::optional<std::string>& v) {
  w.key(key);
  if (v) {
    w.string(*v);
  } else {
    w.null();
  }
}

// A set flag is written as a JSON boolean, so false and unset stay distinct.
void write_optional(json::Writer& w, std::string_view key, const std::optional<bool>& v) {
  w.key(key);
  if (v) {
    w.boolean(*v);
  } else {
    w.null();
  }
}

// The same split for the value form: enums as text, strings and bools as themselves, empty as
// null.
template <class E>
nlohmann::json optional_value(const std::optional<E>& v) {
  return v ? nlohmann::json(to_text(*v)) : nlohmann::json(nullptr);
}

nlohmann::json optional_value(const std::optional<std::string>& v) {
  return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
}

nlohmann::json optional_value(const std::optional<bool>& v) {
  return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
}

}  // namespace

// Every key is always written; unset optional fields come out as null, and tags is always an
// array, possibly empty.
void BuiltinTest::write(json::Writer& w) const {
  w.begin_object();
  w.key("id");
  w.string(id);
  w.key("name");
  w.string(name);
  w.key("description");
  w.string(description);
  w.key("section");
  w.string(to_text(section));
  write_optional(w, "wfa_program", wfa_program);
  write_optional(w, "wfa_ref", wfa_ref);
  write_optional(w, "coverage", coverage);
  write_optional(w, "criteria_category", criteria_category);
  write_optional(w, "criteria_ref", criteria_ref);
  write_optional(w, "baseline_category", baseline_category);
  write_optional(w, "baseline_required", baseline_required);
  write_optional(w, "wifi8_category", wifi8_category);
  write_optional(w, "spec_ref", spec_ref);
  w.key("setup");
  w.string(to_text(setup));
  w.key("min_gen");
  w.string(to_text(min_gen));
  w.key("duration_secs");
  w.u64(duration_secs);
  w.key("tags");
  w.begin_array();
  for (const auto& tag : tags) w.string(tag);
  w.end_array();
  w.end_object();
}

// Keys are assigned in the same order as write, but a default nlohmann object keeps its keys
// sorted, so the value form's order need not match.
nlohmann::json BuiltinTest::to_value() const {
  nlohmann::json v = nlohmann::json::object();
  v["id"] = id;
  v["name"] = name;
  v["description"] = description;
  v["section"] = to_text(section);
  v["wfa_program"] = optional_value(wfa_program);
  v["wfa_ref"] = optional_value(wfa_ref);
  v["coverage"] = optional_value(coverage);
  v["criteria_category"] = optional_value(criteria_category);
  v["criteria_ref"] = optional_value(criteria_ref);
  v["baseline_category"] = optional_value(baseline_category);
  v["baseline_required"] = optional_value(baseline_required);
  v["wifi8_category"] = optional_value(wifi8_category);
  v["spec_ref"] = optional_value(spec_ref);
  v["setup"] = to_text(setup);
  v["min_gen"] = to_text(min_gen);
  v["duration_secs"] = duration_secs;
  // Tags become a JSON array of strings in stored order, an empty array when there are none.
  v["tags"] = tags;
  return v;
}

// Copies each text into an owned string, keeping their order.
std::vector<std::string> tag_list(TagTexts texts) { return {texts.begin(), texts.end()}; }

namespace {

// Fills only the fields every section shares; section-specific fields are left for the caller to
// set.
BuiltinTest entry(std::string_view id, std::string_view name, std::string_view description,
                  TestSection section, TestSetup setup, WifiGen min_gen, std::uint32_t duration_secs,
                  std::vector<std::string> tags) {
  BuiltinTest t;
  t.id = id;
  t.name = name;
  t.description = description;
  t.section = section;
  t.setup = setup;
  t.min_gen = min_gen;
  t.duration_secs = duration_secs;
  t.tags = std::move(tags);
  return t;
}

}  // namespace

// Baseline entries always get the single tag "baseline" and minimum generation wifi5, and the
// required flag is always set, so it serializes as true or false, never null.
BuiltinTest baseline_test(std::string_view id, std::string_view name, std::string_view description,
                          BaselineCategory baseline_category, bool baseline_required, TestSetup setup,
                          std::uint32_t duration_secs) {
  BuiltinTest t = entry(id, name, description, TestSection::baseline, setup, WifiGen::wifi5, duration_secs,
                        tag_list({"baseline"}));
  t.baseline_category = baseline_category;
  t.baseline_required = baseline_required;
  return t;
}

// Criteria entries keep the caller's tags as given and add category and reference.
BuiltinTest criteria_test(std::string_view id, std::string_view name, std::string_view description,
                          CriteriaCategory criteria_category, std::string_view criteria_ref, TestSetup setup,
                          WifiGen min_gen, std::uint32_t duration_secs, TagTexts tags) {
  BuiltinTest t =
      entry(id, name, description, TestSection::criteria, setup, min_gen, duration_secs, tag_list(tags));
  t.criteria_category = criteria_category;
  t.criteria_ref = std::string(criteria_ref);
  return t;
}

// General entries set no section-specific field; minimum generation is wifi5.
BuiltinTest general_test(std::string_view id, std::string_view name, std::string_view description,
                         TestSetup setup, std::uint32_t duration_secs, TagTexts tags) {
  return entry(id, name, description, TestSection::general, setup, WifiGen::wifi5, duration_secs,
               tag_list(tags));
}

// WFA entries add program, reference and coverage; the minimum generation comes from the caller.
BuiltinTest wfa_test(std::string_view id, std::string_view name, std::string_view description,
                     WfaProgram wfa_program, std::string_view wfa_ref, Coverage coverage, TestSetup setup,
                     WifiGen min_gen, std::uint32_t duration_secs, TagTexts tags) {
  BuiltinTest t =
      entry(id, name, description, TestSection::wfa, setup, min_gen, duration_secs, tag_list(tags));
  t.wfa_program = wfa_program;
  t.wfa_ref = std::string(wfa_ref);
  t.coverage = coverage;
  return t;
}

// Wi-Fi 8 entries append "wifi8" and "draft" after the caller's tags, e.g. {"mlo"} becomes {"mlo",
// "wifi8", "draft"}, and a tag already present appears twice; program is forced to wifi8_preview,
// coverage to functional and minimum generation to wifi8.
BuiltinTest wifi8_test(std::string_view id, std::string_view name, std::string_view description,
                       Wifi8Category wifi8_category, std::string_view spec_ref, TestSetup setup,
                       std::uint32_t duration_secs, TagTexts tags) {
  BuiltinTest t =
      entry(id, name, description, TestSection::wifi8, setup, WifiGen::wifi8, duration_secs, tag_list(tags));
  t.tags.emplace_back("wifi8");
  t.tags.emplace_back("draft");
  t.wfa_program = WfaProgram::wifi8_preview;
  t.coverage = Coverage::functional;
  t.wifi8_category = wifi8_category;
  t.spec_ref = std::string(spec_ref);
  return t;
}

}  // namespace brelqadin
