/*
 * Checks parse_ping_rtts, which takes one round-trip time from each line of ping output in iputils
 * or Windows form. It also checks ping_verdict, which turns those samples into min, max, mean,
 * percentiles and loss against ten expected replies. The status follows the average alone, and the
 * raw output is kept as evidence.
 */
#include "test_engine/criteria_ping.hpp"

#include <gtest/gtest.h>

namespace brelqadin {
namespace {

struct RttCase {
  std::string name;
  std::string text;
  std::vector<double> samples;
};

TEST(PingRtts, ReadsReplyLines) {
  // These cases pin down the parsing rules. A line's first "time=" is read even if "time<" comes
  // earlier, and a bad token there gives no sample instead of falling back. "time<N" gives N / 2,
  // so "time<3ms" is 1.5. A trailing "ms" is stripped however often it repeats. NaN and overflow
  // give nothing, while underflow gives 0.
  const std::vector<RttCase> cases{
      {"iputils",
       "PING 127.0.0.1 (127.0.0.1) 56(84) bytes of data.\n"
       "64 bytes from 127.0.0.1: icmp_seq=1 ttl=64 time=0.045 ms\n"
       "64 bytes from 127.0.0.1: icmp_seq=2 ttl=64 time=1.50 ms\n\n"
       "--- 127.0.0.1 ping statistics ---\n"
       "2 packets transmitted, 2 received, 0% packet loss, time 1001ms\n"
       "rtt min/avg/max/mdev = 0.045/0.772/1.500/0.727 ms\n",
       {0.045, 1.5}},
      {"windows",
       "Reply from 10.0.0.2: bytes=32 time=12ms TTL=64\r\nReply from 10.0.0.2: bytes=32 time<1ms TTL=64\r\n",
       {12, 0.5}},
      {"suffix stripped repeatedly", "time=7msms\n", {7}},
      {"time< halves", "a time<3ms b\n", {1.5}},
      {"up to a second time=", "time=4time=5\n", {4}},
      {"space after time=", "time= 6 ms\n", {6}},
      {"bad token, no fallback to time<", "time=abc time<1ms\n", {}},
      {"nan gives nothing", "time=nan\n", {}},
      {"missing token", "time=\n", {}},
      {"time= wins over time<", "time<1ms time=9\n", {9}},
      {"exponent and sign", "time=1e1\ntime=+2.5\n", {10, 2.5}},
      {"too small is a reply of 0", "time=1e-400 ms\n", {0}},
      {"too large is no number", "time=1e400 ms\n", {}},
      {"no marker", "Request timed out.\n", {}},
      {"last line without newline", "time=3", {3}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_ping_rtts(c.text), c.samples) << c.name;
}

// Every line repeats icmp_seq=1, which does not matter since only the time is read.
std::string replies(const std::vector<std::string>& times) {
  std::string out;
  for (const auto& t : times) out += "64 bytes from 127.0.0.1: icmp_seq=1 ttl=64 time=" + t + " ms\n";
  return out;
}

TEST(PingVerdict, StatisticsOfTenSamples) {
  const auto out = replies({"10", "9", "8", "7", "6", "5", "4", "3", "2", "1"});
  const auto r = ping_verdict("basic_ping_rtt", "10.0.0.2", out, instant_now());
  // The percentiles match the ceil(q·n)-th smallest sample: for n = 10, p50 is the 5th (5) and p95
  // the 10th (10).
  EXPECT_EQ(r.metrics, (Metrics{{"avg_ms", 5.5},
                                {"min_ms", 1},
                                {"max_ms", 10},
                                {"p50_ms", 5},
                                {"p95_ms", 10},
                                {"replies", 10},
                                {"expected", 10},
                                {"loss_pct", 0}}));
  // An average of 5.5 falls in the warn band.
  EXPECT_EQ(r.status, CriteriaStatus::warn);
  EXPECT_EQ(r.message, "10.0.0.2 · 10 replies (of 10, 0.0% loss) · avg 5.50 · p50 5.00 · p95 10.00 ms");
  EXPECT_EQ(r.evidence, out);
}

TEST(PingVerdict, ThreeSamples) {
  const auto r = ping_verdict("basic_ping_rtt", "h", replies({"3", "1", "2"}), instant_now());
  EXPECT_EQ(r.metrics.at("p50_ms"), 2);
  EXPECT_EQ(r.metrics.at("p95_ms"), 3);
  EXPECT_EQ(r.metrics.at("replies"), 3);
  // Loss is (10 − 3) / 10 = 70 %, yet the average of 2 still passes.
  EXPECT_DOUBLE_EQ(r.metrics.at("loss_pct"), 70);
  EXPECT_EQ(r.status, CriteriaStatus::pass);
  EXPECT_EQ(r.message, "h · 3 replies (of 10, 70.0% loss) · avg 2.00 · p50 2.00 · p95 3.00 ms");
}

struct StatusCase {
  std::vector<std::string> times;
  CriteriaStatus status;
};

TEST(PingVerdict, AverageDecides) {
  // An average below 5 passes, from 5 up to under 30 warns, and 30 and above fails. A literal
  // "inf" time is read as a sample and fails.
  const std::vector<StatusCase> cases{{{"4.99"}, CriteriaStatus::pass},
                                      {{"5"}, CriteriaStatus::warn},
                                      {{"29.99"}, CriteriaStatus::warn},
                                      {{"30"}, CriteriaStatus::fail},
                                      {{"inf"}, CriteriaStatus::fail}};
  for (const auto& c : cases) {
    EXPECT_EQ(ping_verdict("basic_ping_rtt", "h", replies(c.times), instant_now()).status, c.status)
        << c.times[0];
  }
}

TEST(PingVerdict, WindowsSubMillisecondReplies) {
  std::string out;
  for (int i = 0; i < 10; ++i) out += "Reply from 192.168.1.1: bytes=32 time<1ms TTL=128\r\n";
  const auto r = ping_verdict("basic_ping_rtt", "192.168.1.1", out, instant_now());
  EXPECT_EQ(r.metrics.at("avg_ms"), 0.5);
  EXPECT_EQ(r.status, CriteriaStatus::pass);
}

TEST(PingVerdict, ElevenSamplesLoseNothing) {
  std::vector<std::string> times(11, "1");
  const auto r = ping_verdict("basic_ping_rtt", "h", replies(times), instant_now());
  // Eleven replies against ten expected give loss 0 rather than a negative figure.
  EXPECT_EQ(r.metrics.at("loss_pct"), 0.0);
  EXPECT_EQ(r.metrics.at("replies"), 11);
  EXPECT_EQ(r.metrics.at("p95_ms"), 1);
}

TEST(PingVerdict, NoReplies) {
  const std::string out =
      "PING 10.9.9.9 (10.9.9.9) 56(84) bytes of data.\n\n--- 10.9.9.9 ping statistics ---\n";
  const auto r = ping_verdict("basic_ping_rtt", "10.9.9.9", out, instant_now());
  // With no samples the verdict is fail with no metrics, though the output is still kept as
  // evidence.
  EXPECT_EQ(r.status, CriteriaStatus::fail);
  EXPECT_EQ(r.message, "no replies from 10.9.9.9");
  EXPECT_TRUE(r.metrics.empty());
  EXPECT_EQ(r.evidence, out);
}

}  // namespace
}  // namespace brelqadin
