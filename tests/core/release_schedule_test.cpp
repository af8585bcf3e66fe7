// When the process gives its free heap back: at most once a second, and once more a second after the last
// request, whatever the pattern of requests.

#include "core/release_schedule.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brelqadin {
namespace {

using Clock = ReleaseSchedule::Clock;
using std::chrono::milliseconds;

// The releases that a releaser following the schedule makes for requests at `requests` (ms, ascending),
// each release taking `takes` ms; a request at the same time as a due release comes first.
std::vector<int> releases(const std::vector<int>& requests, int takes) {
  ReleaseSchedule s;
  const auto t0 = Clock::time_point() + std::chrono::hours(1);
  const auto ms = [&](Clock::time_point t) {
    return static_cast<int>(std::chrono::duration_cast<milliseconds>(t - t0).count());
  };
  std::vector<int> out;
  std::size_t next = 0;
  auto now = t0;
  for (;;) {
    const auto due = s.next_due();
    if (next < requests.size() && (!due || t0 + milliseconds(requests[next]) <= std::max(*due, now))) {
      now = std::max(now, t0 + milliseconds(requests[next++]));
      s.request(now);
      continue;
    }
    if (!due) break;
    now = std::max(now, *due);
    out.push_back(ms(now));
    now += milliseconds(takes);
    s.released(now);
  }
  return out;
}

TEST(ReleaseSchedule, AtMostOnceASecondAndOnceASecondAfterTheLastRequest) {
  std::vector<int> every_100ms;
  for (int t = 0; t <= 3000; t += 100) every_100ms.push_back(t);
  const struct {
    std::string name;
    std::vector<int> requests;
    int takes;
    std::vector<int> expected;
  } cases[] = {
      {"none", {}, 0, {}},
      {"one", {0}, 0, {0, 1000}},
      {"a burst", {0, 200, 400}, 0, {0, 1000, 2000}},
      {"two apart", {0, 5000}, 0, {0, 1000, 5000, 6000}},
      {"a request within the second after a release", {0, 1500}, 0, {0, 1000, 2000, 3000}},
      {"every 100 ms for 3 s", every_100ms, 0, {0, 1000, 2000, 3000, 4000}},
      // A slow release: the next starts a second after it ended.
      {"releases of 900 ms", {0, 100, 2000}, 900, {0, 1900, 3800}},
  };
  for (const auto& c : cases) EXPECT_EQ(releases(c.requests, c.takes), c.expected) << c.name;
}

TEST(ReleaseSchedule, NothingOwedAtFirst) {
  ReleaseSchedule s;
  EXPECT_FALSE(s.next_due());
  const auto t = Clock::now();
  s.request(t);
  ASSERT_TRUE(s.next_due());
  EXPECT_LE(*s.next_due(), t);
}

}  // namespace
}  // namespace brelqadin
