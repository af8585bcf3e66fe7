#pragma once
// The agent listener's state. The listener itself comes with the remote link.

namespace brelqadin {
struct AgentServerStatus {};
}  // namespace brelqadin
