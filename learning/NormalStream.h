#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vesk::detail
{
/** The natural logarithm of the noise (below): Sun's fdlibm series, exact to within 1 ulp,
    written so that whole vectors of it are computed with the very same operations. Defined for
    positive normal numbers. */
double noiseLog (double x);

/** The normal values of the synthesis: 32-bit MT19937 (seeded with 0 by the synthesis) feeding
    Marsaglia's polar method.

    Each uniform value u in [0, 1) is made of two successive 32-bit outputs lo, hi as
    (lo + hi 2^32) / 2^64, rounded once to double. A pair v1 = 2 u1 - 1, v2 = 2 u2 - 1 (four
    outputs) is kept when s = v1^2 + v2^2 lies strictly between 0 and 1, else drawn again; it
    gives the two values v1 m and v2 m with m = sqrt(-2 ln(s) / s), handed out in that order
    (the second on the next draw), ln being noiseLog. Results follow the C++ standard's fully
    specified MT19937 and IEEE arithmetic only: neither a library's distribution nor its
    logarithm, so they are the same with every compiler and C library.

    Draws are made in blocks (a whole generator state at a time, the conversions and tests
    vectorised); next() and fill() hand out the values in stream order. */
class NormalStream
{
public:
    explicit NormalStream (std::uint32_t seed);

    double next();
    /** The next count values into out[0], out[stride], out[2 stride] ... */
    void fill (double* out, size_t count, size_t stride = 1);

private:
    static constexpr int stateSize = 624;
    static constexpr int twistsPerBlock = 4;
    static constexpr int wordsPerBlock = stateSize * twistsPerBlock;

    static constexpr size_t maxBlockValues = 2 * (wordsPerBlock / 4);

    /** The values of the next block of words (at most maxBlockValues) into out; their count. */
    size_t generateBlock (double* out);

    alignas (64) std::uint32_t state[stateSize];
    alignas (64) std::uint32_t words[wordsPerBlock];
    std::vector<double> ready; // a block's values; those from readyPos to readyEnd are still to come
    size_t readyPos = 0, readyEnd = 0;
    std::vector<double> v1, v2, s; // the kept pairs of a block
};
} // namespace vesk::detail
