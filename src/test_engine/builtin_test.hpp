#pragma once
// The built-in test catalogue: what each known test is, which rig and Wi-Fi generation it needs.
// Data only; nothing here runs a test.

#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brelqadin {

namespace json {
class Writer;
}

enum class TestSection { baseline, criteria, general, wfa, wifi8 };
enum class WfaProgram { wifi6, wifi6e, wifi7, vantage, voice_ent, agile_mb, wpa3, optim_conn, wifi8_preview };
enum class Coverage { full, functional };
enum class CriteriaCategory {
  basic,
  tcp_goodput,
  udp_throughput,
  rfc_benchmark,
  range,
  capacity,
  roaming,
  application,
  backwards_compat
};
enum class BaselineCategory { radio, rf_path, station_setup, traffic, ap_reach, environment };
enum class Wifi8Category { mapc, enhanced_mlo, seamless_roaming, reliability, power };
// Which rig set-ups a test can run on (not the settings' set-up mode).
enum class TestSetup { ota_only, wired_only, both };
enum class WifiGen { wifi5, wifi6, wifi6e, wifi7, wifi8 };

std::string_view to_text(TestSection v);
std::string_view to_text(WfaProgram v);
std::string_view to_text(Coverage v);
std::string_view to_text(CriteriaCategory v);
std::string_view to_text(BaselineCategory v);
std::string_view to_text(Wifi8Category v);
std::string_view to_text(TestSetup v);
std::string_view to_text(WifiGen v);

struct BuiltinTest {
  std::string id;
  std::string name;
  std::string description;
  TestSection section = TestSection::general;
  std::optional<WfaProgram> wfa_program;
  std::optional<std::string> wfa_ref;
  std::optional<Coverage> coverage;
  std::optional<CriteriaCategory> criteria_category;
  std::optional<std::string> criteria_ref;
  std::optional<BaselineCategory> baseline_category;
  std::optional<bool> baseline_required;
  std::optional<Wifi8Category> wifi8_category;
  std::optional<std::string> spec_ref;
  TestSetup setup = TestSetup::both;
  WifiGen min_gen = WifiGen::wifi5;
  std::uint32_t duration_secs = 0;
  std::vector<std::string> tags;

  // Keys in field order, absent values as null.
  void write(json::Writer& w) const;
  // The in-memory value form (keys in byte order).
  nlohmann::json to_value() const;

  bool operator==(const BuiltinTest&) const = default;
};

using TagTexts = std::initializer_list<std::string_view>;

std::vector<std::string> tag_list(TagTexts texts);

// One constructor per section: each sets the fields its section gives and fixes or nulls the rest.
BuiltinTest baseline_test(std::string_view id, std::string_view name, std::string_view description,
                          BaselineCategory baseline_category, bool baseline_required, TestSetup setup,
                          std::uint32_t duration_secs);
BuiltinTest criteria_test(std::string_view id, std::string_view name, std::string_view description,
                          CriteriaCategory criteria_category, std::string_view criteria_ref, TestSetup setup,
                          WifiGen min_gen, std::uint32_t duration_secs, TagTexts tags);
BuiltinTest general_test(std::string_view id, std::string_view name, std::string_view description,
                         TestSetup setup, std::uint32_t duration_secs, TagTexts tags);
BuiltinTest wfa_test(std::string_view id, std::string_view name, std::string_view description,
                     WfaProgram wfa_program, std::string_view wfa_ref, Coverage coverage, TestSetup setup,
                     WifiGen min_gen, std::uint32_t duration_secs, TagTexts tags);
// Appends the tags "wifi8" and "draft" to the given ones.
BuiltinTest wifi8_test(std::string_view id, std::string_view name, std::string_view description,
                       Wifi8Category wifi8_category, std::string_view spec_ref, TestSetup setup,
                       std::uint32_t duration_secs, TagTexts tags);

// All 111 entries in catalogue order, built afresh on every call.
std::vector<BuiltinTest> builtin_tests();

}  // namespace brelqadin
