// The latency probe engine: its verdict, metrics and message, its load task, and whole runs against an
// echo on loopback.

#include "test_engine/latency_probe.hpp"

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cmath>
#include <thread>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "support/await.hpp"
#include "test_engine/test_udp_echo.hpp"

namespace brelqadin {
namespace {

using namespace std::chrono_literals;
using testing::await_sync;
using testing::EchoFaults;
using testing::TestEcho;

// Marks a Verdict case that carries no drifted metric. As a latency it also stands for a figure
// that is not a number.
const double kNaN = std::nan("");

// The probe aims one port above the agent port. Tests pass the echo port minus one, and messages
// then show the echo port itself.
SharedState state_with(std::string addr, std::uint16_t port) {
  Config c;
  c.console_agent_addr = std::move(addr);
  c.console_agent_port = port;
  return std::make_shared<AppState>(c);
}

// A stand-in for the agent's answers to load requests, counting what it is asked.
struct FakeAgent {
  std::vector<Result<nlohmann::json>> replies;  // the last one repeats
  ProbeDuration takes = 0ms;
  // Shared through a pointer, so the test and every copy of the request lambda see one count.
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);

  // Each call checks that it asks for criteria_run_one on udp_high_load with a 120 s limit, then
  // counts itself, optionally waits, and replies.
  LoadRequest request() const {
    return [replies = replies, takes = takes, calls = calls](
               SharedState, std::string method, nlohmann::json params,
               std::uint64_t secs) -> boost::asio::awaitable<Result<nlohmann::json>> {
      EXPECT_EQ(method, "criteria_run_one");
      EXPECT_EQ(params, nlohmann::json({{"test_id", "udp_high_load"}}));
      EXPECT_EQ(secs, 120u);
      // Counted before the wait, so a request still waiting already counts as made.
      const int i = (*calls)++;
      if (takes.count() > 0) {
        // The timer waits on the coroutine's executor, so the delay suspends only this request and
        // does not hold up the thread.
        boost::asio::steady_timer t(co_await boost::asio::this_coro::executor, takes);
        co_await t.async_wait(boost::asio::use_awaitable);
      }
      // The index is clamped to the last reply. With {warn, fail}, call 0 gets warn and every
      // later call gets fail.
      co_return replies[std::min<std::size_t>(static_cast<std::size_t>(i), replies.size() - 1)];
    };
  }
};

Result<nlohmann::json> status_reply(const char* s) {
  return nlohmann::json({{"status", s}, {"test_id", "x"}});
}

// A 300 ms run at 100 probes per second, gated on p95 at 20/50 ms with 1/5% loss bounds. Its load
// answers pass.
ProbeRunSpec basic_run(SharedState state) {
  ProbeRunSpec s;
  s.test_id = "basic_probe_latency";
  s.title = "wire smoke";
  s.params = ProbeParams{100, 300};
  s.gate = GateQuantile::p95;
  s.pass_ms = 20;
  s.warn_ms = 50;
  s.loss_pass_pct = 1;
  s.loss_warn_pct = 5;
  s.state = std::move(state);
  s.request = FakeAgent{{status_reply("pass")}}.request();
  return s;
}

// Copies out the result stored under id through criteria_store.read, or gives nullopt when nothing
// is stored.
std::optional<CriteriaResult> stored(const AppState& state, const std::string& id) {
  return state.criteria_store.read([&](const auto& m) -> std::optional<CriteriaResult> {
    auto it = m.find(id);
    if (it == m.end()) return std::nullopt;
    return it->second;
  });
}

// Codes: 0 unloaded, 1 pass, 2 warn, 3 skip or not_configured, 4 fail, and 5 for unknown, timeout
// or error. A cycle count above 1 shows as "N×".
TEST(LatencyProbeParts, LoadTagsAndCodes) {
  struct Case {
    LoadOutcome load;
    std::string tag;
    double code;
  };
  // Too long for the tag, so only its start is shown. The short "join" error below shows whole.
  const std::string long_error = "cycle 1: console not connected — pair to an agent first";
  const std::vector<Case> cases{
      {LoadOutcome{}, "unloaded", 0},
      {LoadOutcome::done("pass", 3), "load[3× pass]", 1},
      {LoadOutcome::done("warn", 1), "load[warn]", 2},
      {LoadOutcome::done("skip", 0), "load[skip]", 3},
      {LoadOutcome::done("not_configured", 1), "load[not_configured]", 3},
      {LoadOutcome::done("fail", 2), "load[2× fail]", 4},
      {LoadOutcome::done("unknown", 1), "load[unknown]", 5},
      {LoadOutcome::timed_out(), "load[timeout]", 5},
      // 48 characters, not bytes: the dash is one character of three bytes.
      {LoadOutcome::failed(long_error), "load[error: cycle 1: console not connected — pair to an agen]", 5},
      {LoadOutcome::failed("join: task cancelled"), "load[error: join: task cancelled]", 5},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(load_tag(c.load), c.tag);
    EXPECT_EQ(load_status_code(c.load), c.code) << c.tag;
  }
}

TEST(LatencyProbeParts, Verdict) {
  struct Case {
    std::string name;
    double p95, p99_9, loss, received, count, drifted;
    GateQuantile gate;
    CriteriaStatus want;
  };
  // Thresholds: 20 / 50 ms, loss 1 / 5 %.
  const std::vector<Case> cases{
      {"within pass", 20, 99, 1, 10, 10, kNaN, GateQuantile::p95, CriteriaStatus::pass},
      {"latency warns", 20.001, 0, 0, 10, 10, kNaN, GateQuantile::p95, CriteriaStatus::warn},
      {"loss warns", 1, 0, 5, 10, 10, kNaN, GateQuantile::p95, CriteriaStatus::warn},
      {"latency fails", 50.5, 0, 0, 10, 10, kNaN, GateQuantile::p95, CriteriaStatus::fail},
      {"loss fails", 1, 0, 5.01, 10, 10, kNaN, GateQuantile::p95, CriteriaStatus::fail},
      {"tail gate", 1, 30, 0, 10, 10, kNaN, GateQuantile::p99_9, CriteriaStatus::warn},
      {"nothing received", 0, 0, 0, 0, 0, kNaN, GateQuantile::p95, CriteriaStatus::fail},
      {"drifted pass becomes warn", 1, 1, 0, 10, 10, 1, GateQuantile::p95, CriteriaStatus::warn},
      {"drifted fail stays fail", 60, 60, 0, 10, 10, 1, GateQuantile::p95, CriteriaStatus::fail},
      {"not drifted", 1, 1, 0, 10, 10, 0, GateQuantile::p95, CriteriaStatus::pass},
      {"NaN latency", kNaN, kNaN, 0, 10, 10, kNaN, GateQuantile::p95, CriteriaStatus::fail},
      // Echoes came back, but each beyond the histogram's 60 s: no round trip measured, zero figures.
      {"nothing measured", 0, 0, 0, 10, 0, kNaN, GateQuantile::p95, CriteriaStatus::fail},
  };
  for (const auto& c : cases) {
    Metrics m{{"p95_ms", c.p95},
              {"p99_9_ms", c.p99_9},
              {"loss_pct", c.loss},
              {"received", c.received},
              {"count", c.count}};
    // drifted is added only when the case sets it, so its absence is tested as well.
    if (!std::isnan(c.drifted)) m["drifted"] = c.drifted;
    EXPECT_EQ(probe_verdict(m, c.gate, 20, 50, 1, 5), c.want) << c.name;
  }
}

TEST(LatencyProbeParts, LossOnAThresholdGetsThatThresholdsVerdict) {
  // Every probe command's loss bounds (pass / warn %), with losses on, just inside and just past each.
  auto hist = new_probe_histogram();
  ASSERT_TRUE(hist.has_value());
  hist->record_n(1000, 10);  // 1 ms: latency never decides here
  struct Case {
    std::string command;
    double loss_pass, loss_warn;
    std::uint64_t sent, received;
    CriteriaStatus want;
    std::string loss_text;
  };
  // Loss is (sent − received) × 100 / sent. 989 of 1000 gives 1.10%, just past the 1% pass bound,
  // so it warns. 198 of 396 gives 50.00%.
  const std::vector<Case> cases{
      {"basic", 1, 5, 100, 99, CriteriaStatus::pass, "1.00"},
      {"basic", 1, 5, 1000, 989, CriteriaStatus::warn, "1.10"},
      {"basic", 1, 5, 20, 19, CriteriaStatus::warn, "5.00"},
      {"basic", 1, 5, 100, 95, CriteriaStatus::warn, "5.00"},
      {"basic", 1, 5, 1000, 949, CriteriaStatus::fail, "5.10"},
      {"basic", 1, 5, 396, 198, CriteriaStatus::fail, "50.00"},
      {"p95, p99.9, endurance", 0.1, 1, 1000, 999, CriteriaStatus::pass, "0.10"},
      {"p95, p99.9, endurance", 0.1, 1, 6000, 5994, CriteriaStatus::pass, "0.10"},
      {"p95, p99.9, endurance", 0.1, 1, 360000, 359640, CriteriaStatus::pass, "0.10"},
      {"p95, p99.9, endurance", 0.1, 1, 1000, 998, CriteriaStatus::warn, "0.20"},
      {"p95, p99.9, endurance", 0.1, 1, 100, 99, CriteriaStatus::warn, "1.00"},
      {"p95, p99.9, endurance", 0.1, 1, 360000, 356400, CriteriaStatus::warn, "1.00"},
      {"p95, p99.9, endurance", 0.1, 1, 1000, 989, CriteriaStatus::fail, "1.10"},
  };
  for (const auto& c : cases) {
    const std::string name = c.command + " " + std::to_string(c.received) + " of " + std::to_string(c.sent);
    const auto m = probe_metrics(summarize_probe(c.sent, c.received, &*hist, 1000, 200), 200, LoadOutcome{});
    // Both quantile gates must agree, since every sample is 1 ms.
    for (auto gate : {GateQuantile::p95, GateQuantile::p99_9})
      EXPECT_EQ(probe_verdict(m, gate, 5, 10, c.loss_pass, c.loss_warn), c.want) << name;
    // The message shows loss with two decimals, as loss_text expects.
    EXPECT_NE(probe_message("h", 1, "t", LoadOutcome{}, m, std::nullopt).find("loss " + c.loss_text + "%"),
              std::string::npos)
        << name;
  }
  // The exact figure, not a hair above it.
  EXPECT_EQ(probe_metrics(summarize_probe(20, 19, &*hist, 1, 1), 1, LoadOutcome{}).at("loss_pct"), 5.0);
  // 19 of 20 must land exactly on the 5% bound, and 999 of 1000 exactly on 0.1%.
  EXPECT_EQ(probe_metrics(summarize_probe(1000, 999, &*hist, 1, 1), 1, LoadOutcome{}).at("loss_pct"), 0.1);
}

// Every sample received and counted, with p95 given in microseconds.
ProbeSummary bucket_with_p95(std::uint64_t count, std::uint64_t p95_us) {
  ProbeSummary s;
  s.count = count;
  s.received = count;
  s.p95_us = p95_us;
  return s;
}

TEST(LatencyProbeParts, BucketMetricsAndDrift) {
  BucketedSummary b;
  b.bucket_ms = 300000;
  // The empty first bucket is passed over. The baseline is the first populated bucket's 2 ms, the
  // worst is 3 ms, and the drift is 3 / 2 = 1.5, which the suffix marks with a warning sign.
  b.buckets = {bucket_with_p95(0, 0), bucket_with_p95(5, 2000), bucket_with_p95(5, 3000),
               bucket_with_p95(5, 2500)};
  Metrics m;
  // Fills m and returns the text suffix for the message.
  const auto suffix = add_bucket_metrics(m, b);
  ASSERT_TRUE(suffix.has_value());
  EXPECT_EQ(*suffix, "4 buckets · baseline p95 2.00 → worst 3.00 ms · drift 1.50× ⚠");
  const Metrics want{
      {"bucket_count", 4},        {"bucket_populated", 3},    {"bucket_ms", 300000}, {"baseline_p95_ms", 2.0},
      {"max_bucket_p95_ms", 3.0}, {"min_bucket_p95_ms", 2.0}, {"drift_ratio", 1.5},  {"drifted", 1}};
  EXPECT_EQ(m, want);

  // A first bucket at 0 ms is held at 0.001 ms; a steady run has no warning sign.
  b.buckets = {bucket_with_p95(3, 0), bucket_with_p95(3, 1)};
  Metrics zero;
  // Against the 0.001 ms baseline the 1 µs worst gives drift 1.00. Both figures print as 0.00 with
  // two decimals.
  EXPECT_EQ(*add_bucket_metrics(zero, b), "2 buckets · baseline p95 0.00 → worst 0.00 ms · drift 1.00×");
  EXPECT_EQ(zero["baseline_p95_ms"], 0.001);

  b.buckets = {bucket_with_p95(0, 0), bucket_with_p95(0, 0)};
  Metrics empty;
  // With no populated bucket there is no suffix, and only the three counts are added.
  EXPECT_FALSE(add_bucket_metrics(empty, b).has_value());
  EXPECT_EQ(empty, (Metrics{{"bucket_count", 2}, {"bucket_populated", 0}, {"bucket_ms", 300000}}));
}

TEST(LatencyProbeParts, MessageAndMetrics) {
  ProbeSummary s;
  s.sent = 1000;
  s.received = 998;
  s.count = 998;
  // 0.002 as a ratio becomes 0.2 in loss_pct and "0.20%" in the message.
  s.loss_ratio = 0.002;
  s.p50_us = 1234;
  s.p95_us = 2005;
  s.p99_us = 3125;  // 3.125 rounds to even: 3.12
  s.p99_9_us = 10000;
  s.mean_us = 1500;
  s.min_us = 900;
  s.max_us = 12000;
  const auto m = probe_metrics(s, 200, LoadOutcome{});
  // Thirteen figures, with no bucket metrics because none were asked for.
  EXPECT_EQ(m.size(), 13u);
  EXPECT_EQ(m.at("p99_ms"), 3.125);
  EXPECT_EQ(m.at("mean_ms"), 1.5);
  EXPECT_DOUBLE_EQ(m.at("loss_pct"), 0.2);
  EXPECT_EQ(m.at("rate_pps"), 200);
  EXPECT_EQ(m.at("load_status_code"), 0);
  // Host:port, title, load tag, probe count, four quantiles and loss are joined with " · ". The
  // p95 of 2005 µs shows as 2.00.
  EXPECT_EQ(probe_message("192.168.1.20", 7746, "wire smoke", LoadOutcome{}, m, std::nullopt),
            "192.168.1.20:7746 · wire smoke · unloaded · 998 probes · p50 1.23 / p95 2.00 / p99 3.12 / p99.9 "
            "10.00 ms · loss 0.20%");
  // A bracketed IPv6 host is used as given, and a suffix goes last.
  EXPECT_EQ(probe_message("[::1]", 7746, "t", LoadOutcome::done("pass", 3), m, std::string("S")),
            "[::1]:7746 · t · load[3× pass] · 998 probes · p50 1.23 / p95 2.00 / p99 3.12 / p99.9 10.00 ms · "
            "loss 0.20% · S");
}

TEST(LatencyProbe, RefusedTargetsStartNothing) {
  struct Case {
    std::string addr;
    std::uint16_t port;
    CriteriaStatus status;
    std::string message;
  };
  const std::string not_paired =
      "Console is not paired with an Agent yet — set console_agent_addr and port on the Settings → "
      "Connection "
      "tab.";
  // A blank address or port 0 means not paired. A host name, or a bare IPv6 address shown trimmed,
  // is refused as bad syntax at port 7746, one above 7745.
  const std::vector<Case> cases{
      {"   ", 7745, CriteriaStatus::not_configured, not_paired},
      {"127.0.0.1", 0, CriteriaStatus::not_configured, not_paired},
      {"agent.lan", 7745, CriteriaStatus::fail,
       "bad echo target agent.lan:7746 — invalid socket address syntax"},
      {" ::1 ", 7745, CriteriaStatus::fail, "bad echo target ::1:7746 — invalid socket address syntax"},
  };
  for (const auto& c : cases) {
    FakeAgent agent{{status_reply("pass")}};
    auto probe_run = basic_run(state_with(c.addr, c.port));
    probe_run.load = LoadMode::single;
    probe_run.request = agent.request();
    auto state = probe_run.state;
    const auto r = await_sync(run_latency_probe(std::move(probe_run)));
    EXPECT_EQ(r.status, c.status) << c.addr;
    EXPECT_EQ(r.message, c.message);
    EXPECT_TRUE(r.metrics.empty());
    EXPECT_FALSE(r.evidence.has_value());
    // A refused run still gets a time and is stored like any other result.
    EXPECT_GT(r.ran_at, 0);
    EXPECT_EQ(stored(*state, "basic_probe_latency"), r);
    // The pause gives a wrongly started load time to reach the agent before the count is checked.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(*agent.calls, 0) << c.addr;
  }
}

TEST(LatencyProbe, MeasuresTheEchoAndStoresTheResult) {
  for (bool v6 : {false, true}) {
    TestEcho echo({}, v6);
    // The IPv6 address arrives padded and bracketed. The message below shows it trimmed and still
    // bracketed.
    auto probe_run =
        basic_run(state_with(v6 ? " [::1]\t" : "127.0.0.1", static_cast<std::uint16_t>(echo.port() - 1)));
    probe_run.pass_ms = probe_run.warn_ms = 1e9;  // any latency a busy machine gives passes
    auto state = probe_run.state;
    const auto r = await_sync(run_latency_probe(std::move(probe_run)));
    EXPECT_EQ(r.status, CriteriaStatus::pass) << r.message;
    const std::string prefix = std::string(v6 ? "[::1]:" : "127.0.0.1:") + std::to_string(echo.port()) +
                               " · wire smoke · unloaded · ";
    EXPECT_EQ(r.message.rfind(prefix, 0), 0u) << r.message;
    EXPECT_NE(r.message.find(" probes · p50 "), std::string::npos);
    EXPECT_NE(r.message.find(" ms · loss 0.00%"), std::string::npos);
    // Thirteen metrics, the same as probe_metrics gives an unbucketed, unloaded run.
    EXPECT_EQ(r.metrics.size(), 13u);
    EXPECT_GT(r.metrics.at("sent"), 0);
    // The loopback echo answers every probe.
    EXPECT_EQ(r.metrics.at("received"), r.metrics.at("sent"));
    EXPECT_EQ(r.metrics.at("rate_pps"), 100);
    EXPECT_GT(r.metrics.at("p50_ms"), 0);
    EXPECT_FALSE(r.evidence.has_value());
    // Duration covers at least the 300 ms the run asked for.
    EXPECT_GE(r.duration_ms, 300u);
    EXPECT_EQ(stored(*state, "basic_probe_latency"), r);
  }
}

TEST(LatencyProbe, ClampsRateAndDuration) {
  TestEcho echo;
  auto probe_run = basic_run(state_with("127.0.0.1", static_cast<std::uint16_t>(echo.port() - 1)));
  // Zero rate and zero duration are raised, so the run sends exactly one probe at 1 pps.
  probe_run.params = ProbeParams{0, 0};
  const auto r = await_sync(run_latency_probe(std::move(probe_run)));
  EXPECT_EQ(r.metrics.at("sent"), 1);
  EXPECT_EQ(r.metrics.at("received"), 1);
  EXPECT_EQ(r.metrics.at("rate_pps"), 1);
}

TEST(LatencyProbe, NoEchoFailsWhateverTheThresholds) {
  // The echo is destroyed at the end of the inner block, leaving a known port that nobody answers.
  ProbeTarget gone;
  { gone = TestEcho().target(); }
  auto probe_run = basic_run(state_with("127.0.0.1", static_cast<std::uint16_t>(gone.port() - 1)));
  probe_run.pass_ms = probe_run.warn_ms = 1e9;
  // Even a 1000% loss bound cannot save a run in which nothing came back.
  probe_run.loss_pass_pct = probe_run.loss_warn_pct = 1000;
  const auto r = await_sync(run_latency_probe(std::move(probe_run)));
  EXPECT_EQ(r.status, CriteriaStatus::fail);
  EXPECT_NE(r.message.find(" · 0 probes · p50 0.00 / p95 0.00 / p99 0.00 / p99.9 0.00 ms · loss 100.00%"),
            std::string::npos)
      << r.message;
}

TEST(LatencyProbe, RepeatedEchoesNeitherHideLossNorTurnItNegative) {
  struct Case {
    std::string name;
    EchoFaults faults;
    CriteriaStatus status;
  };
  const std::vector<Case> cases{
      {"every echo doubled", EchoFaults::with([](auto& f) { f.duplicate = true; }), CriteriaStatus::pass},
      {"every other dropped, the rest doubled",
       EchoFaults::with([](auto& f) { f.drop_even = f.duplicate = true; }), CriteriaStatus::fail},
  };
  for (const auto& c : cases) {
    TestEcho echo(c.faults);
    auto probe_run = basic_run(state_with("127.0.0.1", static_cast<std::uint16_t>(echo.port() - 1)));
    probe_run.pass_ms = probe_run.warn_ms = 1e9;  // the loss alone decides
    const auto r = await_sync(run_latency_probe(std::move(probe_run)));
    const auto sent = static_cast<std::uint64_t>(r.metrics.at("sent"));
    const auto received = static_cast<std::uint64_t>(r.metrics.at("received"));
    ASSERT_GT(sent, 1u) << c.name;
    // With even echoes dropped, half the probes are answered. Duplicates must not push received
    // above the probes actually answered.
    const std::uint64_t want = c.faults.drop_even ? sent / 2 : sent;
    EXPECT_EQ(received, want) << c.name;
    EXPECT_EQ(r.metrics.at("count"), r.metrics.at("received")) << c.name;
    // Loss comes from the answered count, so it stays at 0% with doubles and 50% when half are
    // dropped, never below zero.
    EXPECT_EQ(r.metrics.at("loss_pct"), static_cast<double>(sent - want) * 100.0 / static_cast<double>(sent))
        << c.name;
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.message;
  }
}

TEST(LatencyProbe, EchoesBeyondTheHistogramAreNoPass) {
  // Every echo comes back stamped 61 s old: all are received, none is a round trip the histogram holds.
  TestEcho echo(EchoFaults::with([](auto& f) { f.shift_send_time_ns = -61'000'000'000; }));
  auto probe_run = basic_run(state_with("127.0.0.1", static_cast<std::uint16_t>(echo.port() - 1)));
  const auto r = await_sync(run_latency_probe(std::move(probe_run)));
  EXPECT_GT(r.metrics.at("received"), 0);
  // received counts echoes, while count counts round trips recorded in the histogram, so the two
  // differ here.
  EXPECT_EQ(r.metrics.at("count"), 0);
  EXPECT_EQ(r.status, CriteriaStatus::fail) << r.message;
}

TEST(LatencyProbe, BucketedRunWithoutEchoesKeepsItsEvidence) {
  ProbeTarget gone;
  { gone = TestEcho().target(); }
  auto probe_run = basic_run(state_with("127.0.0.1", static_cast<std::uint16_t>(gone.port() - 1)));
  probe_run.bucketed = true;
  probe_run.bucket_ms = 100;
  probe_run.params = ProbeParams{50, 250};
  const auto r = await_sync(run_latency_probe(std::move(probe_run)));
  EXPECT_EQ(r.status, CriteriaStatus::fail);
  // 250 ms in 100 ms buckets gives 3 buckets, the last one partial.
  EXPECT_EQ(r.metrics.at("bucket_count"), 3);
  EXPECT_EQ(r.metrics.at("bucket_populated"), 0);
  // With no populated bucket there is no drift figure and no bucket text in the message.
  EXPECT_EQ(r.metrics.count("drift_ratio"), 0u);
  EXPECT_EQ(r.message.find("buckets ·"), std::string::npos);
  ASSERT_TRUE(r.evidence.has_value());
  // The evidence is compact JSON opening with the overall summary.
  EXPECT_EQ(r.evidence->rfind(R"({"overall":{"sent":)", 0), 0u);
  EXPECT_NE(r.evidence->find(R"("bucket_ms":100,"buckets":[)"), std::string::npos);
}

TEST(LatencyProbe, BucketedRunAgainstAnEcho) {
  TestEcho echo;
  auto probe_run = basic_run(state_with("127.0.0.1", static_cast<std::uint16_t>(echo.port() - 1)));
  probe_run.bucketed = true;
  probe_run.bucket_ms = 150;
  probe_run.params = ProbeParams{100, 300};
  const auto r = await_sync(run_latency_probe(std::move(probe_run)));
  // 300 ms in 150 ms buckets gives 2.
  EXPECT_EQ(r.metrics.at("bucket_count"), 2);
  // Both buckets hold echoes unless this machine held the echo or the receiver back for a whole bucket:
  // the count must be what the evidence holds.
  ASSERT_TRUE(r.evidence.has_value());
  const auto evidence = json::parse_value(*r.evidence);
  ASSERT_TRUE(evidence.has_value());
  double populated = 0;
  // A bucket counts as populated when its evidence count is above zero, the rule bucket_populated
  // must follow.
  for (const auto& b : (*evidence)["buckets"]) populated += b["count"].get<std::uint64_t>() > 0 ? 1 : 0;
  EXPECT_GE(populated, 1);
  EXPECT_EQ(r.metrics.at("bucket_populated"), populated);
  EXPECT_GT(r.metrics.at("drift_ratio"), 0);
  EXPECT_NE(r.message.find(" · 2 buckets · baseline p95 "), std::string::npos) << r.message;
  // Evidence is kept whole, beyond the criteria tests' 1200-byte cut.
  auto long_spec = basic_run(state_with("127.0.0.1", static_cast<std::uint16_t>(echo.port() - 1)));
  long_spec.bucketed = true;
  long_spec.bucket_ms = 10;
  long_spec.params = ProbeParams{200, 200};
  const auto l = await_sync(run_latency_probe(std::move(long_spec)));
  ASSERT_TRUE(l.evidence.has_value());
  EXPECT_GT(l.evidence->size(), 1200u);
  EXPECT_EQ(l.evidence->back(), '}');
  // 200 ms in 10 ms buckets gives 20 buckets. The closing brace shows the JSON ends whole.
  EXPECT_EQ(l.metrics.at("bucket_count"), 20);
}

TEST(LatencyProbe, LoadOutcomeShowsInTagOnly) {
  TestEcho echo;
  const auto port = static_cast<std::uint16_t>(echo.port() - 1);
  struct Case {
    std::string name;
    FakeAgent agent;
    LoadMode mode;
    std::optional<ProbeDuration> load_wait;  // the engine's own when absent
    std::string tag;
    double code;
  };
  // Agent errors carry their cycle number. A reply taking 1 h against a 500 ms load wait becomes a
  // timeout.
  const std::vector<Case> cases{
      {"single pass", {{status_reply("pass")}}, LoadMode::single, std::nullopt, "load[pass]", 1},
      {"agent error",
       {{fail("no such method")}},
       LoadMode::single,
       std::nullopt,
       "load[error: cycle 1: no such method]",
       5},
      // An agent that does not answer while the test runs.
      {"slow load", {{status_reply("pass")}, 1h}, LoadMode::single, 500ms, "load[timeout]", 5},
      // A cycles load needs 5 s before the deadline: a 300 ms run makes no request at all.
      {"cycles too short", {{status_reply("pass")}}, LoadMode::cycles, std::nullopt, "load[unknown]", 5},
  };
  for (const auto& c : cases) {
    auto probe_run = basic_run(state_with("127.0.0.1", port));
    probe_run.load = c.mode;
    probe_run.load_test_id = "udp_high_load";
    probe_run.request = c.agent.request();
    probe_run.load_wait = c.load_wait;
    // Latency on a busy machine is no part of this: the thresholds let any figure pass.
    probe_run.pass_ms = probe_run.warn_ms = 1e9;
    // With these bounds the status stays pass, so only the tag and load_status_code can show the
    // load outcome.
    probe_run.loss_pass_pct = probe_run.loss_warn_pct = 100;
    const auto r = await_sync(run_latency_probe(std::move(probe_run)));
    EXPECT_EQ(r.status, CriteriaStatus::pass) << c.name << ": " << r.message;
    EXPECT_NE(r.message.find(" · wire smoke · " + c.tag + " · "), std::string::npos)
        << c.name << ": " << r.message;
    EXPECT_EQ(r.metrics.at("load_status_code"), c.code) << c.name;
  }
}

TEST(LatencyProbe, AFailedProbeStopsItsLoadBeforeTheNextRequest) {
  // Connecting to the broadcast address fails, so nothing is measured.
  FakeAgent agent{{status_reply("pass")}, 200ms};
  auto probe_run = basic_run(state_with("255.255.255.255", 7745));
  probe_run.load = LoadMode::cycles;
  probe_run.load_test_id = "udp_high_load";
  // A 60 s run gives the load a deadline far enough away that it would keep asking if it were not
  // stopped.
  probe_run.params = ProbeParams{200, 60000};
  // Held by the load task alone once the run has returned: gone when the task has ended.
  auto held = std::make_shared<char>();
  // Expires only once the request lambda holding held is destroyed, which happens when the load
  // task ends.
  const std::weak_ptr<char> load_task = held;
  // Wraps the fake's request so that the lambda also owns held.
  probe_run.request = [ask = agent.request(), held = std::move(held)](
                          SharedState s, std::string method, nlohmann::json params, std::uint64_t secs) {
    return ask(std::move(s), std::move(method), std::move(params), secs);
  };
  const auto r = await_sync(run_latency_probe(std::move(probe_run)));
  EXPECT_EQ(r.status, CriteriaStatus::fail);
  EXPECT_TRUE(testing::is_broadcast_refusal(r.message, "probe failed: ")) << r.message;
  // A load that went on would ask every 700 ms until 5 s before its 60 s deadline.
  const auto give_up = std::chrono::steady_clock::now() + 120s;
  // Polls for up to 120 s for the load task to end.
  while (!load_task.expired() && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(load_task.expired());
  // No more than the one request already under way.
  EXPECT_LE(*agent.calls, 1);
}

TEST(LatencyProbe, RefusesARunLongerThanTheProbeCanNumber) {
  // Refused at once as a fail result: no datagram goes out and the load never asks the agent.
  TestEcho echo;
  struct Case {
    bool bucketed;
    ProbeParams params;
    std::string message;
  };
  // 4e9 pps × 0.1 s = 400,000,000, plus one gives 400000001. 74566 × 1800 s = 134,218,800, plus
  // one gives 134218801, just past the limit. Bucketed runs use their own prefix.
  const std::vector<Case> cases{
      {false,
       {4'000'000'000u, 100},
       "probe failed: 4000000000 pps for 100 ms may send 400000001 datagrams, above the limit of 134217728 "
       "per run"},
      {true,
       {74'566, 1'800'000},
       "bucketed probe failed: 74566 pps for 1800000 ms may send 134218801 datagrams, above the limit of "
       "134217728 per run"},
  };
  for (const auto& c : cases) {
    FakeAgent agent{{status_reply("pass")}};
    auto probe_run = basic_run(state_with("127.0.0.1", static_cast<std::uint16_t>(echo.port() - 1)));
    probe_run.params = c.params;
    probe_run.bucketed = c.bucketed;
    // A cycles load and a bucket size are set, so the refusal must come before either is used.
    probe_run.bucket_ms = 300000;
    probe_run.load = LoadMode::cycles;
    probe_run.load_test_id = "udp_high_load";
    probe_run.request = agent.request();
    auto state = probe_run.state;
    const auto r = await_sync(run_latency_probe(std::move(probe_run)));
    EXPECT_EQ(r.status, CriteriaStatus::fail) << r.message;
    EXPECT_EQ(r.message, c.message);
    EXPECT_TRUE(r.metrics.empty());
    EXPECT_EQ(stored(*state, "basic_probe_latency"), r);
    EXPECT_EQ(*agent.calls, 0) << c.message;
  }
  // No datagram reached the echo in either case.
  EXPECT_EQ(echo.echoed(), 0u);
}

// Single mode asks once, even with no time left. Cycles ask only while more than 5 s remain, half
// a second after each reply. They stop on fail, skip or not_configured, and go on after pass, warn
// or a reply without status. An error names its cycle and leaves the done count at 0.
TEST(LoadCycleTask, RepeatsWhileItMakesSense) {
  struct Case {
    std::string name;
    FakeAgent agent;
    bool cycles;
    ProbeDuration left;
    LoadOutcome::Kind kind;
    std::string status_or_error;
    std::uint32_t done;
    int calls;
  };
  // With 5.95 s left, cycles stop asking once fewer than 5 s remain: requests at 0 and 0.5 s (a late
  // second request still has 0.45 s to spare on a loaded machine).
  const std::vector<Case> cases{
      {"cycles pass", {{status_reply("pass")}}, true, 5950ms, LoadOutcome::Kind::done, "pass", 2, 2},
      {"cycles stop on fail", {{status_reply("fail")}}, true, 60s, LoadOutcome::Kind::done, "fail", 1, 1},
      {"cycles stop on skip", {{status_reply("skip")}}, true, 60s, LoadOutcome::Kind::done, "skip", 1, 1},
      {"cycles stop on not_configured",
       {{status_reply("not_configured")}},
       true,
       60s,
       LoadOutcome::Kind::done,
       "not_configured",
       1,
       1},
      {"no status goes on", {{nlohmann::json(42)}}, true, 5950ms, LoadOutcome::Kind::done, "unknown", 2, 2},
      {"second cycle fails",
       {{status_reply("warn"), fail("agent timed out (120s)")}},
       true,
       60s,
       LoadOutcome::Kind::error,
       "cycle 2: agent timed out (120s)",
       0,
       2},
      {"too close to the deadline",
       {{status_reply("pass")}},
       true,
       5s,
       LoadOutcome::Kind::done,
       "unknown",
       0,
       0},
      {"single asks once", {{status_reply("pass")}}, false, 0s, LoadOutcome::Kind::done, "pass", 1, 1},
      {"single on fail", {{status_reply("fail")}}, false, 60s, LoadOutcome::Kind::done, "fail", 1, 1},
  };
  for (const auto& c : cases) {
    // The deadline counts from now, so 5.95 s leaves room for exactly two requests.
    const auto deadline = instant_now() + c.left;
    const auto out =
        await_sync(load_cycle_task(state_with("", 0), "udp_high_load", c.cycles, deadline,
                                   std::make_shared<std::atomic<bool>>(false), c.agent.request()));
    EXPECT_EQ(out.kind, c.kind) << c.name;
    // Errors are compared by their text, and other outcomes by their status.
    EXPECT_EQ(out.kind == LoadOutcome::Kind::error ? out.error : out.status, c.status_or_error) << c.name;
    EXPECT_EQ(out.cycles, c.done) << c.name;
    EXPECT_EQ(*c.agent.calls, c.calls) << c.name;
  }
  FakeAgent agent{{status_reply("pass")}};
  // A stop flag already set prevents even the first request.
  const auto stopped =
      await_sync(load_cycle_task(state_with("", 0), "udp_high_load", true, instant_now() + 60s,
                                 std::make_shared<std::atomic<bool>>(true), agent.request()));
  EXPECT_EQ(*agent.calls, 0);
  EXPECT_EQ(stopped.cycles, 0u);
}

}  // namespace
}  // namespace brelqadin
