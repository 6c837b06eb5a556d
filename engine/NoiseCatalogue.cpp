/*
 * Turns pipe-separated text into a table of noise rows. It starts from four fixed rows and places
 * each parsed row by the number it carries, not by its position in the text. Lines that fail a
 * check are skipped and the rest still load.
 */
#include "engine/NoiseCatalogue.h"

namespace vesk
{
std::vector<NoiseInfo> buildNoiseCatalogue (const juce::String& catalogueText)
{
    std::vector<NoiseInfo> rows {
        { "vinyl", "classics", 420, 0.22f, 0.10f, 1.5f, 0.10f },
        { "tape hiss", "classics", 1500, 0.20f, 0.28f, 2.0f, 0.0f },
        { "air", "classics", 900, 0.42f, 0.07f, 1.0f, 0.0f },
        { "vesk tone", "classics", 1100, 0.14f, 0.05f, 0.7f, 0.0f },
    };

    // Row numbers are 1-based; 5 is the first recording. A bound keeps a damaged text from
    // asking for millions of filler rows.
    constexpr int maxRowNumber = 1024;

    juce::StringArray lines;
    lines.addLines (catalogueText);
    for (const auto& rawLine : lines)
    {
        const auto line = rawLine.trim();
        if (line.isEmpty() || line.startsWith ("#"))
            continue;

        juce::StringArray tokens;
        tokens.addTokens (line, "|", "");
        if (tokens.size() < 8)
            continue;

        const int number = tokens[0].getIntValue();
        // Text without a leading number reads as 0 and stops here; numbers 1 to 4 stop too, so the
        // fixed rows cannot be replaced.
        if (number < 5 || number > maxRowNumber)
            continue;

        // With 4 rows and number 7, two fillers are added and the row lands at index 6.
        while ((int) rows.size() < number - 1)
            rows.push_back ({ "unused", "classics", 900, 0.2f, 0.1f, 1.0f, 0.0f });

        NoiseInfo row { tokens[1], tokens[2], tokens[3].getIntValue(),
                        tokens[4].getFloatValue(), tokens[5].getFloatValue(),
                        tokens[6].getFloatValue(), tokens[7].getFloatValue() };

        // A number already covered overwrites its filler or earlier row, so the last duplicate
        // wins.
        if ((int) rows.size() == number - 1)
            rows.push_back (std::move (row));
        else
            rows[(size_t) (number - 1)] = std::move (row);
    }
    return rows;
}
} // namespace vesk
