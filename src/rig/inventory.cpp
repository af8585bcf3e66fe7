#include "rig/inventory.hpp"

namespace brelqadin {

std::vector<Radio> refresh_radios(AppState& state) {
  std::vector<Radio> radios = mock_radios();
  state.radios.replace(radios);
  return radios;
}

std::vector<Radio> list_radios(AppState& state) {
  // Check and refresh are separate steps; two callers that both find it empty both refresh, to the same end.
  std::vector<Radio> radios = state.radios.copy();
  if (radios.empty()) return refresh_radios(state);
  return radios;
}

}  // namespace brelqadin
