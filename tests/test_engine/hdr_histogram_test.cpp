/*
 * Checks HdrHistogram, which counts values in buckets whose width doubles from one bucket to the
 * next, so each recorded value stands for a range of equivalent values. Queries answer with those
 * equivalents: min with the lowest, max with the highest, mean with the middle and quantiles with
 * the highest. create refuses bad layouts, record refuses values above the highest trackable, and
 * add merges what fits.
 */
#include "test_engine/hdr_histogram.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace brelqadin {
namespace {

// The probe's layout: 1 .. 60,000,000 at 3 significant figures. 2,000 needs 2,048 sub-buckets (half 1,024);
// 2,048 << 15 is the first power-of-two step above 60e6, so 16 buckets and (16 + 1) * 1,024 counts.
HdrHistogram probe_layout() {
  auto h = HdrHistogram::create(1, 60'000'000, 3);
  EXPECT_TRUE(h.has_value());
  return std::move(*h);
}

TEST(HdrHistogram, LayoutOfTheProbeRange) {
  auto h = probe_layout();
  EXPECT_EQ(h.counts_length(), 17u * 1024u);
  EXPECT_EQ(h.highest_trackable(), 60'000'000u);
}

struct Equivalence {
  std::uint64_t value, lowest, highest, median, range;
};

TEST(HdrHistogram, EquivalentRangesFollowTheBucketWidth) {
  auto h = probe_layout();
  const std::vector<Equivalence> cases{
      {0, 0, 0, 0, 1},
      {1, 1, 1, 1, 1},
      {2047, 2047, 2047, 2047, 1},
      {2048, 2048, 2049, 2049, 2},
      {2049, 2048, 2049, 2049, 2},
      {3001, 3000, 3001, 3001, 2},
      {4096, 4096, 4099, 4098, 4},
      {10'000, 10'000, 10'007, 10'004, 8},
      {10'007, 10'000, 10'007, 10'004, 8},
      // 60e6 has bit width 26: bucket 15, sub-bucket 60e6 >> 15 = 1831, width 2^15.
      {60'000'000, 59'998'208, 60'030'975, 60'014'592, 32'768},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(h.lowest_equivalent(c.value), c.lowest) << c.value;
    EXPECT_EQ(h.highest_equivalent(c.value), c.highest) << c.value;
    EXPECT_EQ(h.median_equivalent(c.value), c.median) << c.value;
    EXPECT_EQ(h.equivalent_range(c.value), c.range) << c.value;
  }
}

TEST(HdrHistogram, RefusesValuesAboveTheHighest) {
  auto h = probe_layout();
  EXPECT_TRUE(h.record(60'000'000));
  EXPECT_FALSE(h.record(60'000'001));
  EXPECT_FALSE(h.record(std::numeric_limits<std::uint64_t>::max()));
  EXPECT_EQ(h.total_count(), 1u);
  // max reports the highest equivalent of 60,000,000, which lies above the highest trackable value
  // itself.
  EXPECT_EQ(h.max(), 60'030'975u);
}

TEST(HdrHistogram, EmptyAnswersZero) {
  auto h = probe_layout();
  EXPECT_EQ(h.total_count(), 0u);
  EXPECT_EQ(h.min(), 0u);
  EXPECT_EQ(h.max(), 0u);
  EXPECT_EQ(h.mean(), 0.0);
  EXPECT_EQ(h.value_at_quantile(0.5), 0u);
}

TEST(HdrHistogram, MinMaxAndMeanUseEquivalentValues) {
  auto h = probe_layout();
  // Below 2048 the width is 1, so 1000 is reported exactly. The mean uses middles: (1000 + 3001) /
  // 2 = 2000.5.
  h.record(1000);
  h.record(3001);  // range 3000..3001, middle 3001
  EXPECT_EQ(h.min(), 1000u);
  EXPECT_EQ(h.max(), 3001u);
  EXPECT_DOUBLE_EQ(h.mean(), 2000.5);

  auto g = probe_layout();
  g.record(10'003);     // range 10000..10007, middle 10004
  g.record_n(2049, 3);  // range 2048..2049, middle 2049
  EXPECT_EQ(g.min(), 2048u);
  EXPECT_EQ(g.max(), 10'007u);
  EXPECT_DOUBLE_EQ(g.mean(), (10'004.0 + 3 * 2049.0) / 4);

  // 0 is recorded although the lowest value given to create is 1, and min then drops to 0.
  g.record(0);
  EXPECT_EQ(g.min(), 0u);
}

struct QuantileCase {
  double q;
  std::uint64_t value;
};

TEST(HdrHistogram, QuantileIsTheHighestEquivalentOfTheCeilingCount) {
  auto h = probe_layout();
  for (std::uint64_t v = 1; v <= 100; ++v) h.record(v);
  // The answer is the value at rank ceil(q × count), reported as its highest equivalent. For
  // example, 0.505 × 100 = 50.5 gives the 51st value, 51. A q of 0 reads the first value, and q
  // above 1 reads the last.
  const std::vector<QuantileCase> exact{{0.5, 50},  {0.95, 95}, {0.99, 99}, {0.999, 100}, {1.0, 100},
                                        {2.0, 100}, {0.001, 1}, {0.0, 1},   {0.505, 51}};
  for (const auto& c : exact) EXPECT_EQ(h.value_at_quantile(c.q), c.value) << c.q;

  // 999 samples at 1 and one at 10,000: only the top quantile reaches the last sample's bucket.
  auto t = probe_layout();
  t.record_n(1, 999);
  t.record(10'000);
  // 0.999 × 1000 = 999 still lands on the 999 ones. 0.9995 × 1000 = 999.5 rounds up to rank 1000,
  // the 10,000 sample, reported as 10,007. NaN answers like the top quantile.
  const std::vector<QuantileCase> tail{{0.5, 1}, {0.99, 1}, {0.999, 1}, {0.9995, 10'007}, {1.0, 10'007}};
  for (const auto& c : tail) EXPECT_EQ(t.value_at_quantile(c.q), c.value) << c.q;
  EXPECT_EQ(t.value_at_quantile(std::nan("")), 10'007u);
}

TEST(HdrHistogram, AddMergesCountsAndExtremes) {
  auto a = probe_layout();
  auto b = probe_layout();
  a.record_n(500, 10);
  b.record_n(4097, 5);  // range 4096..4099
  b.record(7);
  EXPECT_TRUE(a.add(b));
  EXPECT_EQ(a.total_count(), 16u);
  EXPECT_EQ(a.min(), 7u);
  EXPECT_EQ(a.max(), 4099u);
  EXPECT_DOUBLE_EQ(a.mean(), (10 * 500.0 + 5 * 4098.0 + 7.0) / 16);
  // 0.7 × 16 = 11.2 gives rank 12. The 7 is rank 1 and the 500s ranks 2 to 11, so rank 12 falls in
  // the 4096..4099 range.
  EXPECT_EQ(a.value_at_quantile(0.7), 4099u);
  EXPECT_EQ(b.total_count(), 6u);  // the source is unchanged

  auto empty = probe_layout();
  EXPECT_TRUE(a.add(empty));
  EXPECT_EQ(a.total_count(), 16u);

  // Into a narrower histogram: what fits is added, the rest refused.
  auto narrow = HdrHistogram::create(1, 1000, 3);
  ASSERT_TRUE(narrow.has_value());
  EXPECT_FALSE(narrow->add(a));
  // The ten 500s and the 7 fit under 1000 and are added. The five 4097s are refused, so add
  // reports false.
  EXPECT_EQ(narrow->total_count(), 11u);
}

TEST(HdrHistogram, OtherLayouts) {
  // Lowest 1000 makes the unit 512: values are held in steps of at least 512.
  auto coarse = HdrHistogram::create(1000, 1'000'000, 2);
  ASSERT_TRUE(coarse.has_value());
  coarse->record(1'500);
  // 1500 lies in the range 1024 to 1535, so min and max report its two ends.
  EXPECT_EQ(coarse->min(), 1'024u);
  EXPECT_EQ(coarse->max(), 1'535u);

  // Refused layouts: lowest 0, highest equal to lowest, and 0 or 6 significant figures.
  EXPECT_FALSE(HdrHistogram::create(0, 100, 3).has_value());
  EXPECT_FALSE(HdrHistogram::create(1, 1, 3).has_value());
  EXPECT_FALSE(HdrHistogram::create(1, 100, 0).has_value());
  EXPECT_FALSE(HdrHistogram::create(1, 100, 6).has_value());
}

TEST(HdrHistogram, ResetEmptiesIt) {
  auto h = probe_layout();
  h.record_n(42, 1000);
  h.reset();
  // reset also clears the extremes, so the next single record alone sets min and the top quantile.
  EXPECT_EQ(h.total_count(), 0u);
  EXPECT_EQ(h.max(), 0u);
  h.record(9);
  EXPECT_EQ(h.min(), 9u);
  EXPECT_EQ(h.value_at_quantile(1.0), 9u);
}

}  // namespace
}  // namespace brelqadin
