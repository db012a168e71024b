/*
 * Runs a countdown on two threads. The user-interface thread owns the panels and alters them; the
 * worker only watches the ready flag and the tick count, and posts codes to a hidden window whose
 * procedure hands them back to the manager. The manager turns a code either into a new number on
 * the panels or into a call on its listener. Show comes first and starts the worker,
 * StartCountdown releases it from its second phase, and the destructor stops it from any phase.
 * The worker's waits all go through StoppedBefore, so the stop event can end each of them.
 */
#include "recorder/app/frame/start_recording_display.h"

#include "foundation/controls/mem_dc.h"
#include "foundation/settings/display_information.h"
#include "platform/gdi/gdi.h"
#include "platform/mfc/dc.h"
#include "platform/mfc/message_map.h"
#include "platform/mfc/win_thread.h"
#include "platform/ui/ui.h"
#include "platform/ui/window_shape.h"
#include "platform/win32/handle.h"
#include "platform/win32/resources.h"
#include "platform/win32/sync.h"
#include "platform/win32/thread.h"
#include "platform/win32/tick_due.h"
#include "platform/win32/time.h"

#include <log4cxx/logger.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace {

log4cxx::LoggerPtr StartRecordingDisplayLog()
{
    static log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("CStartRecordingDisplayManager");
    return logger;
}

constexpr wchar_t kPostBackClassName[] = L"WndUIThreadListener";
// Also the limit in RunCountdown; one second of it corresponds to one displayed number.
constexpr DWORD kCountdownMs = 3000;

LRESULT CALLBACK PostBackWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == kPostBackMessage) {
        // The pointer is null until the constructor has stored it and again once Destroy has
        // cleared it, so messages that arrive outside that span are dropped here.
        auto* listener = reinterpret_cast<IUIThreadPostBackListener*>(::GetWindowLongPtr(window, GWLP_USERDATA));
        if (listener)
            listener->OnThreadMessage(wParam);
    }
    return ::DefWindowProc(window, message, wParam, lParam);
}

CString WaitingText()
{
    // The string must be in the table before LoadString looks for it, so the lookup does not rely
    // on a caller having registered it.
    RegisterStartRecordingDisplayStrings();
    CString text;
    text.LoadString(IDS_START_WAITING);
    return text;
}

Gdiplus::SizeF Measure(Gdiplus::Graphics& graphics, const CString& text, const Gdiplus::Font& font)
{
    // Works on a copy of the shared default format. The empty layout rectangle sets no width
    // limit, so the text is measured without wrapping.
    Gdiplus::StringFormat format(Gdiplus::StringFormat::GenericDefault());
    Gdiplus::RectF bounds;
    graphics.MeasureString(text.GetString(), text.GetLength(), &font, Gdiplus::RectF(0, 0, 0, 0), &format, &bounds);
    return Gdiplus::SizeF(bounds.Width, bounds.Height);
}

} // namespace

void RegisterStartRecordingDisplayStrings()
{
    // Both WaitingText and outside callers come through here; after the first call the rest do
    // nothing.
    static std::once_flag once;
    std::call_once(once, [] { Win32::RegisterStringTable(nullptr, {{IDS_START_WAITING, L"Waiting..."}}); });
}

// --- CUIThreadPostBackWindow ----------------------------------------------------

CUIThreadPostBackWindow::CUIThreadPostBackWindow(IUIThreadPostBackListener* listener) : listener(listener)
{
    // The class name is shared by all managers in the process, so a second window finds the class
    // in place and skips the registration.
    WNDCLASSEXW existing{};
    existing.cbSize = sizeof(existing);
    if (!::GetClassInfoEx(nullptr, kPostBackClassName, &existing)) {
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof(windowClass);
        windowClass.style = 0;
        windowClass.lpfnWndProc = PostBackWindowProc;
        windowClass.lpszClassName = kPostBackClassName;
        ::RegisterClassEx(&windowClass);
    }
    hwnd = ::CreateWindowEx(0, kPostBackClassName, L"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    // The object stays usable with a null handle: Destroy then returns at once.
    if (!hwnd) {
        LOG4CXX_ERROR(StartRecordingDisplayLog(), "CUIThreadPostBackWindow(): the window could not be created, error " << ::GetLastError());
        return;
    }
    ::SetWindowLongPtr(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(listener));
}

CUIThreadPostBackWindow::~CUIThreadPostBackWindow() { Destroy(); }

// Clears the listener pointer before destroying the window, so messages sent during the
// destruction no longer reach the listener. Must run on the thread that created the window. A
// second call finds a null handle and does nothing, which lets the manager call it ahead of the
// destructor.
void CUIThreadPostBackWindow::Destroy()
{
    if (!hwnd)
        return;
    ::SetWindowLongPtr(hwnd, GWLP_USERDATA, 0);
    ::DestroyWindow(hwnd);
    hwnd = nullptr;
}

// --- CStartRecordingDisplay -----------------------------------------------------

BEGIN_MESSAGE_MAP(CStartRecordingDisplay, CWnd)
    ON_WM_CREATE()
    ON_WM_ERASEBKGND()
END_MESSAGE_MAP()

CStartRecordingDisplay::CStartRecordingDisplay()
    : hintFont(L"Segoe UI", 12.0f, Gdiplus::FontStyleRegular, Gdiplus::UnitPoint),
      waitingFont(L"Segoe UI", 35.0f, Gdiplus::FontStyleRegular, Gdiplus::UnitPoint),
      numberFont(L"Segoe UI", 60.0f, Gdiplus::FontStyleRegular, Gdiplus::UnitPoint)
{
}

CStartRecordingDisplay::~CStartRecordingDisplay() = default;

// Tells whether the picture can be drawn: a bitmap object may exist and still carry a failed
// status or have no width.
bool CStartRecordingDisplay::HasPicture() const
{
    return background.bitmap && background.bitmap->GetLastStatus() == Gdiplus::Ok && background.bitmap->GetWidth() > 0;
}

// Chooses the panel's size before the window exists. The picture gives the minimum, and the texts
// can only enlarge it: a waiting text 300 wide asks for 360, a hint 500 wide for 550. Without a
// picture the texts alone decide. Show keeps this size when it centres the panel.
BOOL CStartRecordingDisplay::PreCreateWindow(CREATESTRUCT& cs)
{
    int width = 0;
    int height = 0;
    if (background.LoadPng(IDP_START_RECORDING_PANEL)) {
        width = static_cast<int>(background.bitmap->GetWidth());
        height = static_cast<int>(background.bitmap->GetHeight());
    } else {
        LOG4CXX_WARN(StartRecordingDisplayLog(), "PreCreateWindow(): picture " << IDP_START_RECORDING_PANEL << " did not load");
    }
    // A context to measure in: the picture's, else a screen-compatible one.
    Gdiplus::Bitmap fallback(1, 1);
    // The casts give both branches of the conditional one common pointer type.
    Gdiplus::Graphics graphics(HasPicture() ? static_cast<Gdiplus::Image*>(background.bitmap)
                                            : static_cast<Gdiplus::Image*>(&fallback));
    const Gdiplus::SizeF waitingSize = Measure(graphics, WaitingText(), waitingFont);
    width = std::max(width, static_cast<int>(waitingSize.Width * 1.2));
    height = std::max(height, static_cast<int>(waitingSize.Height * 1.7));
    if (!hintText.IsEmpty()) {
        const Gdiplus::SizeF hintSize = Measure(graphics, hintText, hintFont);
        width = std::max(width, static_cast<int>(hintSize.Width * 1.1));
    }
    cs.cx = width;
    cs.cy = height;
    return CWnd::PreCreateWindow(cs);
}

int CStartRecordingDisplay::OnCreate(LPCREATESTRUCT create)
{
    // Lets the base class handle the creation first; -1 makes the creation fail, and Show then
    // skips this monitor.
    if (Default() == -1)
        return -1;
    (void)create;
    // The region is built from the final size. A region leaves out its right and bottom edges,
    // hence the extra pixel each way. Once set, it belongs to the system and must not be deleted
    // here.
    CRect window;
    GetWindowRect(&window);
    ::SetWindowRgn(m_hWnd, ::CreateRoundRectRgn(0, 0, window.Width() + 1, window.Height() + 1, 4, 4), TRUE);
    ::SetLayeredWindowAttributes(m_hWnd, 0, kStartRecordingDisplayAlpha, LWA_ALPHA);
    return 0;
}

// Draws the whole panel, text included, while erasing the background. A change of text therefore
// shows only after an invalidation that asks for an erase, as SetSecondsLeft and StartCountdown
// do.
BOOL CStartRecordingDisplay::OnEraseBkgnd(CDC* dc)
{
    CRect clip;
    dc->GetClipBox(&clip);
    QVXCtrl::CMemDC memory(dc, &clip);
    Gdiplus::Graphics graphics(memory.GetSafeHdc());
    graphics.SetTextRenderingHint(Gdiplus::TextRenderingHintAntiAlias);

    CRect client;
    GetClientRect(&client);
    const Gdiplus::RectF clientRect(static_cast<Gdiplus::REAL>(client.left), static_cast<Gdiplus::REAL>(client.top),
                                    static_cast<Gdiplus::REAL>(client.Width()),
                                    static_cast<Gdiplus::REAL>(client.Height()));
    if (HasPicture())
        graphics.DrawImage(background.bitmap, clientRect);

    Gdiplus::SolidBrush brush{Gdiplus::Color(0xFFF0F0F0)};
    Gdiplus::StringFormat format;
    format.SetAlignment(Gdiplus::StringAlignmentCenter);
    format.SetLineAlignment(Gdiplus::StringAlignmentCenter);

    // The hint stays hidden while waiting, although the panel's width already allows for it.
    if (waiting) {
        const CString text = WaitingText();
        graphics.DrawString(text.GetString(), text.GetLength(), &waitingFont, clientRect, &format, &brush);
    } else if (!hintText.IsEmpty()) {
        Gdiplus::StringFormat hintFormat;
        hintFormat.SetAlignment(Gdiplus::StringAlignmentCenter);
        hintFormat.SetLineAlignment(Gdiplus::StringAlignmentNear);
        graphics.DrawString(hintText.GetString(), hintText.GetLength(), &hintFont, clientRect, &hintFormat, &brush);
        Gdiplus::RectF hintBounds;
        graphics.MeasureString(hintText.GetString(), hintText.GetLength(), &hintFont, clientRect, &hintFormat,
                               &hintBounds);
        // The number is centred in the area that starts halfway down to the hint's lower edge.
        // With that edge at 40 the area starts at 20, so the number sits 10 lower than it would
        // without a hint.
        const Gdiplus::REAL top = (hintBounds.Y + hintBounds.Height) * 0.5f;
        const Gdiplus::RectF numberRect(clientRect.X, top, clientRect.Width, clientRect.GetBottom() - top);
        graphics.DrawString(numberText.GetString(), numberText.GetLength(), &numberFont, numberRect, &format, &brush);
    } else {
        graphics.DrawString(numberText.GetString(), numberText.GetLength(), &numberFont, clientRect, &format, &brush);
    }
    return TRUE;
}

// --- CStartRecordingDisplayManager ----------------------------------------------

CStartRecordingDisplayManager::CStartRecordingDisplayManager(const bool* readyFlag,
                                                             IStartRecordingDisplayListener* listener)
    : listener(listener), readyFlag(readyFlag), postBackWindow(this),
      stopEvent(::CreateEvent(nullptr, TRUE, FALSE, nullptr))
{
}

// Stops the thread, then removes the panels, then closes the event. The wait has no time limit, so
// this must not run while the thread is held up by something other than StoppedBefore.
CStartRecordingDisplayManager::~CStartRecordingDisplayManager()
{
    // Without an event the thread needs no signal: StoppedBefore then reports a stop on its first
    // call.
    if (stopEvent)
        ::SetEvent(stopEvent);
    if (thread) {
        ::WaitForSingleObject(thread->m_hThread, INFINITE);
        // Auto-delete was turned off in Show, so the thread object has to be deleted here.
        delete thread;
        thread = nullptr;
    }
    for (CStartRecordingDisplay* display : displays) {
        if (display->m_hWnd)
            display->DestroyWindow();
        delete display;
    }
    displays.clear();
    // Closed only after the thread has ended, because each StoppedBefore call looks this handle up
    // again.
    if (stopEvent) {
        ::CloseHandle(stopEvent);
        stopEvent = nullptr;
    }
    // Codes the thread posted on its way out die with the window.
    postBackWindow.Destroy();
}

bool CStartRecordingDisplayManager::ReadyFlagSet() const
{
    // Without a flag the engine never counts as ready, and the thread polls until it is stopped.
    if (!readyFlag)
        return false;
    // Written by the thread that prepares the recording.
    return std::atomic_ref<bool>(*const_cast<bool*>(readyFlag)).load(std::memory_order_acquire);
}

void CStartRecordingDisplayManager::Show(CString hint)
{
    // The pointer is cleared only in the destructor, so a manager whose thread has finished still
    // ignores another Show.
    if (thread)
        return;
    // Both values are set before the thread is created. shownTick is not atomic and relies on that
    // order.
    countdownStarted = false;
    shownTick = GetTickCount64();
    // Starts suspended so that auto-delete is off before the thread can run. Otherwise a quick end
    // could delete the object that the destructor still waits on.
    thread = AfxBeginThread(&CStartRecordingDisplayManager::ThreadProc, this, THREAD_PRIORITY_NORMAL, 0,
                            CREATE_SUSPENDED);
    if (thread) {
        thread->m_bAutoDelete = FALSE;
        thread->ResumeThread();
    } else {
        LOG4CXX_ERROR(StartRecordingDisplayLog(), "Show(): the countdown thread could not be started");
    }

    COvantaDisplayInformation displayInformation;
    std::vector<RECT> monitors;
    displayInformation.GetMonitorRects(monitors);
    LPCTSTR className = AfxRegisterWndClass(0);
    for (const RECT& monitor : monitors) {
        auto display = std::make_unique<CStartRecordingDisplay>();
        display->hintText = hint;
        // The zero size is replaced in PreCreateWindow, so the hint must be set before this call.
        // Layered and transparent together let mouse clicks through to the windows below.
        if (!display->CreateEx(WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TRANSPARENT | WS_EX_TOPMOST, className, L"",
                               WS_POPUP, 0, 0, 0, 0, nullptr, nullptr)) {
            LOG4CXX_ERROR(StartRecordingDisplayLog(), "Show(): a panel could not be created");
            continue;
        }
        CRect window;
        display->GetWindowRect(&window);
        // Centres in virtual-screen coordinates, which may be negative. For a monitor from 1280 to
        // 2560 and a panel 328 wide, x is 1280 + 640 - 164 = 1756.
        const int x = monitor.left + (monitor.right - monitor.left) / 2 - window.Width() / 2;
        const int y = monitor.top + (monitor.bottom - monitor.top) / 2 - window.Height() / 2;
        display->MoveWindow(x, y, window.Width(), window.Height(), TRUE);
        display->ShowWindow(SW_SHOW);
        // From here the manager owns the panel through a raw pointer, deleted in its destructor.
        displays.push_back(display.release());
    }
}

void CStartRecordingDisplayManager::StartCountdown()
{
    // One less than the full time, since 3000 / 1000 + 1 would read "4" while 2999 gives "3".
    SetSecondsLeft(kCountdownMs - 1);
    for (CStartRecordingDisplay* display : displays) {
        display->waiting = false;
        if (display->m_hWnd)
            display->InvalidateRect(nullptr, TRUE);
    }
    // The tick must be stored before the flag: the thread reads it as soon as it sees the flag,
    // and would otherwise count from an old value.
    countdownStartTick = GetTickCount64();
    countdownStarted = true;
}

void CStartRecordingDisplayManager::SetSecondsLeft(DWORD msLeft)
{
    CString number;
    // Whole seconds plus one: 2750 and 2000 both give "3", 1999 gives "2" and 0 gives "1".
    number.Format(L"%u", msLeft / 1000 + 1);
    for (CStartRecordingDisplay* display : displays) {
        display->numberText = number;
        if (display->m_hWnd)
            display->InvalidateRect(nullptr, TRUE);
    }
}

void CStartRecordingDisplayManager::OnThreadMessage(WPARAM code)
{
    // Tested first because the low bits then hold a time rather than a code: with 1 ms left they
    // would equal kPostBackElapsed. Numbers are shown even without a listener.
    if (code & kPostBackSecondsLeft) {
        SetSecondsLeft(static_cast<DWORD>(code & ~kPostBackSecondsLeft));
        return;
    }
    if (!listener)
        return;
    if (code == kPostBackReady)
        listener->OnStartRecordingDisplayReady();
    else if (code == kPostBackElapsed)
        listener->OnStartRecordingCountdownElapsed();
}

bool CStartRecordingDisplayManager::StoppedBefore(ULONGLONG due)
{
    auto stop = Win32::LookupHandle(stopEvent);
    // With no event to wait on, the answer is "stopped", which ends the thread instead of leaving
    // it beyond control.
    if (!stop)
        return true;
    // Published before the wait begins, so an observer knows which tick will release the thread.
    waitDue.store(due);
    waitDue.notify_all();
    // Only the second object, the due tick, means "go on". Any other result, a failed wait
    // included, counts as a stop.
    const bool stopped =
        Win32::WaitForObjects({stop, std::make_shared<Win32::TickDue>(due)}, false, INFINITE) != WAIT_OBJECT_0 + 1;
    waitDue.store(0);
    return stopped;
}

UINT CStartRecordingDisplayManager::ThreadProc(LPVOID parameter)
{
    static_cast<CStartRecordingDisplayManager*>(parameter)->RunCountdown();
    return 0;
}

void CStartRecordingDisplayManager::RunCountdown()
{
    const HWND target = postBackWindow.hwnd;
    // Each wait is due a whole period after the previous one was, so that a
    // late wake-up does not stretch the cadence.
    ULONGLONG due = shownTick;
    // The flag is first looked at 100 ms after Show, even if it was set earlier. A stop also leads
    // to the ready post below; the destructor then discards it with the window.
    for (;;) {
        due += 100;
        if (StoppedBefore(due) || ReadyFlagSet())
            break;
    }
    ::PostMessage(target, kPostBackMessage, kPostBackReady, 0);
    due = GetTickCount64();
    // A stop leaves this loop with no start tick set. That does no harm, because the event stays
    // signalled and the next StoppedBefore returns true at once.
    while (!countdownStarted.load()) {
        due += 50;
        if (StoppedBefore(due))
            break;
    }
    const ULONGLONG start = countdownStartTick.load();
    due = start;
    for (;;) {
        due += 250;
        if (StoppedBefore(due))
            break;
        // The counter's unsigned difference survives a wrap of the tick count.
        const DWORD elapsed = static_cast<DWORD>(GetTickCount64()) - static_cast<DWORD>(start);
        // At exactly 3000 ms a number is still posted, with 0 left, which reads "1". The loop ends
        // on the next period, at 3250 ms.
        if (elapsed > kCountdownMs)
            break;
        // The panels belong to the user-interface thread: it sets the number.
        ::PostMessage(target, kPostBackMessage, kPostBackSecondsLeft | (kCountdownMs - elapsed), 0);
    }
    ::PostMessage(target, kPostBackMessage, kPostBackElapsed, 0);
    // Stored after the last post, so whoever sees the end mark can rely on all codes having been
    // posted.
    waitDue.store(kCountdownThreadEnded);
    waitDue.notify_all();
}
