/*
 * Holds one SERVICE_STATUS record, moves it through pending and final states and sends it with
 * SetServiceStatus. Register comes first, because it stores the handle that sending uses.
 * BeginTransition then takes the gate and sets a pending state, and CompleteTransition sets the
 * matching final state and reopens the gate, so a begin without its complete blocks the next begin
 * forever. The mutex guards the fields for short moments, while the gate stays closed from begin
 * to complete.
 */
#include "uploader/service/service_status_keeper.h"

#include "platform/win32/handle.h"
#include "platform/win32/sync.h"

namespace {

// Created before the program's entry point, as the service needs it from
// its first instruction.
ServiceStatusKeeper g_keeper;

} // namespace

ServiceStatusKeeper::ServiceStatusKeeper() : m_gate(CreateEvent(nullptr, FALSE, TRUE, nullptr)) {}

ServiceStatusKeeper::~ServiceStatusKeeper()
{
    if (m_gate)
        CloseHandle(m_gate);
}

ServiceStatusKeeper& ServiceStatusKeeper::Instance()
{
    return g_keeper;
}

void ServiceStatusKeeper::SetDebug(bool debug)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_debug = debug;
}

bool ServiceStatusKeeper::IsDebug() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_debug;
}

bool ServiceStatusKeeper::Register(LPCWSTR serviceName, LPHANDLER_FUNCTION_EX handler, LPVOID context,
                                   bool ownProcess, bool interactive)
{
    SERVICE_STATUS_HANDLE handle = nullptr;
    if (!IsDebug()) {
        handle = RegisterServiceCtrlHandlerExW(serviceName, handler, context);
        if (!handle)
            return false;
    }
    // Locked only here because IsDebug() above takes the same mutex, which is not recursive. In
    // debug mode the handle stored is null, and SendLocked() returns before using it.
    std::lock_guard<std::mutex> guard(m_mutex);
    m_handle = handle;
    m_status.dwServiceType = (ownProcess ? SERVICE_WIN32_OWN_PROCESS : SERVICE_WIN32_SHARE_PROCESS)
                             | (interactive ? SERVICE_INTERACTIVE_PROCESS : 0);
    m_status.dwCurrentState = SERVICE_START_PENDING;
    m_status.dwControlsAccepted = 0;
    m_status.dwWin32ExitCode = 0;
    m_status.dwServiceSpecificExitCode = 0;
    m_status.dwCheckPoint = 0;
    m_status.dwWaitHint = 2000;
    return true;
}

// Changes the stored mask only; the control manager learns of it with the next ReportStatus() or
// transition.
void ServiceStatusKeeper::SetAcceptedControls(DWORD controls, bool on)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    if (on)
        m_status.dwControlsAccepted |= controls;
    else
        m_status.dwControlsAccepted &= ~controls;
}

bool ServiceStatusKeeper::ReportStatus()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return SendLocked();
}

// The caller holds m_mutex, so the record cannot change while it is being sent.
bool ServiceStatusKeeper::SendLocked()
{
    if (m_debug)
        return true;
    return SetServiceStatus(m_handle, &m_status) != FALSE;
}

DWORD ServiceStatusKeeper::BeginTransition(DWORD targetState, DWORD waitHint)
{
    DWORD pending = 0;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        switch (targetState) {
        case SERVICE_STOPPED: pending = SERVICE_STOP_PENDING; break;
        case SERVICE_RUNNING:
            pending = m_status.dwCurrentState == SERVICE_PAUSED ? SERVICE_CONTINUE_PENDING : SERVICE_START_PENDING;
            break;
        case SERVICE_PAUSED: pending = SERVICE_PAUSE_PENDING; break;
        default: return 0;
        }
    }
    // Waits without holding m_mutex, since the CompleteTransition() that opens the gate needs that
    // mutex.
    WaitForSingleObject(m_gate, INFINITE);
    bool completeNow = false;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_status.dwCheckPoint = 1;
        m_status.dwWaitHint = waitHint;
        m_status.dwWin32ExitCode = 0;
        m_status.dwServiceSpecificExitCode = 0;
        m_status.dwCurrentState = pending;
        if (waitHint != 0)
            SendLocked();
        else
            completeNow = true;
    }
    // With a wait hint of 0 the pending state is never sent, only the final one.
    // BeginTransition(SERVICE_STOPPED, 0) still returns SERVICE_STOP_PENDING. The call stands
    // outside the block above because CompleteTransition() locks m_mutex itself.
    if (completeNow)
        CompleteTransition();
    return pending;
}

DWORD ServiceStatusKeeper::CompleteTransition()
{
    DWORD final = 0;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        switch (m_status.dwCurrentState) {
        case SERVICE_START_PENDING:
        case SERVICE_CONTINUE_PENDING: final = SERVICE_RUNNING; break;
        case SERVICE_STOP_PENDING: final = SERVICE_STOPPED; break;
        case SERVICE_PAUSE_PENDING: final = SERVICE_PAUSED; break;
        // Returns with the gate untouched, so a stray call cannot let a second transition in.
        default: return 0;
        }
        m_status.dwCurrentState = final;
        m_status.dwWaitHint = 0;
        m_status.dwCheckPoint = 0;
        m_status.dwWin32ExitCode = 0;
        m_status.dwServiceSpecificExitCode = 0;
        SendLocked();
    }
    SetEvent(m_gate);
    return final;
}

DWORD ServiceStatusKeeper::CurrentState() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_status.dwCurrentState;
}

SERVICE_STATUS ServiceStatusKeeper::Status() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_status;
}
