// The PowerPoint attach thread, which holds the presentation program alive
// for the recording, and the query of the running slide show's window.

#include "recording/engine/record_engine.h"

#include "platform/com/activation.h"
#include "platform/com/apartment.h"
#include "platform/com/com_error.h"
#include "platform/com/comptr.h"
#include "platform/com/local_server.h"
#include "platform/com/runnable_object.h"
#include "platform/outside/powerpoint/powerpoint.h"
#include "platform/win32/handle.h"
#include "platform/win32/sync.h"
#include "platform/win32/text.h"
#include "platform/win32/thread.h"
#include "recording/engine/capture_engine.h"
#include "recording/powerpoint/powerpoint_application.h"
#include "timeline/wait/wait_with_message_pump.h"

#include <cstdint>
#include <log4cxx/logger.h>

namespace {

log4cxx::LoggerPtr RecordEnginePowerpointLog() { return log4cxx::Logger::getLogger("CRecordEngine"); }

std::string ErrorTextOf(HRESULT hr) { return Win32::ToUtf8(CString(_com_error(hr).ErrorMessage())); }

// The running application, or one started for us.
HRESULT AttachOrLaunch(CComPtr<PowerPoint::_Application>& application)
{
    // The running object table is asked first, so a PowerPoint that is already open is shared. The
    // bind below is reached when none is registered or the one found lacks the interface.
    CComPtr<IUnknown> unknown;
    if (SUCCEEDED(GetActiveObject(PowerPoint::CLSID_Application, nullptr, &unknown)) && unknown &&
        SUCCEEDED(unknown->QueryInterface(Com::IidOf<PowerPoint::_Application>(),
                                          reinterpret_cast<void**>(&application))) &&
        application)
        return S_OK;
    // Empties the pointer before it is passed on as an output again, whatever the failed query
    // left in it.
    application.Release();
    return BindPowerPointApplication(application);
}

} // namespace

bool CRecordEngine::CreatePPTObjects()
{
    // The handle doubles as the "already started" flag: a repeated call succeeds without a second
    // thread until StopPowerPointThread clears it.
    if (m_pptThread)
        return true;
    // About one second of frames for the table of contents' timing.
    const DWORD rate = GetActualFrameRate();
    // A lock still busy after five seconds is no failure: the thread is started all the same and
    // only the resize is left out.
    if (!TakeTocLock(5000)) {
        LOG4CXX_WARN(RecordEnginePowerpointLog(), "CreatePPTObjects(): The table of contents is busy; its rings stay as they were");
    } else {
        const bool sized = m_tocRings.Resize(rate);
        // Setting the event gives the lock back. It comes before the result is looked at, so the
        // early return for lack of memory does not keep the lock.
        SetEvent(m_tocLock);
        if (!sized) {
            LOG4CXX_WARN(RecordEnginePowerpointLog(), "CreatePPTObjects(): Could not launch PowerPoint for monitoring: no memory");
            return false;
        }
    }
    // Reset before the thread exists; done afterwards, it could wipe out the signal of a thread
    // that finished attaching at once.
    ResetEvent(m_pptAttached);
    m_pptThread = CreateThread(nullptr, 0, &CRecordEngine::PowerPointThreadProc, this, 0, nullptr);
    if (!m_pptThread) {
        LOG4CXX_WARN(RecordEnginePowerpointLog(), "CreatePPTObjects(): Could not launch PowerPoint for monitoring: no thread");
        return false;
    }
    return true;
}

DWORD CRecordEngine::PowerPointThreadProc(LPVOID parameter)
{
    static_cast<CRecordEngine*>(parameter)->RunPowerPointThread();
    return 0;
}

void CRecordEngine::RunPowerPointThread()
{
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
        LOG4CXX_WARN(RecordEnginePowerpointLog(), "PowerPointThreadProc(): COM could not be started; no PowerPoint for monitoring");
        // The event means that the attempt is over, not that it succeeded, so each failing path
        // sets it too and a waiter is not held up.
        SetEvent(m_pptAttached);
        return;
    }
    {
        // The inner block releases the application before CoUninitialize closes the apartment the
        // pointer belongs to.
        CComPtr<PowerPoint::_Application> application;
        const HRESULT hr = AttachOrLaunch(application);
        // The warning comes first, so it is logged by the time Prepare goes on.
        if (FAILED(hr)) {
            LOG4CXX_WARN(RecordEnginePowerpointLog(), "PowerPointThreadProc(): Could not launch PowerPoint for monitoring: "
                                    << ErrorTextOf(hr));
            SetEvent(m_pptAttached);
        } else {
            SetEvent(m_pptAttached);
            // The reference is held for the length of this wait. Messages are pumped because a
            // single-threaded apartment receives its COM calls through them.
            WaitWithMessagePump(m_pptStopEvent);
        }
    }
    CoUninitialize();
}

void CRecordEngine::StopPowerPointThread()
{
    if (!m_pptThread)
        return;
    SetEvent(m_pptStopEvent);
    // The thread handle becomes signalled when the thread ends, so the handle is closed and the
    // events are reset only after its last use of them.
    WaitWithMessagePump(m_pptThread);
    CloseHandle(m_pptThread);
    m_pptThread = nullptr;
    // Left set, the stop event would end the wait of the next attach thread immediately.
    ResetEvent(m_pptStopEvent);
    ResetEvent(m_pptAttached);
}

HWND CRecordEngine::GetPptActivePresentationHwnd()
{
    CComPtr<PowerPoint::_Application> application;
    HRESULT hr = BindPowerPointApplication(application);
    CComPtr<PowerPoint::_Presentation> presentation;
    CComPtr<PowerPoint::SlideShowWindow> window;
    LONG handle = 0;
    if (SUCCEEDED(hr))
        hr = application->get_ActivePresentation(&presentation);
    if (SUCCEEDED(hr) && presentation)
        hr = presentation->get_SlideShowWindow(&window);
    if (SUCCEEDED(hr) && window)
        hr = window->get_HWND(&handle);
    // Only a failed connection is logged. With an application in hand, a failure further on, such
    // as no active presentation, quietly gives null.
    if (FAILED(hr) && !application) {
        LOG4CXX_WARN(RecordEnginePowerpointLog(), "GetPptActivePresentationHwnd(): Failed to connect to PowerPoint via COM: "
                                << ErrorTextOf(hr));
        return nullptr;
    }
    if (FAILED(hr) || !window)
        return nullptr;
    // Going through ULONG prevents sign extension where pointers have 64 bits: 0x80001234 stays
    // 0x80001234 instead of becoming 0xFFFFFFFF80001234.
    return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(static_cast<ULONG>(handle)));
}
