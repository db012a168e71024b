#include "recorder/app/shared/system_information.h"

#include "platform/vfw/codec_manager.h"
#include "platform/win32/text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A codec that refuses to be opened.
LRESULT RefusingProc(DWORD_PTR, HDRVR, UINT msg, LPARAM, LPARAM)
{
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
        const std::size_t codec = text.find(L"vidc.nope ");
        ASSERT_NE(codec, std::wstring::npos);
        const std::wstring line = text.substr(codec, text.find(L"\r\n", codec) - codec);
        EXPECT_NE(line.find(std::wstring(L"\t") + c.cannotLoad + L"\t"), std::wstring::npos);
        // Every line ends in CR LF.
        for (std::size_t at = text.find(L'\n'); at != std::wstring::npos; at = text.find(L'\n', at + 1))
            ASSERT_EQ(text[at - 1], L'\r') << at;
    }
    ICRemove(ICTYPE_VIDEO, MAKEFOURCC('n', 'o', 'p', 'e'), 0);
}

} // namespace
