#pragma once
// The pairing-token rule of the agent's WebSocket upgrade: the first "token" pair of the request
// target's query decides, compared byte for byte in constant time.

#include <string_view>

namespace brelqadin {

// True when the request target (origin or absolute form) carries the token in its query.
bool target_admits_token(std::string_view target, std::string_view token);

// Byte-for-byte equality whose time depends only on the length of `given`.
bool equal_in_constant_time(std::string_view given, std::string_view secret);

}  // namespace brelqadin
