#pragma once

#include <cstddef>
#include <vector>

/** Sample-rate conversion of a recording to the analysis rate (48 kHz).

    A windowed-sinc (Kaiser) low-pass at half the lower of the two rates, evaluated as a table of
    polyphase filters. Raising the rate it is flat within 0.01 dB up to 0.45 of the source's rate
    and more than 90 dB down from 0.55 of it (no images); lowering it, flat up to 20 kHz and more
    than 90 dB down from 28 kHz, so nothing folds into the bands. Output sample j lies at input
    position j * sampleRate / 48000. Value code: no state, heap vectors only; a minute of 192 kHz
    takes about a tenth of a second. */
namespace vesk
{
/** outputCount samples of the signal at 48 kHz; samples outside the signal count as zeros. */
std::vector<double> resampleToAnalysisRate (const std::vector<float>& signal, double sampleRate, size_t outputCount);
/** The same, of n samples into out. */
void resampleToAnalysisRate (const float* signal, size_t n, double sampleRate, double* out, size_t outputCount);
} // namespace vesk
