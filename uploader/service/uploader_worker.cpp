// The upload worker thread: passes over the queue with a back-off between
// them, woken early by "WriteEvent".

#include "uploader/service/uploader.h"

#include "foundation/presentation/upload_job.h"
#include "platform/win32/text.h"
#include "uploader/api/ovanta_client.h"
#include "uploader/service/event_log.h"

#include <log4cxx/logger.h>

#include <climits>

namespace {

log4cxx::LoggerPtr UploaderWorkerLog()
{
    static const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("Uploader");
    return logger;
}

constexpr DWORD kStartWait = 180000;
constexpr int kDefaultBaseWait = 60000;
constexpr int kLongestWait = 3600000;
constexpr int kNoAnswerWait = 1800000;
constexpr DWORD kEventJobRead = 0xC0020067;

CString JoinPath(const CString& folder, const CString& name)
{
    std::string base = Win32::ToUtf8(folder);
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return Win32::FromUtf8(base + "/" + Win32::ToUtf8(name));
}

} // namespace

// Worked out after a pass from its result. Doubling gives 60000, 120000 and so on to 1920000 and
// then 3840000; a wait at or over 3600000 comes back as 3600000, so the doubling cannot overflow.
// A result of 1 sets half an hour whatever the wait was, and 3 leaves it unchanged.
int Uploader::NextWorkerWait(int currentWait, int r)
{
    if (r == 3)
        return currentWait;
    if (r == 1)
        return kNoAnswerWait;
    if (currentWait >= kLongestWait)
        return kLongestWait;
    // Doubled from the old value, so one wait can exceed the longest.
    return currentWait * 2;
}

int Uploader::BaseWorkerWait() const
{
    // Read from a negative number of seconds, the value is above INT_MAX.
    const DWORD interval = m_settings.WorkerThreadWakeupInterval;
    if (interval < 1000 || interval > static_cast<DWORD>(INT_MAX))
        return kDefaultBaseWait;
    return static_cast<int>(interval);
}

bool Uploader::SleepOrStop(DWORD milliseconds)
{
    return m_time->Wait({m_stopEvent}, milliseconds) == WAIT_OBJECT_0;
}

// The stop event comes first, so it wins when both are set. Index 1 is handed back as
// WAIT_OBJECT_0 to spare callers the order of the handles. A failed wait counts as a stop, which
// ends the calling loops instead of letting them spin.
DWORD Uploader::WaitOrStop(HANDLE event, DWORD milliseconds)
{
    const DWORD result = m_time->Wait({m_stopEvent, event}, milliseconds);
    if (result == WAIT_OBJECT_0)
        return kStopped;
    if (result == WAIT_OBJECT_0 + 1)
        return WAIT_OBJECT_0;
    if (result == WAIT_FAILED) {
        LOG4CXX_ERROR(UploaderWorkerLog(), "WaitOrStop(): the wait failed with error " << GetLastError());
        return kStopped;
    }
    return WAIT_TIMEOUT;
}

void Uploader::ProcessCancelledJobs()
{
    std::vector<CString> names;
    FindJobFiles(names);
    for (const CString& name : names) {
        const CString path = JoinPath(m_settings.QueuedPresentations, name);
        CUploadJob job;
        // The server is told first, since the endpoint and the code it needs are in the file
        // deleted below. The deletion follows whatever the call returned, and also when the job
        // could not be read.
        if (IsTrustedJobFile(path) && job.LoadFromFile(Win32::ToUtf8(path))) {
            Ovanta::Presentation call(Win32::FromUtf8(job.endpoint), m_clientSettings);
            int action = -1;
            call.Cancel(Win32::FromUtf8(job.authCode), Win32::FromUtf8(std::to_string(job.presentationId)), action);
        }
        DeleteJobAndFiles(path);
    }
    names.clear();
    FindProcessingFiles(names);
    for (const CString& name : names)
        DeleteJobAndFiles(JoinPath(m_settings.ProcessingPresentations, name));
}

DWORD Uploader::UploadWorkerThread(Uploader* uploader)
{
    NameCurrentThread("UploadWorker");
    Uploader& self = *uploader;
    if (self.WaitOrStop(self.m_startEvent, kStartWait) == kStopped)
        return 0;
    // Read once, so a later change of the setting does not reach a running worker.
    const int baseWait = self.BaseWorkerWait();
    self.m_workerWait = baseWait;
    for (;;) {
        // Done before the listing, so cancelled jobs are not picked up again by this pass.
        if (self.m_deleteFlag) {
            self.ProcessCancelledJobs();
            self.m_deleteFlag = false;
        }
        std::vector<CString> names;
        int r = self.FindJobFiles(names);
        if (r != 0) {
            ReportJobEvent(kEventJobRead, EVENTLOG_ERROR_TYPE, self.m_settings.QueuedPresentations);
        } else if (names.empty()) {
            // With r at 0 the base is doubled below, so an empty queue waits 120000 for a base of
            // 60000 and does not grow from pass to pass.
            self.m_workerWait = baseWait;
        } else {
            self.m_restartFlag = 0;
            // A stop sets its event before the flag, so one cleared here is seen.
            if (self.Stopping())
                return 0;
            self.RefreshEndpoints();
            self.ProcessQueuedJobs(names);
            r = self.UploadJobFiles(names).Value();
            // Raised during the pass, the flag skips the wait and has the queue listed afresh.
            if (self.m_restartFlag) {
                if (self.Stopping())
                    return 0;
                continue;
            }
        }
        self.m_workerWait = NextWorkerWait(self.m_workerWait, r);
        const DWORD woken = self.WaitOrStop(self.m_writeEvent, static_cast<DWORD>(self.m_workerWait));
        if (woken == kStopped)
            return 0;
        if (woken == WAIT_OBJECT_0) {
            self.m_workerWait = baseWait;
            // Reset before the next listing: a job announced earlier is found by that listing, and
            // one announced later sets the event again.
            ResetEvent(self.m_writeEvent);
        }
    }
}
