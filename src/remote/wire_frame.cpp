#include "remote/wire_frame.hpp"

#include <array>
#include <span>

#include "json/reader.hpp"
#include "json/writer.hpp"

namespace brelqadin {
namespace {

void write_frame(json::Writer& w, const WireRequest& r) {
  w.begin_object();
  w.key("id");
  w.string(r.id);
  w.key("method");
  w.string(r.method);
  w.key("params");
  w.value(r.params);
  w.end_object();
}

void write_frame(json::Writer& w, const WireResponse& r) {
  w.begin_object();
  w.key("id");
  w.string(r.id);
  if (r.result) {
    w.key("result");
    w.value(*r.result);
  }
  if (r.error) {
    w.key("error");
    w.string(*r.error);
  }
  w.end_object();
}

void write_frame(json::Writer& w, const WireEvent& e) {
  w.begin_object();
  w.key("event");
  w.string(e.event);
  w.key("data");
  w.value(e.data);
  w.end_object();
}

// The members of an object for the keys a kind names, or nothing when one of them is given twice.
template <std::size_t N>
std::optional<std::array<const json::Node*, N>> named_members(const json::Node& obj,
                                                              const std::array<std::string_view, N>& names) {
  std::array<const json::Node*, N> found{};
  for (const auto& [key, value] : obj.members) {
    for (std::size_t i = 0; i < N; ++i) {
      if (key != names[i]) continue;
      if (found[i]) return std::nullopt;
      found[i] = &value;
    }
  }
  return found;
}

bool is_text(const json::Node* n) { return n && n->is_string(); }

std::optional<WireRequest> as_request(const json::Node& n) {
  const json::Node* id = nullptr;
  const json::Node* method = nullptr;
  const json::Node* params = nullptr;
  if (n.is_object()) {
    auto m = named_members(n, std::array<std::string_view, 3>{"id", "method", "params"});
    if (!m) return std::nullopt;
    id = (*m)[0], method = (*m)[1], params = (*m)[2];
  } else if (n.is_array() && (n.items.size() == 2 || n.items.size() == 3)) {
    id = &n.items[0], method = &n.items[1];
    if (n.items.size() == 3) params = &n.items[2];
  } else {
    return std::nullopt;
  }
  if (!is_text(id) || !is_text(method)) return std::nullopt;
  return WireRequest{id->s, method->s, params ? json::to_value(*params) : nlohmann::json(nullptr)};
}

std::optional<WireResponse> as_response(const json::Node& n) {
  const json::Node* id = nullptr;
  const json::Node* result = nullptr;
  const json::Node* error = nullptr;
  if (n.is_object()) {
    auto m = named_members(n, std::array<std::string_view, 3>{"id", "result", "error"});
    if (!m) return std::nullopt;
    id = (*m)[0], result = (*m)[1], error = (*m)[2];
  } else if (n.is_array() && !n.items.empty() && n.items.size() <= 3) {
    id = &n.items[0];
    if (n.items.size() >= 2) result = &n.items[1];
    if (n.items.size() == 3) error = &n.items[2];
  } else {
    return std::nullopt;
  }
  if (!is_text(id)) return std::nullopt;
  if (error && !error->is_null() && !error->is_string()) return std::nullopt;
  WireResponse r{id->s, std::nullopt, std::nullopt};
  if (result && !result->is_null()) r.result = json::to_value(*result);
  if (error && error->is_string()) r.error = error->s;
  return r;
}

std::optional<WireEvent> as_event(const json::Node& n) {
  const json::Node* event = nullptr;
  const json::Node* data = nullptr;
  if (n.is_object()) {
    auto m = named_members(n, std::array<std::string_view, 2>{"event", "data"});
    if (!m) return std::nullopt;
    event = (*m)[0], data = (*m)[1];
  } else if (n.is_array() && !n.items.empty() && n.items.size() <= 2) {
    event = &n.items[0];
    if (n.items.size() == 2) data = &n.items[1];
  } else {
    return std::nullopt;
  }
  if (!is_text(event)) return std::nullopt;
  return WireEvent{event->s, data ? json::to_value(*data) : nlohmann::json(nullptr)};
}

std::optional<WireFrame> as_frame(const json::Node& n) {
  if (auto r = as_request(n)) return WireFrame(std::move(*r));
  if (auto r = as_response(n)) return WireFrame(std::move(*r));
  if (auto e = as_event(n)) return WireFrame(std::move(*e));
  return std::nullopt;
}

}  // namespace

Result<std::string> encode_wire_frame(const WireFrame& frame) {
  json::Writer w;
  std::visit([&](const auto& f) { write_frame(w, f); }, frame);
  return w.take();
}

Result<WireFrame> decode_wire_frame(std::string_view text) {
  auto lead = json::parse_leading(text, kWireMaxDepth);
  if (!lead) return fail(lead.error());
  // The value is judged before the rest of the text: a value that fits no kind fails as such even
  // when more text follows it.
  auto frame = as_frame(lead->node);
  if (!frame) return fail("data did not match any variant of untagged enum WireFrame");
  if (lead->trailing) return fail(*lead->trailing);
  return std::move(*frame);
}

}  // namespace brelqadin
