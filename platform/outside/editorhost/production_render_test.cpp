/*
 * Tests how a production is rendered into an output folder and handed to a plug-in. A CEditorHost
 * gets a Production, loads the test plug-in and runs it; the checks then read the copied files,
 * the XML text and the host's event list. Failing productions go through RenderProduction directly
 * and again through a host, so both the error result and the plug-in's silence are covered. The
 * last test follows a recording time through metadata, a parse back into a date and a production
 * file, under a locale set by an environment variable, which is state of the whole process.
 */
#include "platform/outside/editorhost/editor_host.h"

#include "platform/com/variant_date.h"
#include "platform/win32/text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;
using EditorHost::CEditorHost;
using EditorHost::Production;
using EditorHost::RunResult;

// A fresh folder below the test's root.
fs::path TestFolder(const char* name)
{
    // Without VORLANE_ROOT the folder for "copies" is /tmp/render/copies. It is deleted before it
    // is made, so files of an earlier run cannot satisfy a check; two tests must therefore not
    // share a name.
    const char* root = std::getenv("VORLANE_ROOT");
    const fs::path folder = fs::path(root ? root : "/tmp") / "render" / name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

std::string Bytes(const fs::path& file)
{
    // A file that cannot be opened reads as an empty string, so a missing copy shows up as a
    // difference in content.
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Write(const fs::path& file, const std::string& bytes)
{
    // The temporary stream is closed at the end of the statement, so the bytes are in the file
    // when Write returns.
    std::ofstream(file, std::ios::binary) << bytes;
}

CString Text(const fs::path& path) { return Win32::FromUtf8(path.string().c_str()); }

class UserLocale {
public:
    // The third argument replaces a value already set. The destructor unsets the variable and does
    // not put an earlier value back, so two of these must not be nested.
    explicit UserLocale(const char* name) { ::setenv("LC_ALL", name, 1); }
    ~UserLocale() { ::unsetenv("LC_ALL"); }
};

TEST(EditorHostRender, CopiesTheSourcesAndWritesItsOwnProductionInfo)
{
    const fs::path folder = TestFolder("copies");
    const fs::path input = folder / "input";
    fs::create_directories(input);
    // Byte i is (i * 7 + 3) modulo 256: 3, 10, 17 and so on. As 7 is odd, 256 bytes in a row hold
    // each byte value once, zero and line ends included, so a copy that treats the data as text
    // would differ.
    std::string video(70000, '\0');
    for (std::size_t i = 0; i < video.size(); ++i)
        video[i] = static_cast<char>(i * 7 + 3);
    // The ampersand must stay as it is in the copied file's name but be escaped in the XML, which
    // is why the checks below use both spellings.
    Write(input / "Lecture & more.mp4", video);
    Write(input / "slides.xmp", "<x:xmpmeta/>");

    Production production;
    production.sources = {Text(input / "Lecture & more.mp4"), Text(input / "slides.xmp")};
    production.outputFolder = Text(folder / "out");
    production.metadata = {{L"Test Plugin Mode", L"submit"}};
    CEditorHost host(production);
    CString error;
    ASSERT_TRUE(host.LoadPlugin(Win32::FromUtf8(VORLANE_EDITORHOST_TEST_PLUGIN), error)) << Win32::ToUtf8(error);
    ASSERT_EQ(host.RunProduction(), RunResult::Ran);

    const fs::path out = folder / "out";
    EXPECT_EQ(Bytes(out / "Lecture & more.mp4"), video);
    EXPECT_EQ(Bytes(out / "slides.xmp"), "<x:xmpmeta/>");
    const CString handedOut = host.ProductionInfoText();
    // The names are in their escaped XML form, and the info file is expected to list itself beside
    // the two copies.
    for (const char* name : {"Lecture &amp; more.mp4", "slides.xmp", "ProductionInfo.xml"})
        EXPECT_NE(handedOut.Find(L"<FilenameWithPath>" + Text(out) + L"/" + Win32::FromUtf8(name) + L"</FilenameWithPath>"), -1)
            << name;
    const std::string written = Bytes(out / "ProductionInfo.xml");
    // A search backwards from position 0 can match at the very start and nowhere else, so 0 means
    // that the file begins with the declaration.
    EXPECT_EQ(written.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u);
    EXPECT_NE(written.find("<FilenameWithPath>" + (out / "Lecture &amp; more.mp4").string() + "</FilenameWithPath>"),
              std::string::npos);
    // The file must equal the generated text for the same three paths in this order: the sources
    // as given, then the info file.
    EXPECT_EQ(Win32::FromUtf8(written.c_str()), EditorHost::ProductionInfoXml(
                                                     {Text(out / "Lecture & more.mp4"), Text(out / "slides.xmp"),
                                                      Text(out / "ProductionInfo.xml")},
                                                     L"UTF-8"));
    // Three files are the two sources and ProductionInfo.xml.
    bool rendered = false;
    for (const auto& e : host.Events())
        rendered |= e.name == L"Render" && e.detail == L"3 files";
    EXPECT_TRUE(rendered);
}

TEST(EditorHostRender, AFailedRenderNeverReachesThePlugin)
{
    const fs::path folder = TestFolder("failures");
    Write(folder / "a.mp4", "a");
    fs::create_directories(folder / "other");
    Write(folder / "other" / "a.mp4", "b");
    // Differs from ProductionInfo.xml in letter case alone. It must still be refused as a clash,
    // even where the file system tells the two names apart.
    Write(folder / "productioninfo.XML", "<x/>");
    struct Case {
        const char* what;
        std::vector<CString> sources;
        CString output;
    };
    // Each case has an output folder of its own, so what one case may leave behind cannot decide
    // the next.
    const Case cases[] = {
        {"missing source", {Text(folder / "none.mp4")}, Text(folder / "out1")},
        {"two sources of one name", {Text(folder / "a.mp4"), Text(folder / "other" / "a.mp4")}, Text(folder / "out2")},
        {"a source named like the info file", {Text(folder / "productioninfo.XML")}, Text(folder / "out3")},
        {"a folder as source", {Text(folder / "other")}, Text(folder / "out4")},
        {"relative output folder", {Text(folder / "a.mp4")}, L"out5"},
    };
    for (const Case& c : cases) {
        Production production;
        production.sources = c.sources;
        production.outputFolder = c.output;
        // Starts with an entry so that the check for an empty list proves that a failing render
        // clears it.
        std::vector<CString> produced{L"stale"};
        CString error;
        EXPECT_FALSE(EditorHost::RenderProduction(production, produced, error)) << c.what;
        EXPECT_TRUE(produced.empty()) << c.what;
        EXPECT_FALSE(error.IsEmpty()) << c.what;

        // The same production through a host: the plug-in loads, so a Failed result comes from the
        // run, and no RunPlugin event may be recorded.
        CEditorHost host(production);
        ASSERT_TRUE(host.LoadPlugin(Win32::FromUtf8(VORLANE_EDITORHOST_TEST_PLUGIN), error)) << Win32::ToUtf8(error);
        EXPECT_EQ(host.RunProduction(), RunResult::Failed) << c.what;
        for (const auto& e : host.Events())
            EXPECT_NE(e.name, L"RunPlugin") << c.what;
    }
}

TEST(EditorHostRender, TheRecordTimeIsTheUserLocalesShortDateAndTime)
{
    // Hour 14 tells a 12-hour clock from a 24-hour one, 5 and 9 show the leading zeros, and day 16
    // cannot be taken for a month.
    SYSTEMTIME when{};
    when.wYear = 2026;
    when.wMonth = 12;
    when.wDay = 16;
    when.wHour = 14;
    when.wMinute = 5;
    when.wSecond = 9;
    struct Case {
        const char* locale;
        const wchar_t* text;
    };
    const Case cases[] = {
        {"en_US.UTF-8", L"12/16/2026 02:05:09 PM"},
        {"de_DE.UTF-8", L"16.12.2026 14:05:09"},
        {"ja_JP.UTF-8", L"2026年12月16日 14時05分09秒"},
    };
    const fs::path folder = TestFolder("record-time");
    for (const Case& c : cases) {
        // Stays in force for the whole loop body, because setting the metadata, parsing the text
        // back and reading the file all have to agree on one locale.
        UserLocale locale(c.locale);
        Production production;
        EditorHost::SetRecordingMetadata(production, L"Intro", L"First week", when);
        EditorHost::SetRecordingMetadata(production, L"Intro: part 1", L"First week", when); // replaces
        // Two calls with three items each leave 3 entries, not 6: the second call overwrites by
        // name, and the title read below is the later one.
        ASSERT_EQ(production.metadata.size(), 3u) << c.locale;
        CEditorHost host(production);
        wchar_t buffer[261] = {};
        // The buffer has one character more than the 260 announced, for a terminator. The length
        // is passed by address, so it is set again before the next call.
        int length = 260;
        ASSERT_EQ(host.GetMetaDataValue(L"Record Time", 260, buffer, &length), S_OK);
        EXPECT_EQ(CString(buffer), c.text) << c.locale;
        length = 260;
        ASSERT_EQ(host.GetMetaDataValue(L"Title", 260, buffer, &length), S_OK);
        EXPECT_EQ(CString(buffer), L"Intro: part 1");
        DATE date = 0;
        SYSTEMTIME back{};
        // The text must also be readable by the date parser under the same locale; hour 14 coming
        // back from "02:05:09 PM" shows that the PM mark was understood.
        ASSERT_EQ(VarDateFromStr(c.text, LOCALE_USER_DEFAULT, 0, &date), S_OK) << c.locale;
        ASSERT_TRUE(VariantTimeToSystemTime(date, &back));
        EXPECT_EQ(back.wHour, 14);
        EXPECT_EQ(back.wDay, 16);

        // The production file gives the time in ISO 8601; the host shows it the locale's way.
        const fs::path file = folder / "production.xml";
        Write(file, "<production><meta type=\"Title\">T</meta><recordTime>2026-12-16T14:05:09</recordTime></production>");
        Production read;
        CString error;
        ASSERT_TRUE(EditorHost::ReadProductionFile(Text(file), read, error)) << Win32::ToUtf8(error);
        // The entries keep the order of the file: index 0 is the title, index 1 the record time.
        ASSERT_EQ(read.metadata.size(), 2u);
        EXPECT_EQ(read.metadata[1].first, L"Record Time");
        EXPECT_EQ(read.metadata[1].second, c.text) << c.locale;
    }
    const fs::path file = folder / "bad.xml";
    Write(file, "<production><recordTime>yesterday</recordTime></production>");
    Production read;
    CString error;
    EXPECT_FALSE(EditorHost::ReadProductionFile(Text(file), read, error));
    // The error has to quote the value that could not be read.
    EXPECT_NE(error.Find(L"yesterday"), -1);
}

} // namespace
