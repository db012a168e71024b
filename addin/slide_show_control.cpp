// The add-in's view of the presentation program's slide show: the object
// model's queries, the exit of a show, the stop of a recording, and the
// show's events.

#include "addin/powerpoint_addin.h"

#include "addin/addin_com_error.h"

#include "foundation/settings/display_information.h"
#include "platform/mfc/module_state.h"
#include "platform/ui/input.h"
#include "platform/ui/monitors.h"
#include "platform/ui/window.h"

#include <vector>

namespace Addin {

namespace {

HWND WindowOf(LONG handle) { return reinterpret_cast<HWND>(static_cast<intptr_t>(handle)); }

bool SameRect(const RECT& a, const RECT& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

} // namespace

void CPowerPointAddin::OnPowerPointEventPresentationClose()
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    closing = true;
}

void CPowerPointAddin::OnPowerPointEventSlideShowBegin()
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    inSlideShow = true;
}

void CPowerPointAddin::OnPowerPointEventSlideShowEnd()
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    inSlideShow = false;
    startedThisShow = false;
    if (recorderHealth == 1) {
        StartRecorderComServer();
        UpdateStatus();
    }
}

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
    POINT topLeft{rect.left, rect.top};
    POINT bottomRight{rect.right, rect.bottom};
    ClientToScreen(window, &topLeft);
    ClientToScreen(window, &bottomRight);
    rect = RECT{topLeft.x, topLeft.y, bottomRight.x, bottomRight.y};
    return true;
}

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
        info.cbSize = sizeof info;
        if (monitor && GetMonitorInfo(monitor, &info)) {
            std::vector<RECT> rects;
            if (auto displays = CreateDisplayInformation())
                displays->GetMonitorRects(rects);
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
        return document ? GetLastActivePopup(document) : nullptr;
    } catch (const _com_error& error) {
        ADDIN_TRACE_COM_ERROR(error);
        return nullptr;
    }
}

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
        SetCursor(previous);
    } else {
        ADDIN_TRACE(L"not stopping because recorder is not paused or capturing");
    }
}

} // namespace Addin
