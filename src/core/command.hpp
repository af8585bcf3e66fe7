#pragma once
// What a command handler sees and answers: its arguments taken by the shell's rules, and exactly one
// answer, a JSON text or an error text.

#include <boost/asio.hpp>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_state.hpp"
#include "core/events.hpp"
#include "core/result.hpp"
#include "json/node.hpp"
#include "json/record_reader.hpp"
#include "json/writer.hpp"

namespace brelqadin {

struct Answer {
  bool ok = false;
  std::string text;  // JSON text when ok, else the error text
};

inline Answer answer_json(std::string json_text) { return {true, std::move(json_text)}; }
inline Answer answer_null() { return {true, "null"}; }
inline Answer answer_error(std::string text) { return {false, std::move(text)}; }
inline Answer answer_value(const nlohmann::json& v) { return {true, json::dump(v)}; }
template <class R>
Answer answer_record(const R& r) {
  return {true, json::to_text(r)};
}

// One page call carried into a handler.
class Invocation {
 public:
  Invocation(std::string command, json::Node payload, bool raw_bytes, SharedState state, AppHandle app)
      : command_(std::move(command)),
        payload_(std::move(payload)),
        raw_bytes_(raw_bytes),
        state_(std::move(state)),
        app_(std::move(app)) {}

  // A call as it came: the payload's JSON text is read here; a text the reader refuses answers the first
  // argument taken with the reader's error.
  static Invocation from_call(std::string command, std::string_view payload_text, bool raw_bytes,
                              SharedState state, AppHandle app);

  const std::string& command() const { return command_; }
  AppState& state() const { return *state_; }
  const SharedState& shared_state() const { return state_; }
  const AppHandle& app() const { return app_; }

  // A required argument read by `read(node, out)`; the error is the shell's refusal text.
  template <class T, class F>
  Result<T> required(std::string_view key, F&& read) const {
    auto node = lookup(key);
    if (!node) return fail(node.error());
    if (!*node)
      return fail(refusal(key, "command " + command_ + " missing required key " + std::string(key)));
    T out{};
    if (auto e = read(**node, out)) return fail(refusal(key, *e));
    return out;
  }

  // An optional argument: a missing key or null is absent.
  template <class T, class F>
  Result<std::optional<T>> optional(std::string_view key, F&& read) const {
    auto node = lookup(key);
    if (!node) return fail(node.error());
    if (!*node || (*node)->is_null()) return std::optional<T>{};
    T out{};
    if (auto e = read(**node, out)) return fail(refusal(key, *e));
    return std::optional<T>(std::move(out));
  }

  Result<std::string> text(std::string_view key) const {
    return required<std::string>(key, json::read_string);
  }

  // Any JSON value, as the in-memory value form.
  Result<nlohmann::json> any(std::string_view key) const;

  std::string refusal(std::string_view key, std::string_view detail) const;

 private:
  // The payload member, nullptr when missing; fails for a raw-bytes or unreadable payload.
  Result<const json::Node*> lookup(std::string_view key) const;

  std::string command_;
  json::Node payload_;
  bool raw_bytes_;
  std::optional<std::string> payload_error_;
  SharedState state_;
  AppHandle app_;
};

using Handler = std::function<boost::asio::awaitable<Answer>(Invocation)>;

}  // namespace brelqadin
