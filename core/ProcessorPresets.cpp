// The processor's side of the preset system: whole sounds and learned spaces in and out of the
// running processor, change detection since the last load or save, and the two libraries.
#include "core/PluginProcessor.h"
#include "common/Resources.h"

#include <set>

using namespace vesk;
using namespace vesk::presets;

namespace
{
juce::String xmlTextOf (const juce::ValueTree& tree)
{
    if (auto xml = tree.createXml())
        return xml->toString();
    return {};
}

juce::String packOfKey (const juce::String& key)
{
    const int slash = key.indexOfChar ('/');
    return slash >= 0 ? key.substring (0, slash) : key;
}

/** The keys of the learned spaces built into the module, read once per process. A built-in
    entry always hides a user file of the same key, so a key found here is in every library;
    this spares building the libraries (and scanning the user's folders) while constructing. */
const std::set<juce::String>& builtInSpaceKeys()
{
    static const std::set<juce::String> keys = [] {
        std::set<juce::String> found;
        const std::pair<const resources::ResourceTable*, const char*> tables[] = {
            { &resources::getPresetTable(), factoryPackName }, { &resources::getPackTable(), secondPackName }
        };
        for (const auto& [table, pack] : tables)
            for (const auto& r : resources::walk (*table))
            {
                if (r.data == nullptr || ! juce::String (r.fileName).endsWithIgnoreCase (".vesk"))
                    continue;
                const auto tree = parsePresetTree (r.data, (size_t) r.size, spaceKind);
                if (tree.isValid())
                    found.insert (juce::String (pack) + "/" + sanitisePresetName (readMetaFromTree (tree).name));
            }
        return found;
    }();
    return keys;
}
} // namespace

ParamMap VeskAudioProcessor::snapshotParameters() const
{
    ParamMap values;
    for (auto* p : getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            if (isStoredParameter (ranged->getParameterID()))
                values[ranged->getParameterID()] = ranged->convertFrom0to1 (juce::jlimit (0.0f, 1.0f, ranged->getValue()));
    return values;
}

void VeskAudioProcessor::captureBaseline()
{
    presetBaseline.params = snapshotParameters();
    presetBaseline.modulationXml = xmlTextOf (modulationMatrix.toValueTree());
    presetBaseline.analysisXml = xmlTextOf (writeAnalysisToTree (copyAnalysis()));
    presetBaseline.modifiedLatch = false;
}

bool VeskAudioProcessor::isPresetModified() const
{
    if (presetBaseline.modifiedLatch)
        return true;
    if (xmlTextOf (modulationMatrix.toValueTree()) != presetBaseline.modulationXml)
        return true;
    if (xmlTextOf (writeAnalysisToTree (copyAnalysis())) != presetBaseline.analysisXml)
        return true;

    for (const auto& [id, value] : snapshotParameters())
    {
        const auto stored = presetBaseline.params.find (id);
        if (stored == presetBaseline.params.end())
            return true;
        if (std::abs (stored->second - value) > juce::jmax (std::abs (value), 1.0f) * 0.0001f)
            return true;
    }
    return false;
}

void VeskAudioProcessor::setCurrentPreset (const juce::String& key, const PresetMeta& meta)
{
    presetKey = key;
    presetName = meta.name;
    captureBaseline();
}

void VeskAudioProcessor::installRestoredSpace (VeskAnalysis a)
{
    {
        // Under the lock the worker installs a learned space with, so a learning result either
        // lands before this (and is replaced) or sees the new epoch and is dropped.
        const juce::ScopedLock sl (analysisLock);
        spaceEpoch.fetch_add (1);
    }
    if (a.valid)
    {
        setAnalysis (std::move (a));
        requestRebuild();
    }
    else
    {
        clearAnalysis();
    }
}

void VeskAudioProcessor::keepSpaceOverDamagedOne (const juce::String& lostName)
{
    {
        // A learning under way would otherwise land after a restore that kept this space.
        const juce::ScopedLock sl (analysisLock);
        spaceEpoch.fetch_add (1);
    }
    setStatusText ("Couldn't read the learned space" + (lostName.isNotEmpty() ? " " + lostName : juce::String())
                       + " - load or learn it again",
                   statusError);
}

void VeskAudioProcessor::applyStudioPreset (const juce::ValueTree& studio, const juce::String& key)
{
    auto params = readParamsFromTree (studio);

    // Sounds from before the tone and space amounts had one "balance".
    if (params.count ("balance") != 0 && params.count (ParamIds::toneAmount) == 0)
    {
        const float b = juce::jlimit (0.0f, 1.0f, params["balance"]);
        params[ParamIds::toneAmount] = 1.0f - b;
        params[ParamIds::spaceAmount] = b;
    }

    for (auto* p : getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
        if (ranged == nullptr || ! isStoredParameter (ranged->getParameterID()))
            continue;
        const auto found = params.find (ranged->getParameterID());
        const float target = found != params.end() ? ranged->convertTo0to1 (found->second) : ranged->getDefaultValue();
        ranged->beginChangeGesture();
        ranged->setValueNotifyingHost (target);
        ranged->endChangeGesture();
    }

    modulationMatrix.fromValueTree (studio.getChildWithName ("MODULATION"));

    // A sound saved without a space has no element; one whose element cannot be read was
    // damaged, and keeps the space playing rather than going dry.
    const auto storedSpace = studio.getChildWithName ("VESK_ANALYSIS");
    auto a = readAnalysisFromTree (storedSpace);
    const bool spaceDamaged = ! a.valid && storedSpace.isValid() && ! holdsNoSpace (storedSpace);
    const auto meta = readMetaFromTree (studio);
    if (spaceDamaged)
    {
        keepSpaceOverDamagedOne (meta.veskName.isNotEmpty() ? meta.veskName : a.sourceName);
        setCurrentPreset (key, meta);
        presetBaseline.modifiedLatch = true; // the sound is not the one saved
        return;
    }
    veskKey.clear();
    if (a.valid)
    {
        if (meta.veskName.isNotEmpty())
        {
            a.sourceName = meta.veskName;
            const auto stem = sanitisePresetName (meta.veskName);
            for (const auto& pack : { packOfKey (key), juce::String (factoryPackName), juce::String (userPackName) })
            {
                const auto candidate = pack + "/" + stem;
                const bool builtIn = spaceLibrary == nullptr && builtInSpaceKeys().count (candidate) != 0;
                if (builtIn || getSpaceLibrary().findEntry (candidate) != nullptr)
                {
                    veskKey = candidate;
                    break;
                }
            }
        }
        else if (a.sourceName.isEmpty())
        {
            a.sourceName = meta.name;
        }
    }
    installRestoredSpace (std::move (a));

    setCurrentPreset (key, meta);
}

juce::ValueTree VeskAudioProcessor::makeStudioPresetTree (const PresetMeta& meta) const
{
    const auto a = copyAnalysis();
    auto m = meta;
    m.veskName = a.valid ? a.sourceName : juce::String();
    auto tree = makeStudioTree (m, snapshotParameters(), a.valid ? writeAnalysisToTree (a) : juce::ValueTree());
    if (tree.isValid())
        tree.appendChild (modulationMatrix.toValueTree(), nullptr);
    return tree;
}

void VeskAudioProcessor::loadSpacePreset (const juce::ValueTree& space, const juce::String& key)
{
    auto a = readAnalysisFromTree (space.getChildWithName ("VESK_ANALYSIS"));
    if (! a.valid)
        return;
    a.sourceName = readMetaFromTree (space).name;
    installRestoredSpace (std::move (a));
    veskKey = key;
}

juce::ValueTree VeskAudioProcessor::makeSpacePresetTree (const PresetMeta& meta) const
{
    const auto a = copyAnalysis();
    return a.valid ? makeSpaceTree (meta, writeAnalysisToTree (a)) : juce::ValueTree();
}

void VeskAudioProcessor::ensureLibraries()
{
    if (studioLibrary != nullptr && spaceLibrary != nullptr)
        return;
    auto libraries = openPresetLibraries (libraryRoot, loadBuiltInContent());
    studioLibrary = std::move (libraries.studios);
    spaceLibrary = std::move (libraries.spaces);
}

PresetLibrary& VeskAudioProcessor::getSpaceLibrary()
{
    ensureLibraries();
    return *spaceLibrary;
}

PresetLibrary& VeskAudioProcessor::getStudioLibrary()
{
    ensureLibraries();
    return *studioLibrary;
}

bool VeskAudioProcessor::loadRandomSpace (juce::Random& random)
{
    ensureLibraries();
    spaceLibrary->rescan();

    std::vector<const PresetEntry*> candidates;
    for (const auto& e : spaceLibrary->entries)
        if (e.key != veskKey)
            candidates.push_back (&e);

    while (! candidates.empty())
    {
        const int i = random.nextInt ((int) candidates.size());
        const auto* e = candidates[(size_t) i];
        const auto tree = spaceLibrary->loadEntryTree (*e);
        // A preset file may be readable and still hold a space that cannot be used: that one is
        // dropped like an unreadable file rather than reported as loaded.
        if (tree.isValid() && readAnalysisFromTree (tree.getChildWithName ("VESK_ANALYSIS")).valid)
        {
            resetIntensity();
            loadSpacePreset (tree, e->key);
            return true;
        }
        candidates.erase (candidates.begin() + i);
    }
    return false;
}
