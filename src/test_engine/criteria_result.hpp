#pragma once
// Placeholder: criteria results (filled in with the test engine work).

namespace brelqadin {
struct CriteriaResult {};
}  // namespace brelqadin
