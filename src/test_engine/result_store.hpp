#pragma once
// The latest result per test id: what the baseline and criteria stores have in common.

#include <map>
#include <string>
#include <vector>

#include "core/guarded.hpp"

namespace brelqadin {

template <class R>
using ResultStore = Guarded<std::map<std::string, R>>;

// Keeps `result` as the latest of its test id.
template <class R>
void store_result(ResultStore<R>& store, const R& result) {
  store.write([&](auto& map) { map.insert_or_assign(result.test_id, result); });
}

// Every stored result, in the store's order.
template <class R>
std::vector<R> collect_results(const ResultStore<R>& store) {
  return store.read([](const auto& map) {
    std::vector<R> out;
    out.reserve(map.size());
    for (const auto& [id, r] : map) out.push_back(r);
    return out;
  });
}

}  // namespace brelqadin
