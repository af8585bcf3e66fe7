#pragma once
// The verdict of every baseline and criteria result.

#include <array>
#include <string_view>

namespace brelqadin {

// Nothing produces `pending`: the page shows it for a test without a stored result.
enum class CriteriaStatus { pass, fail, warn, skip, not_configured, pending };

inline constexpr std::array<std::string_view, 6> kCriteriaStatusNames{"pass", "fail",           "warn",
                                                                      "skip", "not_configured", "pending"};

inline std::string_view to_text(CriteriaStatus s) {
  return kCriteriaStatusNames[static_cast<std::size_t>(s)];
}

}  // namespace brelqadin
