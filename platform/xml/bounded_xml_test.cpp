#include "platform/xml/bounded_xml.h"

#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace {

using BoundedXml::Outcome;
using Vorlane::Testing::CurrentRoot;
using Vorlane::Testing::WriteFile;

std::string Nested(int depth)
{
    std::string xml;
    for (int i = 0; i < depth; ++i)
        xml += "<a>";
    for (int i = 0; i < depth; ++i)
        xml += "</a>";
    return xml;
}

// Each document ends inside a multi-byte sequence; the text before the lead
// byte is long enough that the parser's look past it would leave a buffer
// holding only the text and one NUL.
TEST(BoundedXmlCutText, TextEndingInsideAUtf8SequenceIsRefusedFromTextAndFile)
{
    const std::string x24(24, 'x');
    const std::string x25(25, 'x');
    const std::string cases[] = {
        "<a>" + x24 + "\xC6",        // element text, two-byte lead
        "<a b=\"" + x25 + "\xC6",    // attribute value
        "<a>" + x24 + "\xE2\x82",    // three-byte sequence cut after two
        "<a b='" + x25 + "\xF0\x9F", // four-byte sequence cut after two
        "<a>&" + x24 + "\xF0",       // inside an entity
        "<a><!--" + x24 + "\xF0",    // inside a comment
        "<a><![CDATA[" + x24 + "\xE2", // inside a CDATA section
        "<a" + x24 + "\xC6",         // inside an element name
        "<?xml version=\"1.0\"?>\r\n<a>" + x24 + "\xF0", // after a declaration and CR LF
        "\xF0",                      // nothing else
    };
    const auto file = CurrentRoot() / "cut.xml";
    for (const std::string& xml : cases) {
        SCOPED_TRACE(xml);
        TiXmlDocument document;
        const BoundedXml::Result parsed = BoundedXml::Parse(document, xml);
        EXPECT_EQ(parsed.outcome, Outcome::Malformed);
        EXPECT_FALSE(parsed);
        EXPECT_EQ(document.FirstChild(), nullptr);
        EXPECT_FALSE(BoundedXml::Describe(parsed, document).empty());

        WriteFile(file, xml);
        const BoundedXml::Result loaded = BoundedXml::LoadFile(document, file.string());
        EXPECT_EQ(loaded.outcome, Outcome::Malformed);
        EXPECT_EQ(document.FirstChild(), nullptr);
    }
}

// Text read in place: a cut sequence followed by ASCII to the end, and the
// same text handed over to be changed. Both read as a padded copy of the text
// reads, and (under valgrind) nothing past the text's own NUL.
TEST(BoundedXmlCutText, ACutSequenceBeforeAnAsciiTailReadsAsAPaddedCopy)
{
    const std::string x24(24, 'x');
    const std::string cases[] = {
        "<a>" + x24 + "\xF0</a>    ",
        "<a b=\"" + x24 + "\xE2\">text</a>",
        "<a>" + x24 + "\xC6" + "12345678",
        "<a><b c='\xF0'/>" + x24 + "</a>",
        "<a>" + x24 + "</a>",
    };
    for (const std::string& xml : cases) {
        SCOPED_TRACE(xml);
        std::string padded = xml;
        padded.append(BoundedXml::kParsePadding, '\0');
        TiXmlDocument reference;
        reference.Parse(padded.c_str(), nullptr, TIXML_ENCODING_UTF8);
        TiXmlPrinter expected;
        reference.Accept(&expected);

        const std::string exact(xml.data(), xml.size());
        TiXmlDocument inPlace;
        const BoundedXml::Result parsed = BoundedXml::Parse(inPlace, exact);
        EXPECT_EQ(static_cast<bool>(parsed), !reference.Error());
        EXPECT_EQ(BoundedXml::Describe(parsed, inPlace), reference.Error() ? reference.ErrorDesc() : "");
        TiXmlPrinter printed;
        inPlace.Accept(&printed);
        EXPECT_EQ(printed.Str(), reference.Error() ? "" : expected.Str());

        TiXmlDocument moved;
        EXPECT_EQ(static_cast<bool>(BoundedXml::Parse(moved, std::string(exact))), !reference.Error());
        TiXmlPrinter printedMoved;
        moved.Accept(&printedMoved);
        EXPECT_EQ(printedMoved.Str(), printed.Str());
    }
}

TEST(BoundedXmlCutText, CompleteSequencesAtTheEndReadAsBefore)
{
    TiXmlDocument document;
    ASSERT_TRUE(BoundedXml::Parse(document, "<a b=\"\xF0\x9F\x8E\x93\">caf\xC3\xA9</a>"));
    ASSERT_NE(document.RootElement(), nullptr);
    EXPECT_STREQ(document.RootElement()->GetText(), "caf\xC3\xA9");
    EXPECT_STREQ(document.RootElement()->Attribute("b"), "\xF0\x9F\x8E\x93");
}

TEST(BoundedXmlDepth, NestingUpToTheLimitParsesAndDeeperIsRefusedUnparsed)
{
    const struct {
        std::string xml;
        int limit;
        Outcome outcome;
    } cases[] = {
        {Nested(BoundedXml::kMaxDepth), BoundedXml::kMaxDepth, Outcome::Parsed},
        {Nested(BoundedXml::kMaxDepth + 1), BoundedXml::kMaxDepth, Outcome::TooDeep},
        {Nested(3), 3, Outcome::Parsed},
        {Nested(4), 3, Outcome::TooDeep},
        // Self-closing tags, comments, CDATA and quoted ">" add no depth.
        {"<a><b><c/><c/><c/></b></a>", 2, Outcome::Parsed},
        {"<a><!-- <b><b><b> --></a>", 1, Outcome::Parsed},
        {"<a><![CDATA[<b><b><b>]]></a>", 1, Outcome::Parsed},
        {"<a x=\"<b>\" y='>'><b/></a>", 1, Outcome::Parsed},
        // Tags longer than the scanner's 16-byte steps, quotes across a step.
        {"<a x=\"0123456789abcdefghij><c><c><c>\" y='0123456789abcdef>'><b/></a>", 1, Outcome::Parsed},
        {"<a><b long=\"0123456789abcdefghijklmn\"/><b second='0123456789abcdefghijklm'/></a>", 1, Outcome::Parsed},
        {"<a><b long=\"0123456789abcdefghijklmn\"><b second='0123456789abcdefghijklm'></b></b></a>", 2,
         Outcome::TooDeep},
        // Far deeper than any stack would take, refused before TinyXML recurses.
        {Nested(200000), BoundedXml::kMaxDepth, Outcome::TooDeep},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xml.substr(0, 60));
        TiXmlDocument document;
        const BoundedXml::Result result = BoundedXml::Parse(document, c.xml, c.limit);
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_EQ(document.RootElement() != nullptr, c.outcome == Outcome::Parsed);
    }
    TiXmlDocument document;
    const BoundedXml::Result deep = BoundedXml::Parse(document, Nested(4), 3);
    EXPECT_EQ(BoundedXml::Describe(deep, document), "elements nested deeper than 3");
}

TEST(BoundedXmlText, LineEndsAreNormalisedAndTheByteOrderMarkIsReported)
{
    TiXmlDocument document;
    // CDATA keeps its text as it is, so it shows what the parser was handed.
    BoundedXml::Result result = BoundedXml::Parse(document, "<a><![CDATA[one\r\ntwo\rthree\n]]></a>");
    ASSERT_TRUE(result);
    EXPECT_FALSE(result.byteOrderMark);
    EXPECT_STREQ(document.RootElement()->GetText(), "one\ntwo\nthree\n");

    result = BoundedXml::Parse(document, "\xEF\xBB\xBF<b/>");
    ASSERT_TRUE(result);
    EXPECT_TRUE(result.byteOrderMark);
    EXPECT_EQ(document.RootElement()->ValueStr(), "b");
}

TEST(BoundedXmlText, AFailedParseLeavesNothingOfTheDocumentBefore)
{
    TiXmlDocument document;
    ASSERT_TRUE(BoundedXml::Parse(document, "<old><kept/></old>"));
    const BoundedXml::Result result = BoundedXml::Parse(document, "<a><b/><c>");
    EXPECT_EQ(result.outcome, Outcome::Malformed);
    EXPECT_TRUE(document.Error());
    EXPECT_EQ(document.FirstChild(), nullptr);
    EXPECT_EQ(BoundedXml::Describe(result, document), document.ErrorDesc());

    ASSERT_TRUE(BoundedXml::Parse(document, "<new/>"));
    EXPECT_FALSE(document.Error());
    EXPECT_EQ(document.RootElement()->ValueStr(), "new");
    EXPECT_EQ(document.RootElement()->NextSibling(), nullptr);
}

TEST(BoundedXmlFile, ReadsAWholeFileAndReportsOnesItCannotRead)
{
    const auto file = CurrentRoot() / "doc.xml";
    WriteFile(file, "\xEF\xBB\xBF<doc>\r\n  <item n=\"1\"/>\r\n</doc>\r\n");
    TiXmlDocument document;
    const BoundedXml::Result loaded = BoundedXml::LoadFile(document, file.string());
    ASSERT_TRUE(loaded) << BoundedXml::Describe(loaded, document);
    EXPECT_TRUE(loaded.byteOrderMark);
    ASSERT_NE(document.RootElement(), nullptr);
    EXPECT_STREQ(document.RootElement()->FirstChildElement("item")->Attribute("n"), "1");

    const struct {
        std::string path;
        int error;
    } unreadable[] = {
        {(CurrentRoot() / "missing.xml").string(), ENOENT},
        {CurrentRoot().string(), EISDIR},
    };
    for (const auto& c : unreadable) {
        SCOPED_TRACE(c.path);
        const BoundedXml::Result result = BoundedXml::LoadFile(document, c.path);
        EXPECT_EQ(result.outcome, Outcome::Unreadable);
        EXPECT_EQ(result.error, c.error);
        EXPECT_EQ(document.FirstChild(), nullptr);
        EXPECT_EQ(BoundedXml::Describe(result, document), std::strerror(c.error));
    }
}

} // namespace
