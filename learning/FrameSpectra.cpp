/*
 * Computes the magnitude spectra of a batch of real frames at once, one frame per vector lane,
 * with a radix-4 transform meant to give the framework's FFT results bit for bit. The constructor
 * prepares the twiddles, the input order and an aligned work buffer; process then reorders the
 * samples into that buffer, runs the butterflies in place and writes magnitudes. Since the buffer
 * belongs to the object, two threads must not call process on one instance together.
 * matchesFramework compares both transforms on fixed noise and remembers the verdict.
 */
#include "learning/FrameSpectra.h"

#include <juce_dsp/juce_dsp.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <random>

namespace vesk::detail
{
namespace
{
constexpr int size = FrameSpectra::size;

// (a.re + i a.im)(w.re + i w.im) as the compiler expands a complex<float> product.
inline __attribute__ ((always_inline)) ComplexLanes8 multiply (const ComplexLanes8& a, std::complex<float> w)
{
    return { a.re * w.real() - a.im * w.imag(), a.re * w.imag() + a.im * w.real() };
}

inline __attribute__ ((always_inline)) ComplexLanes8 add (const ComplexLanes8& a, const ComplexLanes8& b)
{
    return { a.re + b.re, a.im + b.im };
}

inline __attribute__ ((always_inline)) ComplexLanes8 subtract (const ComplexLanes8& a, const ComplexLanes8& b)
{
    return { a.re - b.re, a.im - b.im };
}

/** The framework's forward radix-4 butterfly, step for step. */
inline __attribute__ ((always_inline)) void butterfly4 (ComplexLanes8* d, int stride, int length,
                                                       const std::complex<float>* twiddles)
{
    // Since length * stride stays at size / 4, the largest index, 3 * i * stride, stays below 3/4
    // of the twiddle table.
    for (int i = 0; i < length; ++i)
    {
        const auto s0 = multiply (d[i + length], twiddles[i * stride]);
        const auto s1 = multiply (d[i + 2 * length], twiddles[2 * i * stride]);
        const auto s2 = multiply (d[i + 3 * length], twiddles[3 * i * stride]);
        const auto s3 = add (s0, s2);
        const auto s4 = subtract (s0, s2);
        // Has to be taken before d[i] is overwritten on the next line; the two odd outputs are
        // built from it.
        const auto s5 = subtract (d[i], s1);
        d[i] = add (d[i], s1);
        d[i + 2 * length] = subtract (d[i], s3);
        d[i] = add (d[i], s3);
        // This is s5 - i * s4, and the output below s5 + i * s4; swapping the signs would turn the
        // forward transform into the inverse one.
        d[i + length] = { s5.re + s4.im, s5.im - s4.re };
        d[i + 3 * length] = { s5.re - s4.im, s5.im + s4.re };
    }
}

// Naming avx2 alone does not enable fused multiply-add, whose single rounding would change last
// bits between the two copies.
__attribute__ ((target_clones ("avx2", "default")))
void transformBatch (const float* const* frames, float* const* magnitudes, const std::complex<float>* twiddles,
                     const int* inputOfOutput, ComplexLanes8* d)
{
    for (int j = 0; j < size; ++j)
    {
        const int source = inputOfOutput[j];
        ComplexLanes8 e {};
        for (int lane = 0; lane < FrameSpectra::batch; ++lane)
            e.re[lane] = frames[lane][source];
        d[j] = e;
    }

    // The recursion's butterflies, deepest level first; blocks of one level are independent.
    for (int length = 1, stride = size / 4; length < size; length *= 4, stride /= 4)
        for (int block = 0; block < size; block += 4 * length)
            butterfly4 (d + block, stride, length, twiddles);

    // |X| as the C library's hypotf computes it for finite parts: the float of the double
    // square root of the exact double sum of squares. Its special cases (infinities, NaN) go
    // through the library itself.
    for (int lane = 0; lane < FrameSpectra::batch; ++lane)
        for (int k = 0; k < FrameSpectra::bins; ++k)
        {
            const float re = d[k].re[lane], im = d[k].im[lane];
            // In double the square of a finite float can neither overflow nor underflow: 1e-30
            // squared is 1e-60, which a float would lose.
            const float m = (float) std::sqrt ((double) re * (double) re + (double) im * (double) im);
            // A finite pair can get here too: 3e38 and 3e38 give about 4.2e38, beyond the float
            // range.
            magnitudes[lane][k] = std::isfinite (m) ? m : std::abs (std::complex<float> (re, im));
        }
}

/** Where each output element of the decomposition takes its input from: a radix-4
    decimation in time, input stride growing by 4 per level. */
void decompose (std::vector<int>& inputOfOutput, int input, int output, int stride, int length)
{
    // For a size of 16 the outer call has length 4 and the inner ones length 1, so output 4 * q +
    // r reads input q + 4 * r: outputs 0 to 3 take 0, 4, 8, 12 and output 6 takes 9.
    for (int q = 0; q < 4; ++q)
    {
        if (length == 1)
            inputOfOutput[(size_t) (output + q)] = input + q * stride;
        else
            decompose (inputOfOutput, input + q * stride, output + q * length, stride * 4, length / 4);
    }
}
} // namespace

// The one element beyond size leaves room to move the start up to an aligned address.
FrameSpectra::FrameSpectra()
    : twiddles ((size_t) size), inputOfOutput ((size_t) size), storage (sizeof (ComplexLanes8) * (size + 1))
{
    // The default allocator aligns to 16 bytes only; the AVX2 copy of the transform loads 32.
    auto address = reinterpret_cast<std::uintptr_t> (storage.data());
    // Rounds up to the next multiple of the alignment: with 32, address 0x1010 becomes 0x1020.
    address = (address + alignof (ComplexLanes8) - 1) & ~(std::uintptr_t) (alignof (ComplexLanes8) - 1);
    data = new (reinterpret_cast<void*> (address)) ComplexLanes8[size];

    static_assert (order % 2 == 0, "a power of 4: radix-4 butterflies only");

    const double factor = -2.0 * juce::MathConstants<double>::pi / (double) size;
    for (int i = 0; i < size / 4; ++i)
    {
        const double phase = i * factor;
        twiddles[(size_t) i] = { (float) std::cos (phase), (float) std::sin (phase) };
    }
    for (int i = size / 4; i < size / 2; ++i)
    {
        const auto other = twiddles[(size_t) (i - size / 4)];
        // A quarter turn further is a product with -i, which maps (c, s) to (s, -c) without new
        // rounding.
        twiddles[(size_t) i] = { other.imag(), -other.real() };
    }
    twiddles[(size_t) size / 2] = { -1.0f, 0.0f };
    // Mirrors the first half. The first step reads entry size / 2 itself, so that one must already
    // be set.
    for (int i = size / 2; i < size; ++i)
        twiddles[(size_t) i] = std::conj (twiddles[(size_t) (size - i)]);

    decompose (inputOfOutput, 0, 0, 1, size / 4);
}

void FrameSpectra::process (const float* const* frames, float* const* magnitudes)
{
    transformBatch (frames, magnitudes, twiddles.data(), inputOfOutput.data(), data);
}

bool FrameSpectra::matchesFramework()
{
    // A static local is initialised once, even with several threads calling, so only the first
    // call pays for the comparison.
    static const bool matches = []
    {
        std::vector<std::vector<float>> frames ((size_t) batch, std::vector<float> ((size_t) size));
        std::mt19937 gen (12345);
        std::normal_distribution<float> noise (0.0f, 1.0f);
        // The scales reach magnitudes whose squares leave the float range at both ends (1e-30 and
        // 1e20), and one silent lane.
        const float scales[batch] = { 1.0f, 1e-3f, 1e-30f, 1e20f, 0.5f, 0.0f, 3.0f, 1e-6f };
        for (int lane = 0; lane < batch; ++lane)
            for (auto& x : frames[(size_t) lane])
                x = scales[lane] * noise (gen);

        std::vector<std::vector<float>> mine ((size_t) batch, std::vector<float> ((size_t) bins));
        const float* in[batch];
        float* out[batch];
        for (int lane = 0; lane < batch; ++lane)
            in[lane] = frames[(size_t) lane].data(), out[lane] = mine[(size_t) lane].data();
        FrameSpectra spectra;
        spectra.process (in, out);

        juce::dsp::FFT fft (order);
        // The framework's transform works in place and needs twice the frame's length, with the
        // samples in the first half.
        std::vector<float> work ((size_t) size * 2);
        for (int lane = 0; lane < batch; ++lane)
        {
            std::copy (frames[(size_t) lane].begin(), frames[(size_t) lane].end(), work.begin());
            std::fill (work.begin() + size, work.end(), 0.0f);
            fft.performFrequencyOnlyForwardTransform (work.data(), true);
            // Compares bits, not values: a difference in the last place, or +0 against -0, in a
            // single bin of one lane is enough to fail.
            if (std::memcmp (work.data(), out[lane], sizeof (float) * (size_t) bins) != 0)
                return false;
        }
        return true;
    }();
    return matches;
}
} // namespace vesk::detail
