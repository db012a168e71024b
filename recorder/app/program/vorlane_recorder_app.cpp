/*
 * Makes one object serve as the MFC application, the automation object that clients call and the
 * source of its events. Client references steer its life: the first locks the application, and the
 * last release leads, on the main thread, to closing the frame unless the recorder also runs for a
 * user or its current page forbids it. The frame is looked up afresh through the main window
 * whenever it is needed and may be absent. Status events go to the sinks connected through the
 * connection point, which the destructor takes away first.
 */
#include "recorder/app/program/vorlane_recorder_app.h"

#include "recorder/app/dialogs/about_dlg.h"
#include "recorder/app/program/recorder_app_log.h"
#include "recorder/app/shared/automation_frame_interface.h"
#include "recorder/app/shared/main_frame_interface.h"
#include "recorder/upload/uploader_communicator.h"
#include "recording/engine/record_engine.h"
#include "foundation/settings/app_locations.h"

#include "platform/com/apartment.h"
#include "platform/com/error_info.h"
#include "platform/com/local_server.h"
#include "platform/com/snapshot_enumerator.h"
#include "platform/mfc/afx_ole.h"
#include "platform/mfc/wnd.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/window.h"
#include "platform/win32/text.h"

using RecorderApp::Log;

namespace {

constexpr UINT kAppAboutCommand = 57664;

using PointsEnumerator = Com::SnapshotEnumerator<IEnumConnectionPoints, IConnectionPoint*>;

// A GUID's text is 38 characters with its braces, plus the terminator, so 40 is enough.
std::string IidText(REFIID iid)
{
    wchar_t text[40] = {};
    StringFromGUID2(iid, text, 40);
    return Win32::ToUtf8(text);
}

} // namespace

VorlaneRecorderApp::VorlaneRecorderApp() : VorlaneRecorderApp(nullptr, nullptr) {}

// An engine or communicator passed in is used but not owned, and the matching own pointer stays
// null. The engine made here keeps addresses of both presentations, so they have to be constructed
// before it.
VorlaneRecorderApp::VorlaneRecorderApp(IRecordEngine* engine, IUploaderCommunicator* communicator)
    : m_mutex(kRecorderMutexName),
      m_otherInstanceAtStart(m_mutex.AlreadyExists()),
      m_classFactory(static_cast<IOvantaRecorder*>(this)),
      m_currentPresentation(GetPresentationBaseFolder().GetString()),
      m_testPresentation(GetPresentationBaseFolder().GetString()),
      m_ownEngine(engine ? nullptr : new CRecordEngine(false, &m_currentPresentation, &m_testPresentation)),
      m_engine(engine ? engine : m_ownEngine.get()),
      m_connectionPoint(new Com::ConnectionPoint(*this, DIID__IRecorderEvents)),
      m_ownCommunicator(communicator ? nullptr : new CUploaderCommunicator()),
      m_communicator(communicator ? communicator : m_ownCommunicator.get())
{
    EnableHtmlHelp();
}

VorlaneRecorderApp::~VorlaneRecorderApp()
{
    SetTypeInfo(nullptr);
    m_connectionPoint.reset();
    // A main window whose handle is already gone is only forgotten; destroying it is left to the
    // case where the window still exists.
    if (m_pMainWnd) {
        if (::IsWindow(m_pMainWnd->m_hWnd))
            m_pMainWnd->DestroyWindow(); // the frame deletes itself with its window
        m_pMainWnd = nullptr;
    }
    m_ownCommunicator.reset();
    // Normally ExitInstance revoked it already, before COM ended on the thread.
    if (m_classObjectCookie) {
        CoRevokeClassObject(m_classObjectCookie);
        m_classObjectCookie = 0;
    }
    // COM is ended only if this object started it, and after the class object is revoked, since
    // revoking needs COM on the thread.
    if (m_comInitialised) {
        CoUninitialize();
        m_comInitialised = false;
    }
    // The own engine goes last, after the frame and the communicator that may still use it, and
    // before the presentations it was given.
    m_ownEngine.reset();
}

BEGIN_MESSAGE_MAP(VorlaneRecorderApp, CWinApp)
    ON_COMMAND(kAppAboutCommand, &VorlaneRecorderApp::OnAppAbout)
END_MESSAGE_MAP()

void VorlaneRecorderApp::OnAppAbout()
{
    // The cast gives null when there is no main window or when it is not an IMainFrame.
    CAboutDlg about(dynamic_cast<IMainFrame*>(m_pMainWnd), m_pMainWnd);
    about.DoModal();
}

// --- IUnknown --------------------------------------------------------------

HRESULT VorlaneRecorderApp::QueryInterface(REFIID iid, void** object)
{
    LOG4CXX_DEBUG(Log(), "QueryInterface(): Called with IID: " << IidText(iid));
    if (!object)
        return E_POINTER;
    // All three ids get the same pointer, because COM compares IUnknown pointers to tell whether
    // two interfaces belong to one object.
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) || IsEqualIID(iid, IID_IOvantaRecorder)) {
        *object = static_cast<IOvantaRecorder*>(this);
    } else if (IsEqualIID(iid, IID_IConnectionPointContainer)) {
        *object = static_cast<IConnectionPointContainer*>(this);
    } else {
        LOG4CXX_DEBUG(Log(), "QueryInterface(): Returning E_NOINTERFACE");
        *object = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

ULONG VorlaneRecorderApp::AddRef()
{
    // The frame's close releases this lock once.
    if (!m_appLocked.exchange(true))
        AfxOleLockApp();
    // The lock above is taken by whoever turns the flag from false to true, so three AddRefs in a
    // row lock once but count 3.
    const LONG count = ++m_references;
    m_stillRunningAsCom = TRUE;
    return static_cast<ULONG>(count);
}

// Reaching 0 does not delete the object, which belongs to the program; it only starts the closing
// of the frame.
ULONG VorlaneRecorderApp::Release()
{
    const LONG count = --m_references;
    if (count > 0)
        return static_cast<ULONG>(count);
    if (count < 0) {
        // An unpaired Release: the count stays at 0.
        m_references = 0;
        return 0;
    }
    m_stillRunningAsCom = FALSE;
    // Clients' releases may arrive on the channel's threads; the frame is
    // closed on its own.
    if (GetCurrentThreadId() == m_nThreadID)
        CloseAfterLastRelease();
    else
        ::PostThreadMessage(m_nThreadID, kCloseAfterLastRelease, 0, 0);
    return 0;
}

// May run some time after the release that asked for it, when its message is taken from the queue,
// so the state is checked again here.
void VorlaneRecorderApp::CloseAfterLastRelease()
{
    // A client that came meanwhile holds the recorder again.
    if (m_references > 0 || m_stillRunningAsGui)
        return;
    const Frame frame = GetFrame();
    if (!frame)
        return;
    const int page = frame.automation->GetCurrentPage();
    if (page == 1 || page == 2)
        return;
    LOG4CXX_DEBUG(Log(), "Release(): The last automation reference is gone; closing the recorder");
    frame.main->CloseRecorder();
}

BOOL VorlaneRecorderApp::PreTranslateMessage(MSG* msg)
{
    // A thread message has no window, so normal dispatching would drop it; it has to be caught
    // here, and TRUE ends its handling.
    if (msg->hwnd == nullptr && msg->message == kCloseAfterLastRelease) {
        CloseAfterLastRelease();
        return TRUE;
    }
    return CWinApp::PreTranslateMessage(msg);
}

// --- IDispatch ---------------------------------------------------------------

HRESULT VorlaneRecorderApp::Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params,
                                   VARIANT* result, EXCEPINFO* exception, UINT* argError)
{
    if (const HRESULT hr = Com::CheckDispatchIid(iid); FAILED(hr))
        return hr;
    // Clears what an earlier call left on this thread, so that a client does not read an old error
    // as belonging to this call.
    SetErrorInfo(0, nullptr);
    return TypeInfoDispatch::Invoke(id, iid, lcid, flags, params, result, exception, argError);
}

HRESULT VorlaneRecorderApp::LoadTypeLib()
{
    if (TypeInfo())
        return S_OK;
    return LoadTypeInfo(LIBID_OvantaRecorderLib, kOvantaRecorderLibMajor, kOvantaRecorderLibMinor);
}

// --- events ------------------------------------------------------------------

HRESULT VorlaneRecorderApp::FireRecorderStatusChanged()
{
    // Without a connection point there is nobody to tell, which counts as success.
    if (!m_connectionPoint)
        return S_OK;
    CComPtr<IEnumConnections> connections;
    if (const HRESULT hr = m_connectionPoint->EnumConnections(&connections); FAILED(hr))
        return hr;
    CONNECTDATA connection{};
    while (connections->Next(1, &connection, nullptr) == S_OK) {
        CComPtr<IUnknown> sink;
        // Attach takes over the reference that Next handed out, so it is released at the end of
        // each round, also when the sink is skipped.
        sink.Attach(connection.pUnk);
        CComPtr<IDispatch> events;
        if (FAILED(sink->QueryInterface(DIID__IRecorderEvents, reinterpret_cast<void**>(&events))) || !events)
            continue;
        DISPPARAMS none{nullptr, nullptr, 0, 0};
        // One sink failing (or gone) does not keep the others from hearing it.
        const HRESULT hr =
            events->Invoke(DISPID_RecorderStatusChanged, IID_NULL, 0x400, DISPATCH_METHOD, &none, nullptr, nullptr,
                           nullptr);
        if (FAILED(hr))
            LOG4CXX_DEBUG(Log(), "FireRecorderStatusChanged(): A sink answered 0x" << std::hex << hr);
    }
    return S_OK;
}

// --- IConnectionPointContainer ---------------------------------------------------

HRESULT VorlaneRecorderApp::EnumConnectionPoints(IEnumConnectionPoints** ppEnum)
{
    if (!ppEnum)
        return E_POINTER;
    *ppEnum = nullptr;
    // Stays empty when the connection point is gone, and the caller then gets an enumerator
    // without entries.
    std::vector<IConnectionPoint*> points;
    if (m_connectionPoint)
        points.push_back(m_connectionPoint.get());
    return Com::CreateInstance<PointsEnumerator>(ppEnum, points);
}

HRESULT VorlaneRecorderApp::FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP)
{
    if (!ppCP)
        return E_POINTER;
    *ppCP = nullptr;
    if (!IsEqualIID(riid, DIID__IRecorderEvents))
        return CONNECT_E_NOCONNECTION;
    if (!m_connectionPoint)
        return E_FAIL;
    // The caller receives a reference of its own and has to release it.
    m_connectionPoint->AddRef();
    *ppCP = m_connectionPoint.get();
    return S_OK;
}

// --- the frame -----------------------------------------------------------------

VorlaneRecorderApp::Frame VorlaneRecorderApp::GetFrame()
{
    // Returned empty when the window is missing or destroyed; otherwise main and automation are
    // each null if the window lacks that interface.
    Frame frame;
    CWnd* window = m_pMainWnd;
    if (!window || !::IsWindow(window->m_hWnd))
        return frame;
    frame.window = window;
    frame.main = dynamic_cast<IMainFrame*>(window);
    frame.automation = dynamic_cast<IAutomationFrame*>(window);
    return frame;
}

CWnd* VorlaneRecorderApp::ClientParent(LONG hParentWnd, CWnd* frame)
{
    // Going through ULONG avoids sign extension on 64 bits: 0x80010002 stays 0x80010002 and does
    // not become 0xFFFFFFFF80010002.
    const HWND given = reinterpret_cast<HWND>(static_cast<LONG_PTR>(static_cast<ULONG>(hParentWnd)));
    // Zero or a handle that is no longer a window falls back to the frame, which may itself be
    // null.
    if (hParentWnd != 0 && ::IsWindow(given))
        return CWnd::FromHandle(given);
    return frame;
}
