// The recording demo on an X display: the recorder's windows map there, and
// the recording shows the display, a pattern window the test keeps on it
// included.

#include "tools/recorder-demo/recorder_demo_test_support.h"

#include "platform/ui/ui.h"
#include "platform/vfw/avi_reader.h"
#include "platform/vfw/codec_manager.h"
#include "platform/vfw/vfw_test_media.h"
#include "testing/child_process.h"
#include "testing/xvfb.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

namespace RecorderDemoTest {
namespace {

// The pattern window the test keeps on the display.
constexpr RECT kPatternRect{64, 96, 384, 336};
constexpr COLORREF kPatternColour = RGB(250, 20, 210);

// A window of a solid colour on the display, kept until the child is ended.
int PatternWindowMain(const std::vector<std::string>& args)
{
    ::setenv("VORLANE_DISPLAY", "x11", 1);
    ::setenv("DISPLAY", args.at(0).c_str(), 1);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = [](HWND window, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
        if (message == WM_PAINT) {
            PAINTSTRUCT paint;
            HDC dc = BeginPaint(window, &paint);
            HBRUSH brush = CreateSolidBrush(kPatternColour);
            RECT client;
            GetClientRect(window, &client);
            FillRect(dc, &client, brush);
            DeleteObject(brush);
            EndPaint(window, &paint);
            return 0;
        }
        return DefWindowProc(window, message, wParam, lParam);
    };
    wc.lpszClassName = L"RecorderDemoPattern";
    RegisterClassExW(&wc);
    HWND window = CreateWindowExW(WS_EX_TOPMOST, wc.lpszClassName, L"Pattern", WS_POPUP, kPatternRect.left,
                                  kPatternRect.top, kPatternRect.right - kPatternRect.left,
                                  kPatternRect.bottom - kPatternRect.top, nullptr, nullptr, nullptr, nullptr);
    ShowWindow(window, SW_SHOWNOACTIVATE);
    UpdateWindow(window);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0)
        DispatchMessageW(&message);
    return 0;
}
const Vorlane::Testing::ChildMainRegistration g_patternWindow("pattern-window", PatternWindowMain);

// The picture of frame index of the AVI, decoded through the qvx2 codec from
// the first frame on: a bottom-up 24-bit DIB.
std::vector<std::uint8_t> DecodeFrame(const fs::path& avi, int index, int width, int height)
{
    Vfw::AviReader reader;
    if (reader.Open(avi, FILE_SHARE_READ) != S_OK || !VfwTesting::InstallQvx2())
        return {};
    HIC hic = ICOpen(ICTYPE_VIDEO, MAKEFOURCC('q', 'v', 'x', '2'), ICMODE_DECOMPRESS);
    if (!hic)
        return {};
    BITMAPINFOHEADER compressed{};
    std::memcpy(&compressed, reader.Stream(0).format.data(), sizeof compressed);
    BITMAPINFOHEADER output = Vfw::RgbFormat(width, height, 24);
    std::vector<std::uint8_t> picture(output.biSizeImage), frame;
    bool ok = ICDecompressBegin(hic, &compressed, &output) == ICERR_OK;
    for (int i = 0; ok && i <= index; ++i) {
        const auto& chunk = reader.Stream(0).chunks.at(static_cast<std::size_t>(i));
        frame.resize(chunk.size);
        ok = reader.ReadChunk(0, static_cast<std::size_t>(i), frame.data(), frame.size()) == S_OK;
        compressed.biSizeImage = chunk.size;
        ok = ok && (chunk.size == 0 || ICDecompress(hic, 0, &compressed, frame.data(), &output, picture.data()) ==
                                           static_cast<DWORD>(ICERR_OK));
    }
    ICClose(hic);
    return ok ? picture : std::vector<std::uint8_t>{};
}

TEST(RecorderDemoOnX11, TheRecorderShowsOnTheDisplayAndRecordsIt)
{
    constexpr int kWidth = 1280, kHeight = 800;
    Vorlane::Testing::XvfbServer xvfb("1280x800x24");
    ASSERT_TRUE(xvfb.Running()) << xvfb.Error();
    Vorlane::Testing::XClient client(xvfb.Display());
    ASSERT_TRUE(client.Connected());
    const pid_t pattern = Vorlane::Testing::SpawnChild("pattern-window", {xvfb.Display()});
    ASSERT_GT(pattern, 0);
    EXPECT_TRUE(Vorlane::Testing::PumpUntil(
        [&] { return !client.MappedWindowsOfClass("RecorderDemoPattern").empty(); }, 20000));

    bool frameMapped = false;
    const DemoRun run = RunDemo({"VORLANE_DISPLAY=x11", "DISPLAY=" + xvfb.Display()}, [&] {
        frameMapped = frameMapped || !client.MappedWindowsOfClass("OvantaRecorderFrameWnd").empty();
    });
    ::kill(pattern, SIGTERM);
    Vorlane::Testing::WaitChild(pattern);
    EXPECT_TRUE(frameMapped) << "the recorder's frame never mapped on " << xvfb.Display();

    const Published published = ExpectPublishedRecording(run, kWidth, kHeight);
    if (published.screen.empty())
        return;
    // A frame from the middle shows the pattern window where it stood.
    Vfw::AviReader reader;
    ASSERT_EQ(reader.Open(published.screen, FILE_SHARE_READ), S_OK);
    const int middle = static_cast<int>(reader.Stream(0).chunks.size() / 2);
    const std::vector<std::uint8_t> picture = DecodeFrame(published.screen, middle, kWidth, kHeight);
    ASSERT_FALSE(picture.empty()) << "frame " << middle << " does not decode";
    const size_t stride = (kWidth * 3 + 3) & ~size_t{3};
    int matching = 0, probed = 0;
    for (int y = kPatternRect.top + 8; y < kPatternRect.bottom - 8; y += 16)
        for (int x = kPatternRect.left + 8; x < kPatternRect.right - 8; x += 16) {
            const std::uint8_t* pixel = &picture[static_cast<size_t>(kHeight - 1 - y) * stride + x * 3];
            ++probed;
            matching += std::abs(pixel[2] - GetRValue(kPatternColour)) < 8 &&
                        std::abs(pixel[1] - GetGValue(kPatternColour)) < 8 &&
                        std::abs(pixel[0] - GetBValue(kPatternColour)) < 8;
        }
    EXPECT_EQ(matching, probed) << "the pattern window is not in frame " << middle;
}

} // namespace
} // namespace RecorderDemoTest
