/*
 * Shows a progress dialog with a Cancel button while a shell copy runs. RunWithProgressWindow,
 * registered with Win32::SetShellCopyProgressWindow, runs the copy on a worker thread and pumps
 * messages on the calling thread until the copy has finished. The two threads meet in a
 * ProgressState: progress reaches the dialog as posted messages, and a cancel goes back as a flag
 * that Cancelled() reports. That state lives on the caller's stack, so the worker is joined and
 * the dialog destroyed before the function returns.
 */
#include "platform/shell/copy_progress.h"

#include "platform/ui/dialogs/dialog.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/messages.h"
#include "platform/ui/resources/dialog_statements.h"
#include "platform/ui/styles.h"
#include "platform/ui/window.h"
#include "platform/win32/shell.h"

#include <log4cxx/logger.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace {

log4cxx::LoggerPtr CopyProgressLog()
{
    static log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("platform.shell.CopyProgress");
    return logger;
}

constexpr UINT WM_COPY_PROGRESS = WM_APP + 0x141;   // wParam: per mille copied
constexpr UINT WM_COPY_FINISHED = WM_APP + 0x142;   // wakes the loop
constexpr int kRange = 1000;
constexpr UINT kNonClientMouseLast = 0x00AD;   // WM_NCXBUTTONDBLCLK

// Shared by the copying thread (the progress calls) and the window's thread.
class ProgressState final : public Win32::ShellCopyProgress {
public:
    void SetTotal(ULONGLONG bytes) override { total = bytes; }
    void SetCopied(ULONGLONG bytes) override
    {
        // total is read once, so the zero test and the division see the same value. With a total
        // of 2000 bytes, 500 copied give 250, and 3000 are clamped to give 1000.
        const ULONGLONG all = total;
        const int shown = all == 0 ? kRange : static_cast<int>(std::min<ULONGLONG>(bytes, all) * kRange / all);
        // Posts only when the per mille value changes, so frequent calls don't fill the queue.
        // lastShown starts at -1, so a first value of 0 is posted too.
        if (lastShown.exchange(shown) != shown)
            PostMessage(dialog, WM_COPY_PROGRESS, static_cast<WPARAM>(shown), 0);
    }
    bool Cancelled() override { return cancelled; }

    HWND dialog = nullptr;
    std::atomic<ULONGLONG> total{0};
    std::atomic<int> lastShown{-1};
    std::atomic<bool> cancelled{false};
    std::atomic<bool> finished{false};
};

// Nothing shown: the copy runs as it would without the window.
class NoProgress final : public Win32::ShellCopyProgress {
public:
    void SetTotal(ULONGLONG) override {}
    void SetCopied(ULONGLONG) override {}
    bool Cancelled() override { return false; }
};

INT_PTR ProgressDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* state = reinterpret_cast<ProgressState*>(GetWindowLongPtr(dialog, GWLP_USERDATA));
    switch (message) {
    case WM_INITDIALOG:
        SetWindowLongPtr(dialog, GWLP_USERDATA, lParam);
        SendDlgItemMessage(dialog, IDC_COPY_PROGRESS_BAR, PBM_SETRANGE32, 0, kRange);
        return TRUE;
    case WM_COPY_PROGRESS:
        SendDlgItemMessage(dialog, IDC_COPY_PROGRESS_BAR, PBM_SETPOS, wParam, 0);
        return TRUE;
    case WM_COPY_FINISHED:
        return TRUE;
    case WM_COMMAND:
        // state is null for messages that arrive before WM_INITDIALOG. The exchange lets only the
        // first cancel through, and the dialog stays up until the copy returns.
        if (LOWORD(wParam) == IDCANCEL && state && !state->cancelled.exchange(true)) {
            LOG4CXX_INFO(CopyProgressLog(), "ProgressDialogProc(): the user cancelled the copy");
            EnableWindow(GetDlgItem(dialog, IDCANCEL), FALSE);
        }
        return TRUE;
    case WM_CLOSE:
        SendMessage(dialog, WM_COMMAND, IDCANCEL, 0);
        return TRUE;
    default:
        return FALSE;
    }
}

// Input for another window of the thread: the user waits for the copy there,
// as under a modal dialog (a disabled owner alone would leave the thread's
// other windows open to clicks).
bool IsInputForAnotherWindow(const MSG& msg, HWND dialog)
{
    const bool input = (msg.message >= WM_KEYFIRST && msg.message <= WM_KEYLAST) ||
                       (msg.message >= WM_MOUSEFIRST && msg.message <= WM_MOUSELAST) ||
                       (msg.message >= WM_NCMOUSEMOVE && msg.message <= kNonClientMouseLast);
    // Clicks on the dialog's own controls carry the control's handle, hence IsChild. Painting and
    // timers of other windows aren't input and go on.
    return input && msg.hwnd != dialog && !IsChild(dialog, msg.hwnd);
}

HWND CreateProgressDialog(HWND owner, const std::wstring& title, ProgressState& state)
{
    const Ui::DialogTemplate dialog =
        DIALOGEX(0, 0, 260, 56)
            .STYLE(DS_SETFONT | DS_MODALFRAME | DS_FIXEDSYS | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU |
                   WS_VISIBLE)
            .CAPTION(title.c_str())
            .FONT(8, L"MS Shell Dlg")
            .Controls({
                CONTROL(L"", IDC_COPY_PROGRESS_BAR, PROGRESS_CLASS, WS_BORDER, 7, 10, 246, 12),
                PUSHBUTTON(L"Cancel", IDCANCEL, 203, 34, 50, 14),
            });
    return CreateDialogIndirectParam(nullptr, &dialog, owner, &ProgressDialogProc, reinterpret_cast<LPARAM>(&state));
}

int RunWithProgressWindow(HWND owner, const std::wstring& title,
                          const std::function<int(Win32::ShellCopyProgress&)>& copy)
{
    if (owner && !IsWindow(owner))
        owner = nullptr;
    ProgressState state;
    state.dialog = CreateProgressDialog(owner, title, state);
    if (!state.dialog) {
        LOG4CXX_WARN(CopyProgressLog(), "RunWithProgressWindow(): no progress window; copying without one");
        NoProgress none;
        return copy(none);
    }
    // Remembers whether the owner was enabled, so that one the caller had already disabled isn't
    // enabled at the end.
    const bool disabledOwner = owner && IsWindowEnabled(owner);
    if (disabledOwner)
        EnableWindow(owner, FALSE);

    int result = 0;
    std::thread worker([&] {
        result = copy(state);
        // Set before the message is posted: the other way round, the loop could take the message,
        // still find the flag down and wait with nothing left to wake it.
        state.finished = true;
        PostMessage(state.dialog, WM_COPY_FINISHED, 0, 0);
    });
    bool quit = false;
    int exitCode = 0;
    while (!state.finished) {
        MSG msg;
        if (!PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
            WaitMessage();
            continue;
        }
        if (msg.message == WM_QUIT) {
            // The program ends: the copy stops, and the outer loop gets the quit.
            quit = true;
            exitCode = static_cast<int>(msg.wParam);
            state.cancelled = true;
            break;
        }
        if (IsInputForAnotherWindow(msg, state.dialog))
            continue;
        if (!IsDialogMessage(state.dialog, &msg)) {
            TranslateMessage(&msg);
            DispatchMessage(&msg);
        }
    }
    // result is a plain int written by the worker, so it may be read only after the join.
    worker.join();

    // The owner is enabled before the dialog is destroyed, because Windows can't activate a
    // disabled window and would bring another one forward.
    if (disabledOwner && IsWindow(owner))
        EnableWindow(owner, TRUE);
    DestroyWindow(state.dialog);
    if (quit)
        PostQuitMessage(exitCode);
    return result;
}

[[maybe_unused]] const bool g_installed = (Win32::SetShellCopyProgressWindow(&RunWithProgressWindow), true);

} // namespace

namespace Shell {

// Registers the same function as g_installed does during static initialisation. In a static
// library, a call to it also makes the linker take this object, and g_installed with it.
void InstallCopyProgressWindow() { Win32::SetShellCopyProgressWindow(&RunWithProgressWindow); }

} // namespace Shell
