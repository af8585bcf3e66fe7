// The file dialogs' options, where a dialog starts for a suggested path, and the answer to the page.

#include "ui/file_dialog.hpp"

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace brelqadin {
namespace {

TEST(FileDialog, StartsWhereTheSuggestedPathPointsWithoutTakingItForMore) {
  testing::TempDir tmp;
  const std::string dir = tmp.path().string();
  std::filesystem::create_directories(tmp.path() / "reports");
  testing::write_file(tmp.path() / "run.json", "{}");
  struct Case {
    std::string path, folder, name;
  } cases[] = {
      {"", "", ""},
      {dir + "/reports", dir + "/reports", ""},   // an existing folder
      {dir + "/reports/", dir + "/reports", ""},  // a trailing "/" names a folder
      {dir + "/reports//", dir + "/reports", ""},
      {dir + "/run.json", dir, "run.json"},  // an existing file: its folder and its name
      {dir + "/new.csv", dir, "new.csv"},    // a file still to be made
      {dir + "/nowhere/new.csv", dir + "/nowhere", "new.csv"},
      {"/", "/", ""},
      {"/report.json", "/", "report.json"},
      {dir + "/reports/..", dir + "/reports/..", ""},  // a directory, as the file system says
      {dir + "/x/..", dir + "/x", ""},                 // names no file
      // Relative to the program's working folder, which means nothing to the operator: the name only.
      {"report.json", "", "report.json"},
      {"a/b/report.json", "", "report.json"},
      {"../../etc/passwd", "", "passwd"},
      {"..", "", ""},
      {"a/", "", ""},
      {"~/report.json", "", "report.json"},
      {"$(reboot).json", "", "$(reboot).json"},
  };
  for (const auto& c : cases) {
    const DialogStart s = dialog_start(c.path);
    EXPECT_EQ(s.folder, c.folder) << c.path;
    EXPECT_EQ(s.name, c.name) << c.path;
  }
}

TEST(FileDialog, FilterPatterns) {
  EXPECT_EQ(filter_pattern("json"), "*.json");
  EXPECT_EQ(filter_pattern("tar.gz"), "*.tar.gz");
  EXPECT_EQ(filter_pattern("*"), "*");
}

TEST(FileDialog, AnswersTheChoiceAsPathsOrNull) {
  struct Case {
    std::vector<std::string> paths;
    bool multiple;
    bool ok;
    std::string text;
  } cases[] = {
      {{}, false, true, "null"},
      {{}, true, true, "null"},
      {{"/tmp/run.json"}, false, true, "\"/tmp/run.json\""},
      {{"/tmp/run.json"}, true, true, "[\"/tmp/run.json\"]"},
      {{"/tmp/a.json", "/tmp/b \"q\"\\.json"}, true, true, R"(["/tmp/a.json","/tmp/b \"q\"\\.json"])"},
      {{"/tmp/Wi-Fi — 6 GHz.json"}, false, true, "\"/tmp/Wi-Fi — 6 GHz.json\""},
      {{"/tmp/new\nline"}, false, true, "\"/tmp/new\\nline\""},
      // A name the page could not use to find the file again is refused, never mended.
      {{"/tmp/a.json", "/tmp/\xFF.json"},
       true,
       false,
       "the chosen path /tmp/\xEF\xBF\xBD.json is not UTF-8 text and cannot be passed on"},
  };
  for (const auto& c : cases) {
    const Answer a = chosen_paths_answer(c.paths, c.multiple);
    EXPECT_EQ(a.ok, c.ok) << c.text;
    EXPECT_EQ(a.text, c.text);
  }
}

}  // namespace
}  // namespace brelqadin
