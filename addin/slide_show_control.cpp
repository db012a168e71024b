// The add-in's view of the presentation program's slide show: the show's
// events, the start and stop of a recording around it, the object model's
// queries and the exit of a show.

#include "addin/powerpoint_addin.h"

#include "addin/addin_com_error.h"
#include "addin/addin_setup.h"
#include "addin/continue_recording_dlg.h"
#include "addin/record_confirmation_dlg.h"

#include "foundation/settings/display_information.h"
#include "platform/mfc/module_state.h"
#include "platform/mfc/win_app.h"
#include "platform/ui/input.h"
#include "platform/ui/monitors.h"
#include "platform/ui/window.h"

#include <vector>

namespace Addin {

namespace {

// The object model returns window handles as LONG. Going through intptr_t sign-extends the value
// to pointer width before the cast, and a handle of 0 becomes a null HWND, which the callers test
// for.
HWND WindowOf(LONG handle) { return reinterpret_cast<HWND>(static_cast<intptr_t>(handle)); }

// All four edges must match exactly; GetSlideShowMonitor relies on this to tell one monitor from
// another, so an offset of a single pixel counts as a different monitor.
bool SameRect(const RECT& a, const RECT& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// The continue question, known to the add-in while it is open so that the
// status refresh can close it.
class ContinueQuestion : public CContinueRecordingDlg {
public:
    // Keeps only a reference, so the add-in must outlive the dialog. HandleSlideShowEnd ensures
    // this by creating the dialog as a local on its own object.
    explicit ContinueQuestion(CPowerPointAddin& owner) : CContinueRecordingDlg(nullptr), addin(owner) {}
    BOOL OnInitDialog() override
    {
        const BOOL result = CContinueRecordingDlg::OnInitDialog();
        // The window exists by the time OnInitDialog runs, while DoModal returns only after it is
        // gone, so this is the place to publish the handle.
        addin.SetContinueDialog(m_hWnd);
        return result;
    }

private:
    CPowerPointAddin& addin;
};

} // namespace

void CPowerPointAddin::OnPowerPointEventPresentationClose()
{
    // Makes this module's MFC state current until the function returns, so that resources are
    // looked up here and not in the host program. It has to come before any other MFC use.
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    // Makes HandleSlideShowEnd leave the recording running without a question. The flag stays set
    // until StartRecording next gets past its stopped check.
    closing = true;
}

void CPowerPointAddin::OnPowerPointEventSlideShowBegin()
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    inSlideShow = true;
    // A recording that is already running when the show begins is left alone: startedThisShow is
    // not set here, and that flag is what permits a stop at the show's end.
    if (recorderHealth != 0 || !RecorderIsStopped() || !settings.autoRecordOnSlideShowStart)
        return;
    if (confirmBeforeRecording) {
        // The extra reference keeps this recorder object alive while the modal dialog pumps
        // messages, even if the member changes meanwhile.
        CComPtr<IOvantaRecorder> held = recorder;
        CRecordConfirmationDlg dialog(held, settings.autoRecordOnSlideShowStart, nullptr);
        const INT_PTR result = dialog.DoModal();
        // Applied before the answer is examined, so clearing the automatic start takes effect even
        // when the presenter declines this recording.
        SetRecordToggle(dialog.autoRecord != 0);
        // Declined, or the dialog never came up (-1): nothing starts.
        if (result != IDOK) {
            if (result != IDCANCEL)
                ADDIN_TRACE_ERROR(FormatMessageText(L"record confirmation ended with %1!d!", static_cast<int>(result)));
            return;
        }
    }
    // Tested after the confirmation, so the presenter is still asked and the toggle still updated,
    // although nothing starts.
    if (settings.startRecordingPaused) {
        ADDIN_TRACE(L"not starting recording because the recording is to start paused");
        return;
    }
    int major = 0;
    // The two failures fall on different sides: if the version can't be read the recording starts,
    // but on version 9 or lower an unreadable show type prevents it.
    if (GetPowerPointProductMajorVersion(major) && major <= 9) {
        LONG showType = 0;
        if (!GetShowType(showType) || showType == PowerPoint::ppShowTypeWindow) {
            ADDIN_TRACE(L"not starting recording of a show browsed in a window");
            return;
        }
    }
    StartRecording();
}

void CPowerPointAddin::OnPowerPointEventSlideShowEnd()
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    HandleSlideShowEnd();
    // Written after every way out of HandleSlideShowEnd, including its modal question, so the
    // entry marks the end of all the work. The tests wait for it.
    ADDIN_TRACE(L"slide show end handled");
}

// Decides between stopping, asking and leaving the recording alone. A recorderHealth of 0 permits
// a stop, 1 leads to a restart at the bottom, and 2 gives up at once. The restart is reached only
// when none of the earlier returns was taken.
void CPowerPointAddin::HandleSlideShowEnd()
{
    inSlideShow = false;
    if (recorderHealth == 2) {
        ADDIN_TRACE(L"slide show end, not presenting stop/continue dialog because recorder broken");
        return;
    }
    if (!RecorderIsPausedOrCapturing()) {
        ADDIN_TRACE(L"slide show end, not presenting stop/continue dialog because not paused or capturing");
        return;
    }
    // Read and cleared ahead of the closing check, so that return also leaves the flag false. A
    // later show that starts nothing then doesn't stop the recording that runs on.
    const bool startedByUs = startedThisShow;
    startedThisShow = false;
    if (closing) {
        ADDIN_TRACE(L"slide show end, not presenting stop/continue dialog because closing presentation or ignore "
                    L"show end");
        return;
    }
    if (startedByUs) {
        // 2 stops without asking, 1 asks, and any other value, such as the remembered 0, keeps
        // recording.
        switch (settings.stopRecordingAtEndOfShow) {
        case 2:
            if (recorderHealth == 0)
                StopRecording();
            break;
        case 1: {
            if (recorderHealth != 0)
                break;
            bool stop = false;
            if (stopRequested) {
                // The Stop button stops the recording itself: no question
                // and no second stop.
                stopRequested = false;
                ADDIN_TRACE(L"slide show end after the stop button, not stopping again");
            } else {
                ContinueQuestion dialog(*this);
                const INT_PTR result = dialog.DoModal();
                // The dialog's window no longer exists here, so the handle stored by OnInitDialog
                // must not remain for the status refresh to use.
                continueDialog = nullptr;
                // OK means keep recording and Cancel means stop. A remembered answer replaces
                // setting 1 with 0 or 2, so the next show's end doesn't ask.
                if (result == IDOK) {
                    if (dialog.rememberChoice)
                        settings.stopRecordingAtEndOfShow = 0;
                } else if (result == IDCANCEL) {
                    stop = true;
                    if (dialog.rememberChoice)
                        settings.stopRecordingAtEndOfShow = 2;
                } else {
                    // Neither answer was given, for example because the dialog failed with -1 or
                    // was closed from outside. Nothing is stopped or remembered, and the restart
                    // below is skipped too.
                    ADDIN_TRACE(FormatMessageText(L"continue dialog closed with %1!d!", static_cast<int>(result)));
                    return;
                }
            }
            // The health is tested again because it can change while the question is open and
            // messages are being handled.
            if (stop && recorderHealth == 0)
                StopRecording();
            break;
        }
        default:
            break;
        }
    }
    // Outside the startedByUs block, so the restart doesn't depend on who started the recording or
    // on the stop setting.
    if (recorderHealth == 1) {
        StartRecorderComServer();
        UpdateStatus();
    }
}

void CPowerPointAddin::StartRecording()
{
    if (!RecorderIsStopped()) {
        ADDIN_TRACE(L"not starting recording because recorder is not stopped");
        return;
    }
    // A Stop press left over from an earlier recording would otherwise suppress the question at
    // the end of this one.
    stopRequested = false;
    closing = false;
    RECT rect{};
    // The rectangle serves only as proof that a show window exists and as trace detail. Without a
    // window it is traced as 0,0,0,0.
    if (!GetPowerPointWindowRect(rect)) {
        ADDIN_TRACE_ERROR(FormatMessageText(L"GetPowerPointWindowRect(l=%1!d!,t=%2!d!,r=%3!d!,b=%4!d!) failed",
                                            static_cast<int>(rect.left), static_cast<int>(rect.top),
                                            static_cast<int>(rect.right), static_cast<int>(rect.bottom)));
        const CString text = FormatMessageText(LoadAddinString(IDS_NO_SHOW_WINDOW).GetString(), 34177);
        AddinMessageBoxText(GetPowerPointMainWindow(), text, MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    if (recorder) {
        CString profile;
        bool haveProfile = false;
        if (profileList) {
            // The list is enabled while its text is read and then put back. Each step has its own
            // try block, so a failed read can't skip the restore; if the old state can't be read,
            // the list ends up enabled.
            VARIANT_BOOL wasEnabled = VARIANT_TRUE;
            try {
                Com::CheckResult(profileList->get_Enabled(&wasEnabled));
                Com::CheckResult(profileList->put_Enabled(VARIANT_TRUE));
            } catch (const _com_error& error) {
                ADDIN_TRACE_COM_ERROR(error);
            }
            try {
                CComBSTR text;
                Com::CheckResult(profileList->get_Text(&text));
                // A null string becomes an empty profile and still counts as read, so the recorder
                // is then asked to start with empty text.
                profile = text.m_str ? CString(text.m_str) : CString();
                haveProfile = true;
            } catch (const _com_error& error) {
                ADDIN_TRACE_COM_ERROR(error);
            }
            try {
                Com::CheckResult(profileList->put_Enabled(wasEnabled));
            } catch (const _com_error& error) {
                ADDIN_TRACE_COM_ERROR(error);
            }
        }
        if (haveProfile) {
            const int monitor = GetSlideShowMonitor();
            // With no matching monitor, or when SelectMonitor fails, the recording still starts,
            // on whatever monitor the recorder has.
            if (monitor != -1) {
                try {
                    const HRESULT hr = recorder->SelectMonitor(monitor);
                    ADDIN_TRACE(FormatMessageText(L"SelectMonitor( %1!d! ) result 0x%2!08X!", monitor,
                                                  static_cast<DWORD>(hr)));
                    Com::CheckResult<IOvantaRecorder>(hr);
                } catch (const _com_error& error) {
                    ADDIN_TRACE_COM_ERROR(error);
                }
            }
            // Starting from E_FAIL means only a success code returned by the call can set
            // startedThisShow.
            HRESULT hr = E_FAIL;
            try {
                hr = recorder->StartRecording(CComBSTR(profile.GetString()));
                ADDIN_TRACE(FormatMessageText(L"StartRecording( %1!s! ) result 0x%2!08X!", profile,
                                              static_cast<DWORD>(hr)));
                Com::CheckResult<IOvantaRecorder>(hr);
            } catch (const _com_error& error) {
                ADDIN_TRACE_COM_ERROR(error);
                hr = error.Error();
            }
            if (SUCCEEDED(hr))
                startedThisShow = true;
            else
                AfxMessageBox(IDS_RECORDER_REFUSED, MB_OK);
        }
    }
    // The counterpart is focusTimer.Stop in StopRecording, which runs even if the recorder is no
    // longer recording.
    focusTimer.Start(GetSlideShowWindow());
}

// Returns null alike for no active presentation, no running show and a failed call; CheckResult
// throws on failure and the handler here turns that into null.
HWND CPowerPointAddin::GetSlideShowWindow()
{
    try {
        CComPtr<PowerPoint::_Presentation> presentation;
        Com::CheckResult(powerPoint->get_ActivePresentation(&presentation));
        if (!presentation)
            return nullptr;
        CComPtr<PowerPoint::SlideShowWindow> window;
        Com::CheckResult(presentation->get_SlideShowWindow(&window));
        if (!window)
            return nullptr;
        LONG handle = 0;
        Com::CheckResult(window->get_HWND(&handle));
        return WindowOf(handle);
    } catch (const _com_error& error) {
        ADDIN_TRACE_COM_ERROR(error);
        return nullptr;
    }
}

bool CPowerPointAddin::GetPowerPointWindowRect(RECT& rect)
{
    rect = RECT{};
    HWND window = GetSlideShowWindow();
    if (!window || !GetClientRect(window, &rect))
        return false;
    // Client coordinates start at 0,0, so both corners are moved to the screen. A client area of
    // 800 by 600 whose origin lies at 1280,0 becomes 1280,0,2080,600.
    POINT topLeft{rect.left, rect.top};
    POINT bottomRight{rect.right, rect.bottom};
    ClientToScreen(window, &topLeft);
    ClientToScreen(window, &bottomRight);
    rect = RECT{topLeft.x, topLeft.y, bottomRight.x, bottomRight.y};
    return true;
}

// The output is meaningful only when true is returned, so callers must test the result first.
bool CPowerPointAddin::GetShowType(LONG& showType)
{
    try {
        CComPtr<PowerPoint::_Presentation> presentation;
        Com::CheckResult(powerPoint->get_ActivePresentation(&presentation));
        if (!presentation)
            return false;
        CComPtr<PowerPoint::SlideShowSettings> showSettings;
        Com::CheckResult(presentation->get_SlideShowSettings(&showSettings));
        if (!showSettings)
            return false;
        Com::CheckResult(showSettings->get_ShowType(&showType));
        return true;
    } catch (const _com_error& error) {
        ADDIN_TRACE_COM_ERROR(error);
        return false;
    }
}

int CPowerPointAddin::GetSlideShowMonitor()
{
    int index = -1;
    if (HWND window = GetSlideShowWindow()) {
        HMONITOR monitor = MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY);
        MONITORINFO info{};
        // GetMonitorInfo fails unless the structure's size is filled in beforehand.
        info.cbSize = sizeof info;
        if (monitor && GetMonitorInfo(monitor, &info)) {
            // The system's monitors, in the order the recorder lists them
            // (unless a test installed its own).
            static const bool systemDisplays = (InstallSystemDisplayInformation(), true);
            (void)systemDisplays;
            std::vector<RECT> rects;
            if (auto displays = CreateDisplayInformation())
                displays->GetMonitorRects(rects);
            // The result is a zero-based position in the list, or -1. With monitors at 0..1280 and
            // 1280..2080, a show on the second gives 1.
            for (std::size_t i = 0; i < rects.size(); ++i) {
                if (SameRect(rects[i], info.rcMonitor)) {
                    index = static_cast<int>(i);
                    break;
                }
            }
        }
    }
    ADDIN_TRACE(FormatMessageText(L"GetSlideShowMonitor returning %1!d!", index));
    return index;
}

HWND CPowerPointAddin::GetPowerPointMainWindow()
{
    try {
        LONG handle = 0;
        Com::CheckResult(powerPoint->get_HWND(&handle));
        return WindowOf(handle);
    } catch (const _com_error& error) {
        ADDIN_TRACE_COM_ERROR(error);
        return nullptr;
    }
}

HWND CPowerPointAddin::GetPowerPointActiveWindow()
{
    try {
        CComPtr<PowerPoint::DocumentWindow> window;
        Com::CheckResult(powerPoint->get_ActiveWindow(&window));
        if (!window)
            return nullptr;
        LONG handle = 0;
        Com::CheckResult(window->get_HWND(&handle));
        HWND document = WindowOf(handle);
        // Gives the popup last active over the document window, or the document window itself if
        // it has none.
        return document ? GetLastActivePopup(document) : nullptr;
    } catch (const _com_error& error) {
        ADDIN_TRACE_COM_ERROR(error);
        return nullptr;
    }
}

// True means only that Exit succeeded. The recording is not touched here; that is left to the
// show's end event.
bool CPowerPointAddin::StopSlideShow()
{
    try {
        CComPtr<PowerPoint::_Presentation> presentation;
        Com::CheckResult(powerPoint->get_ActivePresentation(&presentation));
        if (!presentation)
            return false;
        CComPtr<PowerPoint::SlideShowWindow> window;
        Com::CheckResult(presentation->get_SlideShowWindow(&window));
        if (!window)
            return false;
        CComPtr<PowerPoint::SlideShowView> view;
        Com::CheckResult(window->get_View(&view));
        if (!view)
            return false;
        Com::CheckResult(view->Exit());
        return true;
    } catch (const _com_error& error) {
        ADDIN_TRACE_COM_ERROR(error);
        return false;
    }
}

void CPowerPointAddin::StopRecording()
{
    focusTimer.Stop();
    if (recorder && RecorderIsPausedOrCapturing()) {
        HCURSOR previous = SetCursor(LoadCursor(nullptr, IDC_WAIT));
        try {
            Com::CheckResult<IOvantaRecorder>(recorder->StopRecording());
        } catch (const _com_error& error) {
            ADDIN_TRACE_COM_ERROR(error);
        }
        // Reached after a failed stop as well, because the handler above only traces the error, so
        // the wait cursor doesn't linger.
        SetCursor(previous);
    } else {
        ADDIN_TRACE(L"not stopping because recorder is not paused or capturing");
    }
}

} // namespace Addin
