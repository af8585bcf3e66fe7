#pragma once
// Placeholder: stored reports (filled in with the test engine work).

namespace brelqadin {
struct Report {};
}  // namespace brelqadin
