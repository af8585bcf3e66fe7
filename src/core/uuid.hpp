#pragma once

#include <string>

namespace brelqadin {

// A fresh random version-4 UUID in its 36-character text form (OS entropy).
std::string new_uuid_v4();

}  // namespace brelqadin
