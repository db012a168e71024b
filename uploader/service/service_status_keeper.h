#pragma once
// The service's reported status, its handle, and the gate that lets one
// state transition at a time begin. One process-wide object.

#include "platform/win32/service_manager.h"
#include "platform/win32/types.h"

#include <mutex>

class ServiceStatusKeeper {
public:
    ServiceStatusKeeper();
    ~ServiceStatusKeeper();
    ServiceStatusKeeper(const ServiceStatusKeeper&) = delete;
    ServiceStatusKeeper& operator=(const ServiceStatusKeeper&) = delete;

    // The process's keeper.
    static ServiceStatusKeeper& Instance();

    // In debug mode no status is sent and no handler registered.
    void SetDebug(bool debug);
    bool IsDebug() const;

    // Registers the control handler (unless in debug mode) and sets start
    // pending with a wait hint of 2000 ms. true when registered or in debug mode.
    bool Register(LPCWSTR serviceName, LPHANDLER_FUNCTION_EX handler, LPVOID context, bool ownProcess,
                  bool interactive);
    void SetAcceptedControls(DWORD controls, bool on);
    // Sends the status (nothing in debug mode, which counts as success).
    bool ReportStatus();
    // Starts a transition towards target: stopped through stop pending,
    // running through continue pending (from paused) or start pending,
    // paused through pause pending. Waits for the gate first. The pending
    // state, or 0 for any other target.
    DWORD BeginTransition(DWORD targetState, DWORD waitHint);
    // Ends the pending transition and opens the gate. The final state, or 0
    // when no transition was pending.
    DWORD CompleteTransition();

    DWORD CurrentState() const;
    SERVICE_STATUS Status() const;

private:
    bool SendLocked();

    mutable std::mutex m_mutex;
    SERVICE_STATUS m_status{};
    SERVICE_STATUS_HANDLE m_handle = nullptr;
    bool m_debug = false;
    HANDLE m_gate = nullptr; // auto-reset, initially set
};
