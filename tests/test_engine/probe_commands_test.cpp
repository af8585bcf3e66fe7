// The four probe commands through the real dispatcher in bq_drive, against an echo in this test.

#include <gtest/gtest.h>

#include "core/config.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "support/test_support.hpp"
#include "test_engine/test_udp_echo.hpp"

namespace brelqadin {
namespace {

using testing::drive_line;
using testing::TempDir;

// Each call hands the input lines to testing::run_drive with BRELQADIN_DATA_DIR set to this
// object's own temp dir, so results stored during one run stay apart from those of every other
// Drive.
struct Drive {
  TempDir data;
  std::vector<nlohmann::json> run(const std::string& input) {
    auto r = testing::run_drive(input, {{"BRELQADIN_DATA_DIR", data.path().string()}});
    EXPECT_EQ(r.exit_code, 0);
    std::vector<nlohmann::json> out;
    for (const auto& line : r.lines) {
      auto v = json::parse_value(line);
      EXPECT_TRUE(v.has_value()) << line;
      // Lines with an "event" key are dropped, so the returned vector holds one answer per command
      // in input order, and the tests index it by command position. A line that fails to parse is
      // flagged and also left out, which the callers' size checks then catch.
      if (v && !v->contains("event")) out.push_back(*v);
    }
    return out;
  }
};

// Builds a config_set line that makes the drive a console aimed at addr and port, with no pair
// token set; its answer comes first, which is why the tests below read their probe answers from
// index 1 on.
std::string pair_with(const std::string& addr, std::uint16_t port) {
  Config c;
  c.role = Role::console;
  c.console_agent_addr = addr;
  c.console_agent_port = port;
  return drive_line("config_set", "{\"cfg\":" + json::to_text(c) + "}");
}

TEST(ProbeCommands, NotPairedAnswersAndStoresNotConfigured) {
  Drive d;
  // With no pairing, the probe answers not_configured instead of err, criteria_results shows the
  // stored copy, and a null params runs with defaults rather than being refused.
  const auto a = d.run(drive_line("probe_basic_latency") + drive_line("criteria_results") +
                       drive_line("wifi8_rel_p999_latency_run", R"({"params":null})"));
  ASSERT_EQ(a.size(), 3u);
  const auto& r = a[0]["ok"];
  EXPECT_EQ(r["test_id"], "basic_probe_latency");
  EXPECT_EQ(r["status"], "not_configured");
  EXPECT_EQ(r["message"],
            "Console is not paired with an Agent yet — set console_agent_addr and port on the Settings → "
            "Connection tab.");
  EXPECT_EQ(r["metrics"], nlohmann::json::object());
  EXPECT_TRUE(r["evidence"].is_null());
  ASSERT_EQ(a[1]["ok"].size(), 1u);
  // The stored result equals the answer field for field.
  EXPECT_EQ(a[1]["ok"][0], r);
  // The test id is the command name without its _run suffix.
  EXPECT_EQ(a[2]["ok"]["test_id"], "wifi8_rel_p999_latency");
  EXPECT_EQ(a[2]["ok"]["status"], "not_configured");
}

TEST(ProbeCommands, BadTargetText) {
  Drive d;
  // A host name is not a literal socket address, so the target text is refused before anything is
  // sent.
  const auto a = d.run(pair_with("agent.lan", 65535) + drive_line("wifi8_rel_p95_latency_run"));
  ASSERT_EQ(a.size(), 2u);
  // A bad target gives an ok answer holding a fail result, not an err answer.
  EXPECT_EQ(a[1]["ok"]["status"], "fail");
  EXPECT_EQ(a[1]["ok"]["message"], "bad echo target agent.lan:65535 — invalid socket address syntax");
}

TEST(ProbeCommands, UnreadableParamsRunNothing) {
  struct Case {
    std::string args;
    std::string part;  // of the refusal text
  };
  // The string and the number are not a params object; three array items are one too many for the
  // two fields; -1 and 4294967296 (2^32, one past the largest u32) are out of range; a string
  // duration has the wrong type.
  const std::vector<Case> cases{
      {R"({"params":"fast"})", "struct ProbeParams"},
      {R"({"params":5})", "struct ProbeParams"},
      {R"({"params":[1,2,3]})", "invalid length 3"},
      {R"({"params":{"rate_pps":-1}})", "invalid value"},
      {R"({"params":{"rate_pps":4294967296}})", "u32"},
      {R"({"params":{"duration_ms":"long"}})", "invalid type"},
  };
  std::string input;
  for (const auto& c : cases) input += drive_line("probe_basic_latency", c.args);
  input += drive_line("criteria_results");
  Drive d;
  const auto a = d.run(input);
  // Each refusal is still one answer, so there are six errs plus the final result list, and that
  // list is empty: no refused run stored anything.
  ASSERT_EQ(a.size(), cases.size() + 1);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    ASSERT_TRUE(a[i].contains("err")) << cases[i].args << ": " << a[i];
    EXPECT_NE(a[i]["err"].get<std::string>().find(cases[i].part), std::string::npos)
        << cases[i].args << ": " << a[i]["err"];
  }
  EXPECT_EQ(a.back()["ok"], nlohmann::json::array());
}

TEST(ProbeCommands, ProbeAnEchoWithParams) {
  testing::TestEcho echo;
  // The probe aims at the paired port plus one, as the expected message prefix shows, so pairing
  // one below the echo's port makes the echo the target.
  const auto port = static_cast<std::uint16_t>(echo.port() - 1);
  Drive d;
  const auto a = d.run(pair_with("127.0.0.1", port) +
                       drive_line("probe_basic_latency", R"({"params":{"rate_pps":200,"duration_ms":500}})") +
                       drive_line("probe_basic_latency", R"({"params":[1,0]})"));
  ASSERT_EQ(a.size(), 3u);
  const auto& r = a[1]["ok"];
  const auto& m = r["metrics"];
  // The basic probe's thresholds (p95 20 / 50 ms, loss 1 / 5 %) on the run's own figures: the latency a
  // busy machine gives is not the test's to choose.
  const double p95 = m["p95_ms"].get<double>(), loss = m["loss_pct"].get<double>();
  // For example p95 30 ms with 0 % loss misses the pass limit of 20 ms but meets the warn limit of
  // 50 ms, so the verdict is "warn".
  const char* verdict = p95 <= 20 && loss <= 1 ? "pass" : p95 <= 50 && loss <= 5 ? "warn" : "fail";
  EXPECT_EQ(r["status"], verdict) << r;
  EXPECT_GT(m["sent"].get<double>(), 0);
  // 200 datagrams a second for 500 ms allows at most 100.
  EXPECT_LE(m["sent"].get<double>(), 100);
  EXPECT_EQ(m["received"], m["sent"]);
  EXPECT_EQ(m["rate_pps"], 200.0);
  const std::string prefix = "127.0.0.1:" + std::to_string(echo.port()) + " · wire smoke · unloaded · ";
  EXPECT_EQ(r["message"].get<std::string>().rfind(prefix, 0), 0u) << r["message"];
  // An array gives the fields in order: rate 1, duration 0 -> 100 ms at 1 datagram per second.
  EXPECT_EQ(a[2]["ok"]["metrics"]["sent"], 1.0);
  // The rate given in the array is reported back as given.
  EXPECT_EQ(a[2]["ok"]["metrics"]["rate_pps"], 1.0);
}

TEST(ProbeCommands, ARunTooLongToNumberIsAFailResult) {
  // 74,566 datagrams a second for the endurance run's 30 minutes is more than one run numbers.
  testing::TestEcho echo;
  Drive d;
  const auto a = d.run(pair_with("127.0.0.1", static_cast<std::uint16_t>(echo.port() - 1)) +
                       drive_line("wifi8_rel_stress_endurance_run", R"({"params":{"rate_pps":74566}})") +
                       drive_line("criteria_results"));
  ASSERT_EQ(a.size(), 3u);
  const auto& r = a[1]["ok"];
  EXPECT_EQ(r["test_id"], "wifi8_rel_stress_endurance");
  EXPECT_EQ(r["status"], "fail");
  // 74566 × 1800 s is 134,218,800, and the message counts one more; the limit is 2^27. At 74565
  // pps the count would be 134,217,001, under the limit, so 74566 is the lowest rate refused.
  EXPECT_EQ(
      r["message"],
      "bucketed probe failed: 74566 pps for 1800000 ms may send 134218801 datagrams, above the limit of "
      "134217728 per run");
  // The refusal is stored like any other result.
  EXPECT_EQ(a[2]["ok"], nlohmann::json::array({r}));
  // The echo saw nothing, so the count is checked before any datagram goes out.
  EXPECT_EQ(echo.echoed(), 0u);
}

TEST(ProbeCommands, LoadedRunsOnAnUnlinkedConsole) {
  testing::TestEcho echo;
  const auto port = static_cast<std::uint16_t>(echo.port() - 1);
  Drive d;
  // Paired by config but with no agent link, so every load request fails on the link.
  const auto a = d.run(pair_with("127.0.0.1", port) +
                       drive_line("wifi8_rel_p95_latency_run", R"({"params":{"duration_ms":300}})") +
                       drive_line("wifi8_rel_stress_endurance_run", R"({"params":{"duration_ms":3000}})"));
  ASSERT_EQ(a.size(), 3u);
  // The single load's one request fails at once: the probe goes on, the tag shows the link's error.
  const auto& single = a[1]["ok"];
  EXPECT_EQ(single["test_id"], "wifi8_rel_p95_latency");
  // The link's error text is cut short inside the tag, so the match ends mid-word at "agen".
  EXPECT_NE(single["message"].get<std::string>().find(" · UHR under load (p95 target ≤ 5 ms) · load[error: "
                                                      "cycle 1: console not connected — pair to an agen] · "),
            std::string::npos)
      << single["message"];
  // Both the failed request here and the unknown tag below give load_status_code 5.
  EXPECT_EQ(single["metrics"]["load_status_code"], 5.0);
  EXPECT_GT(single["metrics"]["received"].get<double>(), 0);
  // 3 s of cycles leaves less than 5 s before the deadline: no request, one bucket.
  const auto& endurance = a[2]["ok"];
  EXPECT_EQ(endurance["test_id"], "wifi8_rel_stress_endurance");
  EXPECT_NE(endurance["message"].get<std::string>().find(" · load[unknown] · "), std::string::npos)
      << endurance["message"];
  EXPECT_EQ(endurance["metrics"]["load_status_code"], 5.0);
  EXPECT_EQ(endurance["metrics"]["bucket_count"], 1.0);
  // A bucket spans 300000 ms, so a 3 s run fits in one.
  EXPECT_EQ(endurance["metrics"]["bucket_ms"], 300000.0);
  EXPECT_NE(endurance["message"].get<std::string>().find(" · 1 buckets · baseline p95 "), std::string::npos);
  ASSERT_TRUE(endurance["evidence"].is_string());
  // The evidence is JSON carried as a string; parsed again, its overall sent count must match the
  // metrics.
  auto evidence = json::parse_value(endurance["evidence"].get<std::string>());
  ASSERT_TRUE(evidence.has_value());
  EXPECT_EQ((*evidence)["buckets"].size(), 1u);
  EXPECT_EQ((*evidence)["overall"]["sent"], endurance["metrics"]["sent"]);
}

}  // namespace
}  // namespace brelqadin
