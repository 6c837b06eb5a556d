/*
 * Builds, stores and hands out looping noise textures. Four are synthesised during construction;
 * the others stay as compressed data until a request flag or a direct call leads to decoding. Both
 * routes cross-fade the loop, shape the peaks, convert to 16 bits and end in one publishing step,
 * which sets an atomic pointer once per entry. The audio thread reads that pointer without a lock,
 * while a mutex keeps the bank's thread and direct callers from decoding at the same time.
 */
#include "engine/NoiseBank.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <cmath>

namespace vesk
{
namespace
{
/** The classics' random source: a 48-bit linear congruential generator. */
struct ClassicRandom
{
    uint64_t state = 0x4E4F4953; // "NOIS"

    uint32_t next32() noexcept
    {
        // Overflow of the 64-bit product is harmless: the mask keeps the low 48 bits, which the
        // lost high bits never affect.
        state = (state * 25214903917ull + 11ull) & ((1ull << 48) - 1);
        // The low 16 bits are dropped because the low bits of such a generator repeat after short
        // periods.
        return (uint32_t) (state >> 16);
    }
    // Integers close to 2^32 round up to 2^32 as floats and would give exactly 1; the cap keeps
    // the result below 1.
    float unit() noexcept { return std::min ((float) next32() * (1.0f / 4294967296.0f), 0.9999999f); }
    float bipolar() noexcept { return unit() * 2.0f - 1.0f; }
};

inline void smooth (float& a, float input, float c) noexcept { a += (input - a) * c; }

/** Leading decimal digits of a file name; -1 when it has none. */
int leadingNumber (const juce::String& name)
{
    const auto digits = name.initialSectionContainingOnly ("0123456789");
    // At most six digits are accepted, so the conversion cannot overflow an int. "012 rain.ogg"
    // would give 12.
    return digits.isEmpty() || digits.length() > 6 ? -1 : digits.getIntValue();
}
} // namespace

//==============================================================================
const std::vector<NoiseInfo>& NoiseBank::getCatalogue()
{
    static const std::vector<NoiseInfo> catalogue = buildNoiseCatalogue (resources::getNoiseCatalogueText());
    return catalogue;
}

juce::StringArray NoiseBank::getNames()
{
    juce::StringArray names;
    for (const auto& row : getCatalogue())
        names.add (row.name);
    return names;
}

std::shared_ptr<NoiseBank> NoiseBank::getShared()
{
    static juce::SpinLock lock;
    static std::weak_ptr<NoiseBank> live;

    // The lock covers both the check and the build, so two simultaneous first callers get the same
    // bank. The weak pointer does not keep it alive: once the last holder lets go, the next call
    // builds a new one.
    const juce::SpinLock::ScopedLockType sl (lock);
    if (auto bank = live.lock())
        return bank;
    auto bank = std::make_shared<NoiseBank> (resources::getNoiseResources());
    live = bank;
    return bank;
}

//==============================================================================
NoiseBank::NoiseBank (const std::vector<resources::Resource>& table, bool runThread) : juce::Thread ("VESK noise")
{
    const auto& catalogue = getCatalogue();
    // Entries hold atomics and cannot be moved, hence one allocation each. The list is filled
    // here, before the thread starts, and keeps its size, so other threads index it without a
    // lock.
    entries.reserve (catalogue.size());
    for (size_t i = 0; i < catalogue.size(); ++i)
        entries.push_back (std::make_unique<Entry>());

    auto classics = makeClassics();
    for (int i = 0; i < numClassics && i < getNumEntries(); ++i)
        store (i, makeGenerated (std::move (classics[(size_t) i])));

    for (const auto& resource : table)
    {
        const auto fileName = juce::String::fromUTF8 (resource.fileName);
        if (! fileName.endsWithIgnoreCase (".ogg"))
            continue;
        const int number = leadingNumber (fileName);
        // File numbers count from 1 and entries from 0: number 5 goes to entry 4, the first after
        // the classics. Numbers 1 to 4 are skipped, and of two files with the same number the
        // later one wins.
        if (number >= numClassics + 1 && number <= getNumEntries())
        {
            auto& entry = *entries[(size_t) (number - 1)];
            // Only the pointer is kept, so the resource data must outlive the bank.
            entry.oggData = resource.data;
            entry.oggSize = resource.size;
        }
    }

    if (runThread)
        startThread (juce::Thread::Priority::low);
}

NoiseBank::~NoiseBank()
{
    // The exit flag is set before the wake, so the woken loop sees it. The explicit signal is
    // needed because run() sleeps on this event and not on the thread's own wait. All this happens
    // before the entries are destroyed.
    signalThreadShouldExit();
    wake.signal();
    stopThread (stopTimeoutMs);
}

const NoiseBank::Sample* NoiseBank::getOrRequest (int index) noexcept
{
    if (index < 0 || index >= getNumEntries())
        return nullptr;
    auto& entry = *entries[(size_t) index];
    // Acquire pairs with the release in store(), so a non-null pointer comes with fully written
    // samples.
    if (const auto* sample = entry.ready.load (std::memory_order_acquire))
        return sample;
    // Only the call that raises the flag signals; repeated calls from later audio blocks find it
    // already set and cost one exchange.
    if (! entry.requested.exchange (true, std::memory_order_acq_rel))
        wake.signal(); // a lock-free wake: the bank's thread sleeps until asked
    return nullptr;
}

const NoiseBank::Sample* NoiseBank::getLoaded (int index)
{
    if (index < 0 || index >= getNumEntries())
        return nullptr;
    decode (index);
    return entries[(size_t) index]->ready.load (std::memory_order_acquire);
}

void NoiseBank::decode (int index)
{
    if (index < 0 || index >= getNumEntries())
        return;
    // Held for the whole decoding: a second caller for the same row waits, then finds it ready and
    // returns instead of decoding it again.
    const juce::ScopedLock sl (decodeLock);
    auto& entry = *entries[(size_t) index];
    if (entry.ready.load (std::memory_order_acquire) != nullptr || entry.oggData == nullptr)
        return;
    if (auto sample = decodeRecording (entry.oggData, entry.oggSize))
        store (index, std::move (sample));
}

void NoiseBank::store (int index, std::unique_ptr<Sample> sample)
{
    if (index < 0 || index >= getNumEntries() || sample == nullptr)
        return;
    auto& entry = *entries[(size_t) index];
    // A published texture is never replaced, since the audio thread may still hold its raw
    // pointer.
    if (entry.ready.load (std::memory_order_acquire) != nullptr)
        return;
    // Ownership is settled first and the pointer released last; in the other order a reader could
    // not rely on what it points to.
    entry.owned = std::move (sample);
    entry.ready.store (entry.owned.get(), std::memory_order_release);
}

void NoiseBank::run()
{
    while (! threadShouldExit())
    {
        // The flag is lowered before decoding, so a request raised meanwhile survives for the next
        // pass. The exit check between rows limits a shutdown's wait to the decoding in progress.
        for (int i = 0; i < getNumEntries() && ! threadShouldExit(); ++i)
            if (entries[(size_t) i]->requested.exchange (false, std::memory_order_acq_rel))
                decode (i);
        // Requests wake it; the time-out is only a safety net.
        wake.wait (1000);
    }
}

size_t NoiseBank::getDecodedBytes() const
{
    size_t total = 0;
    for (const auto& entry : entries)
        if (const auto* sample = entry->ready.load (std::memory_order_acquire))
            total += sample->bytes();
    return total;
}

bool NoiseBank::isRequested (int index) const noexcept
{
    return index >= 0 && index < getNumEntries() && entries[(size_t) index]->requested.load();
}

bool NoiseBank::hasRecording (int index) const noexcept
{
    return index >= 0 && index < getNumEntries() && entries[(size_t) index]->oggData != nullptr;
}

//==============================================================================
std::vector<juce::AudioBuffer<float>> NoiseBank::makeClassics()
{
    std::vector<juce::AudioBuffer<float>> textures;
    // One generator runs through every texture and channel in turn, so an extra or missing draw
    // anywhere changes all the noise that follows. The filter states below restart at 0 per
    // channel, yet the channels differ because the draws go on.
    ClassicRandom random;
    const double twoPi = juce::MathConstants<double>::twoPi;

    for (int texture = 0; texture < numClassics; ++texture)
    {
        juce::AudioBuffer<float> buffer (2, classicFrames);
        for (int k = 0; k < 2; ++k)
        {
            float* out = buffer.getWritePointer (k);
            float a = 0.0f, b = 0.0f, yPrev = 0.0f, uPrev = 0.0f;
            for (int i = 0; i < classicFrames; ++i)
            {
                switch (texture)
                {
                    case 0: // vinyl: hiss and rumble, rare clicks, then a DC-blocking high-pass.
                            // Clicks stay a few times the hiss: larger ones would set the level
                            // of the whole texture and end above full scale.
                    {
                        smooth (a, random.bipolar(), 0.25f);
                        smooth (b, random.bipolar(), 0.0015f);
                        float u = 6.0f * b + 0.18f * a;
                        // At 44.1 kHz this chance gives about 40 clicks per second. Cubing amp
                        // keeps most of them near the 0.12 minimum: amp 0.5 gives 0.145, and the
                        // limit is 0.32.
                        if (random.unit() < 0.0009f)
                        {
                            const float amp = random.unit();
                            const float v = 0.12f + 0.2f * amp * amp * amp;
                            u += (random.next32() & (1u << 30)) != 0 ? v : -v;
                        }
                        yPrev = 0.97f * (yPrev + u - uPrev);
                        uPrev = u;
                        out[i] = yPrev;
                        break;
                    }
                    case 1: // tape hiss: bright noise with a gentle first difference
                    {
                        const float before = a;
                        smooth (a, random.bipolar(), 0.6f);
                        out[i] = a - 0.35f * before;
                        break;
                    }
                    case 2: // air: band-limited noise with three slow swells per texture
                    {
                        smooth (a, random.bipolar(), 0.06f);
                        smooth (b, a, 0.015f);
                        // Three whole sine cycles span the buffer, with channel 1 ahead by 0.4 of
                        // a cycle so the swells move across the stereo image. The gain below runs
                        // from 0.3 to 1.
                        const double m = std::sin (twoPi * (3.0 * i / (double) classicFrames + 0.4 * k));
                        out[i] = (a - b) * (float) (0.35 * m + 0.65);
                        break;
                    }
                    default: // vesk tone: slow and fast noise over a faint mains hum
                    {
                        smooth (a, random.bipolar(), 0.008f);
                        smooth (b, random.bipolar(), 0.12f);
                        const double t = i / 44100.0;
                        const double hum = 0.4 * std::sin (twoPi * 100.0 * t) + std::sin (twoPi * 50.0 * t);
                        out[i] = 0.12f * b + 3.0f * a + (float) (0.012 * hum);
                        break;
                    }
                }
            }
        }
        textures.push_back (std::move (buffer));
    }
    return textures;
}

void NoiseBank::loopCrossfade (juce::AudioBuffer<float>& buffer)
{
    const int length = buffer.getNumSamples();
    // With 352800 frames, a third is 117600, so the cap gives n = 22050 and 330750 frames remain.
    // Since n never exceeds the kept length, the head written below does not overwrite tail frames
    // still to be read.
    const int n = std::min (std::max (1, length / 3), maxLoopCrossfadeFrames);
    if (length < 2)
        return;
    const int kept = length - n;
    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        float* x = buffer.getWritePointer (c);
        for (int j = 0; j < n; ++j)
        {
            // Squared sine and cosine sum to 1, which holds the power steady for unrelated head
            // and tail. At j = 0 the result is almost purely x[kept], the frame that originally
            // followed the new last one.
            const float angle = ((float) j + 0.5f) / (float) n * juce::MathConstants<float>::halfPi;
            x[j] = std::sin (angle) * x[j] + std::cos (angle) * x[kept + j];
        }
    }
    buffer.setSize (buffer.getNumChannels(), kept, true, false, true);
}

std::unique_ptr<NoiseBank::Sample> NoiseBank::toInt16 (const juce::AudioBuffer<float>& buffer, double sampleRate, float gain)
{
    const int channels = buffer.getNumChannels();
    const int frames = buffer.getNumSamples();
    float largest = 0.0f;
    for (int c = 0; c < channels; ++c)
        largest = std::max (largest, buffer.getMagnitude (c, 0, frames));
    // The floor prevents a division by zero for a silent buffer.
    const float peak = std::max (gain * largest, 1.0e-6f);

    auto sample = std::make_unique<Sample>();
    sample->numChannels = channels;
    sample->numFrames = frames;
    sample->sampleRate = sampleRate;
    // Scaling to the buffer's own peak uses the full 16-bit range. With a peak of 1, a sample of
    // 0.5 is stored as 16384 and reads back as about 0.500015.
    sample->scale = peak / 32767.0f;
    sample->samples.resize ((size_t) channels * (size_t) frames);
    for (int c = 0; c < channels; ++c)
    {
        const float* x = buffer.getReadPointer (c);
        for (int i = 0; i < frames; ++i)
        {
            // Round to nearest, ties to even (the default rounding mode).
            const float v = std::nearbyint (x[i] * gain / peak * 32767.0f);
            sample->samples[(size_t) i * (size_t) channels + (size_t) c] = (int16_t) juce::jlimit (-32767.0f, 32767.0f, v);
        }
    }
    return sample;
}

std::unique_ptr<NoiseBank::Sample> NoiseBank::makeGenerated (juce::AudioBuffer<float> buffer)
{
    double largestRms = 0.0;
    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        double sum = 0.0;
        const float* x = buffer.getReadPointer (c);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            sum += (double) x[i] * x[i];
        // The louder channel sets one gain for both, which preserves the stereo balance: an rms of
        // 0.05 there doubles everything. A nearly silent buffer is left alone below, not blown up.
        largestRms = std::max (largestRms, std::sqrt (sum / std::max (1, buffer.getNumSamples())));
    }
    if (largestRms > 1.0e-6)
        buffer.applyGain ((float) (0.1 / largestRms));

    loopCrossfade (buffer);
    // After the loop is made: the cross-fade can add two peaks.
    shapePeaks (buffer);
    return toInt16 (buffer, 44100.0, 1.0f);
}

void NoiseBank::shapePeaks (juce::AudioBuffer<float>& buffer)
{
    constexpr float room = peakCeiling - peakKnee;
    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        float* x = buffer.getWritePointer (c);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const float magnitude = std::abs (x[i]);
            // The excess over the knee is squeezed into the 0.21 of room: a magnitude of 0.63
            // becomes 0.42 + 0.21 x tanh(1), about 0.58. The sign is restored afterwards.
            if (magnitude > peakKnee)
                x[i] = std::copysign (peakKnee + room * std::tanh ((magnitude - peakKnee) / room), x[i]);
        }
    }
}

std::unique_ptr<NoiseBank::Sample> NoiseBank::decodeRecording (const void* data, int size, int maxFrames)
{
    if (data == nullptr || size <= 0)
        return nullptr;

    juce::OggVorbisAudioFormat format;
    // The stream reads the data in place without copying it. The reader takes over the stream, and
    // the final true has it deleted if opening fails.
    std::unique_ptr<juce::AudioFormatReader> reader (
        format.createReaderFor (new juce::MemoryInputStream (data, (size_t) size, false), true));
    if (reader == nullptr || reader->lengthInSamples < 2 || reader->numChannels < 1 || ! (reader->sampleRate > 0.0))
        return nullptr;

    const int channels = (int) std::min (reader->numChannels, 2u);
    // The minimum is taken in 64 bits before narrowing, so a very long recording cannot overflow
    // the int.
    const int frames = (int) std::min<juce::int64> (reader->lengthInSamples, std::max (2, maxFrames));
    juce::AudioBuffer<float> buffer (channels, frames);
    if (! reader->read (&buffer, 0, frames, 0, true, channels > 1))
        return nullptr;

    // Recordings are cross-faded like the classics: the codec and the content need not meet
    // at the seam.
    loopCrossfade (buffer);
    // The gain comes before the shaping, because lifting afterwards could push peaks past the
    // ceiling. Recordings keep their relative levels, as no rms levelling is done here.
    buffer.applyGain (recordingGain);
    shapePeaks (buffer);
    return toInt16 (buffer, reader->sampleRate, 1.0f);
}
} // namespace vesk
