#pragma once
// JSON text writer. Keys come out in the order they are written (declaration order for records); a whole
// nlohmann::json value comes out with its keys in byte order (the in-memory value form).

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brelqadin::json {

class Writer {
 public:
  explicit Writer(bool pretty = false) : pretty_(pretty) {}

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view k);

  void string(std::string_view s);
  void null();
  void boolean(bool b);
  void u64(std::uint64_t v);
  void i64(std::int64_t v);
  void f32(float v);
  void f64(double v);
  void value(const nlohmann::json& v);
  // The value, or null when absent.
  void optional(const std::optional<std::string>& s) { s ? string(*s) : null(); }
  void optional(const std::optional<std::uint32_t>& v) { v ? u64(*v) : null(); }
  void optional(const std::optional<std::int32_t>& v) { v ? i64(*v) : null(); }
  void optional(const std::optional<bool>& b) { b ? boolean(*b) : null(); }
  // Pre-written JSON text, taken as one value.
  void raw(std::string_view json_text);

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void before_value();
  void open(char c);
  void close(char c);

  struct Level {
    bool object;
    std::size_t count;
  };
  bool pretty_;
  bool after_key_ = false;
  std::vector<Level> stack_;
  std::string out_;
};

void append_escaped(std::string& out, std::string_view s);
std::string quoted(std::string_view s);

// Compact or indented text of an in-memory value (keys in byte order).
std::string dump(const nlohmann::json& v, bool pretty = false);

// Text of anything with `void write(Writer&) const`.
template <class R>
std::string to_text(const R& record, bool pretty = false) {
  Writer w(pretty);
  record.write(w);
  return w.take();
}

// Text of a list of records, each with `write`.
template <class R>
std::string list_text(const std::vector<R>& records, bool pretty = false) {
  Writer w(pretty);
  w.begin_array();
  for (const auto& r : records) r.write(w);
  w.end_array();
  return w.take();
}

}  // namespace brelqadin::json
