#pragma once
// Whether the recorder reaches the server through the uploader: the
// uploader's current endpoint and the last four connection checks.

#include "platform/win32/cstring.h"
#include "platform/win32/sync.h"

#include <deque>

// GetState values.
constexpr int kConnectionOffline = 0;
constexpr int kConnectionOnline = 1;
constexpr int kConnectionReconnecting = 2;
constexpr int kConnectionNoState = 3;

class CConnectionStatus {
public:
    // One failed check, an endpoint taken as known, monitoring running.
    CConnectionStatus();
    CConnectionStatus(const CConnectionStatus&) = delete;
    CConnectionStatus& operator=(const CConnectionStatus&) = delete;

    // The process's one instance, made on first use.
    static CConnectionStatus& Instance();

    // An empty endpoint means none is known (state 3) until a non-empty one
    // is set again.
    void SetEndpoint(const CString& endpoint);
    CString GetEndpoint();
    // Newest first; the history keeps four.
    void AddCheckResult(bool succeeded);
    // Not stopped, the newest check failed, and fewer than four checks are
    // known or one of the three before the newest succeeded.
    bool IsReconnecting();
    // 3 without an endpoint or once monitoring stopped, else 2 while
    // reconnecting, else 1 or 0 from the newest check.
    int GetState();
    bool IsOnline();

    // For the connection monitor. Stopping is final.
    bool HasEndpoint();
    bool IsMonitoringStopped();
    void StopMonitoring();
    // The re-entrant lock guarding every field, for a monitor that reads and
    // sets several at once.
    CCriticalSection& GetLock() { return m_lock; }

private:
    std::deque<bool> m_history;
    bool hasEndpoint = true;
    bool monitoringStopped = false;
    CString m_endpoint;
    CCriticalSection m_lock;
};
