#pragma once
// The link's messages: one JSON text per WebSocket text message, a request from the console, a response
// or an event from the agent. Pure encoding and decoding; no sockets.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/result.hpp"

namespace brelqadin {

struct WireRequest {
  std::string id;
  std::string method;
  nlohmann::json params;  // null when the request carries none

  bool operator==(const WireRequest&) const = default;
};

struct WireResponse {
  std::string id;  // empty when answering a message that did not decode
  std::optional<nlohmann::json> result;
  std::optional<std::string> error;

  bool operator==(const WireResponse&) const = default;
};

struct WireEvent {
  std::string event;
  nlohmann::json data;

  bool operator==(const WireEvent&) const = default;
};

// No tag on the wire: a text is told apart by trying request, response, event in that order.
using WireFrame = std::variant<WireRequest, WireResponse, WireEvent>;

// Deepest nesting of arrays and objects a frame may hold.
inline constexpr int kWireMaxDepth = 127;

// Compact text: envelope keys in their fixed order, inner values with sorted keys. Never fails for these
// records; the Result keeps the encoder's contract.
Result<std::string> encode_wire_frame(const WireFrame& frame);

// The frame a text holds, or the reader's failure text.
Result<WireFrame> decode_wire_frame(std::string_view text);

// The same in two steps, for a reader that judges a frame before building its values: the outline
// checks the whole text and tells the frame's kind, its envelope texts and how many JSON values the
// text holds; building the frame then reads the one value it carries.
struct WireOutline {
  enum class Kind { request, response, event };
  Kind kind = Kind::request;
  std::string id;                         // request, response
  std::string name;                       // a request's method, an event's name
  std::optional<std::string> error;       // response
  std::optional<std::string_view> value;  // params, result (absent when null) or data, as written
  std::size_t values = 0;                 // JSON values in the whole text
};
Result<WireOutline> outline_wire_frame(std::string_view text);
// `outline.value` must still point into its text.
WireFrame build_wire_frame(WireOutline outline);

}  // namespace brelqadin
