// Settings, role and token commands through the real start-up and dispatcher (bq_drive).

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "core/settings_store.hpp"
#include "json/reader.hpp"
#include "support/test_support.hpp"

namespace brelqadin {
namespace {

using testing::drive_line;
using testing::read_file;
using testing::run_drive;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

// Points the settings at the test's own temporary directory, so each run starts from an empty data
// folder unless the test puts a file there first.
std::map<std::string, std::string> env_for(const TempDir& d) {
  return {{"BRELQADIN_DATA_DIR", d.path().string()}};
}

// Parses one reply line; anything that is not JSON with an "ok" key is recorded as a failure and
// yields JSON null, so the test goes on.
nlohmann::json ok_value(const std::string& line) {
  auto v = json::parse_value(line);
  EXPECT_TRUE(v && v->contains("ok")) << line;
  return v && v->contains("ok") ? (*v)["ok"] : nlohmann::json();
}

// getline also returns a last line that has no trailing newline, which the settings file's closing
// brace does not have.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Setting only the role still writes every field, in a fixed order, indented by two spaces, with
// no trailing newline.
TEST(SettingsCommands, RoleSetWritesTheWholeFileInOrder) {
  TempDir dir;
  auto r =
      run_drive(drive_line("role_set", R"({"role":"console"})") + drive_line("config_get"), env_for(dir));
  ASSERT_EQ(r.lines.size(), 2u);
  EXPECT_EQ(r.lines[0], R"({"ok":null})");
  const auto cfg = ok_value(r.lines[1]);
  // The token is random at start, so it is read back from config_get to build the expected text.
  const std::string token = cfg["agent_pair_token"];

  const std::string text = read_file(dir.path() / "config.json");
  const std::string want =
      "{\n  \"role\": \"console\",\n  \"agent_listen_addr\": \"0.0.0.0\",\n"
      "  \"agent_listen_port\": 7745,\n  \"agent_pair_token\": \"" +
      token +
      "\",\n  \"console_agent_addr\": \"\",\n  \"console_agent_port\": 0,\n"
      "  \"console_pair_token\": \"\",\n  \"target_ssid\": \"\",\n  \"target_psk\": \"\",\n"
      "  \"target_band\": \"\",\n  \"target_channel\": null,\n"
      "  \"target_bandwidth_mhz\": null,\n  \"setup_mode\": \"over_the_air\",\n"
      "  \"primary_radio\": null,\n  \"monitor_radio\": null,\n  \"client_count\": 0,\n"
      "  \"traffic_profile\": \"\",\n  \"theme\": null\n}";
  EXPECT_EQ(text, want);
  // Twenty lines: the opening brace, the 18 fields one per line, and the closing brace.
  EXPECT_EQ(lines_of(text).size(), 20u);

  // Secrets live here: the file is the owner's alone, and so is a directory we created.
  struct stat st {};
  ASSERT_EQ(::stat((dir.path() / "config.json").c_str(), &st), 0);
  // Only the owner's read and write bits may be set.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Two separate starts with no settings file: reads report the defaults, and nothing is saved
// between them.
TEST(SettingsCommands, NoFileMeansDefaultsFreshTokenAndNothingWritten) {
  TempDir dir;
  auto first = run_drive(drive_line("config_get") + drive_line("role_get"), env_for(dir));
  auto second = run_drive(drive_line("config_get"), env_for(dir));
  ASSERT_EQ(first.lines.size(), 2u);
  const auto a = ok_value(first.lines[0]);
  const auto b = ok_value(second.lines[0]);
  EXPECT_EQ(a["role"], "unset");
  EXPECT_EQ(a["agent_listen_addr"], "0.0.0.0");
  EXPECT_EQ(a["agent_listen_port"], 7745);
  EXPECT_EQ(first.lines[1], R"({"ok":"unset"})");
  // Each start makes its own token in memory; had the first start saved one, the second would
  // report the same token.
  EXPECT_NE(a["agent_pair_token"], b["agent_pair_token"]);
  EXPECT_FALSE(fs::exists(dir.path() / "config.json"));
}

// A file with an empty address, port 0 and an empty token: start-up fills these in memory, and
// only a save would write them.
TEST(SettingsCommands, FixupsApplyInMemoryButTheFileKeepsItsValues) {
  TempDir dir;
  const std::string text = R"({"agent_listen_addr":"","agent_listen_port":0,"agent_pair_token":""})";
  write_file(dir.path() / "config.json", text);
  auto r = run_drive(drive_line("config_get"), env_for(dir));
  const auto cfg = ok_value(r.lines.at(0));
  EXPECT_EQ(cfg["agent_listen_addr"], "0.0.0.0");
  EXPECT_EQ(cfg["agent_listen_port"], 7745);
  // The filled-in token is a fresh 12-character one.
  EXPECT_EQ(cfg["agent_pair_token"].get<std::string>().size(), 12u);
  EXPECT_EQ(read_file(dir.path() / "config.json"), text);
}

// config_set replaces the whole record with the one sent, fields left out take their defaults, and
// no fix-ups run on it.
TEST(SettingsCommands, ConfigSetSavesAsSentWithoutFixups) {
  TempDir dir;
  auto r = run_drive(drive_line("config_set", R"({"cfg":{"agent_listen_port":0,"target_psk":"s3cret"}})") +
                         drive_line("config_get"),
                     env_for(dir));
  ASSERT_EQ(r.lines.size(), 2u);
  EXPECT_EQ(r.lines[0], R"({"ok":null})");
  const auto cfg = ok_value(r.lines[1]);
  EXPECT_EQ(cfg["agent_listen_port"], 0);
  // The sent cfg had no token, so the one start-up made is gone: the record is replaced, not
  // merged.
  EXPECT_EQ(cfg["agent_pair_token"], "");
  auto saved = parse_config_text(read_file(dir.path() / "config.json"));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->agent_listen_port, 0);
  EXPECT_EQ(saved->target_psk, "s3cret");

  // The next start listens on the default port while the file still holds 0.
  auto next = run_drive(drive_line("config_get"), env_for(dir));
  // Fix-ups run only at start-up, so the new run fills the port in memory and leaves the file's 0
  // as it is.
  EXPECT_EQ(ok_value(next.lines.at(0))["agent_listen_port"], 7745);
  EXPECT_EQ(parse_config_text(read_file(dir.path() / "config.json"))->agent_listen_port, 0);
}

// All commands go through one run, and each must produce exactly its own reply line, in input
// order. The cases cover a wrong-case variant, a wrong-case key, a null, an array instead of a
// map, a float and a negative number where integers are needed, a string where a struct is needed,
// a bytes payload, an unknown command, and an extra key that role_get ignores.
TEST(SettingsCommands, ArgumentRefusals) {
  TempDir dir;
  struct Case {
    std::string line;
    std::string want;
  };
  const Case cases[] = {
      {drive_line("role_set", R"({"role":"Agent"})"),
       R"({"err":"invalid args `role` for command `role_set`: unknown variant `Agent`, expected one of `agent`, `console`, `unset`"})"},
      {drive_line("role_set", R"({"Role":"agent"})"),
       R"({"err":"invalid args `role` for command `role_set`: command role_set missing required key role"})"},
      {drive_line("role_set", R"({"role":null})"),
       R"({"err":"invalid args `role` for command `role_set`: invalid type: null, expected string or map"})"},
      {drive_line("role_set", "[\"agent\"]"),
       R"({"err":"invalid args `role` for command `role_set`: command role_set missing required key role"})"},
      {drive_line("config_set", R"({"cfg":{"agent_listen_port":7745.0}})"),
       R"({"err":"invalid args `cfg` for command `config_set`: invalid type: floating point `7745.0`, expected u16"})"},
      {drive_line("config_set", R"({"cfg":{"client_count":-1}})"),
       R"({"err":"invalid args `cfg` for command `config_set`: invalid value: integer `-1`, expected u32"})"},
      {drive_line("config_set", R"({"cfg":"x"})"),
       R"({"err":"invalid args `cfg` for command `config_set`: invalid type: string \"x\", expected struct Config"})"},
      {R"({"cmd":"role_set","args":{"role":"agent"},"bytes":true})"
       "\n",
       R"({"err":"invalid args `role` for command `role_set`: command role_set expected a value for key role but the IPC call used a bytes payload"})"},
      {drive_line("no_such_command"), R"({"err":"Command no_such_command not found"})"},
      {drive_line("role_get", R"({"extra":1})"), R"({"ok":"unset"})"},
      {drive_line("role_default"), R"({"ok":"console"})"},
      {drive_line("app_version"), R"({"ok":"0.1.0"})"},
      {drive_line("platform_info"), R"({"ok":{"arch":"x86_64","linux":true,"os":"linux"}})"},
  };
  std::string input;
  for (const auto& c : cases) input += c.line;
  auto r = run_drive(input, env_for(dir));
  // One reply per input line, none dropped and none extra.
  ASSERT_EQ(r.lines.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(r.lines[i], cases[i].want) << cases[i].line;
  // No refused call saves, and read-only calls never create the file.
  EXPECT_FALSE(fs::exists(dir.path() / "config.json")) << "refused calls change nothing";
}

// The data folder path names a regular file, so every save fails, and each command leaves
// something different in memory.
TEST(SettingsCommands, FailedSavesReportTheOsErrorAndKeepTheRightMemory) {
  TempDir dir;
  // A data directory path that is a regular file cannot hold the settings, even for root.
  const auto blocked = dir.path() / "not-a-dir";
  write_file(blocked, "x");
  auto r = run_drive(drive_line("config_set", R"({"cfg":{"target_ssid":"new"}})") + drive_line("config_get") +
                         drive_line("role_set", R"({"role":"console"})") + drive_line("role_get") +
                         drive_line("pair_token_rotate") + drive_line("config_get"),
                     {{"BRELQADIN_DATA_DIR", blocked.string()}});
  // Six commands, six replies: each failed save still answers with an error line and the run goes
  // on.
  ASSERT_EQ(r.lines.size(), 6u);
  // The OS text, the data folder and how to start with another one.
  const std::string err =
      "{\"err\":\"Not a directory (os error 20) \u2014 the settings cannot be saved in the "
      "data folder " +
      blocked.string() + ". To use another folder, start Brelqadin with BRELQADIN_DATA_DIR set to it.\"}";
  // Error 20 is ENOTDIR on Linux, the error a path through a regular file gives.
  EXPECT_EQ(r.lines[0], err);
  // config_set fails before it changes memory, so the SSID stays at its default.
  EXPECT_EQ(ok_value(r.lines[1])["target_ssid"], "") << "config_set leaves memory unchanged";
  EXPECT_EQ(r.lines[2], err);
  EXPECT_EQ(r.lines[3], R"({"ok":"console"})") << "role_set keeps the new role in memory";
  EXPECT_EQ(r.lines[4], err);
  // This config_get ran after the failed config_set, so it still holds the start-up token, the
  // baseline for the rotation.
  const auto before = ok_value(r.lines[1])["agent_pair_token"];
  EXPECT_NE(ok_value(r.lines[5])["agent_pair_token"], before) << "the rotated token stays in memory";
}

// A rotation replies with the new token, and both memory and the file then hold it.
TEST(SettingsCommands, PairTokenRotateSavesTheNewToken) {
  TempDir dir;
  auto r = run_drive(drive_line("pair_token_rotate") + drive_line("config_get"), env_for(dir));
  ASSERT_EQ(r.lines.size(), 2u);
  const std::string token = ok_value(r.lines[0]);
  EXPECT_EQ(token.size(), 12u);
  // Lower-case hex only; an upper-case digit would fail here.
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(ok_value(r.lines[1])["agent_pair_token"], token);
  EXPECT_EQ(parse_config_text(read_file(dir.path() / "config.json"))->agent_pair_token, token);
}

// An empty BRELQADIN_DATA_DIR counts as unset, so the settings go to a brelqadin folder under
// XDG_DATA_HOME instead.
TEST(SettingsCommands, EmptyDataDirVariableMeansUnset) {
  TempDir home;
  auto r = run_drive(drive_line("role_set", R"({"role":"agent"})"),
                     {{"BRELQADIN_DATA_DIR", ""}, {"XDG_DATA_HOME", home.path().string()}});
  EXPECT_EQ(r.lines.at(0), R"({"ok":null})");
  EXPECT_TRUE(fs::exists(home.path() / "brelqadin" / "config.json"));
  struct stat st {};
  ASSERT_EQ(::stat((home.path() / "brelqadin").c_str(), &st), 0);
  // The folder the program creates is the owner's alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// With BRELQADIN_DATA_DIR, XDG_DATA_HOME and HOME all empty, the fallback is a brelqadin folder
// under TMPDIR; here that name is a symlink to another directory, and the save must be refused.
TEST(SettingsCommands, TempFolderFallbackThatIsNotOursIsRefused) {
  TempDir tmp, elsewhere;
  // The link points at a real directory this user owns, so only the link itself sets it apart.
  fs::create_directory_symlink(elsewhere.path(), tmp.path() / "brelqadin");
  auto r =
      run_drive(drive_line("role_set", R"({"role":"agent"})"),
                {{"BRELQADIN_DATA_DIR", ""}, {"XDG_DATA_HOME", ""}, {"HOME", ""}, {"TMPDIR", tmp.path()}});
  ASSERT_EQ(r.lines.size(), 1u);
  EXPECT_NE(r.lines[0].find("is not a directory owned by this user"), std::string::npos) << r.lines[0];
  // The refused save wrote nothing through the link.
  EXPECT_FALSE(fs::exists(elsewhere.path() / "config.json"));
}

// Forty rounds of three saving commands run with --concurrent, so saves can overlap; afterwards
// the file must still be one whole record, the same one as in memory.
TEST(SettingsCommands, OverlappingSavesLeaveTheFileEqualToMemory) {
  TempDir dir;
  std::string input;
  for (int i = 0; i < 40; ++i) {
    input += drive_line("config_set", R"({"cfg":{"target_ssid":"ssid-)" + std::to_string(i) + R"("}})");
    input += drive_line("role_set", i % 2 ? R"({"role":"agent"})" : R"({"role":"console"})");
    input += drive_line("pair_token_rotate");
  }
  input += "{\"barrier\":true}\n" + drive_line("config_get");
  auto r = run_drive(input, env_for(dir), {"--concurrent"});
  // 120 command replies plus the final config_get; the barrier line gives no reply of its own.
  ASSERT_EQ(r.lines.size(), 121u);
  auto file = parse_config_text(read_file(dir.path() / "config.json"));
  ASSERT_TRUE(file) << "the file is always one whole record";
  EXPECT_EQ(r.lines.back(), "{\"ok\":" + json::to_text(*file) + "}")
      << "the file equals the record in memory";
}

// A file start-up could not use keeps the operator's settings: the first save moves it aside whole, says
// where on stderr (never what it holds), and later saves leave it alone.
TEST(SettingsCommands, FirstSaveKeepsAnUnusableFileAside) {
  // Values held by the unusable file; the stderr note must never contain them.
  const std::string secrets =
      R"("agent_pair_token":"tok-9f3a","console_agent_addr":"10.1.2.3","target_ssid":"lab","target_psk":"psk-77e1")";
  enum class Kind { text, fifo };
  struct Case {
    std::string name;
    Kind kind;
    std::string text;
    std::string save;  // the command line that saves
    std::string prefix;
  };
  // Five ways the settings path can be unusable: a value out of range, a wrong-case role, invalid
  // UTF-8, truncated JSON, and a FIFO instead of a file. The prefix is [agent] only where the save
  // sets role agent, and every other case expects [console].
  const Case cases[] = {
      {"a port out of range", Kind::text, "{" + secrets + R"(,"agent_listen_port":70000})",
       drive_line("config_set", R"({"cfg":{"target_ssid":"new"}})"), "[console] "},
      {"an agent's file with a bad role", Kind::text, "{" + secrets + R"(,"role":"Agent"})",
       drive_line("role_set", R"({"role":"agent"})"), "[agent] "},
      {"not UTF-8", Kind::text, "{" + secrets + ",\"theme\":\"\xff\"}", drive_line("pair_token_rotate"),
       "[console] "},
      {"cut short", Kind::text, "{" + secrets, drive_line("role_set", R"({"role":"console"})"), "[console] "},
      {"a FIFO", Kind::fifo, "", drive_line("pair_token_rotate"), "[console] "},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto file = dir.path() / "config.json";
    const auto aside = dir.path() / "config.json.unreadable";
    // A FIFO takes the file's place; text files get mode 0644, so the 0600 check below shows that
    // the moved file was narrowed.
    if (c.kind == Kind::fifo) {
      ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0);
    } else {
      write_file(file, c.text);
      ::chmod(file.c_str(), 0644);
    }
    // An older aside file already exists, and the first save must replace it.
    write_file(aside, "an older one");

    // Start-up still answers the defaults, silently.
    auto r = run_drive(drive_line("config_get") + c.save + c.save + drive_line("config_get"), env_for(dir),
                       {}, std::chrono::seconds(30));
    ASSERT_FALSE(r.timed_out) << c.name;
    ASSERT_EQ(r.lines.size(), 4u) << c.name;
    // The bad file's address was not picked up, so start-up used the defaults.
    EXPECT_EQ(ok_value(r.lines[0])["console_agent_addr"], "") << c.name;
    EXPECT_EQ(r.lines[1].rfind("{\"ok\":", 0), 0u) << c.name << ": " << r.lines[1];
    EXPECT_EQ(r.lines[2].rfind("{\"ok\":", 0), 0u) << c.name << ": " << r.lines[2];

    if (c.kind == Kind::fifo) {
      EXPECT_TRUE(fs::is_fifo(aside)) << c.name;
    } else {
      // The aside file now holds the bad text, not "an older one" and not the first save's output.
      EXPECT_EQ(read_file(aside), c.text) << c.name << ": kept whole, and only by the first save";
    }
    struct stat st {};
    ASSERT_EQ(::stat(aside.c_str(), &st), 0) << c.name;
    // The moved file is the owner's alone, whatever mode it had before.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << c.name;
    auto saved = parse_config_text(read_file(file));
    ASSERT_TRUE(saved) << c.name << ": the saves wrote a whole record";
    // After two saves the file equals the record in memory.
    EXPECT_EQ("{\"ok\":" + json::to_text(*saved) + "}", r.lines[3]) << c.name;

    // All of stderr is one line, so only the first save reports the move, and the line names both
    // paths.
    EXPECT_EQ(r.err, c.prefix + "settings file " + file.string() +
                         " could not be read at start-up; moved it to " + aside.string() + " before saving\n")
        << c.name;
    // Neither the token nor the key from the unusable file reaches stderr.
    EXPECT_EQ(r.err.find("tok-9f3a"), std::string::npos);
    EXPECT_EQ(r.err.find("psk-77e1"), std::string::npos);
  }
}

// A missing file, or one start-up could use, is saved over in place: nothing is moved aside or
// reported, and role_set keeps the other fields it read, such as the SSID.
TEST(SettingsCommands, UsableOrMissingFilesAreNotMovedAside) {
  for (const bool present : {false, true}) {
    TempDir dir;
    if (present) write_file(dir.path() / "config.json", R"({"target_ssid":"lab"})");
    auto r = run_drive(drive_line("role_set", R"({"role":"agent"})"), env_for(dir));
    EXPECT_EQ(r.lines.at(0), R"({"ok":null})");
    EXPECT_FALSE(fs::exists(dir.path() / "config.json.unreadable")) << present;
    EXPECT_EQ(r.err, "") << present;
    EXPECT_EQ(parse_config_text(read_file(dir.path() / "config.json"))->target_ssid, present ? "lab" : "");
  }
}

// A settings path that is no regular file never blocks the start: a FIFO nobody writes is unusable.
TEST(SettingsCommands, AFifoForSettingsDoesNotHoldUpTheStart) {
  // A FIFO with no writer stands where the settings file should be.
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir.path() / "config.json").c_str(), 0600), 0);
  // The 30-second limit reports a start-up that blocked on the FIFO as timed_out.
  auto r = run_drive(drive_line("role_get"), env_for(dir), {}, std::chrono::seconds(30));
  EXPECT_FALSE(r.timed_out) << "start-up waited on the FIFO";
  ASSERT_EQ(r.lines.size(), 1u);
  // The FIFO counts as unusable, so the role is the default.
  EXPECT_EQ(r.lines[0], R"({"ok":"unset"})");
  EXPECT_TRUE(fs::is_fifo(dir.path() / "config.json")) << "nothing is written without a save";
}

}  // namespace
}  // namespace brelqadin
