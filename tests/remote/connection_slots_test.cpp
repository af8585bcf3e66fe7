// The agent's slot table on its own: who is pushed out to make room, and who never is.

#include "remote/connection_slots.hpp"

#include <gtest/gtest.h>

#include <set>

namespace brelqadin {
namespace {

TEST(ConnectionSlots, RoomIsMadeByPushingOutTheOldestUpgrade) {
  struct Case {
    std::string name;
    std::vector<std::string> sources;  // upgrades started in this order
    std::set<int> pushed_out;          // their indexes
  };
  // Limits: 4 upgrades in all, 2 per source, 6 slots.
  const std::vector<Case> cases = {
      {"under every cap", {"a", "b", "c", "d"}, {}},
      {"a source's third pushes out its own oldest", {"a", "b", "a", "a"}, {0}},
      {"the fifth pushes out the oldest of all", {"a", "b", "c", "d", "e"}, {0}},
      {"both caps at once", {"a", "a", "b", "b", "a"}, {0}},
      {"a flood from one source leaves the others alone", {"b", "a", "a", "a", "a", "a", "a"}, {1, 2, 3, 4}},
  };
  for (const auto& c : cases) {
    ConnectionSlots slots(ConnectionLimits{4, 2, 6});
    std::set<int> pushed;
    for (int i = 0; i < static_cast<int>(c.sources.size()); ++i)
      EXPECT_TRUE(slots.start_upgrade(c.sources[i], [&pushed, i] { pushed.insert(i); })) << c.name;
    EXPECT_EQ(pushed, c.pushed_out) << c.name;
    EXPECT_EQ(slots.upgrades(), c.sources.size() - c.pushed_out.size()) << c.name;
  }
}

TEST(ConnectionSlots, AdmittedConsolesAreNeverPushedOut) {
  ConnectionSlots slots(ConnectionLimits{4, 2, 6});
  std::vector<std::uint64_t> ids;
  int pushed = 0;
  for (int i = 0; i < 6; ++i) {
    auto id = slots.start_upgrade("s" + std::to_string(i), [&pushed] { ++pushed; });
    ASSERT_TRUE(id);
    ASSERT_TRUE(slots.admit(*id));
  }
  EXPECT_EQ(slots.consoles(), 6u);
  // Every slot is a console: a new connection gets none and nobody is pushed out.
  EXPECT_FALSE(slots.start_upgrade("x", [&pushed] { ++pushed; }));
  EXPECT_EQ(pushed, 0);
  slots.end_console();
  // With five consoles, upgrades share the last slot: each new one pushes the previous one out, and a
  // pushed-out upgrade is not admitted.
  const auto first = slots.start_upgrade("x", [&pushed] { ++pushed; });
  const auto second = slots.start_upgrade("y", [&pushed] { ++pushed; });
  ASSERT_TRUE(first && second);
  EXPECT_EQ(pushed, 1);
  EXPECT_FALSE(slots.admit(*first));
  EXPECT_TRUE(slots.admit(*second));
  EXPECT_EQ(slots.consoles(), 6u);
  // Ending an upgrade that was admitted or pushed out changes nothing.
  slots.end_upgrade(*first);
  slots.end_upgrade(*second);
  EXPECT_EQ(slots.consoles(), 6u);
  EXPECT_EQ(slots.upgrades(), 0u);
}

}  // namespace
}  // namespace brelqadin
