/*
 * Drives the codec manager through its IC calls with two drivers: a local function that logs the
 * messages it gets, and the qvx2 codec loaded from the program's folder. The log and the instance
 * id counter are globals, and the manager's table lasts as long as the process. The tests
 * therefore count on separate processes: the case test leaves a codec installed, while the listing
 * test expects its own first codec at index 0. The first test likewise expects instance ids to
 * start at 101.
 */
#include "platform/vfw/codec_manager.h"
#include "platform/vfw/vfw_test_media.h"
#include "platform/win32/module.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

using namespace VfwTesting;

namespace {

constexpr FOURCC kQvx2 = MAKEFOURCC('q', 'v', 'x', '2');

// The defaulted comparison lets a whole log be checked against an expected vector, order included.
struct Message {
    DWORD_PTR id;
    UINT msg;
    bool operator==(const Message&) const = default;
};
std::vector<Message> g_messages;
// Raised before use, so the first accepted open gets 101 and the second 102. An id must not be 0,
// which is the answer that refuses an open.
DWORD_PTR g_nextId = 100;

// Logs the message before answering it, so refused opens show in the log too. The value returned
// for DRV_OPEN comes back as the id of later messages to that instance; messages outside an
// instance carry id 0.
LRESULT RecordingProc(DWORD_PTR id, HDRVR, UINT msg, LPARAM, LPARAM lParam2)
{
    g_messages.push_back({id, msg});
    if (msg == DRV_OPEN) {
        const auto* open = reinterpret_cast<const ICOPEN*>(lParam2);
        // The counter moves only when all three conditions hold, so a refused ICMODE_DRAW open
        // uses up no id.
        return open && open->dwSize == sizeof(ICOPEN) && open->dwFlags != ICMODE_DRAW ? static_cast<LRESULT>(++g_nextId) : 0;
    }
    // The two ranges have different success values: DRV_CLOSE (4) gets 1, while ICM_COMPRESS_QUERY
    // (0x4006) gets 0.
    return msg < DRV_USER ? DRV_OK : ICERR_OK;
}

// Keeps the trailing slash so that a file name can be appended: "/a/b/test" gives "/a/b/". Without
// a slash, npos + 1 wraps to 0 and the result is empty.
std::wstring ProgramFolder()
{
    WCHAR path[4096];
    const DWORD length = GetModuleFileNameW(nullptr, path, 4096);
    std::wstring folder(path, length);
    return folder.substr(0, folder.find_last_of(L'/') + 1);
}

// A null module means the running program. The string is built from the returned length, so a
// result of 0 gives an empty path.
std::wstring ModulePath(HMODULE module)
{
    WCHAR path[4096];
    return std::wstring(path, GetModuleFileNameW(module, path, 4096));
}

} // namespace

TEST(CodecManager, DriverFunctionSeesLoadOpenCloseAndFreeInOrder)
{
    g_messages.clear();
    const FOURCC handler = MAKEFOURCC('r', 'e', 'c', '1');
    ASSERT_TRUE(ICInstall(ICTYPE_VIDEO, handler, reinterpret_cast<LPARAM>(&RecordingProc), nullptr, ICINSTALL_FUNCTION));
    // Loading waits for the first open, so DRV_LOAD must not be in the log yet.
    EXPECT_TRUE(g_messages.empty()) << "installing sends nothing";

    HIC first = ICOpen(ICTYPE_VIDEO, handler, ICMODE_COMPRESS);
    HIC second = ICOpen(ICTYPE_VIDEO, handler, ICMODE_DECOMPRESS);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // The manager has to ask the driver to learn this, so the refusal leaves a third DRV_OPEN in
    // the log but no matching DRV_CLOSE.
    EXPECT_EQ(ICOpen(ICTYPE_VIDEO, handler, ICMODE_DRAW), nullptr) << "the driver refuses";
    EXPECT_EQ(ICSendMessage(first, ICM_COMPRESS_QUERY, 0, 0), ICERR_OK);
    // Two instances are still open here, so the removal must not yet send DRV_DISABLE or DRV_FREE.
    EXPECT_TRUE(ICRemove(ICTYPE_VIDEO, handler, 0));
    EXPECT_EQ(ICOpen(ICTYPE_VIDEO, handler, ICMODE_COMPRESS), nullptr) << "no new opens after removal";
    EXPECT_EQ(ICSendMessage(second, ICM_DECOMPRESS_QUERY, 0, 0), ICERR_OK) << "open instances still work";
    EXPECT_EQ(ICClose(first), ICERR_OK);
    EXPECT_EQ(ICClose(second), ICERR_OK);
    // A stale handle is answered by the manager itself; the expected log has nothing after
    // DRV_FREE.
    EXPECT_EQ(ICClose(second), ICERR_BADHANDLE);
    EXPECT_EQ(ICSendMessage(second, ICM_DECOMPRESS_QUERY, 0, 0), ICERR_BADHANDLE);

    // The opens carry id 0 because no instance exists yet; the third is the refused one. The open
    // tried after ICRemove adds no entry. Shutdown follows the close of 102, the last instance,
    // and not the removal.
    const std::vector<Message> expected = {
        {0, DRV_LOAD},           {0, DRV_ENABLE},  {0, DRV_OPEN},      {0, DRV_OPEN},
        {0, DRV_OPEN},           {101, ICM_COMPRESS_QUERY},            {102, ICM_DECOMPRESS_QUERY},
        {101, DRV_CLOSE},        {102, DRV_CLOSE}, {0, DRV_DISABLE},   {0, DRV_FREE},
    };
    EXPECT_EQ(g_messages, expected);
}

TEST(CodecManager, InstallsEachTypeAndHandlerOnceWithoutRegardToCase)
{
    const LPARAM proc = reinterpret_cast<LPARAM>(&RecordingProc);
    EXPECT_TRUE(ICInstall(ICTYPE_VIDEO, MAKEFOURCC('a', 'b', 'c', 'd'), proc, nullptr, ICINSTALL_FUNCTION));
    EXPECT_FALSE(ICInstall(MAKEFOURCC('V', 'I', 'D', 'C'), MAKEFOURCC('A', 'B', 'C', 'D'), proc, nullptr,
                           ICINSTALL_FUNCTION));
    EXPECT_FALSE(ICInstall(ICTYPE_VIDEO, MAKEFOURCC('d', 'r', 'v', '1'), proc, nullptr, ICINSTALL_DRIVER))
        << "drivers loaded by name are refused";
    // The flag is right here; the null driver function alone makes the install fail.
    EXPECT_FALSE(ICInstall(ICTYPE_VIDEO, MAKEFOURCC('d', 'r', 'v', '2'), 0, nullptr, ICINSTALL_FUNCTION));
    HIC hic = ICOpen(MAKEFOURCC('V', 'I', 'D', 'C'), MAKEFOURCC('a', 'B', 'c', 'D'), ICMODE_QUERY);
    EXPECT_NE(hic, nullptr);
    ICClose(hic);
    EXPECT_EQ(ICOpen(ICTYPE_VIDEO, MAKEFOURCC('d', 'r', 'v', '1'), ICMODE_QUERY), nullptr);
    EXPECT_TRUE(ICRemove(MAKEFOURCC('V', 'I', 'D', 'C'), MAKEFOURCC('A', 'B', 'C', 'D'), 0));
    // The upper-case removal above already took this entry, so the lower-case spelling finds
    // nothing.
    EXPECT_FALSE(ICRemove(ICTYPE_VIDEO, MAKEFOURCC('a', 'b', 'c', 'd'), 0));
    EXPECT_TRUE(ICInstall(ICTYPE_VIDEO, MAKEFOURCC('a', 'b', 'c', 'd'), proc, nullptr, ICINSTALL_FUNCTION))
        << "installs again once removed";
}

TEST(CodecManager, ListsInstalledCodecsByIndexInInstallOrder)
{
    const LPARAM proc = reinterpret_cast<LPARAM>(&RecordingProc);
    // The audio codec sits between the two video ones so that the two ways of counting differ: the
    // last handler is index 2 among all types but index 1 among video.
    const FOURCC handlers[] = {MAKEFOURCC('a', 'a', 'a', '1'), MAKEFOURCC('b', 'b', 'b', '1'),
                               MAKEFOURCC('c', 'c', 'c', '1')};
    ASSERT_TRUE(ICInstall(ICTYPE_VIDEO, handlers[0], proc, nullptr, ICINSTALL_FUNCTION));
    ASSERT_TRUE(ICInstall(ICTYPE_AUDIO, handlers[1], proc, nullptr, ICINSTALL_FUNCTION));
    ASSERT_TRUE(ICInstall(ICTYPE_VIDEO, handlers[2], proc, nullptr, ICINSTALL_FUNCTION));
    // The index is passed as ICInfo's fccHandler, which is why the last case can hold a real
    // handler code instead of a small number.
    struct Case {
        DWORD type;
        DWORD index;
        FOURCC handler; // 0: none
    } cases[] = {
        {0, 0, handlers[0]},           {0, 1, handlers[1]},           {0, 2, handlers[2]}, {0, 3, 0},
        {ICTYPE_VIDEO, 0, handlers[0]}, {ICTYPE_VIDEO, 1, handlers[2]}, {ICTYPE_VIDEO, 2, 0},
        {MAKEFOURCC('V', 'I', 'D', 'C'), 1, handlers[2]},              {ICTYPE_AUDIO, 0, handlers[1]},
        {ICTYPE_VIDEO, handlers[2], handlers[2]}, // a handler itself
    };
    const std::wstring program = ModulePath(nullptr);
    for (const Case& c : cases) {
        ICINFO info{};
        EXPECT_EQ(ICInfo(c.type, c.index, &info), c.handler != 0) << c.index;
        if (!c.handler)
            continue;
        EXPECT_EQ(info.fccHandler, c.handler);
        EXPECT_EQ(info.dwSize, sizeof(ICINFO));
        // The recording function is linked into the test program, so the module named as its
        // driver is the program itself.
        EXPECT_EQ(std::wstring(info.szDriver), program.substr(program.find_last_of(L'/') + 1));
    }
}

TEST(CodecManager, LoadsTheScreenCodecFromTheProgramFolderOnly)
{
    // The search path holds copies (tests set LD_LIBRARY_PATH to them).
    HMODULE searched = LoadLibraryW(L"qvx2_codec.dll");
    ASSERT_NE(searched, nullptr) << "the copy on the search path is missing";
    // A result of 0 from this rfind would mean the path starts with the program folder. Ruling
    // that out first gives the later comparison of the two modules its meaning.
    EXPECT_NE(ModulePath(searched).rfind(ProgramFolder(), 0), 0u);
    HMODULE elsewhere = LoadLibraryW(L"qvx2_elsewhere.dll");
    ASSERT_NE(elsewhere, nullptr);

    // Another copy with the same file name is already loaded at this point, and the loader must
    // not hand that one back.
    HMODULE module = Win32::LoadProgramFolderLibrary(L"qvx2_codec.dll");
    ASSERT_NE(module, nullptr);
    EXPECT_NE(module, searched);
    EXPECT_EQ(ModulePath(module), ProgramFolder() + L"qvx2_codec.so");
    // This library was just loaded through the search path, so a null result shows that the loader
    // does not fall back to it.
    EXPECT_EQ(Win32::LoadProgramFolderLibrary(L"qvx2_elsewhere.dll"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    // Names with a separator, empty names and ".." are refused as bad parameters, an error
    // distinct from that of a plain name that is not found.
    for (const wchar_t* name : {L"../qvx2_codec.dll", L"/tmp/qvx2_codec.dll", L"sub\\qvx2_codec.dll", L"", L".."}) {
        EXPECT_EQ(Win32::LoadProgramFolderLibrary(name), nullptr) << name;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER)) << name;
    }
    FreeLibrary(searched);
    FreeLibrary(elsewhere);
    FreeLibrary(module);
}

TEST(CodecManager, RunsWithTheLeakSuppressionsOfASanitizerTree)
{
#if defined(__SANITIZE_ADDRESS__)
    const char* options = std::getenv("LSAN_OPTIONS");
    // Checked first because building a std::string from a null pointer is undefined.
    ASSERT_NE(options, nullptr) << "the search path must not take the place of the sanitizers' options";
    EXPECT_NE(std::string(options).find("suppressions="), std::string::npos) << options;
#else
    GTEST_SKIP() << "not a sanitizer tree";
#endif
}

TEST(CodecManager, OpensTheInstalledScreenCodecForEachUse)
{
    EXPECT_EQ(ICOpen(ICTYPE_VIDEO, kQvx2, ICMODE_COMPRESS), nullptr) << "nothing before the install";
    ASSERT_TRUE(InstallQvx2());
    // Fetches the driver function directly, so the refusal comes from ICInstall's check for
    // duplicates and not from the test helper.
    FARPROC proc = GetProcAddress(Win32::LoadProgramFolderLibrary(L"qvx2_codec.dll"), "DriverProc");
    EXPECT_FALSE(ICInstall(ICTYPE_VIDEO, kQvx2, reinterpret_cast<LPARAM>(proc), nullptr, ICINSTALL_FUNCTION))
        << "a second install";

    for (DWORD type : {DWORD{0}, DWORD{ICTYPE_VIDEO}}) {
        ICINFO info{};
        bool listed = false;
        // Indexes run without gaps, so the first FALSE ends the list.
        for (DWORD i = 0; ICInfo(type, i, &info); ++i)
            listed = listed || (info.fccHandler == kQvx2 && std::wstring(info.szDriver) == L"qvx2_codec.so");
        EXPECT_TRUE(listed) << "type " << type;
    }

    HIC query = ICOpen(MAKEFOURCC('V', 'I', 'D', 'C'), MAKEFOURCC('Q', 'V', 'X', '2'), ICMODE_QUERY);
    ASSERT_NE(query, nullptr);
    ICINFO info{};
    EXPECT_EQ(ICGetInfo(query, &info, sizeof info), static_cast<LRESULT>(sizeof info));
    EXPECT_EQ(info.fccType, ICTYPE_VIDEO);
    EXPECT_EQ(info.fccHandler, kQvx2);
    EXPECT_EQ(std::wstring(info.szName), L"qvx2");
    EXPECT_EQ(std::wstring(info.szDescription), L"Vorlane Screen Capture Codec");
    EXPECT_EQ(std::wstring(info.szDriver), L"qvx2_codec.so");
    EXPECT_EQ(info.dwFlags, static_cast<DWORD>(VIDCF_TEMPORAL | VIDCF_FASTTEMPORALC | VIDCF_FASTTEMPORALD));
    const BITMAPINFOHEADER rgb = RgbFormat(64, 48, 24);
    // With a null output format the codec is asked about the input alone.
    EXPECT_EQ(ICCompressQuery(query, &rgb, nullptr), ICERR_OK);
    BITMAPINFOHEADER paletted = RgbFormat(64, 48, 8);
    EXPECT_EQ(ICCompressQuery(query, &paletted, nullptr), ICERR_BADFORMAT);
    ICClose(query);

    // Differs from the installed handler in the last character only; a near match must not open.
    EXPECT_EQ(ICOpen(MAKEFOURCC('V', 'I', 'D', 'C'), MAKEFOURCC('q', 'v', 'x', 'c'), ICMODE_DECOMPRESS), nullptr);

    const std::vector<Qvx2Frame> frames = CompressScreen(64, 48, 12, 5);
    ASSERT_EQ(frames.size(), 12u);
    HIC decoder = ICOpen(ICTYPE_VIDEO, kQvx2, ICMODE_DECOMPRESS);
    ASSERT_NE(decoder, nullptr);
    BITMAPINFOHEADER compressed{}, output{};
    BITMAPINFOHEADER input = rgb;
    {
        // Needed just for the compressed format. It is closed before decoding starts, so the
        // decoder cannot lean on a live encoder.
        HIC encoder = ICOpen(ICTYPE_VIDEO, kQvx2, ICMODE_COMPRESS);
        ASSERT_EQ(ICCompressGetFormat(encoder, &input, &compressed), ICERR_OK);
        ICClose(encoder);
    }
    ASSERT_EQ(ICDecompressGetFormat(decoder, &compressed, &output), ICERR_OK);
    EXPECT_EQ(output.biCompression, BI_RGB);
    EXPECT_EQ(output.biSizeImage, rgb.biSizeImage);
    ASSERT_EQ(ICDecompressBegin(decoder, &compressed, &output), ICERR_OK);
    std::vector<std::uint8_t> picture(output.biSizeImage);
    // Frames go through in order, since the codec is temporal and a frame between keys can depend
    // on those before it. With a key every 5 frames, the keys are 0, 5 and 10.
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].key, i % 5 == 0) << i;
        // ICDecompress takes no length argument, so the size of each frame has to travel in the
        // header.
        compressed.biSizeImage = static_cast<DWORD>(frames[i].bytes.size());
        ASSERT_EQ(ICDecompress(decoder, 0, &compressed, const_cast<std::uint8_t*>(frames[i].bytes.data()), &output,
                               picture.data()),
                  static_cast<DWORD>(ICERR_OK));
        EXPECT_EQ(picture, ScreenPicture(64, 48, 24, static_cast<int>(i))) << i;
    }
    ICDecompressEnd(decoder);
    ICClose(decoder);
}
