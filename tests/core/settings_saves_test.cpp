// Saves of the settings file under kill -9: what a killed save leaves behind, and what the next start
// makes of it. Real bq_drive processes, killed at random points of a stream of saves.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <set>

#include "core/settings_store.hpp"
#include "core/unique_fd.hpp"
#include "support/drive_process.hpp"
#include "support/test_support.hpp"

namespace brelqadin {
namespace {

using testing::DriveProcess;
using testing::TempDir;
namespace fs = std::filesystem;

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// The number in "s<n>", or -1.
long ssid_number(const Config& c) {
  return c.target_ssid.size() > 1 && c.target_ssid[0] == 's' ? std::stol(c.target_ssid.substr(1)) : -1;
}

TEST(SettingsSaves, KillsDuringSavesLeaveOnlyTheSettingsFile) {
  struct Case {
    std::string name;
    std::string first_file;  // config.json before the first start; empty for none
    bool planted_debris;     // an abandoned copy from an older save, holding secrets
    std::set<std::string> want;
  };
  const Case cases[] = {
      {"a fresh directory", "", false, {"config.json"}},
      {"an unusable file and old debris", "{\"role\":", true, {"config.json", "config.json.unreadable"}},
  };
  constexpr int kKills = 30;
  constexpr int kSavesPerRun = 40;
  std::mt19937 random(18);
  for (const auto& c : cases) {
    TempDir dir;
    const auto file = dir.path() / "config.json";
    if (!c.first_file.empty()) testing::write_file(file, c.first_file);
    if (c.planted_debris) {
      testing::write_file(dir.path() / ".config.json.Q7x2Lm", R"({"agent_pair_token": "tok-9f3a"})");
      ::chmod((dir.path() / ".config.json.Q7x2Lm").c_str(), 0600);
    }
    long saved_up_to = -1;  // the last save answered before a kill
    long next = 0;
    for (int kill = 0; kill < kKills; ++kill) {
      DriveProcess drive({{"BRELQADIN_DATA_DIR", dir.path().string()}});
      for (int i = 0; i < kSavesPerRun; ++i)
        drive.send("config_set", R"({"cfg":{"target_ssid":"s)" + std::to_string(next + i) +
                                     R"(","target_psk":"psk-77e1","agent_pair_token":"tok-9f3a"}})");
      // Killed after a random number of answers, while the saves that follow are running.
      const int answers = std::uniform_int_distribution<int>(1, 10)(random);
      for (int a = 0; a < answers; ++a) {
        const auto answer = drive.next_answer();
        ASSERT_TRUE(testing::is_ok(answer)) << c.name << ": " << answer.dump();
        saved_up_to = next + a;
      }
      drive.kill();
      next += kSavesPerRun;

      auto on_disk = parse_config_text(testing::read_file(file));
      ASSERT_TRUE(on_disk) << c.name << ": a kill left a settings file that cannot be read";
      EXPECT_GE(ssid_number(*on_disk), saved_up_to) << c.name << ": an answered save was lost";

      // Each start clears what the kill before it left, and saves run one at a time: a kill leaves at most
      // the copy of the save it interrupted.
      int copies_left = 0;
      for (const auto& n : names_in(dir.path())) copies_left += n.starts_with(".config.json.");
      EXPECT_LE(copies_left, 1) << c.name << ": after kill " << kill;
    }

    // One start and nothing else.
    DriveProcess start({{"BRELQADIN_DATA_DIR", dir.path().string()}});
    const auto got = start.call("config_get");
    ASSERT_TRUE(testing::is_ok(got)) << got.dump();
    EXPECT_EQ(names_in(dir.path()), c.want) << c.name;
  }
}

// The start's clean-up removes only our abandoned copies: a copy whose save still runs (it holds the lock)
// and anything not named like our copies are left alone.
TEST(SettingsSaves, AStartRemovesOnlyAbandonedCopies) {
  TempDir dir;
  const auto p = [&](const char* name) { return dir.path() / name; };
  testing::write_file(p("config.json"), "{}");
  for (const char* name : {".config.json.a1B2c3", ".config.json.running", ".config.json.toolong1",
                           ".config.json.ab", ".config.json.ab-c12", "config.json.unreadable", "notes.txt"})
    testing::write_file(p(name), "x");
  fs::create_directory(p(".config.json.Dir123"));
  fs::create_symlink(p("notes.txt"), p(".config.json.Lnk123"));
  testing::write_file(p(".config.json.Run123"), "a save in progress");
  UniqueFd running(::open(p(".config.json.Run123").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_EQ(::flock(running.get(), LOCK_EX), 0);

  remove_abandoned_saves(p("config.json"));

  EXPECT_EQ(
      names_in(dir.path()),
      (std::set<std::string>{"config.json", ".config.json.running", ".config.json.toolong1",
                             ".config.json.ab", ".config.json.ab-c12", "config.json.unreadable", "notes.txt",
                             ".config.json.Dir123", ".config.json.Lnk123", ".config.json.Run123"}));
  running.reset();
  remove_abandoned_saves(p("config.json"));
  EXPECT_FALSE(fs::exists(p(".config.json.Run123"))) << "once its save is gone, the copy is debris";
}

}  // namespace
}  // namespace brelqadin
