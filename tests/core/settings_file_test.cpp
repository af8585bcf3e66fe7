/*
 * Tests reading and writing the settings file directly. load_config returns the default Config for
 * any text it cannot use and leaves that file untouched. It accepts both the object form and the
 * positional-array form, and it skips unknown keys of any JSON shape. apply_startup_fixups fills
 * only empty values, new_pair_token gives fresh lower-case hex, and config_file_text escapes
 * strings so that parse_config_text returns the same record.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>

#include "core/settings_store.hpp"
#include "support/test_support.hpp"

namespace brelqadin {
namespace {

using testing::TempDir;

TEST(SettingsFile, InvalidFilesYieldTheDefaults) {
  // Each of these is refused as a whole: a byte-order mark, a duplicate key, a float, out-of-range
  // or negative port, a wrong-case role or a role map with a non-null value, a null or string in
  // the wrong place, text after the value, a 19-entry array with one more entry than the fields, a
  // bare string, leading junk, and invalid UTF-8.
  const std::string bad[] = {
      "{",
      "\xEF\xBB\xBF{\"role\":\"agent\"}",
      "{\"role\":\"agent\",\"role\":\"agent\"}",
      "{\"agent_listen_port\":7745.0}",
      "{\"agent_listen_port\":70000}",
      "{\"agent_listen_port\":1e400}",
      "{\"agent_listen_port\":-1}",
      "{\"role\":\"Agent\"}",
      "{\"role\":{\"agent\":1}}",
      "{\"agent_listen_addr\":null}",
      "{\"client_count\":\"3\"}",
      "{\"role\":\"agent\"} {}",
      "[\"agent\",\"\",0,\"\",\"\",0,\"\",\"\",\"\",\"\",null,null,\"over_the_air\",null,null,0,\"\",null,1]",
      "\"agent\"",
      "x{}",
      "{\"target_ssid\":\"\xff\"}",
  };
  for (const auto& text : bad) {
    TempDir dir;
    const auto path = dir.path() / "config.json";
    testing::write_file(path, text);
    // Refused text gives the default Config, not a partly filled one.
    EXPECT_EQ(load_config(path), Config{}) << text;
    EXPECT_EQ(testing::read_file(path), text) << "a file that cannot be used is left untouched";
  }
}

TEST(SettingsFile, ValidFormsAreRead) {
  struct Case {
    const char* text;
    Config want;
  };
  Config agent;
  agent.role = Role::agent;
  Config array_form;
  array_form.role = Role::console;
  array_form.agent_listen_addr = "10.0.0.2";
  array_form.agent_listen_port = 9000;
  Config full;
  full.role = Role::unset;
  full.target_channel = 36;
  full.primary_radio = "wlan0";
  full.setup_mode = SetupMode::wired_rf;
  full.agent_listen_addr = "  ";
  // Accepted forms: a role written as a map with a null value, whitespace around the value,
  // unknown keys holding any JSON, numbers beyond double range in skipped values, a positional
  // array shorter than the fields with the rest defaulted, and an empty object or array.
  const Case cases[] = {
      {"{\"role\":\"agent\"}", agent},
      {" \n{\"role\":{\"agent\":null}}\r\n\t", agent},
      {"{\"role\":\"agent\",\"unknown\":{\"deep\":[1,2,{\"x\":null}]}}", agent},
      // A skipped value is any valid JSON, numbers of any size included.
      {"{\"role\":\"agent\",\"x\":1e-400}", agent},
      {"{\"role\":\"agent\",\"x\":2e-324}", agent},
      {"{\"role\":\"agent\",\"x\":1e400}", agent},
      {"{\"x\":[-1e400,{\"y\":1e-99999999999999999999}],\"role\":\"agent\"}", agent},
      {"[\"console\",\"10.0.0.2\",9000]", array_form},
      {"{\"target_channel\":36,\"primary_radio\":\"wlan0\",\"setup_mode\":\"wired_rf\","
       "\"agent_listen_addr\":\"  \",\"theme\":null}",
       full},
      {"{}", Config{}},
      {"[]", Config{}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    testing::write_file(dir.path() / "config.json", c.text);
    EXPECT_EQ(load_config(dir.path() / "config.json"), c.want) << c.text;
  }
}

// Only an empty string or port 0 counts as empty: a single space, port 1 or a one-character token
// is kept.
TEST(SettingsFile, StartupFixupsOnlyFillEmptyValues) {
  Config c;
  c.agent_listen_addr = "";
  c.agent_listen_port = 0;
  apply_startup_fixups(c);
  EXPECT_EQ(c.agent_listen_addr, "0.0.0.0");
  EXPECT_EQ(c.agent_listen_port, 7745);
  EXPECT_EQ(c.agent_pair_token.size(), 12u);

  Config kept;
  kept.agent_listen_addr = " ";
  kept.agent_listen_port = 1;
  kept.agent_pair_token = "t";
  apply_startup_fixups(kept);
  EXPECT_EQ(kept.agent_listen_addr, " ");
  EXPECT_EQ(kept.agent_listen_port, 1);
  EXPECT_EQ(kept.agent_pair_token, "t");
}

TEST(SettingsFile, PairTokensAreTwelveLowerHexAndFresh) {
  std::set<std::string> seen;
  // 200 draws must all be distinct; at 48 bits per token, a clash among 200 is very unlikely.
  for (int i = 0; i < 200; ++i) {
    const std::string t = new_pair_token();
    ASSERT_EQ(t.size(), 12u);
    EXPECT_EQ(t.find_first_not_of("0123456789abcdef"), std::string::npos) << t;
    seen.insert(t);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(SettingsFile, FileTextEscapesAndRoundTrips) {
  Config c;
  c.target_ssid = "lab \"5G\" \\ é\t\x01";
  c.target_psk = "p";
  c.client_count = 4294967295u;
  c.monitor_radio = "mon0";
  const std::string text = config_file_text(c);
  EXPECT_NE(text.find("\"target_ssid\": \"lab \\\"5G\\\" \\\\ é\\t\\u0001\","), std::string::npos) << text;
  EXPECT_EQ(text.back(), '}');
  auto back = parse_config_text(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, c);
}

}  // namespace
}  // namespace brelqadin
