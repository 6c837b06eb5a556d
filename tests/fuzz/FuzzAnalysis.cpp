// The VESK_ANALYSIS element comes from project states and preset files: a record read from it
// is either invalid or holds only what a stored space may hold, with lists that no reader can
// index past, and it writes back to the same record.
#include "learning/VeskAnalysis.h"
#include "common/SafeXml.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    vesk::fuzz::initialiseOnce();
    auto xml = vesk::parseOutsideXml (reinterpret_cast<const char*> (data), size);
    if (xml == nullptr)
        return 0;

    const auto a = vesk::readAnalysisFromTree (juce::ValueTree::fromXml (*xml));
    if (! a.valid)
        return 0;
    if (! vesk::isWithinStoredLimits (a))
        std::abort();
    if (a.bandCentersHz.size() != a.bandT60s.size() || a.bandConfident.size() != a.bandT60s.size()
        || a.toneFreqsHz.size() != a.toneCurveDb.size())
        std::abort();

    // Lists are stored with four decimals: once written, a record reads back to itself.
    const auto written = vesk::writeAnalysisToTree (a);
    const auto back = vesk::readAnalysisFromTree (written);
    if (! back.valid || vesk::writeAnalysisToTree (back).toXmlString() != written.toXmlString())
        std::abort();
    return 0;
}
