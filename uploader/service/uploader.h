#pragma once
// The uploader service's one central object, shared by all its threads.

#include "uploader/api/endpoint_list.h"
#include "uploader/api/http_logger.h"
#include "uploader/api/ovanta_api.h"
#include "uploader/service/uploader_folders.h"
#include "uploader/service/uploader_settings.h"
#include "uploader/service/uploader_time.h"
#include "platform/win32/handle.h"
#include "platform/win32/named_objects.h"
#include "platform/win32/sync.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

class CUploadJob;

// Polls the event every 100 ms until it is found not set: true, or false
// after about 30 seconds.
bool WaitForEventReset(HANDLE event, UploaderTimeSource& time = SystemTimeSource());
// The box of a program started without its service installed.
void ShowNotInstalledMessage();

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
    // Creates the members and the CachedRequests folder.
    Uploader();
    virtual ~Uploader();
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

    // Moves a legacy Portavo.config into place, finds the program folder,
    // completes and loads the configuration, and sets up the client
    // settings, the service log and the endpoint list.
    void Initialize();
    // The program folder from the service's ImagePath; registers the event
    // source. Ends the process with -4 when the service is not installed.
    void ReadServiceFolder();

    // The thread procedures; each names its thread and returns once
    // m_stopEvent is set (the delayed start also when it is done).
    static DWORD UploadWorkerThread(Uploader* uploader);
    static DWORD DelayedStartThread(Uploader* uploader);
    static DWORD EndpointRefreshThread(Uploader* uploader);
    static DWORD ProcessingPollThread(Uploader* uploader);
    // Refreshes the endpoint list and asks every endpoint whether it is
    // alive, the first with force when a refresh was requested.
    int RefreshEndpoints();
    // Stores the default endpoint's login type: 0, or the failure.
    int RefreshLoginType();
    // Asks the server what to do with a job in ProcessingPresentations and
    // does it: 0, 13 for an unreadable job, else the call's failure or -1.
    int CheckProcessingPresentations(const CString& jobPath);
    // The wait after a pass that ended with result r.
    static int NextWorkerWait(int currentWait, int r);
    // WorkerThreadWakeupInterval, or 60000 when it is below one second.
    int BaseWorkerWait() const;
    // EndPointRefreshInterval, or 3600000 when it is below one second.
    DWORD RefreshPeriod() const;

    // The time source of every wait and sleep; the system's by default.
    UploaderTimeSource& Time() { return *m_time; }
    void SetTimeSource(std::shared_ptr<UploaderTimeSource> time) { m_time = std::move(time); }
    // A sleep that the stop event ends: true when stopped.
    bool SleepOrStop(DWORD milliseconds);
    // Waits for event or stop: WAIT_OBJECT_0 for the event, WAIT_TIMEOUT,
    // or kStopped.
    static constexpr DWORD kStopped = 0xFFFFFFFEu;
    DWORD WaitOrStop(HANDLE event, DWORD milliseconds);
    bool Stopping() { return WaitForSingleObject(m_stopEvent, 0) == WAIT_OBJECT_0; }

    // "WriteEvent" wakes the worker; the start event ends its start-up wait;
    // the stop event ends every wait of the threads for shutdown.
    HANDLE m_writeEvent = CreateEvent(nullptr, TRUE, FALSE, L"WriteEvent");
    HANDLE m_startEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    HANDLE m_stopEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    // "EndPointRefreshEven" wakes the endpoint refresh and stays set until
    // the refresh it asked for has finished.
    HANDLE m_refreshEvent = CreateEvent(nullptr, TRUE, FALSE, L"EndPointRefreshEven");
    // Makes the next refresh ask its first endpoint with force.
    std::atomic<bool> m_refreshRequested{false};
    // Guards m_settings.LoginSettings.
    HANDLE m_loginSettingsMutex = CreateMutex(nullptr, FALSE, nullptr);
    int m_workerWait = 60000;

    // Shutdown: ends every wait, and a running upload at its next chunk
    // (the job stays queued).
    void RequestStop()
    {
        SetEvent(m_stopEvent);
        m_restartFlag = 1;
    }

    UploaderSettings m_settings;
    CString m_programFolder;
    Ovanta::ClientSettings m_clientSettings;
    std::unique_ptr<CHttpLogger> m_serviceLogger;
    CEndpointList m_endpoints;
    // File::Upload's cancel flag: a restart request also ends a running upload.
    volatile BYTE m_restartFlag = 0;
    std::atomic<bool> m_deleteFlag{false};
    std::mutex m_presentationResultsLock;
    std::vector<PRES_CREATE_RESULT> m_presentationResults;

    // Cached replies, reply buffer and server information.
    // Parameters of a cached request in their key order.
    using CachedRequestParameters = std::vector<std::pair<CString, CString>>;
    CString GetDefaultEndpoint();
    // -1 without a call while the endpoint's certificate is held off, -1 for
    // an answer other than "alive"; the endpoint is marked reachable exactly
    // when the result is 0.
    int CheckManagerAlive(const CString& endpoint, bool force);
    // Signs in on the default endpoint and appends the success document;
    // the failure's code goes to errorCode and nothing is appended. With a
    // user name, a password and an authCode the document is cached.
    int AuthenticateOnServer(const CString& userName, const CString& password, const CString& email,
                             class PipeReply& reply, int& errorCode);
    // The cached sign-in of that user and password as a success document:
    // 0, or -1 when nothing usable is cached.
    int AuthenticateFromCache(const CString& userName, const CString& password, CString& email,
                              class PipeReply& reply);
    // The server's refusals 3, 6, 8, 12 and 13 are never answered from the cache.
    static bool ShouldUseCachedSignIn(int result, int errorCode);
    static void MakeAuthenticateCacheParameters(const CString& userName, const CString& password,
                                                CachedRequestParameters& parameters);
    // <data folder>/CachedRequests: made when missing, mode 0711, and used
    // only when it is a real folder of this account. false with the error set.
    CString GetCachedRequestsFolder();
    bool EnsureCachedRequestsFolder();
    CString GetCachedReplyPath(const CString& requestName, const CachedRequestParameters& parameters);
    // Replaces the cache file by a complete new one (temporary file, then
    // rename): 0 with its path, else the Windows error of the write.
    // Profiles entries are 0644 for the pipe's file reference, others 0600.
    DWORD WriteCachedReply(const CString& requestName, const CachedRequestParameters& parameters,
                           const CString& text, CString& path);
    // 0 with the cached text, -1 when there is none or it cannot be read.
    int ReadCachedReply(const CString& requestName, const CachedRequestParameters& parameters, CString& text);
    // Caches the text; appends it when shorter than the reply's capacity,
    // else a reference to the cache file (the failure document with the
    // write's error when the file could not be written).
    void StoreAndReplyProfiles(class PipeReply& reply, const CString& requestName,
                               const CachedRequestParameters& parameters, const CString& text);
    static void AppendFailReply(class PipeReply& reply, int code);
    // Server information; -1 while the certificate is held off, the
    // unavailability result for an endpoint not marked reachable.
    int GetAvailableClientVersion(const CString& endpoint, CString& version);
    int GetServerVersion(const CString& endpoint, CString& version);
    // On success the server's document replaces the reply; on failure the
    // failure document is appended.
    int GetUpdateActionForClient(const CString& endpoint, const CString& recorderVersion, const CString& portable,
                                 class PipeReply& reply);
    // The caller holds m_presentationResultsLock.
    void ClearPresentationResults();
    // Reports the calling thread's last error as an error event.
    void ProcessErrorMessage(int line = __builtin_LINE());

    // Pipe server and tasks.
    static constexpr const wchar_t* kPipeName = L"\\\\.\\pipe\\OvantaPortavo";
    // Serves the pipe until m_stopEvent is set, one connection thread per
    // client; a failed instance is reported and retried after 1 s. Waits for
    // its connection threads before it returns 0.
    static DWORD PipeServerThread(Uploader* uploader);
    // The start record of a connection thread, which frees it.
    struct PipeConnection {
        Uploader* uploader;
        HANDLE pipe;
    };
    // Reads one request (20000 ms at most), writes one 204800-byte reply.
    static DWORD PipeConnectionThread(PipeConnection* connection);
    // Empties the reply and runs the request's task.
    void DispatchPipeTask(const struct PipeRequest& request, PipeReply& reply);
    // Set once the pipe server made its first attempt to create an instance.
    CEvent m_pipeReadyEvent{FALSE, TRUE};
    std::atomic<int> m_pipeConnections{0};
    // Guards m_settings.TeamId, which SetTeamId changes while others read it.
    std::mutex m_teamIdLock;
    // One task handler each; the table in DispatchPipeTask names them.
    void TaskIsManagerAlive(const PipeRequest& request, PipeReply& reply);
    void TaskGetLoginType(const PipeRequest& request, PipeReply& reply);
    void TaskIsEndpointAvailable(const PipeRequest& request, PipeReply& reply);
    void TaskAuthenticate(const PipeRequest& request, PipeReply& reply);
    void TaskGetUserProfilesRecordSettings(const PipeRequest& request, PipeReply& reply);
    void TaskUpload(const PipeRequest& request, PipeReply& reply);
    void TaskSetIgnoreSslErrors(const PipeRequest& request, PipeReply& reply);
    void TaskRestartUploads(const PipeRequest& request, PipeReply& reply);
    void TaskShouldIgnoreSslErrors(const PipeRequest& request, PipeReply& reply);
    void TaskRefreshEndpoints(const PipeRequest& request, PipeReply& reply);
    void TaskSetEndpoint(const PipeRequest& request, PipeReply& reply);
    void TaskIsUploaderAlive(const PipeRequest& request, PipeReply& reply);
    void TaskGetLastEndpoint(const PipeRequest& request, PipeReply& reply);
    void TaskGetTeamId(const PipeRequest& request, PipeReply& reply);
    void TaskSetTeamId(const PipeRequest& request, PipeReply& reply);
    void TaskGetUploaderVersion(const PipeRequest& request, PipeReply& reply);
    void TaskHasValidAuthCode(const PipeRequest& request, PipeReply& reply);
    void TaskGetManagerVersion(const PipeRequest& request, PipeReply& reply);
    void TaskIsDefaultEndpointSslCertificateValid(const PipeRequest& request, PipeReply& reply);
    void TaskGetUpdateActionForClient(const PipeRequest& request, PipeReply& reply);
    void TaskGetAvailableClientVersion(const PipeRequest& request, PipeReply& reply);
    void TaskGetFlexibleAPIVersion(const PipeRequest& request, PipeReply& reply);
    void TaskGetPresentationUrl(const PipeRequest& request, PipeReply& reply);
    void TaskClearPresentationUrls(const PipeRequest& request, PipeReply& reply);
    void TaskHasContactedServerBefore(const PipeRequest& request, PipeReply& reply);
    void TaskHasUploadingPresentations(const PipeRequest& request, PipeReply& reply);
    void TaskDelUploadingAndProcessingPresentations(const PipeRequest& request, PipeReply& reply);

private:
    CString GetLastEndpoint();
    void SetLastEndpoint(const CString& endpoint);
    void StoreCertificateStatus(const CString& endpoint, const ServerCertificateStatus& status);
    // Whether the job file may be read: a regular file owned by a trusted account.
    bool IsTrustedJobFile(const CString& jobPath);

    std::shared_ptr<UploaderTimeSource> m_time{std::shared_ptr<UploaderTimeSource>(), &SystemTimeSource()};
    std::mutex m_sharedLock; // the certificate map and the last endpoint
    std::map<CString, ServerCertificateStatus> m_certificateStatus;
    CString m_lastEndpoint;
    std::vector<CString> m_untrustedJobsReported;
};
