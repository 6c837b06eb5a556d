/*
 * Turns a recipe into a synthetic recording in one pass of additive steps. Decay times and levels
 * are first worked out for 16 bands; shaped noise in those bands, then decaying sines, then a
 * direct impulse are summed into one impulse response. That response is convolved with a short
 * noise clap, scaled to a fixed peak and laid over hiss. One seeded generator supplies the random
 * values in a fixed order, so moving or adding a draw changes what follows it. Failures travel
 * through the error text, which must be empty on entry to the render.
 */
#include "tools/content/SpaceRender.h"

#include "learning/SpaceAnalysis.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>

namespace vesk::content
{
namespace
{
// Lookups use only the first entry and a base-2 logarithm, so the list must start where the tables
// start and double at each step.
constexpr std::array<double, 8> octaveHz { 125.0, 250.0, 500.0, 1000.0, 2000.0, 4000.0, 8000.0, 16000.0 };

/** Random-incidence absorption coefficients at the octaves above (textbook values, rounded). */
const std::map<juce::String, std::array<double, 8>>& materials()
{
    // Built on the first call and shared afterwards. A row needs all eight values: missing ones
    // would be filled with zeros and still compile.
    static const std::map<juce::String, std::array<double, 8>> table {
        { "concrete", { 0.01, 0.01, 0.02, 0.02, 0.02, 0.03, 0.04, 0.05 } },
        { "brick", { 0.03, 0.03, 0.03, 0.04, 0.05, 0.07, 0.08, 0.09 } },
        { "stone", { 0.02, 0.02, 0.03, 0.04, 0.05, 0.05, 0.06, 0.07 } },
        { "tile", { 0.01, 0.01, 0.01, 0.01, 0.02, 0.02, 0.03, 0.03 } },
        { "plaster", { 0.14, 0.10, 0.06, 0.05, 0.04, 0.03, 0.03, 0.03 } },
        { "wood", { 0.28, 0.22, 0.17, 0.09, 0.10, 0.11, 0.12, 0.12 } },
        { "floorboards", { 0.15, 0.11, 0.10, 0.07, 0.06, 0.07, 0.08, 0.08 } },
        { "glass", { 0.35, 0.25, 0.18, 0.12, 0.07, 0.04, 0.03, 0.03 } },
        { "metal", { 0.10, 0.09, 0.07, 0.05, 0.04, 0.04, 0.04, 0.04 } },
        { "carpet", { 0.08, 0.24, 0.57, 0.69, 0.71, 0.73, 0.75, 0.75 } },
        { "curtain", { 0.07, 0.31, 0.49, 0.75, 0.70, 0.60, 0.60, 0.60 } },
        { "seats", { 0.39, 0.57, 0.80, 0.94, 0.92, 0.87, 0.85, 0.85 } },
        { "foam", { 0.25, 0.50, 0.85, 0.95, 0.95, 0.95, 0.95, 0.95 } },
        { "upholstery", { 0.20, 0.35, 0.55, 0.70, 0.75, 0.75, 0.75, 0.75 } },
        { "cardboard", { 0.04, 0.08, 0.15, 0.22, 0.28, 0.32, 0.35, 0.35 } },
        { "felt", { 0.10, 0.25, 0.55, 0.70, 0.80, 0.80, 0.80, 0.80 } },
        { "clothes", { 0.15, 0.35, 0.60, 0.80, 0.85, 0.85, 0.85, 0.85 } },
        { "open", { 0.98, 0.98, 0.98, 0.98, 0.98, 0.98, 0.98, 0.98 } },
    };
    return table;
}

/** Air's energy absorption m per metre at the octaves above (20 C, about 50 % humidity). */
constexpr std::array<double, 8> airPerMetre { 0.0001, 0.0002, 0.0003, 0.001, 0.0024, 0.0065, 0.021, 0.06 };

double interpolateOctaves (const std::array<double, 8>& values, double freqHz)
{
    // The position in octaves above 125 Hz doubles as table index. 750 Hz gives log2(6) = 2.585,
    // so the result lies 58.5 % of the way from the 500 Hz value to the 1 kHz value. The floor of
    // 1 Hz keeps the logarithm finite.
    const double x = std::log2 (std::max (freqHz, 1.0) / octaveHz[0]);
    if (x <= 0.0)
        return values[0];
    if (x >= (double) (values.size() - 1))
        return values.back();
    const auto i = (size_t) x;
    const double frac = x - (double) i;
    return values[i] + frac * (values[i + 1] - values[i]);
}

struct Room
{
    double l = 0.0, w = 0.0, h = 0.0;
    std::vector<std::pair<std::array<double, 8>, double>> walls; // absorption, share of the surface
};

bool parseRoom (const RecipeBlock& recipe, Room& room, juce::String& error)
{
    const auto dims = numbersOf (recipe.get ("room"));
    // Written as a negated "greater than", so that a NaN size is refused along with zero and
    // negative ones.
    if (dims.size() != 3 || ! (dims[0] > 0.0 && dims[1] > 0.0 && dims[2] > 0.0))
    {
        error = "room needs three sizes in metres";
        return false;
    }
    room.l = dims[0], room.w = dims[1], room.h = dims[2];
    double total = 0.0;
    for (auto part : juce::StringArray::fromTokens (recipe.get ("walls"), ",", ""))
    {
        const auto words = juce::StringArray::fromTokens (part.trim(), " ", "");
        const auto found = materials().find (words[0]);
        // Material names match exactly, and each entry is one name, one space and one share; a
        // doubled space makes a third token and is refused.
        if (words.size() != 2 || found == materials().end() || ! (words[1].getDoubleValue() > 0.0))
        {
            error = "unknown wall material or share: " + part.trim();
            return false;
        }
        room.walls.push_back ({ found->second, words[1].getDoubleValue() });
        total += words[1].getDoubleValue();
    }
    if (room.walls.empty())
    {
        error = "a room needs walls";
        return false;
    }
    // Shares need not add up to 1: "brick 3, glass 1" becomes 0.75 and 0.25. The total is above
    // zero, because each accepted share was.
    for (auto& wall : room.walls)
        wall.second /= total;
    return true;
}

/** Small deterministic generator (xorshift64*), independent of any library's choice. */
struct Noise
{
    uint64_t state;
    // A xorshift generator can't leave the all-zero state; the added constant keeps seed 0 away
    // from it.
    explicit Noise (uint64_t seed) : state (seed * 2654435761ull + 0x9E3779B97F4A7C15ull) {}
    double next() // uniform in -1 .. 1
    {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        const uint64_t r = state * 2685821657736338717ull;
        // The top 53 bits fill a double's mantissa exactly, giving steps of 2^-52 from -1 up to
        // just below 1.
        return (double) (r >> 11) * (2.0 / 9007199254740992.0) - 1.0;
    }
};

struct Mode
{
    double freqHz, decayS, levelDb;
};

std::vector<Mode> parseModes (const RecipeBlock& recipe, juce::String& error)
{
    std::vector<Mode> modes;
    // No modes at all is a valid result, so callers must look at error, not at an empty list, to
    // detect a failure.
    for (auto part : juce::StringArray::fromTokens (recipe.get ("modes"), ";", ""))
    {
        if (part.trim().isEmpty())
            continue;
        const auto v = numbersOf (part);
        if (v.size() != 3 || ! (v[0] > 20.0 && v[0] < 20000.0 && v[1] > 0.0))
        {
            error = "a mode needs frequency, decay and level: " + part.trim();
            return {};
        }
        modes.push_back ({ v[0], v[1], v[2] });
    }
    return modes;
}

/** A clap recorded in a room has a long-term spectrum falling about 6 dB per octave (the
    learned-tone reference of the voicing): a recipe's colour tilts relative to that. */
constexpr double recordingSlopeDbPerOctave = -6.0;

/** Level in dB the source and the walls give a frequency: the recording's slope plus the
    colour's tilt around 1 kHz and optional second-order low and high cuts. */
double colourDb (const std::vector<double>& colour, double freqHz)
{
    // With a colour tilt of 2 the slope is -4 dB per octave, so 4 kHz sits 8 dB below 1 kHz before
    // the cuts.
    double db = (recordingSlopeDbPerOctave + (colour.empty() ? 0.0 : colour[0])) * std::log2 (freqHz / 1000.0);
    // A cut takes 3 dB at its own frequency and tends to 12 dB per octave beyond it. Zero or a
    // missing value turns it off, so a high cut can be given alone as "0 0 6000".
    if (colour.size() > 1 && colour[1] > 0.0)
        db -= 10.0 * std::log10 (1.0 + std::pow (colour[1] / freqHz, 4.0));
    if (colour.size() > 2 && colour[2] > 0.0)
        db -= 10.0 * std::log10 (1.0 + std::pow (freqHz / colour[2], 4.0));
    return db;
}
} // namespace

double recipeDecayAt (const RecipeBlock& recipe, double freqHz, juce::String& error)
{
    if (recipe.has ("room"))
    {
        Room room;
        if (! parseRoom (recipe, room, error))
            return 0.0;
        const double volume = room.l * room.w * room.h;
        const double surface = 2.0 * (room.l * room.w + room.l * room.h + room.w * room.h);
        double absorption = 0.0;
        for (const auto& wall : room.walls)
            absorption += wall.second * interpolateOctaves (wall.first, freqHz);
        // Full absorption would make the logarithm below infinite; the cap keeps the decay a
        // finite, very short time.
        absorption = std::min (absorption, 0.99);
        const double m = interpolateOctaves (airPerMetre, freqHz);
        return 0.161 * volume / (-surface * std::log (1.0 - absorption) + 4.0 * m * volume);
    }
    const auto d = numbersOf (recipe.get ("decay"));
    if (d.size() != 3 || ! (d[0] > 0.0 && d[1] > 0.0 && d[2] > 0.0))
    {
        error = "a space needs a room or three decay times";
        return 0.0;
    }
    const double x = std::log2 (freqHz / 1000.0) / 3.0; // -1 at 125 Hz, +1 at 8 kHz
    const double lo = std::log (d[0]), mid = std::log (d[1]), hi = std::log (d[2]);
    // Interpolates the logarithm of the time, so 1 s at 1 kHz and 4 s at 125 Hz give 2 s halfway
    // between in octaves. The line runs on past the outer points, but only to 1.2, roughly 82 Hz
    // and 12.1 kHz, where the decay stays level.
    const double logT = x < 0.0 ? mid + std::max (x, -1.2) * (mid - lo) : mid + std::min (x, 1.2) * (hi - mid);
    return std::exp (logT);
}

juce::AudioBuffer<float> renderSpace (const RecipeBlock& recipe, juce::String& error)
{
    constexpr int numBands = 16;
    const auto edges = makeBandEdges (numBands);
    std::array<double, numBands> t60 {}, gain {};
    const auto colour = numbersOf (recipe.get ("colour"));
    double longest = 0.0;
    for (int b = 0; b < numBands; ++b)
    {
        // The geometric mean is the middle of the band on a logarithmic frequency scale.
        const double centre = std::sqrt (edges[(size_t) b] * edges[(size_t) b + 1]);
        t60[(size_t) b] = recipeDecayAt (recipe, centre, error);
        if (error.isNotEmpty())
            return {};
        gain[(size_t) b] = std::pow (10.0, colourDb (colour, centre) / 20.0);
        longest = std::max (longest, t60[(size_t) b]);
    }
    auto modes = parseModes (recipe, error);
    if (error.isNotEmpty())
        return {};

    double onsetS = 0.0005;
    if (recipe.has ("room"))
    {
        // A room's build-up follows its mean free path; a small room also rings at its axial modes.
        Room room;
        parseRoom (recipe, room, error);
        const double volume = room.l * room.w * room.h;
        const double surface = 2.0 * (room.l * room.w + room.l * room.h + room.w * room.h);
        // Half the time sound needs for one mean free path of 4V/S. A 5 x 4 x 3 m room has V = 60
        // and S = 94, so a path of 2.55 m and an onset constant of about 3.7 ms.
        onsetS = 0.5 * 4.0 * volume / surface / 343.0;
        if (volume < 300.0)
            for (double side : { room.l, room.w, room.h })
                for (int n = 1; n <= 2; ++n)
                {
                    // Standing waves between two facing walls: a 4 m side gives 42.9 and 85.8 Hz.
                    // They join after the recipe's own modes, so those keep the same phase draws
                    // with or without them.
                    const double f = n * 343.0 / (2.0 * side);
                    if (f >= 40.0 && f <= 400.0)
                        modes.push_back ({ f, 0.8 * recipeDecayAt (recipe, f, error), -14.0 });
                }
    }

    for (const auto& mode : modes) // the recording lasts until the longest ringing has died away too
        longest = std::max (longest, mode.decayS);

    const double rate = renderSampleRate;
    // A longest decay of 2 s gives 2.85 s. Spaces ringing beyond about 6.9 s reach the 9 s cap and
    // are cut before they have fully died away.
    const double lengthS = juce::jlimit (0.8, 9.0, 1.25 * longest + 0.35);
    const int n = (int) (lengthS * rate);
    const int lead = (int) (0.02 * rate);
    Noise noise ((uint64_t) recipe.get ("seed", "1").getLargeIntValue());

    // The diffuse decay: noise split into the analysis' bands, each dying at its own rate.
    std::vector<double> white ((size_t) n);
    for (auto& x : white)
        x = noise.next();
    std::vector<double> response ((size_t) n, 0.0);
    for (int b = 0; b < numBands; ++b)
    {
        const auto band = filterBandZeroPhase (white, edges[(size_t) b], edges[(size_t) b + 1]);
        // 6.907755 is ln(1000), so the amplitude falls to a thousandth, which is 60 dB, after
        // exactly t60 seconds.
        const double k = -6.907755 / (t60[(size_t) b] * rate);
        for (int i = 0; i < n; ++i)
            response[(size_t) i] += gain[(size_t) b] * band[(size_t) i] * std::exp (k * i);
    }
    // Applied before the modes and the direct sound are added, so the build-up shapes only the
    // diffuse part.
    for (int i = 0; i < n; ++i)
        response[(size_t) i] *= 1.0 - std::exp (-(double) i / (onsetS * rate));

    // Measured before any mode is added, so mode levels in dB refer to the diffuse sound and don't
    // depend on each other. The tiny start value keeps it above zero.
    double diffusePeak = 1e-9;
    for (double x : response)
        diffusePeak = std::max (diffusePeak, std::abs (x));
    for (size_t m = 0; m < modes.size(); ++m)
    {
        const auto& mode = modes[m];
        const double amp = diffusePeak * std::pow (10.0, (mode.levelDb + colourDb (colour, mode.freqHz)) / 20.0);
        const double w = 2.0 * juce::MathConstants<double>::pi * mode.freqHz / rate;
        const double k = -6.907755 / (mode.decayS * rate);
        const double phase = 0.5 * (noise.next() + 1.0) * juce::MathConstants<double>::twoPi;
        for (int i = 0; i < n; ++i)
            response[(size_t) i] += amp * std::exp (k * i) * std::sin (w * i + phase);
    }
    response[0] += 0.7 * diffusePeak; // the direct sound

    // The clap: a few milliseconds of noise dying quickly, heard through the space.
    std::vector<double> clap (120);
    // The clap spans 2.5 ms at 48 kHz and has fallen to about 2 % by its last sample.
    for (size_t i = 0; i < clap.size(); ++i)
        clap[i] = noise.next() * std::exp (-(double) i / 30.0);
    std::vector<double> recorded ((size_t) (n + lead), 0.0);
    for (int i = 0; i < n; ++i)
    {
        double sum = 0.0;
        // Early samples have fewer predecessors than the clap has taps; the limit keeps i - j from
        // going negative.
        const int taps = std::min (i + 1, (int) clap.size());
        for (int j = 0; j < taps; ++j)
            sum += clap[(size_t) j] * response[(size_t) (i - j)];
        recorded[(size_t) (i + lead)] = sum;
    }
    double peak = 1e-12;
    for (double x : recorded)
        peak = std::max (peak, std::abs (x));

    // The room's own noise and the microphone's: soft pink-ish hiss under everything.
    const double floorAmp = 0.5 * std::pow (10.0, recipe.get ("noise", "-72").getDoubleValue() / 20.0);
    double pinkA = 0.0, pinkB = 0.0;
    juce::AudioBuffer<float> out (1, (int) recorded.size());
    for (size_t i = 0; i < recorded.size(); ++i)
    {
        const double w = noise.next();
        pinkA = 0.995 * pinkA + 0.05 * w;
        pinkB = 0.6 * pinkB + 0.4 * w;
        const double hiss = floorAmp * (0.7 * pinkA + 0.5 * pinkB);
        out.setSample (0, (int) i, (float) (0.5 * recorded[i] / peak + hiss));
    }
    return out;
}
} // namespace vesk::content
