// What a start brings back from the last run: the settings file and nothing else.

#include <gtest/gtest.h>

#include <filesystem>

#include "support/test_support.hpp"

namespace brelqadin {
namespace {

using testing::drive_line;
using testing::run_drive;
using testing::TempDir;
namespace fs = std::filesystem;

TEST(Startup, OnlyTheSettingsSurviveARestart) {
  TempDir dir;
  const std::map<std::string, std::string> env{{"BRELQADIN_DATA_DIR", dir.path().string()}};
  auto first = run_drive(
      drive_line("stations_create_batch", R"({"req":{"radio_iface":"w","count":3,"ssid":"lab"}})") +
          drive_line("traffic_start", R"({"cfg":{"proto":"tcp","target_host":"h","target_port":1}})") +
          drive_line("monitor_start", R"({"iface":"mon0","channel":36})") +
          drive_line("tests_run", R"({"testId":"ax_twt"})") + drive_line("tests_cancel") +
          drive_line("role_set", R"({"role":"console"})"),
      env);
  ASSERT_EQ(first.lines.size(), 6u);
  for (const auto& l : first.lines) ASSERT_EQ(l.rfind("{\"ok\":", 0), 0u) << l;

  struct Case {
    const char* cmd;
    const char* want;
  };
  const Case cases[] = {
      {"role_get", R"({"ok":"console"})"},
      {"stations_list", R"({"ok":[]})"},
      {"traffic_status",
       R"({"ok":{"running":false,"started_at":null,"proto":null,"aggregate_mbps":0.0,"per_client_mbps":[],"error":null}})"},
      {"tests_active", R"({"ok":null})"},
      {"reports_list", R"({"ok":[]})"},
      {"baseline_results", R"({"ok":[]})"},
      {"criteria_results", R"({"ok":[]})"},
  };
  std::string input;
  for (const auto& c : cases) input += drive_line(c.cmd);
  auto second = run_drive(input, env);
  ASSERT_EQ(second.lines.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(second.lines[i], cases[i].want) << cases[i].cmd;
}

TEST(Startup, DataDirVariableThatIsEmptyOrNotUtf8IsNotUsed) {
  for (const std::string& value : {std::string(), std::string("\xff\xfe")}) {
    TempDir home, cwd;
    const fs::path named = value.empty() ? fs::path() : cwd.path() / value;
    auto r = run_drive(drive_line("role_set", R"({"role":"agent"})"),
                       {{"BRELQADIN_DATA_DIR", named.string()}, {"XDG_DATA_HOME", home.path().string()}});
    ASSERT_EQ(r.lines.size(), 1u);
    EXPECT_EQ(r.lines[0], R"({"ok":null})");
    EXPECT_TRUE(fs::exists(home.path() / "brelqadin" / "config.json")) << value;
    if (!named.empty()) {
      EXPECT_FALSE(fs::exists(named)) << "a variable that is not UTF-8 names nothing";
    }
  }
}

}  // namespace
}  // namespace brelqadin
