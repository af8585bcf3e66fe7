#include "core/dispatcher.hpp"

#include "core/runtime.hpp"
#include "json/reader.hpp"
#include "json/record_reader.hpp"

namespace brelqadin {

std::string Invocation::refusal(std::string_view key, std::string_view detail) const {
  return "invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + std::string(detail);
}

Invocation Invocation::from_call(std::string command, std::string_view payload_text, bool raw_bytes,
                                 SharedState state, AppHandle app) {
  json::Node payload;
  std::optional<std::string> error;
  if (!raw_bytes) {
    // A payload that is not a JSON object has no keys.
    if (auto parsed = json::parse(payload_text))
      payload = std::move(*parsed);
    else
      error = parsed.error();
  }
  Invocation inv(std::move(command), std::move(payload), raw_bytes, std::move(state), std::move(app));
  inv.payload_error_ = std::move(error);
  return inv;
}

Result<const json::Node*> Invocation::lookup(std::string_view key) const {
  if (raw_bytes_)
    return fail(refusal(key, "command " + command_ + " expected a value for key " + std::string(key) +
                                 " but the IPC call used a bytes payload"));
  if (payload_error_) return fail(refusal(key, *payload_error_));
  if (!payload_.is_object()) return static_cast<const json::Node*>(nullptr);
  return payload_.find(key);
}

Result<nlohmann::json> Invocation::any(std::string_view key) const {
  auto node = lookup(key);
  if (!node) return fail(node.error());
  if (!*node) return fail(refusal(key, "command " + command_ + " missing required key " + std::string(key)));
  // The value form holds doubles only: a larger number would silently become null on its way on.
  if (const json::Node* big = json::first_out_of_range(**node))
    return fail(refusal(key, json::invalid_value(*big, "f64")));
  return json::to_value(**node);
}

std::string command_not_found(std::string_view name) { return "Command " + std::string(name) + " not found"; }

bool Dispatcher::invoke(PageCall call) const {
  const CommandRow* row = nullptr;
  for (const auto& r : command_table()) {
    if (r.name == call.command) {
      row = &r;
      break;
    }
  }
  if (!row || !row->handler) return false;

  Invocation inv = Invocation::from_call(call.command, call.payload, call.raw_bytes, state_, app_);
  Handler handler = row->handler;
  spawn_detached([](Handler h, Invocation inv, std::function<void(Answer)> reply) -> asio::awaitable<void> {
    Answer a = co_await h(std::move(inv));
    reply(std::move(a));
  }(std::move(handler), std::move(inv), std::move(call.reply)));
  return true;
}

}  // namespace brelqadin
