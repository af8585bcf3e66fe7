#pragma once
// Placeholder: the active test run (filled in with the test engine work).

namespace brelqadin {
struct TestRun {};
}  // namespace brelqadin
