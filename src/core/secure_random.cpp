/*
 * Loops on getrandom until the span is full, since one call may return fewer bytes, and retries
 * calls interrupted by a signal.
 */
#include "core/secure_random.hpp"

#include <sys/random.h>

#include <cerrno>

namespace brelqadin {

bool fill_secure_random(std::span<unsigned char> out) {
  std::size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = ::getrandom(out.data() + got, out.size() - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace brelqadin
