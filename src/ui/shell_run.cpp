// Placeholder process entry until the window shell lands.
#include <cstdio>

#include "core/app.hpp"

namespace brelqadin {

int run() {
  std::fprintf(stderr, "failed to run Brelqadin: the window shell is not part of this build\n");
  return 1;
}

}  // namespace brelqadin
