#pragma once
// The uploader pipe client: one instance per process, shared by every thread.
//
// Each pipe task is one transaction (pipe_request.h); the process-wide pipe
// lock serialises them, and the object lock, which guards only the session,
// is never held during one, so the session getters answer while the
// uploader is slow. Request payloads and replies hold passwords and
// authCodes and are never logged.

#include "recorder/upload/uploader_communicator_interface.h"

#include "platform/win32/sync.h"

#include <utility>
#include <vector>

class PipeRequest;
class PipeReply;

class CUploaderCommunicator : public IUploaderCommunicator {
public:
    CUploaderCommunicator();
    ~CUploaderCommunicator() override;
    CUploaderCommunicator(const CUploaderCommunicator&) = delete;
    CUploaderCommunicator& operator=(const CUploaderCommunicator&) = delete;

    bool SetEndpoint(CString endpoint, bool sync) override;
    bool SetIgnoreSslErrors(bool ignore) override;
    bool RestartUploads() override;
    void RefreshEndpoints() override;
    bool ShouldIgnoreSslErrors() override;
    // Leaves GetLastError() at ERROR_SUCCESS when the uploader answered, else
    // at the failed transaction's error (the result is then -1 unless a
    // cached sign-in replayed).
    int Authenticate(const CString& userName, const CString& password, CString& displayName, CString& email,
                     int& errorCode) override;
    void SetSession(const CString& userName, const CString& password, const CString& userEmail,
                    const CString& authCode) override;
    int SubmitPresentationAs(const CPresentation& presentation, const CCachedLogin& presenter) override;
    int SubmitPresentation(const CPresentation& presentation, const CCachedLogin& presenter) override;
    bool GetPresentationUrl(CString key, CString& url, bool& fromCloud) override;
    void ClearPresentationUrls() override;
    CString GetSessionUserName() override;
    bool GetLoginType(bool& enabled, CString& loginPage, CString& landingPage) override;
    bool IsManagerAlive() override;
    bool IsEndpointAvailable() override;
    bool IsUploaderAlive() override;
    void ClearSession() override;
    CString GetLastEndpoint() override;
    CString GetTeamId() override;
    CString GetSessionAuthCode() override;
    bool HasValidAuthCode() override;
    CString GetUploaderVersion() override;
    CString GetManagerVersion() override;
    bool HasSession() override;
    bool IsDefaultEndpointSslCertificateValid() override;
    bool GetUpdateActionForClient(bool& recommended, CString& downloadUrl) override;
    CString GetAvailableClientVersion() override;
    bool HasContactedServerBefore() override;
    bool HasUploadingPresentations() override;
    void DelUploadingAndProcessingPresentations() override;
    bool GetUserProfilesRecordSettings() override;
    void GetCachedUserProfilesRecordSettings(CArray<CProfileCacheData>& profiles,
                                             CArray<FolderCacheData>& folders) override;

private:
    // One transaction of task with payload; reply gets the text (empty on failure).
    static bool Transact(const CString& task, const CString& payload, CString& reply);
    // The same for the tasks that start the service and try once more.
    static bool TransactWithRetry(const CString& task, const CString& payload, CString& reply);
    CSessionInfo CopySession();
    // Authenticate's reading of the reply (empty when none came), with the cache fallback.
    int AuthenticateFromReply(const CString& userName, const CString& password, const CString& reply,
                              CString& displayName, CString& email, int& errorCode);

    CCriticalSection m_lock;
    CSessionInfo m_session;
};

// The server's error codes that refuse a sign-in (3, 6, 8, 12, 13, 149).
bool IsSignInRefusal(int code);

// The request-cache pairs of a sign-in: the user name lower-cased and the
// hash of the password.
void MakeAuthenticateCacheKey(const CString& userName, const CString& password,
                              std::vector<std::pair<CString, CString>>& pairs);

