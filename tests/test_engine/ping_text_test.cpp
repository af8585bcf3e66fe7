#include "test_engine/ping_text.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace brelqadin {
namespace {

TEST(StripMsSuffix, RemovesEveryTrailingMs) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"12ms", "12"}, {"12", "12"}, {"1msms", "1"}, {"ms", ""}, {"m", "m"}, {"12ms5", "12ms5"}, {"", ""}};
  for (const auto& [in, out] : cases) EXPECT_EQ(strip_ms_suffix(in), out) << in;
}

TEST(BaselinePingRtts, ReadsWindowsAndIputilsReplyLines) {
  struct Case {
    std::string text;
    std::vector<float> samples;
  };
  const std::vector<Case> cases{
      {"64 bytes from 127.0.0.1: icmp_seq=1 ttl=64 time=0.045 ms\n", {0.045f}},
      {"Reply from 10.0.0.1: bytes=32 time=12ms TTL=57\r\nReply from 10.0.0.1: bytes=32 time=13ms TTL=57\r\n",
       {12.0f, 13.0f}},
      {"Reply from 10.0.0.1: bytes=32 time<1ms TTL=128\n", {}},
      {"time=12.3 ms", {12.3f}},
      {"time=", {}},
      {"time=   7", {7.0f}},
      {"time=abc ms", {}},
      {"time=5time=9", {5.0f}},   // cut at the second marker
      {"time=5 time=9", {5.0f}},  // only the first marker counts
      {"time=+2.5ms", {2.5f}},
      {"time=1e1ms", {10.0f}},
      {"time=1e-50 ms", {0.0f}},  // too small for a float: a reply of 0
      {"time=1e39 ms", {}},       // too large for a float: no number

      {"no marker 5 ms\n\nPING host", {}},
      {"a time=1ms\nb time=2ms\nc time=x\nd time=3ms", {1.0f, 2.0f, 3.0f}},
  };
  for (const auto& c : cases) EXPECT_EQ(baseline_ping_rtts(c.text), c.samples) << c.text;
  const auto nan = baseline_ping_rtts("time=nan ms");
  ASSERT_EQ(nan.size(), 1u);  // taken as a sample: the check then fails on the average
  EXPECT_TRUE(std::isnan(nan[0]));
}

TEST(RefusedHost, OnlyHostsThatReadAsOptions) {
  EXPECT_TRUE(host_is_refused("-f"));
  EXPECT_TRUE(host_is_refused("--help"));
  EXPECT_FALSE(host_is_refused("10.0.0.1"));
  EXPECT_FALSE(host_is_refused(""));
  EXPECT_FALSE(host_is_refused(" -f"));
  EXPECT_NE(refused_host_text("-f").find("\"-f\""), std::string::npos);
}

}  // namespace
}  // namespace brelqadin
