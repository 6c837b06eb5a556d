// Generates the fifty built-in noise textures as Ogg Vorbis files, from fixed seeds.
//
// Usage: vesk_make_noise OUTPUT_FOLDER
//
// Every texture is synthesised here (filtered and modulated noise, granular events, modal
// tones, formant voices, tape character) and encoded with libvorbisenc at 44.1 kHz: mono at a
// nominal 110 kbit/s, stereo at 192 kbit/s, with the row number as the stream's serial number.
// The same build gives the same bytes on every run. The loop seam is not made here: the noise
// bank cross-fades every texture's tail into its head when it decodes it.
#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace
{
// Filters, envelopes and positions all convert seconds and hertz with this rate, and writeOgg
// hands the same value to the encoder, so pitch and timing stay consistent with the file.
constexpr double fs = 44100.0;
constexpr double twoPi = 6.283185307179586;
// 5 s generated; the bank's loop cross-fade takes 0.5 s, leaving a 4.5 s loop.
constexpr int length = 220500;
// Rhythms and slow cycles that should meet themselves at the seam divide this time into whole
// parts, such as 32 shaker steps of 0.140625 s. In samples, 198450 of loop and 22050 of cross-fade
// make up the 220500 of length.
constexpr double loopSeconds = 4.5;

using Channel = std::vector<float>;
// Starts silent, and its buffers all hold exactly length samples. The building blocks index
// channels 0 and 1 directly, so only mono and stereo are supported.
struct Texture
{
    std::vector<Channel> ch;
    explicit Texture (int channels) : ch ((size_t) channels, Channel ((size_t) length, 0.0f)) {}
    int channels() const { return (int) ch.size(); }
};

//==============================================================================
// Random numbers: splitmix64, so the sequence is the same on every platform.
struct Rng
{
    uint64_t s;
    explicit Rng (uint64_t seed) : s (seed) {}
    uint64_t next()
    {
        // The state only counts upwards by an odd constant, and the mixing is done on a copy. Any
        // seed therefore works, zero included, and no state returns before all 2^64 have been
        // visited.
        uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uses the top 53 bits, so the result reaches 0 but stays below 1.
    double uni() { return (double) (next() >> 11) * (1.0 / 9007199254740992.0); }
    float bi() { return (float) (uni() * 2.0 - 1.0); }
    double range (double lo, double hi) { return lo + (hi - lo) * uni(); }
    // Because uni() stays below 1, the result runs from 0 to n - 1 and can index a table of n
    // entries directly.
    int below (int n) { return (int) (uni() * n); }
    bool chance (double p) { return uni() < p; }
    double gauss()
    {
        const double u1 = std::max (uni(), 1e-12), u2 = uni();
        return std::sqrt (-2.0 * std::log (u1)) * std::cos (twoPi * u2);
    }
};

//==============================================================================
// Filters.
struct OnePole
{
    float a = 0.1f, y = 0.0f;
    static OnePole at (double hz) { OnePole p; p.set (hz); return p; }
    // The coefficient is the share of the remaining distance covered per call: 1 kHz gives about
    // 0.133. It assumes one call per sample; called once every 32 samples, as in voice(), the
    // filter moves 32 times slower in real time.
    void set (double hz) { a = (float) (1.0 - std::exp (-twoPi * hz / fs)); }
    float lp (float x) { return y += a * (x - y); }
    float hp (float x) { return x - lp (x); }
};

struct Biquad
{
    // The default coefficients pass the signal unchanged. z1 and z2 are the running state, which
    // design() leaves alone, so a filter can be retuned while it sounds without starting again
    // from silence.
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0, z1 = 0, z2 = 0;

    void design (int type, double hz, double q, double gainDb = 0.0)
    {
        // Sweeps may ask for anything; the limits keep the filter between 10 Hz and just under
        // half the sampling rate, where these formulas stay stable.
        hz = std::clamp (hz, 10.0, 0.49 * fs);
        const double w = twoPi * hz / fs, cw = std::cos (w), sw = std::sin (w);
        const double alpha = sw / (2.0 * std::max (q, 0.05));
        // Divided by 40, not 20, because the peak filter applies A in both numerator and
        // denominator and so reaches A squared at its centre: 6 dB gives A = 1.41 and a gain of 2.
        const double A = std::pow (10.0, gainDb / 40.0);
        double n0, n1, n2, d0, d1, d2;
        switch (type)
        {
            case 0: n0 = (1 - cw) / 2; n1 = 1 - cw; n2 = n0; d0 = 1 + alpha; d1 = -2 * cw; d2 = 1 - alpha; break;   // low-pass
            case 1: n0 = (1 + cw) / 2; n1 = -(1 + cw); n2 = n0; d0 = 1 + alpha; d1 = -2 * cw; d2 = 1 - alpha; break; // high-pass
            case 2: n0 = alpha; n1 = 0; n2 = -alpha; d0 = 1 + alpha; d1 = -2 * cw; d2 = 1 - alpha; break;            // band-pass, 0 dB peak
            default: n0 = 1 + alpha * A; n1 = -2 * cw; n2 = 1 - alpha * A; d0 = 1 + alpha / A; d1 = -2 * cw; d2 = 1 - alpha / A; break; // peak
        }
        // Scaling by d0 here removes one division from every processed sample.
        b0 = n0 / d0; b1 = n1 / d0; b2 = n2 / d0; a1 = d1 / d0; a2 = d2 / d0;
    }
    static Biquad lp (double hz, double q = 0.707) { Biquad b; b.design (0, hz, q); return b; }
    static Biquad hp (double hz, double q = 0.707) { Biquad b; b.design (1, hz, q); return b; }
    static Biquad bp (double hz, double q) { Biquad b; b.design (2, hz, q); return b; }
    static Biquad peak (double hz, double q, double dB) { Biquad b; b.design (3, hz, q, dB); return b; }
    float operator() (float x)
    {
        const double y = b0 * x + z1;
        // z1 has to take the old z2 before the next line replaces it; swapping the two would
        // shorten the filter's memory by a sample.
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return (float) y;
    }
};

/** Pink noise (Paul Kellet's economy filter). */
struct Pink
{
    float b0 = 0, b1 = 0, b2 = 0;
    float operator() (float white)
    {
        // Three leaky averages with long, middle and short memories add up to a slope of roughly 3
        // dB per octave. The final factor keeps the sum small, and the callers multiply by 3 to
        // bring it back up.
        b0 = 0.99765f * b0 + white * 0.0990460f;
        b1 = 0.96300f * b1 + white * 0.2965164f;
        b2 = 0.57000f * b2 + white * 1.0526913f;
        return (b0 + b1 + b2 + white * 0.1848f) * 0.25f;
    }
};

/** Brown noise: leaky integral of white. */
struct Brown
{
    float y = 0;
    // The leak pulls the sum back towards zero so it can't wander off. It flattens the spectrum
    // below about 28 Hz; above that, the level falls 6 dB per octave.
    float operator() (float white) { y = 0.996f * y + 0.06f * white; return y; }
};

/** A smooth random curve in [-1, 1]: random points every `seconds`, cosine-interpolated. */
struct Drift
{
    // The curve owns its generator, so it costs the caller a single draw for the seed, however
    // many points it goes through.
    Rng rng;
    int period, pos = 0;
    float from, to;
    // At least one sample per segment, since the period is divided by when reading.
    Drift (uint64_t seed, double seconds) : rng (seed), period (std::max (1, (int) (seconds * fs)))
    {
        from = rng.bi();
        to = rng.bi();
    }
    float operator()()
    {
        if (pos >= period)
        {
            pos = 0;
            // The old target becomes the new start, which keeps the curve continuous from one
            // segment to the next.
            from = to;
            to = rng.bi();
        }
        const float t = (float) pos++ / (float) period;
        // The cosine weight is flat at both ends of a segment, so the curve has no corners where
        // two segments meet.
        const float w = 0.5f - 0.5f * std::cos ((float) M_PI * t);
        return from + (to - from) * w;
    }
};

/** A small stereo room: Schroeder combs and all-passes (Freeverb's tunings). */
struct Room
{
    // A comb's store holds the low-passed feedback. Each line is a ring buffer whose length is its
    // delay.
    struct Comb { std::vector<float> buf; size_t i = 0; float store = 0; };
    struct Allpass { std::vector<float> buf; size_t i = 0; };
    Comb combs[2][8];
    Allpass aps[2][4];
    float feedback, damp;

    Room (double size, double damping)
    {
        static const int combLengths[8] = { 1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617 };
        static const int apLengths[4] = { 556, 441, 341, 225 };
        // The loop gain must stay below 1 or the combs grow without end: size 0.9 gives 0.952, and
        // 1 would be reached at a size of about 1.07.
        feedback = (float) (0.7 + 0.28 * size);
        damp = (float) damping;
        for (int c = 0; c < 2; ++c)
        {
            // The second channel's lines are 23 samples longer, so the two outputs echo at
            // different times and a mono input comes out wide.
            for (int k = 0; k < 8; ++k) combs[c][k].buf.assign ((size_t) (combLengths[k] + 23 * c), 0.0f);
            for (int k = 0; k < 4; ++k) aps[c][k].buf.assign ((size_t) (apLengths[k] + 23 * c), 0.0f);
        }
    }
    void process (float in, float& l, float& r)
    {
        float out[2];
        for (int c = 0; c < 2; ++c)
        {
            float acc = 0;
            for (auto& cb : combs[c])
            {
                // The oldest sample is read before its slot is overwritten, which makes the delay
                // the full buffer length. The combs run side by side on the same input, and their
                // outputs are summed.
                const float y = cb.buf[cb.i];
                // The low-pass sits inside the loop, so treble loses a little more on each round
                // and the tail darkens as it fades.
                cb.store = y * (1 - damp) + cb.store * damp;
                // The small input gain makes up for eight resonating loops adding together.
                cb.buf[cb.i] = in * 0.015f + cb.store * feedback;
                if (++cb.i == cb.buf.size()) cb.i = 0;
                acc += y;
            }
            for (auto& ap : aps[c])
            {
                const float b = ap.buf[ap.i];
                // Stores the input plus half the delayed value and passes on the delayed value
                // minus the input. The four stages run one after another and thicken the echoes
                // with little effect on the tone.
                ap.buf[ap.i] = acc + b * 0.5f;
                acc = b - acc;
                if (++ap.i == ap.buf.size()) ap.i = 0;
            }
            out[c] = acc;
        }
        l = out[0];
        r = out[1];
    }
};

/** A delay line with a fractional, modulated read: wow, flutter, echoes. */
struct Delay
{
    std::vector<float> buf;
    size_t w = 0;
    // The spare samples leave room for the neighbour that the interpolation needs.
    explicit Delay (double seconds) : buf ((size_t) (seconds * fs) + 4, 0.0f) {}
    void push (float x) { buf[w] = x; if (++w == buf.size()) w = 0; }
    float read (double samplesBack) const
    {
        // After a push, w points past the newest sample, so 1 is the shortest delay that does not
        // touch the slot about to be overwritten. The upper limit stops a read from wrapping round
        // onto fresh samples.
        samplesBack = std::clamp (samplesBack, 1.0, (double) buf.size() - 3);
        double p = (double) w - samplesBack;
        while (p < 0) p += (double) buf.size();
        const size_t i = (size_t) p;
        // A delay of 10.25 lands between the samples 11 and 10 back, with f = 0.75 weighting the
        // nearer one.
        const float f = (float) (p - (double) i);
        const float a = buf[i % buf.size()], b = buf[(i + 1) % buf.size()];
        return a + (b - a) * f;
    }
};

//==============================================================================
// Building blocks. Each adds into a texture.

float panGain (float pan, int c) { return c == 0 ? std::cos ((pan + 1) * (float) M_PI / 4) : std::sin ((pan + 1) * (float) M_PI / 4); }

// Anything before the start or past the end of the texture is dropped, so callers may place a
// sound close to the end without shortening it.
void addMono (Texture& t, int start, const Channel& x, float pan)
{
    for (int c = 0; c < t.channels(); ++c)
    {
        // The pan law keeps the summed power constant. At pan 0 each side gets 0.707 times 1.41,
        // close to 1, which matches the mono case; at full right it is 0 and 1.41.
        const float g = t.channels() == 1 ? 1.0f : panGain (pan, c) * 1.41f;
        for (size_t i = 0; i < x.size() && start + (int) i < length; ++i)
            if (start + (int) i >= 0)
                t.ch[(size_t) c][(size_t) start + i] += g * x[i];
    }
}

/** Filtered noise bed with an independent generator per channel. */
void noiseBed (Texture& t, Rng& rng, float level, double lowHz, double highHz, int colour /*0 white 1 pink 2 brown*/,
               double driftSeconds = 0.0, float driftDepth = 0.0f)
{
    for (int c = 0; c < t.channels(); ++c)
    {
        Pink pink;
        Brown brown;
        auto hp = Biquad::hp (lowHz), lp = Biquad::lp (highHz);
        // The seed is drawn even when no drift is wanted, so the noise that follows is the same
        // with drift on or off.
        Drift drift (rng.next(), driftSeconds > 0 ? driftSeconds : 1.0);
        for (int i = 0; i < length; ++i)
        {
            const float w = rng.bi();
            // The factors bring the pink and brown generators up to a level comparable with white
            // before the band limits.
            float x = colour == 0 ? w : colour == 1 ? pink (w) * 3.0f : brown (w) * 2.0f;
            x = lp (hp (x));
            // The gain moves between 1 - driftDepth and 1 + driftDepth; depths below 1 keep it
            // positive.
            const float g = driftSeconds > 0 ? 1.0f + driftDepth * drift() : 1.0f;
            t.ch[(size_t) c][(size_t) i] += level * g * x;
        }
    }
}

/** A sea wash: low-passed noise whose level and brightness rise and fall with each swell. */
void waves (Texture& t, Rng& rng, float level, double periodSeconds, double minHz, double maxHz, double foam)
{
    for (int c = 0; c < t.channels(); ++c)
    {
        Pink pink;
        Biquad lp;
        auto foamHp = Biquad::hp (3000.0);
        Drift wobble (rng.next(), 0.7);
        // The second channel runs 0.05 to 0.25 of a period ahead of the first, so each swell seems
        // to travel across the stereo field.
        const double phase0 = rng.uni() * 0.1 + 0.15 * c;
        for (int i = 0; i < length; ++i)
        {
            // The recipes use periods of 4.5 or 2.25 s, which put one or two whole swells into the
            // loop.
            const double ph = std::fmod ((double) i / fs / periodSeconds + phase0, 1.0);
            // Quick build, slow draw-back.
            double swell = ph < 0.35 ? std::pow (ph / 0.35, 1.5) : std::exp (-(ph - 0.35) * 4.5);
            // The floor of 0.15 leaves some water sounding between swells.
            swell = 0.15 + 0.85 * swell * (1.0 + 0.15 * wobble());
            // Retuning costs a sine, a cosine and a power, so it happens once per 32 samples.
            // Sample 0 is included, so the filter never runs on its default coefficients. Squaring
            // the swell makes the brightness peak more sharply than the level.
            if (i % 32 == 0)
                lp.design (0, minHz + (maxHz - minHz) * swell * swell, 0.6);
            const float w = rng.bi();
            float x = lp (pink (w) * 3.0f) * (float) swell;
            // The cube confines the foam to the crest: at half swell only an eighth of it is left.
            x += (float) (foam * swell * swell * swell) * foamHp (w) * 0.3f * (0.5f + 0.5f * std::abs (rng.bi()));
            t.ch[(size_t) c][(size_t) i] += level * x;
        }
    }
}

/** Rain: a pink bed plus thousands of tiny drop grains and a few bubbles. */
void rain (Texture& t, Rng& rng, float level, double dropsPerSecond, double bedLevel)
{
    noiseBed (t, rng, (float) (level * bedLevel), 300.0, 9000.0, 1, 0.8, 0.2f);
    // 4000 drops a second over 5 s makes 20000 grains.
    const int n = (int) (dropsPerSecond * length / fs);
    for (int k = 0; k < n; ++k)
    {
        const int start = rng.below (length);
        // Cubing a uniform value makes most drops faint and a few loud; half of them stay below an
        // eighth of the full amplitude.
        const double amp = level * std::pow (rng.uni(), 3.0) * 0.9;
        const int len = 30 + rng.below (120);
        Channel grain ((size_t) len);
        auto bp = Biquad::bp (rng.range (2000, 7000), 1.2);
        // The envelope is tied to the grain's own length and ends at e^-6, about 0.25 %, so short
        // and long grains alike stop without a click.
        for (int i = 0; i < len; ++i)
            grain[(size_t) i] = (float) amp * bp (rng.bi()) * std::exp (-6.0f * (float) i / (float) len) * 2.0f;
        addMono (t, start, grain, rng.bi());
        if (rng.chance (0.02))
        {
            // A drop landing in a puddle: a short rising "plip".
            const int bl = 900;
            Channel bub ((size_t) bl);
            double f = rng.range (1200, 2600), ph = 0;
            for (int i = 0; i < bl; ++i)
            {
                // The phase is summed sample by sample, so the pitch can rise to 1.8 times its
                // start without any jump in the wave.
                ph += twoPi * f * (1.0 + 0.8 * i / bl) / fs;
                bub[(size_t) i] = (float) (amp * 0.5 * std::sin (ph) * std::exp (-i / 180.0));
            }
            addMono (t, start, bub, rng.bi());
        }
    }
}

/** A water drop: a resonance whose pitch rises as it decays. */
Channel drop (Rng& rng, double hz, double decaySeconds, float amp)
{
    // Six decay times bring the tail down to about 0.25 % before it is cut.
    const int len = (int) (decaySeconds * 6 * fs);
    Channel x ((size_t) len);
    double ph = 0;
    const double rise = rng.range (0.6, 1.4);
    for (int i = 0; i < len; ++i)
    {
        const double tt = i / fs;
        // The pitch starts at hz and approaches hz times (1 + rise). Its time constant is 1.5
        // times that of the level, so it is still climbing while the drop fades.
        ph += twoPi * hz * (1.0 + rise * (1.0 - std::exp (-tt / (decaySeconds * 1.5)))) / fs;
        // The ramp over the first 20 samples, under half a millisecond, removes the click of a
        // sudden start.
        x[(size_t) i] = amp * (float) (std::sin (ph) * std::exp (-tt / decaySeconds) * std::min (1.0, i / 20.0));
    }
    return x;
}

/** A bird's phrase: a few chirps, each a fast frequency sweep with a smooth envelope. */
void birdPhrase (Texture& t, Rng& rng, int start, double baseHz, float amp, float pan)
{
    const int chirps = 2 + rng.below (6);
    // Drawn once per phrase, so its chirps bend the same way: -0.5 ends each at half its starting
    // frequency, 0.8 at 1.8 times.
    const double sweep = rng.range (-0.5, 0.8);
    const double chirpSeconds = rng.range (0.04, 0.12);
    const double gap = rng.range (0.03, 0.1);
    int pos = start;
    for (int k = 0; k < chirps; ++k)
    {
        const int len = (int) (chirpSeconds * fs);
        Channel x ((size_t) len);
        double ph = 0;
        const double f0 = baseHz * rng.range (0.9, 1.15);
        for (int i = 0; i < len; ++i)
        {
            const double u = (double) i / len;
            // A slide over the chirp combined with a 4 % warble at 40 Hz.
            const double f = f0 * (1.0 + sweep * u) * (1.0 + 0.04 * std::sin (twoPi * 40.0 * i / fs));
            ph += twoPi * f / fs;
            // Zero at both ends, and squared below so the slope is zero there too; each chirp
            // fades in and out without a click.
            const double env = std::sin (M_PI * u);
            x[(size_t) i] = amp * (float) (env * env * (std::sin (ph) + 0.2 * std::sin (2 * ph)));
        }
        addMono (t, pos, x, pan);
        // Counts from the end of this chirp. A phrase begun near the end of the texture is simply
        // cut off by addMono.
        pos += len + (int) (gap * fs);
    }
}

/** One babbling voice: a glottal pulse through three formants moving from vowel to vowel. */
Channel voice (Rng& rng, double f0, float amp, bool sustained = false, double vowelMorph = -1.0)
{
    static const double vowels[6][3] = { { 730, 1090, 2440 }, { 270, 2290, 3010 }, { 300, 870, 2240 },
                                         { 530, 1840, 2480 }, { 570, 840, 2410 }, { 440, 1020, 2240 } };
    Channel x ((size_t) length);
    Biquad formant[3];
    OnePole glideF[3];
    // Updated once per 32 samples: 170 Hz per update is a glide of about 30 ms.
    for (auto& g : glideF) g.set (sustained ? 1.5 : 170.0);
    int vowel = rng.below (6);
    // The formants start on a vowel; from zero they would sweep audibly upwards in the first
    // moments.
    for (int k = 0; k < 3; ++k) glideF[k].y = (float) vowels[vowel][k];
    // With nothing left, the very first sample draws a syllable. The length of 1 only keeps the
    // division further down defined.
    double phase = rng.uni(), syllableLeft = 0, syllableLen = 1;
    float env = 0;
    bool talking = true;
    double phraseLeft = rng.range (0.5, 2.0) * fs;
    Drift intonation (rng.next(), 0.35);
    OnePole envSmooth = OnePole::at (30.0), tilt = OnePole::at (900.0);
    for (int i = 0; i < length; ++i)
    {
        if (! sustained)
        {
            // Talking and pausing alternate: 0.8 to 2.5 s of speech, then 0.15 to 0.9 s of
            // silence. Syllables go on being counted during a pause; only their level is held at
            // zero.
            if (--phraseLeft <= 0)
            {
                talking = ! talking;
                phraseLeft = (talking ? rng.range (0.8, 2.5) : rng.range (0.15, 0.9)) * fs;
            }
            if (--syllableLeft <= 0)
            {
                syllableLen = syllableLeft = rng.range (0.09, 0.28) * fs;
                vowel = rng.below (6);
            }
        }
        else if (vowelMorph >= 0.0)
        {
            // "ooh" to "ahh" and back across the loop.
            const double m = 0.5 - 0.5 * std::cos (twoPi * i / (loopSeconds * fs) + vowelMorph);
            // Writes the filter's state directly, so the morph sets the formants itself, between
            // the third table row and the first.
            for (int k = 0; k < 3; ++k)
                glideF[k].y = (float) (vowels[2][k] + (vowels[0][k] - vowels[2][k]) * m);
        }
        // Spoken syllables run from 0 to 1 and get an arch-shaped level. A sustained voice stays
        // at 0.5, where the arch is 1, so its level holds steady.
        const double syllablePos = sustained ? 0.5 : 1.0 - syllableLeft / syllableLen;
        const float target = talking ? (float) std::sin (M_PI * syllablePos) : 0.0f;
        // Speech can stop in the middle of a syllable; the smoothing turns that jump into a short
        // fade.
        env = envSmooth.lp (target);
        // Sung notes get a vibrato of 0.6 % at 5.2 Hz, while speech wanders by up to 12 % around
        // f0.
        const double pitch = f0 * (1.0 + (sustained ? 0.006 * std::sin (twoPi * 5.2 * i / fs) : 0.12 * intonation()));
        phase += pitch / fs;
        if (phase >= 1.0) phase -= 1.0;
        // A falling sawtooth from 1 to -1, dulled at 900 Hz, stands in for the vocal cords, and
        // the bit of noise adds breath.
        const float pulse = tilt.lp ((float) (1.0 - 2.0 * phase)) * 4.0f + 0.15f * rng.bi();
        if (i % 32 == 0)
            for (int k = 0; k < 3; ++k)
            {
                // A morphing voice already has its formants in place, and another pass through the
                // glide would make them lag behind.
                const double fk = sustained && vowelMorph >= 0.0 ? glideF[k].y : glideF[k].lp ((float) vowels[vowel][k]);
                // Dividing the frequency by a bandwidth gives Q. The bandwidths are 60, 100 and
                // 140 Hz, so a first formant at 730 Hz gets a Q of about 12.
                formant[k].design (2, fk, fk / (60.0 + 40.0 * k));
            }
        const float y = formant[0] (pulse) + 0.5f * formant[1] (pulse) + 0.25f * formant[2] (pulse);
        x[(size_t) i] = amp * env * y;
    }
    return x;
}

/** Sum of sine partials (frequency, amplitude) with a slow shared drift of level. */
void partials (Texture& t, Rng& rng, const std::vector<std::pair<double, double>>& p, float level, double wobble = 0.0)
{
    for (int c = 0; c < t.channels(); ++c)
    {
        // Each channel has its own drift and starting phases, so the same frequencies sound spread
        // out in stereo. Within a channel, the partials swell together.
        Drift d (rng.next(), 0.9);
        std::vector<double> ph (p.size());
        for (auto& x : ph) x = rng.uni() * twoPi;
        for (int i = 0; i < length; ++i)
        {
            double s = 0;
            for (size_t k = 0; k < p.size(); ++k)
            {
                ph[k] += twoPi * p[k].first / fs;
                s += p[k].second * std::sin (ph[k]);
            }
            t.ch[(size_t) c][(size_t) i] += level * (float) s * (1.0f + (float) wobble * d());
        }
    }
}

/** Noise through a bank of resonators at the given frequencies: tonal, breathing noise. */
void resonantNoise (Texture& t, Rng& rng, const std::vector<double>& hz, double q, float level,
                    const std::function<double (int, size_t)>& gainAt = {})
{
    for (int c = 0; c < t.channels(); ++c)
    {
        std::vector<Biquad> bank (hz.size());
        for (size_t k = 0; k < hz.size(); ++k) bank[k] = Biquad::bp (hz[k], q);
        Pink pink;
        for (int i = 0; i < length; ++i)
        {
            const float w = pink (rng.bi()) * 3.0f;
            float s = 0;
            // The gain comes after the resonator, so a muted band keeps ringing inside and returns
            // without a fresh attack.
            for (size_t k = 0; k < bank.size(); ++k)
                s += bank[k] (w) * (gainAt ? (float) gainAt (i, k) : 1.0f);
            // A band's width shrinks as 1/q, and the noise amplitude with its root; multiplying by
            // that root keeps the loudness nearly independent of q.
            t.ch[(size_t) c][(size_t) i] += level * s * (float) std::sqrt (q);
        }
    }
}

/** Runs every channel through a stereo room and mixes the wet part back in. */
void reverb (Texture& t, double size, double damping, float wet)
{
    // A fresh room starts silent, so the opening of the texture has less tail than the rest.
    Room room (size, damping);
    float l, r;
    for (int i = 0; i < length; ++i)
    {
        float in = 0;
        // Both channels are averaged into one input; the width of the wet part comes from the room
        // alone. The dry signal stays at full level, so wet only adds to it.
        for (auto& c : t.ch) in += c[(size_t) i];
        room.process (in / (float) t.channels(), l, r);
        if (t.channels() == 1)
            t.ch[0][(size_t) i] += wet * 0.5f * (l + r);
        else
        {
            t.ch[0][(size_t) i] += wet * l;
            t.ch[1][(size_t) i] += wet * r;
        }
    }
}

void filter (Texture& t, double lowHz, double highHz)
{
    for (auto& c : t.ch)
    {
        // Works in place on what the texture holds so far. Layers added afterwards are not
        // filtered, which recipe 28 uses for its last noise bed.
        auto hp = Biquad::hp (lowHz), lp = Biquad::lp (highHz);
        for (auto& x : c) x = lp (hp (x));
    }
}

/** Tape: wow and flutter through a modulated delay, soft saturation, a head bump, a rolled-off
    top and hiss. */
void tape (Texture& t, Rng& rng, double wowDepth, float hiss, double topHz)
{
    for (int c = 0; c < t.channels(); ++c)
    {
        Delay d (0.05);
        Drift wow (rng.next(), 0.8);
        auto bump = Biquad::peak (90.0, 0.9, 3.0), lp = Biquad::lp (topHz, 0.6), lp2 = Biquad::lp (topHz * 1.3, 0.6);
        auto hissHp = Biquad::hp (1500.0);
        const double flutterPh = rng.uni() * twoPi;
        auto& x = t.ch[(size_t) c];
        for (int i = 0; i < length; ++i)
        {
            // The sample is stored before it is read or replaced, so the channel can be rewritten
            // in place.
            d.push (x[(size_t) i]);
            // The weights 0.7 and 0.3 keep the sum within plus and minus wowDepth.
            const double mod = wowDepth * (0.7 * wow() + 0.3 * std::sin (twoPi * 7.0 * i / fs + flutterPh));
            // The read point swings around 12 ms by 4 ms per unit of depth. Depth 1.4, the largest
            // used, spans 6.4 to 17.6 ms, well inside the 50 ms line. The signal also comes out
            // about 12 ms late.
            float y = d.read (0.012 * fs + mod * 0.004 * fs);
            // Quiet samples pass almost unchanged, while loud ones bend towards a ceiling of
            // 0.625. The result thus depends on how loud the recipe mixes its layers.
            y = std::tanh (1.6f * y) / 1.6f;
            y = lp2 (lp (bump (y)));
            // Hiss joins after the saturation and the low-passes, so it stays brighter than the
            // programme and does not wobble with it.
            x[(size_t) i] = y + hiss * hissHp (rng.bi());
        }
    }
}

/** A short burst of filtered noise with an exponential decay: clicks, taps, clinks. */
Channel burst (Rng& rng, int len, double lowHz, double highHz, double decaySamples, float amp)
{
    // The length is a hard cut, so callers choose it several times longer than decaySamples: 60
    // samples with a decay of 6 end at e^-10.
    Channel x ((size_t) len);
    auto hp = Biquad::hp (lowHz), lp = Biquad::lp (highHz);
    for (int i = 0; i < len; ++i)
        x[(size_t) i] = amp * lp (hp (rng.bi())) * (float) std::exp (-i / decaySamples);
    return x;
}

/** A struck object: decaying inharmonic modes. */
Channel modes (Rng& rng, const std::vector<double>& hz, double decaySeconds, float amp)
{
    // Based on the first mode, the slowest to fade; five decay times leave under 1 % of it.
    const int len = (int) (decaySeconds * 5 * fs);
    Channel x ((size_t) len);
    for (size_t k = 0; k < hz.size(); ++k)
    {
        // Higher modes are weaker and shorter, as in struck metal or wood: the third has a third
        // of the amplitude and half the decay time.
        const double ph0 = rng.uni() * twoPi, a = 1.0 / (1.0 + k), dec = decaySeconds / (1.0 + 0.5 * k);
        for (int i = 0; i < len; ++i)
            x[(size_t) i] += amp * (float) (a * std::sin (ph0 + twoPi * hz[k] * i / fs) * std::exp (-i / fs / dec));
    }
    return x;
}

void crackle (Texture& t, Rng& rng, double perSecond, float amp, double popShare)
{
    // Fixes the number of events, not their spacing: 900 a second gives 4500, scattered at random.
    const int n = (int) (perSecond * length / fs);
    for (int k = 0; k < n; ++k)
    {
        const bool pop = rng.chance (popShare);
        // The power 2.5 makes most ticks faint with a few strong ones, while pops are spread
        // evenly over the range. The random sign stops the clicks from all pushing the same way.
        const float a = amp * (float) std::pow (rng.uni(), pop ? 1.0 : 2.5) * (rng.chance (0.5) ? 1.0f : -1.0f);
        auto x = pop ? burst (rng, 400, 200.0, 3000.0, 60.0, a * 1.5f) : burst (rng, 60, 1500.0, 12000.0, 6.0, a);
        addMono (t, rng.below (length), x, rng.bi() * 0.5f);
    }
}

/** Footsteps on gravel: clusters of tiny grains, one cluster per step. */
void gravelSteps (Texture& t, Rng& rng, double stepSeconds, float amp)
{
    // Recipe 16 walks at 0.5625 s, eight steps to the loop. Each gap varies by up to 5 %, so the
    // steps do not sound mechanical.
    for (double s = rng.range (0.0, 0.2); s < length / fs; s += stepSeconds * rng.range (0.95, 1.05))
    {
        const int start = (int) (s * fs);
        const int grains = 150 + rng.below (150);
        const float pan = rng.range (-0.3, 0.3);
        for (int g = 0; g < grains; ++g)
        {
            // The power pushes grains towards the start of the step: half of them fall in the
            // first third of its 0.25 s, where they are also loudest.
            const double u = std::pow (rng.uni(), 1.6);
            const float a = amp * (float) (std::exp (-u * 3.0) * std::pow (rng.uni(), 1.5));
            auto x = burst (rng, 80, rng.range (800, 2500), rng.range (4000, 9000), rng.range (5, 15), a);
            addMono (t, start + (int) (u * 0.25 * fs), x, pan + 0.1f * rng.bi());
        }
    }
}

/** A rhythmic shaker: sixteenths of high-passed grain clouds with accents. */
void shakerPattern (Texture& t, Rng& rng, double stepSeconds, float amp)
{
    // With steps of 0.140625 s this is exactly 32.
    const int steps = (int) std::lround (loopSeconds / stepSeconds);
    // The pattern repeats exactly over the loop, so the bank's cross-fade meets the same beat.
    std::vector<std::pair<int, float>> hits;
    // Five more steps cover the half second of cross-fade, 37 in all. The last one starts at 5.06
    // s, past the end, and addMono drops it.
    for (int k = 0; k < steps + (int) std::ceil (0.5 / stepSeconds) + 1; ++k)
        hits.push_back ({ (int) std::lround (k * stepSeconds * fs), (k % 4 == 0 ? 1.0f : k % 2 == 0 ? 0.55f : 0.75f) });
    for (auto [start, accent] : hits)
    {
        const int len = (int) (0.09 * fs);
        Channel x ((size_t) len);
        auto hp = Biquad::hp (4500.0), pk = Biquad::peak (8000.0, 1.0, 4.0);
        for (int i = 0; i < len; ++i)
        {
            const double tt = i / fs;
            // The level rises with a 6 ms constant and falls with a 30 ms one, so the hit swells
            // slightly instead of clicking.
            const double env = (1.0 - std::exp (-tt / 0.006)) * std::exp (-tt / 0.03);
            // The beads: a grain density that flickers.
            const float grain = rng.chance (0.35) ? rng.bi() : 0.3f * rng.bi();
            x[(size_t) i] = amp * accent * (float) env * pk (hp (grain));
        }
        addMono (t, start, x, 0.15f);
    }
}

/** An engine: harmonics of a slowly wandering firing rate, plus a rough low rumble. */
void engine (Texture& t, Rng& rng, double hz, float level)
{
    for (int c = 0; c < t.channels(); ++c)
    {
        Drift rpm (rng.next(), 1.3);
        double ph = 0;
        Brown brown;
        auto lp = Biquad::lp (400.0, 0.7);
        for (int i = 0; i < length; ++i)
        {
            const double f = hz * (1.0 + 0.04 * rpm());
            // Counts whole turns, not radians. The harmonics all take their phase from it, so they
            // stay locked together while the speed wanders.
            ph += f / fs;
            double s = 0;
            // Even harmonics are weaker by a further factor of 1.6, which gives the sum a hollow,
            // uneven growl.
            for (int k = 1; k <= 8; ++k)
                s += std::sin (twoPi * k * ph) / (k * (k % 2 ? 1.0 : 1.6));
            // The first noise multiplies the harmonics and so roughens the engine itself; the
            // brown noise is a separate layer that skips the low-pass.
            t.ch[(size_t) c][(size_t) i] += level * (lp ((float) s * (1.0f + 0.3f * rng.bi())) + 0.5f * brown (rng.bi()));
        }
    }
}

/** Crickets: a carrier pulsed in short trills. */
void crickets (Texture& t, Rng& rng, int count, float amp)
{
    for (int k = 0; k < count; ++k)
    {
        // Fixed for one insect, so it keeps its own pitch and rhythm throughout, and several of
        // them drift in and out of step.
        const double hz = rng.range (3800, 5200), pulseRate = rng.range (25, 45), period = rng.range (0.45, 0.9);
        const int pulses = 2 + rng.below (3);
        const float pan = rng.bi() * 0.8f;
        const float a = amp * (float) rng.range (0.3, 1.0);
        for (double s = rng.range (0, period); s < length / fs; s += period * rng.range (0.97, 1.03))
        {
            // Whole pulses only: three at 30 a second make a trill of 0.1 s, or 4410 samples.
            const int len = (int) (pulses / pulseRate * fs);
            Channel x ((size_t) len);
            for (int i = 0; i < len; ++i)
            {
                const double pp = std::fmod (i / fs * pulseRate, 1.0);
                // Sound fills 60 % of each pulse as half a sine and the rest is silent; the arch
                // avoids clicks at the edges.
                const double env = pp < 0.6 ? std::sin (M_PI * pp / 0.6) : 0.0;
                x[(size_t) i] = a * (float) (env * std::sin (twoPi * hz * i / fs));
            }
            addMono (t, (int) (s * fs), x, pan);
        }
    }
}

void babble (Texture& t, Rng& rng, int voices, float amp)
{
    for (int v = 0; v < voices; ++v)
    {
        // An even chance of a lower or a higher speaking pitch. Each voice spans the whole texture
        // and draws its own pauses, so the voices overlap irregularly.
        const bool low = rng.chance (0.5);
        auto x = voice (rng, low ? rng.range (95, 140) : rng.range (175, 250), amp * (float) rng.range (0.5, 1.0));
        addMono (t, 0, x, rng.bi() * 0.8f);
    }
}

void birds (Texture& t, Rng& rng, int phrases, float amp)
{
    const double kinds[] = { 2600, 3400, 4300, 5200 };
    for (int k = 0; k < phrases; ++k)
        birdPhrase (t, rng, rng.below (length), kinds[rng.below (4)], amp * (float) rng.range (0.3, 1.0), rng.bi() * 0.9f);
}

// Runs last on each texture, so recipes only need the right balance between layers. Absolute level
// still matters inside them where tanh or tape() bends the signal.
void normalise (Texture& t, double rmsTarget, double peakLimit)
{
    double sum = 0, peak = 0;
    for (auto& c : t.ch)
        for (float x : c)
        {
            sum += (double) x * x;
            peak = std::max (peak, (double) std::abs (x));
        }
    const double rms = std::sqrt (sum / ((double) t.channels() * length));
    // Leaves silence as it is, and keeps both divisions below away from zero.
    if (rms < 1e-9) return;
    // Level by rms, then round off the few peaks above a knee so that sparse, clicky textures
    // are not left quiet by a peak limit.
    const double g = std::min (rmsTarget / rms, 4.0 * peakLimit / peak);
    const float knee = (float) (0.7 * peakLimit), room = (float) (0.3 * peakLimit);
    for (auto& c : t.ch)
        for (auto& x : c)
        {
            const float y = (float) (x * g), m = std::abs (y);
            // With a limit of 0.7, samples up to 0.49 pass unchanged. A sample of 0.7 becomes
            // about 0.65, and louder ones approach 0.7 without passing it.
            x = m <= knee ? y : std::copysign (knee + room * std::tanh ((m - knee) / room), y);
        }
}

//==============================================================================
double midiHz (double note) { return 440.0 * std::pow (2.0, (note - 69.0) / 12.0); }

// Notes stay grouped in their given order, so the result can be appended to another list and split
// again by position. Harmonics at 9 kHz or above are left out.
std::vector<double> chordHarmonics (const std::vector<double>& notes, int harmonics)
{
    std::vector<double> hz;
    for (double n : notes)
        for (int h = 1; h <= harmonics; ++h)
            if (midiHz (n) * h < 9000) hz.push_back (midiHz (n) * h);
    return hz;
}

// The number also feeds the random seed, the file name and the stream serial, so renumbering a
// texture changes how it sounds.
struct Recipe
{
    int number;
    const char* name;
    int channels;
    double rms;
    std::function<void (Texture&, Rng&)> make;
};

// Steps run in order on one texture and one generator. Reverb, filter and tape affect only the
// layers already there, and a new step that draws random values changes the later ones.
std::vector<Recipe> recipes()
{
    return {
        { 5, "waves", 2, 0.08, [] (Texture& t, Rng& r) { waves (t, r, 0.6f, 4.5, 250, 2600, 0.6); } },
        { 6, "tide", 2, 0.08, [] (Texture& t, Rng& r) {
              // Half the loop length, so two swells fit into it.
              waves (t, r, 0.5f, 2.25, 150, 1100, 0.2);
              noiseBed (t, r, 0.03f, 40, 300, 2, 1.5, 0.4f); } },
        { 7, "shore", 2, 0.08, [] (Texture& t, Rng& r) {
              waves (t, r, 0.45f, 4.5, 400, 4000, 1.0);
              crackle (t, r, 600, 0.03f, 0.0); } },
        { 8, "before the waves", 2, 0.07, [] (Texture& t, Rng& r) {
              waves (t, r, 0.4f, 4.5, 80, 500, 0.0);
              noiseBed (t, r, 0.02f, 300, 2000, 1, 1.1, 0.6f);
              reverb (t, 0.8, 0.6, 0.3f); } },
        { 9, "pouring rain", 2, 0.08, [] (Texture& t, Rng& r) { rain (t, r, 0.5f, 4000, 0.5); } },
        { 10, "grey day", 2, 0.07, [] (Texture& t, Rng& r) {
              rain (t, r, 0.3f, 400, 0.25);
              noiseBed (t, r, 0.05f, 60, 700, 1, 1.6, 0.5f); } },
        { 11, "drips", 2, 0.05, [] (Texture& t, Rng& r) {
              for (double s = 0.1; s < 5.0; s += r.range (0.25, 0.6))
                  addMono (t, (int) (s * fs), drop (r, r.range (900, 1800), r.range (0.02, 0.05), (float) r.range (0.3, 0.8)), r.bi() * 0.6f);
              noiseBed (t, r, 0.004f, 100, 2000, 1);
              reverb (t, 0.7, 0.3, 0.5f); } },
        { 12, "stream", 2, 0.08, [] (Texture& t, Rng& r) {
              // A drift of 0.15 s makes the bed ripple, and the short drops add bubbling over it.
              // Recipe 13 does the same with faster ripples and lower, longer drops.
              noiseBed (t, r, 0.15f, 500, 4000, 1, 0.15, 0.6f);
              for (int k = 0; k < 1800; ++k)
                  addMono (t, r.below (length), drop (r, r.range (500, 2500), r.range (0.006, 0.02), (float) r.range (0.05, 0.25)), r.bi() * 0.7f); } },
        { 13, "water", 2, 0.08, [] (Texture& t, Rng& r) {
              noiseBed (t, r, 0.25f, 300, 2500, 1, 0.07, 0.8f);
              for (int k = 0; k < 500; ++k)
                  addMono (t, r.below (length), drop (r, r.range (300, 1200), r.range (0.01, 0.03), (float) r.range (0.05, 0.2)), r.bi() * 0.5f); } },
        { 14, "birds", 2, 0.06, [] (Texture& t, Rng& r) {
              birds (t, r, 22, 0.35f);
              noiseBed (t, r, 0.01f, 100, 3000, 1, 1.3, 0.4f);
              reverb (t, 0.4, 0.5, 0.15f); } },
        { 15, "dolphins", 2, 0.06, [] (Texture& t, Rng& r) {
              noiseBed (t, r, 0.05f, 40, 600, 2, 0.9, 0.5f);
              for (int k = 0; k < 6; ++k)
              {
                  // A whistle: a gliding, warbling tone.
                  const int len = (int) (r.range (0.3, 0.9) * fs);
                  Channel x ((size_t) len);
                  const double f0 = r.range (5000, 9000), f1 = r.range (6000, 14000), wob = r.range (4, 12);
                  double ph = 0;
                  for (int i = 0; i < len; ++i)
                  {
                      const double u = (double) i / len;
                      // Squaring u makes the glide start level and steepen towards f1, with a
                      // warble of 600 Hz either way on top.
                      ph += twoPi * (f0 + (f1 - f0) * u * u + 600 * std::sin (twoPi * wob * i / fs)) / fs;
                      x[(size_t) i] = 0.3f * (float) (std::sin (M_PI * u) * std::sin (ph));
                  }
                  // The start is drawn so that the whole whistle fits, and its fade-out is not
                  // cut.
                  addMono (t, r.below (length - len), x, r.bi() * 0.6f);
              }
              for (int k = 0; k < 5; ++k)
              {
                  // A click train that speeds up.
                  double s = r.range (0, 4.5), gap = r.range (0.02, 0.05);
                  const float pan = r.bi() * 0.6f;
                  // Each gap is 7 % shorter than the last: from 50 ms it shrinks to about 9 ms by
                  // the 25th click.
                  for (int c = 0; c < 25 && s < 5.0; ++c, s += gap, gap *= 0.93)
                      addMono (t, (int) (s * fs), burst (r, 40, 3000, 15000, 3, 0.4f), pan);
              }
              filter (t, 60, 12000);
              reverb (t, 0.6, 0.7, 0.25f); } },
        { 16, "gravel", 2, 0.06, [] (Texture& t, Rng& r) {
              gravelSteps (t, r, 0.5625, 0.25f);
              noiseBed (t, r, 0.005f, 200, 3000, 1); } },
        { 17, "far away", 2, 0.07, [] (Texture& t, Rng& r) {
              noiseBed (t, r, 0.3f, 30, 350, 1, 1.7, 0.5f);
              engine (t, r, 28, 0.015f);
              birds (t, r, 3, 0.03f);
              reverb (t, 0.9, 0.8, 0.4f); } },
        { 18, "empty vesk", 2, 0.06, [] (Texture& t, Rng& r) {
              noiseBed (t, r, 0.12f, 40, 900, 1, 1.2, 0.25f);
              partials (t, r, { { 47, 0.2 }, { 71, 0.12 }, { 118, 0.06 }, { 163, 0.03 } }, 0.05f, 0.3);
              reverb (t, 0.85, 0.5, 0.5f); } },
        { 19, "air con", 2, 0.08, [] (Texture& t, Rng& r) {
              noiseBed (t, r, 0.3f, 120, 3500, 1, 0.4, 0.08f);
              partials (t, r, { { 60, 0.3 }, { 120, 0.5 }, { 240, 0.15 }, { 367, 0.25 }, { 734, 0.08 } }, 0.03f, 0.1); } },
        { 20, "ac hum", 1, 0.07, [] (Texture& t, Rng& r) {
              std::vector<std::pair<double, double>> p;
              // The second harmonic, 120 Hz, gets 1.0, the 60 Hz fundamental 0.71 and the fourth
              // 0.25, so the hum is heard mainly at 120 Hz.
              for (int k = 1; k <= 12; ++k) p.push_back ({ 60.0 * k, (k == 2 ? 1.0 : 0.5) / (k % 2 ? k * 0.7 : k * 0.5) });
              partials (t, r, p, 0.1f, 0.05);
              noiseBed (t, r, 0.02f, 200, 4000, 1); } },
        { 21, "art class", 2, 0.06, [] (Texture& t, Rng& r) {
              noiseBed (t, r, 0.06f, 60, 1200, 1, 1.0, 0.2f);
              babble (t, r, 5, 0.012f);
              for (int k = 0; k < 14; ++k)
              {
                  // A pencil stroke: bright noise scraped in a quick back-and-forth.
                  const int len = (int) (r.range (0.15, 0.5) * fs);
                  Channel x ((size_t) len);
                  auto hp = Biquad::hp (2500.0), pk = Biquad::peak (5000, 2.0, 6);
                  const double rate = r.range (5, 10);
                  for (int i = 0; i < len; ++i)
                  {
                      const double u = (double) i / len;
                      // The rectified sine touches zero at each change of direction, so a rate of
                      // 8 gives eight strokes a second.
                      const double scrape = std::abs (std::sin (M_PI * rate * i / fs));
                      x[(size_t) i] = 0.12f * (float) (std::sin (M_PI * u) * scrape) * pk (hp (r.bi())) * (0.6f + 0.4f * std::abs (r.bi()));
                  }
                  addMono (t, r.below (length - len), x, r.bi() * 0.5f);
              }
              reverb (t, 0.5, 0.5, 0.3f); } },
        { 22, "takeout", 2, 0.07, [] (Texture& t, Rng& r) {
              babble (t, r, 7, 0.02f);
              crackle (t, r, 2500, 0.02f, 0.0); // fryer
              for (int k = 0; k < 7; ++k)
                  addMono (t, r.below (length), modes (r, { r.range (1800, 2600), r.range (4200, 5600), r.range (7000, 8000) }, 0.15, 0.08f), r.bi() * 0.7f);
              noiseBed (t, r, 0.04f, 80, 800, 1, 1.0, 0.3f);
              reverb (t, 0.55, 0.5, 0.3f); } },
        { 23, "chatter", 2, 0.08, [] (Texture& t, Rng& r) {
              babble (t, r, 9, 0.03f);
              reverb (t, 0.6, 0.4, 0.35f); } },
        { 24, "bus", 2, 0.08, [] (Texture& t, Rng& r) {
              engine (t, r, 36, 0.25f);
              noiseBed (t, r, 0.25f, 40, 900, 2, 0.9, 0.25f);
              for (int k = 0; k < 30; ++k)
                  addMono (t, r.below (length), burst (r, 600, 300, 3000, 80, 0.05f), r.bi() * 0.8f); } },
        { 25, "outside", 2, 0.07, [] (Texture& t, Rng& r) {
              noiseBed (t, r, 0.35f, 50, 1200, 1, 1.6, 0.6f);
              birds (t, r, 5, 0.06f);
              engine (t, r, 31, 0.01f); } },
        { 26, "night", 2, 0.05, [] (Texture& t, Rng& r) {
              crickets (t, r, 4, 0.05f);
              noiseBed (t, r, 0.03f, 30, 400, 1, 1.8, 0.4f);
              reverb (t, 0.7, 0.7, 0.2f); } },
        { 27, "island", 2, 0.07, [] (Texture& t, Rng& r) {
              waves (t, r, 0.3f, 4.5, 300, 2000, 0.5);
              birds (t, r, 8, 0.08f);
              noiseBed (t, r, 0.05f, 200, 3000, 1, 0.7, 0.7f); } },
        { 28, "open window", 2, 0.06, [] (Texture& t, Rng& r) {
              noiseBed (t, r, 0.25f, 60, 700, 1, 1.4, 0.5f);
              birds (t, r, 4, 0.03f);
              babble (t, r, 2, 0.004f);
              // Dulls everything so far to 4 kHz; the brighter, gusting bed on the next line is
              // added after it and keeps its top.
              filter (t, 40, 4000);
              noiseBed (t, r, 0.03f, 400, 5000, 1, 0.6, 0.9f); } },
        { 29, "hallway", 2, 0.06, [] (Texture& t, Rng& r) {
              noiseBed (t, r, 0.08f, 50, 1000, 1, 1.2, 0.2f);
              for (double s = 0.3; s < 5.0; s += 0.6)
                  addMono (t, (int) (s * fs), burst (r, 3000, 120, 2500, 300, 0.12f), 0.3f);
              babble (t, r, 2, 0.005f);
              reverb (t, 0.95, 0.35, 0.8f); } },
        { 30, "tascam", 2, 0.06, [] (Texture& t, Rng& r) {
              noiseBed (t, r, 0.12f, 800, 14000, 0, 0.5, 0.05f);
              partials (t, r, { { 60, 0.2 }, { 180, 0.05 }, { 30.5, 0.1 } }, 0.02f, 0.2);
              tape (t, r, 1.0, 0.02f, 12000); } },
        { 31, "crackle", 2, 0.05, [] (Texture& t, Rng& r) {
              crackle (t, r, 900, 0.6f, 0.04);
              noiseBed (t, r, 0.01f, 2000, 12000, 0);
              noiseBed (t, r, 0.02f, 20, 80, 2); } },
        { 32, "tape eco", 2, 0.06, [] (Texture& t, Rng& r) {
              // A few pitched blips run through a tape echo with feedback.
              Texture dry (2);
              // Blips go into a separate dry texture, because the loop below needs the clean input
              // while it writes the mix into t. They fall a quarter of the loop apart.
              for (double s = 0.1; s < 4.6; s += 1.125)
                  addMono (dry, (int) (s * fs), modes (r, { midiHz (62 + 5 * r.below (3)), midiHz (74) }, 0.08, 0.4f), 0.0f);
              noiseBed (dry, r, 0.02f, 500, 6000, 1);
              for (int c = 0; c < 2; ++c)
              {
                  Delay d (1.0);
                  Drift wow (r.next(), 0.6);
                  auto lp = Biquad::lp (3000), hp = Biquad::hp (200);
                  for (int i = 0; i < length; ++i)
                  {
                      const float in = dry.ch[(size_t) c][(size_t) i];
                      // Read before the push, so the echo holds only earlier sound. The right side
                      // is 10 ms later, and the wow moves both by up to 40 samples.
                      const float e = d.read ((0.375 + 0.01 * c) * fs + 40 * wow());
                      // Each repeat passes the band limits and the gain of 0.62 once more, so
                      // echoes get thinner and quieter. The tanh bounds what enters the line.
                      d.push (std::tanh (in + 0.62f * lp (hp (e))));
                      t.ch[(size_t) c][(size_t) i] = in + e;
                  }
              }
              tape (t, r, 0.8, 0.006f, 9000); } },
        { 33, "tape isle", 2, 0.07, [] (Texture& t, Rng& r) {
              waves (t, r, 0.3f, 4.5, 300, 2000, 0.4);
              birds (t, r, 6, 0.07f);
              tape (t, r, 1.4, 0.01f, 7000); } },
        { 34, "tape script", 2, 0.06, [] (Texture& t, Rng& r) {
              // Typing: key strikes with a wooden body, a faster run now and then.
              double s = 0.05;
              while (s < 5.0)
              {
                  auto key = modes (r, { r.range (1800, 2400), r.range (3500, 4200), 700 }, 0.012, 0.5f);
                  auto thock = burst (r, 1500, 150, 1500, 200, 0.25f);
                  // The body lasts 1500 samples and the key 2646, so the whole body is mixed in.
                  for (size_t i = 0; i < thock.size() && i < key.size(); ++i) key[i] += thock[i];
                  addMono (t, (int) (s * fs), key, r.bi() * 0.3f);
                  // One key in ten is followed by a longer pause, which breaks the typing into
                  // runs.
                  s += r.chance (0.1) ? r.range (0.3, 0.6) : r.range (0.08, 0.2);
              }
              noiseBed (t, r, 0.01f, 100, 2000, 1);
              reverb (t, 0.3, 0.5, 0.15f);
              tape (t, r, 1.0, 0.012f, 8000); } },
        { 35, "tape chamber", 2, 0.06, [] (Texture& t, Rng& r) {
              noiseBed (t, r, 0.05f, 200, 3000, 1, 1.5, 0.3f);
              resonantNoise (t, r, { 110, 165, 220, 330 }, 20, 0.01f);
              reverb (t, 0.97, 0.3, 1.2f);
              tape (t, r, 1.2, 0.03f, 8000); } },
        { 36, "tape rain", 2, 0.07, [] (Texture& t, Rng& r) {
              rain (t, r, 0.5f, 2500, 0.5);
              tape (t, r, 1.2, 0.015f, 7000); } },
        { 37, "electric", 1, 0.06, [] (Texture& t, Rng& r) {
              std::vector<std::pair<double, double>> p;
              for (int k = 1; k <= 20; ++k) p.push_back ({ 120.0 * k, 1.0 / k });
              partials (t, r, p, 0.03f, 0.3);
              // Arcing: bursts of sizzle that come and go.
              Drift arc (r.next(), 0.25);
              auto hp = Biquad::hp (1500);
              for (int i = 0; i < length; ++i)
              {
                  // Only the part of the curve above 0.2 counts, so the sizzle is silent for long
                  // stretches and then swells up.
                  const float a = std::max (0.0f, arc() - 0.2f);
                  // The gate is fully open for about a quarter of each 120 Hz cycle, which ties
                  // the sizzle to the hum.
                  const float gate = std::sin (twoPi * 120.0 * i / fs) > 0.7 ? 1.0f : 0.25f;
                  t.ch[0][(size_t) i] += 0.6f * a * gate * hp (r.bi());
              }
              crackle (t, r, 60, 0.3f, 0.1); } },
        { 38, "buzz", 1, 0.07, [] (Texture& t, Rng& r) {
              auto lp = Biquad::lp (6000), pk = Biquad::peak (2800, 2.0, 8), hp = Biquad::hp (250);
              Drift d (r.next(), 1.0);
              for (int i = 0; i < length; ++i)
              {
                  // A rectified mains wave, clipped: the hard buzz of a ground loop.
                  const double m = std::abs (std::sin (twoPi * 50.0 * i / fs));
                  // The rectified wave exceeds 0.88 for about a third of each hump, so the output
                  // is mostly near -1 with short pulses up to 0.93, a hundred times a second.
                  const float x = std::tanh (14.0f * (float) (m - 0.88)) * (1.0f + 0.1f * d());
                  // Assigns instead of adding, which is fine only as the first layer on a silent
                  // texture.
                  t.ch[0][(size_t) i] = hp (lp (pk (x))) + 0.03f * r.bi();
              } } },
        { 39, "sos radio", 1, 0.07, [] (Texture& t, Rng& r) {
              noiseBed (t, r, 0.3f, 300, 3000, 0, 0.08, 0.5f);
              // A drifting heterodyne whistle and the code itself, fading in and out of the static.
              Drift fade (r.next(), 0.6);
              double ph = 0, ph2 = 0;
              const int unit = (int) (0.075 * fs);
              const char* code = "1010100011101110111000101010000000";
              const int codeLen = (int) std::string (code).size();
              float keyEnv = 0;
              for (int i = 0; i < length; ++i)
              {
                  ph += twoPi * (1400 + 300 * std::sin (twoPi * 0.2 * i / fs)) / fs;
                  ph2 += twoPi * 650.0 / fs;
                  // The 34 marks and 26 silent slots make 60 slots of 75 ms, 4.5 s in all, so the
                  // message restarts with the loop. The length test on the next line keeps the
                  // index inside the string.
                  const int slot = (i / unit) % (codeLen + 26);
                  const bool on = slot < codeLen && code[slot] == '1';
                  // Moves 1 % of the way per sample, a time constant of about 2.3 ms, so the tone
                  // is keyed without clicks.
                  keyEnv += ((on ? 1.0f : 0.0f) - keyEnv) * 0.01f;
                  t.ch[0][(size_t) i] += 0.02f * (float) std::sin (ph) + 0.25f * keyEnv * (float) std::sin (ph2) * (0.7f + 0.3f * fade());
              }
              filter (t, 250, 3200); } },
        { 40, "something's wrong", 2, 0.07, [] (Texture& t, Rng& r) {
              // 55 and 58.3 Hz lie close enough to beat about three times a second.
              partials (t, r, { { 55, 0.5 }, { 58.3, 0.5 }, { 77.8, 0.3 }, { 110.7, 0.2 }, { 155.6, 0.15 } }, 0.2f, 0.3);
              for (int c = 0; c < 2; ++c)
              {
                  double ph = 0;
                  Drift bend (r.next(), 1.1);
                  for (int i = 0; i < length; ++i)
                  {
                      // Each side bends by up to 3 % on its own curve, so the two tones slide
                      // against each other.
                      ph += twoPi * (1244.5 * (1.0 + 0.03 * bend())) / fs;
                      t.ch[(size_t) c][(size_t) i] += 0.04f * (float) std::sin (ph);
                  }
              }
              for (int k = 0; k < 6; ++k)
              {
                  // A creak: a slow train of rough pulses.
                  const int len = (int) (r.range (0.3, 0.8) * fs);
                  Channel x ((size_t) len);
                  const double rate = r.range (20, 60);
                  auto bp = Biquad::bp (r.range (400, 900), 4);
                  for (int i = 0; i < len; ++i)
                  {
                      const double u = (double) i / len;
                      // With 1 + u inside the product, the pulses speed up to three times the
                      // starting rate by the end. Noise excites the filter during 8 % of each
                      // cycle, and the filter rings in between.
                      const bool pulse = std::fmod (i / fs * rate * (1 + u), 1.0) < 0.08;
                      x[(size_t) i] = 1.5f * (float) std::sin (M_PI * u) * bp (pulse ? r.bi() * 3.0f : 0.0f);
                  }
                  addMono (t, r.below (length - len), x, r.bi() * 0.8f);
              }
              noiseBed (t, r, 0.05f, 30, 300, 2, 0.5, 0.8f);
              for (auto& c : t.ch) for (auto& x : c) x = std::tanh (2.0f * x);
              reverb (t, 0.9, 0.6, 0.4f); } },
        { 41, "micro", 1, 0.07, [] (Texture& t, Rng& r) {
              // A microwave oven: the transformer's hum, the fan, the turntable's rumble.
              partials (t, r, { { 60, 0.6 }, { 120, 1.0 }, { 180, 0.4 }, { 240, 0.5 }, { 360, 0.2 }, { 480, 0.15 } }, 0.08f, 0.05);
              noiseBed (t, r, 0.25f, 250, 2500, 1, 0.3, 0.05f);
              noiseBed (t, r, 0.05f, 20, 90, 2, 0.75, 0.5f); } },
        { 42, "dead air", 1, 0.03, [] (Texture& t, Rng& r) {
              noiseBed (t, r, 0.05f, 100, 8000, 0, 2.0, 0.1f);
              partials (t, r, { { 60, 0.3 }, { 180, 0.1 }, { 15734, 0.02 } }, 0.03f, 0.1); } },
        { 43, "warm fuzz", 2, 0.08, [] (Texture& t, Rng& r) {
              noiseBed (t, r, 0.5f, 30, 1800, 2, 1.4, 0.3f);
              noiseBed (t, r, 0.1f, 100, 2500, 1);
              partials (t, r, { { 50, 0.3 }, { 100, 0.15 } }, 0.05f);
              // The drive of 3 squashes the layers into each other; the filter that follows trims
              // the harmonics this creates.
              for (auto& c : t.ch) for (auto& x : c) x = std::tanh (3.0f * x) * 0.5f;
              filter (t, 25, 3000); } },
        { 44, "anthem", 2, 0.08, [] (Texture& t, Rng& r) {
              // Two chords, I then IV, sung by resonant noise over a soft sine pad.
              const auto first = chordHarmonics ({ 48, 55, 60, 64, 67, 72 }, 4);
              const auto second = chordHarmonics ({ 53, 57, 60, 65, 69, 72 }, 4);
              std::vector<double> all (first);
              all.insert (all.end(), second.begin(), second.end());
              // Marks where the second chord begins in the joined list; the gain function uses it
              // to tell the chords apart.
              const size_t split = first.size();
              resonantNoise (t, r, all, 60, 0.01f, [split] (int i, size_t k) {
                  const double u = std::fmod (i / fs / loopSeconds, 1.0);
                  // The first chord is full at the start and end of the loop and silent in the
                  // middle, and the second is the reverse, so the seam falls on the same chord.
                  const double a = 0.5 + 0.5 * std::cos (twoPi * u);
                  return k < split ? a : 1.0 - a; });
              reverb (t, 0.9, 0.5, 0.5f); } },
        { 45, "ascent", 2, 0.07, [] (Texture& t, Rng& r) {
              // Endlessly rising bands of noise an octave apart; one octave per loop.
              for (int c = 0; c < 2; ++c)
              {
                  std::vector<Biquad> bands (8);
                  Pink pink;
                  for (int i = 0; i < length; ++i)
                  {
                      const double u = std::fmod (i / fs / loopSeconds, 1.0);
                      const float w = pink (r.bi()) * 3.0f;
                      float s = 0;
                      for (int k = 0; k < 8; ++k)
                      {
                          // When u wraps, each band drops an octave to where its lower neighbour
                          // has just arrived, so the set of frequencies is unchanged and the rise
                          // seems endless.
                          const double oct = k + u;
                          const double hz = 55.0 * std::pow (2.0, oct);
                          if (i % 32 == 0) bands[(size_t) k].design (2, hz, 40);
                          // A bell centred on 880 Hz. At the lowest and highest positions, 55 Hz
                          // and 14080 Hz, the gain is only about 0.017, which hides bands
                          // appearing and vanishing.
                          const double g = std::exp (-0.5 * std::pow ((oct - 4.0) / 1.4, 2));
                          s += (float) g * bands[(size_t) k] (w);
                      }
                      t.ch[(size_t) c][(size_t) i] += 0.15f * s;
                  }
              }
              reverb (t, 0.8, 0.5, 0.4f); } },
        { 46, "ooh ahh", 2, 0.08, [] (Texture& t, Rng& r) {
              // Two singers per note, each up to 0.4 % off pitch and with its own offset in the
              // vowel cycle, so they blend as a choir and not as one voice.
              for (double note : { 48.0, 55.0, 60.0, 64.0, 67.0, 72.0 })
                  for (int v = 0; v < 2; ++v)
                      addMono (t, 0, voice (r, midiHz (note) * (1.0 + 0.004 * r.bi()), 0.05f, true, r.uni() * 0.6), r.bi() * 0.8f);
              reverb (t, 0.9, 0.4, 0.6f); } },
        { 47, "whistle", 2, 0.07, [] (Texture& t, Rng& r) {
              for (int c = 0; c < 2; ++c)
              {
                  Biquad res;
                  Drift pitch (r.next(), 0.7), breath (r.next(), 0.5);
                  Pink pink;
                  auto air = Biquad::bp (2000, 0.7);
                  for (int i = 0; i < length; ++i)
                  {
                      // A very narrow resonance turns the noise into a near-tone. The drift moves
                      // it by 0.35 octave either way, between about 1177 and 1912 Hz.
                      if (i % 32 == 0) res.design (2, 1500.0 * std::pow (2.0, 0.35 * pitch()), 90);
                      const float w = pink (r.bi()) * 3.0f;
                      const float b = 0.6f + 0.4f * breath();
                      // The resonance lets little noise through, hence the factor of 4 against 0.1
                      // for the broad air around it.
                      t.ch[(size_t) c][(size_t) i] += b * (4.0f * res (w) + 0.1f * air (w));
                  }
              }
              reverb (t, 0.6, 0.5, 0.2f); } },
        { 48, "sphere", 2, 0.07, [] (Texture& t, Rng& r) {
              for (int c = 0; c < 2; ++c)
              {
                  const double base[] = { 220, 330, 440.7, 659.3, 880.9, 1320.4, 1761.1 };
                  double ph[7] = {};
                  for (int i = 0; i < length; ++i)
                  {
                      double s = 0;
                      for (int k = 0; k < 7; ++k)
                      {
                          // The right side runs 0.15 % higher, 0.33 Hz at 220 Hz, so the image
                          // turns slowly.
                          ph[k] += twoPi * base[k] * (1.0 + 0.0015 * c) / fs;
                          // Each partial swells one, two or three times per loop. Whole numbers
                          // bring it back to the same level at the seam.
                          const double a = 0.5 + 0.5 * std::sin (twoPi * (i / fs / loopSeconds) * (k % 3 + 1) + k + c);
                          s += a * std::sin (ph[k]) / (1.0 + 0.5 * k);
                      }
                      t.ch[(size_t) c][(size_t) i] += 0.08f * (float) s;
                  }
              }
              noiseBed (t, r, 0.02f, 2000, 12000, 1, 0.5, 0.8f);
              reverb (t, 0.95, 0.3, 0.8f); } },
        { 49, "bloops", 2, 0.06, [] (Texture& t, Rng& r) {
              const int scale[] = { 0, 2, 4, 7, 9, 12, 14, 16 };
              // Steps of one sixteenth of the loop, taken one or two at a time, keep the notes on
              // a grid.
              for (double s = 0.05; s < 5.0; s += 0.28125 * (1 + r.below (2)))
              {
                  const int len = (int) (0.25 * fs);
                  Channel x ((size_t) len);
                  const double f = midiHz (60 + scale[r.below (8)]);
                  double ph = 0;
                  for (int i = 0; i < len; ++i)
                  {
                      const double tt = i / fs;
                      // Starts an octave above the note and drops onto it with a 12 ms constant,
                      // which makes the "bloop".
                      ph += twoPi * f * (1.0 + 1.0 * std::exp (-tt / 0.012)) / fs;
                      x[(size_t) i] = 0.4f * (float) (std::sin (ph + 0.8 * std::sin (2 * ph) * std::exp (-tt / 0.05)) * std::exp (-tt / 0.07) * std::min (1.0, i / 40.0));
                  }
                  addMono (t, (int) (s * fs), x, r.bi() * 0.7f);
              }
              reverb (t, 0.7, 0.4, 0.4f); } },
        { 50, "shaker", 2, 0.06, [] (Texture& t, Rng& r) { shakerPattern (t, r, 0.140625, 0.8f); reverb (t, 0.3, 0.5, 0.1f); } },
        { 51, "lovestruck", 2, 0.07, [] (Texture& t, Rng& r) {
              // A soft major-seventh pad with a slow tremolo, a little dust on top.
              std::vector<std::pair<double, double>> p;
              for (double n : { 53.0, 57.0, 60.0, 64.0, 69.0 })
                  p.push_back ({ midiHz (n), 0.3 }), p.push_back ({ midiHz (n) * 2.002, 0.06 });
              partials (t, r, p, 0.2f);
              // The gain moves between 0.6 and 1.0, with 18 cycles per loop and the sides slightly
              // out of step. It comes before the crackle, so the dust keeps a steady level.
              for (int c = 0; c < 2; ++c)
                  for (int i = 0; i < length; ++i)
                      t.ch[(size_t) c][(size_t) i] *= 0.8f + 0.2f * (float) std::sin (twoPi * 4.0 * i / fs + c);
              crackle (t, r, 80, 0.08f, 0.05);
              filter (t, 40, 5000);
              reverb (t, 0.8, 0.5, 0.4f); } },
        { 52, "life", 2, 0.06, [] (Texture& t, Rng& r) {
              // A heartbeat at 80 a minute and one slow breath per loop.
              for (double s = 0.05; s < 5.0; s += 0.75)
                  for (int beat = 0; beat < 2; ++beat)
                  {
                      const int len = (int) (0.25 * fs);
                      Channel x ((size_t) len);
                      double ph = 0;
                      for (int i = 0; i < len; ++i)
                      {
                          const double tt = i / fs;
                          // The pitch falls quickly from 1.5 times its final value, which gives
                          // the thump its attack.
                          ph += twoPi * (beat ? 55.0 : 48.0) * (1.0 + 0.5 * std::exp (-tt / 0.02)) / fs;
                          x[(size_t) i] = (beat ? 0.6f : 1.0f) * 0.5f * (float) (std::sin (ph) * std::exp (-tt / 0.05) * std::min (1.0, i / 80.0));
                      }
                      addMono (t, (int) ((s + beat * 0.28) * fs), x, 0.0f);
                  }
              for (int c = 0; c < 2; ++c)
              {
                  auto bp = Biquad::bp (900, 0.8);
                  for (int i = 0; i < length; ++i)
                  {
                      const double u = std::fmod (i / fs / loopSeconds, 1.0);
                      // The first half of the loop carries one breath, and the second half the
                      // other at half the strength. Both are squared sines, so each begins and
                      // ends at zero.
                      const double breath = std::pow (std::max (0.0, std::sin (twoPi * u)), 2.0) + 0.5 * std::pow (std::max (0.0, -std::sin (twoPi * u)), 2.0);
                      t.ch[(size_t) c][(size_t) i] += 0.2f * (float) breath * bp (r.bi());
                  }
              }
              noiseBed (t, r, 0.01f, 50, 1500, 1); } },
        { 53, "carbine", 2, 0.07, [] (Texture& t, Rng& r) {
              // Steel: noise exciting a bar's inharmonic modes, struck now and then.
              const double f = 310.0;
              // The gain grows from 0.6 to 2.2 across the five modes and favours the upper ones.
              // The strikes below reuse the first four frequencies, so they sound like the same
              // bar.
              resonantNoise (t, r, { f, f * 2.756, f * 5.404, f * 8.933, f * 13.34 }, 120, 0.004f,
                             [] (int, size_t k) { return 0.6 + 0.4 * (double) k; });
              for (double s = 0.2; s < 5.0; s += 1.125)
                  addMono (t, (int) (s * fs), modes (r, { f, f * 2.756, f * 5.404, f * 8.933 }, 0.6, 0.3f), r.bi() * 0.4f);
              reverb (t, 0.7, 0.3, 0.3f); } },
        { 54, "lukewarm", 2, 0.07, [] (Texture& t, Rng& r) {
              noiseBed (t, r, 0.2f, 40, 900, 1, 1.5, 0.3f);
              resonantNoise (t, r, chordHarmonics ({ 45, 52, 57, 60, 64 }, 2), 50, 0.006f);
              partials (t, r, { { midiHz (45), 0.2 }, { midiHz (57), 0.1 }, { midiHz (64), 0.05 } }, 0.1f, 0.3);
              filter (t, 30, 2500);
              reverb (t, 0.8, 0.7, 0.3f); } },
    };
}

//==============================================================================
bool writeOgg (const Texture& t, int serial, const std::string& path)
{
    vorbis_info vi;
    vorbis_info_init (&vi);
    // Only the nominal rate is set; -1 leaves the maximum and minimum open, so the encoder may
    // spend more bits on hard passages.
    const long bitrate = t.channels() == 1 ? 110000 : 192000;
    if (vorbis_encode_init (&vi, t.channels(), (long) fs, -1, bitrate, -1) != 0)
        return false;

    vorbis_comment vc;
    vorbis_comment_init (&vc);
    vorbis_dsp_state vd;
    vorbis_analysis_init (&vd, &vi);
    vorbis_block vb;
    vorbis_block_init (&vd, &vb);
    ogg_stream_state os;
    // The serial marks the pages as one stream; a fixed number instead of a random one keeps the
    // file identical between runs.
    ogg_stream_init (&os, serial);

    FILE* out = std::fopen (path.c_str(), "wb");
    if (out == nullptr)
        return false;

    ogg_page og;
    ogg_packet header, comments, codebooks;
    vorbis_analysis_headerout (&vd, &vc, &header, &comments, &codebooks);
    ogg_stream_packetin (&os, &header);
    ogg_stream_packetin (&os, &comments);
    ogg_stream_packetin (&os, &codebooks);
    // Flushing forces the three header packets out at once, because Vorbis in Ogg requires audio
    // to begin on a fresh page.
    while (ogg_stream_flush (&os, &og) != 0)
    {
        std::fwrite (og.header, 1, (size_t) og.header_len, out);
        std::fwrite (og.body, 1, (size_t) og.body_len, out);
    }

    const int chunk = 1024;
    bool eos = false;
    for (int pos = 0; ! eos;)
    {
        // The 220500 samples go in as 215 chunks of 1024 and one of 340. After that n is 0 and the
        // other branch runs.
        const int n = std::min (chunk, length - pos);
        if (n > 0)
        {
            // The encoder owns this buffer, and it must be filled before vorbis_analysis_wrote
            // reports how many samples it received.
            float** buf = vorbis_analysis_buffer (&vd, n);
            for (int c = 0; c < t.channels(); ++c)
                std::copy_n (t.ch[(size_t) c].data() + pos, n, buf[c]);
            vorbis_analysis_wrote (&vd, n);
            pos += n;
        }
        else
        {
            // A count of zero tells the encoder that the input has ended. It then releases its
            // remaining blocks and marks the last packet, which is what finally sets eos and stops
            // the loop.
            vorbis_analysis_wrote (&vd, 0);
        }

        while (vorbis_analysis_blockout (&vd, &vb) == 1)
        {
            vorbis_analysis (&vb, nullptr);
            vorbis_bitrate_addblock (&vb);
            ogg_packet op;
            // The bitrate manager may hold packets back, so one block can yield none, and the
            // inner loop takes whatever is ready.
            while (vorbis_bitrate_flushpacket (&vd, &op))
            {
                ogg_stream_packetin (&os, &op);
                // A page comes out only once enough data has gathered or the stream ends, so most
                // packets just wait in the stream.
                while (! eos && ogg_stream_pageout (&os, &og) != 0)
                {
                    std::fwrite (og.header, 1, (size_t) og.header_len, out);
                    std::fwrite (og.body, 1, (size_t) og.body_len, out);
                    if (ogg_page_eos (&og))
                        eos = true;
                }
            }
        }
    }

    std::fclose (out);
    ogg_stream_clear (&os);
    // Cleared in reverse order of setup, since the block depends on the analysis state, and that
    // state on the info.
    vorbis_block_clear (&vb);
    vorbis_dsp_clear (&vd);
    vorbis_comment_clear (&vc);
    vorbis_info_clear (&vi);
    return true;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf (stderr, "usage: %s OUTPUT_FOLDER [NUMBER]\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    // 0 stands for "all of them", which is also what atoi returns for text that is not a number.
    const int only = argc > 2 ? std::atoi (argv[2]) : 0;
    for (const auto& recipe : recipes())
    {
        if (only != 0 && recipe.number != only)
            continue;
        Texture t (recipe.channels);
        // The seed depends only on the recipe's own number, so a texture made alone matches the
        // one from a full run.
        Rng rng (0x56455348ull * 1000003ull + (uint64_t) recipe.number);
        recipe.make (t, rng);
        normalise (t, recipe.rms, 0.7);

        char prefix[8];
        // The two-digit number keeps the files in recipe order when sorted by name.
        std::snprintf (prefix, sizeof prefix, "%02d ", recipe.number);
        const std::string path = folder + "/" + prefix + recipe.name + ".ogg";
        // The first failure ends the run with code 1; files already written stay. The folder must
        // exist, because opening a file does not create it.
        if (! writeOgg (t, recipe.number, path))
        {
            std::fprintf (stderr, "could not write %s\n", path.c_str());
            return 1;
        }
        std::printf ("%s\n", path.c_str());
    }
    return 0;
}
