#pragma once

#include <complex>
#include <vector>

namespace vesk::detail
{
/** Eight floats processed as one; arithmetic is element by element, each element rounded as
    the same scalar operation. */
typedef float FloatLanes8 __attribute__ ((vector_size (8 * sizeof (float))));

struct alignas (32) ComplexLanes8
{
    FloatLanes8 re, im;
};

/** Magnitude spectra of eight 4096-point real frames at once.

    The long-term spectrum takes the magnitudes of up to 2813 frames from the framework's FFT
    (juce::dsp::FFT of order 12, frequency-only forward transform). The framework's own engine is
    a mixed-radix FFT computed one frame at a time; this class performs the very same arithmetic
    (the same twiddle table, butterflies and operation order, float for float) on eight frames in
    the lanes of one vector, which gives the same magnitudes bit for bit in a fraction of the time.
    Whether it does is checked once per process against the framework (matchesFramework); where
    it does not (another FFT engine, another compiler's rounding), callers use the framework's FFT.

    Allocates in its constructor only. One instance per thread. */
class FrameSpectra
{
public:
    static constexpr int order = 12;
    static constexpr int size = 1 << order;
    static constexpr int bins = size / 2 + 1;
    static constexpr int batch = 8;

    FrameSpectra();

    /** The magnitudes of bins 0 .. 2048 of the frames: frames[i] points to size floats and
        magnitudes[i] to bins floats, for i < batch. */
    void process (const float* const* frames, float* const* magnitudes);

    /** True when process gives exactly the framework's magnitudes in this build. */
    static bool matchesFramework();

private:
    std::vector<std::complex<float>> twiddles; // as the framework builds them
    std::vector<int> inputOfOutput;            // the reordering of the recursive decomposition
    std::vector<char> storage;                 // holds data, aligned for whole-vector loads
    ComplexLanes8* data = nullptr;
};
} // namespace vesk::detail
