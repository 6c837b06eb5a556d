/*
 * Replaces the program's global operator new and delete so that a test can count heap allocations.
 * Each new goes through one of two helpers, which add to a per-thread total while at least one
 * ScopedAllocationCounter is alive on that thread. A counter notes the total when it is built and
 * reports the growth since, so it must be created, read and destroyed on the same thread.
 */
#include "support/AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace
{
// A depth rather than a flag, so the end of an inner counter does not stop an outer one.
thread_local int countingDepth = 0;
thread_local std::size_t allocations = 0;

void* allocate (std::size_t size)
{
    if (countingDepth > 0)
        ++allocations;
    // malloc (0) may return null, which would look like exhausted memory, so one byte is
    // requested.
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAligned (std::size_t size, std::size_t alignment)
{
    if (countingDepth > 0)
        ++allocations;
    void* p = nullptr;
    // posix_memalign rejects alignments smaller than a pointer, so those are raised to its size.
    if (posix_memalign (&p, alignment < sizeof (void*) ? sizeof (void*) : alignment, size == 0 ? 1 : size) != 0)
        throw std::bad_alloc();
    return p;
}
} // namespace

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size); } catch (...) { return nullptr; }
}
void* operator new (std::size_t size, std::align_val_t a) { return allocateAligned (size, (std::size_t) a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return allocateAligned (size, (std::size_t) a); }
// free suits both helpers, as posix_memalign memory is released the same way.
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }

namespace vesk::test
{
ScopedAllocationCounter::ScopedAllocationCounter() : start (allocations) { ++countingDepth; }
ScopedAllocationCounter::~ScopedAllocationCounter() { --countingDepth; }
// The total is never reset, so an outer counter includes what an inner one counted.
std::size_t ScopedAllocationCounter::getCount() const { return allocations - start; }
} // namespace vesk::test
