/*
 * A 33 ms timer drives the view. The tick advances the turn, shimmer, pulse and held input level,
 * compares them with the values of the last requested frame, and asks for a repaint when the
 * difference would be visible. Painting works from that stored snapshot rather than the running
 * values, and redraws the box into a cached picture when the snapshot, the quantised knobs or the
 * display scale differ from those of the cached one. The repaint area, the clip and the drawing
 * share one camera, one box shape and one set of grid lines, so a change to the geometry has to
 * reach all three.
 */
#include "ui/editor/VeskScreen.h"

#include "core/Parameters.h"
#include "core/PluginProcessor.h"
#include "learning/ImpulseSynthesis.h"
#include "ui/editor/PluginEditor.h"
#include "ui/style/LineCanvas.h"
#include "ui/style/Painting.h"
#include "ui/style/UiResources.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using vesk::VeskAnalysis;

namespace
{
constexpr float pitchRad = 0.42f;
// In model units from the origin along the view axis. The 7.0 in forView and the 5.4 (7 - 1.6) in
// cornerPixels are derived from it and have to change with it.
constexpr float cameraDistance = 7.0f;

// std::clamp passes NaN through because its comparisons are false, so NaN is turned into 0 first;
// infinities land on the nearer end.
float clamp01 (float v) { return std::isnan (v) ? 0.0f : std::clamp (v, 0.0f, 1.0f); }
float finiteOr (float v, float fallback) { return std::isfinite (v) ? v : fallback; }

/** Number texts: a damaged record shows "?" instead of a number it does not hold. */
juce::String fixed (double v, int decimals) { return std::isfinite (v) ? juce::String (v, decimals) : juce::String ("?"); }
juce::String whole (double v)
{
    // The 2.0e9 bound keeps the rounding inside the range of an int, which ends near 2.147e9.
    return std::isfinite (v) && std::abs (v) < 2.0e9 ? juce::String (juce::roundToInt (v)) : juce::String ("?");
}

juce::String frequencyText (float hz)
{
    // 2500 gives "2.5k" and 250 gives "250"; a non-finite value falls through to whole() and reads
    // "?" without a unit letter.
    if (std::isfinite (hz) && hz >= 1000.0f)
        return fixed (hz / 1000.0, 1) + "k";
    return whole (hz);
}

// Returns {normalised, plain}. Callers take .first for knob positions from 0 to 1 and .second for
// values in the parameter's own unit; a non-finite value arrives as 0.
std::pair<float, float> modulated (VeskAudioProcessor& p, const char* id)
{
    const auto [normalised, plain] = VeskAudioProcessorEditor::getModulatedParameterValue (p, id);
    return { finiteOr (normalised, 0.0f), finiteOr (plain, 0.0f) };
}

bool isFrozen (VeskAudioProcessor& p)
{
    const auto* raw = p.parameters.getRawParameterValue (vesk::ParamIds::freeze);
    return raw != nullptr && raw->load() > 0.5f;
}
} // namespace

//==============================================================================
VeskScreen::VeskScreen (VeskAudioProcessor& p) : processor (p)
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    setTooltip ("your vesk. click for its numbers");
    // The increments per tick in timerCallback, including the 30 ticks per second in the pulse,
    // are tuned to this interval.
    startTimer (33);
}

VeskScreen::~VeskScreen() { stopTimer(); }

void VeskScreen::timerCallback()
{
    // The counter is read before the copy, so a change that lands between the two is picked up by
    // the next tick. Starting at -1 makes the first tick copy whenever the counter holds anything
    // else.
    if (const int counter = processor.statusCounter.load(); counter != lastStatusCounter)
    {
        lastStatusCounter = counter;
        analysis = processor.copyAnalysis();
        // Has to follow the copy: playedT60s runs parallel to the bands of this analysis.
        playedT60s = vesk::playedBandDecays (analysis);
    }

    const bool frozen = isFrozen (processor);
    shimmerPhase += frozen ? 0.012f : 0.05f;
    if (! frozen)
        yaw += 0.0035f;
    // Keep the phases small so float steps stay even over hours.
    shimmerPhase = std::fmod (shimmerPhase, juce::MathConstants<float>::twoPi * 100.0f);
    // Both phases wrap at whole multiples of two pi, so the sines in the drawing show no jump. At
    // 0.0035 a tick a full turn takes about 1800 ticks, roughly a minute.
    yaw = std::fmod (yaw, juce::MathConstants<float>::twoPi);

    float level = processor.inputMeter.load();
    // An infinite level would stay in levelHold for good, since 0.92 times infinity is still
    // infinity.
    if (! std::isfinite (level) || level < 0.0f)
        level = 0.0f;
    // Rises at once and falls by 8 % a tick, so it halves in about eight ticks.
    levelHold = std::max (0.92f * levelHold, level);

    // A jump counts as a transient when the level exceeds 1.6 times that of the previous tick:
    // from 0.10, a level of 0.17 starts a pulse and 0.15 does not. The pulse must be past 0.35
    // before it can restart, which stops dense material from pinning it to the start.
    if (! frozen && level > 0.05f && level > 1.6f * lastLevel && pulse > 0.35f)
        pulse = 0.0f;
    lastLevel = level;

    // The pulse reaches 1 after pulseSeconds: a tail of 2 s gives 1.2 s, so 1/36 a tick. It keeps
    // counting past the end and is simply out of sight there.
    pulse += 1.0f / (30.0f * pulseSeconds (modulated (processor, vesk::ParamIds::tail).second));

    ++ticks;
    // A hidden view (screen hidden, window closed or minimised) only keeps its state.
    if (showing (*this))
    {
        auto key = frameKey();
        // The turn, the shimmer and the pulse are drawn on every second tick (the same ticks on
        // which the stage moves its cards: the first, third, ... of both), once they have moved
        // by what can be seen: the corners by 0.7 pixels, the band lines' alpha by about 1/40,
        // the pulse (which lights lines while it crosses the footprint, ending before 1.22) by a
        // band line's spacing at most. A restarted pulse and a changed key are drawn at once.
        const bool animationTick = ticks % 2 == 1;
        const bool turned = ! numbersOpen && std::abs (yaw - shown.yaw) * cornerPixels() >= 0.7f;
        // Two ticks move the shimmer by 0.10, or 0.024 when frozen, just over these limits. A
        // valid space is therefore redrawn on every second tick, and raising a limit slightly
        // would halve that rate.
        const bool shimmered = ! numbersOpen && analysis.valid
                            && std::abs (shimmerPhase - shown.shimmerPhase) >= (frozen ? 0.023f : 0.095f);
        // Capping both sides at 1.5 makes all finished pulses equal: 1.7 against 1.6 compares as
        // 1.5 against 1.5 and asks for nothing.
        const bool running = ! numbersOpen && analysis.valid && std::min (pulse, 1.5f) != std::min (shown.pulse, 1.5f);
        // The pulse otherwise only grows, so a value below the shown one means it was reset since
        // the last frame.
        const bool restarted = running && pulse < shown.pulse;
        const bool pulsed = running && std::abs (pulse - shown.pulse) >= 0.04f;
        if (key != shownKey || restarted || (animationTick && (turned || shimmered || pulsed)))
        {
            shownKey = std::move (key);
            // Must be set before drawnArea() is called, because that reads shown.yaw.
            shown = { yaw, shimmerPhase, pulse, levelHold };
            ++tickRepaints;
            const auto area = drawnArea();
            // The union with the previous area erases the old box where the new one no longer
            // covers it. Before the first frame there is no previous area, so the whole view is
            // repainted.
            repaint (shownArea.isEmpty() ? getLocalBounds() : area.getUnion (shownArea));
            shownArea = area;
        }
    }
}

std::vector<int> VeskScreen::frameKey() const
{
    auto& p = processor;
    const bool frozen = isFrozen (p);
    std::vector<int> key { numbersOpen ? 1 : 0, analysis.valid ? 1 : 0, frozen ? 1 : 0, lastStatusCounter,
                           getWidth(), getHeight() };
    if (numbersOpen)
        return key; // the numbers change only with the space

    // Floors a value to a step number: 0.5 in steps of 1/1024 becomes 512. Modulation smaller than
    // a step leaves the key, and so the picture, unchanged.
    const auto step = [] (float v, float size) { return (int) std::floor (finiteOr (v, 0.0f) / size); };
    for (const char* id : { vesk::ParamIds::intensity, vesk::ParamIds::tail, vesk::ParamIds::space, vesk::ParamIds::size,
                            vesk::ParamIds::damping, vesk::ParamIds::preDelay, vesk::ParamIds::duck })
        key.push_back (step (modulated (p, id).first, 1.0f / 1024.0f));
    key.push_back (step (VeskAudioProcessorEditor::getSpaceBalance (p), 1.0f / 1024.0f));
    // The held level matters to the picture only through the ducking, so it enters multiplied by
    // the duck amount; with duck at 0 a moving input level does not change the key.
    key.push_back (step (modulated (p, vesk::ParamIds::duck).first * levelHold, 1.0f / 512.0f));
    return key;
}

VeskScreen::BoxShape VeskScreen::boxShape() const
{
    const float spaceN = clamp01 (modulated (processor, vesk::ParamIds::space).first);
    const float sizeN = clamp01 (modulated (processor, vesk::ParamIds::size).first);
    // Half width runs from 0.55 to 1.0, half height from 0.38 to 0.63 and half depth from 0.5 to
    // 1.1. The largest floor radius, sqrt(1.0 + 1.21), is the 1.49 that forView fits to the view,
    // so wider ranges need a new figure there.
    return { 0.55f + 0.45f * spaceN, 0.38f + 0.25f * sizeN, 0.5f + 0.6f * sizeN };
}

// Half the width inside 10 pixel margins: 150 for a view 320 wide. The floor of 1 keeps the radius
// positive in tiny views.
float VeskScreen::gridFadeRadius (float width) { return std::max (std::max (width - 20.0f, 0.0f) / 2.0f, 1.0f); }

std::array<std::pair<juce::Point<float>, juce::Point<float>>, 18> VeskScreen::gridLines (const Projection& cam, float floorHalfHeight)
{
    std::array<std::pair<juce::Point<float>, juce::Point<float>>, 18> result;
    for (int i = -4; i <= 4; ++i)
    {
        // Nine positions from -1.7 to 1.7, each giving one line along z and one along x. They fill
        // indices 0 and 1 for i = -4 up to 16 and 17 for i = 4, which is the 18 of the array.
        const float gx = 0.425f * (float) i;
        result[(size_t) (2 * (i + 4))] = { cam.toScreen (gx, -floorHalfHeight, -1.7f), cam.toScreen (gx, -floorHalfHeight, 1.7f) };
        result[(size_t) (2 * (i + 4) + 1)] = { cam.toScreen (-1.7f, -floorHalfHeight, gx), cam.toScreen (1.7f, -floorHalfHeight, gx) };
    }
    return result;
}

juce::Rectangle<int> VeskScreen::drawnArea() const
{
    const float w = (float) getWidth(), h = (float) getHeight();
    const auto cam = Projection::forView (w, h, shown.yaw);
    // Without a usable camera there are no bounds to compute; the negated comparison also catches
    // a NaN focal length.
    if (numbersOpen || ! (cam.focal > 0.0f))
        return getLocalBounds();

    float left = 1.0e9f, top = 1.0e9f, right = -1.0e9f, bottom = -1.0e9f;
    auto take = [&] (juce::Point<float> pt)
    {
        left = std::min (left, pt.x);
        right = std::max (right, pt.x);
        top = std::min (top, pt.y);
        bottom = std::max (bottom, pt.y);
    };

    // The box's corners hold its edges, its footprint and its band lines.
    const auto shape = boxShape();
    const float hw = shape.halfWidth, hh = shape.halfHeight, hd = shape.halfDepth;
    for (float x : { -hw, hw })
        for (float y : { -hh, hh })
            for (float z : { -hd, hd })
                take (cam.toScreen (x, y, z));

    // Each grid line only as far as it has not faded out.
    const juce::Point<float> c (cam.cx, cam.cy);
    const float r = gridFadeRadius (w);
    for (const auto& [a, b] : gridLines (cam, hh))
    {
        // Points on the line are a + d * t, and setting their distance from the centre to r gives
        // a quadratic in t. A line through the centre from -200 to 200 with r = 150 yields t =
        // 0.125 and 0.875, which are the points -150 and 150.
        const auto d = b - a, f = a - c;
        const float qa = d.getDotProduct (d), qb = 2.0f * f.getDotProduct (d), qc = f.getDotProduct (f) - r * r;
        const float disc = qb * qb - 4.0f * qa * qc;
        // Skips lines that collapse to a point, which would divide by zero below, and lines that
        // miss or merely touch the fade circle.
        if (! (qa > 0.0f) || disc <= 0.0f)
            continue;
        const float root = std::sqrt (disc);
        const float t0 = std::max (0.0f, (-qb - root) / (2.0f * qa)), t1 = std::min (1.0f, (-qb + root) / (2.0f * qa));
        // After clamping to the segment the range is empty when the circle cuts the line beyond
        // its ends.
        if (t0 < t1)
        {
            take (a + d * t0);
            take (a + d * t1);
        }
    }

    auto area = juce::Rectangle<float>::leftTopRightBottom (left, top, right, bottom).expanded (2.0f);
    // The freeze caption stands in the top 16 pixels across the full width, outside the box's own
    // bounds. The height has to match the caption rectangle in paint().
    if (isFrozen (processor))
        area = area.getUnion ({ 0.0f, 0.0f, w, 16.0f });
    return area.getSmallestIntegerContainer().getIntersection (getLocalBounds());
}

float VeskScreen::cornerPixels() const
{
    // The outer corners lie at most 1.6 units out; seen from 7 - 1.6 they move focal / 5.4 px per unit.
    auto* peer = getPeer();
    // The JUCE call takes a non-const pointer, hence the cast. Without a peer the view is not on a
    // display yet and the platform factor counts as 1.
    const float deviceScale = juce::Component::getApproximateScaleFactorForComponent (const_cast<VeskScreen*> (this))
                            * (peer != nullptr ? (float) peer->getPlatformScaleFactor() : 1.0f);
    // With a focal length of 540 and a device scale of 1 this is 160 pixels per radian, so the 0.7
    // pixel limit in timerCallback is passed after two ticks of turning.
    return Projection::forView ((float) getWidth(), (float) getHeight(), yaw).focal / 5.4f * 1.6f * deviceScale;
}

bool VeskScreen::hitTest (int x, int y)
{
    // Tests the centre of the pixel. With no callback installed the whole view takes the mouse.
    return ! (isCoveredAt && isCoveredAt ({ (float) x + 0.5f, (float) y + 0.5f }));
}

void VeskScreen::mouseUp (const juce::MouseEvent&)
{
    numbersOpen = ! numbersOpen;
    // The stage layers its cards by this view's mode.
    if (auto* parent = getParentComponent())
        parent->repaint();
    repaint();
}

//==============================================================================
float VeskScreen::pulseSeconds (float tailPlain)
{
    // A tail of 1 s gives 0.6 s; tails below about 0.67 s stay at 0.4 and those above 5 s at 3.
    // The lower limit also keeps the division in timerCallback away from zero.
    return std::clamp (0.6f * finiteOr (tailPlain, 0.0f), 0.4f, 3.0f);
}

float VeskScreen::bandDecay (float t60, float centreHz, float intensityPlain, float sizePlain, float dampingPlain)
{
    // The box shows what the engine builds, but never past intensity 2.
    const float intensity = std::isnan (intensityPlain) ? 0.0f : std::min (intensityPlain, 2.0f);
    return vesk::scaledBandDecay (t60, centreHz, intensity, sizePlain, dampingPlain);
}

juce::Colour VeskScreen::footprintTint (float damp)
{
    const auto red = vesk::ui::colours::red;
    // 0.5 is plain red. Full damping goes 0.7 of the way to the dark red, and no damping 0.6 of
    // the way to the pale one.
    damp = finiteOr (damp, 0.5f);
    if (damp > 0.5f)
        return red.interpolatedWith (juce::Colour (0xff5e1010), clamp01 ((damp - 0.5f) * 1.4f));
    return red.interpolatedWith (juce::Colour (0xffff8a7a), clamp01 ((0.5f - damp) * 1.2f));
}

juce::uint8 VeskScreen::alphaByte (float fraction)
{
    // The two early returns keep the product within 0 to 255, since a larger value would wrap in
    // the cast to a byte. 0.2 gives 51.
    if (! (fraction > 0.0f))
        return 0;
    if (fraction >= 1.0f)
        return 255;
    return (juce::uint8) juce::roundToInt (fraction * 255.0f);
}

VeskScreen::Projection VeskScreen::Projection::forView (float width, float height, float yaw)
{
    // The margins take 20 pixels of width and 32 of height, so a view no larger than that in
    // either direction gets a focal length of 0, which the drawing code checks for. A 320 by 232
    // view gives wd = 300, l = 200, a centre of (160, 130) and a focal length of about 544, or 78
    // pixels per unit at the origin.
    const float wd = std::max (width - 20.0f, 0.0f);
    const float l = std::max (std::max (height - 20.0f, 0.0f) + 10.0f - 22.0f, 0.0f);
    Projection p;
    p.cx = wd / 2.0f + 10.0f;
    p.cy = l / 2.0f + 22.0f + 0.04f * l;
    // Large enough that the biggest box (horizontal radius 1.49, half-height 0.63) fits.
    p.focal = 7.0f * std::min (0.46f * l / (1.49f * std::sin (pitchRad) + 0.63f * std::cos (pitchRad)),
                               0.46f * wd / 1.49f);
    p.yaw = finiteOr (yaw, 0.0f);
    return p;
}

float VeskScreen::Projection::depth (float x, float y, float z) const
{
    // Turns the point about the vertical axis, then tips it by the pitch. toScreen repeats the
    // same two steps for its divisor, so the two must stay in agreement.
    const float r = std::cos (yaw) * z + std::sin (yaw) * x;
    return std::cos (pitchRad) * r + std::sin (pitchRad) * y;
}

juce::Point<float> VeskScreen::Projection::toScreen (float x, float y, float z) const
{
    const float r = std::cos (yaw) * z + std::sin (yaw) * x;
    const float t = std::cos (pitchRad) * r + std::sin (pitchRad) * y;
    // Nearer points have a larger t and so a larger scale. The divisor stays well above zero
    // because the farthest points drawn, the grid's ends, lie within about 2.5 units of the
    // origin.
    const float scale = focal / (cameraDistance - t);
    return { (std::cos (yaw) * x - std::sin (yaw) * z) * scale + cx,
             cy - (std::cos (pitchRad) * y - std::sin (pitchRad) * r) * scale };
}

//==============================================================================
float VeskScreen::toneLevelAt (const VeskAnalysis& a, float frequencyHz)
{
    const auto& freqs = a.toneFreqsHz;
    const auto& levels = a.toneCurveDb;
    if (freqs.size() != levels.size() || freqs.empty())
        return 0.0f;
    // Steps rather than interpolates. On a grid of 100, 200 and 400 Hz, a query for 250 returns
    // the level at 200, and a query for exactly 200 returns the level at 100.
    for (size_t i = 0; i + 1 < freqs.size(); ++i)
        if (freqs[i + 1] >= frequencyHz)
            return levels[i];
    return levels.back();
}

juce::StringArray VeskScreen::timbreWords (const VeskAnalysis& a)
{
    auto level = [&a] (float f) { return toneLevelAt (a, f); };
    juce::StringArray words;
    // Mean of two high bands minus mean of two low ones: highs of 3 and 5 against lows of -4 and
    // -2 give 4 - (-3) = 7, which is "bright". An empty curve reads 0 everywhere and so comes out
    // as "even".
    const float tilt = (level (4000.0f) + level (8000.0f)) / 2.0f - (level (125.0f) + level (250.0f)) / 2.0f;
    words.add (tilt > 6.0f ? "bright" : tilt < -6.0f ? "dark" : "even");
    // "boxy" is tested first and excludes "warm", so at most one of them appears.
    if (level (400.0f) - (level (125.0f) + level (2000.0f)) / 2.0f > 3.0f)
        words.add ("boxy");
    else if (level (250.0f) > level (2000.0f) + 3.0f)
        words.add ("warm");
    // Looks at the first peak alone, so a stronger one further down the list does not add the
    // word.
    if (! a.peaks.empty() && a.peaks.front().gainDb > 15.0f)
        words.add ("ringing");
    return words;
}

std::vector<std::pair<juce::String, juce::String>> VeskScreen::numberRows (const VeskAnalysis& a)
{
    if (! a.valid)
        return {};

    const float balance = a.balance;
    // Exactly 0.4 and 0.6 count as in between, and so does NaN, whose number then reads "?".
    const char* balanceWord = balance > 0.6f ? "spatial" : balance < 0.4f ? "tonal" : "in between";

    juce::String rings;
    // Lists the first three peaks in stored order; 2500 Hz with a gain of 18.4 becomes "2.5k +18".
    // The trim below removes the separator left after the last entry.
    for (size_t i = 0; i < std::min<size_t> (a.peaks.size(), 3); ++i)
        rings << frequencyText (a.peaks[i].freqHz) << " +" << whole (a.peaks[i].gainDb) << "  ";
    rings = a.peaks.empty() ? juce::String ("none") : rings.trim();

    return {
        { "timbre", timbreWords (a).joinIntoString (", ") },
        { "length", fixed (a.durationS, 2) + " s" + (a.steady ? " (steady)" : " (a hit)") },
        { "balance", fixed ((double) balance, 2) + " " + balanceWord },
        { "decay", a.steady ? juce::String ("none (estimated)")
                            : fixed (a.medianT60, 2) + " s, " + juce::String (vesk::countMeasuredBands (a)) + "/"
                                  + juce::String ((int) a.bandT60s.size()) + " bands" }, // the median of the measured bands
        { "late", whole ((double) a.lateEnergyFraction * 100.0) + "% after 50 ms" },
        { "rings", rings },
    };
}

//==============================================================================
void VeskScreen::paint (juce::Graphics& g)
{
    const float w = (float) getWidth(), h = (float) getHeight();
    if (w <= 0.0f || h <= 0.0f)
        return; // the caption would stand outside an empty view
    if (numbersOpen)
    {
        g.setColour (juce::Colour (0xdb0a0a0a));
        g.fillRoundedRectangle (0.0f, 0.0f, w, h, 8.0f);
        g.setColour (vesk::ui::colours::rule);
        g.drawRoundedRectangle (0.5f, 0.5f, std::max (w - 1.0f, 0.0f), std::max (h - 1.0f, 0.0f), 8.0f, 1.0f);
        drawNumbers (g, { 6.0f, 6.0f, std::max (w - 12.0f, 0.0f), std::max (h - 12.0f, 0.0f) });
        return;
    }

    // The stage repaints the cards moving behind and in front of the view on every tick; the box
    // is drawn again only when what it shows changed, otherwise its last picture is copied.
    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    if (! (scale > 0.0f))
        return;
    auto key = frameKey();
    // The moving values enter as raw bits, so the picture is redrawn on an exact change of the
    // snapshot. memcpy reads the bits without breaking the aliasing rules.
    for (float v : { shown.yaw, shown.shimmerPhase, shown.pulse, shown.levelHold, scale })
    {
        int bits = 0;
        std::memcpy (&bits, &v, sizeof (bits));
        key.push_back (bits);
    }
    if (! boxPicture.isValid() || key != boxPictureKey)
    {
        // Rounded up so that a fractional scale does not cut off the last row or column of pixels.
        const int pw = std::max (1, (int) std::ceil (w * scale)), ph = std::max (1, (int) std::ceil (h * scale));
        // Only the last drawing's area holds ink: clearing the rest would clear what is clear.
        if (boxPicture.isValid() && boxPicture.getWidth() == pw && boxPicture.getHeight() == ph)
            boxPicture.clear (boxPictureInk);
        else
            boxPicture = juce::Image (juce::Image::ARGB, pw, ph, true);
        paintBox (boxPicture, scale);
        // Records where this drawing left ink, so the next one clears just that part. It must
        // cover all that paintBox touches, or remains of the old box would stay in the picture.
        boxPictureInk = (drawnArea().toFloat() * scale).getSmallestIntegerContainer().expanded (2).getIntersection (boxPicture.getBounds());
        boxPictureKey = std::move (key);
        ++boxRenders;
    }
    if (isFrozen (processor))
    {
        // The exclusions apply to the caption alone; the saved state restores the clip before the
        // box is copied. Drawing the caption outside the cached picture lets it follow moving
        // cards without a new box.
        juce::Graphics::ScopedSaveState saved (g);
        if (getAreasBehind)
            for (const auto& r : getAreasBehind())
                g.excludeClipRegion (r);
        vesk::ui::drawCaps (g, "freeze", { 0.0f, 0.0f, w, 16.0f }, 10.5f, vesk::ui::colours::lightRed, juce::Justification::centred, 2);
    }
    // Outside its drawn area the picture is clear: blending it there would change nothing.
    g.reduceClipRegion (drawnArea());
    vesk::ui::drawOnDevicePixels (g, boxPicture, scale, *this);
}

void VeskScreen::paintBox (juce::Image& picture, float pixelScale)
{
    // Lines go straight into the picture (the renderer's strokes cost most of a frame); fills
    // and the caption through a context with the same scale.
    juce::Graphics g (picture);
    g.addTransform (juce::AffineTransform::scale (pixelScale));
    vesk::ui::LineCanvas lines (picture, pixelScale);

    const float width = (float) getWidth(), height = (float) getHeight();

    auto& p = processor;
    const float intensity = modulated (p, vesk::ParamIds::intensity).second;
    const float tailN = modulated (p, vesk::ParamIds::tail).first;
    const float sizePlain = modulated (p, vesk::ParamIds::size).second;
    const auto [dampN, dampPlain] = modulated (p, vesk::ParamIds::damping);
    const float preDelayN = modulated (p, vesk::ParamIds::preDelay).first;
    const float duckN = modulated (p, vesk::ParamIds::duck).first;
    const float balance = finiteOr (VeskAudioProcessorEditor::getSpaceBalance (p), 0.5f);
    const bool frozen = isFrozen (p);
    const bool valid = analysis.valid;

    const auto shape = boxShape();
    const float hw = shape.halfWidth, hh = shape.halfHeight, hd = shape.halfDepth;
    // Uses the snapshot's yaw, as drawnArea() does; the running yaw would turn the box out of its
    // clip between frames.
    const auto cam = Projection::forView (width, height, shown.yaw);

    // Brightness runs from 0.3 at intensity 0 through 0.79 at 1 to full at about 1.43.
    const float lit = clamp01 (0.7f * intensity) * 0.7f + 0.3f;
    // Full ducking at a held level of 1 dims to 0.4. The level has no upper cap, so the factor can
    // turn negative; alphaByte then maps a negative result to 0.
    const float duckDim = 1.0f - 0.6f * duckN * shown.levelHold;

    // Too small a view has no camera: every point would fall on one spot.
    if (cam.focal > 0.0f)
    {
        // Floor grid, fading out from the view's centre.
        const auto gridColour = juce::Colour (0xffe9e5dc).withAlpha ((juce::uint8) 0x29);
        // Must be the radius drawnArea() uses, or the clip would cut lines that are still visible.
        const float gridRadius = gridFadeRadius (width);
        for (const auto& [a, b] : gridLines (cam, hh))
            lines.fadingLine (a, b, 0.8f, gridColour, { cam.cx, cam.cy }, gridRadius);

        // Box edges, each with its own depth shading.
        const float base = (0.4f * lit + 0.6f) * (valid ? 0.45f * balance + 0.45f : 0.3f) * duckDim;
        const float signs[2] = { -1.0f, 1.0f };
        auto edge = [&] (float x1, float y1, float z1, float x2, float y2, float z2)
        {
            const float t = (cam.depth (x1, y1, z1) + cam.depth (x2, y2, z2)) / 2.0f;
            // Maps the edge's mean depth to 0 for far and 1 for near, relative to the box's larger
            // half extent. The far edges keep 0.45 of the opacity.
            const float a = std::clamp (t * 0.5f / std::max (hw, hd) + 0.5f, 0.0f, 1.0f);
            lines.line (cam.toScreen (x1, y1, z1), cam.toScreen (x2, y2, z2), 1.1f,
                        vesk::ui::colours::cream.withAlpha (alphaByte ((base + 0.25f) * (0.55f * a + 0.45f))),
                        vesk::ui::LineCanvas::Caps::round);
        };
        // The four sign pairs with one edge along each axis make the twelve edges of the box.
        for (float u : signs)
            for (float v : signs)
            {
                edge (-hw, u * hh, v * hd, hw, u * hh, v * hd);
                edge (u * hw, -hh, v * hd, u * hw, hh, v * hd);
                edge (u * hw, v * hh, -hd, u * hw, v * hh, hd);
            }

        if (valid)
        {
            // The lines show what is heard: unmeasured bands as the response plays them.
            const size_t n = std::min (analysis.bandCentersHz.size(), playedT60s.size());
            // The longest decay sets full brightness, but not below 0.3 s: a space with very short
            // decays stays dim, and the division by dMax further down cannot hit zero.
            float dMax = 0.3f;
            for (size_t k = 0; k < n; ++k)
                dMax = std::max (dMax, bandDecay (playedT60s[k], analysis.bandCentersHz[k], intensity, sizePlain, dampPlain));

            const float pd = 0.22f * preDelayN;
            const float q = 0.7f * tailN + 0.3f;
            // Position 0 is the face at +hd and 1 the opposite face. Pre-delay and tail at full
            // reach 0.22 + 1.0 = 1.22, so the clamp gathers the excess on the far face instead of
            // drawing outside the box.
            auto zAt = [hd] (float u) { return hd - 2.0f * hd * clamp01 (u); };
            const auto tint = footprintTint (dampN);

            juce::Path floor;
            floor.startNewSubPath (cam.toScreen (-hw, -hh, zAt (pd)));
            floor.lineTo (cam.toScreen (hw, -hh, zAt (pd)));
            floor.lineTo (cam.toScreen (hw, -hh, zAt (pd + q)));
            floor.lineTo (cam.toScreen (-hw, -hh, zAt (pd + q)));
            floor.closeSubPath();
            g.setColour (tint.withAlpha (alphaByte (0.08f * lit * duckDim)));
            g.fillPath (floor);

            const auto lineColour = tint.brighter (0.2f);
            for (size_t k = 0; k < n; ++k)
            {
                const float d = bandDecay (playedT60s[k], analysis.bandCentersHz[k], intensity, sizePlain, dampPlain);
                // Spreads the lines evenly over the tail: ten bands with q = 1 and no pre-delay
                // lie at 0.06, 0.16 and so on to 0.96.
                const float u = ((float) k + 0.6f) * q / (float) n + pd;
                // Frozen, all lines swell together between 0.5 and 1. Otherwise the band index
                // shifts the phase, so a ripple between 0.72 and 1 runs across them.
                const float sh = frozen ? 0.75f + 0.25f * std::sin (3.0f * shown.shimmerPhase)
                                        : 0.86f + 0.14f * std::sin (2.0f * shown.shimmerPhase + 0.8f * (float) k);
                const float du = u - shown.pulse;
                // The first term is the pulse's glow, a bell curve that falls to 8 % at a distance
                // of 0.1 and is not dimmed by ducking. The second is the steady light: the longest
                // band gets 1.0 and one half as long 0.625. Damping above 0.5 darkens later lines,
                // down to 0.35 at u = 1 with full damping.
                float e = std::exp (-du * du / 0.004f) * 0.8f * lit
                          + (1.0f - 1.3f * std::max (dampN - 0.5f, 0.0f) * u) * (0.75f * d / dMax + 0.25f) * lit * duckDim * sh;
                const bool confident = k < analysis.bandConfident.size() && analysis.bandConfident[k] != 0;
                if (! confident)
                    e *= 0.6f;
                lines.line (cam.toScreen (-0.94f * hw, -hh, zAt (u)), cam.toScreen (0.94f * hw, -hh, zAt (u)), 1.4f,
                            lineColour.withAlpha (alphaByte (e)));
            }
        }
    }

}

void VeskScreen::drawNumbers (juce::Graphics& g, juce::Rectangle<float> area)
{
    const float x = area.getX() + 10.0f, y = area.getY() + 7.0f;
    const float w = std::max (area.getWidth() - 20.0f, 0.0f), h = std::max (area.getHeight() - 14.0f, 0.0f);
    g.setFont (vesk::ui::makeMonoFont (vesk::ui::legibleHeight (g, 10.5f)));

    if (! analysis.valid)
    {
        g.setColour (vesk::ui::colours::grey);
        g.drawText ("(no vesk yet)", juce::Rectangle<float> (x, y, w, h), juce::Justification::centred, true);
        return;
    }

    float top = y, remaining = h;
    const float labelWidth = std::min (w, 64.0f);
    for (const auto& [label, value] : numberRows (analysis))
    {
        // Rows take from what height is left, so in a low view the later ones shrink to nothing
        // instead of running out of the area.
        const float rowHeight = std::min (remaining, 13.5f);
        g.setColour (vesk::ui::colours::grey);
        g.drawText (label, juce::Rectangle<float> (x, top, labelWidth, rowHeight), juce::Justification::centredLeft, true);
        g.setColour (vesk::ui::colours::softCream);
        g.drawText (value, juce::Rectangle<float> (x + labelWidth, top, w - labelWidth, rowHeight),
                    juce::Justification::centredLeft, true);
        top += rowHeight;
        remaining -= rowHeight;
    }

    const float gap = std::min (remaining, 4.0f);
    top += gap;
    remaining -= gap;

    // Learned decays as they were measured; a number that is not one draws no bar.
    const auto& t60s = analysis.bandT60s;
    const size_t n = t60s.size();
    // Infinite decays are left out of the scale, as they would flatten all finite bars to zero.
    // The 0.3 s minimum keeps short decays short and the divisor positive.
    float longest = 0.3f;
    for (float t : t60s)
        if (std::isfinite (t))
            longest = std::max (longest, t);
    // With no bands the divisor is 1 and the loop below draws nothing.
    const float slot = w / (float) std::max<size_t> (n, 1);
    const float bottom = top + remaining;
    for (size_t k = 0; k < n; ++k)
    {
        const float t = t60s[k];
        // An infinite decay fills the full height and NaN becomes 0 in clamp01. A decay of 1.5 s
        // beside a longest of 3 s gives half the height.
        const float fraction = std::isinf (t) && t > 0.0f ? 1.0f : clamp01 (t / longest);
        const float barHeight = remaining * fraction;
        const bool confident = k < analysis.bandConfident.size() && analysis.bandConfident[k] != 0;
        g.setColour (vesk::ui::colours::red.withAlpha (alphaByte (confident ? 0.9f : 0.45f)));
        g.fillRect (juce::Rectangle<float> (x + (float) k * slot + 0.3f * slot, bottom - barHeight, 0.4f * slot, barHeight));
    }
}
