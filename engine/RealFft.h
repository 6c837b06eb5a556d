#pragma once

#include <memory>

namespace vesk
{
/** Makes FFTW's process-wide planner safe to call from several threads at once (another
    plug-in in the same host may plan while we do). Called once before our first plan; cheap after. */
void makeFftPlanningThreadSafe();

/** A real FFT of 2^order points for the audio path, laid out as the framework's real-only
    transforms are (the forward transform writes bins 0 .. n/2 as interleaved complex values over
    its input; the inverse reads them back and is divided by n), but never allocating while it runs.

    FFTW's in-place real transforms of 256 points and more allocate a buffer on every execution;
    its out-of-place ones do not. This one transforms between two aligned buffers of its own, so
    it costs two copies of the data per transform. Planned with FFTW's estimate (never by timing),
    so the same build gives the same bits on any machine load.

    Construct and destroy off the audio thread; forward and inverse are real-time safe. One object
    serves one thread at a time. */
class RealFft
{
public:
    explicit RealFft (int order);
    ~RealFft();

    RealFft (const RealFft&) = delete;
    RealFft& operator= (const RealFft&) = delete;

    int getSize() const noexcept { return size; }

    /** data: n real samples in, n + 2 floats (bins 0 .. n/2, re/im) out. */
    void forward (float* data) const noexcept;

    /** data: n + 2 floats (bins 0 .. n/2) in, n real samples out, divided by n. */
    void inverse (float* data) const noexcept;

private:
    struct Plans;
    int size;
    std::unique_ptr<Plans> plans;
};
} // namespace vesk
