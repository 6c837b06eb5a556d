#pragma once

#include <cstddef>

namespace vesk::test
{
/** Counts heap allocations (operator new and malloc alike) made on this thread while an
    instance is alive. The program that links this replaces the global allocation functions;
    builds with sanitizers keep their own and count nothing. */
class ScopedAllocationCounter
{
public:
    ScopedAllocationCounter();
    ~ScopedAllocationCounter();
    std::size_t getCount() const;

private:
    std::size_t start;
};

/** Count only allocations made from inside the loaded module that contains this address
    (a hosted plug-in), leaving out the host's own. nullptr counts every allocation again. */
void countOnlyAllocationsFrom (const void* addressInModule);

/** False where allocations cannot be counted (sanitizer builds). */
bool canCountAllocations();
} // namespace vesk::test
