#pragma once
// Placeholder: monitor capture status (filled in with the rig control work).

namespace brelqadin {
struct MonitorStatus {};
}  // namespace brelqadin
