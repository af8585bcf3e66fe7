#pragma once
// The radio inventory of the shared state.

#include <vector>

#include "core/app_state.hpp"
#include "rig/radio.hpp"

namespace brelqadin {

// Rebuilds the inventory (replacing the whole list) and answers it.
std::vector<Radio> refresh_radios(AppState& state);

// The stored inventory, refreshed first while it is still empty.
std::vector<Radio> list_radios(AppState& state);

}  // namespace brelqadin
