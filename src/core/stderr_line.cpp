/*
 * Writes one diagnostic line to standard error with its newline, retrying interrupted and partial
 * writes and giving up silently on any other failure.
 */
#include "core/stderr_line.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace brelqadin {

void write_stderr_line(std::string_view line) {
  std::string text(line);
  text.push_back('\n');
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nowhere to report a failed diagnostic
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace brelqadin
