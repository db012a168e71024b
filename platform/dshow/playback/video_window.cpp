/*
 * Runs a video window on a thread of its own and answers IVideoWindow through it.
 * CreateVideoWindow starts the thread and waits until the window stands; CloseVideoWindow posts a
 * quit message and joins. OnWindowThread sends interface calls to that thread as functions, so the
 * settings they touch need no lock. Pictures go another way: PresentFrame copies one under
 * m_pictureLock and posts a notice, and Paint stretches the latest copy over the client area. If
 * an owner takes the window down with it, the thread makes an unowned one while callers wait in
 * CurrentWindow.
 */
#include "platform/dshow/playback/video_window.h"

#include "platform/com/bstr.h"
#include "platform/com/not_implemented.h"
#include "platform/gdi/gdi.h"
#include "platform/ui/ui.h"
#include "platform/win32/thread.h"

#include <log4cxx/logger.h>

#include <cstring>
#include <future>

namespace DShow::Detail {
namespace {

log4cxx::LoggerPtr VideoWindowLog() { return log4cxx::Logger::getLogger("DShow.VideoWindow"); }

constexpr UINT kCallMessage = WM_APP + 0x101;  // lParam: the call, run on the window thread
constexpr UINT kFrameMessage = WM_APP + 0x102; // a new frame to paint
constexpr UINT kQuitMessage = WM_APP + 0x103;  // thread message: destroy and leave
constexpr UINT kRemakeMessage = WM_APP + 0x104; // thread message: the window went with its owner
constexpr wchar_t kClassName[] = L"VorlaneVideoRenderer";
constexpr LONG_PTR kUnownedStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
constexpr LONG_PTR kChildStyle = WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;

ATOM RegisterVideoClass(WNDPROC procedure)
{
    // A local static, so the class is registered at the first call and that result is kept, a
    // failure included. Later calls do not look at their argument.
    static const ATOM atom = [procedure] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        // Without this style Windows sends no double-click messages, and a message drain would
        // miss them.
        wc.style = CS_DBLCLKS;
        wc.lpfnWndProc = procedure;
        wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
        wc.lpszClassName = kClassName;
        return RegisterClassEx(&wc);
    }();
    return atom;
}

// The keyboard and client-area mouse ranges, which Handle passes on to a message drain. Mouse
// messages of the frame and caption lie outside them.
bool IsInput(UINT message)
{
    return (message >= WM_KEYFIRST && message <= WM_KEYLAST) || (message >= WM_MOUSEFIRST && message <= WM_MOUSELAST);
}

} // namespace

// The derived part is gone by now, so a class that overrides OnUserClose must close the window in
// its own destructor.
VideoWindow::~VideoWindow() { CloseVideoWindow(); }

HRESULT VideoWindow::CreateVideoWindow()
{
    std::lock_guard lock(m_startLock);
    // The thread stays joinable after a failed start too, so a repeated call reports E_FAIL again
    // and does not try a second time.
    if (m_thread.joinable())
        return m_window ? S_OK : E_FAIL;
    std::promise<HRESULT> started;
    std::future<HRESULT> result = started.get_future();
    m_thread = std::thread([this, &started] { ThreadMain([&](HRESULT hr) { started.set_value(hr); }); });
    // Blocks until ThreadMain calls ready, which keeps the captured promise alive on this stack.
    // ThreadMain must therefore call ready on every path, or the caller hangs.
    return result.get();
}

void VideoWindow::CloseVideoWindow()
{
    std::lock_guard lock(m_startLock);
    if (!m_thread.joinable())
        return;
    m_closing = true;
    PostThreadMessage(m_threadId, kQuitMessage, 0, 0);
    // Must not run on the window thread, which would then wait for itself. m_startLock stays held,
    // so a new start waits until the old thread has ended.
    m_thread.join();
}

void VideoWindow::ThreadMain(std::function<void(HRESULT)> ready)
{
    m_threadId = GetCurrentThreadId();
    MSG message;
    PeekMessage(&message, nullptr, 0, 0, PM_NOREMOVE); // the thread's queue, before any post
    if (!RegisterVideoClass(Procedure) || !CreateUnowned()) {
        LOG4CXX_WARN(VideoWindowLog(), "ThreadMain(): no video window");
        ready(E_FAIL);
        return;
    }
    ready(S_OK);
    // Stops at WM_QUIT, which gives 0, and at an error, which gives -1.
    while (GetMessage(&message, nullptr, 0, 0) > 0) {
        // Thread messages have no window and DispatchMessage would drop them, so the loop handles
        // them itself.
        if (!message.hwnd && message.message == kQuitMessage) {
            if (HWND window = m_window.exchange(nullptr)) {
                // The owner's thread may be the one waiting for this thread
                // to end: nothing may be sent to it.
                SetWindowLongPtr(window, GWL_EXSTYLE, GetWindowLongPtr(window, GWL_EXSTYLE) | WS_EX_NOPARENTNOTIFY);
                DestroyWindow(window);
            }
            break;
        }
        if (!message.hwnd && message.message == kRemakeMessage) {
            if (!m_closing)
                CreateUnowned();
            continue;
        }
        TranslateMessage(&message);
        DispatchMessage(&message);
    }
}

// Makes the hidden top-level window, at the start and again after an owner took the last one
// along. Runs on the window thread, which thereby owns the window and its messages.
HWND VideoWindow::CreateUnowned()
{
    int width = m_videoWidth, height = m_videoHeight;
    // This is the client size, and the next call adds frame and caption, so the video gets its
    // full size. Until SetVideoSize has given a size it is 320 by 240.
    RECT rect{0, 0, width > 0 ? width : 320, height > 0 ? height : 240};
    AdjustWindowRectEx(&rect, static_cast<DWORD>(kUnownedStyle), FALSE, 0);
    HWND window = CreateWindowEx(0, kClassName, m_caption.c_str(), static_cast<DWORD>(kUnownedStyle), CW_USEDEFAULT,
                                 CW_USEDEFAULT, rect.right - rect.left, rect.bottom - rect.top, nullptr, nullptr, nullptr,
                                 this);
    // A new window starts without an owner and not in full screen, whatever the one before it was.
    m_owner = nullptr;
    m_fullScreen = false;
    // Left set, it would keep PresentFrame from ever posting again.
    m_framePosted = false; // an invalidation posted to a window that went is dropped with it
    {
        std::lock_guard lock(m_remakeLock);
        // Stored even when creation failed: waiters in CurrentWindow then wake and get null at
        // once, without sitting out their time limit.
        m_window = window;
        m_remaking = false;
    }
    m_remade.notify_all();
    return window;
}

LRESULT VideoWindow::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // CreateWindowEx passes this object as its last argument, and it is kept with the window for
    // later messages. Messages before this one, or after WM_NCDESTROY has cleared the pointer, get
    // the default handling.
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        SetWindowLongPtr(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<VideoWindow*>(GetWindowLongPtr(window, GWLP_USERDATA));
    return self ? self->Handle(window, message, wParam, lParam) : DefWindowProc(window, message, wParam, lParam);
}

LRESULT VideoWindow::Handle(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case kCallMessage:
        // The function lives on the stack of the sender, which SendMessage holds until this
        // returns. Its HRESULT travels back as the message result.
        return static_cast<LRESULT>((*reinterpret_cast<const std::function<HRESULT(HWND)>*>(lParam))(window));
    case kFrameMessage:
        // Cleared before the invalidation, so a frame that arrives from here on posts its own
        // notice and is not lost.
        m_framePosted = false;
        // The first frame brings up an unowned window by itself, once. put_Visible sets
        // m_shownOnce too, so a window the program has hidden stays hidden.
        if (m_autoShow && !m_shownOnce && !m_owner) {
            m_shownOnce = true;
            ShowWindow(window, SW_SHOWNORMAL);
        }
        InvalidateRect(window, nullptr, FALSE);
        return 0;
    case WM_ERASEBKGND:
        // Reported as erased, because Paint covers the whole client area; a background fill in
        // between would flicker.
        return 1;
    case WM_PAINT:
        Paint(window);
        return 0;
    case WM_SIZE:
        // The picture is stretched to the client area, so a new size changes every pixel and not
        // just the uncovered strip.
        InvalidateRect(window, nullptr, FALSE);
        break;
    case WM_CLOSE:
        // The user's close hides the window and leaves it alive, so later interface calls still
        // work. With an owner the message is swallowed.
        if (!m_owner) {
            ShowWindow(window, SW_HIDE);
            OnUserClose();
        }
        return 0;
    case WM_NCDESTROY:
        // Destroyed with its owner (on the owner's thread): the window thread
        // makes a hidden unowned one to stand in.
        SetWindowLongPtr(window, GWLP_USERDATA, 0);
        // False for a window taken down by the quit message, which empties m_window first, and for
        // one that has already been replaced.
        if (m_window == window && !m_closing) {
            LOG4CXX_INFO(VideoWindowLog(), "Handle(): the owner took the video window along; a new one is made");
            {
                // Both change under one lock, so CurrentWindow sees either the old window or a
                // replacement under way, and not a bare null in between.
                std::lock_guard lock(m_remakeLock);
                m_remaking = true;
                m_window = nullptr;
            }
            PostThreadMessage(m_threadId, kRemakeMessage, 0, 0);
        }
        return DefWindowProc(window, message, wParam, lParam);
    default:
        break;
    }
    // Posted, so a slow drain window does not hold up this thread. Input that is passed on gets no
    // default handling here.
    if (IsInput(message) && m_drain) {
        PostMessage(m_drain, message, wParam, lParam);
        return 0;
    }
    return DefWindowProc(window, message, wParam, lParam);
}

void VideoWindow::Paint(HWND window)
{
    PAINTSTRUCT paint;
    // BeginPaint also marks the area as painted. Without it Windows would go on sending WM_PAINT.
    HDC dc = BeginPaint(window, &paint);
    RECT client;
    GetClientRect(window, &client);
    {
        // Held while drawing, so PresentFrame cannot replace the picture halfway through; it waits
        // until the drawing is done.
        std::lock_guard lock(m_pictureLock);
        if (m_picture.empty()) {
            // No frame has come yet, so the client area is plain black.
            FillRect(dc, &client, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        } else {
            BITMAPINFO info{};
            info.bmiHeader.biSize = sizeof info.bmiHeader;
            info.bmiHeader.biWidth = m_pictureWidth;
            info.bmiHeader.biHeight = -m_pictureHeight; // top-down rows
            info.bmiHeader.biPlanes = 1;
            info.bmiHeader.biBitCount = 32;
            info.bmiHeader.biCompression = BI_RGB;
            StretchDIBits(dc, 0, 0, client.right, client.bottom, 0, 0, m_pictureWidth, m_pictureHeight, m_picture.data(), &info,
                          DIB_RGB_COLORS, SRCCOPY);
        }
    }
    EndPaint(window, &paint);
}

void VideoWindow::PresentFrame(const std::uint8_t* bgrx, int width, int height)
{
    {
        std::lock_guard lock(m_pictureLock);
        // Copies width * height * 4 bytes, 1228800 for 640x480, so the caller's buffer is free
        // again on return. A frame that comes before the last was painted replaces it.
        m_picture.assign(bgrx, bgrx + static_cast<std::size_t>(width) * height * 4);
        m_pictureWidth = width;
        m_pictureHeight = height;
    }
    // One invalidation in flight at a time; never a send from the streaming thread.
    if (HWND window = m_window; window && !m_framePosted.exchange(true))
        if (!PostMessage(window, kFrameMessage, 0, 0))
            m_framePosted = false;
}

// Noted for the next window that is made; one that already stands keeps its size.
void VideoWindow::SetVideoSize(int width, int height)
{
    m_videoWidth = width;
    m_videoHeight = height;
}

HWND VideoWindow::CurrentWindow()
{
    std::unique_lock lock(m_remakeLock);
    m_remade.wait_for(lock, std::chrono::seconds(5), [&] { return !m_remaking || m_closing; });
    return m_window;
}

// Runs call on the window thread and returns its result, waiting for it to finish. call may
// therefore capture the caller's locals by reference.
HRESULT VideoWindow::OnWindowThread(const std::function<HRESULT(HWND)>& call)
{
    HWND window = CurrentWindow();
    if (!window)
        return VFW_E_NOT_CONNECTED;
    // Already on the window thread, for instance from a handler there: run it directly.
    if (GetCurrentThreadId() == m_threadId)
        return call(window);
    // A window destroyed meanwhile answers 0: try its stand-in once more.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // A dead window answers 0, which is also S_OK. This flag tells the two apart, and makes
        // sure that a call which has run is not run again.
        bool ran = false;
        const std::function<HRESULT(HWND)> wrapped = [&](HWND w) {
            ran = true;
            return call(w);
        };
        const LRESULT result = SendMessage(window, kCallMessage, 0, reinterpret_cast<LPARAM>(&wrapped));
        if (ran)
            return static_cast<HRESULT>(result);
        window = CurrentWindow();
        if (!window)
            break;
    }
    return VFW_E_NOT_CONNECTED;
}

// --- IDispatch: not offered ----------------------------------------------

HRESULT VideoWindow::GetTypeInfoCount(UINT* count)
{
    if (count)
        *count = 0;
    return Com::NotImplemented("GetTypeInfoCount");
}
HRESULT VideoWindow::GetTypeInfo(UINT, LCID, ITypeInfo**) { return Com::NotImplemented("GetTypeInfo"); }
HRESULT VideoWindow::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) { return Com::NotImplemented("GetIDsOfNames"); }
HRESULT VideoWindow::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*)
{
    return Com::NotImplemented("Invoke");
}

// --- IVideoWindow --------------------------------------------------------

#define ON_WINDOW(body) return OnWindowThread([&]([[maybe_unused]] HWND window) -> HRESULT { body })
#define CHECK_POINTER(p) \
    if (!(p))            \
        return E_POINTER;

HRESULT VideoWindow::put_Caption(BSTR caption)
{
    ON_WINDOW(return SetWindowText(window, caption ? caption : L"") ? S_OK : E_FAIL;);
}
HRESULT VideoWindow::get_Caption(BSTR* caption)
{
    // Tested on the calling thread, before anything is sent. The text read below is cut at 255
    // characters, and the caller frees the string it gets.
    CHECK_POINTER(caption)
    ON_WINDOW({
        wchar_t text[256] = {};
        GetWindowText(window, text, static_cast<int>(std::size(text)));
        *caption = SysAllocString(text);
        return *caption ? S_OK : E_OUTOFMEMORY;
    });
}

HRESULT VideoWindow::put_WindowStyle(LONG style)
{
    // Styles a video window cannot take.
    if (style & static_cast<LONG>(WS_DISABLED | WS_ICONIC | WS_MAXIMIZE | WS_HSCROLL | WS_VSCROLL))
        return E_INVALIDARG;
    return PutStyle(GWL_STYLE, style);
}
HRESULT VideoWindow::get_WindowStyle(LONG* style) { return GetStyle(GWL_STYLE, style); }
HRESULT VideoWindow::put_WindowStyleEx(LONG style) { return PutStyle(GWL_EXSTYLE, style); }
HRESULT VideoWindow::get_WindowStyleEx(LONG* style) { return GetStyle(GWL_EXSTYLE, style); }

// Full screen keeps the styles to restore; they change there.
HRESULT VideoWindow::PutStyle(int index, LONG style)
{
    // Windows keeps using the old frame after a style change until SetWindowPos is called with
    // SWP_FRAMECHANGED; the other flags leave place, size, order and activation alone.
    ON_WINDOW({
        if (m_fullScreen)
            (index == GWL_STYLE ? m_restore.style : m_restore.exStyle) = style;
        else
            SetWindowLongPtr(window, index, style);
        SetWindowPos(window, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
        return S_OK;
    });
}
HRESULT VideoWindow::GetStyle(int index, LONG* style)
{
    // In full screen this answers the style that will come back, and not the borderless one in
    // use, so a value just put reads back the same.
    CHECK_POINTER(style)
    ON_WINDOW({
        const LONG_PTR kept = index == GWL_STYLE ? m_restore.style : m_restore.exStyle;
        *style = static_cast<LONG>(m_fullScreen ? kept : GetWindowLongPtr(window, index));
        return S_OK;
    });
}

// A setting of the window thread's own.
template <class T>
HRESULT VideoWindow::PutSetting(T& setting, T value)
{
    // Written on the window thread, where Handle reads the settings, so no lock is needed. Without
    // a window the call fails and the setting keeps its old value.
    ON_WINDOW({
        setting = value;
        return S_OK;
    });
}
// convert turns the member's type into that of the interface, such as bool into an OATRUE or
// OAFALSE long.
template <class T, class U>
HRESULT VideoWindow::GetSetting(const T& setting, U* value, const std::function<U(T)>& convert)
{
    CHECK_POINTER(value)
    ON_WINDOW({
        *value = convert(setting);
        return S_OK;
    });
}

namespace {
// OATRUE is -1, and the setters take whatever differs from OAFALSE as true. A put of 1 therefore
// reads back as -1.
LONG AsBool(bool value) { return value ? OATRUE : OAFALSE; }
OAHWND AsHandle(HWND value) { return reinterpret_cast<OAHWND>(value); }
LONG AsIs(LONG value) { return value; }
} // namespace

HRESULT VideoWindow::put_AutoShow(LONG show) { return PutSetting(m_autoShow, show != OAFALSE); }
HRESULT VideoWindow::get_AutoShow(LONG* show) { return GetSetting<bool, LONG>(m_autoShow, show, AsBool); }

HRESULT VideoWindow::put_WindowState(LONG state)
{
    ON_WINDOW({
        ShowWindow(window, state);
        return S_OK;
    });
}
HRESULT VideoWindow::get_WindowState(LONG* state)
{
    // The order below matters: a hidden window can still be minimized or maximized, and must be
    // reported as hidden.
    CHECK_POINTER(state)
    ON_WINDOW({
        *state = !IsWindowVisible(window) ? SW_HIDE
                 : IsIconic(window)      ? SW_MINIMIZE
                 : IsZoomed(window)      ? SW_MAXIMIZE
                                         : SW_SHOWNORMAL;
        return S_OK;
    });
}

HRESULT VideoWindow::put_BackgroundPalette(LONG) { return Com::NotImplemented("put_BackgroundPalette"); }
HRESULT VideoWindow::get_BackgroundPalette(LONG*) { return Com::NotImplemented("get_BackgroundPalette"); }

HRESULT VideoWindow::put_Visible(LONG visible)
{
    // Marks the window as shown even when hiding it, so the first frame does not bring it up
    // against the caller's wish.
    ON_WINDOW({
        m_shownOnce = true;
        ShowWindow(window, visible != OAFALSE ? SW_SHOWNORMAL : SW_HIDE);
        return S_OK;
    });
}
HRESULT VideoWindow::get_Visible(LONG* visible)
{
    // Reads the window's own style bit. A visible child of a hidden owner answers OATRUE here,
    // while get_WindowState tests the parents as well and answers SW_HIDE.
    CHECK_POINTER(visible)
    ON_WINDOW({
        *visible = (GetWindowLongPtr(window, GWL_STYLE) & WS_VISIBLE) ? OATRUE : OAFALSE;
        return S_OK;
    });
}

HRESULT VideoWindow::SetPlace(HWND window, LONG left, LONG top, LONG width, LONG height)
{
    if (width < 0 || height < 0)
        return E_INVALIDARG;
    // In full screen the place is kept for LeaveFullScreen and the window does not move. A left of
    // 10 and a width of 640 are stored as a right edge of 650.
    if (m_fullScreen) {
        m_restore.place = RECT{left, top, left + width, top + height};
        return S_OK;
    }
    return MoveWindow(window, left, top, width, height, TRUE) ? S_OK : E_FAIL;
}

// In the parent's client coordinates for a child, else the screen's.
HRESULT VideoWindow::GetPlace(HWND window, LONG* left, LONG* top, LONG* width, LONG* height)
{
    RECT rect;
    // The kept place is already in the right coordinates, as EnterFullScreen took it through this
    // method.
    if (m_fullScreen) {
        rect = m_restore.place;
    } else {
        // Gives screen coordinates, and the two corners are mapped for a child. With the parent's
        // client area at (100, 50), a child at (110, 70) is reported at (10, 20).
        GetWindowRect(window, &rect);
        if (HWND parent = (GetWindowLongPtr(window, GWL_STYLE) & WS_CHILD) ? GetParent(window) : nullptr)
            MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&rect), 2);
    }
    // Null pointers are skipped here; the public methods that need all four values test for null
    // themselves.
    if (left)
        *left = rect.left;
    if (top)
        *top = rect.top;
    if (width)
        *width = rect.right - rect.left;
    if (height)
        *height = rect.bottom - rect.top;
    return S_OK;
}

// A put reads the whole place, replaces one entry and sets it again, in a single call on the
// window thread so nothing comes between. With a place of 10, 20, 640, 480, put_Left(50) sets 50,
// 20, 640, 480. The index picks left, top, width or height.
#define PLACE_PROPERTY(name, index)                                                     \
    HRESULT VideoWindow::put_##name(LONG value)                                         \
    {                                                                                   \
        ON_WINDOW({                                                                     \
            LONG place[4];                                                              \
            GetPlace(window, &place[0], &place[1], &place[2], &place[3]);               \
            place[index] = value;                                                       \
            return SetPlace(window, place[0], place[1], place[2], place[3]);            \
        });                                                                             \
    }                                                                                   \
    HRESULT VideoWindow::get_##name(LONG* value)                                        \
    {                                                                                   \
        CHECK_POINTER(value)                                                            \
        ON_WINDOW({                                                                     \
            LONG place[4];                                                              \
            GetPlace(window, &place[0], &place[1], &place[2], &place[3]);               \
            *value = place[index];                                                      \
            return S_OK;                                                                \
        });                                                                             \
    }
PLACE_PROPERTY(Left, 0)
PLACE_PROPERTY(Top, 1)
PLACE_PROPERTY(Width, 2)
PLACE_PROPERTY(Height, 3)
#undef PLACE_PROPERTY

HRESULT VideoWindow::SetWindowPosition(LONG left, LONG top, LONG width, LONG height)
{
    ON_WINDOW(return SetPlace(window, left, top, width, height););
}
HRESULT VideoWindow::GetWindowPosition(LONG* left, LONG* top, LONG* width, LONG* height)
{
    if (!left || !top || !width || !height)
        return E_POINTER;
    ON_WINDOW(return GetPlace(window, left, top, width, height););
}

HRESULT VideoWindow::put_Owner(OAHWND owner)
{
    HWND parent = reinterpret_cast<HWND>(owner);
    // A null owner is valid and makes the window top-level again; another handle must be a live
    // window.
    if (parent && !IsWindow(parent))
        return E_INVALIDARG;
    // Full screen is left first, so that the styles and owner saved for it are not brought back
    // over the new ones later. The visible bit is carried over, because the style constants lack
    // it.
    ON_WINDOW({
        if (m_fullScreen)
            LeaveFullScreen(window);
        const LONG_PTR style = GetWindowLongPtr(window, GWL_STYLE) & WS_VISIBLE;
        if (parent) {
            // A child of the owner, at its client's origin until placed.
            SetWindowLongPtr(window, GWL_STYLE, kChildStyle | style);
            // Windows wants WS_CHILD set before a window gets a parent.
            SetParent(window, parent);
        } else {
            // The other way round here: the parent goes first, then the child style.
            SetParent(window, nullptr);
            SetWindowLongPtr(window, GWL_STYLE, kUnownedStyle | style);
        }
        m_owner = parent;
        SetWindowPos(window, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
        return S_OK;
    });
}
HRESULT VideoWindow::get_Owner(OAHWND* owner) { return GetSetting<HWND, OAHWND>(m_owner, owner, AsHandle); }

// A null drain ends the forwarding, and input gets its default handling again.
HRESULT VideoWindow::put_MessageDrain(OAHWND drain) { return PutSetting(m_drain, reinterpret_cast<HWND>(drain)); }
HRESULT VideoWindow::get_MessageDrain(OAHWND* drain) { return GetSetting<HWND, OAHWND>(m_drain, drain, AsHandle); }

HRESULT VideoWindow::get_BorderColor(LONG* color) { return GetSetting<LONG, LONG>(m_borderColor, color, AsIs); }
HRESULT VideoWindow::put_BorderColor(LONG color) { return PutSetting(m_borderColor, color); }

HRESULT VideoWindow::EnterFullScreen(HWND window)
{
    // A second entry would save the full screen state over the one to restore.
    if (m_fullScreen)
        return S_OK;
    m_restore.parent = m_owner;
    m_restore.style = GetWindowLongPtr(window, GWL_STYLE);
    m_restore.exStyle = GetWindowLongPtr(window, GWL_EXSTYLE);
    m_restore.visible = (m_restore.style & WS_VISIBLE) != 0;
    // Fills right and bottom with width and height, which the next two lines turn into edges: a
    // left of 100 and a width of 640 give a right of 740.
    GetPlace(window, &m_restore.place.left, &m_restore.place.top, &m_restore.place.right, &m_restore.place.bottom);
    m_restore.place.right += m_restore.place.left;
    m_restore.place.bottom += m_restore.place.top;
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    // Fails before the window has been touched, so it stays as it was.
    if (!GetMonitorInfo(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor))
        return E_FAIL;
    // A child is clipped to its parent's client area and could not cover the monitor. m_owner
    // itself is kept, so get_Owner still names the owner.
    if (m_owner)
        SetParent(window, nullptr);
    SetWindowLongPtr(window, GWL_STYLE, WS_POPUP | WS_CLIPCHILDREN);
    SetWindowLongPtr(window, GWL_EXSTYLE, m_restore.exStyle | WS_EX_TOPMOST);
    const RECT& r = monitor.rcMonitor;
    SetWindowPos(window, HWND_TOPMOST, r.left, r.top, r.right - r.left, r.bottom - r.top,
                 SWP_SHOWWINDOW | SWP_FRAMECHANGED);
    // Set after the place was read, because GetPlace and the style methods answer from m_restore
    // once this is true.
    m_fullScreen = true;
    SetForegroundWindow(window);
    SetFocus(window);
    return S_OK;
}

HRESULT VideoWindow::LeaveFullScreen(HWND window)
{
    if (!m_fullScreen)
        return S_OK;
    // Cleared first, so the place and style methods work on the real window again.
    m_fullScreen = false;
    // Hidden while style, parent and place change, so the steps in between are not seen. The
    // visible bit is masked out of the style for the same reason.
    ShowWindow(window, SW_HIDE);
    SetWindowLongPtr(window, GWL_STYLE, m_restore.style & ~static_cast<LONG_PTR>(WS_VISIBLE));
    SetWindowLongPtr(window, GWL_EXSTYLE, m_restore.exStyle);
    // The owner may have been destroyed during full screen; the window is then left without one.
    HWND parent = m_restore.parent && IsWindow(m_restore.parent) ? m_restore.parent : nullptr;
    if (parent)
        SetParent(window, parent);
    m_owner = parent;
    // For a child these are the parent's client coordinates, so the parent has to be back in place
    // before the move.
    const RECT& r = m_restore.place;
    // HWND_NOTOPMOST takes an unowned window out of the topmost group it joined for full screen. A
    // child keeps its order among its siblings.
    SetWindowPos(window, parent ? nullptr : HWND_NOTOPMOST, r.left, r.top, r.right - r.left, r.bottom - r.top,
                 SWP_NOACTIVATE | SWP_FRAMECHANGED | (parent ? SWP_NOZORDER : 0u));
    if (m_restore.visible)
        ShowWindow(window, SW_SHOWNOACTIVATE);
    return S_OK;
}

HRESULT VideoWindow::get_FullScreenMode(LONG* mode)
{
    CHECK_POINTER(mode)
    ON_WINDOW({
        *mode = m_fullScreen ? OATRUE : OAFALSE;
        return S_OK;
    });
}
HRESULT VideoWindow::put_FullScreenMode(LONG mode)
{
    ON_WINDOW(return mode != OAFALSE ? EnterFullScreen(window) : LeaveFullScreen(window););
}

HRESULT VideoWindow::SetWindowForeground(LONG focus)
{
    ON_WINDOW({
        SetForegroundWindow(window);
        if (focus != OAFALSE)
            SetFocus(window);
        return S_OK;
    });
}

// Passes on what a child window does not get by itself.
HRESULT VideoWindow::NotifyOwnerMessage(OAHWND, LONG message, LONG_PTR wParam, LONG_PTR lParam)
{
    HWND window = m_window;
    if (!window)
        return VFW_E_NOT_CONNECTED;
    switch (message) {
    case WM_SYSCOLORCHANGE:
    case WM_DISPLAYCHANGE:
    case WM_SETTINGCHANGE:
        PostMessage(window, static_cast<UINT>(message), static_cast<WPARAM>(wParam), lParam);
        break;
    default:
        break;
    }
    return S_OK;
}

HRESULT VideoWindow::GetMinIdealImageSize(LONG*, LONG*) { return Com::NotImplemented("GetMinIdealImageSize"); }
HRESULT VideoWindow::GetMaxIdealImageSize(LONG*, LONG*) { return Com::NotImplemented("GetMaxIdealImageSize"); }
HRESULT VideoWindow::GetRestorePosition(LONG* left, LONG* top, LONG* width, LONG* height)
{
    if (!left || !top || !width || !height)
        return E_POINTER;
    // GetPlace answers the kept place in full screen, which is where the window will return to.
    ON_WINDOW(return GetPlace(window, left, top, width, height););
}

HRESULT VideoWindow::HideCursor(LONG hide) { return PutSetting(m_cursorHidden, hide != OAFALSE); }
HRESULT VideoWindow::IsCursorHidden(LONG* hidden) { return GetSetting<bool, LONG>(m_cursorHidden, hidden, AsBool); }

#undef CHECK_POINTER
#undef ON_WINDOW

} // namespace DShow::Detail
