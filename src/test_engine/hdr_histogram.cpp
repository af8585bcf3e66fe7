/*
 * Implements the histogram's fixed layout, its recording and its readings. create derives a
 * power-of-two sub-bucket count and a unit shift from the lowest value and the significant
 * figures. It then counts how many doubling buckets are needed to reach the highest value.
 * counts_index and value_at_index convert between a value and its slot in the one count array, and
 * the equivalent helpers give the span of values a slot stands for. Only record_n and reset write
 * the counts and the total, and every reading walks the array in index order, which is ascending
 * value order.
 */
#include "test_engine/hdr_histogram.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace brelqadin {

// Example: lowest 1, highest 1,000,000, 3 figures. The resolution is 2000 and bit_width(1999) is
// 11, so there are 2048 sub-buckets (half 1024), unit magnitude 0 and mask 2047. The untrackable
// limit doubles from 2048 to 1,048,576, giving 10 buckets and 11 × 1024 = 11,264 counts.
Result<HdrHistogram> HdrHistogram::create(std::uint64_t lowest, std::uint64_t highest,
                                          int significant_figures) {
  if (lowest < 1) return fail("lowest discernible value must be >= 1");
  if (significant_figures < 1 || significant_figures > 5) return fail("significant figures must be 1..5");
  if (highest < 2 * lowest || highest > (UINT64_MAX >> 2))
    return fail("highest trackable value out of range");

  HdrHistogram h;
  h.lowest_ = lowest;
  h.highest_ = highest;
  h.sig_figs_ = significant_figures;
  std::uint64_t single_unit_resolution = 2;
  for (int i = 0; i < significant_figures; ++i) single_unit_resolution *= 10;
  // Sub-buckets enough to tell apart every value up to 2 * 10^figures at single-unit resolution.
  const unsigned sub_bucket_count_magnitude =
      static_cast<unsigned>(std::bit_width(single_unit_resolution - 1));
  h.sub_bucket_half_count_magnitude_ = sub_bucket_count_magnitude > 1 ? sub_bucket_count_magnitude - 1 : 0;
  h.unit_magnitude_ = static_cast<unsigned>(std::bit_width(lowest) - 1);
  h.sub_bucket_count_ = std::uint64_t{1} << (h.sub_bucket_half_count_magnitude_ + 1);
  h.sub_bucket_half_count_ = h.sub_bucket_count_ / 2;
  h.sub_bucket_mask_ = (h.sub_bucket_count_ - 1) << h.unit_magnitude_;

  std::uint64_t smallest_untrackable = h.sub_bucket_count_ << h.unit_magnitude_;
  unsigned buckets = 1;
  while (smallest_untrackable <= highest) {
    smallest_untrackable <<= 1;
    ++buckets;
  }
  h.bucket_count_ = buckets;
  // Bucket 0 uses all of its sub-buckets and every later bucket only its upper half, hence
  // (buckets + 1) half-counts.
  h.counts_len_ = static_cast<std::size_t>((buckets + 1) * h.sub_bucket_half_count_);
  h.counts_ = std::make_unique<std::uint64_t[]>(h.counts_len_);  // zeroed
  return h;
}

// The mask puts every value below sub_bucket_count_ << unit_magnitude_ into bucket 0; each further
// bit of width moves one bucket up. With the layout above, 1000 falls in bucket 0 and 5000, which
// has 13 bits, in bucket 2.
unsigned HdrHistogram::bucket_index(std::uint64_t v) const {
  const unsigned pow2ceiling = static_cast<unsigned>(std::bit_width(v | sub_bucket_mask_));
  return pow2ceiling - unit_magnitude_ - (sub_bucket_half_count_magnitude_ + 1);
}

// Example: 5000 in bucket 2 gives sub 1250 and base 3 × 1024, so its index is 3072 + 1250 − 1024 =
// 3298. The value 1000 in bucket 0 gives index 1000.
std::size_t HdrHistogram::counts_index(std::uint64_t v) const {
  const unsigned b = bucket_index(v);
  const std::uint64_t sub = v >> (b + unit_magnitude_);
  const std::uint64_t base = std::uint64_t{b + 1} << sub_bucket_half_count_magnitude_;
  return static_cast<std::size_t>(base + sub - sub_bucket_half_count_);
}

// Inverse of counts_index, giving the lowest value of the slot. Index 3298 yields bucket 2 and sub
// 226 + 1024 = 1250, so the value is 5000. Indexes below one half-count belong to bucket 0, whose
// lower half is kept.
std::uint64_t HdrHistogram::value_at_index(std::size_t i) const {
  std::int64_t b = static_cast<std::int64_t>(i >> sub_bucket_half_count_magnitude_) - 1;
  std::uint64_t sub = (i & (sub_bucket_half_count_ - 1)) + sub_bucket_half_count_;
  if (b < 0) {
    sub -= sub_bucket_half_count_;
    b = 0;
  }
  return sub << (static_cast<unsigned>(b) + unit_magnitude_);
}

// Width of the span of values that share v's slot: 1 in bucket 0, and 4 for 5000, so 5000 to 5003
// are one slot.
std::uint64_t HdrHistogram::equivalent_range(std::uint64_t v) const {
  const unsigned b = bucket_index(v);
  const std::uint64_t sub = v >> (b + unit_magnitude_);
  const unsigned adjusted = sub >= sub_bucket_count_ ? b + 1 : b;
  return std::uint64_t{1} << (unit_magnitude_ + adjusted);
}

std::uint64_t HdrHistogram::lowest_equivalent(std::uint64_t v) const {
  const unsigned b = bucket_index(v);
  const std::uint64_t sub = v >> (b + unit_magnitude_);
  return sub << (b + unit_magnitude_);
}

std::uint64_t HdrHistogram::highest_equivalent(std::uint64_t v) const {
  return lowest_equivalent(v) + equivalent_range(v) - 1;
}

std::uint64_t HdrHistogram::median_equivalent(std::uint64_t v) const {
  return lowest_equivalent(v) + (equivalent_range(v) >> 1);
}

// A zero count leaves the counts, the total, min and max as they were. A recorded zero sets a flag
// instead of min_value_, which tracks only non-zero values.
bool HdrHistogram::record_n(std::uint64_t value, std::uint64_t count) {
  if (value > highest_) return false;
  const std::size_t i = counts_index(value);
  if (i >= counts_len_) return false;
  counts_[i] += count;
  total_ += count;
  if (count == 0) return true;
  if (value == 0)
    zero_recorded_ = true;
  else
    min_value_ = std::min(min_value_, value);
  max_value_ = std::max(max_value_, value);
  return true;
}

// Each non-empty slot of other is recorded again, at that slot's lowest value, into this
// histogram's own layout. Out-of-range values are dropped and the loop goes on.
bool HdrHistogram::add(const HdrHistogram& other) {
  bool all = true;
  for (std::size_t i = 0; i < other.counts_len_; ++i) {
    const std::uint64_t c = other.counts_[i];
    if (c != 0 && !record_n(other.value_at_index(i), c)) all = false;
  }
  return all;
}

void HdrHistogram::reset() {
  std::fill_n(counts_.get(), counts_len_, 0);
  total_ = 0;
  min_value_ = UINT64_MAX;
  max_value_ = 0;
  zero_recorded_ = false;
}

std::uint64_t HdrHistogram::min() const {
  if (total_ == 0 || zero_recorded_) return 0;
  return lowest_equivalent(min_value_);
}

std::uint64_t HdrHistogram::max() const {
  if (total_ == 0) return 0;
  return highest_equivalent(max_value_);
}

// Each slot counts at its middle value; for example, the slot holding 5000 to 5003 adds 5002 per
// count.
double HdrHistogram::mean() const {
  if (total_ == 0) return 0.0;
  double sum = 0.0;
  for (std::size_t i = 0; i < counts_len_; ++i) {
    const std::uint64_t c = counts_[i];
    if (c != 0) sum += static_cast<double>(median_equivalent(value_at_index(i))) * static_cast<double>(c);
  }
  return sum / static_cast<double>(total_);
}

// A NaN q fails the first test and becomes 1. Example: with a total of 10, q 0.5 wants the 5th
// value. q 0 is raised to the 1st value, giving the top of the minimum's slot.
std::uint64_t HdrHistogram::value_at_quantile(double q) const {
  if (total_ == 0) return 0;
  if (!(q <= 1.0)) q = 1.0;
  if (q < 0.0) q = 0.0;
  auto wanted = static_cast<std::uint64_t>(std::ceil(q * static_cast<double>(total_)));
  wanted = std::clamp<std::uint64_t>(wanted, 1, total_);
  std::uint64_t seen = 0;
  for (std::size_t i = 0; i < counts_len_; ++i) {
    seen += counts_[i];
    if (seen >= wanted) return highest_equivalent(value_at_index(i));
  }
  return 0;
}

}  // namespace brelqadin
