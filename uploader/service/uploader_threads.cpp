// The uploader's background threads beside the upload worker: the delayed
// start-up, the endpoint refresh and the processing poll.

#include "uploader/service/uploader.h"

#include "platform/win32/text.h"
#include "uploader/api/ovanta_client.h"
#include "uploader/service/uploader_config.h"

#include <log4cxx/logger.h>

#include <climits>
#include <string>

namespace {

log4cxx::LoggerPtr UploaderThreadsLog()
{
    static const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("Uploader");
    return logger;
}

// Milliseconds, as are the periods below. Running out of this wait does not end a thread: the
// refresh and the poll leave only on a stop and otherwise start their work without the event.
constexpr DWORD kStartWait = 180000;
constexpr ULONGLONG kStartUptime = 180000;
constexpr DWORD kStartStep = 10000;
constexpr DWORD kPollPeriod = 600000;
constexpr DWORD kDefaultRefreshPeriod = 3600000;
constexpr DWORD kResetPoll = 100;
// Polls of 100 ms each, so WaitForEventReset gives up after about 30.2 seconds of sleep.
constexpr int kResetPolls = 302;

void LogLine(const std::string& text)
{
    WriteServiceLogLine(Win32::FromUtf8(text));
}

CString JoinPath(const CString& folder, const CString& name)
{
    std::string base = Win32::ToUtf8(folder);
    while (!base.empty() && (base.back() == '/' || base.back() == '\\'))
        base.pop_back();
    return Win32::FromUtf8(base + "/" + Win32::ToUtf8(name));
}

} // namespace

// Looks with a zero wait and so leaves a manual-reset event as it is. The event is looked at once
// more after the last sleep, 303 looks for 302 sleeps.
bool WaitForEventReset(HANDLE event, UploaderTimeSource& time)
{
    for (int sleeps = 0;; ++sleeps) {
        if (WaitForSingleObject(event, 0) != WAIT_OBJECT_0)
            return true;
        if (sleeps == kResetPolls)
            return false;
        time.Sleep(kResetPoll);
    }
}

DWORD Uploader::RefreshPeriod() const
{
    const DWORD period = m_settings.EndPointRefreshInterval;
    // INFINITE is above INT_MAX and falls back to an hour as well, so the refresh thread keeps a
    // finite period.
    if (period < 1000 || period > static_cast<DWORD>(INT_MAX))
        return kDefaultRefreshPeriod;
    return period;
}

DWORD Uploader::DelayedStartThread(Uploader* uploader)
{
    NameCurrentThread("DelayedStart");
    Uploader& self = *uploader;
    LogLine("Entered DelayedStartThread");
    // At an uptime of 60000 the first line says 120 more, and twelve steps of 10 seconds follow. A
    // stop during a step leaves without setting the start event.
    for (ULONGLONG uptime = self.Time().Uptime(); uptime < kStartUptime; uptime = self.Time().Uptime()) {
        LogLine("Delayed Service Start on fresh boot, waiting " + std::to_string((kStartUptime - uptime) / 1000)
                + " more");
        if (self.SleepOrStop(kStartStep))
            return 0;
    }
    LogLine("Performing Startup Operations");
    const int result = self.m_endpoints.RetrieveEndpointList(self.m_clientSettings);
    LogLine("DelayedStartUp - RetrieveEndpointList: LastError:" + std::to_string(result));
    // Set whatever the retrieval returned, so a server that is down does not hold back the threads
    // waiting on it.
    SetEvent(self.m_startEvent);
    LogLine("Delayed Startup Operations Completed");
    return 1;
}

DWORD Uploader::EndpointRefreshThread(Uploader* uploader)
{
    NameCurrentThread("EndpointRefresh");
    Uploader& self = *uploader;
    if (self.WaitOrStop(self.m_startEvent, kStartWait) == kStopped)
        return 0;
    // The first refresh runs at once.
    SetEvent(self.m_refreshEvent);
    for (;;) {
        const DWORD woken = self.WaitOrStop(self.m_refreshEvent, self.RefreshPeriod());
        if (woken == kStopped)
            return 0;
        // A timeout leads here as well. It leaves the event alone below, so a request set during a
        // timed refresh still gets a refresh of its own.
        self.RefreshEndpoints();
        // Reset only now: WaitForEventReset waits for the refresh to finish.
        if (woken == WAIT_OBJECT_0)
            ResetEvent(self.m_refreshEvent);
    }
}

DWORD Uploader::ProcessingPollThread(Uploader* uploader)
{
    NameCurrentThread("ProcessingPoll");
    Uploader& self = *uploader;
    if (self.WaitOrStop(self.m_startEvent, kStartWait) == kStopped)
        return 0;
    for (;;) {
        std::vector<CString> names;
        if (self.FindProcessingFiles(names) == 0) {
            for (const CString& name : names) {
                if (self.Stopping())
                    return 0;
                self.CheckProcessingPresentations(JoinPath(self.m_settings.ProcessingPresentations, name));
            }
        }
        if (self.SleepOrStop(kPollPeriod))
            return 0;
    }
}

int Uploader::RefreshEndpoints()
{
    m_endpoints.RetrieveEndpointList(m_clientSettings);
    std::vector<CString> endpoints;
    m_endpoints.GetEndpoints(endpoints);
    // The request is taken inside the loop, so with an empty list it stays pending for a later
    // refresh.
    for (const CString& endpoint : endpoints) {
        // Only the first endpoint of a requested refresh is asked with force.
        const bool force = m_refreshRequested.exchange(false);
        CheckManagerAlive(endpoint, force);
    }
    if (RefreshLoginType() == 0 && !m_settings.HasContactedServerBefore) {
        m_settings.HasContactedServerBefore = true;
        WriteConfigValue(L"HasContactedServerBefore", L"true");
    }
    return 0;
}

// An error or an empty reply returns before the lock, so the stored login settings survive a
// failed query.
int Uploader::RefreshLoginType()
{
    const CString endpoint = m_endpoints.GetDefaultEndpoint();
    Ovanta::Info info(endpoint, m_clientSettings);
    CString reply;
    const int result = info.GetLoginType(endpoint, reply);
    if (result != 0)
        return result;
    if (reply.IsEmpty())
        return -1;
    const DWORD locked = WaitForSingleObject(m_loginSettingsMutex, INFINITE);
    // An abandoned mutex is owned by this thread too, so it goes on and must release it.
    if (locked != WAIT_OBJECT_0 && locked != WAIT_ABANDONED) {
        LOG4CXX_ERROR(UploaderThreadsLog(), "RefreshLoginType(): cannot lock the login settings, error " << GetLastError());
        return -1;
    }
    // One hold covers both steps, so no other holder of the mutex can change the settings between
    // storing and reading back.
    StoreLoginSettings(reply);
    ReadLoginSettings(m_settings.LoginSettings);
    ReleaseMutex(m_loginSettingsMutex);
    return 0;
}
