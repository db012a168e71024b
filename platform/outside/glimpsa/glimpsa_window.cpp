/*
 * Shows video samples in an existing window by replacing its window procedure. PreviewSample
 * converts a sample into a fresh frame, publishes it in the shared State and invalidates the
 * window; the hook then paints that frame on the window's thread. The object and the hook table
 * each hold the State, so either the object or the window can go first. Where locks nest,
 * g_hooksLock or convertLock is taken before State::lock.
 */
#include "platform/outside/glimpsa/glimpsa_window.h"

#include "platform/outside/glimpsa/preview_frame.h"
#include "platform/gdi/gdi.h"
#include "platform/ui/ui.h"
#include "platform/win32/thread.h"

#include <log4cxx/logger.h>

#include <bitset>
#include <map>
#include <mutex>

namespace Vorlane::Glimpsa {

namespace {

log4cxx::LoggerPtr GlimpsaWindowLog()
{
    static log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("platform.outside.Glimpsa");
    return logger;
}

} // namespace

// Shared by the object and the window's hook.
struct GlimpsaWindow::State {
    // Both handles are set before the State is shared and do not change afterwards, so they are
    // read without the lock.
    HWND target = nullptr;
    HWND sizeWindow = nullptr;

    std::mutex lock;                      // guards what follows
    std::shared_ptr<const PreviewFrame> shown; // null: black
    bool detached = false;                // the object is gone
    bool windowGone = false;              // WM_NCDESTROY has passed
    std::bitset<static_cast<std::size_t>(SampleFault::Count)> warned;

    // Separate from lock, so that painting does not wait for a conversion to finish.
    std::mutex convertLock;               // one conversion at a time
    PreviewConverter converter;
};

namespace {

using State = GlimpsaWindow::State;

// Hooked windows: the procedure they had and the state of their current object.
struct Hook {
    WNDPROC original = nullptr;
    std::shared_ptr<State> state;
};

std::mutex g_hooksLock;
std::map<HWND, Hook> g_hooks;

void Paint(HWND window, State& state)
{
    // Holding a reference keeps the frame alive while it is drawn unlocked, even if PreviewSample
    // publishes another meanwhile.
    std::shared_ptr<const PreviewFrame> frame;
    {
        std::lock_guard lock(state.lock);
        frame = state.shown;
    }
    PAINTSTRUCT paint{};
    HDC dc = BeginPaint(window, &paint);
    if (!dc)
        return;
    RECT client{};
    GetClientRect(window, &client);
    if (frame && frame->width > 0 && frame->height > 0) {
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = frame->width;
        // A negative height marks the rows as top-down: 150 rows are passed as -150, and the first
        // row in pixels lands at the top.
        info.bmiHeader.biHeight = -frame->height;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        StretchDIBits(dc, 0, 0, client.right, client.bottom, 0, 0, frame->width, frame->height,
                      frame->pixels.data(), &info, DIB_RGB_COLORS, SRCCOPY);
    } else {
        FillRect(dc, &client, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    }
    EndPaint(window, &paint);
}

LRESULT HookProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Works on a copy so that the original procedure is called with the lock released; it may send
    // this window further messages, which re-enter here and take the same non-recursive mutex.
    Hook hook;
    {
        std::lock_guard lock(g_hooksLock);
        auto it = g_hooks.find(window);
        if (it == g_hooks.end())
            return DefWindowProc(window, message, wParam, lParam);
        hook = it->second;
        if (message == WM_NCDESTROY)
            g_hooks.erase(it);
    }
    // Last message a window gets. Its table entry is already erased, because Windows may give the
    // same handle to a later window.
    if (message == WM_NCDESTROY) {
        SetWindowLongPtr(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(hook.original));
        {
            std::lock_guard lock(hook.state->lock);
            hook.state->windowGone = true;
            hook.state->shown.reset();
        }
        return CallWindowProc(hook.original, window, message, wParam, lParam);
    }
    bool attached;
    {
        std::lock_guard lock(hook.state->lock);
        attached = !hook.state->detached;
    }
    // Painting covers the whole client area, so erasing first would only add flicker.
    if (attached && message == WM_ERASEBKGND)
        return 1;
    if (attached && message == WM_PAINT) {
        Paint(window, *hook.state);
        return 0;
    }
    // Once the object is gone the hook stays installed but passes everything on, so the window
    // paints as it did before.
    return CallWindowProc(hook.original, window, message, wParam, lParam);
}

} // namespace

std::shared_ptr<GlimpsaWindow> GlimpsaWindow::CreateInstance(HWND target, HWND sizeWindow,
                                                             Vorlane::MFUtils::IDXGIDeviceSettings*)
{
    if (!target || !IsWindow(target) || !sizeWindow || !IsWindow(sizeWindow)) {
        LOG4CXX_WARN(GlimpsaWindowLog(), "CreateInstance(): no window to draw into");
        return nullptr;
    }
    // On the window's own thread, none of its messages can be dispatched between the table entry
    // and the procedure swap below.
    if (GetWindowThreadProcessId(target, nullptr) != GetCurrentThreadId()) {
        LOG4CXX_ERROR(GlimpsaWindowLog(), "CreateInstance(): called on a thread other than the window's");
        return nullptr;
    }
    auto state = std::make_shared<State>();
    state->target = target;
    state->sizeWindow = sizeWindow;
    {
        std::lock_guard lock(g_hooksLock);
        auto it = g_hooks.find(target);
        if (it != g_hooks.end()) {
            // Hooked by an earlier object: the window now paints this one.
            {
                std::lock_guard stateLock(it->second.state->lock);
                it->second.state->detached = true;
            }
            // The saved original is kept: reading the procedure again here could return
            // HookProcedure, which would then call itself without end.
            it->second.state = state;
        } else {
            Hook hook;
            hook.state = state;
            hook.original = reinterpret_cast<WNDPROC>(GetWindowLongPtr(target, GWLP_WNDPROC));
            // The entry goes in before the swap, since HookProcedure falls back to DefWindowProc
            // for a window it cannot find.
            g_hooks[target] = hook;
            SetWindowLongPtr(target, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&HookProcedure));
        }
    }
    InvalidateRect(target, nullptr, FALSE);
    return std::shared_ptr<GlimpsaWindow>(new GlimpsaWindow(std::move(state)));
}

GlimpsaWindow::GlimpsaWindow(std::shared_ptr<State> state) : m_state(std::move(state)) {}

GlimpsaWindow::~GlimpsaWindow()
{
    std::lock_guard lock(m_state->lock);
    m_state->detached = true;
    m_state->shown.reset();
}

void GlimpsaWindow::PreviewSample(IMFSample* sample, IMFMediaType* mediaType)
{
    State& state = *m_state;
    {
        std::lock_guard lock(state.lock);
        if (state.windowGone || state.detached)
            return;
    }
    RECT client{};
    if (!GetClientRect(state.sizeWindow, &client))
        return;

    // A new frame each time: the one shown may be painting on the window's thread.
    auto frame = std::make_shared<PreviewFrame>();
    // Held to the end of the method, so frames are published in the order they were converted.
    std::lock_guard convert(state.convertLock);
    const SampleFault fault =
        state.converter.Convert(sample, mediaType, client.right - client.left, client.bottom - client.top, *frame);
    // A faulty sample leaves the previous frame showing. Each kind of fault is logged once per
    // State, so a new object on the same window logs it again.
    if (fault != SampleFault::None) {
        bool first;
        {
            std::lock_guard lock(state.lock);
            first = !state.warned.test(static_cast<std::size_t>(fault));
            state.warned.set(static_cast<std::size_t>(fault));
        }
        if (first)
            LOG4CXX_WARN(GlimpsaWindowLog(), "PreviewSample(): dropped a sample with " << SampleFaultText(fault)
                                       << "; further ones are dropped silently");
        return;
    }
    {
        std::lock_guard lock(state.lock);
        // Checked again because the window or the object's hold on it may have gone during the
        // conversion.
        if (state.windowGone || state.detached)
            return;
        state.shown = std::move(frame);
    }
    // Several calls before the next WM_PAINT merge into one, which shows the latest frame.
    InvalidateRect(state.target, nullptr, FALSE);
}

} // namespace Vorlane::Glimpsa
