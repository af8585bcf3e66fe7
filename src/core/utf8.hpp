#pragma once
// UTF-8 helpers for texts that come from outside (tool output) and texts that are cut for display.

#include <cstddef>
#include <string>
#include <string_view>

namespace brelqadin {

// Decodes bytes as UTF-8; every maximal invalid subpart becomes one U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The text unchanged when it fits in max_bytes; otherwise its longest whole-character prefix of at most
// max_bytes bytes followed by "…" (so the result may be up to three bytes longer than max_bytes).
std::string utf8_cut(std::string_view text, std::size_t max_bytes);

// Number of code points of a valid UTF-8 text.
std::size_t utf8_codepoints(std::string_view text);

// The first n code points of a valid UTF-8 text (the whole text when it has fewer).
std::string utf8_prefix_chars(std::string_view text, std::size_t n);

}  // namespace brelqadin
