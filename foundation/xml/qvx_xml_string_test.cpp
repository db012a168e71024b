/*
 * Fixes what QVXXmlString writes for each type code and how its searches read such text back. The
 * writing tests build text with AddElement, OpenElement and CloseElement and compare it whole,
 * line breaks and indents included. The reading tests pass a position in and out: a hit leaves it
 * on the last character of what was read, a ">" or a closing quote, so the next call goes on from
 * there, and a miss must leave it alone. The locale test does its work in a child process and
 * reports through the exit code.
 */
#include "foundation/xml/qvx_xml_string.h"

#include "testing/child_process.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace {

using Value = QVXXmlString::Value;

// As a std::wstring the text compares by content with a wide literal in EXPECT_EQ.
std::wstring Str(const CString& s)
{
    return s.GetString();
}

TEST(QVXXmlStringAdd, FormatsEachTypeCodeAndRefusesOthers)
{
    struct Case {
        int code;
        Value value;
        int precision;
        const wchar_t* line; // null: refused
    };
    // The code, not the C++ type, decides the form: code 3 prints signed, so 4294967295 becomes
    // -1, while code 4 prints unsigned, so -1 becomes 4294967295. Codes 5 and 9 print hex, 9
    // padded to eight digits. Text is written as given, so "%d" is no format and "&amp;" is not
    // escaped again. A value of a type that does not suit the code is refused, such as a number
    // for code 1 or an int for code 7, and a precision of -1 gives the same two decimals as 2.
    const std::vector<Case> cases = {
        {0, {}, 2, L"<Value></Value>\n"},
        {1, CString(L"a &amp; b"), 2, L"<Value>a &amp; b</Value>\n"},
        {8, CString(L"%d"), 2, L"<Value>%d</Value>\n"},
        {11, CString(L"t"), 2, L"<Value>t</Value>\n"},
        {16, CString(L""), 2, L"<Value></Value>\n"},
        {18, CString(L"\u00e9"), 2, L"<Value>\u00e9</Value>\n"},
        {2, -5, 2, L"<Value>-5</Value>\n"},
        {3, std::uint32_t{4294967295u}, 2, L"<Value>-1</Value>\n"},
        {10, 0, 2, L"<Value>0</Value>\n"},
        {4, -1, 2, L"<Value>4294967295</Value>\n"},
        {6, std::uint32_t{12}, 2, L"<Value>12</Value>\n"},
        {5, 255, 2, L"<Value>0xFF</Value>\n"},
        {5, -1, 2, L"<Value>0xFFFFFFFF</Value>\n"},
        {9, 255, 2, L"<Value>0x000000FF</Value>\n"},
        {7, 2.5, 2, L"<Value>2.50</Value>\n"},
        {7, 2.5, -1, L"<Value>2.50</Value>\n"},
        {7, 1.23456, 3, L"<Value>1.235</Value>\n"},
        {7, -0.5, 0, L"<Value>-0</Value>\n"},
        {17, std::int64_t{-9000000000}, 2, L"<Value>-9000000000</Value>\n"},
        {19, 5, 2, L"<Value>5</Value>\n"},
        {19, std::uint32_t{4294967295u}, 2, L"<Value>4294967295</Value>\n"},
        {20, 1, 2, nullptr},
        {-1, 1, 2, nullptr},
        {0, 5, 2, nullptr},
        {1, 5, 2, nullptr},
        {2, CString(L"5"), 2, nullptr},
        {2, std::int64_t{5}, 2, nullptr},
        {5, 2.0, 2, nullptr},
        {7, 5, 2, nullptr},
        {17, 2.0, 2, nullptr},
        {17, CString(L"5"), 2, nullptr},
    };
    // A fresh object for each case, so that a refused value can be seen to leave the text empty
    // and not half written.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        QVXXmlString xml;
        xml.SetPrecision(c.precision);
        EXPECT_EQ(xml.AddElement(L"Value", c.code, c.value), c.line != nullptr);
        EXPECT_EQ(Str(xml.GetText()), c.line ? c.line : L"");
    }
}

TEST(QVXXmlStringAdd, WithoutFormattingThereAreNoLineBreaksOrIndents)
{
    QVXXmlString xml;
    // The unit is set so that the missing indents below are due to SetFormatting(false) and not to
    // an empty unit.
    xml.SetIndentUnit(L"  ");
    xml.SetFormatting(false);
    xml.OpenElement(L"a");
    xml.AddElement(L"b", 2, 1);
    xml.CloseElement(L"a");
    EXPECT_EQ(Str(xml.GetText()), L"<a><b>1</b></a>");
}

// Runs in a child, since it changes the process locale.
int DoubleUnderDecimalCommaLocale()
{
    // setlocale returns null for a name the system does not have, so the first installed one is
    // taken; the spelling of the UTF-8 suffix differs between systems.
    const char* const names[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "de_DE"};
    const char* chosen = nullptr;
    for (const char* name : names)
        if (std::setlocale(LC_ALL, name)) {
            chosen = name;
            break;
        }
    if (!chosen) {
        // Build one in the test's root when the system has none.
        const std::string folder = (Vorlane::Testing::CurrentRoot() / "locale").string();
        const std::string target = folder + "/de_DE.UTF-8";
        std::filesystem::create_directories(folder);
        // Compiles the de_DE definition with the UTF-8 character map into target. The folder above
        // it goes into LOCPATH, since glibc looks there for a subfolder named like the locale.
        const char* argv[] = {"localedef", "-i", "de_DE", "-f", "UTF-8", target.c_str(), nullptr};
        pid_t pid = 0;
        // Only a failure to start is seen here. A localedef that starts and then fails shows up in
        // the setlocale call further down, which does not find the locale.
        if (::posix_spawnp(&pid, "localedef", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0)
            return 77;
        int status = 0;
        ::waitpid(pid, &status, 0);
        ::setenv("LOCPATH", folder.c_str(), 1);
        if (!std::setlocale(LC_ALL, "de_DE.UTF-8"))
            return 77;
    }
    // Proves that the locale is in force: unless 1.5 prints as "1,5", the check of the double
    // below would pass without testing anything.
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    if (std::string(probe) != "1,5")
        return 77;
    // From here on the results tell the parent what failed: 1 the adding, 2 the text, 3 a process
    // locale that did not survive the call.
    QVXXmlString xml;
    if (!xml.AddElement(L"Value", 7, 2.5))
        return 1;
    if (Str(xml.GetText()) != L"<Value>2.50</Value>\n")
        return 2;
    // The process locale is left as it was.
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    return std::string(probe) == "1,5" ? 0 : 3;
}

TEST(QVXXmlStringAdd, DoubleUsesAPointUnderADecimalCommaLocale)
{
    const int result = Vorlane::Testing::RunInChild(DoubleUnderDecimalCommaLocale);
    // 77 covers a missing locale, a localedef that does not start and a probe without a comma, so
    // such a machine skips the test and does not fail it.
    if (result == 77)
        GTEST_SKIP() << "no decimal-comma locale available";
    EXPECT_EQ(result, 0);
}

TEST(QVXXmlStringAdd, NestedElementsIndentByLevel)
{
    QVXXmlString xml;
    xml.SetIndentUnit(L"    ");
    EXPECT_TRUE(xml.OpenElement(L"CrossBar"));
    EXPECT_TRUE(xml.OpenElement(L"CrossBar"));
    xml.AddElement(L"XBarVidIn", 5, 1);
    EXPECT_EQ(xml.GetLevel(), 2);
    EXPECT_TRUE(xml.CloseElement(L"CrossBar"));
    xml.AddElement(L"XBarVidOut", 5, 2);
    xml.CloseElement(L"CrossBar");
    // Each line is indented by its level times the unit: XBarVidIn stands at level 2, two units of
    // four blanks, so eight. An end tag is written at the level of its start tag, which is why the
    // inner "</CrossBar>" has four.
    EXPECT_EQ(Str(xml.GetText()), L"<CrossBar>\n"
                                  L"    <CrossBar>\n"
                                  L"        <XBarVidIn>0x1</XBarVidIn>\n"
                                  L"    </CrossBar>\n"
                                  L"    <XBarVidOut>0x2</XBarVidOut>\n"
                                  L"</CrossBar>\n");
    // Both elements are closed, so the level is 0 again; adding 3 gives level 3, and three units
    // of four blanks make twelve.
    EXPECT_EQ(xml.AddIndent(3), 3);
    EXPECT_EQ(Str(xml.GetIndent()), L"            ");
    // Reset takes the level from 3 back to 0 but keeps the indent unit and the text already
    // written.
    xml.Reset();
    EXPECT_EQ(xml.GetLevel(), 0);
    EXPECT_EQ(xml.GetPrecision(), 2);
    EXPECT_TRUE(xml.GetFormatting());
    EXPECT_EQ(Str(xml.GetIndentUnit()), L"    ");
    EXPECT_FALSE(xml.GetText().IsEmpty());
}

TEST(QVXXmlStringRead, FindElementTextMatchesNestedNamesakes)
{
    QVXXmlString xml;
    // The first "<a>" belongs to the second "</a>": the depth is 1 at the start, 2 at the inner
    // "<a>", 1 at its end and 0 at the next "</a>". Stopping at the first "</a>" would cut the
    // text after "inner".
    xml.SetText(L"<r><a><b>1</b><a>inner</a><c /></a><a>second</a><a/></r>");
    CString text;
    int position = 0;
    ASSERT_TRUE(xml.FindElementText(L"<a>", text, position));
    EXPECT_EQ(Str(text), L"<b>1</b><a>inner</a><c />");
    // The position rests on the last character of the end tag. The next search therefore starts
    // behind the whole first element and finds "second", not the nested "inner".
    EXPECT_EQ(xml.GetText().GetAt(position), L'>');
    EXPECT_EQ(Str(xml.GetText().Mid(position - 3, 4)), L"</a>");
    ASSERT_TRUE(xml.FindElementText(L"a", text, position));
    EXPECT_EQ(Str(text), L"second");
    // "<a/>" is not a start tag of "a".
    const int before = position;
    EXPECT_FALSE(xml.FindElementText(L"a", text, position));
    EXPECT_EQ(position, before);
    // An empty name is refused, bare or in brackets; without that rule it could match any tag.
    EXPECT_FALSE(xml.FindElementText(L"", text, position));
    EXPECT_FALSE(xml.FindElementText(L"<>", text, position));
    position = 0;
    EXPECT_FALSE(xml.FindElementText(L"missing", text, position));
    EXPECT_EQ(position, 0);
}

TEST(QVXXmlStringRead, ReadsValuesByTypeCode)
{
    struct Case {
        const wchar_t* text;
        int code;
        bool ok;
        std::int32_t value;
    };
    // Codes 2, 4 and 10 take decimal digits, or hex after "0x"; code 5 reads hex even without the
    // prefix, so "FF" gives 255. Leading blanks and a tail after the number are ignored: " -7
    // tail" gives -7. 4294967295 has all 32 bits set and so reads as -1 in a signed variable.
    // Codes 1, 7, 17 and 20 are refused although "1" is a number.
    const std::vector<Case> cases = {
        {L"0x1A", 2, true, 26},      {L"0X1a", 10, true, 26},  {L"42", 3, true, 42},
        {L" -7 tail", 2, true, -7},  {L"4294967295", 4, true, -1}, {L"0x10", 4, true, 16},
        {L"-1", 6, true, -1},        {L"FF", 5, true, 255},    {L"0xFFFFFFFF", 5, true, -1},
        {L"0x000000FF", 9, true, 255}, {L"abc", 2, false, 0},  {L"", 2, false, 0},
        {L"1", 1, false, 0},         {L"1", 7, false, 0},      {L"1", 17, false, 0},
        {L"1", 20, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        QVXXmlString xml;
        xml.SetText(CString(L"<Type><Value>") + c.text + L"</Value></Type>");
        std::int32_t value = 0;
        int position = 0;
        // The element is present in each of these texts, so a failure comes from its content or
        // from the code. The position must stay at 0 even then, though the search itself had a
        // hit.
        EXPECT_EQ(xml.ReadElementValue(L"Value", &value, position, c.code), c.ok) << Str(c.text);
        if (c.ok) {
            EXPECT_EQ(value, c.value);
            EXPECT_GT(position, 0);
        } else {
            EXPECT_EQ(position, 0);
        }
    }
    QVXXmlString xml;
    xml.SetText(L"<Value>0xFFFFFFFF</Value>");
    std::uint32_t bits = 0;
    int position = 0;
    EXPECT_TRUE(xml.ReadElementValue(L"Value", &bits, position, 5));
    EXPECT_EQ(bits, 0xFFFFFFFFu);
    // The cast gives the null pointer a type, since a bare nullptr would not tell whether the
    // signed or the unsigned form is meant.
    EXPECT_FALSE(xml.ReadElementValue(L"Value", static_cast<std::int32_t*>(nullptr), position, 5));
}

TEST(QVXXmlStringRead, EscapeAndUnescapeRoundTrip)
{
    // "&lt;" and "&amp;lt;" catch a wrong order of replacements. "&lt;" is escaped to "&amp;lt;";
    // if Unescape resolved "&amp;" before "&lt;", it would go on to "<" and lose the original.
    // "&#x41;" must likewise come back as written and not as "A".
    const std::vector<std::wstring> texts = {
        L"", L"plain", L"<b>", L"&lt;", L"&amp;lt;", L"a & b", L"\"quoted\" 'single'", L"&", L"&&amp;;", L"&#x41;",
    };
    for (const std::wstring& original : texts) {
        // Narrowing character by character is enough for the trace, as these texts are plain
        // ASCII.
        SCOPED_TRACE(std::string(original.begin(), original.end()));
        CString text(original);
        QVXXmlString::Escape(text);
        // "&" is left out of the set because the entities themselves contain it.
        EXPECT_EQ(text.FindOneOf(L"<>\"'"), -1);
        QVXXmlString::Unescape(text);
        EXPECT_EQ(Str(text), original);
    }
    CString escaped(L"a<b>&\"'");
    QVXXmlString::Escape(escaped);
    EXPECT_EQ(Str(escaped), L"a&lt;b&gt;&amp;&quot;&apos;");
}

TEST(QVXXmlStringRead, ReadElementTextUnescapesOnlyTextWithoutMarkup)
{
    struct Case {
        const wchar_t* inner;
        const wchar_t* read;
    };
    // A raw quote or apostrophe counts as markup just like an angle bracket: "it's &amp;" comes
    // back unchanged, while "say &quot;hi&quot;" is resolved. Only one level of escaping is taken
    // off, so "&amp;lt;" gives "&lt;".
    const std::vector<Case> cases = {
        {L"&lt;b&gt;", L"<b>"},
        {L"&amp;lt;", L"&lt;"},
        {L"<x>&lt;</x>", L"<x>&lt;</x>"},
        {L"say &quot;hi&quot;", L"say \"hi\""},
        {L"it's &amp;", L"it's &amp;"},
    };
    for (const Case& c : cases) {
        QVXXmlString xml;
        xml.SetText(CString(L"<FriendlyName><Name>") + c.inner + L"</Name></FriendlyName>");
        QVXXmlString out;
        int position = 0;
        ASSERT_TRUE(xml.ReadElementText(L"Name", out, position));
        EXPECT_EQ(Str(out.GetText()), c.read);
    }
}

TEST(QVXXmlStringRead, FindElementReturnsTheWholeTag)
{
    QVXXmlString xml;
    xml.SetText(L"<clip></clip><video src=\"a.mp4\" start=\"0\"></video><vid/>");
    // The brackets are not part of the search, and "vid" also matches the longer name "video". The
    // variable is input and output at once: a hit replaces the name by the full tag text.
    CString name = L"<vid>";
    int position = 0;
    int start = 99;
    ASSERT_TRUE(xml.FindElement(name, position, &start));
    EXPECT_EQ(Str(name), L"video src=\"a.mp4\" start=\"0\"");
    // "<clip>" has 6 characters and "</clip>" 7, so the "<" of the video tag is at index 13.
    EXPECT_EQ(start, 13);
    EXPECT_EQ(xml.GetText().GetAt(position), L'>');
    // The last tag ends the text and is not examined.
    name = L"vid/";
    EXPECT_FALSE(xml.FindElement(name, position, &start));
    EXPECT_EQ(start, -1);
    EXPECT_EQ(Str(name), L"vid/");
    name = L"";
    EXPECT_FALSE(xml.FindElement(name, position));
}

TEST(QVXXmlStringRead, NextElementWalksSiblingsAndKeepsStateOnFailure)
{
    QVXXmlString xml;
    // Covers both quote styles and a blank between siblings, which the walk must step over.
    xml.SetText(L"<Profiles><Profile id=\"7\">R&amp;D</Profile> <Profile id='8'><a>x</a></Profile></Profiles>");
    int position = 0;
    CString tag;
    QVXXmlString list;
    ASSERT_TRUE(xml.NextElement(tag, list, position));
    EXPECT_EQ(Str(tag), L"Profiles");
    // Profiles spans the whole text, so the position ends on its last ">" and not inside the
    // content.
    EXPECT_EQ(position, xml.GetText().GetLength() - 1);
    EXPECT_TRUE(list.GetFormatting());
    EXPECT_EQ(list.GetLevel(), 0);

    struct Step {
        const wchar_t* tag;
        const wchar_t* inner;
    } steps[] = {
        {L"Profile id=\"7\"", L"R&D"},
        // Inner markup is left as it stands.
        {L"Profile id='8'", L"<a>x</a>"},
    };
    // This position counts in the text of list, a separate object that holds only the content of
    // Profiles, so it starts at 0 again.
    int at = 0;
    for (const Step& step : steps) {
        QVXXmlString inner;
        ASSERT_TRUE(list.NextElement(tag, inner, at));
        EXPECT_EQ(Str(tag), step.tag);
        EXPECT_EQ(Str(inner.GetText()), step.inner);
        EXPECT_EQ(list.GetText().GetAt(at), L'>');
    }
    // Nothing more: the tag text is emptied, position and inner stay.
    QVXXmlString inner;
    inner.SetText(L"kept");
    const int end = at;
    EXPECT_FALSE(list.NextElement(tag, inner, at));
    EXPECT_EQ(Str(tag), L"");
    EXPECT_EQ(at, end);
    EXPECT_EQ(Str(inner.GetText()), L"kept");

    // Self-closing elements, as the uploader writes its lists, after a declaration.
    QVXXmlString flat;
    flat.SetText(L"<?xml version=\"1.0\"?><!-- c --><p id=\"1\"/><q/>");
    int next = 0;
    ASSERT_TRUE(flat.NextElement(tag, inner, next));
    // The slash of a self-closing tag is not part of the tag text, and such an element has empty
    // content, so "kept" from above must be gone.
    EXPECT_EQ(Str(tag), L"p id=\"1\"");
    EXPECT_EQ(Str(inner.GetText()), L"");
    ASSERT_TRUE(flat.NextElement(tag, inner, next));
    EXPECT_EQ(Str(tag), L"q");
    EXPECT_FALSE(flat.NextElement(tag, inner, next));

    // Each text lacks something an element needs: the end tag, the closing ">", a start tag, a
    // name, or any character at all.
    const struct {
        const wchar_t* text;
    } incomplete[] = {{L"<a>never closed"}, {L"<a"}, {L"</a>"}, {L"<>x</>"}, {L""}};
    for (const auto& c : incomplete) {
        QVXXmlString broken;
        broken.SetText(c.text);
        int from = 0;
        // Filled beforehand, so that the empty tag checked below can only come from the failed
        // call.
        tag = L"previous";
        EXPECT_FALSE(broken.NextElement(tag, inner, from)) << Str(broken.GetText()).size();
        EXPECT_EQ(from, 0);
        EXPECT_EQ(Str(tag), L"");
    }
}

TEST(QVXXmlStringRead, FindAttributeReadsQuotedValues)
{
    // Blanks around "=" are accepted, and a double quote inside single quotes is part of the
    // value. An unquoted value, a missing closing quote and a name without a value count as not
    // found. Entities stay as they are: "&amp;" is not resolved.
    const struct {
        const wchar_t* text;
        const wchar_t* name;
        bool found;
        const wchar_t* value;
    } cases[] = {
        {L"<p title=\"Intro\" id=\"42\">", L"id", true, L"42"},
        {L"<p title='It\"s' id = '7'>", L"title", true, L"It\"s"},
        {L"<p id= \"x\">", L"id", true, L"x"},
        {L"<p id=7>", L"id", false, L""},
        {L"<p id=\"open>", L"id", false, L""},
        {L"<p id>", L"id", false, L""},
        {L"<p a=\"&amp;\">", L"a", true, L"&amp;"},
        {L"<p a=\"1\">", L"", false, L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
        QVXXmlString xml;
        xml.SetText(c.text);
        CString value = L"unchanged";
        int position = 0;
        EXPECT_EQ(xml.FindAttribute(c.name, value, position), c.found);
        if (c.found) {
            EXPECT_EQ(Str(value), c.value);
            // On the closing quote, which matches the opening one.
            const int open = position - static_cast<int>(Str(value).size()) - 1;
            // In the first case the closing quote is at 23; going back over the two characters of
            // "42" and one more reaches the opening quote at 20.
            EXPECT_EQ(xml.GetText().GetAt(position), xml.GetText().GetAt(open));
        } else {
            EXPECT_EQ(Str(value), L"unchanged");
            EXPECT_EQ(position, 0);
        }
    }
    // From a later position the next occurrence is read.
    QVXXmlString two;
    two.SetText(L"<f n=\"1\"/><f n=\"2\"/>");
    CString value;
    int position = 0;
    ASSERT_TRUE(two.FindAttribute(L"n", value, position));
    ASSERT_TRUE(two.FindAttribute(L"n", value, position));
    EXPECT_EQ(Str(value), L"2");
}

TEST(QVXXmlStringRead, TextFormOfReadElementTextAndTheOtherNames)
{
    QVXXmlString xml;
    xml.SetText(L"<r><title>R&amp;D &lt;1&gt;</title><profile x=\"1\"></profile></r>");
    CString text = L"unchanged";
    int position = 0;
    ASSERT_TRUE(xml.ReadElementText(L"title", text, position));
    EXPECT_EQ(Str(text), L"R&D <1>");
    position = 0;
    // GetElementText returns the content as it stands in the text, so the entities that
    // ReadElementText resolved above are still there.
    ASSERT_TRUE(xml.GetElementText(L"<title>", text, position));
    EXPECT_EQ(Str(text), L"R&amp;D &lt;1&gt;");
    position = 0;
    EXPECT_FALSE(xml.ReadElementText(L"missing", text, position));
    EXPECT_EQ(Str(text), L"R&amp;D &lt;1&gt;");
    // A word matches as a substring of a tag.
    CString word = L"file";
    position = 0;
    ASSERT_TRUE(xml.FindTagContaining(word, position));
    EXPECT_EQ(Str(word), L"profile x=\"1\"");

    xml.SetIndentUnit(L"  ");
    // Two levels of two blanks make four. Turning formatting off empties the indentation without a
    // change of level.
    EXPECT_EQ(xml.AddLevel(2), 2);
    EXPECT_EQ(Str(xml.Indentation()), L"    ");
    xml.SetFormatting(false);
    EXPECT_EQ(Str(xml.Indentation()), L"");
}

TEST(QVXXmlStringRead, DeviceRecordWrittenAndReadBack)
{
    QVXXmlString record;
    CString friendly = L"Cam \"HD\" <1>";
    // AddElement writes text as given, so the caller must escape it first; otherwise "<1>" would
    // stand in the record as a tag.
    QVXXmlString::Escape(friendly);
    record.OpenElement(L"FriendlyName");
    record.AddElement(L"Name", 1, friendly);
    record.CloseElement(L"FriendlyName");
    record.OpenElement(L"Type");
    // Written as 0xFFFFFFFF, which the read with the same code below turns back into -1.
    record.AddElement(L"Value", 5, -1);
    record.CloseElement(L"Type");

    QVXXmlString name;
    int position = 0;
    QVXXmlString field;
    // The content of FriendlyName holds tags and is therefore returned unresolved; only the second
    // read, of Name alone, resolves the entities. Resolving both times would damage a name that
    // itself contains "&amp;".
    ASSERT_TRUE(record.ReadElementText(L"FriendlyName", field, position));
    int inner = 0;
    ASSERT_TRUE(field.ReadElementText(L"Name", name, inner));
    EXPECT_EQ(Str(name.GetText()), L"Cam \"HD\" <1>");
    std::int32_t type = 0;
    // The position still rests on the end of FriendlyName, and the search goes on from there into
    // Type without reading Type first.
    ASSERT_TRUE(record.ReadElementValue(L"Value", &type, position, 5));
    EXPECT_EQ(type, -1);
}

} // namespace
