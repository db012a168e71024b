// The add-in's start and end inside the presentation program, and the factory
// that makes it.

#include "addin/powerpoint_addin.h"

#include "addin/addin_com_error.h"

#include "platform/com/object.h"
#include "platform/gdi/gdiplus/gdiplus.h"
#include "platform/mfc/win_app.h"
#include "platform/win32/module.h"
#include "platform/win32/resources.h"

namespace Addin {

namespace {

// Decides whether the host gets an add-in, and carries that add-in through startup and shutdown.
// Initialize goes from resources and settings to the recorder's COM server, the toolbar, GDI+ and
// finally the recorder poll, and gives up at the first required step that fails. Uninitialize
// stops the poll, then writes the toolbar's placement to the settings. The handle below is shared
// by the whole module and set once the resource library has loaded.
HINSTANCE resourceModule = nullptr;

} // namespace

HINSTANCE AddinResourceModule() { return resourceModule; }

COfficeApplication* CreateOfficeApplication(IDispatch* application)
{
    if (!application)
        return nullptr;
    CComPtr<PowerPoint::_Application> powerPoint;
    const HRESULT hr = application->QueryInterface(Com::IidOf<PowerPoint::_Application>(),
                                                   reinterpret_cast<void**>(&powerPoint));
    if (hr == E_NOINTERFACE)
        return nullptr;
    // E_NOINTERFACE has to be handled before this check, which would otherwise throw for a host
    // that is simply a different program.
    Com::CheckResult<PowerPoint::_Application>(hr);
    return new CPowerPointAddin(powerPoint);
}

CPowerPointAddin::CPowerPointAddin(PowerPoint::_Application* application) : powerPoint(application)
{
    // The module is never unloaded once an add-in ran in it.
    Com::LockModule();
}

CPowerPointAddin::~CPowerPointAddin()
{
    // The poll has a single target, so it is stopped only if that target is this object.
    if (RecorderPollTarget() == this)
        StopRecorderPoll();
    DetachPowerPointEvents();
    focusTimer.Stop();
    if (recorder) {
        // Unadvising needs the recorder's interface, so it comes before the release, and only
        // while an advise is outstanding.
        if (RecorderEventsSink::m_dwEventCookie != kNoEventAdvice)
            RecorderEventsSink::DispEventUnadvise(recorder);
        recorder.Release();
    }
}

CString CPowerPointAddin::LoadAddinString(UINT id) const
{
    CString text;
    // Until the resource library is loaded, strings come from the current MFC resource handle.
    text.LoadString(resourceModule ? resourceModule : AfxGetResourceHandle(), id);
    return text;
}

bool CPowerPointAddin::LoadResourceDll()
{
    CString folder;
    HMODULE module = nullptr;
    // Only the absolute folder of the recorder's program: no library search.
    if (GetRecorderInstallFolder(folder) && !folder.IsEmpty() && (folder[0] == L'/' || folder[0] == L'\\')) {
        CString path = folder + kResourceLibraryName;
        // Either slash is accepted in the folder, but the path is loaded with forward slashes:
        // "\opt\x" becomes "/opt/x".
        path.Replace(L'\\', L'/');
        module = LoadLibraryW(path);
    }
    if (!module) {
        AfxMessageBox(L"OvantaPowerPoint Add-in is unable to load OvantaPowerPointAddinRes.dll", MB_OK);
        return false;
    }
    // The earlier handle is kept so that Uninitialize can put it back.
    previousResourceHandle = AfxGetResourceHandle();
    previousResourceHandleKept = true;
    AfxSetResourceHandle(module);
    resourceModule = module;
    return true;
}

HRESULT CPowerPointAddin::Initialize()
{
    ADDIN_TRACE(L"\n*** PowerPoint Add-In Initializing ***");
    if (!LoadResourceDll())
        return E_FAIL;
    settings.Load();
    if (const HRESULT hr = StartRecorderComServer(); FAILED(hr)) {
        ADDIN_TRACE_ERROR(FormatMessageText(L"unable to start recorder com server, hr = 0x%1!08X!", static_cast<DWORD>(hr)));
        return hr;
    }
    if (!CreatePowerPointToolbar()) {
        ADDIN_TRACE_ERROR(L"unable to create PPT toolbar");
        return E_FAIL;
    }
    SetRecordToggle(settings.autoRecordOnSlideShowStart != 0);
    // This setting overrides the one above: with slide show 0 and each start 1, the toggle ends up
    // on.
    if (settings.autoRecordEachTimePptStarts)
        SetRecordToggle(true);
    Gdiplus::GdiplusStartupInput input(nullptr, FALSE, FALSE);
    // A GDI+ failure does not stop the add-in; the flag only records whether a shutdown is owed.
    gdiplusStarted = Gdiplus::GdiplusStartup(&gdiplusToken, &input, nullptr) == Gdiplus::Ok;
    UpdateStatus();
    // Polling starts last, when the toolbar and settings it may touch are ready.
    StartRecorderPoll(this);
    return S_OK;
}

HRESULT CPowerPointAddin::Uninitialize()
{
    ADDIN_TRACE(L"");
    // No poll may reach the add-in once it is going.
    if (RecorderPollTarget() == this)
        StopRecorderPoll();
    try {
        CComPtr<Office::CommandBars> bars;
        Com::CheckResult(powerPoint->get_CommandBars(&bars));
        CComPtr<Office::CommandBar> bar;
        // The result is not checked here, because a missing toolbar shows as a null bar and ends
        // the method without saving.
        if (bars)
            bars->Item(CComVariant(LoadAddinString(IDS_TOOLBAR_NAME).GetString()), &bar);
        if (!bars || !bar)
            return S_OK;
        LONG left = 0, top = 0, rowIndex = 0, position = 0;
        VARIANT_BOOL visible = VARIANT_FALSE;
        Com::CheckResult(bar->get_Left(&left));
        Com::CheckResult(bar->get_Top(&top));
        Com::CheckResult(bar->get_RowIndex(&rowIndex));
        Com::CheckResult(bar->get_Position(&position));
        Com::CheckResult(bar->get_Visible(&visible));
        settings.cmdBarLeft = left;
        settings.cmdBarTop = top;
        settings.cmdBarRowIndex = rowIndex;
        settings.cmdBarPosition = position;
        // Only the low 16 bits are replaced: a stored 0x00010000 with VARIANT_TRUE (-1) gives
        // 0x0001FFFF. The unsigned short cast stops the sign from spreading into the upper half.
        settings.cmdBarVisible = static_cast<int>(static_cast<unsigned>(settings.cmdBarVisible) & 0xFFFF0000u) |
                                 static_cast<unsigned short>(visible);
        // Without the each-start setting, slide show recording is not carried over: a value of 1
        // is saved as 0.
        if (settings.autoRecordEachTimePptStarts == 0)
            settings.autoRecordOnSlideShowStart = 0;
        settings.Save();
        HRESULT hr = E_FAIL;
        if (recorder) {
            hr = RecorderEventsSink::DispEventUnadvise(recorder);
        }
        if (FAILED(hr))
            return hr;
    } catch (const _com_error& error) {
        // A failed host call is only logged, and the cleanup below still runs.
        ADDIN_TRACE_COM_ERROR(error);
    }
    if (gdiplusStarted) {
        Gdiplus::GdiplusShutdown(gdiplusToken);
        // Clearing the flag keeps a second call from shutting GDI+ down twice.
        gdiplusStarted = false;
    }
    if (previousResourceHandleKept) {
        AfxSetResourceHandle(previousResourceHandle);
        previousResourceHandleKept = false;
    }
    return S_OK;
}

HRESULT CPowerPointAddin::OnBeginShutdown()
{
    // Host shutdown is handled as the closing of a presentation.
    OnPowerPointEventPresentationClose();
    return S_OK;
}

} // namespace Addin
