#pragma once
// Helpers for building the in-memory value form of records.

#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>

namespace brelqadin {

// A 32-bit float widened exactly to 64 bits; NaN and the infinities become null.
inline nlohmann::json f32_value(float f) {
  if (!std::isfinite(f)) return nullptr;
  return static_cast<double>(f);
}

template <class T>
nlohmann::json opt_value(const std::optional<T>& v) {
  return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
}

}  // namespace brelqadin
