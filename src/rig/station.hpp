#pragma once
// Placeholder: virtual client stations (filled in with the rig control work).

#include <vector>

#include "core/guarded.hpp"

namespace brelqadin {
struct Station {};
struct StationRuntime {};
// The station store: the list and its runtime records, each behind its own lock.
struct StationState {
  Guarded<std::vector<Station>> list;
  Guarded<std::vector<StationRuntime>> runtime;
};
}  // namespace brelqadin
