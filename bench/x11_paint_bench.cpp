// Full 1920 x 1080 repaints of a window shown by the X11 backend, each one
// waited for until the X screen shows it, beside a raw loop that puts the
// same bytes with XShmPutImage and syncs. Prints milliseconds per frame and
// the ratio (ours / raw throughput), on a fresh Xvfb.

#include "platform/ui/ui.h"
#include "testing/xvfb.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// 200 frames keep i below 256, so the red byte of FrameColour does not repeat within a run.
constexpr int kWidth = 1920, kHeight = 1080, kFrames = 200;

// FillProc reads this during WM_PAINT, so the frame loop sets it before it invalidates the window.
// The start value 0 is black, the colour waited for before the clock starts.
COLORREF g_colour = 0;

LRESULT FillProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message != WM_PAINT)
        return DefWindowProc(window, message, wParam, lParam);
    PAINTSTRUCT ps;
    // The BeginPaint and EndPaint pair marks the window as painted; without it WM_PAINT would stay
    // pending.
    HDC dc = BeginPaint(window, &ps);
    HBRUSH brush = CreateSolidBrush(g_colour);
    RECT all{0, 0, kWidth, kHeight};
    FillRect(dc, &all, brush);
    DeleteObject(brush);
    EndPaint(window, &ps);
    return 0;
}

// Consecutive frames must differ, or WaitShown would return on the frame before. Frame 1 is (1, 7,
// 100) and frame 40 is (40, 24, 100), since 280 & 0xFF is 24. Blue stays 100, so no frame equals
// the black start.
COLORREF FrameColour(int i) { return RGB(i & 0xFF, (i * 7) & 0xFF, 100); }

// Waits until the screen's centre pixel has the colour.
void WaitShown(Vorlane::Testing::XClient& check, COLORREF colour)
{
    // Polls without a time limit. An empty screenshot counts as not shown yet, and both sides pay
    // for the same polling.
    for (;;) {
        const Ui::Test::Image p = check.Screenshot(RECT{960, 540, 961, 541});
        if (!p.Empty() && p.At(0, 0) == colour)
            return;
    }
}

double OursMsPerFrame(Vorlane::Testing::XClient& check)
{
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &FillProc;
    wc.lpszClassName = L"PaintBench";
    RegisterClassEx(&wc);
    HWND w = CreateWindowEx(0, L"PaintBench", L"Bench", WS_POPUP | WS_VISIBLE, 0, 0, kWidth, kHeight, nullptr, nullptr,
                            nullptr, nullptr);
    if (!w) {
        std::fprintf(stderr, "x11_paint_bench: no window\n");
        std::exit(1);
    }
    UpdateWindow(w);
    // The clock starts after this wait, so creating the window is not timed.
    WaitShown(check, RGB(0, 0, 0));
    const auto start = Clock::now();
    for (int i = 1; i <= kFrames; ++i) {
        g_colour = FrameColour(i);
        InvalidateRect(w, nullptr, FALSE);
        UpdateWindow(w);
        WaitShown(check, g_colour);
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count() / kFrames;
    DestroyWindow(w);
    return ms;
}

double RawMsPerFrame(const std::string& name, Vorlane::Testing::XClient& check)
{
    Display* display = XOpenDisplay(name.c_str());
    const int screen = DefaultScreen(display);
    const Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, kWidth, kHeight, 0, 0, 0);
    XSetWindowAttributes a{};
    // Set before the window is mapped, because X looks at this flag when it handles the map
    // request.
    a.override_redirect = True;
    XChangeWindowAttributes(display, window, CWOverrideRedirect, &a);
    XMapRaised(display, window);
    GC gc = XCreateGC(display, window, 0, nullptr);
    XShmSegmentInfo info{};
    XImage* image = XShmCreateImage(display, DefaultVisual(display, screen), 24, ZPixmap, nullptr, &info, kWidth, kHeight);
    info.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(image->bytes_per_line) * kHeight, IPC_CREAT | 0600);
    info.shmaddr = image->data = static_cast<char*>(shmat(info.shmid, nullptr, 0));
    // Marked for removal at once, so the segment cannot outlive the run; Linux keeps it until the
    // last detach and still lets the X server attach by its id.
    shmctl(info.shmid, IPC_RMID, nullptr);
    XShmAttach(display, &info);
    XSync(display, False);
    const auto start = Clock::now();
    for (int i = 1; i <= kFrames; ++i) {
        const COLORREF c = FrameColour(i);
        // COLORREF holds red in its low byte, the X pixel holds it in bits 16 to 23: frame 1
        // becomes 0x010764.
        const std::uint32_t pixel = (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c);
        auto* row = reinterpret_cast<std::uint32_t*>(image->data);
        // Fills the image as one run of 2,073,600 pixels, which relies on 4 bytes per pixel and
        // rows without padding.
        std::fill(row, row + static_cast<std::size_t>(kWidth) * kHeight, pixel);
        XShmPutImage(display, window, gc, image, 0, 0, 0, 0, kWidth, kHeight, False);
        // The server reads the shared segment when it handles the put, so the next fill must not
        // start before this returns.
        XSync(display, False);
        WaitShown(check, c);
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count() / kFrames;
    XShmDetach(display, &info);
    shmdt(info.shmaddr);
    XCloseDisplay(display);
    return ms;
}

} // namespace

int main()
{
    Vorlane::Testing::XvfbServer server;
    if (!server.Running()) {
        std::fprintf(stderr, "x11_paint_bench: %s\n", server.Error().c_str());
        return 1;
    }
    setenv("DISPLAY", server.Display().c_str(), 1);
    setenv("VORLANE_DISPLAY", "x11", 1);
    Vorlane::Testing::XClient check(server.Display());
    const double ours = OursMsPerFrame(check);
    const double raw = RawMsPerFrame(server.Display(), check);
    // Raw time is divided by ours: 5 ms raw against 10 ms ours prints 0.50.
    std::printf("x11 full repaints %dx%d, %d frames: ours %.3f ms/frame, raw XShmPutImage %.3f ms/frame"
                "\nratio %.2f raw XShmPutImage time / ours per frame (aim 1.00)\n",
                kWidth, kHeight, kFrames, ours, raw, raw / ours);
    std::fflush(stdout);
    return 0;
}
