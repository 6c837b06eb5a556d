#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace vesk::resources
{
/** The built-in noise catalogue text (noise.txt); empty when it is not built in. */
juce::String getNoiseCatalogueText();

/** One of the module's read-only resource tables (generated from resources/ at build time): its
    identifiers and file names in table order and its hash lookup. The data of every entry is
    the file's bytes followed by one zero byte that the size does not count. Constant data, any
    thread. */
struct ResourceTable
{
    const char* const* identifiers = nullptr;
    const char* const* fileNames = nullptr;
    int count = 0;
    const char* (*getNamedResource) (const char* identifier, int& size) = nullptr;
};

/** The factory presets of the pack "Factory" (.vesk learned spaces and .studio whole sounds). */
const ResourceTable& getPresetTable() noexcept;
/** The second built-in pack: its presets and its cover image. */
const ResourceTable& getPackTable() noexcept;
/** The noise recordings, then their catalogue text noise.txt. */
const ResourceTable& getNoiseTable() noexcept;

/** The data of the entry whose file name equals fileName exactly (case-sensitive), found by a
    walk in table order; null with size 0 when there is none. */
const char* findByFileName (const ResourceTable& table, const char* fileName, int& size) noexcept;

/** One entry of a table walk: its file name and its bytes (valid for the module's lifetime). */
struct Resource
{
    const char* fileName;
    const char* data;
    int size;
    const char* identifier = nullptr;
};

/** Every entry of the table, in table order. Message thread or worker; allocates. */
std::vector<Resource> walk (const ResourceTable& table);

/** The noise table walked in table order: the fifty recordings, then noise.txt. */
std::vector<Resource> getNoiseResources();
} // namespace vesk::resources
