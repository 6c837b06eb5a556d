/*
 * Turns a 48 kHz mono signal into the tonal half of the record, then weighs the whole record.
 * measureTone drives the first part: it averages windowed frames into one dB spectrum, samples
 * that on a log-frequency grid, and derives the tone curve and the ringing peaks from the samples
 * before adding the late energy share. computeEvidence must run after it, and after the band
 * decays and the steady flag are set, because it reads them all back from the record. Results pass
 * between the two only through that record; the workspace holds scratch envelopes.
 */
#include "learning/AnalysisKernels.h"
#include "learning/SpaceAnalysis.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace vesk
{
using namespace detail;

namespace
{
constexpr int fftOrder = 12;
constexpr int frameSize = 1 << fftOrder; // 4096
constexpr int binCount = frameSize / 2 + 1;
// A quarter of a frame, so neighbouring frames overlap by three quarters.
constexpr int hop = 1024;
constexpr int gridPointsPerOctave = 48;
constexpr int suppressionDistance = 8; // a sixth of an octave
constexpr int lateOffset = 2400;       // 50 ms
// How far below the loudest bin of the average spectrum the ringing-peak search looks.
constexpr double peakSearchRangeDb = 80.0;

// The periodic form: dividing by frameSize rather than frameSize - 1 puts the single zero at k = 0
// and the peak of 1 at k = 2048, which is the sample the frame is centred on.
std::vector<float> makeHannWindow()
{
    std::vector<float> w (frameSize);
    const float twoPi = 6.28318530717958647692f;
    for (int k = 0; k < frameSize; ++k)
        w[(size_t) k] = 0.5f - 0.5f * std::cos (twoPi * (float) k / (float) frameSize);
    return w;
}

// Unlike std::clamp, crossed bounds are defined here: hi wins. A NaN passes through.
template <typename T>
T clampTo (T v, T lo, T hi) { return std::min (std::max (v, lo), hi); }

// A surviving local maximum: index and width count grid points (the width may be fractional),
// prominence is in dB.
struct Candidate
{
    int index = 0;
    double prominence = 0.0;
    double width = 0.0;
};
/** The average spectrum of a signal held in any vector of doubles. */
template <typename Samples>
AverageSpectrum averageSpectrumOf (const Samples& mono)
{
    // Signed, because the first frames start before sample 0.
    const auto n = (std::ptrdiff_t) mono.size();
    // At least one frame even for an empty signal, so the maximum taken further down has something
    // to look at.
    const size_t frames = (size_t) (n / hop) + 1;
    const auto window = makeHannWindow();

    // Frame f holds the windowed signal around sample f * hop (zeros beyond either end).
    const auto fillFrame = [&] (size_t f, float* frame)
    {
        const auto start = (std::ptrdiff_t) (f * hop) - frameSize / 2;
        const auto from = (int) std::clamp<std::ptrdiff_t> (-start, 0, frameSize);
        // The lower bound is from, which keeps the range valid when the signal ends early. With n
        // = 1000 and f = 0, start is -2048, so samples 0 .. 999 land at k = 2048 .. 3047.
        const auto to = (int) std::clamp<std::ptrdiff_t> (n - start, from, frameSize);
        bool silent = true;
        for (int k = 0; k < frameSize; ++k)
        {
            const float x = k >= from && k < to ? (float) mono[(size_t) (start + k)] : 0.0f;
            frame[k] = x * window[(size_t) k];
        }
        for (int k = from; k < to && silent; ++k)
            silent = frame[k] == 0.0f;
        return silent;
    };

    // Magnitudes are kept until the loudest frame is known; levels are taken only of the frames
    // that count.
    std::vector<float> magnitudes (frames * binCount);
    juce::dsp::FFT fft (fftOrder);
    // Twice the frame, as JUCE's in-place real transform needs the extra half as working space.
    std::vector<float> work ((size_t) frameSize * 2);
    for (size_t f = 0; f < frames; ++f)
    {
        // The transform overwrites the buffer, so it is cleared each time; a silent frame then
        // leaves zero magnitudes to copy.
        std::fill (work.begin(), work.end(), 0.0f);
        if (! fillFrame (f, work.data())) // the transform of zeros is zeros
            fft.performFrequencyOnlyForwardTransform (work.data(), true);
        std::copy (work.begin(), work.begin() + binCount, magnitudes.begin() + (std::ptrdiff_t) (f * binCount));
    }

    std::vector<double> frameDb (frames);
    for (size_t f = 0; f < frames; ++f)
    {
        const float* mags = magnitudes.data() + f * binCount;
        double sum = 0.0;
        for (int k = 0; k < binCount; ++k)
            sum += (double) mags[k] * (double) mags[k];
        // The tiny offset keeps the logarithm finite for a silent frame.
        frameDb[f] = powerToDb (sum + 1e-20);
    }

    const double loudest = *std::max_element (frameDb.begin(), frameDb.end());
    AverageSpectrum spectrum;
    spectrum.db.assign (binCount, 0.0);
    size_t used = 0;
    for (size_t f = 0; f < frames; ++f)
    {
        // The loudest frame passes its own test, so used ends at 1 or more and the division below
        // is defined.
        if (frameDb[f] < loudest - 40.0)
            continue;
        ++used;
        const float* mags = magnitudes.data() + f * binCount;
        // Levels are averaged in dB, not power, so a short burst cannot dominate a bin: 0 dB and
        // -40 dB average to -20 dB, where a power mean would give about -3 dB.
        for (int k = 0; k < binCount; ++k)
            spectrum.db[(size_t) k] += powerToDb ((double) mags[k] * (double) mags[k] + 1e-20);
    }
    for (auto& v : spectrum.db)
        v /= (double) used;
    for (int k = 0; k < binCount; ++k)
        spectrum.freqsHz.push_back (k * analysisSampleRate / frameSize);
    return spectrum;
}
} // namespace

AverageSpectrum measureAverageSpectrum (const std::vector<double>& mono)
{
    return averageSpectrumOf (mono);
}

namespace detail
{
// The overload measureTone uses; both share one template, so their results follow the same steps.
AverageSpectrum measureAverageSpectrum (const Signal& mono)
{
    return averageSpectrumOf (mono);
}
} // namespace detail

std::vector<double> makeToneGrid()
{
    std::vector<double> grid;
    for (int j = 0; j < analysisLimits::toneGridSize; ++j)
        grid.push_back (60.0 * std::pow (2.0, j / (double) gridPointsPerOctave));
    return grid;
}

// xs must ascend. Values outside it take the end value; an empty xs, or fewer ys than xs, gives 0.
double interpolateClamped (double x, const std::vector<double>& xs, const std::vector<double>& ys)
{
    if (xs.empty() || ys.size() < xs.size())
        return 0.0;
    if (x <= xs.front())
        return ys.front();
    if (x >= xs.back())
        return ys[xs.size() - 1];
    // The early returns leave x strictly inside, so i is at least 1 and xs[i] > x >= xs[i - 1]:
    // the divisor is never zero. For 60 Hz between bins at 58.59 and 70.31 Hz the weight is 0.12.
    const auto i = (size_t) (std::upper_bound (xs.begin(), xs.end(), x) - xs.begin());
    return ys[i - 1] + (x - xs[i - 1]) / (xs[i] - xs[i - 1]) * (ys[i] - ys[i - 1]);
}

std::vector<double> smoothOctaveGrid (const std::vector<double>& curve, double octaves)
{
    const double points = std::round (gridPointsPerOctave * octaves);
    // Written as a negation so that a NaN width also returns the curve unchanged.
    if (! (points >= 2.0) || curve.empty())
        return curve;
    // Capped before the cast, since a huge width would not fit an int.
    const int b = (int) std::min (points, 1.0e6);

    std::vector<double> w ((size_t) b);
    double sum = 0.0;
    // Offsetting by one in both places leaves out the window's zero end points, so each of the b
    // weights counts. Two points get 0.75 each, or 0.5 after normalising; the unit sum keeps a
    // flat curve at its level.
    for (int t = 0; t < b; ++t)
        sum += w[(size_t) t] = 0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * (t + 1) / (b + 1));
    for (auto& v : w)
        v /= sum;

    // An even b reaches one point further down than up (b = 2 averages h - 1 and h). The fine and
    // trend curves of the peak search have 2 and 48 points, so both lean by the same half point
    // and their difference stays aligned.
    const int c = (int) curve.size(), half = (b - 1) / 2;
    std::vector<double> out ((size_t) c);
    for (int h = 0; h < c; ++h)
    {
        double acc = 0.0;
        for (int t = 0; t < b; ++t)
            acc += w[(size_t) t] * curve[(size_t) clampTo (h + half - t, 0, c - 1)];
        out[(size_t) h] = acc;
    }
    return out;
}

std::vector<VeskAnalysis::Peak> findRingingPeaks (const std::vector<double>& raw, const std::vector<double>& grid, int maxPeaks)
{
    const int n = (int) std::min (raw.size(), grid.size());
    if (n < 3 || maxPeaks <= 0)
        return {};

    // Fine structure above the one-octave trend.
    const auto fine = smoothOctaveGrid (raw, 1.0 / 24.0);
    const auto trend = smoothOctaveGrid (raw, 1.0);
    std::vector<double> r ((size_t) n);
    for (int i = 0; i < n; ++i)
        r[(size_t) i] = fine[(size_t) i] - trend[(size_t) i];

    // Local maxima, a plateau counting once at its middle (rounded down).
    std::vector<int> candidates;
    // The end points cannot be candidates, as a maximum needs a lower neighbour on both sides. For
    // 1, 3, 3, 3, 2 the run starts at i = 1, j stops at 4 and the candidate is index 2; a plateau
    // reaching the last point is dropped.
    for (int i = 1; i < n - 1;)
    {
        if (r[(size_t) i] > r[(size_t) i - 1])
        {
            int j = i + 1;
            while (j < n - 1 && r[(size_t) j] == r[(size_t) i])
                ++j;
            if (r[(size_t) i] > r[(size_t) j])
            {
                candidates.push_back ((i + j - 1) / 2);
                i = j;
                continue;
            }
        }
        ++i;
    }

    // The highest of neighbours closer than a sixth of an octave survives.
    auto byResidual = candidates;
    // Stable, so of equally high candidates the lower frequency goes first and wins.
    std::stable_sort (byResidual.begin(), byResidual.end(),
                      [&r] (int a, int b) { return r[(size_t) a] > r[(size_t) b]; });
    std::vector<bool> alive ((size_t) n, false);
    for (int m : candidates)
        alive[(size_t) m] = true;
    // Working down from the highest, a candidate already suppressed suppresses nobody. With
    // heights 5, 4, 3 at 10, 16, 22, the first removes the second and the third survives.
    for (int m : byResidual)
        if (alive[(size_t) m])
            for (int other : candidates)
                if (other != m && std::abs (other - m) < suppressionDistance)
                    alive[(size_t) other] = false;

    std::vector<Candidate> kept;
    for (int m : candidates)
    {
        if (! alive[(size_t) m])
            continue;
        const double v = r[(size_t) m];

        // Each side is searched until something higher than the peak or the end of the grid; the
        // lowest point met there is that side's base. Equal values do not stop the walk.
        double leftMin = v, rightMin = v;
        int leftAt = m, rightAt = m;
        for (int l = m; l > 0 && r[(size_t) l - 1] <= v;)
        {
            --l;
            if (r[(size_t) l] < leftMin)
                leftMin = r[(size_t) l], leftAt = l;
        }
        for (int u = m; u < n - 1 && r[(size_t) u + 1] <= v;)
        {
            ++u;
            if (r[(size_t) u] < rightMin)
                rightMin = r[(size_t) u], rightAt = u;
        }

        // The higher base counts: a peak at 9 dB with bases at 1 and 3 has prominence 6, and its
        // width is taken at 6 dB.
        const double prominence = v - std::max (leftMin, rightMin);
        if (prominence < 4.0)
            continue;

        const double halfLevel = v - prominence / 2.0;
        int l = m;
        // The base lies below halfLevel, so the walk stops on a point at or below it and l + 1 is
        // still on the peak's slope. Interpolating between the two gives a fractional crossing: 5
        // and 8 around a level of 6 give l + 1/3.
        while (r[(size_t) l] > halfLevel && l > leftAt)
            --l;
        double leftCross = l;
        if (r[(size_t) l] < halfLevel)
            leftCross = l + (halfLevel - r[(size_t) l]) / (r[(size_t) l + 1] - r[(size_t) l]);
        int u = m;
        while (r[(size_t) u] > halfLevel && u < rightAt)
            ++u;
        double rightCross = u;
        if (r[(size_t) u] < halfLevel)
            rightCross = u - (halfLevel - r[(size_t) u]) / (r[(size_t) u - 1] - r[(size_t) u]);

        kept.push_back ({ m, prominence, rightCross - leftCross });
    }

    // Prominence decides which peaks stay within maxPeaks; the later sort by index restores
    // ascending frequency.
    std::stable_sort (kept.begin(), kept.end(),
                      [] (const Candidate& a, const Candidate& b) { return a.prominence > b.prominence; });
    if (kept.size() > (size_t) maxPeaks)
        kept.resize ((size_t) maxPeaks);
    std::sort (kept.begin(), kept.end(), [] (const Candidate& a, const Candidate& b) { return a.index < b.index; });

    std::vector<VeskAnalysis::Peak> peaks;
    for (const auto& c : kept)
    {
        // Bandwidth in octaves becomes Q = sqrt(d) / (d - 1): one octave gives 1.41, a sixth about
        // 8.7. The one-point minimum keeps d above 1; it would give about 69, which the clamp
        // holds to 40.
        const double octaves = std::max (1.0 / gridPointsPerOctave, c.width / gridPointsPerOctave);
        const double d = std::pow (2.0, octaves);
        const double q = clampTo (std::sqrt (d) / (d - 1.0), 0.5, 40.0);
        peaks.push_back ({ (float) grid[(size_t) c.index], (float) c.prominence, (float) q });
    }
    return peaks;
}

double measureLateEnergyFraction (const std::vector<double>& mono)
{
    AnalysisWorkspace ws;
    return detail::measureLateEnergyFraction (detail::Signal (mono.begin(), mono.end()), ws);
}

void computeEvidence (VeskAnalysis& space)
{
    std::vector<double> t;
    for (size_t i = 0; i < space.bandT60s.size() && i < space.bandConfident.size(); ++i)
        if (space.bandConfident[i] != 0)
            t.push_back (space.bandT60s[i]);

    // These values stand when the signal is steady or no band was measured confidently.
    double median = 0.4, spatial = 0.3;
    if (! t.empty() && ! space.steady)
    {
        median = percentileOf (t, 50.0);
        double mean = 0.0;
        // Spread is taken over logarithms, so it depends on the ratios between decay times, not
        // their length; the times must be positive. Bands of 0.5 s and 2 s give a deviation of
        // 0.69 and a median of 1.25 s, hence spatial = 0.43 plus 0.3 of the late fraction.
        for (auto v : t)
            mean += std::log (v);
        mean /= (double) t.size();
        double variance = 0.0;
        for (auto v : t)
            variance += (std::log (v) - mean) * (std::log (v) - mean);
        const double deviation = std::sqrt (variance / (double) t.size());
        spatial = (1.0 - 0.6 * clampTo (deviation, 0.0, 1.0)) * (0.7 * clampTo (median / 1.2, 0.0, 1.5))
                  + 0.3 * (double) space.lateEnergyFraction;
    }

    double tonal = 0.0;
    if (! space.peaks.empty())
    {
        double meanQ = 0.0, meanGain = 0.0;
        for (const auto& p : space.peaks)
        {
            meanQ += p.q;
            meanGain += p.gainDb;
        }
        meanQ /= (double) space.peaks.size();
        meanGain /= (double) space.peaks.size();
        // A mean Q of 8 with a mean gain of 12 dB gives 1; Q 4 with 6 dB gives 0.25. Without peaks
        // tonal stays 0.
        tonal = clampTo (meanQ / 8.0, 0.2, 1.0) * clampTo (meanGain / 12.0, 0.0, 1.5);
    }
    // Spatial is still 0.3 here, so a steady sound's balance cannot exceed one half.
    if (space.steady)
        tonal = std::max (spatial, tonal);

    space.medianT60 = (float) median;
    space.spatialEvidence = (float) spatial;
    space.tonalEvidence = (float) tonal;
    space.balance = spatial + tonal < 1e-6 ? 0.5f : (float) clampTo (spatial / (spatial + tonal), 0.0, 1.0);
}

namespace detail
{
double measureLateEnergyFraction (const Signal& mono, AnalysisWorkspace& ws)
{
    const size_t n = mono.size();
    computeEnvelopes (mono.data(), 1, n, 960, ws.envelopes);
    const size_t loudest = firstMaxDb (ws.envelopes[0], n);

    double sum = 0.0, late = 0.0;
    for (size_t i = loudest; i < n; ++i)
        sum += mono[i] * mono[i];
    // If less than lateOffset remains after the loudest moment, this adds nothing and the result
    // is 0. Otherwise it sums a tail of the same energy, so the fraction stays within 0 .. 1; the
    // offset in the division covers silence.
    for (size_t i = loudest + lateOffset; i < n; ++i)
        late += mono[i] * mono[i];
    return late / (1e-20 + sum);
}

void measureTone (const Signal& mono, int maxPeaks, double bandwidthHz, VeskAnalysis& space, AnalysisWorkspace& ws)
{
    const auto spectrum = measureAverageSpectrum (mono);
    const auto grid = makeToneGrid();
    std::vector<double> raw;
    for (const double g : grid)
        raw.push_back (interpolateClamped (g, spectrum.freqsHz, spectrum.db));

    // Taking the highest smoothed value as 0 dB makes the curve independent of recording level.
    // The octave smoothing comes after, so the stored curve may peak somewhat below 0.
    auto sixth = smoothOctaveGrid (raw, 1.0 / 6.0);
    const double top = *std::max_element (sixth.begin(), sixth.end());
    for (auto& v : sixth)
        v -= top;
    const auto curve = smoothOctaveGrid (sixth, 1.0);
    space.toneCurveDb.assign (curve.begin(), curve.end());
    space.toneFreqsHz.assign (grid.begin(), grid.end());

    // Far below the spectrum's loudest bin lies only the arithmetic's rounding (a constant level
    // has nothing else above its lowest bins), whose ragged dB values stand out of their own
    // trend like notes: the peak search sees everything under the floor as the floor.
    const double floorDb = *std::max_element (spectrum.db.begin(), spectrum.db.end()) - peakSearchRangeDb;
    // Done only after the tone curve is built, which therefore keeps the unfloored levels.
    for (auto& v : raw)
        v = std::max (v, floorDb);

    // Above the source's bandwidth the spectrum falls off a cliff, and the cliff's edge (and the
    // resampler's images beyond it) would stand out of the trend like notes.
    size_t inBand = 0;
    while (inBand < grid.size() && grid[inBand] < bandwidthHz)
        ++inBand;
    // Cutting the vectors, rather than discarding peaks later, also keeps the cliff out of the
    // trend, whose smoothing repeats the last in-band value. A 16 kHz source is searched below
    // 7200 Hz; fewer than three points in band give no peaks.
    if (inBand == grid.size())
        space.peaks = findRingingPeaks (raw, grid, maxPeaks);
    else
        space.peaks = findRingingPeaks ({ raw.begin(), raw.begin() + (std::ptrdiff_t) inBand },
                                        { grid.begin(), grid.begin() + (std::ptrdiff_t) inBand }, maxPeaks);
    space.lateEnergyFraction = (float) measureLateEnergyFraction (mono, ws);
}
} // namespace detail
} // namespace vesk
