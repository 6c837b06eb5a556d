/*
 * Each transform copies the caller's data into a buffer the object owns, executes a plan bound to
 * that buffer at construction, and writes the result back over the caller's data.
 */
#include "engine/RealFft.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstring>
#include <mutex>

#include <fftw3.h>

namespace vesk
{
void makeFftPlanningThreadSafe()
{
    // Constructors racing here wait until the hook is installed, so none reaches the planner
    // early.
    static std::once_flag once;
    std::call_once (once, [] { fftwf_make_planner_thread_safe(); });
}

struct RealFft::Plans
{
    // Both plans share these two buffers, so either direction overwrites what the other left.
    float* real = nullptr;
    fftwf_complex* bins = nullptr;
    fftwf_plan toBins = nullptr, toReal = nullptr;
};

RealFft::RealFft (int order) : size (1 << order), plans (std::make_unique<Plans>())
{
    makeFftPlanningThreadSafe();
    auto& p = *plans;
    p.real = fftwf_alloc_real ((size_t) size);
    p.bins = fftwf_alloc_complex ((size_t) (size / 2 + 1));
    p.toBins = fftwf_plan_dft_r2c_1d (size, p.real, p.bins, FFTW_ESTIMATE);
    p.toReal = fftwf_plan_dft_c2r_1d (size, p.bins, p.real, FFTW_ESTIMATE);
    jassert (p.real != nullptr && p.bins != nullptr && p.toBins != nullptr && p.toReal != nullptr);
}

RealFft::~RealFft()
{
    auto& p = *plans;
    fftwf_destroy_plan (p.toBins);
    fftwf_destroy_plan (p.toReal);
    fftwf_free (p.real);
    fftwf_free (p.bins);
}

void RealFft::forward (float* data) const noexcept
{
    auto& p = *plans;
    std::memcpy (p.real, data, sizeof (float) * (size_t) size);
    fftwf_execute (p.toBins);
    // Writes two floats more than were read: 256 samples become 129 bins, 258 floats.
    std::memcpy (data, p.bins, sizeof (fftwf_complex) * (size_t) (size / 2 + 1));
}

void RealFft::inverse (float* data) const noexcept
{
    auto& p = *plans;
    std::memcpy (p.bins, data, sizeof (fftwf_complex) * (size_t) (size / 2 + 1));
    fftwf_execute (p.toReal); // destroys its input, which is ours
    // FFTW leaves a round trip scaled by size; the last two floats of data stay untouched.
    juce::FloatVectorOperations::multiply (data, p.real, 1.0f / (float) size, size);
}
} // namespace vesk
