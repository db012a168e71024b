/*
 * Compares EscapeXmlText and MakeXmlElement with fixed results, then feeds their output to
 * CXmlParser and reads it back. The second way shows that the entities written are ones the parser
 * resolves.
 */
#include "foundation/xml/xml_escape.h"

#include "foundation/xml/xml_parser.h"

#include <gtest/gtest.h>

namespace {

TEST(EscapeXmlText, ReplacesTheFiveMarkupCharactersAndOnlyCrLfPairs)
{
    // The line-end cases fix how pairs are found: in "\n\r\n\r" only the middle two characters
    // form one, and "\r\r\n\n" keeps its first CR and its last LF.
    const struct {
        const wchar_t* text;
        const wchar_t* escaped;
    } cases[] = {
        {L"", L""},
        {L"plain text", L"plain text"},
        {L"a&b", L"a&amp;b"},
        {L"<tag>", L"&lt;tag&gt;"},
        {L"say \"hi\" & 'bye'", L"say &quot;hi&quot; &amp; &apos;bye&apos;"},
        // An existing entity is escaped again, never kept.
        {L"&amp;", L"&amp;amp;"},
        {L"line1\r\nline2", L"line1&#xA;line2"},
        {L"lone\rcr and lone\nlf", L"lone\rcr and lone\nlf"},
        {L"\n\r\n\r", L"\n&#xA;\r"},
        {L"\r\r\n\n", L"\r&#xA;\n"},
        {L"caf\u00E9 \U0001F600", L"caf\u00E9 \U0001F600"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EscapeXmlText(c.text), CString(c.escaped)) << CString(c.text).GetString();
}

TEST(EscapeXmlText, ParsesBackToTheTextBetweenTags)
{
    // Holds all five escaped characters, so a single entity left unresolved makes the comparison
    // fail.
    const CString text = L"A&B <c> \"d\" 'e' > f";
    XmlParsing::CXmlParser parser(L"<v>" + EscapeXmlText(text) + L"</v>");
    CString value;
    ASSERT_TRUE(parser.GetValue(L"/v/text()", value));
    EXPECT_EQ(value, text);
}

TEST(MakeXmlElement, WrapsTheEscapedValueInAnElementThatParsesBack)
{
    EXPECT_EQ(MakeXmlElement(L"TOCTitle", L"a<b & 'c'"), CString(L"<TOCTitle>a&lt;b &amp; &apos;c&apos;</TOCTitle>"));
    EXPECT_EQ(MakeXmlElement(L"Notes", L""), CString(L"<Notes></Notes>"));
    // The carriage return is lost on the way, so the expected text differs from this one.
    const CString text = L"Line one\r\nline \"two\" > 1";
    XmlParsing::CXmlParser parser(MakeXmlElement(L"v", text));
    CString value;
    ASSERT_TRUE(parser.GetValue(L"/v/text()", value));
    EXPECT_EQ(value, CString(L"Line one\nline \"two\" > 1")) << "the pair comes back as one line feed";
}

} // namespace
