#pragma once

#include "learning/SpaceAnalysis.h"

/** The analysis computed the plain way, step by step as it is defined: every envelope value
    converted to dB, full sorts for percentiles, one band at a time through vesk::Biquad, one
    framework FFT per frame with every frame's dB kept. Slow (about ten seconds for a minute of
    audio) and kept only to show that vesk::analyzeSpace gives exactly the same record. */
namespace vesk::reference
{
std::vector<double> filterBandZeroPhase (const std::vector<double>& signal, double loHz, double hiHz);
std::vector<double> filterDecayBandZeroPhase (const std::vector<double>& signal, double loHz, double hiHz);
/** The signal forwards then backwards through the filter's sections, one sample and one section at a time. */
std::vector<double> throughAndBack (const std::vector<double>& signal, const DecayBandFilter& filter);
std::vector<double> envelopeDb (const std::vector<double>& signal, double windowSeconds);
double percentileOf (std::vector<double> values, double percent);
BandDecay estimateBandDecay (const std::vector<double>& band, float maxT60, double bandwidthHz = 0.0, double lowHz = 0.0);
/** The same, with the band of the side signal read beside it (empty: none) and the power of the
    source's quantisation floor in the band. */
BandDecay estimateBandDecay (const std::vector<double>& band, const std::vector<double>& side, float maxT60,
                             double bandwidthHz, double lowHz, double quantisationPower);
double quantisationStep (const juce::AudioBuffer<float>& buffer, int count);
bool isSteadySignal (const std::vector<double>& mono);
AverageSpectrum measureAverageSpectrum (const std::vector<double>& mono);
double measureLateEnergyFraction (const std::vector<double>& mono);
VeskAnalysis analyzeSpace (const juce::AudioBuffer<float>& buffer, double sampleRate, const AnalysisOptions& options);
} // namespace vesk::reference
