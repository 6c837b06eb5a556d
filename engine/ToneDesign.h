#pragma once

#include "engine/Biquad.h"

#include <array>

namespace vesk
{
/** The space engine's voicing of a learned space: an equaliser in series, ringing resonators in
    parallel with the direct path, their make-up gains and the breakup stage's delay times.
    A plain value record, copied whole from the worker to the audio thread. */
struct ToneDesign
{
    static constexpr int maxEqSections = 9;
    static constexpr int maxResonators = 12;

    int eqCount = 0;
    std::array<BiquadCoeffs, maxEqSections> eqSections {};
    int resonatorCount = 0;
    std::array<BiquadCoeffs, maxResonators> resonatorSections {};
    std::array<float, maxResonators> resonatorLevel {}; // linear level added to the direct path (peak gain - 1)
    std::array<float, maxResonators> resonatorFreqHz {};
    std::array<float, maxResonators> resonatorQ {};
    float makeupGain = 1.0f;                    // for the resonators at rest
    float makeupGainMax = 1.0f;                 // for fully driven resonators (levels x12, Q x4)
    float delay1Ms = 25.0f;
    float delay2Ms = 1.6f;
};
} // namespace vesk
