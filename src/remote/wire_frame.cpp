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

// The parts of an object for the keys a kind names, or nothing when one of them is given twice.
template <std::size_t N>
std::optional<std::array<const json::OutlinePart*, N>> named_parts(
    const json::Outline& obj, const std::array<std::string_view, N>& names) {
  std::array<const json::OutlinePart*, N> found{};
  for (const auto& part : obj.parts) {
    for (std::size_t i = 0; i < N; ++i) {
      if (part.key != names[i]) continue;
      if (found[i]) return std::nullopt;
      found[i] = &part;
    }
  }
  return found;
}

// The parts of an object for the names, or of an array of `min` to N items taken in order.
template <std::size_t N>
std::optional<std::array<const json::OutlinePart*, N>> kind_parts(
    const json::Outline& o, const std::array<std::string_view, N>& names, std::size_t min) {
  if (o.kind == json::Node::Kind::object) return named_parts(o, names);
  if (o.kind != json::Node::Kind::array || o.size < min || o.size > N) return std::nullopt;
  std::array<const json::OutlinePart*, N> found{};
  for (std::size_t i = 0; i < o.parts.size(); ++i) found[i] = &o.parts[i];
  return found;
}

bool is_text(const json::OutlinePart* p) { return p && p->kind == json::Node::Kind::string; }
bool is_null(const json::OutlinePart* p) { return p && p->kind == json::Node::Kind::null; }

// A text part's text; the outline has checked it.
std::string text_of(const json::OutlinePart& p) {
  auto v = json::parse_value(p.text);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

std::optional<WireOutline> as_request(const json::Outline& o) {
  const auto m = kind_parts(o, std::array<std::string_view, 3>{"id", "method", "params"}, 2);
  if (!m) return std::nullopt;
  const auto [id, method, params] = *m;
  if (!is_text(id) || !is_text(method)) return std::nullopt;
  WireOutline w;
  w.kind = WireOutline::Kind::request;
  w.id = text_of(*id);
  w.name = text_of(*method);
  if (params) w.value = params->text;
  return w;
}

std::optional<WireOutline> as_response(const json::Outline& o) {
  const auto m = kind_parts(o, std::array<std::string_view, 3>{"id", "result", "error"}, 1);
  if (!m) return std::nullopt;
  const auto [id, result, error] = *m;
  if (!is_text(id)) return std::nullopt;
  if (error && !is_null(error) && !is_text(error)) return std::nullopt;
  WireOutline w;
  w.kind = WireOutline::Kind::response;
  w.id = text_of(*id);
  if (result && !is_null(result)) w.value = result->text;
  if (is_text(error)) w.error = text_of(*error);
  return w;
}

std::optional<WireOutline> as_event(const json::Outline& o) {
  const auto m = kind_parts(o, std::array<std::string_view, 2>{"event", "data"}, 1);
  if (!m) return std::nullopt;
  const auto [event, data] = *m;
  if (!is_text(event)) return std::nullopt;
  WireOutline w;
  w.kind = WireOutline::Kind::event;
  w.name = text_of(*event);
  if (data) w.value = data->text;
  return w;
}

nlohmann::json value_of(std::optional<std::string_view> text) {
  if (!text) return nullptr;
  auto v = json::parse_value(*text);
  return v ? std::move(*v) : nlohmann::json(nullptr);
}

}  // namespace

Result<std::string> encode_wire_frame(const WireFrame& frame) {
  json::Writer w;
  std::visit([&](const auto& f) { write_frame(w, f); }, frame);
  return w.take();
}

Result<WireOutline> outline_wire_frame(std::string_view text) {
  // The envelope's keys and up to one item more than an array frame holds.
  // Never destroyed: a link's reader may still outline a message while the process exits.
  static const auto* keep =
      new json::OutlineKeep{{"id", "method", "params", "result", "error", "event", "data"}, 4};
  auto outline = json::parse_outline(text, *keep, kWireMaxDepth);
  if (!outline) return fail(outline.error());
  // The value is judged before the rest of the text: a value that fits no kind fails as such even
  // when more text follows it.
  auto frame = as_request(*outline);
  if (!frame) frame = as_response(*outline);
  if (!frame) frame = as_event(*outline);
  if (!frame) return fail("data did not match any variant of untagged enum WireFrame");
  if (outline->trailing) return fail(*outline->trailing);
  frame->values = outline->values;
  return std::move(*frame);
}

WireFrame build_wire_frame(WireOutline outline) {
  switch (outline.kind) {
    case WireOutline::Kind::request:
      return WireRequest{std::move(outline.id), std::move(outline.name), value_of(outline.value)};
    case WireOutline::Kind::response: {
      WireResponse r{std::move(outline.id), std::nullopt, std::move(outline.error)};
      if (outline.value) r.result = value_of(outline.value);
      return r;
    }
    case WireOutline::Kind::event:
      break;
  }
  return WireEvent{std::move(outline.name), value_of(outline.value)};
}

Result<WireFrame> decode_wire_frame(std::string_view text) {
  auto outline = outline_wire_frame(text);
  if (!outline) return fail(outline.error());
  return build_wire_frame(std::move(*outline));
}

}  // namespace brelqadin
