#pragma once
// Placeholder: baseline check results (filled in with the test engine work).

namespace brelqadin {
struct BaselineResult {};
}  // namespace brelqadin
