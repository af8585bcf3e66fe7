#pragma once
// Giving freed heap memory back to the system after work on a big message.

#include <cstddef>

namespace brelqadin {

// Work on a message bigger than this is followed by a release request. Smaller ones never pay for it.
inline constexpr std::size_t kBigMessageBytes = 256 << 10;

// Asks for the memory that the heap holds free to go back to the system, in every thread's heap. The
// runtime's workers each allocate from a heap of their own and a heap keeps what is freed in it: without
// this, each worker that happened to build a big message would hold that message's peak for the life of
// the process. Returns at once: the release runs on a thread of its own, at most once a second (it takes up
// to a second on a big fragmented heap), and once more a second after the last request (see
// ReleaseSchedule).
void request_free_memory_release();

// Once, before the runtime's workers start: a block over 128 KiB gets a mapping of its own, given back when
// freed, and a heap gives back what lies free at its top beyond 128 KiB. Left to itself, the allocator
// raises both bounds after each big block freed (up to 32 and 64 MiB), and what a worker's heap then keeps
// at its top, a release cannot take.
void bound_free_heap();

}  // namespace brelqadin
