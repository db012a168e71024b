/*
 * Runs BuildSystemInformation in a prepared environment and checks the text it returns. One test
 * installs a codec that will not open and compares the two variants; the other rewrites system.ini
 * and the screen codec's file for its cases and looks for the matching lines. The codec is removed
 * again at the end of its test, while the folders keep what the last case left in them.
 */
#include "recorder/app/shared/system_information.h"

#include "platform/vfw/codec_manager.h"
#include "platform/win32/folders.h"
#include "platform/win32/text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

// A codec that refuses to be opened.
LRESULT RefusingProc(DWORD_PTR, HDRVR, UINT msg, LPARAM, LPARAM)
{
    // Zero in answer to DRV_OPEN makes ICOpen fail, which leads the report to its cannot-load
    // text. Other messages are answered with success, so that only opening fails.
    if (msg == DRV_OPEN)
        return 0;
    return msg < DRV_USER ? DRV_OK : ICERR_OK;
}

TEST(SystemInformation, EachVariantListsItsSections)
{
    ASSERT_TRUE(ICInstall(ICTYPE_VIDEO, MAKEFOURCC('n', 'o', 'p', 'e'), reinterpret_cast<LPARAM>(&RefusingProc),
                          nullptr, ICINSTALL_FUNCTION));
    const struct {
        SystemInformationVariant variant;
        bool audioCodecs;
        const wchar_t* cannotLoad;
    } cases[] = {
        {SystemInformationVariant::Recorder, true, L"<Can't Load>"},
        {SystemInformationVariant::Plugin, false, L"---Could not Load---"},
    };
    for (const auto& c : cases) {
        const std::wstring text = BuildSystemInformation(c.variant).GetString();
        SCOPED_TRACE(Win32::ToUtf8(CString(text.c_str())));
        EXPECT_EQ(text.rfind(L"\r\nSystem Information:\r\n", 0), 0u);
        for (const wchar_t* part : {L" Build ", L"WaveOut Devices: ", L"WaveIn Devices: ", L"ACM version ",
                                    L"Video Codecs:\r\n"})
            EXPECT_NE(text.find(part), std::wstring::npos) << Win32::ToUtf8(CString(part));
        EXPECT_EQ(text.find(L"Audio Codecs:\r\n") != std::wstring::npos, c.audioCodecs);
        // The trailing space is the one printed before the codec's name, so this finds the start
        // of its line: type, dot, handler.
        const std::size_t codec = text.find(L"vidc.nope ");
        ASSERT_NE(codec, std::wstring::npos);
        const std::wstring line = text.substr(codec, text.find(L"\r\n", codec) - codec);
        // The tabs on both sides pin the text to the description column, between name and driver.
        EXPECT_NE(line.find(std::wstring(L"\t") + c.cannotLoad + L"\t"), std::wstring::npos);
        // Every line ends in CR LF.
        for (std::size_t at = text.find(L'\n'); at != std::wstring::npos; at = text.find(L'\n', at + 1))
            ASSERT_EQ(text[at - 1], L'\r') << at;
    }
    ICRemove(ICTYPE_VIDEO, MAKEFOURCC('n', 'o', 'p', 'e'), 0);
}

std::filesystem::path Folder(int csidl)
{
    wchar_t path[MAX_PATH] = {};
    EXPECT_EQ(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path), S_OK);
    return Win32::ToUtf8(path);
}

// The line that starts with start, without its CR LF; empty when none does.
std::wstring LineStarting(const std::wstring& text, const std::wstring& start)
{
    // Searching for the preceding line feed keeps start from matching in the middle of a line.
    const std::size_t at = text.find(L"\n" + start);
    if (at == std::wstring::npos)
        return {};
    // at is the line feed, so the line begins one later: in "\r\nAB\r\n" at is 1, the next CR is
    // at 4, and 4 - 1 - 1 = 2 characters are taken.
    return text.substr(at + 1, text.find(L"\r\n", at) - at - 1);
}

// The display driver from system.ini and the screen codec's component, each
// only when there is one; this test program stands in for the component
// (its version information is set in the build).
TEST(SystemInformation, DisplayDriverAndScreenCodecLinesWhenTheyExist)
{
    namespace fs = std::filesystem;
    const fs::path windows = Folder(CSIDL_WINDOWS);
    const fs::path codec = Folder(CSIDL_SYSTEM) / "Quicktime" / "VorlaneLumidex.qtx";
    const struct {
        const char* name;
        const char* systemIni; // null: no file
        bool component;
        const wchar_t* driverLine; // empty: no line
    } cases[] = {
        {"neither", nullptr, false, L""},
        {"an empty driver entry", "[boot.description]\r\ndisplay.drv=\r\n", false, L""},
        {"a driver, cut to 19 characters, and the component",
         "[386Enh]\ndisplay.drv=wrong\n[boot.description]\ndisplay.drv=Standard VGA Adapter (Xorg)\n", true,
         L"Display Driver: Standard VGA Adapte"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the previous case's system.ini. The folder named by CSIDL_WINDOWS is deleted
        // whole, so the test must run where that folder is disposable.
        fs::remove_all(windows);
        if (c.systemIni) {
            fs::create_directories(windows);
            std::ofstream(windows / "system.ini") << c.systemIni;
        }
        if (c.component) {
            fs::create_directories(codec.parent_path());
            fs::copy_file("/proc/self/exe", codec);
        }
        const std::wstring text = BuildSystemInformation(SystemInformationVariant::Recorder).GetString();
        SCOPED_TRACE(Win32::ToUtf8(CString(text.c_str())));
        EXPECT_EQ(LineStarting(text, L"Display Driver: "), c.driverLine);
        if (*c.driverLine) { // right before the colours
            EXPECT_NE(text.find(std::wstring(c.driverLine) + L"\r\nDisplay Colors: "), std::wstring::npos);
        }
        const std::wstring component = LineStarting(text, L"LumidexStandIn.qtx\t");
        if (c.component) {
            // The texts and the number come from the version information of the copied program, in
            // the order OriginalFilename, InternalName, FileDescription, path, version.
            EXPECT_EQ(component, L"LumidexStandIn.qtx\tlumidex\tScreen codec component\t" +
                                     Win32::FromUtf8(codec.string()) + L" (Version: 3.1.4.15)");
            EXPECT_TRUE(text.ends_with(component + L"\r\n")) << "the last line";
        } else {
            EXPECT_EQ(component, L"");
            EXPECT_EQ(text.find(L"(Version: "), std::wstring::npos);
        }
    }
}

} // namespace
