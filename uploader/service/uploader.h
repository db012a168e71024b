#pragma once
// The uploader service's one central object, shared by all its threads.

#include "uploader/api/endpoint_list.h"
#include "uploader/api/ovanta_api.h"
#include "uploader/service/uploader_folders.h"
#include "uploader/service/uploader_settings.h"
#include "platform/win32/handle.h"
#include "platform/win32/sync.h"

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

class CUploadJob;

// The outcome of one job step: a result the uploader sets itself, or a
// failure code passed on from a call. Only the uploader's own results move
// or delete job files, so a passed-on code of 3 or 5 never does.
struct JobResult {
    enum Kind { Ok, Failed, Unusable, Finished, Restarted, Refused };
    Kind kind = Ok;
    int code = 0; // the passed-on failure code when kind is Failed

    // A failure code 2 (for example a recording that cannot be found) makes the job unusable.
    static JobResult Failure(int failureCode)
    {
        if (failureCode == 0)
            return {};
        return failureCode == 2 ? JobResult{Unusable} : JobResult{Failed, failureCode};
    }
    bool operator==(const JobResult&) const = default;
    // The number the worker's back-off looks at.
    int Value() const;
};

class Uploader {
public:
    Uploader() = default;
    virtual ~Uploader()
    {
        for (HANDLE event : {m_writeEvent, m_startEvent, m_stopEvent})
            if (event)
                CloseHandle(event);
    }
    Uploader(const Uploader&) = delete;
    Uploader& operator=(const Uploader&) = delete;

    // Completes Portavo.config with every missing key's default and rewrites
    // UploaderVersion, ComputerName and ClientId. false, writing nothing,
    // when the file is missing or not well-formed.
    bool EnsureConfigFile(UploaderService::IOvantaFileUtl& fileUtil, UploaderService::IOvantaWinBase& winBase);

    // Loads Portavo.config into settings; they stay unchanged when the file
    // cannot be read. A missing key reads as empty, 0 or false.
    void ReadConfig(UploaderSettings& settings);

    struct PRES_CREATE_RESULT {
        CString key;
        CString url;
        int isCloud = 0;
        int errorCode = 0;
    };

    // Server-call wrappers; each call uses a service object of its own.
    bool IsEndpointCertificateAccepted(const CString& endpoint);
    int ResolveJobEndpoint(CString& endpoint, const CUploadJob& job);
    int EnsureAvailableDefaultEndpoint();
    void AdvanceDefaultEndpoint();
    int AuthenticateJobUser(const CString& endpoint, CString& authCode, CString& userName, const CString& userEmail);
    int GetServerActionForJob(const CString& endpoint, const CString& authCode, int presentationId, bool& create);
    int CreatePresentationForJob(CUploadJob& job, const CString& authCode, const CString& endpoint,
                                 const CString& email, int& code);
    int CreateFilesForJob(CUploadJob& job, const CString& endpoint, const CString& authCode);
    // Saves under a new name in QueuedPresentations: 0, or -1.
    int WriteJobFile(const CUploadJob& job);
    int RequeueJob(CUploadJob& job);

    // The two stages of one pass over the queue.
    // "*.xml" regular files of QueuedPresentations in UTF-16 name order: 0, or -1.
    int FindJobFiles(std::vector<CString>& names);
    int FindProcessingFiles(std::vector<CString>& names);
    int ProcessQueuedJobs(std::vector<CString>& names);
    JobResult ProcessJob(const CString& jobPath);
    JobResult UploadJobFiles(std::vector<CString>& names);
    JobResult UploadJob(const CString& jobPath);
    bool MoveJobToInvalid(const CString& jobPath);
    bool DeleteJobAndFiles(const CString& jobPath);
    CString GetInvalidPresentationsFolder();
    // The delete pass: every queued job cancelled on the server, then every
    // queued and processing job deleted with its recordings.
    void ProcessCancelledJobs();

    // The upload worker's thread procedure; returns once m_stopEvent is set.
    static DWORD UploadWorkerThread(Uploader* uploader);
    // The wait after a pass that ended with result r.
    static int NextWorkerWait(int currentWait, int r);
    // WorkerThreadWakeupInterval, or 60000 when it is below one second.
    int BaseWorkerWait() const;

    // "WriteEvent" wakes the worker; the start event ends its start-up wait;
    // the stop event ends every wait of the threads for shutdown.
    HANDLE m_writeEvent = CreateEvent(nullptr, TRUE, FALSE, L"WriteEvent");
    HANDLE m_startEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    HANDLE m_stopEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    int m_workerWait = 60000;

    // Shutdown: ends every wait, and a running upload at its next chunk
    // (the job stays queued).
    void RequestStop()
    {
        m_restartFlag = 1;
        SetEvent(m_stopEvent);
    }

    UploaderSettings m_settings;
    Ovanta::ClientSettings m_clientSettings;
    CEndpointList m_endpoints;
    // File::Upload's cancel flag: a restart request also ends a running upload.
    volatile BYTE m_restartFlag = 0;
    std::atomic<bool> m_deleteFlag{false};
    std::mutex m_presentationResultsLock;
    std::vector<PRES_CREATE_RESULT> m_presentationResults;

private:
    CString GetLastEndpoint();
    void SetLastEndpoint(const CString& endpoint);
    void StoreCertificateStatus(const CString& endpoint, const ServerCertificateStatus& status);
    // Whether the job file may be read: a regular file owned by a trusted account.
    bool IsTrustedJobFile(const CString& jobPath);

    std::mutex m_sharedLock; // the certificate map and the last endpoint
    std::map<CString, ServerCertificateStatus> m_certificateStatus;
    CString m_lastEndpoint;
    std::vector<CString> m_untrustedJobsReported;
};
