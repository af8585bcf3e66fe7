// The agent's pure rules: the pairing-token query rule, numeric socket addresses, the LAN address list,
// the echo port and the status record's text.

#include <gtest/gtest.h>

#include "json/writer.hpp"
#include "remote/agent_server.hpp"
#include "remote/agent_server_status.hpp"
#include "remote/lan_addresses.hpp"
#include "remote/pair_token_check.hpp"
#include "remote/socket_address.hpp"

namespace brelqadin {
namespace {

// A target admits only when the first token pair of its query carries exactly the token. A pair
// without "=" or an empty pair before it refuses, and a later token pair is never looked at. Name
// and value are compared as written: no case folding, percent decoding or trimming.
TEST(PairTokenRule, FirstTokenPairOfTheQueryDecides) {
  const std::string t = "3f9a0c1d7e2b";
  struct Case {
    std::string target;
    bool admits;
  };
  // An absolute target with scheme and host has its query read like a path's; the authority form
  // and "*" carry no query and refuse.
  const Case cases[] = {
      {"/?token=" + t, true},
      {"/any/path?token=" + t, true},
      {"/?token=" + t + "&x", true},
      {"/?a=1&token=" + t, true},
      {"/?token=" + t + "?x=1", true},
      {"http://127.0.0.1:7745/?token=" + t, true},
      {"http://127.0.0.1:7745?token=" + t, true},
      {"/?x&token=" + t, false},
      {"/?a=1&&token=" + t, false},
      {"/?token=X&token=" + t, false},
      {"/?", false},
      {"/", false},
      {"", false},
      {"/?Token=" + t, false},
      {"/?token=" + t + "x", false},
      {"/?token=" + t.substr(1), false},
      {"/?token=", false},
      {"/?token=%33f9a0c1d7e2b", false},
      {"/?token= " + t, false},
      {"127.0.0.1:7745", false},
      {"*", false},
  };
  for (const auto& c : cases) EXPECT_EQ(target_admits_token(c.target, t), c.admits) << c.target;
  // A token with a value after a second "=" keeps it in the value.
  EXPECT_TRUE(target_admits_token("/?token=a=b", "a=b"));
  // No token at all admits nobody, not even an empty value.
  EXPECT_FALSE(target_admits_token("/?token=", ""));
}

// Equal only when both length and bytes match; a prefix or a doubled string differs, and two empty
// strings are equal.
TEST(PairTokenRule, ConstantTimeEquality) {
  EXPECT_TRUE(equal_in_constant_time("abc", "abc"));
  EXPECT_FALSE(equal_in_constant_time("abd", "abc"));
  EXPECT_FALSE(equal_in_constant_time("abcabc", "abc"));
  EXPECT_FALSE(equal_in_constant_time("ab", "abc"));
  EXPECT_FALSE(equal_in_constant_time("", "abc"));
  EXPECT_TRUE(equal_in_constant_time("", ""));
}

// IPv6 must be bracketed, IPv4 needs four decimal parts without leading zeros, and the port must
// be present and no more than 65535. The normal text lowercases and compresses IPv6, e.g.
// 2001:DB8:0:0:0:0:0:1 becomes 2001:db8::1.
TEST(SocketAddress, NumericLiteralsOnly) {
  struct Case {
    std::string text;
    std::string normal;  // empty: refused
  };
  const Case cases[] = {
      {"0.0.0.0:7745", "0.0.0.0:7745"},
      {"127.0.0.1:65535", "127.0.0.1:65535"},
      {"[::]:7745", "[::]:7745"},
      {"[::1]:1", "[::1]:1"},
      {"[2001:DB8:0:0:0:0:0:1]:80", "[2001:db8::1]:80"},
      {"localhost:7745", ""},
      {":::7745", ""},
      {"[::]", ""},
      {"127.0.0.1:80:7745", ""},
      {"127.0.0.1:65536", ""},
      {"127.0.0.1:-1", ""},
      {"127.0.0.1:", ""},
      {"127.0.0.1", ""},
      {"127.1:80", ""},
      {"127.000.0.1:80", ""},
      {"::1:80", ""},
      {"[127.0.0.1]:80", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    auto r = parse_socket_address(c.text);
    if (c.normal.empty()) {
      ASSERT_FALSE(r) << c.text;
      // Every refusal carries the same message, whatever the fault.
      EXPECT_EQ(r.error(), "invalid socket address syntax");
    } else {
      ASSERT_TRUE(r) << c.text;
      EXPECT_EQ(socket_address_text(r->address, r->port), c.normal);
    }
  }
}

// One above the agent's port, held at 65535 so the top port maps to itself rather than wrapping to
// 0.
TEST(AgentServerRules, EchoPortIsNextPortSaturating) {
  EXPECT_EQ(echo_port_for(7745), 7746);
  EXPECT_EQ(echo_port_for(65534), 65535);
  EXPECT_EQ(echo_port_for(65535), 65535);
}

TEST(AgentServerRules, LanListDropsLoopbackSortsAsTextAndDropsRepeats) {
  EXPECT_EQ(lan_ip_list({"10.0.0.3", "127.0.0.1", "10.0.0.20", "::1", "10.0.0.3", "fe80::1", "127.9.9.9"}),
            (std::vector<std::string>{"10.0.0.20", "10.0.0.3", "fe80::1"}));
  // The host's live list changes from machine to machine, so it is checked only for loopback
  // entries.
  auto live = agent_lan_ips();
  ASSERT_TRUE(live) << live.error();
  for (const auto& a : *live) EXPECT_FALSE(a == "::1" || a.starts_with("127.")) << a;
}

// to_text writes fields in the record's own order with empty optionals as null, while dump of
// to_value orders keys by name, putting listening fourth.
TEST(AgentServerRules, StatusRecordWritesFieldsInOrder) {
  EXPECT_EQ(json::to_text(AgentServerStatus{}),
            R"({"listening":false,"bound_addr":null,"connected_consoles":0,"last_error":null,)"
            R"("started_at":null,"udp_echo_port":null})");
  AgentServerStatus s{true, "127.0.0.1:7745", 2, std::nullopt, 1700000000, 7746};
  EXPECT_EQ(json::to_text(s),
            R"({"listening":true,"bound_addr":"127.0.0.1:7745","connected_consoles":2,"last_error":null,)"
            R"("started_at":1700000000,"udp_echo_port":7746})");
  EXPECT_EQ(json::dump(s.to_value()),
            R"({"bound_addr":"127.0.0.1:7745","connected_consoles":2,"last_error":null,"listening":true,)"
            R"("started_at":1700000000,"udp_echo_port":7746})");
}

}  // namespace
}  // namespace brelqadin
