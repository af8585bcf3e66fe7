#include "core/utf8.hpp"

namespace brelqadin {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      // Runs of ASCII, most of any text here, go across in one copy.
      std::size_t j = i + 1;
      while (j < n && static_cast<unsigned char>(bytes[j]) < 0x80) ++j;
      out.append(bytes.substr(i, j - i));
      i = j;
      continue;
    }
    // Number of continuation bytes and the allowed range of the first one; the narrowed ranges
    // exclude overlong forms, surrogates and code points above U+10FFFF.
    int need = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      need = 1;
    } else if (lead == 0xE0) {
      need = 2;
      lo = 0xA0;
    } else if (lead == 0xED) {
      need = 2;
      hi = 0x9F;
    } else if (lead >= 0xE1 && lead <= 0xEF) {
      need = 2;
    } else if (lead == 0xF0) {
      need = 3;
      lo = 0x90;
    } else if (lead >= 0xF1 && lead <= 0xF3) {
      need = 3;
    } else if (lead == 0xF4) {
      need = 3;
      hi = 0x8F;
    } else {
      out.append(kReplacement);
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    int got = 0;
    while (got < need && j < n) {
      const auto b = static_cast<unsigned char>(bytes[j]);
      if (b < lo || b > hi) break;
      ++j;
      ++got;
      lo = 0x80;
      hi = 0xBF;
    }
    if (got == need) {
      out.append(bytes.substr(i, j - i));
    } else {
      // The lead byte and the continuation bytes that were valid so far form one maximal subpart.
      out.append(kReplacement);
    }
    i = j;
  }
  return out;
}

std::string utf8_cut(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  std::size_t cut = max_bytes;
  // A character has at most three continuation bytes; never back off further on broken input.
  for (int step = 0; step < 3 && cut > 0 && is_continuation(static_cast<unsigned char>(text[cut])); ++step) {
    --cut;
  }
  std::string out(text.substr(0, cut));
  out.append(kEllipsis);
  return out;
}

std::size_t utf8_codepoints(std::string_view text) {
  std::size_t count = 0;
  for (char c : text) {
    if (!is_continuation(static_cast<unsigned char>(c))) ++count;
  }
  return count;
}

std::string utf8_prefix_chars(std::string_view text, std::size_t n) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!is_continuation(static_cast<unsigned char>(text[i]))) {
      if (seen == n) return std::string(text.substr(0, i));
      ++seen;
    }
  }
  return std::string(text);
}

}  // namespace brelqadin
