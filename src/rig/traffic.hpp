#pragma once
// Placeholder: traffic generator status (filled in with the rig control work).

namespace brelqadin {
struct TrafficStatus {};
}  // namespace brelqadin
