/*
 * Defines the plug-in's parameters and the conversions between plain values, displayed texts and
 * typed texts. createParameterLayout gives each float parameter a range, one ValueText function
 * for showing it and one TypedText function for reading it back. The two functions of a pair must
 * agree on scale, so a change to one needs its counterpart changed too; for size the same curve
 * also sits in makeSizeRange. Nothing here keeps mutable state: the name lists are built once and
 * then read.
 */
#include "core/Parameters.h"
#include "engine/NoiseBank.h"

#include <cmath>

namespace vesk
{
const juce::StringArray& getLfoShapeNames()
{
    // The position is the choice parameter's value, so reordering the names changes what a given
    // index selects.
    static const juce::StringArray names { "Sine", "Triangle", "Saw Up", "Saw Down", "Square", "S & H", "Smooth Random" };
    return names;
}

const juce::StringArray& getLfoDivisionNames()
{
    // Must stay in step with the table in getLfoDivisionQuarterNotes, entry for entry.
    static const juce::StringArray names { "1/32", "1/16", "1/8", "1/4", "1/2", "1 bar", "2 bars", "4 bars", "8 bars" };
    return names;
}

double getLfoDivisionQuarterNotes (float divisionIndex) noexcept
{
    // Each entry doubles the one before; "1/4" at index 3 is 1.0. A bar counts as four quarter
    // notes here, whatever the host's time signature.
    static constexpr double quarterNotes[] = { 0.125, 0.25, 0.5, 1.0, 2.0, 4.0, 8.0, 16.0, 32.0 };
    // NaN falls to the first division rather than indexing with garbage.
    const float limited = std::isfinite (divisionIndex) ? juce::jlimit (0.0f, 8.0f, divisionIndex) : 0.0f;
    // The limit above keeps the rounded index inside the nine entries: 8.4 becomes 8, and 2.5
    // rounds away from zero to 3.
    return quarterNotes[(int) std::lround (limited)];
}

//==============================================================================
namespace ValueText
{
    int roundedEven (float x) noexcept
    {
        // With ties to even, 0.125 as a percentage is 12.5 and shows "12%", while 0.375 is 37.5
        // and shows "38%".
        return (int) std::nearbyint (x); // default rounding mode: ties to even
    }

    juce::String fixed (float v, int decimals)
    {
        // float * 10^d is exact in double for d <= 2, so ties are the float's own ties.
        const double scale = decimals == 0 ? 1.0 : std::pow (10.0, decimals);
        // Working on a whole number of the smallest decimal avoids a second rounding: 0.125 with
        // two decimals gives 12.5, then 13, then "0.13".
        const double scaled = std::round ((double) v * scale); // ties away from zero
        // The sign is taken after rounding, so -0.04 with one decimal becomes "0.0" and not
        // "-0.0".
        const bool negative = scaled < 0.0;
        const auto magnitude = (long long) std::abs (scaled);
        juce::String text = juce::String (magnitude / (long long) scale);
        // The padding keeps leading zeros of the fraction: 205 hundredths split into 2 and 5,
        // which must read "2.05", not "2.5".
        if (decimals > 0)
            text << "." << juce::String (magnitude % (long long) scale).paddedLeft ('0', decimals);
        return negative ? "-" + text : text;
    }

    juce::String percent (float v)      { return juce::String (roundedEven (100.0f * v)) + "%"; }
    // Half the percent scale: plain 1 shows as "50%" and the maximum of 4 as "200%".
    juce::String intensity (float v)    { return juce::String (roundedEven (50.0f * v)) + "%"; }
    juce::String balance (float v)      { return juce::String (roundedEven (100.0f * v)); }
    juce::String tail (float v)         { return fixed (v, 2) + " s"; }
    juce::String milliseconds (float v) { return juce::String (roundedEven (v)) + " ms"; }

    juce::String width (float v)
    {
        return v < 0.005f ? juce::String ("Mono") : percent (v);
    }

    juce::String size (float v)
    {
        // Position along the geometric range, not the factor: 0.5 gives log 1 = 0%, 1 gives log 2
        // / log 4 = 50%, and 2 gives 100%. The limit keeps the logarithm's argument at 1 or more.
        const float t = std::log (2.0f * juce::jlimit (0.5f, 2.0f, v)) / std::log (4.0f);
        return juce::String (roundedEven (100.0f * t)) + "%";
    }

    juce::String damping (float v)
    {
        // The word is chosen from the rounded number, so a value too small to show has no
        // direction. A negative number brings its own minus sign.
        const int n = roundedEven (100.0f * v);
        if (n == 0)
            return "0";
        return n > 0 ? "+" + juce::String (n) + " dark" : juce::String (n) + " bright";
    }

    juce::String rate (float v)
    {
        // The unit is chosen from the unrounded value: 44100 shows "44.1 kHz" and 500 shows "500
        // Hz".
        if (v >= 1000.0f)
            return fixed (v / 1000.0f, 1) + " kHz";
        return juce::String (roundedEven (v)) + " Hz";
    }

    juce::String pitch (float v)
    {
        // The sign goes into the octave, so the amount is shown without one: -0.5 becomes "-1 oct
        // 50%". TypedText::pitch relies on this layout.
        if (std::abs (v) < 0.005f)
            return "dry";
        return juce::String (v > 0.0f ? "+1 oct " : "-1 oct ") + juce::String (roundedEven (100.0f * std::abs (v))) + "%";
    }

    // Slow rates get a second decimal: 0.5 shows "0.50 Hz", 2 shows "2.0 Hz".
    juce::String lfoRate (float v)  { return fixed (v, v < 1.0f ? 2 : 1) + " Hz"; }
    juce::String output (float v)   { return (v > 0.0f ? "+" : "") + fixed (v, 1) + " dB"; }
} // namespace ValueText

//==============================================================================
namespace TypedText
{
    namespace
    {
        /** The first number in a text (an optional sign, digits, an optional fraction) and the
            lower-case words after it. */
        struct Reading
        {
            bool found = false;
            double number = 0.0;
            juce::String after;
        };

        // Tries each position from the given one as the start of a number and takes the first that
        // has a digit: "12.5 kHz" gives 12.5 and "khz". Callers compare the words in lower case
        // because of the conversion here.
        Reading readNumber (const juce::String& text, int from = 0)
        {
            Reading r;
            const auto t = text.toLowerCase();
            const int length = t.length();
            for (int i = from; i < length; ++i)
            {
                int j = i;
                // A sign counts only when the number follows it directly; "- 5" fails at the minus
                // and is then read as 5.
                if (t[j] == '+' || t[j] == '-')
                    ++j;
                const int digitsStart = j;
                while (j < length && juce::CharacterFunctions::isDigit (t[j]))
                    ++j;
                bool digits = j > digitsStart;
                if (j < length && t[j] == '.')
                {
                    // Digits on one side of the point are enough, so ".5" and "5." are numbers but
                    // a lone "." is not.
                    const int fractionStart = ++j;
                    while (j < length && juce::CharacterFunctions::isDigit (t[j]))
                        ++j;
                    digits = digits || j > fractionStart;
                }
                if (! digits)
                    continue;
                r.found = true;
                // Cut from i, not digitsStart, so that the sign is part of the number.
                r.number = t.substring (i, j).getDoubleValue();
                r.after = t.substring (j).trim();
                return r;
            }
            return r;
        }

        // Ignores any unit and the plain range; for texts where the shown scale is the one
        // possible reading.
        float scaled (const juce::String& text, double unitsPerPlain)
        {
            return (float) (readNumber (text).number / unitsPerPlain);
        }

        /** For texts in another scale than the plain value: a number with the text's unit or
            words is read in the text's scale; a bare number within the plain range is a plain
            value (as typed before these texts were read back), one beyond it is the text's. */
        double shownOrPlain (const Reading& r, double unitsPerPlain, double plainStart, double plainEnd)
        {
            // For Dry/Wet, "0.5" stays 0.5, "50" becomes 0.5 and "0.5%" becomes 0.005. Both ends
            // are included, so a bare "1" is full scale and not 1 %.
            if (r.after.isEmpty() && r.number >= plainStart && r.number <= plainEnd)
                return r.number;
            return r.number / unitsPerPlain;
        }

        float shownOrPlain (const juce::String& text, double unitsPerPlain, double plainStart, double plainEnd)
        {
            return (float) shownOrPlain (readNumber (text), unitsPerPlain, plainStart, plainEnd);
        }
    } // namespace

    // The last two arguments repeat the parameter's range in createParameterLayout and must follow
    // it when it changes.
    float percent (const juce::String& text)   { return shownOrPlain (text, 100.0, 0.0, 1.0); }
    float intensity (const juce::String& text) { return shownOrPlain (text, 50.0, 0.0, 4.0); }
    // Shown as a bare number: a bare number is always the shown one.
    float balance (const juce::String& text)   { return scaled (text, 100.0); }
    float output (const juce::String& text)    { return scaled (text, 1.0); }
    float lfoRate (const juce::String& text)   { return scaled (text, 1.0); }

    float tail (const juce::String& text)
    {
        const auto r = readNumber (text);
        // A bare number or any other unit counts as seconds.
        return (float) (r.after.startsWith ("ms") ? r.number / 1000.0 : r.number);
    }

    float milliseconds (const juce::String& text)
    {
        const auto r = readNumber (text);
        // "1.5 s" gives 1500; "ms" begins with m, so it is not mistaken for seconds.
        return (float) (r.after.startsWith ("s") ? r.number * 1000.0 : r.number);
    }

    float width (const juce::String& text)
    {
        // The word is tested first because "Mono" holds no number to read.
        return text.containsIgnoreCase ("mono") ? 0.0f : shownOrPlain (text, 100.0, 0.0, 2.0);
    }

    float size (const juce::String& text)
    {
        // The text is the position along the range, not the factor.
        const auto r = readNumber (text);
        // A bare "1" is the factor 1, shown as 50%, whereas "1%" is a position close to the small
        // end.
        if (r.after.isEmpty() && r.number >= 0.5 && r.number <= 2.0)
            return (float) r.number;
        const double position = juce::jlimit (0.0, 1.0, r.number / 100.0);
        // Inverse of ValueText::size: "50%" gives 0.5 * 4^0.5 = 1. The limited position keeps the
        // result within 0.5..2.
        return (float) (0.5 * std::pow (4.0, position));
    }

    float damping (const juce::String& text)
    {
        const auto r = readNumber (text);
        // A word after the number puts it on the percent scale and then decides the sign,
        // overriding a typed one: "30 bright" and "-30 bright" both give -0.3.
        const double amount = shownOrPlain (r, 100.0, -1.0, 1.0);
        if (r.after.contains ("bright"))
            return (float) -std::abs (amount);
        if (r.after.contains ("dark"))
            return (float) std::abs (amount);
        return (float) amount;
    }

    float rate (const juce::String& text)
    {
        const auto r = readNumber (text);
        // The letter k is enough, so "12k" and "12 kHz" both give 12000; other numbers are taken
        // as Hz.
        return (float) (r.after.startsWith ("k") ? r.number * 1000.0 : r.number);
    }

    float pitch (const juce::String& text)
    {
        const auto lower = text.toLowerCase();
        if (lower.contains ("dry"))
            return 0.0f;
        // "+1 oct 50%": the octave's sign with the amount after it.
        const int oct = lower.indexOf ("oct");
        // Reading starts at "oct" to skip the 1 in front, which would otherwise be taken as the
        // amount. The direction comes from the first character: "-1 oct 50%" gives -0.5, and no
        // sign means up.
        if (oct >= 0)
        {
            const double amount = std::abs (readNumber (lower, oct).number) / 100.0;
            return (float) (lower.trimStart().startsWithChar ('-') ? -amount : amount);
        }
        return shownOrPlain (text, 100.0, -1.0, 1.0);
    }
} // namespace TypedText

//==============================================================================
juce::NormalisableRange<float> makeSizeRange()
{
    // Geometric curve, so equal moves multiply the factor equally and the middle is 1. The lambdas
    // ignore the start and end they are passed; their constants must match those in the return.
    auto toPlain = [] (float, float, float p) { return 0.5f * std::pow (4.0f, juce::jlimit (0.0f, 1.0f, p)); };
    auto toNorm = [] (float, float, float v) { return std::log (2.0f * juce::jlimit (0.5f, 2.0f, v)) / std::log (4.0f); };
    // Snaps the position, not the factor, so values land on whole displayed percents: 1.3 lies at
    // 0.689, goes to 0.69 and returns as about 1.301.
    auto snap = [toNorm] (float s, float e, float v)
    {
        const float q = std::round (100.0f * toNorm (s, e, v)) / 100.0f; // halves away from zero
        return 0.5f * std::pow (4.0f, q);
    };
    return { 0.5f, 2.0f, toPlain, toNorm, snap };
}

juce::NormalisableRange<float> makeRateRange()
{
    // k is below 1, so the curve runs downwards: position 0 is 44100 Hz, the middle about 4696 Hz
    // and position 1 is 500 Hz.
    static constexpr float k = 500.0f / 44100.0f;
    auto toPlain = [] (float, float, float p) { return 44100.0f * std::pow (k, juce::jlimit (0.0f, 1.0f, p)); };
    // "+ 0" turns the -0 of 44100 Hz into 0.
    auto toNorm = [] (float, float, float v) { return std::log (juce::jlimit (500.0f, 44100.0f, v) / 44100.0f) / std::log (k) + 0.0f; };
    auto snap = [] (float, float, float v)
    {
        // Steps are 1 Hz below 1000 and 10 Hz above, so 4696 becomes 4700. The last 50 Hz go to
        // the top value, making full rate easy to reach exactly.
        const float c = juce::jlimit (500.0f, 44100.0f, v);
        if (c > 44050.0f)
            return 44100.0f;
        if (c >= 1000.0f)
            return 10.0f * std::round (c / 10.0f);
        return std::round (c);
    };
    return { 500.0f, 44100.0f, toPlain, toNorm, snap };
}

juce::NormalisableRange<float> makeRangeWithCentre (float start, float end, float interval, float centre)
{
    juce::NormalisableRange<float> range (start, end, interval);
    // Puts centre at normalised position 0.5; it must lie strictly between start and end.
    range.setSkewForCentre (centre);
    return range;
}

//==============================================================================
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    struct Text
    {
        // Plain function pointers, copied into the parameter's lambdas below, because the
        // parameters outlive this function and its locals.
        juce::String (*show) (float);
        float (*read) (const juce::String&);
    };
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    auto addFloat = [&layout] (const juce::String& id, const juce::String& name,
                               juce::NormalisableRange<float> range, float defaultValue, Text text)
    {
        layout.add (std::make_unique<juce::AudioParameterFloat> (
            juce::ParameterID { id, 1 }, name, range, defaultValue,
            juce::AudioParameterFloatAttributes()
                .withStringFromValueFunction ([show = text.show] (float v, int) { return show (v); })
                .withValueFromStringFunction ([read = text.read] (const juce::String& typed) { return read (typed); })));
    };
    auto addBool = [&layout] (const juce::String& id, const juce::String& name, bool defaultValue)
    {
        layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { id, 1 }, name, defaultValue));
    };
    auto addChoice = [&layout] (const juce::String& id, const juce::String& name, const juce::StringArray& choices, int defaultIndex)
    {
        layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { id, 1 }, name, choices, defaultIndex));
    };
    auto linear = [] (float start, float end, float interval) { return juce::NormalisableRange<float> (start, end, interval); };

    namespace T = ValueText;
    namespace R = TypedText;
    using namespace ParamIds;

    // The order of these calls is the host's parameter order, so inserting one moves all that
    // follow.
    addFloat (intensity, "Intensity", linear (0.0f, 4.0f, 0.01f), 1.0f, { T::intensity, R::intensity });
    addFloat (mix, "Dry/Wet", linear (0.0f, 1.0f, 0.01f), 0.5f, { T::percent, R::percent });
    addBool (balanceAuto, "Tone/Space Auto", false);
    addFloat (toneAmount, "Tone", linear (0.0f, 1.0f, 0.01f), 0.5f, { T::balance, R::balance });
    addFloat (spaceAmount, "Space", linear (0.0f, 1.0f, 0.01f), 0.5f, { T::balance, R::balance });
    addBool (toneSpaceSync, "Tone/Space Sync", false);
    // The last range argument is a skew: 0.5 squares the position, so the middle is 0.3 + 5.7 *
    // 0.25 = 1.725 s.
    addFloat (tail, "Tail", juce::NormalisableRange<float> (0.3f, 6.0f, 0.01f, 0.5f), 2.5f, { T::tail, R::tail });
    addFloat (space, "Width", linear (0.0f, 2.0f, 0.01f), 1.0f, { T::width, R::width });
    addFloat (preDelay, "Pre-delay", makeRangeWithCentre (0.0f, 500.0f, 0.1f, 80.0f), 0.0f, { T::milliseconds, R::milliseconds });
    addFloat (size, "Size", makeSizeRange(), 1.0f, { T::size, R::size });
    addFloat (damping, "Damping", linear (-1.0f, 1.0f, 0.01f), 0.0f, { T::damping, R::damping });
    addFloat (duck, "Ducking", linear (0.0f, 1.0f, 0.01f), 0.0f, { T::percent, R::percent });
    addFloat (duckRelease, "Duck Release", makeRangeWithCentre (50.0f, 1000.0f, 1.0f, 250.0f), 250.0f, { T::milliseconds, R::milliseconds });
    addBool (freeze, "Freeze", false);
    addBool (glitch, "Glitch", false);
    addBool (glitchSync, "Glitch Sync", false);
    addFloat (glitchAmount, "Glitch Amount", linear (0.0f, 1.0f, 0.01f), 0.5f, { T::percent, R::percent });
    addChoice (noiseType, "Noise Type", NoiseBank::getNames(), 0);
    addFloat (noiseLevel, "Noise Level", linear (0.0f, 1.0f, 0.01f), 0.0f, { T::percent, R::percent });
    addFloat (noiseFollow, "Noise Follow", linear (0.0f, 1.0f, 0.01f), 0.0f, { T::percent, R::percent });
    addBool (noiseStop, "Noise Stop", true);
    addFloat (rate, "Rate", makeRateRange(), 44100.0f, { T::rate, R::rate });

    static const std::pair<const char*, const char*> rateSwitches[] = {
        { rateDry, "Rate Dry" }, { rateReverb, "Rate Reverb" }, { rateNoise, "Rate Noise" }
    };
    for (const auto& [id, name] : rateSwitches)
        addBool (id, name, true);

    addFloat (smooth, "Smooth", linear (0.0f, 1.0f, 0.01f), 0.0f, { T::percent, R::percent });
    addFloat (pitch, "Pitch", linear (-1.0f, 1.0f, 0.01f), 0.0f, { T::pitch, R::pitch });
    addFloat (mud, "Mud", linear (0.0f, 1.0f, 0.01f), 0.0f, { T::percent, R::percent });
    addFloat (imprint, "Imprint", linear (0.0f, 1.0f, 0.01f), 0.0f, { T::percent, R::percent });
    addBool (bypass, "Bypass", false);

    for (int n = 1; n <= 2; ++n)
    {
        // Numbered from 1 here, while lfoRateId and its siblings count from 0. The joined IDs must
        // equal the ParamIds constants, as look-ups are by that text.
        const juce::String id = "lfo" + juce::String (n);
        const juce::String name = "LFO " + juce::String (n);
        addFloat (id + "Rate", name + " Rate", makeRangeWithCentre (0.01f, 20.0f, 0.001f, 1.0f), n == 1 ? 0.5f : 2.0f, { T::lfoRate, R::lfoRate });
        addBool (id + "Sync", name + " Sync", false);
        // Index 3 is "1/4", one cycle per quarter note.
        addChoice (id + "Div", name + " Division", getLfoDivisionNames(), 3);
        addChoice (id + "Shape", name + " Shape", getLfoShapeNames(), 0);
        addBool (id + "Retrig", name + " Retrigger", false);
    }

    // Thirty parameters before the loop, ten from it and these three make up numParameters.
    addFloat (output, "Output", linear (-24.0f, 12.0f, 0.1f), 0.0f, { T::output, R::output });
    addFloat (tape, "Tape", linear (0.0f, 1.0f, 0.01f), 0.0f, { T::percent, R::percent });
    addFloat (autoEq, "Auto EQ", linear (0.0f, 1.0f, 0.01f), 0.0f, { T::percent, R::percent });
    return layout;
}
} // namespace vesk
