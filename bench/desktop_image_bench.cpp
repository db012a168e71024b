// The start page's desktop image and the monitor selector's thumbnail beside
// the raw path, in one run on the headless 1920 x 1080 screen showing a
// full-screen picture:
//   ours: one refresh of the desktop image in a 400 x 300 control (screen
//         capture with the halftone stretch, the monitor frame, the
//         reflection, drawn to the window), and one monitor thumbnail
//         (a halftone stretch into a DIB of the thumbnail's size);
//   raw:  the same screen pixels read 1:1 into a DIB, then libswscale's
//         SWS_AREA to the same sizes (280 x 157, 480 x 270).
// Each figure is the median of 5 rounds of 10 refreshes (milliseconds per
// refresh); the ratio is ours over raw. Aim: at most 2x and under 100 ms a
// refresh, so the 2 s refresh stays under 5 % of a core.

#include "recorder/app/dialogs/desktop_image.h"
#include "recorder/app/dialogs/monitor_selector_dlg.h"

#include "platform/gdi/gdi.h"
#include "platform/gdi/gdiplus/gdiplus.h"
#include "platform/mfc/message_map.h"
#include "platform/mfc/win_app.h"
#include "platform/ui/controls/control_constants.h"
#include "platform/ui/test_api.h"
#include "platform/ui/ui.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr int kScreenWidth = 1920, kScreenHeight = 1080;
constexpr int kRounds = 5, kPerRound = 10;

// A full-screen window showing a busy picture (so that the stretch averages
// real content).
class Picture : public CWnd {
public:
    Picture()
    {
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = kScreenWidth;
        info.bmiHeader.biHeight = -kScreenHeight;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        void* bits = nullptr;
        HDC screen = ::GetDC(nullptr);
        bitmap = ::CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        ::ReleaseDC(nullptr, screen);
        auto* pixels = static_cast<std::uint32_t*>(bits);
        for (int y = 0; y < kScreenHeight; ++y)
            for (int x = 0; x < kScreenWidth; ++x)
                pixels[y * kScreenWidth + x] = 0xFF000000u | ((x * 7 + y) & 0xFF) << 16 | ((x ^ y) & 0xFF) << 8 |
                                              ((x * y) >> 4 & 0xFF);
    }
    ~Picture() override { ::DeleteObject(bitmap); }

protected:
    void OnPaint()
    {
        CPaintDC dc(this);
        HDC memory = ::CreateCompatibleDC(dc.GetSafeHdc());
        HGDIOBJ old = ::SelectObject(memory, bitmap);
        ::BitBlt(dc.GetSafeHdc(), 0, 0, kScreenWidth, kScreenHeight, memory, 0, 0, SRCCOPY);
        ::SelectObject(memory, old);
        ::DeleteDC(memory);
    }
    DECLARE_MESSAGE_MAP()

private:
    HBITMAP bitmap = nullptr;
};

BEGIN_MESSAGE_MAP(Picture, CWnd)
    ON_WM_PAINT()
END_MESSAGE_MAP()

double MedianMs(const std::function<void()>& once)
{
    std::vector<double> rounds;
    once();   // warm-up
    for (int r = 0; r < kRounds; ++r) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kPerRound; ++i)
            once();
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        rounds.push_back(took.count() / kPerRound);
    }
    std::sort(rounds.begin(), rounds.end());
    return rounds[rounds.size() / 2];
}

// The raw path: the screen read 1:1, then the area scaler to width x height.
class Raw {
public:
    Raw(int width, int height) : width(width), height(height), scaled(std::size_t(width) * height)
    {
        screenPixels.resize(std::size_t(kScreenWidth) * kScreenHeight);
        context = sws_getContext(kScreenWidth, kScreenHeight, AV_PIX_FMT_BGRA, width, height, AV_PIX_FMT_BGRA,
                                 SWS_AREA, nullptr, nullptr, nullptr);
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = kScreenWidth;
        info.bmiHeader.biHeight = -kScreenHeight;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        HDC screen = ::GetDC(nullptr);
        dib = ::CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        ::ReleaseDC(nullptr, screen);
    }
    ~Raw()
    {
        sws_freeContext(context);
        ::DeleteObject(dib);
    }
    void Once()
    {
        HDC screen = ::GetDC(nullptr);
        HDC memory = ::CreateCompatibleDC(screen);
        HGDIOBJ old = ::SelectObject(memory, dib);
        ::BitBlt(memory, 0, 0, kScreenWidth, kScreenHeight, screen, 0, 0, SRCCOPY | CAPTUREBLT);
        ::SelectObject(memory, old);
        ::DeleteDC(memory);
        ::ReleaseDC(nullptr, screen);
        const std::uint8_t* source[1] = {static_cast<const std::uint8_t*>(bits)};
        const int sourceStride[1] = {kScreenWidth * 4};
        std::uint8_t* target[1] = {reinterpret_cast<std::uint8_t*>(scaled.data())};
        const int targetStride[1] = {width * 4};
        sws_scale(context, source, sourceStride, 0, kScreenHeight, target, targetStride);
    }

private:
    int width, height;
    std::vector<std::uint32_t> scaled;
    std::vector<std::uint32_t> screenPixels;
    SwsContext* context = nullptr;
    HBITMAP dib = nullptr;
    void* bits = nullptr;
};

} // namespace

int main()
{
    Gdiplus::GdiplusStartupInput input;
    ULONG_PTR token = 0;
    if (Gdiplus::GdiplusStartup(&token, &input, nullptr) != Gdiplus::Ok) {
        std::fprintf(stderr, "desktop_image_bench: GDI+ did not start\n");
        return 1;
    }
    CWinApp app(L"Desktop Image Bench");
    Ui::Test::SetMonitors({{RECT{0, 0, kScreenWidth, kScreenHeight}, RECT{}, 96, true}});
    Picture picture;
    picture.CreateEx(0, nullptr, L"Picture", WS_POPUP | WS_VISIBLE, 0, 0, kScreenWidth, kScreenHeight, nullptr,
                     nullptr);
    CWnd host;
    host.CreateEx(WS_EX_TOPMOST, nullptr, L"Host", WS_POPUP | WS_VISIBLE, 0, 0, 400, 300, nullptr, nullptr);
    CDesktopImage image;
    const HWND button = ::CreateWindowEx(0, WC_BUTTON, L"", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, 0, 0, 400, 300,
                                         host.m_hWnd, reinterpret_cast<HMENU>(static_cast<INT_PTR>(50)), nullptr,
                                         nullptr);
    image.SubclassWindow(button);
    image.hasDisplay = true;
    image.displayRect = RECT{0, 0, kScreenWidth, kScreenHeight};
    Ui::Test::PumpMessages();

    const double oursRefresh = MedianMs([&] {
        image.needsCompose = true;
        image.Invalidate(TRUE);
        image.UpdateWindow();
    });
    CMonitorSelectorDlg selector(nullptr, false, 0);
    const double oursThumbnail = MedianMs([&] {
        HBITMAP thumbnail = selector.CaptureThumbnail(RECT{0, 0, kScreenWidth, kScreenHeight}, SIZE{480, 270});
        ::DeleteObject(thumbnail);
    });
    Raw rawMiniature(280, 157), rawThumbnail(480, 270);
    const double rawRefresh = MedianMs([&] { rawMiniature.Once(); });
    const double rawThumb = MedianMs([&] { rawThumbnail.Once(); });

    std::printf("desktop image refresh (1920 x 1080 into 400 x 300): ours %.2f ms, raw %.2f ms, ratio %.2f\n",
                oursRefresh, rawRefresh, oursRefresh / std::max(1e-9, rawRefresh));
    std::printf("monitor thumbnail (1920 x 1080 to 480 x 270): ours %.2f ms, raw %.2f ms, ratio %.2f\n", oursThumbnail,
                rawThumb, oursThumbnail / std::max(1e-9, rawThumb));
    std::printf("refresh every 2000 ms: %.2f %% of a core\n", 100.0 * oursRefresh / 2000.0);
    std::printf("captures made: %d\n", image.captures);

    image.DestroyWindow();
    host.DestroyWindow();
    picture.DestroyWindow();
    Gdiplus::GdiplusShutdown(token);
    return 0;
}
