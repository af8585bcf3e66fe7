#pragma once
// A high-dynamic-range histogram in the standard layout: values are grouped into buckets of doubling width,
// each split into sub-buckets fine enough to keep the asked number of significant decimal digits. The count
// array is made once at creation; recording and reading never allocate.

#include <cstdint>
#include <memory>
#include <string_view>

#include "core/result.hpp"

namespace brelqadin {

inline constexpr std::string_view kHdrHistogramName = "brelqadin hdr_histogram";
inline constexpr std::string_view kHdrHistogramVersion = "0.1.0";

class HdrHistogram {
 public:
  // lowest >= 1, highest >= 2 * lowest, significant figures 1..5.
  static Result<HdrHistogram> create(std::uint64_t lowest, std::uint64_t highest, int significant_figures);

  HdrHistogram(HdrHistogram&&) noexcept = default;
  HdrHistogram& operator=(HdrHistogram&&) noexcept = default;

  // False (nothing recorded) for a value above the highest trackable one.
  bool record(std::uint64_t value) { return record_n(value, 1); }
  bool record_n(std::uint64_t value, std::uint64_t count);
  // Adds every count of `other` into this one; false when one of its values is out of this one's range
  // (the values in range are added all the same).
  bool add(const HdrHistogram& other);
  void reset();

  std::uint64_t total_count() const { return total_; }
  // 0 when empty.
  std::uint64_t min() const;
  std::uint64_t max() const;
  double mean() const;
  // The highest value equivalent to the smallest recorded value whose cumulative count reaches
  // ceil(q * total), at least 1; q is capped to 1. 0 when empty.
  std::uint64_t value_at_quantile(double q) const;

  std::uint64_t lowest_equivalent(std::uint64_t v) const;
  std::uint64_t highest_equivalent(std::uint64_t v) const;
  std::uint64_t median_equivalent(std::uint64_t v) const;
  std::uint64_t equivalent_range(std::uint64_t v) const;

  std::uint64_t highest_trackable() const { return highest_; }
  std::size_t counts_length() const { return counts_len_; }

 private:
  HdrHistogram() = default;
  unsigned bucket_index(std::uint64_t v) const;
  std::size_t counts_index(std::uint64_t v) const;
  std::uint64_t value_at_index(std::size_t i) const;

  std::uint64_t lowest_ = 1;
  std::uint64_t highest_ = 1;
  int sig_figs_ = 3;
  unsigned unit_magnitude_ = 0;
  unsigned sub_bucket_half_count_magnitude_ = 0;
  std::uint64_t sub_bucket_count_ = 0;
  std::uint64_t sub_bucket_half_count_ = 0;
  std::uint64_t sub_bucket_mask_ = 0;
  unsigned bucket_count_ = 0;
  std::size_t counts_len_ = 0;
  std::unique_ptr<std::uint64_t[]> counts_;
  std::uint64_t total_ = 0;
  std::uint64_t min_value_ = UINT64_MAX;  // smallest non-zero value recorded
  std::uint64_t max_value_ = 0;
  bool zero_recorded_ = false;
};

}  // namespace brelqadin
