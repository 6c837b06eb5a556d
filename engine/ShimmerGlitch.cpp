/*
 * Turns a wet signal, frame by frame, into octave, reversed and resonating layers and into
 * repeated slices, all taken from one ring of recent input. beginBlock has to come before a call's
 * frames: it sets the ramp targets and the tempo and tells the caller whether to run them.
 * processFrame then stores the incoming frame, lets the grains and after them the slice player
 * alter it, and adds the octave signal to the stored sample before the write position moves on.
 * Resonator sets are swapped through a cross-fade that processFrame advances, with one later
 * choice held back until it ends.
 */
#include "engine/ShimmerGlitch.h"

#include "engine/StageMath.h"

#include <algorithm>
#include <cmath>

namespace vesk
{
using namespace stagemath;

namespace
{
constexpr double beatTable[4] = { 0.125, 0.25, 0.25, 0.5 };
constexpr double secondsTable[5] = { 0.045, 0.06, 0.09, 0.125, 0.18 };
constexpr float defaultNotes[5] = { 110.0f, 165.0f, 220.0f, 330.0f, 440.0f };

// Caps a random draw just under 1, so the values built on it stay below their upper bound.
double belowOne (float r) noexcept { return std::min ((double) r, 0.9999999); }
} // namespace

constexpr juce::int64 shimmerGlitchSeed = 0x5645534B;

ShimmerGlitch::ShimmerGlitch() : random (shimmerGlitchSeed) {}

void ShimmerGlitch::prepare (double newSampleRate, int newNumChannels)
{
    sampleRate = sanitiseSampleRate (newSampleRate);
    numChannels = std::clamp (newNumChannels, 1, 2);
    historyLength = std::max (64, (int) (2.0 * sampleRate));
    // startSlice cuts every slice to this length; the history holds at least as much, so a slice
    // never reaches past its oldest sample.
    stutterLength = std::max (64, (int) sampleRate);
    for (auto& h : history)
        h.assign ((size_t) historyLength, 0.0f);
    for (auto& s : stutterBuffer)
        s.assign ((size_t) stutterLength, 0.0f);
    octaveWindow = std::max (64, (int) (0.09 * sampleRate));
    // The reversed grain reads back up to twice this window, 0.7 s, which the history has to
    // cover.
    reverseWindow = std::max (64, (int) (0.35 * sampleRate));
    shimmerRamp.reset ((int) std::floor (0.08 * sampleRate));
    glitchGate.reset ((int) std::floor (0.03 * sampleRate));
    fadeStep = (float) (1.0 / std::max (8.0, 0.003 * sampleRate));
    // At least 8 samples, as for fadeStep, so processStutter never divides by zero. At 48 kHz it
    // is 144.
    edge = (int) (0.003 * sampleRate);
    if (edge < 9)
        edge = 8;
    resonanceFadeStep = 1.0 / std::max (1.0, 0.1 * sampleRate);
    prepared = true;
    // The slices and gaps repeat from the seed after every prepare, so a bounce repeats.
    random.setSeed (shimmerGlitchSeed);
    // Clears hasRun and ends any cross-fade, so the defaults below go in directly instead of
    // fading from the old set.
    reset();
    resonanceCount = 0; // the default notes are installed afresh
    setResonances (nullptr, 0);
}

// With clearRings false the caller must already have emptied the rings through forEachRing, or old
// audio would be read again.
void ShimmerGlitch::reset (bool clearRings) noexcept
{
    if (clearRings)
        forEachRing ([] (float* data, size_t size) { std::fill_n (data, size, 0.0f); });
    historyWrite = 0;
    octavePhase = 0.0;
    reverseCounter = 0;
    subPhaseUp = subPhaseDown = 0.0;
    octaveOut = {};
    stutterActive = false;
    slicePos = 0;
    dryGain = 1.0f;
    shimmerRamp.setCurrentAndTargetValue (0.0f);
    glitchGate.setCurrentAndTargetValue (0.0f);
    wait = (int) (0.3 * sampleRate);
    for (auto& channel : resonators)
        for (auto& r : channel)
            r.clear();
    // Has to be cleared before endResonanceFade, which then installs a waiting choice at once
    // instead of starting another cross-fade.
    hasRun = false;
    ranLastBlock = false;
    endResonanceFade();
}

void ShimmerGlitch::endResonanceFade() noexcept
{
    // Set before the call below: setResonances would otherwise see a fade under way and park the
    // same choice again.
    resonanceFade = 1.0;
    fadingCount = 0;
    if (resonancesWaiting)
    {
        resonancesWaiting = false;
        if (hasRun)
        {
            // Still sounding: the waiting choice fades in after the one that has just ended.
            setResonances (nullptr, -1);
            return;
        }
        installResonances (waitingFreqs, waitingCount);
    }
}

// Candidates are tried factor by factor, so the notes themselves take slots before their
// multiples. From 110 and 165 Hz come 110, 165, 247.5, 220 and 330: 1.5 times 110 is 165 again and
// is dropped.
void ShimmerGlitch::setResonances (const float* freqsHz, int count) noexcept
{
    std::array<double, 8> chosen {};
    int chosenCount = 0;
    if (count < 0)
    {
        // Internal: the waiting choice, already made.
        chosen = waitingFreqs;
        chosenCount = waitingCount;
    }
    else
    {
        const double upper = 0.42 * sampleRate;
        const auto consider = [&] (double a)
        {
            if (chosenCount >= 8 || ! (a >= 40.0 && a <= upper)) // NaN fails the range test
                return;
            for (int i = 0; i < chosenCount; ++i)
                if (std::abs (chosen[(size_t) i] - a) < 0.03 * a)
                    return;
            chosen[(size_t) chosenCount++] = a;
        };

        if (freqsHz != nullptr)
            for (double factor : { 1.0, 1.5, 2.0 })
                for (int i = 0; i < count; ++i)
                    consider (factor * freqsHz[i]);
        if (chosenCount == 0)
            for (float note : defaultNotes)
                consider (note);
    }

    const bool same = chosenCount == resonanceCount
                      && std::equal (chosen.begin(), chosen.begin() + chosenCount, resonanceFreqs.begin());
    if (resonanceFade < 1.0)
    {
        // Two sets sound already: this one follows when the fade ends.
        waitingFreqs = chosen;
        waitingCount = chosenCount;
        // Asking again for the set that is now fading in cancels a waiting one.
        resonancesWaiting = ! same;
        return;
    }
    if (same && resonanceCount > 0)
        return; // the resonators ring on undisturbed

    if (hasRun)
    {
        // The copy takes the filter states along, so the old set rings on while the new one starts
        // cleared.
        fadingResonators = resonators;
        fadingCount = resonanceCount;
        resonanceFade = 0.0;
    }
    installResonances (chosen, chosenCount);
}

void ShimmerGlitch::installResonances (const std::array<double, 8>& freqs, int count) noexcept
{
    resonanceFreqs = freqs;
    resonanceCount = count;
    for (int i = 0; i < resonanceCount; ++i)
    {
        const auto coeffs = BiquadCoeffs::makeBandPass (resonanceFreqs[(size_t) i], 30.0 + 15.0 * (i % 3), sampleRate);
        for (auto& channel : resonators)
        {
            channel[(size_t) i].c = coeffs;
            channel[(size_t) i].clear();
        }
    }
}

bool ShimmerGlitch::beginBlock (const Inputs& in) noexcept
{
    const auto sing = (float) clamp01 (in.singAmount);
    const bool wanted = sing > 0.0f || in.glitch;
    // Comes before the ramp targets are set, because reset puts both ramps back to 0 and would
    // wipe them out.
    if (wanted && hasRun && ! ranLastBlock)
        reset();

    shimmerRamp.setTargetValue (sing);
    glitchGate.setTargetValue (in.glitch ? 1.0f : 0.0f);
    glitchAmount = (float) clampOr (in.glitchAmount, 0.0, 1.0, 0.25);
    glitchSync = in.glitchSync;
    hostPlaying = in.hostPlaying;
    bpm = clampOr (in.bpm, 20.0, 999.0, 120.0);
    if (in.hostPlaying && std::isfinite (in.ppqPosition))
    {
        // While the host position runs on, the grid test of the call's first frame starts from
        // where the last call ended, so a sixteenth that falls on a call boundary is still seen.
        // After a jump it starts from the new position.
        const bool continues = std::abs (in.ppqPosition - beat) <= bpm / 60.0 / sampleRate;
        frameStartBeat = continues ? beat : in.ppqPosition;
        // Taking the host's position anew in each call keeps rounding in the per-frame steps from
        // piling up.
        beat = in.ppqPosition;
    }

    // Closing the gate does not stop the frames at once: a sounding slice plays to its end and
    // dryGain climbs back to 1 first, or the dry signal would jump.
    const bool runs = wanted || shimmerRamp.getCurrentValue() > 0.0f || shimmerRamp.isSmoothing()
                      || glitchGate.getCurrentValue() > 0.0f || glitchGate.isSmoothing() || stutterActive
                      || dryGain < 1.0f;
    ranLastBlock = runs;
    return runs;
}

double ShimmerGlitch::readHistory (int channel, double delay) const noexcept
{
    // Within processFrame the write position still points at the frame being handled, so a delay
    // of 0 reads that frame.
    return readLinear (history[(size_t) (channel & 1)].data(), historyLength, historyWrite - delay);
}

void ShimmerGlitch::processFrame (float* frame, int count) noexcept
{
    const int n = std::min (numChannels, count);
    if (! prepared || frame == nullptr || n <= 0)
        return;
    hasRun = true;

    const double b = shimmerRamp.getNextValue();
    const float d = glitchGate.getNextValue();

    prevBeat = frameStartBeat;
    beat += bpm / 60.0 / sampleRate;
    frameStartBeat = beat;

    // Stored before any layer is added, so grains and slices draw on the incoming signal plus
    // octave feedback, not on this stage's output.
    for (int ch = 0; ch < n; ++ch)
        history[(size_t) ch][(size_t) historyWrite] = frame[ch];

    if (b > 0.0)
        addOctaveGrains (frame, n, b);
    if (d > 0.0f || stutterActive || dryGain < 1.0f)
        processStutter (frame, n, d);
    if (b > 0.0)
    {
        // Reaches its full 0.42 at b = 0.5 and is 0.21 at b = 0.25. octaveOut comes from a tanh
        // and stays within ±1, which bounds what each frame adds.
        const double feedback = 0.42 * smoothstep (std::min (1.0, 2.0 * b));
        for (int ch = 0; ch < n; ++ch)
            history[(size_t) ch][(size_t) historyWrite] += (float) (feedback * octaveOut[(size_t) ch]);
    }

    if (++historyWrite >= historyLength)
        historyWrite = 0;
    // Advances even while b is too low for the resonators to sound, so a waiting choice is not
    // held up.
    if (resonanceFade < 1.0 && (resonanceFade += resonanceFadeStep) >= 1.0)
        endResonanceFade();
}

void ShimmerGlitch::addOctaveGrains (float* frame, int n, double b) noexcept
{
    const double sub = smoothstep (clamp01 ((b - 0.4) / 0.6));
    const double v = smoothstep (clamp01 (2.0 * b));
    const double w = octaveWindow;

    octavePhase += 1.0;
    if (octavePhase >= w)
        octavePhase -= w;
    // The second read head runs half a window away. Each sine window is 0 where its own phase
    // wraps, which hides the jump in the read point, while the other is then at its peak.
    const double p2 = std::fmod (octavePhase + 0.5 * w, w);
    const double w1 = std::sin (pi * octavePhase / w), w2 = std::sin (pi * p2 / w);

    if (++reverseCounter >= reverseWindow)
        reverseCounter = 0;
    const double wr = std::sin (pi * reverseCounter / reverseWindow);

    if (sub > 0.0)
    {
        // Half a sample per frame: the "up" phase shortens its delay, so its read point moves 1.5
        // samples per frame, a fifth up; the "down" phase lengthens it, giving 0.5, an octave
        // down.
        subPhaseUp += 0.5;
        if (subPhaseUp >= w)
            subPhaseUp -= w;
        subPhaseDown += 0.5;
        if (subPhaseDown >= w)
            subPhaseDown -= w;
        subQ = std::fmod (subPhaseUp + 0.5 * w, w);
        subR = std::fmod (subPhaseDown + 0.5 * w, w);
        subSinQ = std::sin (pi * subQ / w);
        subSinUp = std::sin (pi * subPhaseUp / w);
        subSinDown = std::sin (pi * subPhaseDown / w);
        subSinR = std::sin (pi * subR / w);
    }

    for (int ch = 0; ch < n; ++ch)
    {
        const double x = frame[ch];
        // Read points move two samples per sample: an octave up.
        const double octave = std::tanh (w1 * readHistory (ch, w - octavePhase) + w2 * readHistory (ch, w - p2));
        octaveOut[(size_t) ch] = octave;
        // The delay grows by two per frame while the write position moves by one, so the read
        // point runs backwards at normal speed.
        const double reverse = readHistory (ch, 2.0 * reverseCounter) * wr;
        // At v = 1 the weights are 0.55 reversed, 0.75 octave and 0.65 input; the division by 1.45
        // before the tanh offsets the added level.
        double y = 0.55 * v * reverse + 0.75 * v * octave + (1.0 - 0.35 * v) * x;
        if (sub > 0.0)
            y = addSubLayer (ch, y, sub);
        frame[ch] = (float) std::tanh (y / (1.0 + 0.45 * v));
    }
}

// Call it once per channel and frame, since each call steps the resonators' filter states.
double ShimmerGlitch::addSubLayer (int ch, double y, double sub) noexcept
{
    const double w = octaveWindow;
    const double fifth = readHistory (ch, w - subQ) * subSinQ + readHistory (ch, w - subPhaseUp) * subSinUp;
    const double down = readHistory (ch, subPhaseDown + 1.0) * subSinDown + readHistory (ch, subR + 1.0) * subSinR;

    const double input = 0.3 * fifth + y;
    const auto ringOf = [input] (std::array<Biquad, 8>& sections, int count)
    {
        double sum = 0.0;
        for (int i = 0; i < count; ++i)
            sum += (i < 3 ? 1.0 : 0.6) * sections[(size_t) i].process (input);
        // The root of the count evens out the level between small and large sets: the factor is
        // 2.2 for one resonator and 1.1 for four.
        return 2.2 / std::sqrt ((double) std::max (1, count)) * sum;
    };
    double ring = ringOf (resonators[(size_t) ch], resonanceCount);
    if (resonanceFade < 1.0)
    {
        // This w is the new set's share and hides the window length above. The old set is still
        // processed, so its tail keeps decaying.
        const double w = smoothstep (resonanceFade);
        ring = w * ring + (1.0 - w) * ringOf (fadingResonators[(size_t) ch], fadingCount);
    }

    const double z = (ring * 0.9 + 0.35 * down + 0.55 * fifth) * sub + (1.0 - 0.45 * sub) * y;
    const double k = 1.0 + 1.5 * sub;
    // Dividing by tanh (k) keeps z = 1 near 1 while k raises the drive; the squared term bends the
    // two polarities differently.
    return std::tanh (0.12 * sub * z * z + k * z) / std::tanh (k);
}

void ShimmerGlitch::processStutter (float* frame, int n, float gate) noexcept
{
    if (stutterActive)
    {
        dryGain = std::max (0.0f, dryGain - fadeStep);
        const int length = sliceLength, p = slicePos, e = edge;
        double envelope = 1.0;
        if (p < e)
            envelope = (double) p / e;
        else if (p > length - e)
            envelope = (double) (length - p) / e;
        // A half slice goes quiet after its middle but keeps its full length, so the rhythm holds.
        // With 2000 samples and an edge of 144, the gain falls from 1 at 1000 to 0 at 1144.
        if (halfSlice && p > length / 2)
            envelope *= clamp01 ((double) (e + length / 2 - p) / e);

        for (int ch = 0; ch < n; ++ch)
            frame[ch] = (float) (envelope * stutterBuffer[(size_t) ch][(size_t) p] + dryGain * frame[ch]);

        if (++slicePos >= length)
        {
            slicePos = 0;
            --repeatsLeft;
            // The gate is looked at only between passes, so a closing gate never cuts a slice in
            // the middle.
            if (! (repeatsLeft > 0 && gate >= 0.5f))
            {
                stutterActive = false;
                wait = drawGap();
            }
        }
        return;
    }

    dryGain = std::min (1.0f, dryGain + fadeStep);
    for (int ch = 0; ch < n; ++ch)
        frame[ch] *= dryGain;
    if (wait > 0)
        --wait;

    // True in free time or with the host stopped; otherwise only on the frame that crosses a
    // sixteenth, as when 4 × beat goes from 3.99 to 4.01. A gap that ends between sixteenths thus
    // waits for the next one.
    const bool onGrid = ! (glitchSync && hostPlaying) || std::floor (4.0 * beat) != std::floor (4.0 * prevBeat);
    if (gate >= 0.999f && wait == 0 && onGrid)
        startSlice();
}

void ShimmerGlitch::startSlice() noexcept
{
    int length;
    if (glitchSync)
        length = (int) std::round (beatTable[random.nextInt (4)] * (60.0 / bpm) * sampleRate);
    else
        length = (int) (sampleRate * secondsTable[random.nextInt (5)]);
    // At 20 bpm half a beat lasts 1.5 s and is cut to the buffer's one second.
    length = std::min (std::max (length, 16), stutterLength);

    // The last `length` samples before the write position, oldest first.
    int start = historyWrite - length;
    if (start < 0)
        start += historyLength;
    // The slice may span the ring's end. With a ring of 96000, the write position at 1000 and 6000
    // samples wanted, start is 91000: 5000 samples come from there and 1000 from the ring's
    // beginning.
    const int firstPart = std::min (length, historyLength - start);
    for (int ch = 0; ch < numChannels; ++ch)
    {
        const float* src = history[(size_t) ch].data();
        float* dst = stutterBuffer[(size_t) ch].data();
        std::copy (src + start, src + start + firstPart, dst);
        std::copy (src, src + (length - firstPart), dst + firstPart);
    }

    sliceLength = length;
    slicePos = 0;
    stutterActive = true;
    // Counts all passes, the first included: 2 to 3 at amount 0, 2 to 5 at 0.25 and 2 to 9 at 1.
    // Adding or reordering draws changes every later one from the same seed.
    repeatsLeft = 2 + random.nextInt (roundHalfEven (6.0 * glitchAmount) + 2);
    halfSlice = 0.25 + 0.35 * glitchAmount > belowOne (random.nextFloat());
}

int ShimmerGlitch::drawGap() noexcept
{
    const double m = 1.6 - 1.3 * glitchAmount;
    if (glitchSync)
    {
        // At amount 0 this gives gaps of 1 to 20 sixteenths, at amount 1 of 1 to 5.
        const int k = random.nextInt (roundHalfEven (12.0 * m) + 1);
        return (int) ((k + 1) * (60.0 / bpm) * 0.25 * sampleRate);
    }
    // Between 0.25 and 1.35 s, scaled by m: about 0.4 to 2.16 s at amount 0 and 0.075 to 0.405 s
    // at amount 1.
    return (int) ((1.1 * belowOne (random.nextFloat()) + 0.25) * m * sampleRate);
}
} // namespace vesk
