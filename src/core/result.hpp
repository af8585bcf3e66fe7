/*
 * Result keeps either a T at variant index 0 or an error at index 1; its implicit constructors let
 * a function return a plain value or fail(text) as it is. The accessors use std::get, so value()
 * on an error, or error() on a value, throws std::bad_variant_access.
 */
#pragma once
// A value or an error text: the error-as-value type used at every I/O edge.

#include <string>
#include <utility>
#include <variant>

namespace brelqadin {

template <class E = std::string>
struct Unexpected {
  E error;
};

template <class E>
Unexpected<std::decay_t<E>> unexpected(E&& e) {
  return {std::forward<E>(e)};
}

inline Unexpected<std::string> fail(std::string text) { return {std::move(text)}; }

template <class T, class E = std::string>
class Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  // Any Unexpected<U> is accepted, as long as its error converts to E.
  template <class U>
  Result(Unexpected<U> e) : v_(std::in_place_index<1>, std::move(e.error)) {}

  bool has_value() const { return v_.index() == 0; }
  explicit operator bool() const { return has_value(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  // The rvalue overloads move the value out, leaving the Result holding a moved-from T.
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const E& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, E> v_;
};

// Success without a value.
struct Ok {};
using Status = Result<Ok>;

}  // namespace brelqadin
