#pragma once
// Diagnostics: one line on standard error, written whole so lines from different threads never mix.

#include <string_view>

namespace brelqadin {

void write_stderr_line(std::string_view line);

}  // namespace brelqadin
