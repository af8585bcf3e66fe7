/*
 * Checks read_iperf3_report, which picks an iperf3 JSON report out of stdout or stderr and turns
 * bad output into error text. Also checks json_path_number and report_number, which read numbers
 * along a three-step path. The read cases fix which stream is taken, the errors for empty,
 * error-bearing and result-less output, and the shape of parse errors. A parse error holds a fixed
 * prefix, the JSON reader's own message, a marker, and the first output line cut to 80 characters.
 * The path cases fix that only JSON numbers count and that report_number turns every miss into 0.
 */
#include <gtest/gtest.h>

#include <string>

#include "test_engine/iperf3.hpp"

namespace brelqadin {
namespace {

// A trimmed UDP report with tab indentation. The parse cases cut or extend it to make it
// unreadable.
const std::string kUdpReport = R"({
	"start":	{"connected": [{"socket": 5}], "version": "iperf 3.12"},
	"intervals":	[],
	"end":	{
		"sum":	{"bits_per_second": 49997686.0300816, "jitter_ms": 0.0065, "lost_packets": 0, "packets": 97653,
			"lost_percent": 0, "sender": true}
	}
}
)";

// A refused connection leaves an empty end next to a top-level error string, and the error must be
// reported instead of the missing results.
const std::string kRefused = R"({
	"start":	{"connected": [], "version": "iperf 3.12"},
	"intervals":	[],
	"end":	{
	},
	"error":	"unable to connect to server: Connection refused"
})";

struct ReadCase {
  std::string name;
  std::string out, err;
  std::string error;  // empty: the report reads
};

TEST(Iperf3Report, PicksTheOutputAndReadsOneValue) {
  // Stdout is read when it holds a brace; otherwise stderr is read. White space alone counts as no
  // output. An error member of any JSON type is shown as text. Results need end to be a non-empty
  // object at the root.
  const std::vector<ReadCase> cases{
      {"report on stdout", kUdpReport, "ignored", ""},
      {"report on stderr when stdout holds no brace", "warming up\n", kUdpReport, ""},
      {"both empty", "", "", "iperf3 produced no output"},
      {"both white space", " \n\t", "\r\n ", "iperf3 produced no output"},
      {"stdout without brace, stderr blank", "junk", "  ", "iperf3 produced no output"},
      {"error member", kRefused, "", "iperf3 error: unable to connect to server: Connection refused"},
      {"non-text error member", R"({"end": {}, "error": 3})", "", "iperf3 error: 3"},
      {"empty end", R"({"start": {}, "end": {}})", "", "iperf3 report holds no results"},
      {"no end", R"({"start": {}})", "", "iperf3 report holds no results"},
      {"end not an object", R"({"end": []})", "", "iperf3 report holds no results"},
      {"not an object", "[1, {}]", "", "iperf3 report holds no results"},
      {"numbers of any size are valid JSON", R"({"end": {"sum": {"jitter_ms": 1e-400, "x": 1e400}}})", "",
       ""},
  };
  for (const auto& c : cases) {
    auto r = read_iperf3_report(c.out, c.err);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.name << ": " << (r ? "" : r.error());
    } else {
      // ASSERT ends the case before r.error() is read on a report that did read.
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), c.error) << c.name;
    }
  }
}

struct ParseCase {
  std::string name;
  std::string out, err;
  std::string output_part;  // what follows " — output: "
};

TEST(Iperf3Report, UnreadableOutputNamesTheReaderErrorAndTheFirstLine) {
  // Two-byte characters: the cut counts characters, not bytes.
  std::string wide, wide_80;
  // Ninety two-byte characters make the line longer than 80 characters. The expected text is the
  // brace plus 79 of them, 80 characters in all.
  for (int i = 0; i < 90; ++i) wide += "\xC3\xA9";
  for (int i = 0; i < 80; ++i) wide_80 += "\xC3\xA9";
  // Only the first line, without its carriage return, is shown. A truncated report and one with
  // trailing text both show just "{", while "{} {}" shows whole.
  const std::vector<ParseCase> cases{
      {"stderr line", "", "iperf3: error - unable to connect\n", "iperf3: error - unable to connect"},
      {"carriage return dropped", "", "bad things\r\nmore", "bad things"},
      {"long first line cut to 80", std::string(100, 'x') + "{", "", std::string(80, 'x')},
      {"cut counts characters", "{" + wide, "", "{" + wide_80.substr(0, 79 * 2)},
      {"truncated report", kUdpReport.substr(0, 200), "", "{"},
      {"trailing characters", kUdpReport + "done", "", "{"},
      {"two values", "{} {}", "", "{} {}"},
  };
  for (const auto& c : cases) {
    auto r = read_iperf3_report(c.out, c.err);
    ASSERT_FALSE(r) << c.name;
    const std::string prefix = "iperf3 JSON parse: ";
    const std::string marker = " — output: ";
    // rfind at position 0 only matches a message that starts with the prefix.
    EXPECT_EQ(r.error().rfind(prefix, 0), 0u) << c.name << ": " << r.error();
    // Searching from the end takes what follows the last marker as the output part.
    const auto at = r.error().rfind(marker);
    ASSERT_NE(at, std::string::npos) << c.name;
    // A marker directly after the prefix would leave no reader message between them.
    EXPECT_GT(at, prefix.size()) << c.name << ": the reader's message is missing";
    EXPECT_EQ(r.error().substr(at + marker.size()), c.output_part) << c.name;
  }
}

TEST(Iperf3Report, PathNumbers) {
  // Text, true, null, a missing key, a wrong branch and an array indexed by name all give nullopt.
  // report_number turns each of them into 0.0.
  const auto report = nlohmann::json::parse(
      R"({"end": {"sum_sent": {"retransmits": 12, "bits_per_second": 9.5e8, "neg": -3, "text": "1", "flag": true,
                               "nothing": null}, "list": [1]}})");
  struct Case {
    std::array<std::string_view, 3> path;
    std::optional<double> want;
  };
  const std::vector<Case> cases{
      {{"end", "sum_sent", "retransmits"}, 12.0},
      {{"end", "sum_sent", "bits_per_second"}, 9.5e8},
      {{"end", "sum_sent", "neg"}, -3.0},
      {{"end", "sum_sent", "text"}, std::nullopt},
      {{"end", "sum_sent", "flag"}, std::nullopt},
      {{"end", "sum_sent", "nothing"}, std::nullopt},
      {{"end", "sum_sent", "missing"}, std::nullopt},
      {{"end", "sum", "bits_per_second"}, std::nullopt},
      {{"end", "list", "0"}, std::nullopt},
      {{"start", "sum", "x"}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_path_number(report, c.path), c.want) << c.path[1] << "/" << c.path[2];
    EXPECT_EQ(report_number(report, c.path), c.want.value_or(0.0));
  }
  // A root that is not an object also gives nullopt.
  EXPECT_EQ(json_path_number(nlohmann::json(5), {"a", "b", "c"}), std::nullopt);

  // Read from text: too small is 0, too large is refused where it is taken.
  const auto sized =
      read_iperf3_report(R"({"end": {"sum": {"jitter_ms": 1e-400, "lost_percent": 1e400}}})", "");
  ASSERT_TRUE(sized) << sized.error();
  EXPECT_EQ(json_path_number(*sized, {"end", "sum", "jitter_ms"}), 0.0);
  // The read itself succeeded above, so the out-of-range value is rejected only when
  // json_path_number takes it.
  EXPECT_EQ(json_path_number(*sized, {"end", "sum", "lost_percent"}), std::nullopt);
}

}  // namespace
}  // namespace brelqadin
