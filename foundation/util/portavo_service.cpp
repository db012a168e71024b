/*
 * Asks the service manager to start one fixed service, then polls its status until it is no longer
 * start-pending. A refusal by the manager, a failed start or a failed first query returns false.
 * Once polling has begun the result is true, however the polling ends. Both handles are closed on
 * each path that opened them.
 */
#include "foundation/util/portavo_service.h"

#include "platform/win32/service_manager.h"
#include "platform/win32/sync.h"
#include "platform/win32/time.h"

#include <log4cxx/logger.h>

#include <algorithm>

namespace {

log4cxx::LoggerPtr PortavoServiceLog()
{
    static const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("PortavoService");
    return logger;
}

bool QueryStatus(SC_HANDLE service, SERVICE_STATUS_PROCESS& status)
{
    DWORD needed = 0;
    return QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status), sizeof(status),
                                &needed) != FALSE;
}

// False when the cancel event ended the pause.
bool Pause(HANDLE cancel, DWORD milliseconds)
{
    // Waiting on a null handle fails at once, which would read as a cancellation, so the plain
    // sleep stands in for it.
    if (cancel == nullptr) {
        Sleep(milliseconds);
        return true;
    }
    return WaitForSingleObject(cancel, milliseconds) == WAIT_TIMEOUT;
}

} // namespace

bool StartPortavoService(HANDLE cancelEvent)
{
    // Connect and start rights only: an ordinary user is refused all access.
    const SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!manager) {
        LOG4CXX_DEBUG(PortavoServiceLog(), "StartPortavoService(): no access to the service manager, error " << GetLastError());
        return false;
    }
    const SC_HANDLE service = OpenServiceW(manager, kPortavoServiceName, SERVICE_START | SERVICE_QUERY_STATUS);
    if (!service || !StartServiceW(service, 0, nullptr)) {
        LOG4CXX_DEBUG(PortavoServiceLog(), "StartPortavoService(): the service was not started, error " << GetLastError());
        if (service)
            CloseServiceHandle(service);
        CloseServiceHandle(manager);
        return false;
    }

    SERVICE_STATUS_PROCESS status{};
    if (!QueryStatus(service, status)) {
        CloseServiceHandle(service);
        CloseServiceHandle(manager);
        return false;
    }
    // startTick marks the last progress seen, not the beginning of the whole wait.
    ULONGLONG startTick = GetTickCount64();
    DWORD checkPoint = status.dwCheckPoint;
    while (status.dwCurrentState == SERVICE_START_PENDING) {
        // A tenth of the hint, held between 1 and 10 seconds: a hint of 30000 gives 3000 ms, a
        // hint of 0 gives 1000 ms.
        const DWORD wait = std::clamp<DWORD>(status.dwWaitHint / 10, 1000, 10000);
        if (!Pause(cancelEvent, wait))
            break;
        if (!QueryStatus(service, status))
            break;
        // A higher check point restarts the period. Without one the loop gives up after more than
        // the hinted time, so a hint of 0 ends it at the first poll that shows no progress.
        if (status.dwCheckPoint > checkPoint) {
            checkPoint = status.dwCheckPoint;
            startTick = GetTickCount64();
        } else if (GetTickCount64() - startTick > status.dwWaitHint) {
            break;
        }
    }
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return true;
}
