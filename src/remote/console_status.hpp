#pragma once
// The console link and its status. The link itself comes with the remote link.

namespace brelqadin {
struct ConsoleClient {};
struct ConsoleStatus {};
}  // namespace brelqadin
