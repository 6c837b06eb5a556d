#include "common/SafeXml.h"

#include <gtest/gtest.h>
#include <chrono>
#include <future>

namespace
{
std::unique_ptr<juce::XmlElement> parse (const std::string& text)
{
    return vesk::parseOutsideXml (text.data(), text.size());
}
} // namespace

TEST (SafeXml, OurOwnTextParses)
{
    const auto xml = parse ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <A name=\"a &amp; b &lt;c&gt; &quot;d&quot; &apos;e&apos; &#10;&#x41;\"/>");
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("name"), "a & b <c> \"d\" 'e' \nA");
}

TEST (SafeXml, TextThatWouldTrapTheParserIsRefused)
{
    // Each of these was found by fuzzing or is its close relative: an entity without its ";"
    // (the parser never returns), bytes that are not UTF-8 at the end (it reads past the
    // text), and a document type with entities (expanded without bound).
    const std::string cases[] = {
        "<MOD9LATION>\xc3\xb2OD<?AT?> &ftarget=\"balance\" depth=\"-0.5\"/><MOD lfo=\"1\" taN#rget.=\"mix\"",
        "<A>&amp</A>",
        "<A>&#12</A>",
        "<A>&#x;</A>",
        "<A>&unknown;</A>",
        "<A b=\"1\"/>\xfe\xfe",
        "<!DOCTYPE a [<!ENTITY x \"xx\">]><a>&x;</a>",
        "<MD><MOD MOD9LAT\"E/><MOD lfoIOJ>\xc3\xb2OD<?AT?> e> e",
        "<A><!-- a </A>",           // a comment that never ends
        "<A><!-- a -- b --></A>",   // "--" inside a comment
        "<A><M/OLLDAT\"><\xc0\xb0I!oIoT\"></A>", // an overlong form the framework's check lets through
        "<A b=\"\xed\xa0\x80\"/>",                // a surrogate
    };
    for (const auto& text : cases)
    {
        auto result = std::async (std::launch::async, [text] { return parse (text) == nullptr; });
        ASSERT_EQ (result.wait_for (std::chrono::seconds (20)), std::future_status::ready) << text;
        EXPECT_TRUE (result.get()) << text;
    }
}

TEST (SafeXml, OrdinaryExponentsAndNamesWithLettersParse)
{
    const auto xml = parse ("<A depth=\"1e-05\" big=\"3.5E+38\" name=\"one e two 12e\"/>");
    ASSERT_NE (xml, nullptr);
    EXPECT_DOUBLE_EQ (xml->getDoubleAttribute ("depth"), 1e-05);
}

TEST (SafeXml, DeepNestingIsRefusedBeforeItOverflowsTheStack)
{
    const auto nested = [] (int levels) {
        std::string text;
        for (int i = 0; i < levels; ++i)
            text += "<a x=\"/>\">";
        for (int i = 0; i < levels; ++i)
            text += "<b/></a>";
        return text;
    };
    EXPECT_NE (parse (nested (64)), nullptr);
    EXPECT_EQ (parse (nested (65)), nullptr);
    EXPECT_EQ (parse (nested (500000)), nullptr); // crashed the parser
}

// Only values read as numbers can overflow the framework's number reading, and those go through
// readOutsideNumber: a name holding a digit, an "e" and many digits is text like any other.
TEST (SafeXml, NamesLikeNumbersAndCommentsParse)
{
    const char* names[] = { "take2e20240115", "IR 3e1234567 hall", "5e123456789abcdef0", "9e99999999999" };
    for (const auto* name : names)
    {
        const auto text = std::string ("<?xml version=\"1.0\"?> <!-- saved by hand --><A name=\"") + name
                          + "\"><!-- a note, with & and <tags> --><B/></A><!-- end -->";
        const auto xml = parse (text);
        ASSERT_NE (xml, nullptr) << text;
        EXPECT_EQ (xml->getStringAttribute ("name"), name);
        EXPECT_NE (xml->getChildByName ("B"), nullptr);
    }
}

TEST (SafeXml, NumbersFromOutsideAreReadWithoutTrustingThem)
{
    const struct
    {
        juce::var value;
        bool trusted;
        double expected;
    } cases[] = {
        { "0.3e11111111111111111111", false, 0.0 }, // overflows the framework's reading
        { "1e309", false, 0.0 },
        { "-1e309", false, 0.0 },
        { "nan", false, 0.0 },
        { "-Inf", false, 0.0 },
        { std::numeric_limits<double>::infinity(), false, 0.0 },
        { "1e-99999999999", true, 0.0 }, // underflows to zero
        { " -2.5e2x", true, -250.0 },
        { "take2e20240115", true, 0.0 }, // no leading number
        { "", true, 0.0 },
        { juce::var(), true, 0.0 },
        { 0.75, true, 0.75 },
        { 3, true, 3.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.value.isString() ? c.value.toString().toStdString() : std::to_string ((double) c.value));
        double value = -1.0;
        EXPECT_EQ (vesk::readOutsideNumber (c.value, value), c.trusted);
        EXPECT_EQ (value, c.expected);
    }
}

TEST (SafeXml, BinaryWrapperIsReadWithinItsData)
{
    juce::MemoryBlock blob;
    blob.append ("VC2!", 4);
    const juce::uint32 length = 1000; // more than follows
    blob.append (&length, 4);
    blob.append ("<A x=\"2\"/>", 10);
    const auto xml = vesk::parseXmlFromBinary (blob.getData(), (int) blob.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getIntAttribute ("x"), 2);
    EXPECT_EQ (vesk::parseXmlFromBinary (blob.getData(), 8), nullptr);
}

TEST (SafeXml, OnlyOneLeadingDeclarationIsAllowed)
{
    const struct
    {
        std::string text;
        bool parses;
    } cases[] = {
        { "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<A b=\"1\"/>\r\n", true },
        { " \r\n\t<?xml version=\"1.0\"?><A/>", true },
        { "<A b=\"?&gt; &lt;\"/>", true },
        { "<?xml version=\"1.0\"?><A/><?pi x?>", false },
        { "<?xml version=\"1.0\"?><?xml version=\"1.0\"?><A/>", false },
        { "<?xml version=\"1.0\"?><!-- note --><A/>", true }, // a well-formed comment is skipped
        { "<?xml version=\"1.0\" <A/>", false },
        { "<A/><?xml version=\"1.0\"?>", false },
        { "<A><![CDATA[x]]></A>", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (parse (c.text) != nullptr, c.parses) << c.text;
}

// The framework's parser returns an element for some text that is no whole document (cut after
// an opening tag or a complete attribute, inside a closing tag): each such text is refused, so
// a state or preset cut short never loads as a smaller one.
TEST (SafeXml, OnlyWholeWellFormedDocumentsParse)
{
    const std::string whole = "<?xml version=\"1.0\"?> <R a=\"1\" b='2'><P><Q id=\"x\" v=\"&lt;0.5&gt;\"/></P>t&amp;u<S/></R>";
    for (size_t n = 0; n < whole.size(); ++n)
        EXPECT_EQ (parse (whole.substr (0, n)), nullptr) << whole.substr (0, n);
    EXPECT_NE (parse (whole), nullptr);
    EXPECT_NE (parse (whole + " \r\n"), nullptr);

    const char* refused[] = {
        "<R a=\"1\"b=\"2\"/>",        // no space between attributes
        "<R a=\"1\" a=\"2\"/>",       // an attribute twice
        "<R a=1/>",                   // unquoted
        "<R a=\"<\"/>",               // "<" in a value
        "<R><P></R></P>",             // closed out of order
        "<R></R><S/>",                // two roots
        "<R/>x",                      // text after the root
        "x<R/>",                      // text before it
        "<R>\x01</R>",                // a control character
        "<1R/>",                      // a name that starts with a digit
        "<R></R >x",
    };
    for (const auto* text : refused)
        EXPECT_EQ (parse (text), nullptr) << text;
}

TEST (SafeXml, WholeNumbersOnlyAreReadAsSuch)
{
    const struct
    {
        juce::var value;
        bool whole;
        double expected;
    } cases[] = {
        { "0.5", true, 0.5 }, { " -2.5e2 ", true, -250.0 }, { "1.", true, 1.0 }, { ".5", true, 0.5 },
        { 3, true, 3.0 },     { "0.5x", false, 0.0 },      { "0,5", false, 0.0 }, { "", false, 0.0 },
        { "e5", false, 0.0 }, { "1e", false, 0.0 },        { "nan", false, 0.0 }, { juce::var(), false, 0.0 },
        { "1e400", false, 0.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.value.toString().toStdString());
        double value = -1.0;
        EXPECT_EQ (vesk::readWholeNumber (c.value, value), c.whole);
        if (c.whole)
        {
            EXPECT_EQ (value, c.expected);
        }
    }
}
