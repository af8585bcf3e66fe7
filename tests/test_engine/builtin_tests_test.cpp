/*
 * Pins the built-in test catalogue from builtin_tests(): its 111 entries, how they group into
 * contiguous sections, unique ids, and which optional fields each section fills. Each entry is
 * also checked in its serialised forms. Its JSON text must keep a fixed key order, parse back to
 * the same value as to_value(), and for sample entries match a stored string byte for byte. Every
 * call returns its own vector, so a test can change one copy without touching later calls. The
 * last test fixes the text name of each enumerator, which is what the JSON forms carry.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "test_engine/builtin_test.hpp"

namespace brelqadin {
namespace {

// Does a linear search by id and throws when the id is absent instead of returning end. A renamed
// or removed entry then fails the test with its id in the message rather than being dereferenced.
const BuiltinTest& find(const std::vector<BuiltinTest>& all, std::string_view id) {
  auto it = std::find_if(all.begin(), all.end(), [&](const BuiltinTest& t) { return t.id == id; });
  if (it == all.end()) throw std::runtime_error("no entry " + std::string(id));
  return *it;
}

// Counts runs of consecutive entries that share a section. If a section appeared in two separate
// places it would add an extra run, so this also proves each section is contiguous; 24 + 36 + 7 +
// 26 + 18 = 111.
TEST(BuiltinTests, SectionsFollowEachOtherWithTheirCounts) {
  const auto all = builtin_tests();
  ASSERT_EQ(all.size(), 111u);
  std::vector<std::pair<TestSection, int>> runs;
  for (const auto& t : all) {
    if (runs.empty() || runs.back().first != t.section) runs.emplace_back(t.section, 0);
    ++runs.back().second;
  }
  const std::vector<std::pair<TestSection, int>> expected = {{TestSection::baseline, 24},
                                                             {TestSection::criteria, 36},
                                                             {TestSection::general, 7},
                                                             {TestSection::wfa, 26},
                                                             {TestSection::wifi8, 18}};
  EXPECT_EQ(runs, expected);
  EXPECT_EQ(all.front().id, "bl_radio_primary_present");
  EXPECT_EQ(all.back().id, "wifi8_pwr_low_latency_doze");
}

TEST(BuiltinTests, IdsAreUnique) {
  const auto all = builtin_tests();
  std::set<std::string> ids;
  for (const auto& t : all) EXPECT_TRUE(ids.insert(t.id).second) << t.id;
}

// The first copy is edited and shortened, yet a later call still equals the second copy and has
// 111 entries. This shows the catalogue is returned by value and not shared between calls.
TEST(BuiltinTests, EveryCallHandsOutItsOwnList) {
  auto first = builtin_tests();
  const auto second = builtin_tests();
  EXPECT_EQ(first, second);
  first.front().name = "changed";
  first.front().tags.clear();
  first.pop_back();
  const auto third = builtin_tests();
  EXPECT_EQ(second, third);
  EXPECT_EQ(third.size(), 111u);
}

// Which fields each section fills, as they serialise.
constexpr std::string_view kNull = "<null>";
// kNull and kGiven are marker texts compared by value in the rule table. Any other text in a rule
// is the exact string the field must hold.
constexpr std::string_view kGiven = "<given>";

// only_baseline means the tags are exactly ["baseline"], and given means non-empty with no
// "draft". given_then_wifi8_draft means at least three tags whose last two are "wifi8" then
// "draft".
enum class TagsRule { only_baseline, given, given_then_wifi8_draft };

// A rule maps each optional key to null, given or a fixed string for the entries of one section.
// The tags rule is checked on the C++ member, not on the JSON.
struct SectionRule {
  TestSection section;
  std::vector<std::pair<std::string, std::string_view>> fields;  // kNull, kGiven or the fixed text
  TagsRule tags;
};

// There is one rule per section, and each names the same ten keys. Baseline fills only its two
// baseline fields, criteria its two criteria fields and wfa the program, reference and coverage.
// The min_gen field is fixed to wifi5 for baseline and general. Wifi8 fixes the program, coverage
// and min_gen and must give its category and spec reference.
const std::vector<SectionRule> kSectionRules = {
    {TestSection::baseline,
     {{"wfa_program", kNull},
      {"wfa_ref", kNull},
      {"coverage", kNull},
      {"criteria_category", kNull},
      {"criteria_ref", kNull},
      {"baseline_category", kGiven},
      {"baseline_required", kGiven},
      {"wifi8_category", kNull},
      {"spec_ref", kNull},
      {"min_gen", "wifi5"}},
     TagsRule::only_baseline},
    {TestSection::criteria,
     {{"wfa_program", kNull},
      {"wfa_ref", kNull},
      {"coverage", kNull},
      {"criteria_category", kGiven},
      {"criteria_ref", kGiven},
      {"baseline_category", kNull},
      {"baseline_required", kNull},
      {"wifi8_category", kNull},
      {"spec_ref", kNull},
      {"min_gen", kGiven}},
     TagsRule::given},
    {TestSection::general,
     {{"wfa_program", kNull},
      {"wfa_ref", kNull},
      {"coverage", kNull},
      {"criteria_category", kNull},
      {"criteria_ref", kNull},
      {"baseline_category", kNull},
      {"baseline_required", kNull},
      {"wifi8_category", kNull},
      {"spec_ref", kNull},
      {"min_gen", "wifi5"}},
     TagsRule::given},
    {TestSection::wfa,
     {{"wfa_program", kGiven},
      {"wfa_ref", kGiven},
      {"coverage", kGiven},
      {"criteria_category", kNull},
      {"criteria_ref", kNull},
      {"baseline_category", kNull},
      {"baseline_required", kNull},
      {"wifi8_category", kNull},
      {"spec_ref", kNull},
      {"min_gen", kGiven}},
     TagsRule::given},
    {TestSection::wifi8,
     {{"wfa_program", "wifi8_preview"},
      {"wfa_ref", kNull},
      {"coverage", "functional"},
      {"criteria_category", kNull},
      {"criteria_ref", kNull},
      {"baseline_category", kNull},
      {"baseline_required", kNull},
      {"wifi8_category", kGiven},
      {"spec_ref", kGiven},
      {"min_gen", "wifi8"}},
     TagsRule::given_then_wifi8_draft},
};

// Each entry is written to text and parsed back, so the rules test fields as they serialise, not
// as C++ members. kGiven accepts a boolean as well as a non-empty string because baseline_required
// is a boolean.
TEST(BuiltinTests, EachSectionFillsItsOwnFields) {
  const auto all = builtin_tests();
  for (const auto& rule : kSectionRules) {
    SCOPED_TRACE(std::string(to_text(rule.section)));
    int seen = 0;
    for (const auto& t : all) {
      if (t.section != rule.section) continue;
      ++seen;
      SCOPED_TRACE(t.id);
      auto parsed = json::parse_value(json::to_text(t));
      ASSERT_TRUE(parsed.has_value()) << parsed.error();
      const nlohmann::json& v = *parsed;
      EXPECT_EQ(v.at("section"), std::string(to_text(rule.section)));
      for (const auto& [key, want] : rule.fields) {
        const auto& got = v.at(key);
        if (want == kNull) {
          EXPECT_TRUE(got.is_null()) << key;
        } else if (want == kGiven) {
          EXPECT_TRUE(got.is_boolean() || (got.is_string() && !got.get<std::string>().empty())) << key;
        } else {
          EXPECT_EQ(got, std::string(want)) << key;
        }
      }
      EXPECT_TRUE(v.at("setup").is_string());
      // duration_secs must serialise as an unsigned JSON number, and the member itself must be
      // above zero.
      EXPECT_TRUE(v.at("duration_secs").is_number_unsigned());
      EXPECT_GT(t.duration_secs, 0u);
      const auto& tags = t.tags;
      switch (rule.tags) {
        case TagsRule::only_baseline:
          EXPECT_EQ(tags, std::vector<std::string>{"baseline"});
          break;
        case TagsRule::given:
          EXPECT_FALSE(tags.empty());
          EXPECT_EQ(std::count(tags.begin(), tags.end(), "draft"), 0);
          break;
        case TagsRule::given_then_wifi8_draft:
          ASSERT_GE(tags.size(), 3u);
          EXPECT_EQ(tags[tags.size() - 2], "wifi8");
          EXPECT_EQ(tags.back(), "draft");
          break;
      }
    }
    // Each rule must match at least one entry, so a rule for an empty section cannot pass without
    // checking anything.
    EXPECT_GT(seen, 0);
  }
}

// keys is the expected order of members in the text form. json::parse returns the members in the
// order written, which is what is compared here. The same text is then parsed to a value and
// compared with to_value(), so the two serialisers must agree on every field.
TEST(BuiltinTests, TextFormKeepsFieldOrderAndMatchesTheValueForm) {
  const std::vector<std::string> keys = {"id",
                                         "name",
                                         "description",
                                         "section",
                                         "wfa_program",
                                         "wfa_ref",
                                         "coverage",
                                         "criteria_category",
                                         "criteria_ref",
                                         "baseline_category",
                                         "baseline_required",
                                         "wifi8_category",
                                         "spec_ref",
                                         "setup",
                                         "min_gen",
                                         "duration_secs",
                                         "tags"};
  for (const auto& t : builtin_tests()) {
    SCOPED_TRACE(t.id);
    const std::string text = json::to_text(t);
    auto node = json::parse(text);
    ASSERT_TRUE(node.has_value()) << node.error();
    std::vector<std::string> got;
    for (const auto& member : node->members) got.push_back(member.key);
    EXPECT_EQ(got, keys);
    auto value = json::parse_value(text);
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(*value, t.to_value());
  }
}

// list_text must be one JSON array holding every entry in catalogue order, with each element equal
// to that entry's value form.
TEST(BuiltinTests, ListTextIsTheArrayOfAllEntries) {
  const auto all = builtin_tests();
  auto v = json::parse_value(json::list_text(all));
  ASSERT_TRUE(v.has_value()) << v.error();
  ASSERT_TRUE(v->is_array());
  ASSERT_EQ(v->size(), 111u);
  for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ((*v)[i], all[i].to_value());
}

struct TextCase {
  std::string_view id;
  std::string_view text;
};

// Full expected text for sample entries from every section. Non-ASCII characters in names,
// descriptions and refs appear unescaped, so any change in escaping, spacing or key order breaks
// the byte comparison.
const TextCase kTextCases[] = {
    {"bl_rf_attenuator_responds",
     R"j({"id":"bl_rf_attenuator_responds","name":"Programmable attenuator responds","description":"USB-controlled attenuator (if wired-RF + configured) responds to set/get commands.","section":"baseline","wfa_program":null,"wfa_ref":null,"coverage":null,"criteria_category":null,"criteria_ref":null,"baseline_category":"rf_path","baseline_required":false,"wifi8_category":null,"spec_ref":null,"setup":"wired_only","min_gen":"wifi5","duration_secs":5,"tags":["baseline"]})j"},
    {"bl_env_regulatory_domain",
     R"j({"id":"bl_env_regulatory_domain","name":"Regulatory domain set","description":"`iw reg get` reports a non-`00` country code (else 6 GHz + high-power channels blocked).","section":"baseline","wfa_program":null,"wfa_ref":null,"coverage":null,"criteria_category":null,"criteria_ref":null,"baseline_category":"environment","baseline_required":true,"wifi8_category":null,"spec_ref":null,"setup":"both","min_gen":"wifi5","duration_secs":2,"tags":["baseline"]})j"},
    {"tcp_goodput_dl",
     R"j({"id":"tcp_goodput_dl","name":"TCP Goodput — Downlink","description":"Single TCP session, DUT→STA, Mbps at receiver.","section":"criteria","wfa_program":null,"wfa_ref":null,"coverage":null,"criteria_category":"tcp_goodput","criteria_ref":"Veriwave WaveBlade · IxChariot","baseline_category":null,"baseline_required":null,"wifi8_category":null,"spec_ref":null,"setup":"both","min_gen":"wifi5","duration_secs":90,"tags":["tcp","goodput","downlink"]})j"},
    {"range_ul_dl_baseline",
     R"j({"id":"range_ul_dl_baseline","name":"Rate vs Range — Simultaneous UL+DL @ 0 dB","description":"UL and DL running together at 0 dB; baseline reference throughput.","section":"criteria","wfa_program":null,"wfa_ref":null,"coverage":null,"criteria_category":"range","criteria_ref":"SmallNetBuilder methodology","baseline_category":null,"baseline_required":null,"wifi8_category":null,"spec_ref":null,"setup":"wired_only","min_gen":"wifi5","duration_secs":90,"tags":["range","bidir"]})j"},
    {"stress_soak",
     R"j({"id":"stress_soak","name":"Stress / soak","description":"8-hour continuous load stability.","section":"general","wfa_program":null,"wfa_ref":null,"coverage":null,"criteria_category":null,"criteria_ref":null,"baseline_category":null,"baseline_required":null,"wifi8_category":null,"spec_ref":null,"setup":"both","min_gen":"wifi5","duration_secs":28800,"tags":["stability"]})j"},
    {"ax_twt",
     R"j({"id":"ax_twt","name":"Target Wake Time","description":"Client-AP TWT agreement negotiation, wake-window adherence, drift.","section":"wfa","wfa_program":"wifi6","wfa_ref":"Wi-Fi CERTIFIED 6 → TWT","coverage":"full","criteria_category":null,"criteria_ref":null,"baseline_category":null,"baseline_required":null,"wifi8_category":null,"spec_ref":null,"setup":"both","min_gen":"wifi6","duration_secs":600,"tags":["twt","wifi6","power"]})j"},
    {"amb_band_steering",
     R"j({"id":"amb_band_steering","name":"Band steering","description":"AP steers dual-band STA from 2.4 → 5/6 GHz.","section":"wfa","wfa_program":"agile_mb","wfa_ref":"Wi-Fi CERTIFIED Agile Multiband → Band Steering","coverage":"functional","criteria_category":null,"criteria_ref":null,"baseline_category":null,"baseline_required":null,"wifi8_category":null,"spec_ref":null,"setup":"ota_only","min_gen":"wifi5","duration_secs":300,"tags":["steering","amb"]})j"},
    {"wifi8_emlo_cross_ap_binding",
     R"j({"id":"wifi8_emlo_cross_ap_binding","name":"Enhanced MLO — Cross-AP link binding","description":"MLO links spanning two coordinated APs (MAPC + MLO combined); verify seamless per-link steering across AP boundary.","section":"wifi8","wfa_program":"wifi8_preview","wfa_ref":null,"coverage":"functional","criteria_category":null,"criteria_ref":null,"baseline_category":null,"baseline_required":null,"wifi8_category":"enhanced_mlo","spec_ref":"IEEE 802.11bn D2.0 §35.3 + §35.14 (MLO+MAPC)","setup":"ota_only","min_gen":"wifi8","duration_secs":300,"tags":["mlo","mapc","cross-ap","wifi8","draft"]})j"},
    {"wifi8_rel_p95_latency",
     R"j({"id":"wifi8_rel_p95_latency","name":"Reliability — p95 latency floor","description":"Under mixed VoIP/XR/bulk load, p95 one-way latency stays ≤ 5 ms. HDR-histogram capture over 5-minute run.","section":"wifi8","wfa_program":"wifi8_preview","wfa_ref":null,"coverage":"functional","criteria_category":null,"criteria_ref":null,"baseline_category":null,"baseline_required":null,"wifi8_category":"reliability","spec_ref":"WFA UHR KPI — p95 ≤ 5 ms (AI/XR target)","setup":"both","min_gen":"wifi8","duration_secs":300,"tags":["latency","p95","kpi","wifi8","draft"]})j"},
};

TEST(BuiltinTests, EntriesSerialiseToTheirExactText) {
  const auto all = builtin_tests();
  for (const auto& c : kTextCases) {
    SCOPED_TRACE(std::string(c.id));
    EXPECT_EQ(json::to_text(find(all, c.id)), c.text);
  }
}

// Only the shape of this reference is fixed. It must hold the prefix, at least one more character,
// then a final ')'. The size check needs at least prefix.size() + 2 bytes, so the parentheses
// cannot be empty.
TEST(BuiltinTests, ProbeLatencyReferenceNamesTheHistogramInParentheses) {
  const auto all = builtin_tests();
  const auto& ref = find(all, "basic_probe_latency").criteria_ref;
  ASSERT_TRUE(ref.has_value());
  const std::string_view prefix = "Brelqadin HDR probe (";
  ASSERT_GT(ref->size(), prefix.size() + 1);
  EXPECT_EQ(ref->substr(0, prefix.size()), prefix);
  EXPECT_EQ(ref->back(), ')');
}

// Outside the baseline section, baseline_required must be absent. Inside it, value() would throw
// if an entry lacked the field. Five optional plus 19 required checks make up the 24 baseline
// entries.
TEST(BuiltinTests, ExactlyFiveBaselineChecksAreOptional) {
  const std::set<std::string> optional = {"bl_radio_monitor_present", "bl_rf_channel_utilization",
                                          "bl_rf_attenuator_responds", "bl_traffic_capture_tools",
                                          "bl_ap_rssi_baseline"};
  std::set<std::string> seen_false;
  int seen_true = 0;
  for (const auto& t : builtin_tests()) {
    if (t.section != TestSection::baseline) {
      EXPECT_FALSE(t.baseline_required.has_value()) << t.id;
    } else if (!t.baseline_required.value()) {
      seen_false.insert(t.id);
    } else {
      ++seen_true;
    }
  }
  EXPECT_EQ(seen_false, optional);
  EXPECT_EQ(seen_true, 19);
}

// Among criteria entries only basic_probe_latency has a min_gen above wifi5, and that generation
// is wifi6.
TEST(BuiltinTests, OnlyTheProbeNeedsANewerGenerationAmongCriteria) {
  std::vector<std::string> newer;
  for (const auto& t : builtin_tests()) {
    if (t.section == TestSection::criteria && t.min_gen != WifiGen::wifi5) newer.push_back(t.id);
  }
  EXPECT_EQ(newer, std::vector<std::string>{"basic_probe_latency"});
  EXPECT_EQ(find(builtin_tests(), "basic_probe_latency").min_gen, WifiGen::wifi6);
}

// max_element returns the first maximum. The count_if check ensures no other entry ties the soak's
// 28800 seconds.
TEST(BuiltinTests, SoakIsTheLongest) {
  const auto all = builtin_tests();
  auto longest = std::max_element(all.begin(), all.end(), [](const BuiltinTest& a, const BuiltinTest& b) {
    return a.duration_secs < b.duration_secs;
  });
  EXPECT_EQ(longest->id, "stress_soak");
  EXPECT_EQ(longest->duration_secs, 28800u);
  EXPECT_EQ(
      std::count_if(all.begin(), all.end(), [](const BuiltinTest& t) { return t.duration_secs == 28800; }),
      1);
}

// tag_list copies its arguments: changing source after the call leaves "first" in the result.
// Order and duplicates are kept, and an empty list gives an empty vector.
TEST(BuiltinTests, TagListCopiesInOrder) {
  std::string source = "first";
  auto tags = tag_list({source, "second", "first"});
  source[0] = 'X';
  EXPECT_EQ(tags, (std::vector<std::string>{"first", "second", "first"}));
  EXPECT_TRUE(tag_list({}).empty());
}

// Calls the to_text overload for E on each enumerator, so one helper covers every enumeration type
// below.
template <class E>
std::vector<std::string_view> texts(std::initializer_list<E> variants) {
  std::vector<std::string_view> out;
  for (E v : variants) out.push_back(to_text(v));
  return out;
}

using Texts = std::vector<std::string_view>;

// Each enumerator must turn into exactly the string listed beside it. These strings are the
// section, program, category, setup and generation values seen in the serialised entries above.
TEST(BuiltinTests, EnumerationsTravelAsTheirVariantStrings) {
  using S = TestSection;
  EXPECT_EQ(texts({S::baseline, S::criteria, S::general, S::wfa, S::wifi8}),
            (Texts{"baseline", "criteria", "general", "wfa", "wifi8"}));
  using P = WfaProgram;
  EXPECT_EQ(texts({P::wifi6, P::wifi6e, P::wifi7, P::vantage, P::voice_ent, P::agile_mb, P::wpa3,
                   P::optim_conn, P::wifi8_preview}),
            (Texts{"wifi6", "wifi6e", "wifi7", "vantage", "voice_ent", "agile_mb", "wpa3", "optim_conn",
                   "wifi8_preview"}));
  EXPECT_EQ(texts({Coverage::full, Coverage::functional}), (Texts{"full", "functional"}));
  using C = CriteriaCategory;
  EXPECT_EQ(texts({C::basic, C::tcp_goodput, C::udp_throughput, C::rfc_benchmark, C::range, C::capacity,
                   C::roaming, C::application, C::backwards_compat}),
            (Texts{"basic", "tcp_goodput", "udp_throughput", "rfc_benchmark", "range", "capacity", "roaming",
                   "application", "backwards_compat"}));
  using B = BaselineCategory;
  EXPECT_EQ(texts({B::radio, B::rf_path, B::station_setup, B::traffic, B::ap_reach, B::environment}),
            (Texts{"radio", "rf_path", "station_setup", "traffic", "ap_reach", "environment"}));
  using W = Wifi8Category;
  EXPECT_EQ(texts({W::mapc, W::enhanced_mlo, W::seamless_roaming, W::reliability, W::power}),
            (Texts{"mapc", "enhanced_mlo", "seamless_roaming", "reliability", "power"}));
  EXPECT_EQ(texts({TestSetup::ota_only, TestSetup::wired_only, TestSetup::both}),
            (Texts{"ota_only", "wired_only", "both"}));
  using G = WifiGen;
  EXPECT_EQ(texts({G::wifi5, G::wifi6, G::wifi6e, G::wifi7, G::wifi8}),
            (Texts{"wifi5", "wifi6", "wifi6e", "wifi7", "wifi8"}));
}

}  // namespace
}  // namespace brelqadin
