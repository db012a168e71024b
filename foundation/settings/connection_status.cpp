/*
 * Turns a series of connection checks into one of four states. Checks enter a short newest-first
 * history, SetEndpoint and StopMonitoring set two flags, and GetState weighs all three under one
 * lock, so its answer fits a single moment. The flags come first: while either rules out a state,
 * checks are still recorded but do not show.
 */
#include "foundation/settings/connection_status.h"

namespace {
constexpr std::size_t kHistorySize = 4;
} // namespace

CConnectionStatus::CConnectionStatus()
{
    CAutoLock lock(m_lock);
    hasEndpoint = true;
    monitoringStopped = false;
    m_history.push_front(false);
}

CConnectionStatus& CConnectionStatus::Instance()
{
    // Never destroyed: the monitor thread may still ask while the process ends.
    static CConnectionStatus* instance = new CConnectionStatus;
    return *instance;
}

void CConnectionStatus::SetEndpoint(const CString& endpoint)
{
    CAutoLock lock(m_lock);
    m_endpoint = endpoint;
    // The monitor copies the uploader's last endpoint every round, which is
    // empty while the uploader does not answer: a later endpoint counts again.
    hasEndpoint = !endpoint.IsEmpty();
}

CString CConnectionStatus::GetEndpoint()
{
    CAutoLock lock(m_lock);
    return m_endpoint;
}

void CConnectionStatus::AddCheckResult(bool succeeded)
{
    CAutoLock lock(m_lock);
    if (m_history.size() >= kHistorySize)
        m_history.pop_back();
    m_history.push_front(succeeded);
}

bool CConnectionStatus::IsReconnecting()
{
    CAutoLock lock(m_lock);
    if (monitoringStopped)
        return false;
    if (!m_history.empty() && m_history.front())
        return false;
    // A short history cannot prove the connection lost. Once it is full, an older success decides:
    // newest first, -, -, -, + is still reconnecting, and one more failure pushes the + out and
    // ends it.
    if (m_history.size() < kHistorySize)
        return true;
    for (std::size_t i = 1; i < m_history.size(); ++i)
        if (m_history[i])
            return true;
    return false;
}

int CConnectionStatus::GetState()
{
    CAutoLock lock(m_lock);
    if (!hasEndpoint || monitoringStopped)
        return kConnectionNoState;
    // This takes m_lock a second time, which works only because the lock is re-entrant.
    if (IsReconnecting())
        return kConnectionReconnecting;
    return !m_history.empty() && m_history.front() ? kConnectionOnline : kConnectionOffline;
}

bool CConnectionStatus::IsOnline()
{
    return GetState() == kConnectionOnline;
}

bool CConnectionStatus::HasEndpoint()
{
    CAutoLock lock(m_lock);
    return hasEndpoint;
}

bool CConnectionStatus::IsMonitoringStopped()
{
    CAutoLock lock(m_lock);
    return monitoringStopped;
}

void CConnectionStatus::StopMonitoring()
{
    CAutoLock lock(m_lock);
    monitoringStopped = true;
}
