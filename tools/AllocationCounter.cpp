/*
 * Replaces the process's allocation functions with ones that note a call and pass it on to glibc.
 * The operators go through malloc or memalign, where noteAllocation adds to a thread-local total
 * if a ScopedAllocationCounter is alive on that thread. Counters read differences of that total,
 * so they must be created, read and destroyed on one thread. The module range that narrows the
 * count is shared by all threads without a lock, so set it before counting starts.
 */
#include "tools/AllocationCounter.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#ifndef VESK_NO_ALLOCATION_HOOKS
 #include <dlfcn.h>
 #include <execinfo.h>
 #include <link.h>
 #include <cstdint>

// glibc's own entry points: calling malloc from the malloc below would recurse without end.
extern "C"
{
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void* __libc_memalign (size_t, size_t);
void __libc_free (void*);
}
#endif

namespace
{
// A depth and not a flag, so that an inner counter's end does not stop an outer one.
thread_local int countingDepth = 0;
thread_local std::size_t allocations = 0;
} // namespace

// A place for a debugger's breakpoint: every counted allocation passes here.
extern "C" __attribute__ ((noinline)) void veskCountedAllocation()
{
    // The empty asm counts as a side effect, which keeps the compiler from dropping calls to this
    // function.
    asm volatile ("");
}

#ifndef VESK_NO_ALLOCATION_HOOKS
namespace
{
// Set while a call is examined: backtrace may allocate, and that allocation must neither recurse
// nor count.
thread_local bool inHook = false;
std::uintptr_t moduleLow = 0, moduleHigh = 0;

// One frame inside the range is enough, so allocations a library makes on the module's behalf
// count too, if the module is among the 32 innermost frames.
bool comesFromModule()
{
    if (moduleLow == 0)
        return true;
    void* frames[32];
    const int n = backtrace (frames, 32);
    for (int i = 0; i < n; ++i)
    {
        const auto a = reinterpret_cast<std::uintptr_t> (frames[i]);
        if (a >= moduleLow && a < moduleHigh)
            return true;
    }
    return false;
}

// The depth is tested first, so threads that are not counting skip the costly stack walk.
void noteAllocation()
{
    if (countingDepth == 0 || inHook)
        return;
    inHook = true;
    if (comesFromModule())
    {
        ++allocations;
        veskCountedAllocation();
    }
    inHook = false;
}
} // namespace

extern "C"
{
void* malloc (size_t size)
{
    noteAllocation();
    return __libc_malloc (size);
}

void* calloc (size_t n, size_t size)
{
    noteAllocation();
    return __libc_calloc (n, size);
}

// A call counts once whether or not the block moves.
void* realloc (void* p, size_t size)
{
    noteAllocation();
    return __libc_realloc (p, size);
}

void free (void* p)
{
    __libc_free (p);
}

int posix_memalign (void** out, size_t alignment, size_t size)
{
    noteAllocation();
    // On failure the error is returned and *out stays untouched.
    void* p = __libc_memalign (alignment, size);
    if (p == nullptr)
        return 12; // ENOMEM
    *out = p;
    return 0;
}

void* aligned_alloc (size_t alignment, size_t size)
{
    noteAllocation();
    return __libc_memalign (alignment, size);
}

void* memalign (size_t alignment, size_t size)
{
    noteAllocation();
    return __libc_memalign (alignment, size);
}
}

namespace
{
// Size 0 becomes 1 because malloc (0) may return null, which here must mean failure.
void* allocate (std::size_t size)
{
    if (void* p = malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

// Raises small alignments to a pointer's size: 4 becomes 8 on a 64-bit system.
void* allocateAligned (std::size_t size, std::size_t alignment)
{
    if (void* p = memalign (alignment < sizeof (void*) ? sizeof (void*) : alignment, size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
} // namespace

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept { return malloc (size == 0 ? 1 : size); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { return malloc (size == 0 ? 1 : size); }
void* operator new (std::size_t size, std::align_val_t a) { return allocateAligned (size, (std::size_t) a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return allocateAligned (size, (std::size_t) a); }
// Aligned blocks also go to free, which accepts memory from memalign.
void operator delete (void* p) noexcept { free (p); }
void operator delete[] (void* p) noexcept { free (p); }
void operator delete (void* p, std::size_t) noexcept { free (p); }
void operator delete[] (void* p, std::size_t) noexcept { free (p); }
void operator delete (void* p, std::align_val_t) noexcept { free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { free (p); }
#endif

namespace vesk::test
{
ScopedAllocationCounter::ScopedAllocationCounter() : start (allocations) { ++countingDepth; }
ScopedAllocationCounter::~ScopedAllocationCounter() { --countingDepth; }
std::size_t ScopedAllocationCounter::getCount() const { return allocations - start; }

bool canCountAllocations()
{
#ifdef VESK_NO_ALLOCATION_HOOKS
    return false;
#else
    return true;
#endif
}

void countOnlyAllocationsFrom (const void* addressInModule)
{
#ifndef VESK_NO_ALLOCATION_HOOKS
    // Cleared first, so nullptr or a failed lookup leaves all allocations counted.
    moduleLow = moduleHigh = 0;
    Dl_info info {};
    if (addressInModule == nullptr || dladdr (addressInModule, &info) == 0)
        return;

    struct Range { std::uintptr_t base, low, high; } range { reinterpret_cast<std::uintptr_t> (info.dli_fbase), 0, 0 };
    // The callback must be captureless to serve as a C function pointer, so the range travels
    // through data.
    dl_iterate_phdr ([] (dl_phdr_info* phdr, size_t, void* data)
    {
        auto& r = *static_cast<Range*> (data);
        if (phdr->dlpi_addr != r.base)
            return 0;
        for (int i = 0; i < phdr->dlpi_phnum; ++i)
        {
            if (phdr->dlpi_phdr[i].p_type != PT_LOAD)
                continue;
            const auto lo = phdr->dlpi_addr + phdr->dlpi_phdr[i].p_vaddr;
            const auto hi = lo + phdr->dlpi_phdr[i].p_memsz;
            // Spans all loaded segments: 0x1000-0x3000 and 0x4000-0x5000 give 0x1000-0x5000.
            r.low = r.low == 0 ? lo : std::min (r.low, lo);
            r.high = std::max (r.high, hi);
        }
        return 1;
    }, &range);

    // Warm up the unwinder outside any counted section: its first use allocates.
    void* frames[4];
    backtrace (frames, 4);
    moduleLow = range.low;
    moduleHigh = range.high;
#else
    (void) addressInModule;
#endif
}
} // namespace vesk::test
