#pragma once
// The plug-in's client of the uploader's pipe: one transaction per call, a
// failed one starts the uploader's service, and the upload service offering
// one operation per pipe task.

#include "foundation/util/uploader_pipe.h"
#include "plugin/upload_submission.h"

#include "platform/win32/cstring.h"
#include "platform/win32/types.h"

#include <map>
#include <memory>

namespace YarbekUploaderCommunicator {

using Request = PipeRequest;
using Response = PipeReply;

template <class TRequest, class TResponse>
class CQVXNamedPipe {
public:
    virtual ~CQVXNamedPipe() = default;
    // One transaction; nonzero on success. A failure leaves reply empty.
    virtual int Transact(const TRequest& request, TResponse& reply);
    virtual CString GetServerName() const { return L"."; }
    virtual CString GetPipeName() const = 0;
    virtual CString GetFullPipeName() const { return L"\\\\" + GetServerName() + L"\\pipe\\" + GetPipeName(); }
};

// A failed transaction starts the uploader's service once; the request is
// not repeated.
template <class TRequest, class TResponse, int kStartService>
class CCorrectingNamedPipe : public CQVXNamedPipe<TRequest, TResponse> {
public:
    int Transact(const TRequest& request, TResponse& reply) override;
    // Ends the waits of a service start (null: none).
    void SetCancelEvent(HANDLE event) { m_cancel = event; }

private:
    HANDLE m_cancel = nullptr;
};

class CYarbekNamedPipe : public CCorrectingNamedPipe<Request, Response, 1> {
public:
    CString GetPipeName() const override { return L"OvantaPortavo"; }
};

struct CAuthenticationToken {
    CString userName;
    CString email;
    CString authCode;
};

// The reply of GetPresentationUrl.
struct PresentationUrlReply {
    CString url;
    bool fromCloud = false;
    int errorCode = 0;
};

// The upload service's operations, one per pipe task, over the job's file
// list and metadata types.
template <class TFileArray, class TMetaData>
class ICommunicate {
public:
    virtual ~ICommunicate() = default;
    // 0 signed in, 999 an OK reply without auth code, else the reply's error
    // code (-1 when it has none or 0).
    virtual int Authenticate(const CString& userName, const CString& password, const CString& email,
                             CString& authCode, CString& displayName, CString& replyEmail) = 0;
    virtual int SetAuthenticationToken(const CString& userName, const CString& email, const CString& authCode) = 0;
    // 0 only when the uploader took the job, else -1.
    virtual int Upload(const CString& profileId, const TFileArray& files, const TMetaData& metadata,
                       const CString& diagnostics) = 0;
    // Empty without a token.
    virtual CString GetUserName() const = 0;
    // Fills profiles (title to id); left as it was when the reply is not OK.
    virtual void GetUserProfilesRecordSettings(std::map<CString, CString>& profiles) = 0;
    virtual bool IsManagerAlive() = 0;
    virtual void ClearAuthenticationToken() = 0;
    virtual CString GetLastEndpoint() = 0;
    virtual CString GetAvailableClientVersion() = 0;
    virtual bool GetLoginType(bool& enabled, CString& loginPage, CString& landingPage) = 0;
    virtual bool RestartUploads() = 0;
    virtual bool ClearPresentationUrls() = 0;
    virtual bool GetPresentationUrl(const CString& key, CString& url, BOOL& fromCloud, int& errorCode) = 0;
};

// The pipe (owned, made with the service) and the sign-in token (owned, may
// be absent), with the one transaction every operation makes.
template <class TPipe, class TToken>
class BaseCommunication {
public:
    BaseCommunication() : m_pipe(std::make_unique<TPipe>()) {}
    virtual ~BaseCommunication() = default;
    BaseCommunication(const BaseCommunication&) = delete;
    BaseCommunication& operator=(const BaseCommunication&) = delete;

    TPipe& Pipe() { return *m_pipe; }
    const TToken* GetToken() const { return m_token.get(); }

protected:
    // One transaction. A payload too large for the pipe is not sent: the
    // reply is empty then, as after a failed transaction.
    CString Call(const CString& task, const CString& payload);

    std::unique_ptr<TPipe> m_pipe;
    std::unique_ptr<TToken> m_token;
};

// The texts of the pipe tasks: requests built, replies read.
struct UploadServiceTexts {
    // The XML payload of task: the declaration, <task>, one escaped element
    // per argument, </task>, each line ending in "\n".
    static CString BuildXmlRequest(const CString& task, const std::initializer_list<std::pair<CString, CString>>& args);
    // The reply's first attribute value after "rsp" is "OK" (any case).
    static bool IsOkReply(const CString& reply);
    // The reply readers: the profile list (map emptied, then title to id)
    // and the parts of a presentation-URL reply.
    static void ReadProfileList(const CString& reply, std::map<CString, CString>& profiles);
    static void ReadPresentationUrlReply(const CString& reply, CString& url, BOOL& fromCloud, int& errorCode);
};

template <class TPipe, class TToken>
class UploadService : public ICommunicate<CRecordFileArray, RecordMetaData>,
                      public BaseCommunication<TPipe, TToken>,
                      public UploadServiceTexts {
public:
    int Authenticate(const CString& userName, const CString& password, const CString& email, CString& authCode,
                     CString& displayName, CString& replyEmail) override;
    int SetAuthenticationToken(const CString& userName, const CString& email, const CString& authCode) override;
    int Upload(const CString& profileId, const CRecordFileArray& files, const RecordMetaData& metadata,
               const CString& diagnostics) override;
    CString GetUserName() const override;
    void GetUserProfilesRecordSettings(std::map<CString, CString>& profiles) override;
    bool IsManagerAlive() override;
    void ClearAuthenticationToken() override;
    CString GetLastEndpoint() override;
    CString GetAvailableClientVersion() override;
    bool GetLoginType(bool& enabled, CString& loginPage, CString& landingPage) override;
    bool RestartUploads() override;
    bool ClearPresentationUrls() override;
    bool GetPresentationUrl(const CString& key, CString& url, BOOL& fromCloud, int& errorCode) override;

    // Sends a job text; 0 only for the reply "SUCCESS", else -1 (logged).
    int UploadJob(const CString& jobText);

private:
    using Base = BaseCommunication<TPipe, TToken>;
    using Base::Call;
    using Base::m_token;
};

// The service the plug-in's controller holds.
using PluginUploadService = UploadService<CYarbekNamedPipe, CAuthenticationToken>;
extern template class BaseCommunication<CYarbekNamedPipe, CAuthenticationToken>;
extern template class UploadService<CYarbekNamedPipe, CAuthenticationToken>;

// Reads the text of the file a too-long reply names: only a regular file
// directly in a "CachedRequests" folder, both owned by the pipe folder's
// owner or root, of at most 16 MiB. False leaves text unchanged.
bool ReadCachedReplyFile(const CString& path, CString& text);

} // namespace YarbekUploaderCommunicator
