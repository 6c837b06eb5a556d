#include "learning/FreeDecay.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include <juce_dsp/juce_dsp.h>

namespace vesk::freedecay
{
namespace
{
constexpr double rate = analysisSampleRate;
constexpr size_t fitStep = 48;          // the integral is fitted every 1 ms
constexpr size_t shortestTail = 2400;   // 50 ms of signal after a fall's start
constexpr double smoothingCycles = 12.0;
constexpr double fitTopStepDb = 2.5;
constexpr size_t kneeShortestBlocks = 20;
constexpr int maxSpectrumOrder = 12; // up to 4096 points of a fall's spectrum
constexpr double sameToneRatio = 0.03;
constexpr size_t loneRiseSamples = 24000; // 0.5 s

double toDb (double power) { return 10.0 * std::log10 (power + 1e-20); }

struct Line
{
    size_t count = 0;
    double sumT = 0.0, sumD = 0.0, sumTD = 0.0, sumT2 = 0.0;

    void add (double t, double d)
    {
        ++count;
        sumT += t, sumD += d, sumTD += t * d, sumT2 += t * t;
    }
    double slope() const
    {
        const double c = (double) count;
        return (c * sumTD - sumT * sumD) / (c * sumT2 - sumT * sumT + 1e-30);
    }
};

/** The decay of one fall from its Schroeder curve (dB against its start, one value per ms),
    fitted by lines over windows of levels. Material that still sounds after the fall's peak (a
    note's own slow decay, a fading syllable) flattens the curve's start; the room's own fall
    follows. bottomDb is the deepest level a window may reach. Without instantFalls a window
    crossed within a few ms gives nothing: near the noise such a fall is the click alone, the
    room's decay lying below it. spread: the ratio of the steepest to the shallowest of the
    windows it reads (1: a straight integral). */
bool fitFall (const std::vector<double>& curve, double bottomDb, bool instantFalls, double& t60, double& rangeDb, double& spread)
{
    std::vector<std::pair<double, double>> windows; // slope, range
    for (double top = 0.0; top >= -deepestFitTopDb && top - shortestFitDb >= bottomDb; top -= fitTopStepDb)
    {
        const double range = std::min (longestFitDb, top - bottomDb), low = top - range;
        Line line;
        bool passed = false;
        for (size_t m = 0; m < curve.size(); ++m)
        {
            if (curve[m] < low)
            {
                passed = true;
                break;
            }
            if (curve[m] <= top)
                line.add ((double) m * (double) fitStep / rate, curve[m]);
        }
        if (! passed || (line.count < 4 && ! instantFalls))
            continue; // the curve never fell through this window
        // A window crossed within a few ms is a fall faster than anything measurable.
        const double slope = line.count < 4 ? -range / ((double) (line.count + 1) * (double) fitStep / rate) : line.slope();
        if (slope < 0.0)
            windows.emplace_back (slope, range);
    }
    if (windows.empty())
        return false;
    // The widest windows only (within 5 dB: narrower ones lie near the fall's end, where its
    // integral bends), and of those the deeper half: where the material stops its direct sound drops at
    // once and what still sounds fades slower, so the room's own rate is what the integral
    // settles to late in the fall. Their median slope is the fall's decay, and the fall weighs as
    // much as the windows are wide.
    double widest = 0.0;
    for (const auto& w : windows)
        widest = std::max (widest, w.second);
    std::vector<double> slopes;
    for (const auto& w : windows)
        if (w.second >= widest - 5.0)
            slopes.push_back (w.first);
    const auto [steepestWindow, shallowestWindow] = std::minmax_element (slopes.begin(), slopes.end());
    spread = *steepestWindow / *shallowestWindow;
    slopes.erase (slopes.begin(), slopes.begin() + (std::ptrdiff_t) (slopes.size() / 2));
    std::sort (slopes.begin(), slopes.end());
    const double steepest = slopes[slopes.size() / 2];
    t60 = -60.0 / steepest;
    rangeDb = widest;
    return true;
}
} // namespace

size_t smoothingSamples (double bandwidthHz)
{
    const double samples = bandwidthHz > 0.0 ? std::floor (smoothingCycles / bandwidthHz * rate) : 0.0;
    return (size_t) std::clamp (samples, 960.0, 24000.0);
}

namespace
{
/** Samples read as doubles, whichever type they are stored in. */
template <typename Sample>
struct SampleReader
{
    const Sample* samples;
    double operator[] (size_t i) const noexcept { return (double) samples[i]; }
};

template <typename Sample>
std::vector<Fall> findFallsIn (const Sample* samples, const Sample* sideSamples, size_t stride, size_t n,
                               double bandwidthHz, double lowHz, double quantisationPower)
{
    const SampleReader<Sample> band { samples }, side { sideSamples };
    // The power the decay is read from: the mid's alone, or the mean of both channels'.
    const auto power = [&] (size_t i)
    {
        const double m = band[i * stride];
        if (sideSamples == nullptr)
            return m * m;
        const double s = side[i * stride];
        return m * m + s * s;
    };
    std::vector<Fall> falls;
    if (n < shortestTail)
        return falls;

    // Mean power per sample of a centred window, every hop.
    const size_t blocks = (n + hop - 1) / hop;
    std::vector<double> prefix (blocks + 1, 0.0);
    for (size_t k = 0; k < blocks; ++k)
    {
        double sum = 0.0;
        for (size_t i = k * hop, end = std::min (n, (k + 1) * hop); i < end; ++i)
            sum += power (i);
        prefix[k + 1] = prefix[k] + sum;
    }
    const size_t half = std::max<size_t> (1, smoothingSamples (bandwidthHz) / hop) / 2;
    std::vector<double> level (blocks);
    for (size_t k = 0; k < blocks; ++k)
    {
        const size_t lo = k > half ? k - half : 0, hi = std::min (blocks, k + half + 1);
        const size_t samples = std::min (n, hi * hop) - lo * hop;
        level[k] = toDb ((prefix[hi] - prefix[lo]) / (double) samples);
    }

    // The band's floor: the level it rests at after the sounds (a low percentile rather than
    // the lowest level, which one quiet moment of noise would set).
    std::vector<double> sorted (level);
    const auto lowest = sorted.begin() + (std::ptrdiff_t) (sorted.size() / 100);
    std::nth_element (sorted.begin(), lowest, sorted.end());
    const double floorDb = *lowest;
    // The floor's mean power, taken out of every fall's integral: the smoothed level of steady
    // noise spreads about its mean by some 4.3 / sqrt(bandwidth x window) dB, and its lowest
    // percentile lies about 2.3 of those below the mean.
    const double windowSeconds = (double) ((2 * half + 1) * hop) / rate;
    const double spreadDb = 4.34 / std::sqrt (std::max (1.0, bandwidthHz * windowSeconds));
    const double noiseDb = floorDb + 2.3 * spreadDb, floorPower = std::pow (10.0, noiseDb / 10.0);
    // Near the source's quantisation floor the band holds the steps of its samples' rounding, not
    // a free decay (without dither a quiet fall ends in digital silence, or follows the louder
    // bands' rounding errors): every fit, the near fit of one sound too, keeps as far above that
    // floor as a fit keeps above the noise. The floor is no steady noise: it is not taken out of
    // the integrals.
    const double quantisationDb = toDb (quantisationPower);

    // Mean power of up to 50 ms around a block, well below the smoothing: how deep a fall
    // really went.
    const size_t shortHalf = std::clamp<size_t> (half / 2, 1, 5);
    const auto shortLevel = [&] (size_t k)
    {
        const size_t lo = k > shortHalf ? k - shortHalf : 0, hi = std::min (blocks, k + shortHalf);
        return toDb ((prefix[hi] - prefix[lo]) / (double) (std::min (n, hi * hop) - lo * hop));
    };

    // Falls from far below the band's loudest moment are not the material's (the click of a
    // converter starting, the edge of a resampled tone): the room shows in what it was given.
    const double loudestDb = *std::max_element (level.begin(), level.end());

    // The spectrum of the part of a fall its fit read: its strongest frequency and how many
    // independent components it holds (the participation ratio of its power spectrum) against
    // the cells of the band's width it could fill. The band is sampled at some eight times its
    // zero-crossing rate (the band filter keeps what lies above from folding back).
    std::unique_ptr<juce::dsp::FFT> transforms[maxSpectrumOrder + 1];
    std::vector<float> spectrum;
    const auto measureSpectrum = [&] (size_t from, size_t to, Fall& fall)
    {
        // The zero-crossing rate of the fall's first 64 cycles (at most its loudest 200 ms) sets
        // the sampling.
        size_t ups = 0, crossingEnd = from + 1;
        for (const size_t last = std::min (to, from + 9600); crossingEnd < last && ups < 64; ++crossingEnd)
            ups += band[(crossingEnd - 1) * stride] < 0.0 && band[crossingEnd * stride] >= 0.0 ? 1 : 0;
        const double crossingHz = (double) ups * rate / (double) std::max<size_t> (1, crossingEnd - from);
        const size_t step = (size_t) std::clamp (std::floor (rate / (8.0 * std::max (1.0, crossingHz))), 1.0, 1024.0);
        const size_t wanted = (to - from) / step;
        int order = 5;
        while (order < maxSpectrumOrder && ((size_t) 1 << order) < wanted)
            ++order;
        const size_t size = (size_t) 1 << order, points = std::min (wanted, size);
        if (points < 8 || ! (bandwidthHz > 0.0))
            return;
        auto& fft = transforms[order];
        if (fft == nullptr)
            fft = std::make_unique<juce::dsp::FFT> (order);
        spectrum.assign (2 * size, 0.0f);
        // A Hann window, its cosine turned by a rotation.
        const double turn = 2.0 * juce::MathConstants<double>::pi / (double) points;
        const double c = std::cos (turn), s = std::sin (turn);
        double re = std::cos (0.5 * turn), im = std::sin (0.5 * turn);
        for (size_t m = 0; m < points; ++m)
        {
            spectrum[m] = (float) (band[(from + m * step) * stride] * (0.5 - 0.5 * re));
            const double next = re * c - im * s;
            im = re * s + im * c, re = next;
        }
        fft->performRealOnlyForwardTransform (spectrum.data(), true);
        const double binHz = rate / (double) (step * size);
        const double seconds = (double) (points * step) / rate, cellSeconds = std::min (seconds, fall.t60 / 2.2);
        // Components are counted in cells as wide as those the band is said to span: a fall
        // longer than its cells resolves a few partials' tails into many bins (a note's tail
        // read over 3 s fills some thirty), which are no more independent than its cells.
        const auto group = seconds > cellSeconds ? (size_t) std::max (1.0, std::round (1.0 / (cellSeconds * binHz))) : (size_t) 1;
        double sum = 0.0, sumSquares = 0.0, strongest = -1.0, grouped = 0.0;
        for (size_t k = 0; k <= size / 2; ++k)
        {
            const double p = (double) spectrum[2 * k] * spectrum[2 * k] + (double) spectrum[2 * k + 1] * spectrum[2 * k + 1];
            if (p > strongest)
                strongest = p, fall.hz = (double) k * binHz;
            grouped += p;
            if ((k + 1) % group == 0 || k == size / 2)
                sum += grouped, sumSquares += grouped * grouped, grouped = 0.0;
        }
        const double skirt = std::exp2 (offBandOctaves);
        fall.offBand = lowHz > 0.0 && (fall.hz * skirt < lowHz || fall.hz > (lowHz + bandwidthHz) * skirt);
        fall.cells = bandwidthHz * cellSeconds;
        fall.components = sumSquares > 0.0 ? sum * sum / sumSquares : 0.0;
    };

    // Fits the fall from sample start (block first) to block end, its depth known down to
    // block settled.
    std::vector<double> curve;
    size_t onset = 0; // the peak the falls being fitted came from
    size_t rise = 0;  // where the band last rose from its floor
    const auto fitFrom = [&] (size_t start, size_t first, size_t end, size_t settled, bool measures)
    {
        const double depthDb = level[first] - level[settled];
        if (depthDb < shallowestFallDb)
            return;
        // The deepest level a fit may reach: well above where the fall's integral ends (it bends
        // down towards that end), taken from the unsmoothed levels there and at the start.
        // Nor closer than aboveNoiseDb to the noise: how much of it the integral still holds is
        // known only roughly. The near fit, for one sound, reads down to nearNoiseDb above it.
        const double cutDepthDb = (settled == end ? depthDb : std::min (depthDb, shortLevel (start / hop) - shortLevel (settled)))
                                  - shortestFitDb;
        const double aboveNoise = shortLevel (start / hop) - noiseDb;
        const double aboveQuantisation = shortLevel (start / hop) - quantisationDb - aboveNoiseDb;
        const double fitDepthDb = std::min ({ cutDepthDb, aboveNoise - aboveNoiseDb, aboveQuantisation });
        const double nearDepthDb = std::min ({ cutDepthDb, aboveNoise - nearNoiseDb, aboveQuantisation });
        const size_t stop = std::min (n, end * hop + hop);
        if (start + shortestTail > n || stop <= start + fitStep)
            return;

        // Schroeder integral of the fall with the floor's share taken out, every fitStep samples.
        const size_t points = (stop - start + fitStep - 1) / fitStep;
        curve.assign (points, 0.0);
        double energy = 0.0;
        for (size_t i = stop, j = points; j-- > 0;)
        {
            for (const size_t from = start + j * fitStep; i > from;)
            {
                --i;
                energy += power (i) - floorPower;
            }
            curve[j] = energy;
        }
        const double total = curve[0];
        if (! (total > 0.0))
            return;
        for (auto& c : curve)
            c = c > 0.0 ? 10.0 * std::log10 (c / total) : -300.0;

        Fall fall;
        fall.onset = onset;
        fall.start = start;
        fall.end = stop;
        fall.measured = measures;
        double spread = 1.0;
        const bool fitted = fitFall (curve, -fitDepthDb, true, fall.t60, fall.rangeDb, spread);
        // Only a fall whose peak is its band's first since the floor (the rise to it no longer
        // than a room's build-up and the smoothing) can be one sound's alone: a peak in the middle
        // of material that never fell to the floor is the last of many sounds the noise hid.
        fall.lone = onset < rise + loneRiseSamples;
        const bool near = fall.lone && nearDepthDb > fitDepthDb && fitFall (curve, -nearDepthDb, false, fall.nearT60, fall.nearRangeDb, fall.nearSpread);
        if (! near)
            fall.nearT60 = fall.t60, fall.nearRangeDb = fall.rangeDb, fall.nearSpread = spread;
        if (! fitted)
            fall.t60 = fall.nearT60, fall.rangeDb = 0.0;
        if (fall.nearRangeDb > 0.0)
        {
            size_t read = 0;
            while (read < curve.size() && curve[read] > -(fitted ? fitDepthDb : nearDepthDb))
                ++read;
            measureSpectrum (start, std::min (stop, start + std::max<size_t> (read, 1) * fitStep), fall);
            falls.push_back (fall);
        }
    };

    // The knee of a fall: the block splitting its levels into two lines, the later one at least
    // kneeRatio steeper (0: none). Each line spans at least the smoothing window and 100 ms (the
    // slopes of shorter pieces of a steady decay differ that much by chance). Running sums
    // of the levels against their block number make each split's fit a few operations.
    std::vector<double> sumT, sumD, sumTD, sumT2, sumD2;
    const auto findKnee = [&] (size_t first, size_t last)
    {
        const size_t shortest = std::max (2 * half + 1, kneeShortestBlocks);
        if (last < first + 2 * shortest)
            return (size_t) 0;
        const size_t count = last - first + 1;
        for (auto* v : { &sumT, &sumD, &sumTD, &sumT2, &sumD2 })
            v->assign (count + 1, 0.0);
        for (size_t i = 0; i < count; ++i)
        {
            const double t = (double) i, d = level[first + i];
            sumT[i + 1] = sumT[i] + t, sumD[i + 1] = sumD[i] + d, sumTD[i + 1] = sumTD[i] + t * d;
            sumT2[i + 1] = sumT2[i] + t * t, sumD2[i + 1] = sumD2[i] + d * d;
        }
        // Slope (dB per block) and squared residual of the line through blocks [a, b).
        const auto fit = [&] (size_t a, size_t b, double& slope)
        {
            const double c = (double) (b - a), t = sumT[b] - sumT[a], d = sumD[b] - sumD[a];
            const double tt = sumT2[b] - sumT2[a] - t * t / c, td = sumTD[b] - sumTD[a] - t * d / c;
            const double dd = sumD2[b] - sumD2[a] - d * d / c;
            slope = td / (tt + 1e-30);
            return dd - slope * td;
        };
        size_t best = 0;
        double bestError = 0.0, bestBefore = 0.0, bestAfter = 0.0;
        for (size_t k = shortest; k + shortest <= count; ++k)
        {
            double before = 0.0, after = 0.0;
            const double error = fit (0, k, before) + fit (k, count, after);
            if (best == 0 || error < bestError)
                best = k, bestError = error, bestBefore = before, bestAfter = after;
        }
        const bool knee = bestAfter < 0.0 && (bestBefore >= 0.0 || bestAfter < kneeRatio * bestBefore);
        return knee ? first + best : (size_t) 0;
    };

    const auto addFall = [&] (size_t peak, size_t end)
    {
        if (level[peak] < loudestDb - quietestPeakDb)
            return;
        // Start at the loudest sample the peak's window holds.
        size_t start = peak * hop;
        {
            const size_t lo = peak > half ? (peak - half) * hop : 0, hi = std::min (n, (peak + half + 1) * hop);
            double loudest = -1.0;
            for (size_t i = lo; i < hi; ++i)
                if (power (i) > loudest)
                    loudest = power (i), start = i;
        }
        onset = start;
        // The depth of the fall before the window saw what ended it (a cut, the next sound);
        // a fall shorter than the window is measured to its end.
        const size_t settled = end > peak + 2 * half + 1 ? end - half : end;
        // A note held past the peak and stopped later: the fall from the peak follows the note
        // until then and only bounds the room's decay; the fall from the knee on is the room's.
        // When both agree the fit from the peak had found the room's rate anyway (it reads the
        // deeper levels) and it alone stands, covering more decibels; unless its windows bent
        // as much as a knee does: then the material went on past the peak (a phrase of speech
        // keeps a narrow band near its peak for seconds), its integral still bends where the
        // windows start and reads long by up to a third, and the fall from the knee stands.
        // The search starts after the half window over which the smoothed level rounds the
        // peak and ends where the levels lie deeper than any fit window reads (a decay cut off
        // into silence bends down there, and the fit never saw it).
        size_t reach = peak;
        while (reach < settled && level[reach + 1] > level[peak] - deepestFitTopDb - longestFitDb)
            ++reach;
        const size_t knee = findKnee (peak + half, reach);
        const size_t before = falls.size();
        fitFrom (start, peak, end, settled, knee == 0);
        // Bent with no knee to read from: later sounds fed it (see fedFallSpread).
        if (knee == 0 && falls.size() > before && ! falls.back().lone && falls.back().nearSpread >= fedFallSpread)
            falls.back().measured = false;
        if (knee == 0 || knee + half >= settled || falls.size() == before)
            return;
        fitFrom ((knee + half) * hop, knee + half, end, settled, true);
        if (falls.size() == before + 2 && falls.back().t60 * kneeAgreement >= falls[before].t60
            && falls.back().t60 <= falls[before].t60 * kneeAgreement)
        {
            if (falls[before].nearSpread >= kneeRatio && falls.back().nearSpread < falls[before].nearSpread)
            {
                // Agreeing, the two weigh what the deeper one covered.
                falls.back().rangeDb = std::max (falls.back().rangeDb, falls[before].rangeDb);
                falls.erase (falls.begin() + (std::ptrdiff_t) before);
            }
            else
                falls.pop_back();
            falls.back().measured = true;
        }
    };

    // Peaks and the lowest levels after them: a rise of reexcitationDb above that low ends a
    // fall (the material sounded again), and so does the floor.
    bool falling = false;
    size_t peak = 0, low = 0;
    for (size_t k = 0; k < blocks; ++k)
    {
        const double l = level[k];
        if (! falling)
        {
            if (l > floorDb + shallowestFallDb)
                falling = true, peak = low = k, rise = k * hop;
            continue;
        }
        if (l >= level[peak])
            peak = low = k;
        else if (l < level[low])
            low = k;
        else if (l > level[low] + reexcitationDb)
        {
            addFall (peak, low);
            peak = low = k;
            continue;
        }
        if (l <= floorDb + 5.0)
        {
            addFall (peak, k);
            falling = false;
        }
    }
    if (falling)
        addFall (peak, low);
    return falls;
}
} // namespace

std::vector<Fall> findFalls (const double* band, size_t stride, size_t n, double bandwidthHz, double lowHz)
{
    return findFallsIn (band, (const double*) nullptr, stride, n, bandwidthHz, lowHz, 0.0);
}

std::vector<Fall> findFalls (const double* band, const double* side, size_t stride, size_t n, double bandwidthHz, double lowHz,
                             double quantisationPower)
{
    return findFallsIn (band, side, stride, n, bandwidthHz, lowHz, quantisationPower);
}

std::vector<Fall> findFalls (const float* band, const float* side, size_t stride, size_t n, double bandwidthHz, double lowHz,
                             double quantisationPower)
{
    return findFallsIn (band, side, stride, n, bandwidthHz, lowHz, quantisationPower);
}

bool fromManySounds (const std::vector<std::vector<Fall>>& bands)
{
    std::vector<size_t> onsets;
    for (const auto& falls : bands)
        for (const auto& f : falls)
            onsets.push_back (f.onset);
    std::sort (onsets.begin(), onsets.end());
    const auto apart = (size_t) (0.15 * rate);
    int sounds = 0;
    for (size_t k = 0; k < onsets.size(); ++k)
        sounds += k == 0 || onsets[k] > onsets[k - 1] + apart ? 1 : 0;
    return sounds >= 3;
}

bool readsABeat (const Fall& fall)
{
    return fall.cells > 0.0 && fall.cells < fewestOneSoundCells && fall.nearSpread >= beatingSpread && fall.nearT60 >= beatingShortestT60;
}

BandDecay combineFalls (const std::vector<Fall>& falls, float maxT60, bool manySounds)
{
    // Many sounds are read from the fits clear of the noise, one sound from its near fits.
    std::vector<Fall> sorted;
    for (const auto& f : falls)
        if ((manySounds ? f.rangeDb : f.nearRangeDb) > 0.0)
        {
            sorted.push_back (f);
            if (! manySounds)
                sorted.back().t60 = f.nearT60, sorted.back().rangeDb = f.nearRangeDb;
        }
    if (sorted.empty())
        return { 0.4f, false };
    std::sort (sorted.begin(), sorted.end(), [] (const Fall& a, const Fall& b) { return a.t60 < b.t60; });

    // How much a measured fall weighs: a fall of few spectral components (the tail of a partial
    // or two) a share of its range.
    const auto broadbandFrom = [] (const Fall& f) { return std::min (broadbandComponents, broadbandOccupancy * f.cells); };
    const auto isTonal = [&] (const Fall& f) { return manySounds && f.cells > 0.0 && f.components < broadbandFrom (f); };
    const auto weightOfFall = [&] (const Fall& f)
    {
        if (! f.measured || (manySounds && f.offBand))
            return 0.0;
        const double capacity = manySounds && f.cells > 0.0 ? std::min (1.0, f.cells / sureCells) : 1.0;
        if (! isTonal (f))
            return f.rangeDb * capacity;
        const double full = broadbandFrom (f), fewest = full / 6.0;
        return f.rangeDb * capacity * std::clamp ((f.components - fewest) / (full - fewest), tonalShare, 1.0);
    };
    // The weight of the measured falls among sorted[a, b), and their weighted sum of decays.
    // Tonal falls at one frequency are one reading (the same note's tail in the same room dies
    // the same way): only the heaviest of them counts.
    const auto weightOf = [&] (size_t a, size_t b, double* sum)
    {
        double weight = 0.0;
        for (size_t k = a; k < b; ++k)
        {
            const auto& f = sorted[k];
            double w = weightOfFall (f);
            if (isTonal (f))
                for (size_t q = a; q < b && w > 0.0; ++q)
                {
                    const double other = weightOfFall (sorted[q]);
                    if (q != k && other > 0.0 && isTonal (sorted[q])
                        && std::abs (sorted[q].hz - f.hz) < sameToneRatio * f.hz && (other > w || (other == w && q < k)))
                        w = 0.0;
                }
            weight += w;
            if (sum != nullptr)
                *sum += w * f.t60;
        }
        return weight;
    };

    double bestWeight = -1.0, bestT60 = 0.0;
    for (size_t i = 0; i < sorted.size(); ++i)
    {
        // A fall shaped by a held note bounds the decay but does not measure it: it counts only
        // where no measured fall gives a value.
        double all = 0.0, sumAll = 0.0, sum = 0.0;
        bool lone = false; // one sound's lone fall, read down to near the noise
        size_t j = i;
        for (; j < sorted.size() && sorted[j].t60 <= sorted[i].t60 * consistentRatio; ++j)
        {
            all += sorted[j].rangeDb, sumAll += sorted[j].rangeDb * sorted[j].t60;
            lone = lone || (! manySounds && sorted[j].lone && sorted[j].measured);
        }
        const double weight = weightOf (i, j, &sum);
        const double t60 = weight > 0.0 ? sum / weight : sumAll / all;
        if (weight >= (lone ? oneSoundWeightDb : measuredWeightDb))
        {
            // A faster fall outside the group says the room may decay faster still: the group
            // is then only an upper bound. Measured falls slower than the group that outweigh it
            // say the group is the chance of a few (a tone's tail dies faster or slower than
            // the room by chance).
            const double slower = weightOf (j, sorted.size(), nullptr);
            // A fall that only bounds the decay (the room falls faster than its fit read) and
            // is not slower than the group's value says the room decays faster than that value.
            bool belowBounds = true;
            for (const auto& f : sorted)
                belowBounds = belowBounds && (f.measured || t60 < f.t60);
            // Partials' tails alone ring at their notes' rates as often as at the room's: a
            // group of many sounds' falls holds a broadband one to be measured.
            bool broadband = ! manySounds;
            for (size_t k = i; k < j; ++k)
                broadband = broadband || (sorted[k].measured && ! isTonal (sorted[k]));
            // One sound's fall over a few modes whose integral bends may have read a beat.
            bool notBeating = manySounds;
            for (size_t k = i; k < j; ++k)
                notBeating = notBeating || (sorted[k].measured && ! readsABeat (sorted[k]));
            const float t = std::clamp ((float) t60, 0.05f, maxT60);
            return { t, t < maxT60 && i == 0 && slower <= weight && belowBounds && broadband && notBeating };
        }
        if (weight > bestWeight)
            bestWeight = weight, bestT60 = t60;
    }
    return { std::clamp ((float) bestT60, 0.05f, maxT60), false };
}
} // namespace vesk::freedecay
