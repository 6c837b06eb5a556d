#pragma once

#include <cstddef>

namespace vesk::test
{
/** Counts heap allocations made on this thread while an instance is alive (the test runner
    replaces the global operator new). */
class ScopedAllocationCounter
{
public:
    ScopedAllocationCounter();
    ~ScopedAllocationCounter();
    std::size_t getCount() const;

private:
    std::size_t start;
};
} // namespace vesk::test
