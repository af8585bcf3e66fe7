// The JSON reader on the console's biggest replies: a reply just under the link's 32 MiB limit made of
// tiny values ("0,"), and the agent's largest real answer, a list of 100,000 stations. Figures: MB/s
// (bytes_per_second), the values in the text, and the heap bytes per value that the result holds once
// read (held_B/value) and that reading needed at its peak (peak_B/value), counted by this binary's
// operator new. The outline figures are for the check the console makes before building a reply.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "common/station_list.hpp"
#include "json/reader.hpp"
#include "remote/console_client.hpp"
#include "remote/wire_frame.hpp"

namespace {

std::atomic<long long> g_live{0};
std::atomic<long long> g_peak{0};

void* counted(std::size_t n, std::size_t align = 0) {
  void* p = align > alignof(std::max_align_t) ? std::aligned_alloc(align, (n + align - 1) / align * align)
                                              : std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  const long long now = g_live += static_cast<long long>(malloc_usable_size(p));
  long long peak = g_peak.load(std::memory_order_relaxed);
  while (now > peak && !g_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
  return p;
}

void uncounted(void* p) {
  if (!p) return;
  g_live -= static_cast<long long>(malloc_usable_size(p));
  std::free(p);
}

}  // namespace

void* operator new(std::size_t n) { return counted(n); }
void* operator new[](std::size_t n) { return counted(n); }
void* operator new(std::size_t n, std::align_val_t a) { return counted(n, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return counted(n, static_cast<std::size_t>(a)); }
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete[](void* p) noexcept { uncounted(p); }
void operator delete(void* p, std::size_t) noexcept { uncounted(p); }
void operator delete[](void* p, std::size_t) noexcept { uncounted(p); }
void operator delete(void* p, std::align_val_t) noexcept { uncounted(p); }
void operator delete[](void* p, std::align_val_t) noexcept { uncounted(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { uncounted(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { uncounted(p); }

namespace {

using namespace brelqadin;

std::string reply_text(const std::string& result) {
  return R"({"id":"6f1c2d3e-4a5b-4c6d-8e7f-0123456789ab","result":)" + result + "}";
}

// Just under the link's limit: [0,0,...,0].
const std::string& tiny_values_reply() {
  static const std::string text = [] {
    std::string items = "[";
    const std::size_t room = kConsoleReplyMax - reply_text("").size() - 1;
    while (items.size() + 2 <= room) items += "0,";
    items.back() = ']';
    return reply_text(items);
  }();
  return text;
}

const std::string& stations_reply() {
  static const std::string text = [] { return reply_text(bench::largest_station_list_text()); }();
  return text;
}

// Values in a JSON text (every scalar, array and object), the envelope's included.
double count_values(const std::string& text) {
  auto v = json::parse_value(text);
  if (!v) return 0;
  double n = 0;
  auto walk = [&n](auto&& self, const nlohmann::json& j) -> void {
    ++n;
    if (j.is_structured())
      for (const auto& item : j) self(self, item);
  };
  walk(walk, *v);
  return n;
}

template <class Read>
void run(benchmark::State& state, const std::string& text, Read read) {
  const double values = count_values(text);
  double held = 0, peak = 0;
  for (auto _ : state) {
    const long long before = g_live.load();
    g_peak.store(before);
    {
      auto result = read(text);
      benchmark::DoNotOptimize(result);
      held = static_cast<double>(g_live.load() - before);
    }
    peak = static_cast<double>(g_peak.load() - before);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["values"] = values;
  state.counters["held_B/value"] = held / values;
  state.counters["peak_B/value"] = peak / values;
}

// What the console does with a reply: the wire frame's decoder.
void DecodeReplyTinyValues(benchmark::State& state) {
  run(state, tiny_values_reply(), [](const std::string& t) { return decode_wire_frame(t); });
}
void DecodeReplyStations(benchmark::State& state) {
  run(state, stations_reply(), [](const std::string& t) { return decode_wire_frame(t); });
}
// What the console does first with every reply: check it whole and count its values, building none.
void OutlineReplyTinyValues(benchmark::State& state) {
  run(state, tiny_values_reply(), [](const std::string& t) { return outline_wire_frame(t); });
}
void OutlineReplyStations(benchmark::State& state) {
  run(state, stations_reply(), [](const std::string& t) { return outline_wire_frame(t); });
}
// The reader that record reading uses (document order, duplicates kept).
void ReadNodeTinyValues(benchmark::State& state) {
  run(state, tiny_values_reply(), [](const std::string& t) { return json::parse(t); });
}
void ReadNodeStations(benchmark::State& state) {
  run(state, stations_reply(), [](const std::string& t) { return json::parse(t); });
}

BENCHMARK(DecodeReplyTinyValues)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(DecodeReplyStations)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(OutlineReplyTinyValues)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(OutlineReplyStations)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(ReadNodeTinyValues)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(ReadNodeStations)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
