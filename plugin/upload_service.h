#pragma once
// The plug-in's client of the uploader's pipe: one transaction per call, a
// failed one starts the uploader's service, and the upload service offering
// one operation per pipe task.

#include "foundation/util/uploader_pipe.h"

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

class UploadService {
public:
    UploadService();
    ~UploadService();
    UploadService(const UploadService&) = delete;
    UploadService& operator=(const UploadService&) = delete;

    // 0 signed in, 999 an OK reply without auth code, else the reply's error
    // code (-1 when it has none or 0).
    int Authenticate(const CString& userName, const CString& password, const CString& email, CString& authCode,
                     CString& displayName, CString& replyEmail);
    int SetAuthenticationToken(const CString& userName, const CString& email, const CString& authCode);
    void ClearAuthenticationToken();
    // Empty without a token.
    CString GetUserName() const;
    const CAuthenticationToken* GetToken() const { return m_token.get(); }

    // Fills profiles (title to id); left as it was when the reply is not OK.
    void GetUserProfilesRecordSettings(std::map<CString, CString>& profiles);
    bool IsManagerAlive();
    CString GetLastEndpoint();
    CString GetAvailableClientVersion();
    bool GetLoginType(bool& enabled, CString& loginPage, CString& landingPage);
    bool RestartUploads();
    bool ClearPresentationUrls();
    bool GetPresentationUrl(const CString& key, CString& url, BOOL& fromCloud, int& errorCode);
    // Sends a job text; 0 only for the reply "SUCCESS", else -1.
    int UploadJob(const CString& jobText);

    CYarbekNamedPipe& Pipe() { return *m_pipe; }

    // The XML payload of task: the declaration, <task>, one escaped element
    // per argument, </task>, each line ending in "\n".
    static CString BuildXmlRequest(const CString& task, const std::initializer_list<std::pair<CString, CString>>& args);
    // The reply's first attribute value after "rsp" is "OK" (any case).
    static bool IsOkReply(const CString& reply);
    // The reply readers: the profile list (map emptied, then title to id)
    // and the parts of a presentation-URL reply.
    static void ReadProfileList(const CString& reply, std::map<CString, CString>& profiles);
    static void ReadPresentationUrlReply(const CString& reply, CString& url, BOOL& fromCloud, int& errorCode);

private:
    // One transaction. A payload too large for the pipe is not sent: the
    // reply is empty then, as after a failed transaction.
    CString Call(const CString& task, const CString& payload);

    std::unique_ptr<CYarbekNamedPipe> m_pipe;
    std::unique_ptr<CAuthenticationToken> m_token;
};

// Reads the text of the file a too-long reply names: only a regular file
// directly in a "CachedRequests" folder, both owned by the pipe folder's
// owner or root, of at most 16 MiB. False leaves text unchanged.
bool ReadCachedReplyFile(const CString& path, CString& text);

} // namespace YarbekUploaderCommunicator
