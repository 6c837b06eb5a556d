/*
 * Stores a learned space as a juce::ValueTree, reads it back, checks it against two sets of
 * limits, and fills in decay times for bands that were not measured. Lists travel as
 * comma-separated text, so joinFloats and the list readers must agree on format. The reader
 * collects what it can, then decides validity from the stored flag, the refusals and the list
 * lengths, and only for a valid record repairs the per-band lists. The stored limits are the
 * looser set, and the reader applies its list checks from them; the analysis limits also bound
 * decay times, tone levels and peaks. playedBandDecays works on the finished record and tolerates
 * short lists.
 */
#include "learning/VeskAnalysis.h"
#include "common/SafeXml.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vesk
{
namespace
{
namespace ids
{
    // Writer and reader share these names. Changing a text here makes the reader miss that
    // property in spaces already stored.
    const juce::Identifier vesk_analysis ("VESK_ANALYSIS");
    const juce::Identifier valid ("valid");
    const juce::Identifier sourceName ("sourceName");
    const juce::Identifier origin ("origin");
    const juce::Identifier durationS ("durationS");
    const juce::Identifier bandEdgesHz ("bandEdgesHz");
    const juce::Identifier bandCentersHz ("bandCentersHz");
    const juce::Identifier bandT60s ("bandT60s");
    const juce::Identifier bandConfident ("bandConfident");
    const juce::Identifier toneFreqsHz ("toneFreqsHz");
    const juce::Identifier toneCurveDb ("toneCurveDb");
    const juce::Identifier peakFreqs ("peakFreqs");
    const juce::Identifier peakGains ("peakGains");
    const juce::Identifier peakQs ("peakQs");
    const juce::Identifier lateEnergyFraction ("lateEnergyFraction");
    const juce::Identifier steady ("steady");
    const juce::Identifier balance ("balance");
    const juce::Identifier spatialEvidence ("spatialEvidence");
    const juce::Identifier tonalEvidence ("tonalEvidence");
    const juce::Identifier medianT60 ("medianT60");
    const juce::Identifier decayHighPassOrder ("decayHighPassOrder");
} // namespace ids

namespace lim = analysisLimits;

// False for NaN and infinity as well, because the comparison then fails. Callers test this before
// narrowing, since converting a double beyond float's range is undefined.
bool fitsFloat (double value) noexcept
{
    return std::abs (value) <= (double) std::numeric_limits<float>::max();
}

bool readNumber (const juce::var& value, double& result)
{
    return readOutsideNumber (value, result);
}

/** A list attribute split at ","; false when any item cannot be trusted (then the list is empty). */
bool readList (const juce::var& value, std::vector<double>& result)
{
    // Empty text leaves an empty list and still returns true, so an absent attribute is not a
    // refusal here; callers that need values must check the size.
    result.clear();
    const auto text = value.toString().toStdString();
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p < end)
    {
        const char* itemEnd = p;
        while (itemEnd < end && *itemEnd != ',')
            ++itemEnd;
        // Empty items are skipped rather than refused: "1,,2" and "1,2," read as 1, 2 and 1, 2.
        if (itemEnd > p)
        {
            double number = 0.0;
            if (! readLeadingNumber (p, itemEnd, number) || ! fitsFloat (number))
            {
                result.clear();
                return false;
            }
            result.push_back (number);
        }
        // After the last item this is one past end, which stays within the array because of the
        // string's terminating zero; the loop then stops.
        p = itemEnd + 1;
    }
    return true;
}

// The narrowing in assign is well defined because readList has already held each number to float's
// range. After a failure the result is empty.
bool readFloatList (const juce::var& value, std::vector<float>& result)
{
    std::vector<double> numbers;
    const bool ok = readList (value, numbers);
    result.assign (numbers.begin(), numbers.end());
    return ok;
}

bool inRange (float value, float lo, float hi) noexcept
{
    return value >= lo && value <= hi; // false for NaN
}

// An empty list passes, so callers that need entries must check the size themselves.
bool allInRange (const std::vector<float>& values, float lo, float hi)
{
    for (auto v : values)
        if (! inRange (v, lo, hi))
            return false;
    return true;
}

// Lists of fewer than two values pass. The negated comparison makes equal neighbours and NaN fail
// alike, so differences between neighbours can serve as divisors later.
bool strictlyAscending (const std::vector<float>& values)
{
    for (size_t i = 1; i < values.size(); ++i)
        if (! (values[i] > values[i - 1]))
            return false;
    return true;
}

// One more edge than bands is allowed, because n bands share n + 1 edges.
bool edgesOk (const std::vector<float>& edges)
{
    return edges.size() <= (size_t) lim::maxBands + 1 && allInRange (edges, lim::lowestHz, lim::highestHz)
           && strictlyAscending (edges);
}

bool decayTimesOk (const std::vector<float>& t60s)
{
    return t60s.size() <= (size_t) lim::maxBands && allInRange (t60s, lim::shortestDecayS, lim::longestDecayS);
}

bool centresOk (const std::vector<float>& centres)
{
    return centres.size() <= (size_t) lim::maxBands && allInRange (centres, lim::lowestHz, lim::highestHz);
}

// Only 0 and 1 pass. The reader relies on this: it stores -1 for a flag it cannot convert, which
// makes the whole list fail here.
bool flagsOk (const std::vector<int>& flags)
{
    if (flags.size() > (size_t) lim::maxBands)
        return false;
    for (auto f : flags)
        if (f != 0 && f != 1)
            return false;
    return true;
}

bool toneFreqsOk (const std::vector<float>& freqs)
{
    return freqs.size() <= (size_t) lim::toneGridSize && allInRange (freqs, lim::lowestHz, lim::highestHz)
           && strictlyAscending (freqs);
}

// The upper bound is 0 dB, so a curve with a single point above it is outside the analysis limits,
// though the stored limits would accept it.
bool toneCurveOk (const std::vector<float>& curve)
{
    return curve.size() <= (size_t) lim::toneGridSize && allInRange (curve, lim::lowestToneDb, 0.0f);
}

bool peaksOk (const std::vector<VeskAnalysis::Peak>& peaks)
{
    if (peaks.size() > (size_t) lim::maxPeaks)
        return false;
    for (const auto& p : peaks)
        if (! inRange (p.freqHz, lim::lowestHz, lim::highestHz)
            || ! inRange (p.gainDb, lim::smallestPeakGainDb, lim::largestPeakGainDb)
            || ! inRange (p.q, lim::smallestQ, lim::largestQ))
            return false;
    return true;
}

// A NaN duration fails too, since both comparisons are false. A median decay of 0 is allowed.
bool scalarsOk (const VeskAnalysis& a)
{
    return a.durationS >= 0.0 && a.durationS <= lim::maxDurationS
           && inRange (a.lateEnergyFraction, 0.0f, 1.0f)
           && inRange (a.balance, 0.0f, 1.0f)
           && inRange (a.spatialEvidence, 0.0f, lim::largestSpatialEvidence)
           && inRange (a.tonalEvidence, 0.0f, lim::largestTonalEvidence)
           && inRange (a.medianT60, 0.0f, lim::longestDecayS)
           && (a.decayHighPassOrder == 4 || a.decayHighPassOrder == 8);
}

// What a stored space may hold. Outside a list's bounds of length the synthesis would cost
// without limit; frequencies must be positive and grids ascending, since readers take logarithms
// and search them. Everything else that is a finite number is the space's own business: its
// readers hold values to what they can use.
bool storedEdgesOk (const std::vector<float>& edges)
{
    return edges.size() <= (size_t) lim::maxBands + 1 && allInRange (edges, 1.0e-3f, lim::largestStoredHz)
           && strictlyAscending (edges);
}

// Checks length alone. Values that came through readFloatList are already finite;
// isWithinStoredLimits tests finiteness separately for records that did not.
bool storedBandListOk (const std::vector<float>& values)
{
    return values.size() <= (size_t) lim::maxBands;
}

bool storedToneFreqsOk (const std::vector<float>& freqs)
{
    return freqs.size() <= (size_t) lim::maxStoredGridSize && allInRange (freqs, 1.0e-3f, lim::largestStoredHz)
           && strictlyAscending (freqs);
}

bool storedToneCurveOk (const std::vector<float>& curve)
{
    return curve.size() <= (size_t) lim::maxStoredGridSize;
}

bool storedPeaksOk (const std::vector<VeskAnalysis::Peak>& peaks)
{
    return peaks.size() <= (size_t) lim::maxStoredPeaks;
}

// Each centre is the geometric mean of its two edges: 100 and 400 Hz give 200 Hz. The product is
// taken in double so that it cannot overflow float. Writing i + 1 < size() keeps an empty list
// from wrapping around below zero.
std::vector<float> centresOfEdges (const std::vector<float>& edges)
{
    std::vector<float> centres;
    for (size_t i = 0; i + 1 < edges.size(); ++i)
        centres.push_back ((float) std::sqrt ((double) edges[i] * (double) edges[i + 1]));
    return centres;
}

/** A float scalar; a value that is no finite float reads as an absent one (0). */
float readFloatField (const juce::ValueTree& tree, const juce::Identifier& id)
{
    double value = 0.0;
    if (! readNumber (tree.getProperty (id), value) || ! fitsFloat (value))
        return 0.0f;
    return (float) value;
}
} // namespace

// Values keep four decimals, so 0.00004 is written as 0.0000 and comes back as 0. Differences
// smaller than that do not survive storing.
juce::String joinFloats (const std::vector<float>& values)
{
    juce::String text;
    // An estimate to save reallocations: "16000.0000," takes 11 bytes. Longer values simply make
    // the string grow.
    text.preallocateBytes (values.size() * 11);
    for (size_t i = 0; i < values.size(); ++i)
    {
        if (i > 0)
            text << ',';
        text << juce::String ((double) values[i], 4);
    }
    return text;
}

// Refused text gives an empty list, the same result as empty text, so a caller cannot tell the two
// apart.
std::vector<float> parseFloats (const juce::String& text)
{
    std::vector<float> values;
    readFloatList (text, values);
    return values;
}

// Writes the record as it is, valid or not, without checking limits. The nullptr arguments mean
// that no undo manager records the changes.
juce::ValueTree writeAnalysisToTree (const VeskAnalysis& a)
{
    juce::ValueTree tree (ids::vesk_analysis);
    tree.setProperty (ids::valid, a.valid, nullptr);
    tree.setProperty (ids::sourceName, a.sourceName, nullptr);
    if (a.origin.isNotEmpty())
        tree.setProperty (ids::origin, a.origin, nullptr);
    tree.setProperty (ids::durationS, a.durationS, nullptr);
    tree.setProperty (ids::bandEdgesHz, joinFloats (a.bandEdgesHz), nullptr);
    tree.setProperty (ids::bandCentersHz, joinFloats (a.bandCentersHz), nullptr);
    tree.setProperty (ids::bandT60s, joinFloats (a.bandT60s), nullptr);
    // The flags pass through float to share joinFloats: a 1 is stored as "1.0000", which the
    // reader truncates back to 1.
    const std::vector<float> flags (a.bandConfident.begin(), a.bandConfident.end());
    tree.setProperty (ids::bandConfident, joinFloats (flags), nullptr);
    tree.setProperty (ids::toneFreqsHz, joinFloats (a.toneFreqsHz), nullptr);
    tree.setProperty (ids::toneCurveDb, joinFloats (a.toneCurveDb), nullptr);

    // Peaks are stored as three parallel lists. The reader pairs them again by index, so the three
    // must be filled together and in the same order.
    std::vector<float> freqs, gains, qs;
    for (const auto& p : a.peaks)
    {
        freqs.push_back (p.freqHz);
        gains.push_back (p.gainDb);
        qs.push_back (p.q);
    }
    tree.setProperty (ids::peakFreqs, joinFloats (freqs), nullptr);
    tree.setProperty (ids::peakGains, joinFloats (gains), nullptr);
    tree.setProperty (ids::peakQs, joinFloats (qs), nullptr);

    tree.setProperty (ids::lateEnergyFraction, (double) a.lateEnergyFraction, nullptr);
    tree.setProperty (ids::steady, a.steady, nullptr);
    tree.setProperty (ids::balance, (double) a.balance, nullptr);
    tree.setProperty (ids::spatialEvidence, (double) a.spatialEvidence, nullptr);
    tree.setProperty (ids::tonalEvidence, (double) a.tonalEvidence, nullptr);
    tree.setProperty (ids::medianT60, (double) a.medianT60, nullptr);
    // Order 4 is left out because the reader takes an absent order as 4; only another value needs
    // storing.
    if (a.decayHighPassOrder != 4)
        tree.setProperty (ids::decayHighPassOrder, a.decayHighPassOrder, nullptr);
    return tree;
}

// A tree that is invalid or of another type gives a default record. In other cases the fields are
// filled even if the record ends up invalid, so callers must look at valid before using the lists.
VeskAnalysis readAnalysisFromTree (const juce::ValueTree& tree)
{
    VeskAnalysis a;
    if (! tree.isValid() || ! tree.hasType (ids::vesk_analysis))
        return a;

    const bool markedValid = (bool) tree.getProperty (ids::valid);
    a.sourceName = tree.getProperty (ids::sourceName).toString();
    a.origin = tree.getProperty (ids::origin).toString();

    // Scalars are refused one by one: a refused value reads as if its attribute were absent.
    double duration = 0.0;
    if (readNumber (tree.getProperty (ids::durationS), duration))
        a.durationS = duration;

    // The lists that make the sound refuse the whole record: they are cleared and the record is
    // invalid.
    bool refused = false;
    // isOk runs only on a list that could be read. An absent attribute reads as an empty list and
    // is not refused here; missing decay times are caught by the final validity test instead.
    const auto readSoundList = [&] (const juce::Identifier& id, std::vector<float>& list, bool (*isOk) (const std::vector<float>&))
    {
        if (! readFloatList (tree.getProperty (id), list) || ! isOk (list))
        {
            refused = true;
            list.clear();
        }
    };
    readSoundList (ids::bandEdgesHz, a.bandEdgesHz, storedEdgesOk);
    readSoundList (ids::bandT60s, a.bandT60s, storedBandListOk);
    readSoundList (ids::toneFreqsHz, a.toneFreqsHz, storedToneFreqsOk);
    readSoundList (ids::toneCurveDb, a.toneCurveDb, storedToneCurveOk);

    // Per-band lists and peaks are refused as a field.
    if (! readFloatList (tree.getProperty (ids::bandCentersHz), a.bandCentersHz) || ! storedBandListOk (a.bandCentersHz))
        a.bandCentersHz.clear();

    // Flags are read as doubles so that the range can be tested before the cast to int, which is
    // undefined for values int cannot hold. For example 1.9 becomes 1 and -0.5 becomes 0, while 2
    // becomes -1 and flagsOk then drops the whole list.
    std::vector<double> flags;
    if (readList (tree.getProperty (ids::bandConfident), flags))
    {
        for (auto f : flags)
            a.bandConfident.push_back (f > -1.0 && f < 2.0 ? (int) f : -1); // truncated toward zero
        if (! flagsOk (a.bandConfident))
            a.bandConfident.clear();
    }

    std::vector<float> freqs, gains, qs;
    const bool peaksReadable = readFloatList (tree.getProperty (ids::peakFreqs), freqs)
                               && readFloatList (tree.getProperty (ids::peakGains), gains)
                               && readFloatList (tree.getProperty (ids::peakQs), qs);
    if (peaksReadable)
    {
        // The shortest list sets the count, so that no peak is built from a missing value: 4
        // frequencies, 3 gains and 4 Qs give 3 peaks. Too many peaks drop them all rather than
        // being cut to the limit.
        const auto count = std::min ({ freqs.size(), gains.size(), qs.size() });
        for (size_t i = 0; i < count; ++i)
            a.peaks.push_back ({ freqs[i], gains[i], qs[i] });
        if (! storedPeaksOk (a.peaks))
            a.peaks.clear();
    }

    a.lateEnergyFraction = readFloatField (tree, ids::lateEnergyFraction);
    a.steady = (bool) tree.getProperty (ids::steady);
    // The balance is the audio's automatic space amount: held to 0..1.
    a.balance = juce::jlimit (0.0f, 1.0f, readFloatField (tree, ids::balance));
    a.spatialEvidence = readFloatField (tree, ids::spatialEvidence);
    a.tonalEvidence = readFloatField (tree, ids::tonalEvidence);
    a.medianT60 = readFloatField (tree, ids::medianT60);
    // Absent in spaces stored before it was written; anything but 8 reads as the old order.
    double order = 0.0;
    a.decayHighPassOrder = readNumber (tree.getProperty (ids::decayHighPassOrder), order) && order == 8.0 ? 8 : 4;

    // Two empty tone lists have equal lengths and so leave the record valid; the equaliser design
    // copes with a space that has no tone grid.
    a.valid = markedValid && ! refused && ! a.bandT60s.empty()
              && a.bandEdgesHz.size() == a.bandT60s.size() + 1
              && a.toneFreqsHz.size() == a.toneCurveDb.size();

    if (a.valid)
    {
        // Readers pair these with the decay times by band index: a list of another length is
        // replaced by what the analysis would have written (centres) or by "not measured" (flags).
        const auto bands = a.bandT60s.size();
        // The validity test guarantees one more edge than bands, and the edges are positive and
        // ascending, so this yields exactly one centre per band.
        if (a.bandCentersHz.size() != bands)
            a.bandCentersHz = centresOfEdges (a.bandEdgesHz);
        // With all flags at 0, playedBandDecays finds no measured band and returns the stored
        // decay times unchanged.
        if (a.bandConfident.size() != bands)
            a.bandConfident.assign (bands, 0);
    }
    return a;
}

// True only for a record explicitly marked "0" whose four sound lists are blank. An absent flag
// reads as empty text and gives false, so a damaged record is not mistaken for an intentionally
// empty one.
bool holdsNoSpace (const juce::ValueTree& tree)
{
    if (! tree.hasType (ids::vesk_analysis) || tree.getProperty (ids::valid).toString() != "0")
        return false;
    for (const auto* id : { &ids::bandEdgesHz, &ids::bandT60s, &ids::toneFreqsHz, &ids::toneCurveDb })
        if (tree.getProperty (*id).toString().trim().isNotEmpty())
            return false;
    return true;
}

// The lengths are compared as well as the values, since an empty list passes the range checks. The
// valid flag is not consulted.
bool isWithinAnalysisLimits (const VeskAnalysis& a)
{
    const auto bands = a.bandT60s.size();
    return bands > 0 && a.bandEdgesHz.size() == bands + 1 && a.bandCentersHz.size() == bands
           && a.bandConfident.size() == bands && a.toneFreqsHz.size() == a.toneCurveDb.size()
           && edgesOk (a.bandEdgesHz) && decayTimesOk (a.bandT60s) && centresOk (a.bandCentersHz)
           && flagsOk (a.bandConfident) && toneFreqsOk (a.toneFreqsHz) && toneCurveOk (a.toneCurveDb)
           && peaksOk (a.peaks) && scalarsOk (a);
}

// Follows the limits the reader applies, for a record that may not have come from it. Edges and
// tone frequencies need no separate NaN test because their range check already fails on NaN.
bool isWithinStoredLimits (const VeskAnalysis& a)
{
    const auto finite = [] (const std::vector<float>& values)
    {
        return std::all_of (values.begin(), values.end(), [] (float v) { return std::isfinite (v); });
    };
    const auto bands = a.bandT60s.size();
    bool peaksFinite = true;
    for (const auto& p : a.peaks)
        peaksFinite = peaksFinite && std::isfinite (p.freqHz) && std::isfinite (p.gainDb) && std::isfinite (p.q);
    return bands > 0 && a.bandEdgesHz.size() == bands + 1 && a.bandCentersHz.size() == bands
           && a.bandConfident.size() == bands && a.toneFreqsHz.size() == a.toneCurveDb.size()
           && storedEdgesOk (a.bandEdgesHz) && storedBandListOk (a.bandT60s) && finite (a.bandT60s)
           && storedBandListOk (a.bandCentersHz) && finite (a.bandCentersHz) && flagsOk (a.bandConfident)
           && storedToneFreqsOk (a.toneFreqsHz) && storedToneCurveOk (a.toneCurveDb) && finite (a.toneCurveDb)
           && storedPeaksOk (a.peaks) && peaksFinite && std::isfinite (a.durationS)
           && std::isfinite (a.lateEnergyFraction) && inRange (a.balance, 0.0f, 1.0f)
           && std::isfinite (a.spatialEvidence) && std::isfinite (a.tonalEvidence) && std::isfinite (a.medianT60);
}
// Measured bands keep their decay time. Each other band is interpolated between its nearest
// measured neighbours, linearly in log time over log frequency, or takes the nearest measured
// value beyond the outermost ones.
std::vector<float> playedBandDecays (const VeskAnalysis& a)
{
    auto played = a.bandT60s;
    const size_t n = played.size();
    // Where each band sits across frequency: the log of its centre, else of the middle of its
    // edges, else (a damaged record) its index; one kind for all bands.
    std::vector<double> position (n);
    // Stops at the first value that is not positive, finite and above the one before. Positions
    // already written do no harm, as the next attempt starts again from band 0.
    const auto fill = [&] (auto&& at)
    {
        for (size_t b = 0; b < n; ++b)
        {
            const double v = at (b);
            if (! (v > 0.0) || ! std::isfinite (v) || (b > 0 && ! (std::log (v) > position[b - 1])))
                return false;
            position[b] = std::log (v);
        }
        return true;
    };
    // The edges are tried only if the centres fail. A missing centre or edge reads as 0, which
    // fill rejects, so short lists fall through to the next choice.
    const bool placed = fill ([&a] (size_t b) { return b < a.bandCentersHz.size() ? (double) a.bandCentersHz[b] : 0.0; })
                        || fill ([&a] (size_t b) { return b + 1 < a.bandEdgesHz.size() ? std::sqrt ((double) a.bandEdgesHz[b] * a.bandEdgesHz[b + 1]) : 0.0; });
    if (! placed)
        for (size_t b = 0; b < n; ++b)
            position[b] = (double) b;
    const auto logFrequency = [&position] (size_t b) { return position[b]; };
    // A flag alone is not enough: the decay time must also be positive and finite, because its
    // logarithm is taken below.
    const auto measured = [&a] (size_t b)
    {
        return b < a.bandConfident.size() && a.bandConfident[b] != 0 && a.bandT60s[b] > 0.0f && std::isfinite (a.bandT60s[b]);
    };
    std::vector<size_t> known;
    for (size_t b = 0; b < n; ++b)
        if (measured (b))
            known.push_back (b);
    // Must come before the loop, which reads known.front() and known.back() and needs at least one
    // entry.
    if (a.steady || known.empty())
        return played;

    for (size_t b = 0; b < n; ++b)
    {
        if (measured (b))
            continue;
        const double x = logFrequency (b);
        // The measured bands on either side (by frequency, which ascends with the index).
        const auto above = std::find_if (known.begin(), known.end(), [&] (size_t k) { return logFrequency (k) > x; });
        double logT;
        if (above == known.begin())
            logT = std::log ((double) a.bandT60s[known.front()]);
        else if (above == known.end())
            logT = std::log ((double) a.bandT60s[known.back()]);
        else
        {
            // above is the first measured band higher than x, so the entry before it is the
            // nearest one below. With 1 s at 100 Hz and 4 s at 400 Hz, a band at 200 Hz gets u =
            // 0.5 and so 2 s.
            const size_t hi = *above, lo = *(above - 1);
            const double x0 = logFrequency (lo), x1 = logFrequency (hi);
            const double u = x1 > x0 ? std::clamp ((x - x0) / (x1 - x0), 0.0, 1.0) : 0.5;
            logT = std::log ((double) a.bandT60s[lo]) + u * (std::log ((double) a.bandT60s[hi]) - std::log ((double) a.bandT60s[lo]));
        }
        auto t = (float) std::exp (logT);
        // A bound found by the analysis caps the value; the stand-in says nothing.
        const float held = a.bandT60s[b];
        // The comparison with 0.4 is exact. If interpolation gives 2 s, a stored 1.5 lowers it to
        // 1.5, while a stored 0.4 leaves it at 2.
        if (held != 0.4f && held > 0.0f && std::isfinite (held))
            t = std::min (t, held);
        // Results go into the copy while the loop reads a.bandT60s, so a filled band never
        // influences a later one.
        played[b] = t;
    }
    return played;
}

// Counts nonzero flags up to the shorter of the two lists. The decay times themselves are not
// examined, unlike in playedBandDecays.
int countMeasuredBands (const VeskAnalysis& a)
{
    int count = 0;
    for (size_t b = 0; b < a.bandT60s.size() && b < a.bandConfident.size(); ++b)
        count += a.bandConfident[b] != 0 ? 1 : 0;
    return count;
}
} // namespace vesk
