#pragma once
// Giving freed heap memory back to the system after work on a big message.

#include <cstddef>

namespace brelqadin {

// Work on a message bigger than this is followed by a release. Smaller ones never pay for it.
inline constexpr std::size_t kBigMessageBytes = 256 << 10;

// Hands the memory that the heap holds free back to the system, in every thread's heap. The runtime's
// workers each allocate from a heap of their own and a heap keeps what is freed in it: without this, each
// worker that happened to build a big message would hold that message's peak for the life of the process.
// Takes milliseconds: never on a link's strand.
void release_free_memory();

// Once, before the runtime's workers start: a block over 128 KiB gets a mapping of its own, given back when
// freed, and a heap gives back what lies free at its top beyond 128 KiB. Left to itself, the allocator
// raises both bounds after each big block freed (up to 32 and 64 MiB), and what a worker's heap then keeps
// at its top, release_free_memory() cannot take.
void bound_free_heap();

// release_free_memory() on a runtime worker, once this has not been called for a second: for what is freed a
// little after a big message (the value its caller was handed, the text made of it).
void release_free_memory_when_quiet();

}  // namespace brelqadin
