#pragma once
// Placeholder: the rig's radio record (filled in with the rig control work).

namespace brelqadin {
struct Radio {};
}  // namespace brelqadin
