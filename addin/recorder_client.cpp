// The recorder's automation client: binding the recorder, the poll that
// watches it, and the command bar's state from the recorder's.

#include "addin/powerpoint_addin.h"

#include "addin/addin_com_error.h"
#include "addin/safe_array_strings.h"

#include "platform/com/activation.h"
#include "platform/com/runnable_object.h"
#include "platform/mfc/module_state.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/messages.h"
#include "platform/ui/timers.h"
#include "platform/ui/window.h"
#include "platform/win32/time.h"

#include <algorithm>
#include <cwctype>

namespace Addin {

namespace {

constexpr UINT kFastPollMs = 250;
constexpr UINT kSlowPollMs = 999;
constexpr DWORD kFastPollSpanMs = 1000;
// A marker kept in pollStart in place of a tick count. pollStart is 0 before the first good read,
// then the time of that read, and this value once the slow timer runs.
constexpr DWORD kPollSwitched = 1;

// The poll's values; one add-in per process, used on its thread only.
CPowerPointAddin* pollTarget = nullptr;
UINT_PTR pollTimer = 0;
DWORD pollStart = 0;
// The state the poll last acted on. Only the poll writes it, so a change already announced by the
// recorder's event still counts as new at the next tick.
LONG lastState = orsStopped;
bool firstUpdate = true;
bool lastSignedIn = false;

// Compares lowercased characters over the common length, then lets the shorter string come first:
// "abc" against "ABCD" agrees on three characters and gives -1 because 3 is less than 4.
int CompareNoCase(const CString& a, const CString& b)
{
    const std::size_t count = std::min(a.GetLength(), b.GetLength());
    for (std::size_t i = 0; i < count; ++i) {
        const wint_t x = std::towlower(static_cast<wint_t>(a[static_cast<int>(i)]));
        const wint_t y = std::towlower(static_cast<wint_t>(b[static_cast<int>(i)]));
        if (x != y)
            return x < y ? -1 : 1;
    }
    return a.GetLength() == b.GetLength() ? 0 : (a.GetLength() < b.GetLength() ? -1 : 1);
}

} // namespace

// Puts the kUploadAndDecideLater entry after all other titles and sorts the rest ignoring case.
// Testing a first makes two such entries compare as equal, which the strict ordering of
// std::stable_sort requires.
bool CompareProfileTitles(const CString& a, const CString& b)
{
    if (CompareNoCase(a, kUploadAndDecideLater) == 0)
        return false;
    if (CompareNoCase(b, kUploadAndDecideLater) == 0)
        return true;
    return CompareNoCase(a, b) < 0;
}

// Names a state for the trace; an unknown value appears as its number, so 7 becomes "7".
CString RecorderStateName(LONG state)
{
    switch (state) {
    case orsStopped:
        return L"orsStopped";
    case orsCapturing:
        return L"orsCapturing";
    case orsPaused:
        return L"orsPaused";
    case orsPostRecord:
        return L"orsPostRecord";
    default:
        return FormatMessageText(L"%1!d!", state);
    }
}

CPowerPointAddin* RecorderPollTarget() { return pollTarget; }

UINT_PTR RecorderPollTimer() { return pollTimer; }

// Replaces a running timer, so that there is one poll at a time. The timer has no window: its
// ticks come through this thread's message loop, and RecorderChecker finds the add-in through
// pollTarget.
void StartRecorderPoll(CPowerPointAddin* addin)
{
    if (pollTimer)
        KillTimer(nullptr, pollTimer);
    pollTarget = addin;
    pollTimer = SetTimer(nullptr, 0, kFastPollMs, &CPowerPointAddin::RecorderChecker);
}

void StopRecorderPoll()
{
    if (pollTimer)
        KillTimer(nullptr, pollTimer);
    pollTimer = 0;
    pollTarget = nullptr;
    // A later add-in of the process starts afresh.
    pollStart = 0;
    lastState = orsStopped;
    firstUpdate = true;
    lastSignedIn = false;
}

// Creates the recorder, connects to its events and asks for its state once. Each step runs only if
// the one before succeeded, and a failure anywhere undoes the connection and returns the error.
HRESULT CPowerPointAddin::StartRecorderComServer()
{
    // recorderHealth is 0 for a working recorder, 1 for one lost during a show and 2 for one given
    // up. Starting at 2 means that each early failure leaves the right value.
    recorderHealth = 2;
    recorder.Release();
    CComPtr<IUnknown> unknown;
    HRESULT hr = CoCreateInstance(CLSID_OvantaRecorder, nullptr, CLSCTX_ALL, IID_IUnknown,
                                  reinterpret_cast<void**>(&unknown));
    if (SUCCEEDED(hr))
        hr = OleRun(unknown);
    if (SUCCEEDED(hr))
        hr = unknown->QueryInterface(IID_IOvantaRecorder, reinterpret_cast<void**>(&recorder));
    unknown.Release();
    if (SUCCEEDED(hr))
        hr = RecorderEventsSink::DispEventAdvise(recorder);
    if (SUCCEEDED(hr)) {
        try {
            // The state itself is not used; the call proves that the recorder answers before it is
            // reported as started.
            OvantaRecorderState state = orsStopped;
            Com::CheckResult<IOvantaRecorder>(recorder->GetRecorderState(&state));
        } catch (const _com_error& error) {
            ADDIN_TRACE_COM_ERROR(error);
            hr = error.Error();
        }
    }
    if (FAILED(hr)) {
        DetachRecorderComConnection();
        return hr;
    }
    recorderHealth = 0;
    ADDIN_TRACE(L"recorder started");
    return S_OK;
}

// Ends the event connection before letting go of the recorder, since the withdrawal needs the
// interface. Calling it again without a recorder does nothing.
void CPowerPointAddin::DetachRecorderComConnection()
{
    if (!recorder)
        return;
    try {
        // There may be a recorder without an advice, as when StartRecorderComServer fails at the
        // advise step.
        if (RecorderEventsSink::m_dwEventCookie != kNoEventAdvice)
            Com::CheckResult(RecorderEventsSink::DispEventUnadvise(recorder));
    } catch (const _com_error& error) {
        ADDIN_TRACE_COM_ERROR(error);
    }
    // A failed withdrawal (the recorder gone) still forgets the advice.
    RecorderEventsSink::m_dwEventCookie = kNoEventAdvice;
    recorder.Release();
}

// One tick: read the recorder's state, deal with a lost recorder, slow the timer down after the
// start, and update the command bar when the state has changed.
void CPowerPointAddin::RecorderChecker(HWND, UINT, UINT_PTR timerId, DWORD)
{
    // Windows calls this directly, so the module's MFC state has to be set before any MFC code
    // runs.
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    CPowerPointAddin* addin = pollTarget;
    // A tick that comes while a call of the poll waits for the recorder
    // finds the poll busy: ticks never nest.
    static bool polling = false;
    if (!addin || polling)
        return;
    polling = true;
    // Clears the flag on every way out, the early returns included; left set, it would end polling
    // for good.
    struct Done {
        ~Done() { polling = false; }
    } done;
    // Keeps the PowerPoint object alive for the length of the tick, whatever happens during the
    // calls below.
    CComPtr<PowerPoint::_Application> hold = addin->powerPoint;
    if (addin->recorderHealth == 1)
        return;
    if (addin->recorderHealth == 2) {
        KillTimer(nullptr, timerId);
        // Forgets the timer only if it is still the current one, so that the id of a newer timer
        // is not lost.
        if (pollTimer == timerId)
            pollTimer = 0;
        return;
    }
    LONG state = -1;
    HRESULT hr = E_POINTER; // no recorder left to ask counts as a failed read
    if (addin->recorder) {
        try {
            OvantaRecorderState read = orsStopped;
            hr = Com::CheckResult<IOvantaRecorder>(addin->recorder->GetRecorderState(&read));
            state = read;
        } catch (const _com_error& error) {
            ADDIN_TRACE_COM_ERROR(error);
            hr = error.Error();
        }
    }
    if (FAILED(hr)) {
        ADDIN_TRACE_ERROR(FormatMessageText(L"GetRecorderState() failed, hr = 0x%1!08X!", static_cast<DWORD>(hr)));
        addin->DetachRecorderComConnection();
        // During a show that this add-in started the timer keeps running, and its ticks return
        // early while the health is 1. Otherwise the timer is stopped and the recorder given up.
        if (addin->inSlideShow && addin->startedThisShow) {
            addin->recorderHealth = 1;
            ADDIN_TRACE_ERROR(L"will try to restart Recorder at slide show end");
        } else {
            KillTimer(nullptr, timerId);
            if (pollTimer == timerId)
                pollTimer = 0;
            addin->recorderHealth = 2;
            ADDIN_TRACE_ERROR(L"will no longer try to restart Recorder");
        }
        // With the recorder already detached, this hides all the controls.
        addin->UpdateStatus();
        return;
    }
    if (pollStart == 0) {
        // A tick count of 0 or 1 would be taken for "not started" or "switched", so the smallest
        // value stored is 2.
        pollStart = std::max<DWORD>(GetTickCount(), kPollSwitched + 1);
    } else if (pollStart != kPollSwitched && GetTickCount() - pollStart > kFastPollSpanMs) {
        // The 250 ms poll lasts for more than a second after the first good read, and longer while
        // PowerPoint's main window has a popup open; only then does the 999 ms timer take over.
        HWND main = addin->GetPowerPointMainWindow();
        if (main && GetLastActivePopup(main) == main) {
            KillTimer(nullptr, timerId);
            pollStart = kPollSwitched;
            pollTimer = SetTimer(nullptr, 0, kSlowPollMs, &CPowerPointAddin::RecorderChecker);
        }
    }
    if (state != lastState) {
        ADDIN_TRACE(FormatMessageText(L"old state = %1!s!, new state = %2!s!", RecorderStateName(lastState),
                                      RecorderStateName(state)));
        addin->UpdateStatus();
        lastState = state;
    }
}

void CPowerPointAddin::OnOvantaRecorderStateChange()
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    ADDIN_TRACE(L"");
    UpdateStatus();
}

// A control that was never created is skipped. A failing call throws _com_error, which the callers
// catch.
void CPowerPointAddin::SetControlVisible(Office::CommandBarControl* control, bool visible)
{
    if (control)
        Com::CheckResult(control->put_Visible(visible ? VARIANT_TRUE : VARIANT_FALSE));
}

void CPowerPointAddin::HideAllControls()
{
    try {
        for (Office::CommandBarControl* control :
             std::initializer_list<Office::CommandBarControl*>{recordButton, stopButton, settingsButton, loginButton,
                                                                logoutButton, profileList})
            SetControlVisible(control, false);
    } catch (const _com_error& error) {
        ADDIN_TRACE_COM_ERROR(error);
    }
}

// Reads user and state from the recorder and sets each control from them. It runs on the
// recorder's event as well as from the poll, so it must give the same result when repeated.
void CPowerPointAddin::UpdateStatus()
{
    if (!recorder) {
        HideAllControls();
        return;
    }
    CComBSTR user;
    try {
        Com::CheckResult<IOvantaRecorder>(recorder->GetLoggedInUser(&user));
    } catch (const _com_error& error) {
        ADDIN_TRACE_COM_ERROR(error);
        // If even the user cannot be read the recorder counts as lost: the connection is dropped
        // and nothing stays visible.
        DetachRecorderComConnection();
        HideAllControls();
        return;
    }
    LONG state = orsPostRecord;
    try {
        OvantaRecorderState read = orsStopped;
        Com::CheckResult<IOvantaRecorder>(recorder->GetRecorderState(&read));
        state = read;
    } catch (const _com_error& error) {
        ADDIN_TRACE_COM_ERROR(error);
        // An unreadable state is treated as orsPostRecord, neither busy nor stopped: record button
        // and profile list show, while stop, settings, login and logout are hidden.
        state = orsPostRecord;
    }
    const bool busy = state == orsCapturing || state == orsPaused;
    if (state == orsPostRecord && continueDialog)
        PostMessage(continueDialog, WM_USER + 1, 0, 0);
    ADDIN_TRACE(FormatMessageText(L"recorder state = %1!s!", RecorderStateName(state)));
    const bool signedIn = user.Length() > 0;
    try {
        // The profiles are read again only when signing in or out may have changed them.
        // firstUpdate is needed because lastSignedIn starts as false, so a first update without a
        // user would otherwise never fill the list.
        if (firstUpdate || signedIn != lastSignedIn) {
            CComVariant profiles;
            try {
                Com::CheckResult<IOvantaRecorder>(recorder->GetUserProfiles(&profiles));
            } catch (const _com_error& error) {
                ADDIN_TRACE_COM_ERROR(error);
                profiles.Clear();
            }
            CStringArray array;
            SafeArrayToStringArray(&profiles, array);
            std::vector<CString> titles;
            for (INT_PTR i = 0; i < array.GetSize(); ++i)
                titles.push_back(array[i]);
            // Titles that differ only in case compare as equal, and the stable sort keeps them in
            // the order the recorder gave.
            std::stable_sort(titles.begin(), titles.end(), CompareProfileTitles);
            if (profileList)
                FillDropdown(profileList, titles);
        }
        // Stopped without a user shows record, settings, login and the profile list; capturing or
        // paused shows only the stop button.
        const bool stopped = state == orsStopped;
        SetControlVisible(recordButton, !busy);
        SetControlVisible(stopButton, busy);
        SetControlVisible(settingsButton, stopped);
        SetControlVisible(loginButton, stopped && !signedIn);
        SetControlVisible(logoutButton, stopped && signedIn);
        SetControlVisible(profileList, !busy);
        // An empty user may be a null string, which is replaced by an empty one for the tooltip.
        if (logoutButton)
            Com::CheckResult(logoutButton->put_TooltipText(user.m_str ? user.m_str : CComBSTR(L"").m_str));
    } catch (const _com_error& error) {
        ADDIN_TRACE_COM_ERROR(error);
    }
    NotifyOpenDialog();
    lastSignedIn = signedIn;
    firstUpdate = false;
}

// Finds the add-in's open dialog by its title and posts it WM_APP + 10, on which the record
// confirmation reads the automatic gain again. The message is posted, so the dialog handles it
// after the current update and not inside it.
void CPowerPointAddin::NotifyOpenDialog()
{
    for (HWND window : {GetSlideShowWindow(), GetPowerPointActiveWindow(), GetPowerPointMainWindow()}) {
        if (!window)
            continue;
        // For a window without popups this returns the window itself, which the title comparison
        // then rules out.
        HWND popup = GetLastActivePopup(window);
        if (!popup)
            continue;
        wchar_t title[256] = {};
        GetWindowText(popup, title, 256);
        if (wcscmp(title, kAddinDialogTitle) == 0) {
            PostMessage(popup, WM_APP + 10, 0, 0);
            // Stops at the first match, because the windows tried may lead to the same dialog and
            // it needs only one notice.
            return;
        }
    }
}

bool CPowerPointAddin::RecorderIsPausedOrCapturing()
{
    if (!recorder)
        return true;
    try {
        OvantaRecorderState state = orsStopped;
        Com::CheckResult<IOvantaRecorder>(recorder->GetRecorderState(&state));
        return state == orsCapturing || state == orsPaused;
    } catch (const _com_error& error) {
        ADDIN_TRACE_COM_ERROR(error);
        return false;
    }
}

// A missing recorder and a failed read both give false, so true means that the recorder itself
// reported orsStopped.
bool CPowerPointAddin::RecorderIsStopped()
{
    if (!recorder)
        return false;
    try {
        OvantaRecorderState state = orsStopped;
        Com::CheckResult<IOvantaRecorder>(recorder->GetRecorderState(&state));
        return state == orsStopped;
    } catch (const _com_error& error) {
        ADDIN_TRACE_COM_ERROR(error);
        return false;
    }
}

} // namespace Addin
