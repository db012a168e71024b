#pragma once
// The recorder's channel to the uploader service: one operation per task of
// the uploader's pipe, the signed-in session, the profile lists kept in the
// request cache and the hand-off of a presentation as a job file.

#include "platform/win32/collections.h"
#include "platform/win32/cstring.h"

class CPresentation;
class CCachedLogin;

// One recording profile of the user.
struct CProfileCacheData {
    CString title;
    int id = 0;
    bool supportsImageUploads = false;
    bool supportsVideoUploads = false;
};

// One server folder; the name carries one dash per nesting level and a space.
struct FolderCacheData {
    CString hash;
    CString name;
};

// The signed-in session.
struct CSessionInfo {
    CString userName;
    CString password;
    CString userEmail;
    CString authCode;
};

class IUploaderCommunicator {
public:
    virtual ~IUploaderCommunicator() = default;
    virtual bool SetEndpoint(CString endpoint, bool sync) = 0;
    virtual bool SetIgnoreSslErrors(bool ignore) = 0;
    virtual bool RestartUploads() = 0;
    virtual void RefreshEndpoints() = 0;
    virtual bool ShouldIgnoreSslErrors() = 0;
    // 0 signed in, -1 no authCode or no answer, else the server's error code.
    virtual int Authenticate(const CString& userName, const CString& password, CString& displayName, CString& email,
                             int& errorCode) = 0;
    virtual void SetSession(const CString& userName, const CString& password, const CString& userEmail,
                            const CString& authCode) = 0;
    // SubmitPresentation under the object lock; its result.
    virtual int SubmitPresentationAs(const CPresentation& presentation, const CCachedLogin& presenter) = 0;
    // 0 once the job file is in the queue folder, else -1.
    virtual int SubmitPresentation(const CPresentation& presentation, const CCachedLogin& presenter) = 0;
    virtual bool GetPresentationUrl(CString key, CString& url, bool& fromCloud) = 0;
    virtual void ClearPresentationUrls() = 0;
    virtual CString GetSessionUserName() = 0;
    virtual bool GetLoginType(bool& enabled, CString& loginPage, CString& landingPage) = 0;
    virtual bool IsManagerAlive() = 0;
    virtual bool IsEndpointAvailable() = 0;
    virtual bool IsUploaderAlive() = 0;
    virtual void ClearSession() = 0;
    virtual CString GetLastEndpoint() = 0;
    virtual CString GetTeamId() = 0;
    virtual CString GetSessionAuthCode() = 0;
    virtual bool HasValidAuthCode() = 0;
    virtual CString GetUploaderVersion() = 0;
    virtual CString GetManagerVersion() = 0;
    virtual bool HasSession() = 0;
    virtual bool IsDefaultEndpointSslCertificateValid() = 0;
    virtual bool GetUpdateActionForClient(bool& recommended, CString& downloadUrl) = 0;
    virtual CString GetAvailableClientVersion() = 0;
    virtual bool HasContactedServerBefore() = 0;
    virtual bool HasUploadingPresentations() = 0;
    virtual void DelUploadingAndProcessingPresentations() = 0;
    virtual bool GetUserProfilesRecordSettings() = 0;
    virtual void GetCachedUserProfilesRecordSettings(CArray<CProfileCacheData>& profiles,
                                                     CArray<FolderCacheData>& folders) = 0;
};
