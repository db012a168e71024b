#pragma once
// The service classes of the server API: one object per operation, each
// owning an API object, a reply sink and the service log. Every failed call
// is reported to the event log once, certificate errors with a diagnosis
// of the server's chain.

#include "platform/win32/cstring.h"
#include "platform/win32/types.h"
#include "uploader/api/byte_stream.h"
#include "uploader/api/http_logger.h"
#include "uploader/api/ovanta_api.h"
#include "uploader/api/rest_response_data.h"

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace XmlParsing {
class IXmlParser;
}
class ChunkReadAhead;

// An error report: where it was raised, the error code and a message.
struct ClientException {
    ClientException(WORD category, DWORD eventId, LPCTSTR file, int line, LPCTSTR function, int errorCode,
                    LPCTSTR message);
    WORD category;
    DWORD eventId;
    CString file;
    CString line;
    CString function;
    CString errorCodeText;
    int errorCode;
    CString message;
};

// The system message of a WinINet code, else "Failed to get message string
// from wininet.dll for error code %u: FormatMessage failed with error code %u".
CString FormatWinInetMessage(DWORD code);
// One event with the exception's category and id and the seven report
// strings ending in text; returns -2.
int ReportClientException(const CString& text, const ClientException& exception, WORD eventType);
// The texts of a chain's trust error and info status.
CString ChainErrorStatusText(DWORD status);
CString ChainInfoStatusText(DWORD status);
// WinINet certificate errors.
bool IsCertificateError(DWORD code);

namespace Ovanta {

inline constexpr DWORD kEventFileError = 0xC0020064;
inline constexpr DWORD kEventClientException = 0xC0020065;
inline constexpr WORD kCategoryFile = 2;
inline constexpr WORD kCategoryCertificate = 9;

class RestCommunicationException : public std::exception {
public:
    RestCommunicationException(int32_t errorCode, int32_t transport) : m_errorCode(errorCode), m_transport(transport) {}
    const char* what() const noexcept override { return "RestCommunicationException"; }
    int32_t GetErrorCode() const { return m_errorCode; }
    // 1: the code is the error of the exchange; 0: the server's error code.
    int32_t GetTransport() const { return m_transport; }

private:
    int32_t m_errorCode;
    int32_t m_transport;
};

class FileNotFoundOnServerException : public RestCommunicationException {
public:
    FileNotFoundOnServerException() : RestCommunicationException(113, 0) {}
    const char* what() const noexcept override { return "FileNotFoundOnServerException"; }
};

class PresentationCanceledException : public std::exception {
public:
    const char* what() const noexcept override { return "PresentationCanceledException"; }
};

class FileNotFoundException : public std::exception {
public:
    const char* what() const noexcept override { return "FileNotFoundException"; }
};

class FileSharingViolationException : public std::exception {
public:
    const char* what() const noexcept override { return "FileSharingViolationException"; }
};

class Client {
public:
    Client(LPCTSTR url, const ClientSettings& settings);
    virtual WORD GetEventCategory() = 0;
    virtual ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    int GetLastErrorCode() const { return m_lastApiErrorCode; }
    const ServerCertificateStatus& GetCertificateStatus() const { return m_certificateStatus; }
    COvantaApi& Api() { return *m_api; }

    // Fills the certificate status; 0, or -1 when the HEAD request failed
    // with an error that is not a certificate error.
    int GetServerCertificateInfo();

protected:
    virtual bool ReportError(const ClientException& exception, std::vector<CString>& strings);

    int CallApiMethod(LPCTSTR methodName, CString& replyText, ParameterArray* parameters, BOOL usePost,
                      BOOL requiresAuth, LPCTSTR authCode, int line);
    int CallApiGetText(LPCTSTR methodName, CString& replyText, ParameterArray* parameters, BOOL requiresAuth,
                       LPCTSTR authCode, int line);
    int CallApiGet(LPCTSTR methodName, XmlParsing::IXmlParser& parser, ParameterArray* parameters, BOOL requiresAuth,
                   LPCTSTR authCode, int line);
    int CallApiPost(LPCTSTR methodName, XmlParsing::IXmlParser& parser, ParameterArray* parameters,
                    BOOL requiresAuth, LPCTSTR authCode, int line);
    int HandleApiError(ClientException& exception);
    CString LastReplyText() const;

    COvantaApi* m_api = nullptr;
    CRestResponseData m_reply;
    CBufferByteStream m_buffer;
    CHttpLogger* m_log = nullptr;
    int m_lastApiErrorCode = -1;
    ServerCertificateStatus m_certificateStatus;
};

class Auth : public Client {
public:
    using Client::Client;
    WORD GetEventCategory() override { return 5; }
    int Authenticate(const CString& userName, const CString& password, CString& email, CString& authCode,
                     CString& userDisplayName);
    int IsValidAuthCode(const CString& authCode, bool& isValid);
};

class Info : public Client {
public:
    using Client::Client;
    WORD GetEventCategory() override { return 6; }
    int Alive(const CString& url, bool force, CString& aliveText);
    int Version(CString& version);
    int ClientVersion(CString& clientVersion);
    int GetLoginType(const CString& url, CString& replyText);
    int GetUpdateActionForClient(CString& replyText, const CString& recorderVersion, const CString& isPortable);
};

class Endpoint : public Client {
public:
    using Client::Client;
    WORD GetEventCategory() override { return 7; }
    int GetEndpoint(CString& endpoint);
    int GetAllEndpoints(std::vector<CString>& endpoints, CString& redirectTo);
};

class Profile : public Client {
public:
    using Client::Client;
    WORD GetEventCategory() override { return 10; }
    int GetUserProfilesRecordSettings(const CString& authCode, CString& replyText);
};

class Presentation : public Client {
public:
    using Client::Client;
    WORD GetEventCategory() override { return 3; }
    int Create(const CString& authCode, const CString& profileId, const CString& presenterName,
               const CString& presenterEmail, const CString& presentationTitle,
               const CString& presentationDescription, const CString& numFiles,
               const CString& presentationStartTime, const CString& presentationDuration,
               const CString& presentationMaxResolution, const CString& startTrimPoint,
               const CString& endTrimPoint, const CString& presentationUniqueId, const CString& folderHash,
               const CString& transcriptionOption, bool isBatchUpload, const CString& diagnostics,
               CString& presentationId, CString& presentationUrl, bool& isCloud, int& status);
    // action: 0 Reupload, 1 HoldOnToIt, 2 DeleteIt; other texts leave it.
    int Cancel(const CString& authCode, const CString& presentationId, int& action);
    int GetUploaderActionForPresentation(const CString& authCode, const CString& presentationId, int& action);

private:
    int UploaderActionCall(LPCTSTR method, LPCTSTR operation, const CString& authCode,
                           const CString& presentationId, int& action, int line);
};

// Grows, shrinks and freezes the chunk size of one upload.
class ChunkSizeController {
public:
    static constexpr DWORD kMaxSize = 0x400000;
    static constexpr DWORD kMinSize = 0x20000;
    static constexpr DWORD kGrowAfter = 5;
    static constexpr int64_t kFreezeSeconds = 7200;
    static constexpr DWORD kMaxFailures = 5;
    // A size of 0 or less becomes 4194304.
    explicit ChunkSizeController(int32_t defaultSize);
    // outcome 0: good chunk, 1: failed, 2: timed out. Throws std::exception
    // at the sixth failure in a row.
    DWORD Next(int outcome);
    DWORD Size() const { return m_size; }

private:
    DWORD m_size;
    DWORD m_failures = 0;
    DWORD m_successes = 0;
    bool m_growthAllowed = true;
    int64_t m_timeoutTime = 0;
};

class File : public Client {
public:
    File(const CString& path, LPCTSTR url, const ClientSettings& settings);
    WORD GetEventCategory() override { return 4; }
    int Create(const CString& authCode, const CString& presentationId, const CString& filePath,
               const CString& fileSequence, const CString& fileDuration, const CString& fileType,
               const CString& fileWidth, const CString& fileHeight, CString& fileId);
    // 0 when the server holds the whole file, -1 on cancel or failure.
    // Throws FileNotFoundException, FileSharingViolationException and
    // PresentationCanceledException.
    int Upload(const CString& authCode, IByteStream* source, const CString& fileId, int32_t defaultChunkSize,
               const volatile BYTE* cancelFlag);
    ULONGLONG GetCurrentFileSize(const CString& fileId, const CString& authCode);
    // The server's new size: offset plus the bytes it took.
    ULONGLONG AppendData(const CString& fileId, ULONGLONG offset, DWORD count, IByteStream* source,
                         const CString& authCode);
    [[noreturn]] void ThrowAppropriateExceptionForErrorCode(int code);

protected:
    bool ReportError(const ClientException& exception, std::vector<CString>& strings) override;

private:
    DWORD OpenSource(IByteStream* source);
    void LogVerbose(LPCTSTR text);
    // AppendData with the chunk taken from ahead when it holds it, and the
    // next nextCount bytes read ahead while the chunk is on its way.
    ULONGLONG AppendChunk(const CString& fileId, ULONGLONG offset, DWORD count, IByteStream* source,
                          const CString& authCode, ChunkReadAhead& ahead, DWORD nextCount);

    CString m_path;
};

} // namespace Ovanta

// One line of the service log (Portavo.log) through a logger made for it.
void WriteServiceLogLine(const CString& text);
