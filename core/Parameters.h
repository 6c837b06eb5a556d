#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace vesk
{
/** Parameter IDs: the one vocabulary of the audio path, modulation, randomizer, state and presets. */
namespace ParamIds
{
    inline constexpr const char* intensity = "intensity";
    inline constexpr const char* mix = "mix";
    inline constexpr const char* balanceAuto = "balanceAuto";
    inline constexpr const char* toneAmount = "toneAmount";
    inline constexpr const char* spaceAmount = "spaceAmount";
    inline constexpr const char* toneSpaceSync = "toneSpaceSync";
    inline constexpr const char* tail = "tail";
    inline constexpr const char* space = "space";
    inline constexpr const char* preDelay = "preDelay";
    inline constexpr const char* size = "size";
    inline constexpr const char* damping = "damping";
    inline constexpr const char* duck = "duck";
    inline constexpr const char* duckRelease = "duckRelease";
    inline constexpr const char* freeze = "freeze";
    inline constexpr const char* glitch = "glitch";
    inline constexpr const char* glitchSync = "glitchSync";
    inline constexpr const char* glitchAmount = "glitchAmount";
    inline constexpr const char* noiseType = "noiseType";
    inline constexpr const char* noiseLevel = "noiseLevel";
    inline constexpr const char* noiseFollow = "noiseFollow";
    inline constexpr const char* noiseStop = "noiseStop";
    inline constexpr const char* rate = "rate";
    inline constexpr const char* rateDry = "rateDry";
    inline constexpr const char* rateReverb = "rateReverb";
    inline constexpr const char* rateNoise = "rateNoise";
    inline constexpr const char* smooth = "smooth";
    inline constexpr const char* pitch = "pitch";
    inline constexpr const char* mud = "mud";
    inline constexpr const char* imprint = "imprint";
    inline constexpr const char* bypass = "bypass";
    inline constexpr const char* lfo1Rate = "lfo1Rate";
    inline constexpr const char* lfo1Sync = "lfo1Sync";
    inline constexpr const char* lfo1Div = "lfo1Div";
    inline constexpr const char* lfo1Shape = "lfo1Shape";
    inline constexpr const char* lfo1Retrig = "lfo1Retrig";
    inline constexpr const char* lfo2Rate = "lfo2Rate";
    inline constexpr const char* lfo2Sync = "lfo2Sync";
    inline constexpr const char* lfo2Div = "lfo2Div";
    inline constexpr const char* lfo2Shape = "lfo2Shape";
    inline constexpr const char* lfo2Retrig = "lfo2Retrig";
    inline constexpr const char* output = "output";
    inline constexpr const char* tape = "tape";
    inline constexpr const char* autoEq = "autoEq";
} // namespace ParamIds

inline constexpr int numParameters = 43;

/** The seven LFO shape names, by choice index. Thread-safe, built on first use. */
const juce::StringArray& getLfoShapeNames();
/** The nine LFO tempo division names, by choice index. */
const juce::StringArray& getLfoDivisionNames();
/** Length of one LFO cycle in quarter notes for a division index (rounded, limited to 0..8). */
double getLfoDivisionQuarterNotes (float divisionIndex) noexcept;

/** Builds the 43 parameters in host order. */
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

/** Ranges whose curves are not the framework's skew: exposed for the window and the tests. */
juce::NormalisableRange<float> makeSizeRange();
juce::NormalisableRange<float> makeRateRange();
juce::NormalisableRange<float> makeRangeWithCentre (float start, float end, float interval, float centre);

/** Value texts: plain value in, display text out (the host's length limit is ignored). */
namespace ValueText
{
    juce::String percent (float v);
    juce::String intensity (float v);
    juce::String balance (float v);
    juce::String tail (float v);
    juce::String width (float v);
    juce::String milliseconds (float v);
    juce::String size (float v);
    juce::String damping (float v);
    juce::String rate (float v);
    juce::String pitch (float v);
    juce::String lfoRate (float v);
    juce::String output (float v);

    /** Nearest integer of a single-precision value, ties to even. */
    int roundedEven (float x) noexcept;
    /** Fixed-point text of the exact float value, ties away from zero. */
    juce::String fixed (float v, int decimals);
} // namespace ValueText

/** Typed texts: what a host's field or a control's text box was given, back to a plain value
    (range limiting and snapping are the parameter's). Each reads its value text back in the
    scale the text shows ("50%" for intensity is 1, not 50); a unit of the same kind in another
    size is read too ("2500 ms" for tail, "12 kHz" for rate). Where the text shows another
    scale than the plain value, a bare number within the plain range stays a plain value
    ("0.27" for Dry/Wet is 27 %) and one beyond it is read in the text's scale ("50" is 50 %);
    balance texts are bare numbers, so a bare number there is always the shown one. Text
    without a number reads as 0, as the framework's default does. */
namespace TypedText
{
    float percent (const juce::String& text);
    float intensity (const juce::String& text);
    float balance (const juce::String& text);
    float tail (const juce::String& text);
    float width (const juce::String& text);
    float milliseconds (const juce::String& text);
    float size (const juce::String& text);
    float damping (const juce::String& text);
    float rate (const juce::String& text);
    float pitch (const juce::String& text);
    float lfoRate (const juce::String& text);
    float output (const juce::String& text);
} // namespace TypedText
} // namespace vesk
