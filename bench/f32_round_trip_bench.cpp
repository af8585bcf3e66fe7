// Every finite 32-bit float, written by the writer and read back through the reader and a record field:
// how many patterns fail to come back bit for bit (0 expected), next to the count that a read through a
// double and a narrowing would get wrong. A full sweep takes minutes; it prints figures and never fails.

#include <benchmark/benchmark.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "json/number.hpp"
#include "json/reader.hpp"
#include "json/record_reader.hpp"

namespace {

using brelqadin::json::f32_text;
using brelqadin::json::parse;
using brelqadin::json::parse_f64;
using brelqadin::json::read_f32;

void F32WrittenReadsBackForEveryPattern(benchmark::State& state) {
  std::uint64_t checked = 0;
  std::uint64_t mismatched = 0;
  std::uint64_t wrong_via_double = 0;
  std::uint32_t first_mismatch = 0;
  for (auto _ : state) {
    for (std::uint64_t wide = 0; wide <= 0xFFFFFFFFull; ++wide) {
      const auto bits = static_cast<std::uint32_t>(wide);
      const float f = std::bit_cast<float>(bits);
      if (!std::isfinite(f)) continue;
      ++checked;
      const std::string text = f32_text(f);
      float back = 0;
      auto node = parse(text);
      if (!node || read_f32(*node, back) || std::bit_cast<std::uint32_t>(back) != bits) {
        if (mismatched++ == 0) first_mismatch = bits;
      }
      const auto d = parse_f64(text);
      if (!d || std::bit_cast<std::uint32_t>(static_cast<float>(*d)) != bits) ++wrong_via_double;
    }
  }
  state.counters["patterns"] = static_cast<double>(checked);
  state.counters["mismatches"] = static_cast<double>(mismatched);
  state.counters["wrong_via_double"] = static_cast<double>(wrong_via_double);
  if (mismatched) {
    char label[48];
    std::snprintf(label, sizeof label, "first mismatch 0x%08x", first_mismatch);
    state.SetLabel(label);
  }
}

BENCHMARK(F32WrittenReadsBackForEveryPattern)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
