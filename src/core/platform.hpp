#pragma once
// Build constants describing the system the program is built for.

#include <nlohmann/json.hpp>
#include <string_view>

namespace brelqadin {

#if defined(__x86_64__)
inline constexpr std::string_view kBuildArch = "x86_64";
#elif defined(__aarch64__)
inline constexpr std::string_view kBuildArch = "aarch64";
#elif defined(__i386__)
inline constexpr std::string_view kBuildArch = "x86";
#else
inline constexpr std::string_view kBuildArch = "unknown";
#endif
inline constexpr std::string_view kBuildOs = "linux";
inline constexpr bool kBuildLinux = true;

// {"arch": ..., "linux": ..., "os": ...}
inline nlohmann::json platform_info() {
  return nlohmann::json{{"arch", kBuildArch}, {"linux", kBuildLinux}, {"os", kBuildOs}};
}

}  // namespace brelqadin
