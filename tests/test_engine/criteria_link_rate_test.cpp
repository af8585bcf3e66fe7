/*
 * Checks link_rate_verdict, which scans a netsh interface listing for a line holding a rate. The
 * first such line gives pass and is quoted in the message, and a listing without one gives warn
 * with a hint to enable Wi-Fi. The listing is kept as evidence, except an empty listing, which
 * leaves evidence empty.
 */
#include "test_engine/criteria_link_rate.hpp"

#include <gtest/gtest.h>

namespace brelqadin {
namespace {

TEST(LinkRateVerdict, FirstRateLineWins) {
  const std::string listing =
      "\r\nThere is 1 interface on the system:\r\n\r\n"
      "    Name                   : Wi-Fi\r\n"
      "    Transmit rate (Mbps)   : 1201\r\n"
      "    Receive rate (Mbps)    : 866.7\r\n";
  const auto r = link_rate_verdict("basic_link_rate", listing, instant_now());
  EXPECT_EQ(r.status, CriteriaStatus::pass);
  // Only the transmit line, the first match, is quoted, with its leading spaces and trailing "\r"
  // dropped; the receive line after it is ignored.
  EXPECT_EQ(r.message, "current Wi-Fi rate: Transmit rate (Mbps)   : 1201");
  EXPECT_TRUE(r.metrics.empty());
  EXPECT_EQ(r.evidence, listing);
}

TEST(LinkRateVerdict, NoRateLine) {
  struct Case {
    std::string listing;
    std::optional<std::string> evidence;
  };
  const std::vector<Case> cases{
      {"There is no wireless interface on the system.\n", "There is no wireless interface on the system.\n"},
      {"receive rate : 5\n", "receive rate : 5\n"},  // the match is case-sensitive
      {"", std::nullopt}};
  for (const auto& c : cases) {
    const auto r = link_rate_verdict("basic_link_rate", c.listing, instant_now());
    EXPECT_EQ(r.status, CriteriaStatus::warn);
    EXPECT_EQ(r.message, "netsh reported no Wi-Fi interface — is Wi-Fi enabled?");
    EXPECT_EQ(r.evidence, c.evidence);
  }
}

}  // namespace
}  // namespace brelqadin
