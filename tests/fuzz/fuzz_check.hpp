#pragma once
// What a fuzz target does when a property fails: say which, and crash so libFuzzer keeps the input.

#include <cstdio>
#include <cstdlib>

#define BQ_FUZZ_CHECK(cond)                                                                \
  do {                                                                                     \
    if (!(cond)) {                                                                         \
      std::fprintf(stderr, "fuzz check failed at %s:%d: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                        \
    }                                                                                      \
  } while (0)
