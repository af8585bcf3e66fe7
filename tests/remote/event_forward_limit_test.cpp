// The rule for what the console hands on of its agent's events: the size bound, the second's budget in
// events and bytes, and the reports of what was dropped.

#include "remote/event_forward_limit.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brelqadin {
namespace {

using Clock = EventForwardLimit::Clock;
using std::chrono::milliseconds;

TEST(EventForwardLimit, SizeBoundAndTheSecondsBudget) {
  struct Event {
    int at_ms;
    std::size_t bytes;
    bool admitted;
  };
  const EventForwardLimit::Bounds bounds{100, 3, 250};
  const struct {
    std::string name;
    std::vector<Event> events;
  } cases[] = {
      {"at the size bound", {{0, 100, true}, {0, 101, false}, {0, 100, true}}},
      {"over the size bound, never", {{0, 1u << 23, false}, {5000, 101, false}}},
      {"three a second", {{0, 1, true}, {10, 1, true}, {20, 1, true}, {999, 1, false}, {1000, 1, true}}},
      {"bytes a second", {{0, 100, true}, {1, 100, true}, {2, 51, false}, {3, 50, true}, {4, 1, false}}},
      // A dropped event takes nothing from the budget.
      {"drops cost nothing",
       {{0, 101, false}, {0, 101, false}, {0, 100, true}, {0, 100, true}, {0, 50, true}}},
      // The second starts with the first event after the last one ended.
      {"seconds follow the events",
       {{0, 1, true},
        {1, 1, true},
        {2, 1, true},
        {1500, 1, true},
        {1501, 1, true},
        {2499, 1, true},
        {2499, 1, false},
        {2500, 1, true}}},
  };
  for (const auto& c : cases) {
    EventForwardLimit limit(bounds);
    const auto t0 = Clock::now();
    for (std::size_t i = 0; i < c.events.size(); ++i) {
      const auto& e = c.events[i];
      EXPECT_EQ(limit.admit(e.bytes, t0 + milliseconds(e.at_ms)), e.admitted) << c.name << ", event " << i;
    }
  }
}

TEST(EventForwardLimit, DropsAreReportedAtMostOnceASecond) {
  EventForwardLimit limit(EventForwardLimit::Bounds{10, 100, 1000});
  const auto t0 = Clock::now();
  const auto at = [&](int ms) { return t0 + milliseconds(ms); };
  EXPECT_EQ(limit.take_report(at(0)), 0u);  // nothing dropped
  ASSERT_TRUE(limit.admit(10, at(0)));
  EXPECT_EQ(limit.take_report(at(0)), 0u);
  // The first drop is reported at once; those within the next second wait for it to end.
  EXPECT_FALSE(limit.admit(11, at(1)));
  EXPECT_EQ(limit.take_report(at(1)), 1u);
  EXPECT_FALSE(limit.admit(11, at(2)));
  EXPECT_FALSE(limit.admit(11, at(3)));
  EXPECT_EQ(limit.take_report(at(3)), 0u);
  EXPECT_EQ(limit.take_report(at(1000)), 0u);
  EXPECT_EQ(limit.take_report(at(1001)), 2u);
  EXPECT_EQ(limit.take_report(at(5000)), 0u);
  EXPECT_FALSE(limit.admit(11, at(5001)));
  EXPECT_EQ(limit.take_report(at(5001)), 1u);
  EXPECT_FALSE(limit.admit(11, at(5002)));
  EXPECT_EQ(limit.take_report(at(5002)), 0u);
  // What is left when the link ends is taken whatever the time.
  EXPECT_FALSE(limit.admit(11, at(5003)));
  EXPECT_EQ(limit.take_dropped(), 2u);
  EXPECT_EQ(limit.take_dropped(), 0u);
}

}  // namespace
}  // namespace brelqadin
