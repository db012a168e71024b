#pragma once
// The start-recording countdown: a translucent panel centred on every monitor
// that says "Waiting..." while the engine prepares, then counts 3, 2, 1, and
// a worker thread that tells the listener, on the user-interface thread, when
// the engine is ready and when the three seconds are over.

#include "recorder/app/shared/start_recording_display_listener.h"

#include "foundation/controls/bitmap_resource.h"
#include "platform/gdi/gdiplus/gdiplus.h"
#include "platform/mfc/wnd.h"
#include "platform/win32/cstring.h"

#include <atomic>
#include <memory>
#include <vector>

class CWinThread;

#define IDS_START_WAITING 612
#define IDP_START_RECORDING_PANEL 20104

// The message the countdown thread posts to the post-back window.
inline constexpr UINT kPostBackMessage = WM_USER + 100;
// Codes of kPostBackMessage: the engine is ready, the countdown is over, and
// (with the milliseconds left in the low bits) a new number to show.
inline constexpr WPARAM kPostBackReady = 0;
inline constexpr WPARAM kPostBackElapsed = 1;
inline constexpr WPARAM kPostBackSecondsLeft = WPARAM(1) << 31;
// The panels' constant alpha.
inline constexpr BYTE kStartRecordingDisplayAlpha = 216;

class IUIThreadPostBackListener {
public:
    virtual void OnThreadMessage(WPARAM code) = 0;

protected:
    ~IUIThreadPostBackListener() = default;
};

// A hidden window of class "WndUIThreadListener" through which a worker hands
// a code to the thread that created it.
class CUIThreadPostBackWindow {
public:
    explicit CUIThreadPostBackWindow(IUIThreadPostBackListener* listener);
    ~CUIThreadPostBackWindow();
    CUIThreadPostBackWindow(const CUIThreadPostBackWindow&) = delete;
    CUIThreadPostBackWindow& operator=(const CUIThreadPostBackWindow&) = delete;

    void Destroy();

    HWND hwnd = nullptr;   // null when creation failed
    IUIThreadPostBackListener* listener = nullptr;
};

class CStartRecordingDisplay : public CWnd {
public:
    CStartRecordingDisplay();
    ~CStartRecordingDisplay() override;

    QVXCtrl::QVXGDIPlus::BitmapResource background;
    CString numberText;
    CString hintText;
    Gdiplus::Font hintFont;
    Gdiplus::Font waitingFont;
    Gdiplus::Font numberFont;
    bool waiting = true;

protected:
    bool HasPicture() const;
    BOOL PreCreateWindow(CREATESTRUCT& cs) override;
    int OnCreate(LPCREATESTRUCT create);
    BOOL OnEraseBkgnd(CDC* dc);

    DECLARE_MESSAGE_MAP()
};

class CStartRecordingDisplayManager : public IUIThreadPostBackListener {
public:
    // readyFlag: set by whoever prepares the recording; read only, polled.
    CStartRecordingDisplayManager(const bool* readyFlag, IStartRecordingDisplayListener* listener);
    virtual ~CStartRecordingDisplayManager();
    CStartRecordingDisplayManager(const CStartRecordingDisplayManager&) = delete;
    CStartRecordingDisplayManager& operator=(const CStartRecordingDisplayManager&) = delete;

    // Starts the thread and puts up one panel per monitor; nothing while a
    // thread exists.
    void Show(CString hint);
    // Shows "3" and lets the thread count.
    void StartCountdown();
    void SetSecondsLeft(DWORD msLeft);
    void OnThreadMessage(WPARAM code) override;

    const std::vector<CStartRecordingDisplay*>& Displays() const { return displays; }
    HWND PostBackWindow() const { return postBackWindow.hwnd; }
    // The tick the countdown thread waits for: 0 while it is not waiting,
    // kCountdownThreadEnded once it has posted its last code. Notified on
    // every change into a wait and at the end.
    static constexpr ULONGLONG kCountdownThreadEnded = ~0ull;
    const std::atomic<ULONGLONG>& CountdownWaitDue() const { return waitDue; }

private:
    static UINT ThreadProc(LPVOID parameter);
    void RunCountdown();
    bool ReadyFlagSet() const;
    // Waits until the tick count reaches due; true when the stop event ended it.
    bool StoppedBefore(ULONGLONG due);

    IStartRecordingDisplayListener* listener = nullptr;
    const bool* readyFlag = nullptr;
    std::vector<CStartRecordingDisplay*> displays;
    CUIThreadPostBackWindow postBackWindow;
    HANDLE stopEvent = nullptr;
    std::atomic<bool> countdownStarted{false};
    // The ticks of Show and of StartCountdown, where the thread's periods start.
    ULONGLONG shownTick = 0;
    std::atomic<ULONGLONG> countdownStartTick{0};
    std::atomic<ULONGLONG> waitDue{0};
    CWinThread* thread = nullptr;
};

// The panels' texts and picture, once per process.
void RegisterStartRecordingDisplayStrings();
