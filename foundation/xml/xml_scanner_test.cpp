/*
 * Checks the text scanner in QVXUtl, which works on plain strings and builds no tree, along with
 * the lookup of the JPEG encoder. Two helpers drain the scanner's cursor calls into containers, so
 * a test can compare a whole walk at once. To go down a level, a test takes one element's text,
 * cuts out its inner text and walks that again. Several tests preload outputs with a marker word
 * to show that a failed call leaves them alone.
 */
#include "foundation/xml/xml_scanner.h"

#include "platform/gdi/image_codecs.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

// Copies into a standard string, which can be compared with literals and outlives the CString that
// the scanner keeps overwriting.
std::wstring Str(const CString& s)
{
    return s.GetString();
}

// Mixes the forms the scanner must accept: a declaration, quoted and unquoted attribute values,
// self-closing elements, an empty pair of tags, backslashes and an entity.
const wchar_t kProduction[] =
    L"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    L"<production>\n"
    L"<timeline version=\"2\">\n"
    L"  <track track=\"1\" start=\"0\">\n"
    L"    <video src=\"C:\\rec\\screen.mp4\" start=\"0\" stop=\"1000\"/>\n"
    L"  </track>\n"
    L"  <track track=2 start=\"500\">\n"
    L"    <camera src=\"cam.mp4\" />\n"
    L"    <sound src=\"mic.wav\" volume=\"80\"></sound>\n"
    L"  </track>\n"
    L"</timeline>\n"
    L"<TOC><entry title=\"Intro &amp; more\" time=\"0\">Intro</entry><entry title=\"Chapter 1\" time=\"60000\">More</entry></TOC>\n"
    L"<videoproperties width=\"1280\" height=\"720\" />\n"
    L"</production>\n";

// Every element of a text with its name, in order.
std::vector<std::pair<std::wstring, std::wstring>> Elements(const CString& text)
{
    std::vector<std::pair<std::wstring, std::wstring>> out;
    CString name, element;
    int position = 0;
    // The scanner moves position past each element it returns, so the same variable must go back
    // in. The walk ends at the first failure, even if more elements follow in the text.
    while (QVXUtl::FindNextXmlElement(text, name, position, element))
        out.emplace_back(Str(name), Str(element));
    return out;
}

// With the last argument true, words without a value are skipped. A repeated name would keep its
// last value, as the map entry is overwritten.
std::map<std::wstring, std::wstring> Attributes(const CString& element)
{
    std::map<std::wstring, std::wstring> out;
    CString name, value;
    int position = 0;
    while (QVXUtl::GetNextXmlAttribute(element, name, value, position, true))
        out[Str(name)] = Str(value);
    return out;
}

TEST(XmlScanner, WalksAProductionText)
{
    const auto top = Elements(kProduction);
    // The sizes are asserted rather than expected, because the lines below index the vector and
    // must not run when it is shorter.
    ASSERT_EQ(top.size(), 2u);
    EXPECT_EQ(top[0].first, L"?xml");
    EXPECT_EQ(top[0].second, L"<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    EXPECT_EQ(top[1].first, L"production");

    CString inner;
    ASSERT_TRUE(QVXUtl::GetXmlInnerText(top[1].second.c_str(), inner));
    const auto parts = Elements(inner);
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0].first, L"timeline");
    EXPECT_EQ(parts[1].first, L"TOC");
    EXPECT_EQ(parts[2].first, L"videoproperties");
    EXPECT_EQ(parts[2].second, L"<videoproperties width=\"1280\" height=\"720\" />");
    EXPECT_EQ(Attributes(parts[2].second.c_str()),
              (std::map<std::wstring, std::wstring>{{L"width", L"1280"}, {L"height", L"720"}}));

    // parts holds its own copies, so inner can be reused for the next level without disturbing the
    // elements already collected.
    ASSERT_TRUE(QVXUtl::GetXmlInnerText(parts[0].second.c_str(), inner));
    const auto tracks = Elements(inner);
    ASSERT_EQ(tracks.size(), 2u);
    std::vector<std::wstring> trackNumbers;
    std::vector<std::wstring> sources;
    for (const auto& track : tracks) {
        EXPECT_EQ(track.first, L"track");
        QVXUtl::XmlTagInfo info;
        // The element is itself called track, so this also shows that the lookup finds the
        // attribute and not the element name, and that it ignores case.
        ASSERT_TRUE(QVXUtl::FindXmlTag(track.second.c_str(), L"TRACK", info));
        CString value;
        ASSERT_TRUE(info.GetValue(value));
        trackNumbers.push_back(Str(value));
        ASSERT_TRUE(QVXUtl::GetXmlInnerText(track.second.c_str(), inner));
        for (const auto& media : Elements(inner))
            sources.push_back(media.first + L"=" + Attributes(media.second.c_str())[L"src"]);
    }
    EXPECT_EQ(trackNumbers, (std::vector<std::wstring>{L"1", L"2"}));
    EXPECT_EQ(sources, (std::vector<std::wstring>{L"video=C:\\rec\\screen.mp4", L"camera=cam.mp4", L"sound=mic.wav"}));

    ASSERT_TRUE(QVXUtl::GetXmlInnerText(parts[1].second.c_str(), inner));
    const auto entries = Elements(inner);
    ASSERT_EQ(entries.size(), 2u);
    // The entity comes back as written: the scanner does not decode attribute values.
    EXPECT_EQ(Attributes(entries[0].second.c_str())[L"title"], L"Intro &amp; more");
    ASSERT_TRUE(QVXUtl::GetXmlInnerText(entries[1].second.c_str(), inner));
    EXPECT_EQ(Str(inner), L"More");
}

TEST(XmlScanner, NextElementStopsAtTextItCannotMatch)
{
    struct Case {
        const wchar_t* text;
        std::vector<std::wstring> names;
    };
    // Names pair up without regard to case, and a nested element of the same name does not end the
    // outer one early. A comment, a stray closing tag or an unclosed element at the cursor ends
    // the walk, so the <a/> after the comment is not reported.
    const std::vector<Case> cases = {
        {L"<a>1</a><b/><c x=\"1\">2</c>", {L"a", L"b", L"c"}},
        {L"<A>1</a>", {L"A"}},
        {L"<a><a>in</a></a><a>2</a>", {L"a", L"a"}},
        {L"<!-- note --><a/>", {}},
        {L"</outer><a/>", {}},
        {L"<a>unclosed", {}},
        {L"no tags at all", {}},
        {L"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text, c.text + std::char_traits<wchar_t>::length(c.text)));
        std::vector<std::wstring> names;
        for (const auto& e : Elements(c.text))
            names.push_back(e.first);
        EXPECT_EQ(names, c.names);
    }
    // Position 3 is the end of "<a>" and 99 lies far beyond "<a/>". Both calls must fail without
    // touching the name, and the first must also leave the position as it was.
    CString name = L"kept", element = L"kept";
    int position = 3;
    EXPECT_FALSE(QVXUtl::FindNextXmlElement(L"<a>", name, position, element));
    EXPECT_EQ(position, 3);
    position = 99;
    EXPECT_FALSE(QVXUtl::FindNextXmlElement(L"<a/>", name, position, element));
    EXPECT_EQ(Str(name), L"kept");
}

TEST(XmlScanner, OpeningAndClosingTags)
{
    CString name, tag;
    bool whole = true;
    // The tag starts after the five characters of "text ". With the flag true the result is the
    // offset just past the tag instead: 5 plus the 14 characters of <track id="1"> gives 19.
    EXPECT_EQ(QVXUtl::FindXmlOpeningTag(L"text <track id=\"1\">x</track>", name, false, tag, whole), 5);
    EXPECT_EQ(Str(name), L"track");
    EXPECT_FALSE(whole);
    EXPECT_EQ(QVXUtl::FindXmlOpeningTag(L"text <track id=\"1\">x</track>", name, true, tag, whole), 19);
    EXPECT_EQ(QVXUtl::FindXmlOpeningTag(L"<img src=\"a\"/>", name, false, tag, whole), 0);
    EXPECT_TRUE(whole);
    EXPECT_EQ(Str(tag), L"<img src=\"a\"/>");
    EXPECT_EQ(QVXUtl::FindXmlOpeningTag(L"<?XML version=\"1.0\"?>", name, false, tag, whole), 0);
    EXPECT_TRUE(whole);
    // A closing tag is accepted here too, and its name is reported without the slash.
    EXPECT_EQ(QVXUtl::FindXmlOpeningTag(L"</end>", name, false, tag, whole), 0);
    EXPECT_EQ(Str(name), L"end");
    EXPECT_EQ(QVXUtl::FindXmlOpeningTag(L"<>", name, false, tag, whole), -1);
    EXPECT_EQ(QVXUtl::FindXmlOpeningTag(L"none", name, false, tag, whole), -1);

    const CString nested = L"x><a>1</a><b /></A>tail";
    // Results point at the name inside the tag, not at its bracket: 17 is the A of </A>, 3 the a
    // of the first <a>, and 11 the b of <b />.
    EXPECT_EQ(QVXUtl::FindXmlClosingTag(nested, L"a", true, tag, whole), 17);
    EXPECT_EQ(QVXUtl::FindXmlClosingTag(nested, L"a", false, tag, whole), 3);
    EXPECT_EQ(QVXUtl::FindXmlClosingTag(nested, L"b", false, tag, whole), 11);
    EXPECT_TRUE(whole);
    EXPECT_EQ(Str(tag), L"<b />");
    EXPECT_EQ(QVXUtl::FindXmlClosingTag(nested, L"c", true, tag, whole), -1);
}

TEST(XmlScanner, AttributeLookups)
{
    struct Case {
        const wchar_t* element;
        const wchar_t* attribute;
        const wchar_t* tagText; // null: not found
        const wchar_t* value;   // null: GetValue fails
    };
    // Text inside quotes is never taken for an attribute, and the search ends with the opening
    // tag. Single quotes stay part of the value. An opening quote without its partner still finds
    // the name, but then GetValue fails.
    const std::vector<Case> cases = {
        {L"<track track=\"1\">x</track>", L"track", L"track=\"1\"", L"1"},
        {L"<track track=2 start=\"5\">", L"track", L"track=2", L"2"},
        {L"<track start = \"a b=c\" track=\"3\">", L"Track", L"track=\"3\"", L"3"},
        {L"<track start=\"a track=9\">", L"track", nullptr, nullptr},
        {L"<t x='1'>", L"x", L"x='1'", L"'1'"},
        {L"<t x=\"open", L"x", L"x", nullptr},
        {L"<t>x=\"1\"</t>", L"x", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::wstring(c.element).size());
        QVXUtl::XmlTagInfo info;
        EXPECT_EQ(QVXUtl::FindXmlTag(c.element, c.attribute, info), c.tagText != nullptr);
        if (!c.tagText)
            continue;
        EXPECT_EQ(Str(info.tagText), c.tagText);
        CString value = L"kept";
        EXPECT_EQ(info.GetValue(value), c.value != nullptr);
        EXPECT_EQ(Str(value), c.value ? c.value : L"kept");
    }
    // A value that is already filled in is returned as it stands, with no tag text to take it
    // from.
    QVXUtl::XmlTagInfo preset;
    preset.value = L"given";
    CString value;
    EXPECT_TRUE(preset.GetValue(value));
    EXPECT_EQ(Str(value), L"given");

    // An empty element counts as having no inner text and leaves the output alone, while a single
    // space is returned as text.
    CString inner = L"kept";
    EXPECT_FALSE(QVXUtl::GetXmlInnerText(L"<a></a>", inner));
    EXPECT_FALSE(QVXUtl::GetXmlInnerText(L"no signs", inner));
    EXPECT_EQ(Str(inner), L"kept");
    EXPECT_TRUE(QVXUtl::GetXmlInnerText(L"<a> </a>", inner));
    EXPECT_EQ(Str(inner), L" ");
}

TEST(XmlScanner, NextAttributeWithAndWithoutBareWords)
{
    const CString tag = L"<text bold x=\"1 = 2\" y=3 z=\"unclosed/>";
    auto walk = [&](bool valuesRequired) {
        std::vector<std::pair<std::wstring, std::wstring>> out;
        CString name, value;
        int position = 0;
        while (QVXUtl::GetNextXmlAttribute(tag, name, value, position, valuesRequired)) {
            out.emplace_back(Str(name), Str(value));
            // Cleared after each pair, so a bare word such as bold cannot appear with the value of
            // the attribute before it.
            value = L"";
        }
        return out;
    };
    using Pairs = std::vector<std::pair<std::wstring, std::wstring>>;
    // z's value has no closing quote, so the scan goes on with the word after "=".
    EXPECT_EQ(walk(true), (Pairs{{L"x", L"1 = 2"}, {L"y", L"3"}}));
    EXPECT_EQ(walk(false), (Pairs{{L"bold", L""}, {L"x", L"1 = 2"}, {L"y", L"3"}, {L"\"unclosed/", L""}}));

    CString name, value;
    int position = 5;
    // Offset 9 is the start of the second tag, <c d="2">. The scan must not read on from there,
    // and the position stays put.
    EXPECT_FALSE(QVXUtl::GetNextXmlAttribute(L"<a b=\"1\"><c d=\"2\">", name, value, position = 9, true));
    EXPECT_EQ(position, 9);
    EXPECT_FALSE(QVXUtl::GetNextXmlAttribute(L"<a>", name, value, position = 2, true));
    EXPECT_FALSE(QVXUtl::GetNextXmlAttribute(L"<a>", name, value, position = 10, true));
    EXPECT_TRUE(QVXUtl::GetNextXmlAttribute(L"<a last=>", name, value, position = 0, true));
    EXPECT_EQ(Str(value), L"last");
}

TEST(XmlScanner, JpegEncoderIsFoundUnlessTheListIsEmpty)
{
    UINT count = 0, size = 0;
    ASSERT_EQ(Gdiplus::GetImageEncodersSize(&count, &size), Gdiplus::Ok);
    // The size is in bytes and exceeds the array of records, since the strings they point to, such
    // as MimeType, lie in the same block. The buffer must therefore outlive every use of encoders.
    std::vector<unsigned char> buffer(size);
    auto* encoders = reinterpret_cast<Gdiplus::ImageCodecInfo*>(buffer.data());
    ASSERT_EQ(Gdiplus::GetImageEncoders(count, size, encoders), Gdiplus::Ok);

    CLSID clsid{};
    const int index = QVXUtl::GetImageEncoderClsid(&clsid);
    // Asserted before the index is used, as -1 means that no encoder was found.
    ASSERT_GE(index, 0);
    EXPECT_EQ(std::wstring(encoders[index].MimeType), L"image/jpeg");
    EXPECT_EQ(clsid, encoders[index].Clsid);

    // The switch outlasts this call, so it must be turned off again for later tests. The check
    // between is an EXPECT, which lets the reset run even when it fails.
    Gdiplus::Testing::SetNoImageEncoders(true);
    EXPECT_EQ(QVXUtl::GetImageEncoderClsid(&clsid), -1);
    Gdiplus::Testing::SetNoImageEncoders(false);
}

} // namespace
