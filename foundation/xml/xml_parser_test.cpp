/*
 * Drives the XML facade through its public operations and compares what it reads, prints and saves
 * with exact values, either literals or golden files. Most tests are tables of cases run in a
 * loop, where SCOPED_TRACE names the case that failed. Files are written below CurrentRoot, and
 * the saving tests count the entries there, so nothing else may be left in that folder. Many
 * checks start from a stale value or a dummy pointer, to prove that an operation writes its result
 * even when it finds nothing.
 */
#include "foundation/xml/xml_parser.h"

#include "platform/win32/text.h"
#include "testing/child_process.h"
#include "testing/temp_root.h"

#include <tinyxml.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

using Vorlane::Testing::CurrentRoot;
using Vorlane::Testing::ReadFile;
using Vorlane::Testing::RunInChild;
using Vorlane::Testing::WriteFile;
using XmlParsing::CXmlParser;

// Must match the printed declaration byte for byte, including the blank before "?>".
const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>";

std::string Golden(const char* name)
{
    // VORLANE_XML_TESTDATA is a macro that has to be defined for the build and names the folder of
    // golden files.
    return ReadFile(std::filesystem::path(VORLANE_XML_TESTDATA) / name);
}

CString Wide(const std::filesystem::path& path)
{
    return Win32::FromUtf8(path.string());
}

// Leaving declaration false only omits the standard one; a declaration that the document itself
// holds is still printed.
std::string Text(CXmlParser& parser, bool declaration = false)
{
    std::string xml;
    parser.GetXmlText(xml, declaration);
    return xml;
}

// ---- Printed and saved bytes ---------------------------------------------------

void BuildSession(CXmlParser& parser)
{
    // The parser is empty here, so this first write also creates the document and its root.
    parser.SetAttribute(L"/session", L"Version", L"1.0");
    parser.SetElementText(L"/session/title", L"Say \"hi\" <now> & then");
    // The literal is split after \x01 because a hexadecimal escape takes every hex digit that
    // follows, and the "e" of "end" is one.
    parser.SetElementText(L"/session/notes", L"line one\nline two\ttabbed\x01" L"end");
    parser.SetElementText(L"/session/author", L"Ren\u00e9");
    parser.SetElementText(L"/session/empty", L"");
    // Creates nested and inner on the way to leaf; the next line then finds the same nested
    // element and adds an attribute to it.
    parser.SetElementText(L"/session/nested/inner/leaf", L"deep");
    parser.SetAttribute(L"/session/nested", L"quote", L"a\"b");
}

TEST(XmlParserBytes, DocumentBuiltInAnEmptyParserPrintsAndSavesTheGoldenBytes)
{
    CXmlParser parser;
    BuildSession(parser);
    EXPECT_EQ(Text(parser), Golden("built.xml"));
    EXPECT_EQ(Text(parser, true), Golden("built_declaration.xml"));

    const auto file = CurrentRoot() / "session.xml";
    ASSERT_TRUE(parser.SaveFile(Wide(file)));
    // Has its own golden file because SaveFile and GetXmlText print through different TinyXML
    // printers, so equal output is not a given.
    EXPECT_EQ(ReadFile(file), Golden("built_saved.xml"));
}

TEST(XmlParserBytes, PrintsTheDeclarationOnTheRootsLine)
{
    CXmlParser parser;
    ASSERT_TRUE(parser.ParseUtf8("<a><b>1</b></a>"));
    // There is no line break between the declaration and "<a>", whereas a declaration held by the
    // document ends its line.
    EXPECT_EQ(Text(parser, true), kDeclaration + "<a>\n    <b>1</b>\n</a>\n");
    EXPECT_EQ(Text(parser, false), "<a>\n    <b>1</b>\n</a>\n");

    CXmlParser empty;
    // Without a document the declaration is still returned, alone.
    EXPECT_EQ(Text(empty, true), kDeclaration);
    EXPECT_EQ(Text(empty, false), "");
}

TEST(XmlParserBytes, SavesADeclarationOrByteOrderMarkOnlyWhenTheFileHadOne)
{
    struct Case {
        const char* name;
        std::string file;
        std::string saved;
    };
    // The output is normalised as well: CR LF after the declaration becomes LF, "?>" gains a blank
    // before it, and "<a/>" becomes "<a />". What must survive is the presence or absence of the
    // declaration and of the mark.
    const std::vector<Case> cases = {
        {"plain", "<a><b>1</b></a>", "<a>\n    <b>1</b>\n</a>\n"},
        {"declaration", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<a><b>1</b></a>",
         "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<a>\n    <b>1</b>\n</a>\n"},
        {"byte order mark", "\xEF\xBB\xBF<a><b>1</b></a>", "\xEF\xBB\xBF<a>\n    <b>1</b>\n</a>\n"},
        {"both", "\xEF\xBB\xBF<?xml version=\"1.0\"?><a/>", "\xEF\xBB\xBF<?xml version=\"1.0\" ?>\n<a />\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto in = CurrentRoot() / "in.xml";
        const auto out = CurrentRoot() / "out.xml";
        WriteFile(in, c.file);
        CXmlParser parser;
        ASSERT_TRUE(parser.LoadFile(Wide(in)));
        ASSERT_TRUE(parser.SaveFile(Wide(out)));
        EXPECT_EQ(ReadFile(out), c.saved);
    }
}

TEST(XmlParserBytes, DeclarationFlagNeverDoublesTheDocumentsOwn)
{
    CXmlParser parser;
    ASSERT_TRUE(parser.ParseUtf8("<?xml version=\"1.0\"?><a>1</a>"));
    // The document's declaration has no encoding, so finding the encoding here shows that the
    // standard one took its place.
    EXPECT_EQ(Text(parser, true), kDeclaration + "<a>1</a>\n");
    EXPECT_EQ(Text(parser, false), "<?xml version=\"1.0\" ?>\n<a>1</a>\n");
}

// ---- Round trips ---------------------------------------------------------------

TEST(XmlParserRoundTrip, TextsComeBackAsTheParserReadsThem)
{
    struct Case {
        const char* name;
        bool isDocument;         // text is a whole document rather than a value to write
        std::string text;        // UTF-8
        std::wstring expected;   // "/a/v" read back
        // An element counts as found even when its text is empty, so true also holds for the case
        // of two blanks only.
        bool expectedFound = true;
    };
    // Raw white space is condensed by the parse: "one   two" returns as "one two" and outer blanks
    // vanish. Line breaks, tabs and carriage returns written as values do survive the trip.
    // "&#x41;" written as a value must return literally, while the same characters inside a parsed
    // document mean "A". The non-ASCII literal is split before its "e" so that the hex escape ends
    // there.
    const std::vector<Case> cases = {
        {"markup characters", false, "x < y & z > \"q\" 'p'", L"x < y & z > \"q\" 'p'"},
        {"line break", false, "one\ntwo", L"one\ntwo"},
        {"tab and carriage return", false, "a\tb\rc", L"a\tb\rc"},
        {"three blanks", false, "one   two", L"one two"},
        {"leading and trailing blanks", false, "  padded  ", L"padded"},
        {"two blanks only", false, "  ", L""},
        {"hexadecimal reference as text", false, "&#x41;", L"&#x41;"},
        {"decimal reference as text", false, "&#233;", L"&#233;"},
        {"non-ASCII", false, "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC", L"Gr\u00fc\u00dfe \u20ac"},
        {"hexadecimal reference parsed", true, "<a><v>&#x41;</v></a>", L"A"},
        {"decimal reference parsed", true, "<a><v>&#233;</v></a>", L"\u00e9"},
        {"entities parsed", true, "<a><v>&lt;&amp;&gt;&quot;&apos;</v></a>", L"<&>\"'"},
        {"CR LF document", true, "<a>\r\n    <v>x\r\ny</v>\r\n</a>\r\n", L"x y"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CXmlParser parser;
        if (c.isDocument) {
            ASSERT_TRUE(parser.ParseUtf8(c.text));
        } else {
            ASSERT_TRUE(parser.SetElementTextUtf8("/a/v", c.text));
            // Printing and parsing again is the point: the value in memory has not yet been
            // through escaping and white space handling.
            const std::string printed = Text(parser, true);
            ASSERT_TRUE(parser.ParseUtf8(printed)) << printed;
        }
        CString value;
        EXPECT_EQ(parser.GetValue(L"/a/v", value), c.expectedFound);
        EXPECT_EQ(std::wstring(value.GetString()), c.expected);
        // And once more through a file.
        const auto file = CurrentRoot() / "round.xml";
        ASSERT_TRUE(parser.SaveFile(Wide(file)));
        CXmlParser again;
        ASSERT_TRUE(again.LoadFile(Wide(file)));
        again.GetValue(L"/a/v", value);
        EXPECT_EQ(std::wstring(value.GetString()), c.expected);
    }
}

TEST(XmlParserRoundTrip, EmptyTextPrintsAsEmptyElementTheSecondTime)
{
    CXmlParser parser;
    parser.SetElementText(L"/a/e", L"");
    // The written element holds an empty text node, which makes the printer use separate start and
    // end tags.
    EXPECT_EQ(Text(parser), "<a>\n    <e></e>\n</a>\n");
    ASSERT_TRUE(parser.ParseUtf8(Text(parser, true)));
    // Parsing "<e></e>" creates no text node, so the second print uses the short form. Both forms
    // read as found and empty.
    EXPECT_EQ(Text(parser, true), kDeclaration + "<a>\n    <e />\n</a>\n");
    CString value;
    EXPECT_TRUE(parser.GetValue(L"/a/e", value));
    EXPECT_TRUE(value.IsEmpty());
}

TEST(XmlParserRoundTrip, CrLfAttributeValuesReadAsLf)
{
    CXmlParser parser;
    // Holds a CR LF pair and a lone CR; each becomes a single LF, so the value has three lines.
    ASSERT_TRUE(parser.ParseUtf8("<a v=\"1\r\n2\r3\"/>"));
    CString value;
    ASSERT_TRUE(parser.GetValue(L"/a/@v", value));
    EXPECT_EQ(std::wstring(value.GetString()), L"1\n2\n3");
}

// ---- Lookups -------------------------------------------------------------------

const char kSettings[] = R"(<vorlaneRecorder>
    <recorderFilesDirectory>/data/rec</recorderFilesDirectory>
    <users>
        <user userName="ann"><cameraPath>cam1</cameraPath></user>
        <user userName="bob"><cameraPath>cam2</cameraPath></user>
    </users>
    <title>root title</title>
    <empty />
    <deep><x><useVorlaneLogin>true</useVorlaneLogin></x></deep>
</vorlaneRecorder>)";

// Each case is checked from its context node through FindChildNode and GetNodeValue. Cases whose
// context is the root are then repeated through the operations that take no node, which must
// agree.
TEST(XmlParserLookup, FindsNodesAndValuesFromTheRootAndFromANode)
{
    CXmlParser parser;
    ASSERT_TRUE(parser.ParseUtf8(kSettings));
    TiXmlElement* root = parser.GetRootElement();
    ASSERT_NE(root, nullptr);
    // The second user element. The chain is not checked for null, so it depends on kSettings
    // keeping at least two users.
    TiXmlElement* bob = root->FirstChildElement("users")->FirstChildElement("user")->NextSiblingElement("user");

    // None also covers attribute paths, which yield a value but no node; that is why valueFound is
    // a separate field.
    enum Kind { None, Element, TextNode };
    struct Case {
        TiXmlNode* context;
        const wchar_t* path;
        Kind node;
        bool valueFound;
        const wchar_t* value;
    };
    // Predicates apply from left to right. [@userName='bob'][1] keeps bob and then takes the first
    // of what is left, so it matches. [1][@userName='bob'] first takes ann, who then fails the
    // name test. An element without text of its own, such as users, is found with an empty value,
    // but "empty/text()" is not found because there is no text node.
    const std::vector<Case> cases = {
        {root, L"/vorlaneRecorder/recorderFilesDirectory", Element, true, L"/data/rec"},
        {root, L"vorlaneRecorder/recorderFilesDirectory", Element, true, L"/data/rec"},
        {root, L"recorderFilesDirectory", None, false, L""},
        {root, L"/vorlaneRecorder/users/user[2]/@userName", None, true, L"bob"},
        {root, L"/vorlaneRecorder/users/user/@userName", None, true, L"ann"},
        {root, L"/vorlaneRecorder/users/user[@userName='bob']/cameraPath", Element, true, L"cam2"},
        {root, L"/vorlaneRecorder/users/user[@userName=\"ann\"]/cameraPath/text()", TextNode, true, L"cam1"},
        {root, L" /vorlaneRecorder / users / user [ 2 ] / cameraPath ", Element, true, L"cam2"},
        {root, L"/vorlaneRecorder/users/user[@userName='bob'][1]/cameraPath", Element, true, L"cam2"},
        {root, L"/vorlaneRecorder/users/user[1][@userName='bob']/cameraPath", None, false, L""},
        {root, L"//useVorlaneLogin", Element, true, L"true"},
        {root, L"/vorlaneRecorder/users/user[3]", None, false, L""},
        {root, L"/vorlaneRecorder/users", Element, true, L""},
        {root, L"/vorlaneRecorder/empty", Element, true, L""},
        {root, L"/vorlaneRecorder/empty/text()", None, false, L""},
        {root, L"/vorlaneRecorder/users/user[1]/@missing", None, false, L""},
        {root, L"/vorlaneRecorder/@missing", None, false, L""},
        // From a node, relative paths start at its parent.
        {bob, L"cameraPath", None, false, L""},
        {bob, L"user[1]/cameraPath", Element, true, L"cam1"},
        {bob, L"user/@userName", None, true, L"ann"},
        {bob, L"/vorlaneRecorder/title", Element, true, L"root title"},
        // Malformed or unsupported.
        {root, L"", None, false, L""},
        {root, L"/vorlaneRecorder/", None, false, L""},
        {root, L"/vorlaneRecorder/users/user[@userName='bob", None, false, L""},
        {root, L"count(/vorlaneRecorder)", None, false, L""},
        {root, L"/vorlaneRecorder/*", None, false, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Win32::ToUtf8(c.path));
        // A dummy that is not null, so a lookup that finds nothing passes only if it stores null
        // itself.
        TiXmlNode* found = reinterpret_cast<TiXmlNode*>(1);
        parser.FindChildNode(c.context, c.path, found);
        EXPECT_EQ(found != nullptr, c.node != None);
        if (found && c.node == Element) {
            EXPECT_NE(found->ToElement(), nullptr);
        }
        if (found && c.node == TextNode) {
            EXPECT_NE(found->ToText(), nullptr);
        }
        // Must be overwritten, since a value that is not found is expected to come back empty
        // rather than unchanged.
        CString value = L"stale";
        EXPECT_EQ(parser.GetNodeValue(c.context, c.path, value), c.valueFound);
        EXPECT_EQ(std::wstring(value.GetString()), c.value);
        // FindNode, HasNode and GetValue evaluate from the root, so they can be compared only when
        // the case does the same.
        if (c.context == root) {
            TiXmlNode* node = reinterpret_cast<TiXmlNode*>(1);
            parser.FindNode(c.path, node, false);
            EXPECT_EQ(node, found);
            EXPECT_EQ(parser.HasNode(Win32::ToUtf8(c.path).c_str()), c.node != None);
            CString viaRoot;
            EXPECT_EQ(parser.GetValue(c.path, viaRoot), c.valueFound);
            EXPECT_EQ(viaRoot, value);
        }
    }
}

TEST(XmlParserLookup, ReadersConvertValues)
{
    CXmlParser parser;
    ASSERT_TRUE(parser.ParseUtf8("<m><size>1280x720</size><square>640</square><n>-42</n><big>99999999999</big>"
                                 "<files><file type=\"1\" order=\"\">a.mp4</file><file type=\"7\">b.mp4</file></files></m>"));
    struct SizeCase {
        const char* path;
        bool found;
        std::pair<int, int> size;
    };
    for (const SizeCase& c : std::vector<SizeCase>{{"/m/size", true, {1280, 720}},
                                                   {"/m/square", true, {640, 640}},
                                                   {"/m/missing", false, {0, 0}}}) {
        SCOPED_TRACE(c.path);
        // Starts at -1 so that the missing path proves that size is written as 0 and 0 even when
        // the call returns false.
        std::pair<int, int> size{-1, -1};
        EXPECT_EQ(parser.GetSizeValue(c.path, size), c.found);
        EXPECT_EQ(size, c.size);
    }
    int n = 5;
    EXPECT_TRUE(parser.GetIntValue("/m/n", n));
    EXPECT_EQ(n, -42);
    EXPECT_TRUE(parser.GetIntValue("/m/big", n));
    // 99999999999 does not fit an int and is clamped to the largest one; the call still reports
    // success.
    EXPECT_EQ(n, 2147483647);
    EXPECT_FALSE(parser.GetIntValue("/m/missing", n));
    // A missing path returns false and also overwrites the previous number with 0.
    EXPECT_EQ(n, 0);

    EXPECT_EQ(parser.GetChildCount(L"/m/files"), 2);
    EXPECT_EQ(parser.GetChildCount(L"/m/missing"), 0);
    int type = 0;
    // Indexes follow XPath and start at 1, so 2 is the second file, with type 7.
    parser.GetIndexedIntAttribute("/m/files/file", 2, "type", -1, type);
    EXPECT_EQ(type, 7);
    parser.GetIndexedIntAttribute("/m/files/file", 1, "order", -1, type);
    // The attribute exists but is empty, which counts as absent and gives the default.
    EXPECT_EQ(type, -1);
    parser.GetIndexedIntAttribute("/m/files/file", 3, "type", -1, type);
    // There are only two files, so index 3 gives the default too.
    EXPECT_EQ(type, -1);
    std::string text;
    parser.GetIndexedText("/m/files/file", 2, text);
    EXPECT_EQ(text, "b.mp4");
    parser.GetIndexedAttribute("/m/files/file", 1, "type", "none", text);
    EXPECT_EQ(text, "1");
    // The overload without an index reads "/m/files/@type"; files has no such attribute, though
    // its children do.
    parser.GetIndexedAttribute("/m/files", "type", "none", text);
    EXPECT_EQ(text, "none");

    std::string xml = "stale";
    parser.GetNodeXml(L"/m/files/file[2]", xml);
    EXPECT_EQ(xml, "<file type=\"7\">b.mp4</file>\n");
    parser.GetNodeXml(L"/m/files/file[2]/@type", xml);
    // An attribute is not a node, so nothing is printed, and the text of the previous call is
    // cleared.
    EXPECT_EQ(xml, "");
}

TEST(XmlParserLookup, RepliesReportStatusAndErrorCode)
{
    struct Case {
        const char* reply;
        bool ok;
        int code;
    };
    // The status comparison is case-sensitive, so "OK" is not ok. Both paths start at rsp, so
    // under a root named reply neither the status nor code 3 is seen. A code that is not a number
    // reads as 0, the same as a missing one.
    const std::vector<Case> cases = {
        {"<rsp stat=\"ok\"><authCode>A1</authCode></rsp>", true, 0},
        {"<rsp stat=\"OK\"/>", false, 0},
        {"<rsp stat=\"fail\"><err code=\"98\" msg=\"Login failed\"/></rsp>", false, 98},
        {"<reply stat=\"ok\"><err code=\"3\"/></reply>", false, 0},
        {"<rsp stat=\"fail\"><err code=\"x\"/></rsp>", false, 0},
        {"not xml", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        // The constructor cannot report a failed parse, so for "not xml" both reply operations
        // have to cope with a parser that holds no document.
        CStringXmlParserAdapter parser(Win32::FromUtf8(c.reply));
        EXPECT_EQ(parser.IsResponseOk(), c.ok);
        EXPECT_EQ(parser.GetResponseErrorCode(), c.code);
    }
    CXmlParser parser(L"<rsp stat=\"ok\"><authCode>A1</authCode></rsp>");
    CString code;
    EXPECT_TRUE(parser.GetValue(L"/rsp/authCode/text()", code));
    EXPECT_EQ(code, L"A1");
}

TEST(XmlParserLookup, EntitiesAreNeverExpanded)
{
    const auto secret = CurrentRoot() / "secret.txt";
    WriteFile(secret, "SECRET");
    CXmlParser parser;
    // The DOCTYPE points at a file that really exists and holds the marker, so a parser that
    // fetched external files would have something to leak into the value.
    ASSERT_TRUE(parser.ParseUtf8("<!DOCTYPE a SYSTEM \"file://" + secret.string() + "\"><a>&e;</a>"));
    CString value;
    EXPECT_TRUE(parser.GetValue(L"/a", value));
    EXPECT_EQ(std::wstring(value.GetString()).find(L"SECRET"), std::wstring::npos);
    // An internal subset ends the document for TinyXML; nothing is expanded either way.
    parser.ParseUtf8("<!DOCTYPE a [<!ENTITY e SYSTEM \"file://" + secret.string() + "\">]><a>&e;</a>");
    std::string xml;
    parser.GetXmlText(xml, false);
    // The result of this second parse is not asserted; only the absence of the marker in whatever
    // was kept matters.
    EXPECT_EQ(xml.find("SECRET"), std::string::npos);
}

TEST(XmlParserLookup, ParsersOnSeveralThreadsKeepTheirOwnExpressions)
{
    std::vector<std::thread> threads;
    // One slot for each thread, allocated before the threads start, so each thread counts its
    // failures without a lock.
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &failures] {
            CXmlParser parser;
            parser.ParseUtf8("<r><v n=\"" + std::to_string(t) + "\">" + std::to_string(t) + "</v></r>");
            for (int i = 0; i < 2000; ++i) {
                CString value;
                CString path;
                // Cycles through v[1], v[2] and v[3], so that threads are constantly evaluating
                // different expressions. Only v[1] exists.
                path.Format(L"/r/v[%d]/@n", 1 + i % 3);
                parser.GetValue(path, value);
                // The value equals the thread's own number for v[1] and is empty for the other
                // two. A result or expression taken from another thread would break this.
                const bool expected = i % 3 == 0;
                if ((value == Win32::FromUtf8(std::to_string(t))) != expected)
                    ++failures[t];
            }
        });
    }
    // The counters may be read only after every thread has finished.
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}

// ---- Creation ------------------------------------------------------------------

TEST(XmlParserCreation, WritesIntoAnEmptyParserBuildTheWholeChain)
{
    CXmlParser parser;
    EXPECT_EQ(parser.GetRootElement(), nullptr);
    EXPECT_TRUE(parser.SetElementTextUtf8("/a/b/c", "1"));
    // The second write finds the same element and replaces its text; "12" or a second c would show
    // in the print below.
    EXPECT_TRUE(parser.SetElementTextUtf8("/a/b/c", "2"));
    EXPECT_EQ(Text(parser), "<a>\n    <b>\n        <c>2</c>\n    </b>\n</a>\n");
    // Written as "1280x720", the form that GetSizeValue splits again.
    EXPECT_TRUE(parser.SetElementSize("/a/size", {1280, 720}));
    std::pair<int, int> size;
    EXPECT_TRUE(parser.GetSizeValue("/a/size", size));
    EXPECT_EQ(size, std::make_pair(1280, 720));
}

TEST(XmlParserCreation, CreatesOnlyBelowAMatchingRoot)
{
    CXmlParser parser;
    ASSERT_TRUE(parser.ParseUtf8("<a/>"));
    TiXmlNode* node = reinterpret_cast<TiXmlNode*>(1);
    parser.FindNode(L"/x/y", node, true);
    // The document already has the root a and can have no second one, so a path that starts with x
    // creates nothing and yields null.
    EXPECT_EQ(node, nullptr);
    EXPECT_EQ(Text(parser), "<a />\n");
    // SetValue goes further than FindNode: when the path does not name the root, it builds the
    // whole chain below the root, giving /a/x/y.
    parser.SetValue(L"/x/y", L"v");
    EXPECT_EQ(Text(parser), "<a>\n    <x>\n        <y>v</y>\n    </x>\n</a>\n");
    // Now the path names the root, so the same element is found.
    parser.SetValue(L"/a/x/y", L"w");
    EXPECT_EQ(Text(parser), "<a>\n    <x>\n        <y>w</y>\n    </x>\n</a>\n");
    parser.SetValue(L"/a/z", L"1");
    parser.SetValue(L"/a/z", L"2");
    CString value;
    // GetValue returns the first match, so a duplicate z would still read "1" here.
    EXPECT_TRUE(parser.GetValue(L"/a/z", value));
    EXPECT_EQ(value, L"2");
}

TEST(XmlParserCreation, RecoveryListIsWrittenThroughATrailingSlash)
{
    CXmlParser parser;
    ASSERT_TRUE(parser.LoadXml(L"<Recovery><UserName /></Recovery>"));
    // A lookup with a trailing slash finds nothing, yet SetValue has to write into the existing
    // UserName element and not add another.
    parser.SetValue(L"/Recovery/UserName/", L"ann");
    TiXmlElement* recordings = parser.CreateElement(L"/Recovery/Recordings");
    ASSERT_NE(recordings, nullptr);
    EXPECT_EQ(Text(parser), "<Recovery>\n    <UserName>ann</UserName>\n    <Recordings />\n</Recovery>\n");
    // Repeats the write once text is present: "ann" is replaced, not extended.
    parser.SetValue(L"/Recovery/UserName/", L"bob");
    CString user;
    EXPECT_TRUE(parser.GetValue(L"/Recovery/UserName", user));
    EXPECT_EQ(user, L"bob");
}

TEST(XmlParserCreation, ChildWritesAndAttributes)
{
    CXmlParser parser;
    parser.SetAttribute(L"/presentation", L"Version", L"1.0");
    parser.SetAttribute(L"/presentation", L"Version", L"2.0");
    // Has no effect, as the expected print shows: in a document that already has a root, this call
    // does not create the missing element.
    parser.SetAttribute(L"/presentation/missing", L"x", L"1");
    TiXmlElement* root = parser.GetRootElement();
    ASSERT_NE(root, nullptr);
    // A relative path starts at the root's parent: "title" never finds the
    // root's own child, "presentation/title" does.
    TiXmlElement* title = parser.SetChildText(root, L"title", L"T");
    ASSERT_NE(title, nullptr);
    // Returns the element made by the first call, which proves that it was found and updated
    // instead of added again.
    EXPECT_EQ(parser.SetChildText(root, L"presentation/title", L"U"), title);
    // No files element exists yet, so the call creates it and then sets the attribute.
    parser.SetChildAttribute(root, L"files", L"count", L"0");
    TiXmlElement* extra = parser.AppendElement(root, L"extra");
    XmlParsing::SetIntAttribute(extra, "n", -7);
    parser.SetNodeText(extra, L"e");
    EXPECT_EQ(Text(parser),
              "<presentation Version=\"2.0\">\n    <title>U</title>\n    <files count=\"0\" />\n"
              "    <extra n=\"-7\">e</extra>\n</presentation>\n");

    TiXmlElement file("file");
    XmlParsing::SetIntAttribute(&file, "type", 13);
    // LinkEndChild takes ownership of the new text node, so it must be on the heap and is not
    // deleted here.
    file.LinkEndChild(new TiXmlText("/v/cam.mp4"));
    // Stores a copy, as it must: file lives on the stack and is destroyed at the end of the test.
    EXPECT_TRUE(parser.AppendNodeCopy("/presentation/files", &file));
    // The fragment's declaration is dropped, and the missing job element is created to hold inner.
    parser.AppendXmlFragment(L"/presentation/job", kDeclaration + "<inner a=\"1\"><b>2</b></inner>");
    // Neither this fragment nor the next supplies an element, so the path itself must not be
    // created; HasNode checks that below.
    parser.AppendXmlFragment(L"/presentation/none", "<broken>");
    parser.AppendXmlFragment(L"/presentation/none", "<!-- no element -->");
    int type = 0;
    parser.GetIndexedIntAttribute("/presentation/files/file", 1, "type", -1, type);
    EXPECT_EQ(type, 13);
    CString b;
    EXPECT_TRUE(parser.GetValue(L"/presentation/job/inner/b", b));
    EXPECT_EQ(b, L"2");
    EXPECT_FALSE(parser.HasNode("/presentation/none"));
    EXPECT_EQ(XmlParsing::IntToString(-12), "-12");
}

TEST(XmlParserCreation, NoElementWithoutAValidName)
{
    CXmlParser parser;
    ASSERT_TRUE(parser.ParseUtf8("<a><b>1</b></a>"));
    TiXmlElement* root = parser.GetRootElement();
    // Every refused write below is measured against this print, so even a half-built chain of
    // elements would be noticed.
    const std::string before = Text(parser);

    // Refused for lack of a leading slash; the next two fail because the last component is empty
    // or is not a valid XML name.
    EXPECT_EQ(parser.CreateElement(L"Recordings"), nullptr);
    EXPECT_EQ(parser.CreateElement(L"/a/"), nullptr);
    EXPECT_EQ(parser.CreateElement(L"/a/two words"), nullptr);
    EXPECT_EQ(parser.SetChildText(root, L"x/y", L"1"), nullptr);
    EXPECT_EQ(parser.SetChildText(root, L"file[2]", L"1"), nullptr);
    EXPECT_EQ(parser.SetChildText(root, L"1st", L"1"), nullptr);
    EXPECT_EQ(parser.AppendElement(root, L""), nullptr);
    EXPECT_EQ(parser.AppendElement(root, L"<x>"), nullptr);
    parser.SetChildAttribute(root, L"a b", L"n", L"v");
    parser.SetChildAttribute(root, L"c", L"bad name", L"v");
    parser.SetAttribute(L"/a", L"=", L"v");
    // A predicate can select an element but does not say how to build one, so a path that holds
    // one creates nothing.
    parser.SetValue(L"/a/file[2]/c", L"v");
    parser.SetValue(L"/a/b/@c", L"v");
    EXPECT_FALSE(parser.SetElementTextUtf8("/a/c[1]", "v"));
    EXPECT_FALSE(parser.SetElementTextUtf8("/a/", "v"));
    EXPECT_FALSE(parser.SetElementTextUtf8("/a/@attr", "v"));
    TiXmlNode* node = reinterpret_cast<TiXmlNode*>(1);
    // "//" does not name the levels between a and x, so it cannot be used for creation either.
    parser.FindNode(L"/a//x", node, true);
    EXPECT_EQ(node, nullptr);
    EXPECT_EQ(Text(parser), before);

    CXmlParser empty;
    // In an empty parser the first component has to become the root, which a relative path does
    // not provide.
    EXPECT_FALSE(empty.SetElementTextUtf8("relative", "v"));
    empty.SetAttribute(L"/bad root/x", L"n", L"v");
    EXPECT_EQ(empty.GetRootElement(), nullptr);
    // Without a root, SaveFile returns before it touches the disk, so no empty file appears.
    EXPECT_FALSE(empty.SaveFile(Wide(CurrentRoot() / "never.xml")));
    EXPECT_FALSE(std::filesystem::exists(CurrentRoot() / "never.xml"));
}

TEST(XmlParserCreation, LoadFileSkipsTheSamePathUntilCleared)
{
    const auto file = CurrentRoot() / "Config.xml";
    WriteFile(file, "<v>1</v>");
    CXmlParser parser;
    // A new parser remembers an empty path, so an empty argument counts as already loaded: true,
    // but with no root.
    EXPECT_TRUE(parser.LoadFile(L""));
    EXPECT_EQ(parser.GetRootElement(), nullptr);
    ASSERT_TRUE(parser.LoadFile(Wide(file)));
    WriteFile(file, "<v>2</v>");
    // The file now holds 2, but the path is the remembered one, so nothing is read and the value
    // stays 1.
    EXPECT_TRUE(parser.LoadFile(Wide(file)));
    CString value;
    parser.GetValue(L"/v", value);
    EXPECT_EQ(value, L"1");

    parser.Clear();
    EXPECT_EQ(parser.GetRootElement(), nullptr);
    ASSERT_TRUE(parser.LoadFile(Wide(file)));
    parser.GetValue(L"/v", value);
    EXPECT_EQ(value, L"2");

    WriteFile(file, "<v>3</v>");
    // Parsing a text makes the parser forget the file path, so the next load reads the disk again
    // and finds 3 without an explicit Clear.
    ASSERT_TRUE(parser.LoadXml(L"<w/>"));
    ASSERT_TRUE(parser.LoadFileUtf8(file.string()));
    parser.GetValue(L"/v", value);
    EXPECT_EQ(value, L"3");
}

TEST(XmlParserCreation, FailedLoadLeavesAnEmptyDocumentThatTakesANewRoot)
{
    struct Case {
        const char* name;
        const char* content; // null: no file
    };
    for (const Case& c : std::vector<Case>{{"malformed", "<x><y>1</y><z>"}, {"empty", ""}, {"missing", nullptr}}) {
        SCOPED_TRACE(c.name);
        const auto file = CurrentRoot() / "presentation.xml";
        // The previous case saved a file under this name, which would spoil the case that needs it
        // to be missing.
        std::filesystem::remove(file);
        if (c.content)
            WriteFile(file, c.content);
        CXmlParser parser;
        EXPECT_FALSE(parser.LoadFile(Wide(file)));
        EXPECT_EQ(parser.GetRootElement(), nullptr);
        // The malformed case contains a complete y element before the error; none of it may
        // remain.
        EXPECT_EQ(Text(parser), "");
        // Possible because a failed load leaves an empty document in which a write can build the
        // root.
        parser.SetAttribute(L"/presentation", L"Version", L"1.0");
        ASSERT_TRUE(parser.SaveFile(Wide(file)));
        EXPECT_EQ(ReadFile(file), "<presentation Version=\"1.0\" />\n");
        // The failed path was not remembered.
        EXPECT_TRUE(parser.LoadFile(Wide(file)));
        EXPECT_NE(parser.GetRootElement(), nullptr);
    }
}

TEST(XmlParserCreation, FailedParseLeavesNoDocument)
{
    CXmlParser parser;
    ASSERT_TRUE(parser.ParseUtf8("<a/>"));
    EXPECT_FALSE(parser.ParseUtf8("<x><y>1</y><z>"));
    EXPECT_EQ(parser.GetRootElement(), nullptr);
    EXPECT_EQ(Text(parser), "");
    parser.SetValue(L"/x/y", L"1");
    // Unlike a failed load, a failed parse leaves no document at all, and SetValue does not start
    // one.
    EXPECT_EQ(parser.GetRootElement(), nullptr);
    CXmlParser fromText(L"<unclosed>");
    EXPECT_EQ(fromText.GetRootElement(), nullptr);
}

// ---- Text that ends inside a UTF-8 sequence ------------------------------------
// TinyXML steps over a lead byte's whole sequence; at the end of the text that
// step must stay inside the parser's own buffer (foundation_xml_memcheck runs
// these under valgrind).

TEST(XmlParserTruncatedUtf8, TextEndingInALeadByteIsAnErrorReadWithinTheInput)
{
    const std::string x24(24, 'x');
    const std::string x25(25, 'x');
    // Each input stops inside a multi-byte sequence, in a different parser state: text, attribute,
    // entity, comment, CDATA section and name. All are also unclosed, so refusal is the right
    // result in every case.
    const struct {
        std::string xml;
    } cases[] = {
        {"<a>" + x24 + "\xC6"},                 // element text, two-byte lead
        {"<a b=\"" + x25 + "\xC6"},             // attribute value, two-byte lead
        {"<a>" + x24 + "\xE2\x82"},             // three-byte sequence cut after two
        {"<a>" + x24 + "\xF0"},                 // four-byte lead
        {"<a b='" + x25 + "\xF0\x9F"},          // single quotes, four-byte cut short
        {"<a>&" + x24 + "\xF0"},                // inside an entity
        {"<a><!--" + x24 + "\xF0"},             // inside a comment
        {"<a><![CDATA[" + x24 + "\xE2"},        // inside a CDATA section
        {"<a" + x24 + "\xC6"},                  // inside an element name
        {"\xF0"},                               // nothing else
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xml);
        CXmlParser parser;
        EXPECT_FALSE(parser.ParseUtf8(c.xml));
        EXPECT_EQ(parser.GetRootElement(), nullptr);

        const auto file = CurrentRoot() / "cut.xml";
        WriteFile(file, c.xml);
        // The same bytes are tried along three routes: as a string, as a file and, below, as a
        // fragment.
        EXPECT_FALSE(parser.LoadFile(Wide(file)));
        EXPECT_EQ(parser.GetRootElement(), nullptr);

        ASSERT_TRUE(parser.ParseUtf8("<r/>"));
        parser.AppendXmlFragment(L"/r/x", c.xml);
        // Parsing the fragment failed first, so the x element of the path was not created either.
        EXPECT_EQ(Text(parser), "<r />\n");
    }
}

TEST(XmlParserTruncatedUtf8, CompleteSequencesAtTheEndReadAsBefore)
{
    CXmlParser parser;
    // A four-byte character ends directly before the closing quote and a two-byte one directly
    // before "<", so stepping over a sequence must not swallow the delimiter.
    ASSERT_TRUE(parser.ParseUtf8("<a b=\"\xF0\x9F\x8E\x93\">caf\xC3\xA9</a>"));
    std::string value;
    EXPECT_TRUE(parser.GetValueUtf8("/a", value));
    EXPECT_EQ(value, "caf\xC3\xA9");
    EXPECT_TRUE(parser.GetValueUtf8("/a/@b", value));
    EXPECT_EQ(value, "\xF0\x9F\x8E\x93");
    ASSERT_TRUE(parser.ParseUtf8("<r/>"));
    parser.AppendXmlFragment(L"/r/x", "<a>caf\xC3\xA9</a>");
    EXPECT_EQ(Text(parser), "<r>\n    <x>\n        <a>caf\xC3\xA9</a>\n    </x>\n</r>\n");
}

// ---- Saving --------------------------------------------------------------------

TEST(XmlParserSave, KeepsPermissionsAndLeavesNoTemporaryFile)
{
    const auto file = CurrentRoot() / "job.xml";
    WriteFile(file, "<old/>");
    ::chmod(file.c_str(), 0640);
    CXmlParser parser;
    ASSERT_TRUE(parser.ParseUtf8("<new/>"));
    // Saving replaces the file by a rename, so the mode of the old file has to be carried over to
    // the new one.
    ASSERT_TRUE(parser.SaveFileUtf8(file.string()));
    EXPECT_EQ(ReadFile(file), "<new />\n");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask removes the file type bits and keeps the permissions together with the set-id and
    // sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(CurrentRoot()))
        ++entries;
    // A temporary file left beside job.xml would make this 2.
    EXPECT_EQ(entries, 1u);
    // The folder is missing, so there is nowhere to put the temporary file; an empty path fails as
    // well.
    EXPECT_FALSE(parser.SaveFile(Wide(CurrentRoot() / "no such folder" / "job.xml")));
    EXPECT_FALSE(parser.SaveFile(L""));
}

TEST(XmlParserSave, FullDiskReportsFailureAndKeepsTheOldFile)
{
    const auto file = CurrentRoot() / "job.xml";
    const std::string old = "<job>old</job>\n";
    WriteFile(file, old);
    CXmlParser parser;
    // 65536 characters of payload, far above the limit of 4096 bytes set in the child.
    parser.SetElementText(L"/job/payload", CString(L'x', 64 * 1024));

    // Runs in a child because the limit applies to the whole process, and a lowered hard limit
    // cannot normally be raised again for later tests.
    const int result = RunInChild([&] {
        // By default this signal ends the process; once it is ignored, a write beyond the limit
        // fails with an error that SaveFile can report.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4096, 4096};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 2;
        // Exit code 0 means that the save failed as expected, 1 that it claimed success, and 2
        // that the limit could not be set.
        return parser.SaveFile(Wide(file)) ? 1 : 0;
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(ReadFile(file), old);
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(CurrentRoot()))
        ++entries;
    // The unfinished temporary file has to be removed on failure too.
    EXPECT_EQ(entries, 1u);
}

// ---- Depth ---------------------------------------------------------------------

std::string Nested(int levels)
{
    // Nested(2) gives "<a><a></a></a>".
    std::string xml;
    for (int i = 0; i < levels; ++i)
        xml += "<a>";
    for (int i = 0; i < levels; ++i)
        xml += "</a>";
    return xml;
}

TEST(XmlParserDepth, RefusesDocumentsNestedDeeperThanTheLimit)
{
    CXmlParser parser;
    // The limit is inclusive: 256 levels are accepted and 257 are refused.
    EXPECT_TRUE(parser.ParseUtf8(Nested(CXmlParser::kMaxDepth)));
    EXPECT_FALSE(parser.ParseUtf8(Nested(CXmlParser::kMaxDepth + 1)));

    // TinyXML descends recursively, so at this depth the refusal has to come before the recursion,
    // or the stack could run out. The string, wide text, file, constructor and fragment routes are
    // each tried.
    const std::string deep = Nested(100000);
    EXPECT_FALSE(parser.ParseUtf8(deep));
    EXPECT_FALSE(parser.LoadXml(Win32::FromUtf8(deep)));
    const auto file = CurrentRoot() / "deep.xml";
    WriteFile(file, deep);
    EXPECT_FALSE(parser.LoadFile(Wide(file)));
    CXmlParser fromText(Win32::FromUtf8(deep));
    EXPECT_EQ(fromText.GetRootElement(), nullptr);

    ASSERT_TRUE(parser.ParseUtf8("<r/>"));
    parser.AppendXmlFragment(L"/r/x", deep);
    EXPECT_EQ(Text(parser), "<r />\n");

    // Markup that is not a start tag does not count; quoted ">" does not end one.
    std::string shallow = "<r><!--";
    // Inside a comment, these 1000 tags would exceed the limit of 256 if they were counted as open
    // elements.
    for (int i = 0; i < 1000; ++i)
        shallow += "<a>";
    // The quoted ">" and "/>" belong to attribute values; b ends only at the final "/>", so the
    // real depth is 2.
    shallow += "--><![CDATA[<a><a><a>]]><b x='>' y=\"/>\"/></r>";
    EXPECT_TRUE(parser.ParseUtf8(shallow));
    std::string selfClosing = "<r>";
    // Siblings that close themselves add no depth, so their number does not matter.
    for (int i = 0; i < 1000; ++i)
        selfClosing += "<a/>";
    EXPECT_TRUE(parser.ParseUtf8(selfClosing + "</r>"));
}

} // namespace
