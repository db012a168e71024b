/*
 * Sends named tasks to the uploader over a named pipe and reads its replies. A service method
 * builds a payload, as XML or plain text, and passes it to Call(), which packs it into a Request,
 * has the pipe transact it and returns the reply's text; the method then picks its values out of
 * that text. Failures below Call() surface as an empty reply, so the methods judge success by the
 * content. The shared state is m_token: Authenticate() fills it, and the profile and upload calls
 * take the auth code from it.
 */
#include "plugin/upload_service.h"

#include "foundation/util/portavo_service.h"
#include "foundation/util/text_file.h"
#include "foundation/xml/qvx_xml_string.h"

#include "platform/win32/named_pipe.h"
#include "platform/win32/text.h"

#include <log4cxx/logger.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

namespace YarbekUploaderCommunicator {

namespace {

log4cxx::LoggerPtr UploadServiceLog()
{
    static const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("UploadService");
    return logger;
}

// How long CallNamedPipeW waits for the pipe to become available, 20 seconds; it does not limit
// the wait for the reply.
constexpr DWORD kPipeTimeoutMs = 20000;
const wchar_t kXmlDeclaration[] = L"<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// The text of element name from position on, un-escaped as ReadElementText does.
CString ReadText(QVXXmlString& xml, const wchar_t* name, int& position)
{
    CString text;
    xml.ReadElementText(name, text, position);
    return text;
}

} // namespace

// Returns 1 when a reply was read, otherwise 0. The reply is cleared first, so after a failure the
// caller does not see the text of an earlier call. CallNamedPipeW also fails when the reply is
// longer than the kMessageBytes buffer.
template <class TRequest, class TResponse>
int CQVXNamedPipe<TRequest, TResponse>::Transact(const TRequest& request, TResponse& reply)
{
    reply.Clear();
    std::string message = request.Message();
    std::vector<unsigned char> received(TResponse::kMessageBytes, 0);
    DWORD read = 0;
    const CString name = GetFullPipeName();
    if (!CallNamedPipeW(name.GetString(), message.data(), static_cast<DWORD>(message.size()), received.data(),
                        static_cast<DWORD>(received.size()), &read, kPipeTimeoutMs)) {
        LOG4CXX_DEBUG(UploadServiceLog(), "Transact(): the transaction failed, error " << GetLastError());
        return 0;
    }
    reply = TResponse::FromMessage(received.data(), read);
    return 1;
}

// After a failure this starts the service but does not send the request again: the caller still
// gets 0 and an empty reply, and a later call can find the service running. With kStartService 0
// it behaves like the base class.
template <class TRequest, class TResponse, int kStartService>
int CCorrectingNamedPipe<TRequest, TResponse, kStartService>::Transact(const TRequest& request, TResponse& reply)
{
    if (CQVXNamedPipe<TRequest, TResponse>::Transact(request, reply))
        return 1;
    if (kStartService)
        StartPortavoService(m_cancel);
    return 0;
}

// The template bodies are in this file, so the types used elsewhere must be instantiated here;
// another combination would fail at link time.
template class CQVXNamedPipe<Request, Response>;
template class CCorrectingNamedPipe<Request, Response, 1>;

CString UploadServiceTexts::BuildXmlRequest(const CString& task,
                                       const std::initializer_list<std::pair<CString, CString>>& args)
{
    QVXXmlString xml;
    xml.SetFormatting(true);
    xml.SetIndentUnit(CString());
    xml.SetText(kXmlDeclaration);
    xml.OpenElement(task);
    for (const auto& [name, value] : args) {
        // Escape() works in place, hence the copy. Only values are escaped; the task and argument
        // names go in as they are and must be valid element names.
        CString escaped = value;
        QVXXmlString::Escape(escaped);
        xml.AddElement(name, 1, escaped);
    }
    xml.CloseElement(task);
    return xml.GetText();
}

// A reply without the rsp attribute counts as a failure; the case of "OK" does not matter.
bool UploadServiceTexts::IsOkReply(const CString& reply)
{
    QVXXmlString xml;
    xml.SetText(reply);
    CString value;
    int position = 0;
    return xml.FindAttribute(L"rsp", value, position) && value.CompareNoCase(L"OK") == 0;
}

// Returns an empty string both when the payload does not fit the request and when the transaction
// fails, so callers cannot tell the two apart. The result of Transact() is not needed, as the
// pipes above leave the reply cleared on failure.
template <class TPipe, class TToken>
CString BaseCommunication<TPipe, TToken>::Call(const CString& task, const CString& payload)
{
    Request request;
    request.SetTaskName(task);
    if (!request.SetXml(payload)) {
        LOG4CXX_ERROR(UploadServiceLog(), "Call(): the request of task " << Win32::ToUtf8(task)
                                                                 << " does not fit the pipe and was not sent.");
        return CString();
    }
    Response reply;
    m_pipe->Transact(request, reply);
    return reply.Text();
}

// Returns 0 on success, 999 for an OK reply without an auth code, the reply's own err number, or
// -1 when there is no usable one. The token is replaced only on success, so a failed login keeps
// the earlier one.
template <class TPipe, class TToken>
int UploadService<TPipe, TToken>::Authenticate(const CString& userName, const CString& password, const CString& email,
                                CString& authCode, CString& displayName, CString& replyEmail)
{
    const CString reply = Call(L"Authenticate", BuildXmlRequest(L"Authenticate", {{L"username", userName},
                                                                                   {L"password", password},
                                                                                   {L"email", email}}));
    QVXXmlString xml;
    xml.SetText(reply);
    if (IsOkReply(reply)) {
        // One position runs through the three reads, so they follow the order authCode, email,
        // userDisplayName.
        int position = 0;
        authCode = ReadText(xml, L"authCode", position);
        replyEmail = ReadText(xml, L"email", position);
        displayName = ReadText(xml, L"userDisplayName", position);
        if (authCode.IsEmpty())
            return 999;
        SetAuthenticationToken(userName, email, authCode);
        return 0;
    }
    CString code;
    int position = 0;
    if (!xml.FindAttribute(L"err", code, position))
        return -1;
    // atoi gives 0 for text that is not a number, and 0 would read as success, so it becomes -1:
    // "12" returns 12, "abc" returns -1.
    const int value = std::atoi(Win32::ToUtf8(code).c_str());
    return value == 0 ? -1 : value;
}

template <class TPipe, class TToken>
int UploadService<TPipe, TToken>::SetAuthenticationToken(const CString& userName, const CString& email, const CString& authCode)
{
    m_token = std::make_unique<TToken>(TToken{userName, email, authCode});
    return 0;
}

template <class TPipe, class TToken>
void UploadService<TPipe, TToken>::ClearAuthenticationToken()
{
    m_token.reset();
}

template <class TPipe, class TToken>
CString UploadService<TPipe, TToken>::GetUserName() const
{
    return m_token ? m_token->userName : CString();
}

// A reply that is not OK leaves the caller's map as it was; otherwise the map is replaced. The
// list is either in the reply itself or in a file the reply names, whose text then takes the
// reply's place.
template <class TPipe, class TToken>
void UploadService<TPipe, TToken>::GetUserProfilesRecordSettings(std::map<CString, CString>& profiles)
{
    const CString authCode = m_token ? m_token->authCode : CString();
    CString reply = Call(L"GetUserProfilesRecordSettings",
                         BuildXmlRequest(L"GetUserProfilesRecordSettings", {{L"authCode", authCode}}));
    if (!IsOkReply(reply))
        return;
    QVXXmlString xml;
    xml.SetText(reply);
    CString fileTag = L"file";
    int position = 0;
    // fileTag goes in as the text to look for and comes back as the tag found. The check accepts
    // "file" alone or followed by attributes, and turns down longer names such as "fileName".
    if (xml.FindTagContaining(fileTag, position) && (fileTag == L"file" || fileTag.Find(L"file ") == 0)) {
        QVXXmlString tag;
        tag.SetText(fileTag);
        CString path;
        int at = 0;
        if (tag.FindAttribute(L"path", path, at))
            ReadCachedReplyFile(path, reply);
    }
    ReadProfileList(reply, profiles);
}

void UploadServiceTexts::ReadProfileList(const CString& reply, std::map<CString, CString>& profiles)
{
    QVXXmlString xml;
    xml.SetText(reply);
    int position = 0;
    CString list;
    xml.GetElementText(L"profileList", list, position);
    CString settings;
    // recordSettingsXml, when present, takes precedence over profileList.
    if (xml.GetElementText(L"recordSettingsXml", settings, position))
        list = settings;
    profiles.clear();
    QVXXmlString items;
    items.SetText(list);
    int at = 0;
    CString tagText;
    QVXXmlString inner;
    while (items.NextElement(tagText, inner, at)) {
        QVXXmlString tag;
        tag.SetText(tagText);
        int from = 0;
        CString title, description, id;
        tag.FindAttribute(L"title", title, from);
        tag.FindAttribute(L"description", description, from);
        tag.FindAttribute(L"id", id, from);
        QVXXmlString::Unescape(title);
        // The title is the key, so of two profiles with the same title the later one's id stays.
        profiles[title] = id;
    }
}

template <class TPipe, class TToken>
bool UploadService<TPipe, TToken>::IsManagerAlive()
{
    // Only the first five characters count, so more text may follow "Alive". An empty reply gives
    // false.
    return Call(L"IsManagerAlive", CString()).Left(5) == L"Alive";
}

template <class TPipe, class TToken>
CString UploadService<TPipe, TToken>::GetLastEndpoint()
{
    return Call(L"GetLastEndpoint", CString());
}

template <class TPipe, class TToken>
CString UploadService<TPipe, TToken>::GetAvailableClientVersion()
{
    return Call(L"GetAvailableClientVersion", CString());
}

template <class TPipe, class TToken>
bool UploadService<TPipe, TToken>::GetLoginType(bool& enabled, CString& loginPage, CString& landingPage)
{
    QVXXmlString xml;
    xml.SetText(Call(L"GetLoginType", CString()));
    CString login;
    int position = 0;
    xml.GetElementText(L"VorlaneLogin", login, position);
    QVXXmlString inner;
    inner.SetText(login);
    int at = 0;
    enabled = ReadText(inner, L"Enabled", at).CompareNoCase(L"true") == 0;
    // Reset before each read, so the elements may come in any order.
    at = 0;
    loginPage = ReadText(inner, L"LoginPage", at);
    at = 0;
    landingPage = ReadText(inner, L"LandingPage", at);
    return true;
}

template <class TPipe, class TToken>
bool UploadService<TPipe, TToken>::RestartUploads()
{
    // The reply is not looked at; the method returns true whatever came back.
    Call(L"RestartUploads", CString());
    return true;
}

template <class TPipe, class TToken>
bool UploadService<TPipe, TToken>::ClearPresentationUrls()
{
    Call(L"ClearPresentationUrls", CString());
    return true;
}

// fromCloud and errorCode are reset here, but url is not: it keeps the caller's value when the
// reply has no PresentationUrl part. The key is sent as plain text, not as XML.
template <class TPipe, class TToken>
bool UploadService<TPipe, TToken>::GetPresentationUrl(const CString& key, CString& url, BOOL& fromCloud, int& errorCode)
{
    fromCloud = FALSE;
    errorCode = 0;
    ReadPresentationUrlReply(Call(L"GetPresentationUrl", key), url, fromCloud, errorCode);
    return true;
}

// Splits the reply at semicolons and takes the parts in any order. For "ErrorCode=0;" the first
// part ends at 11 and start becomes 12, the length; the last pass then finds an empty part, skips
// it and sets start to 13, which ends the loop. A semicolon inside the link would cut it short.
void UploadServiceTexts::ReadPresentationUrlReply(const CString& reply, CString& url, BOOL& fromCloud, int& errorCode)
{
    static const CString kCloud = L"FromVorlaneCloud=", kUrl = L"PresentationUrl=", kError = L"ErrorCode=";
    int start = 0;
    while (start <= reply.GetLength()) {
        int end = reply.Find(L';', start);
        if (end < 0)
            end = reply.GetLength();
        const CString part = reply.Mid(start, end - start);
        // Moved on before the empty part is skipped, or the loop would stay at the same place.
        start = end + 1;
        if (part.IsEmpty())
            continue;
        if (part.Find(kCloud) >= 0)
            fromCloud = part.Mid(kCloud.GetLength()) == L"1";
        if (part.Find(kUrl) >= 0)
            url = part.Mid(kUrl.GetLength());
        if (part.Find(kError) >= 0)
            errorCode = std::atoi(Win32::ToUtf8(part.Mid(kError.GetLength())).c_str());
    }
}

template <class TPipe, class TToken>
int UploadService<TPipe, TToken>::UploadJob(const CString& jobText)
{
    const CString reply = Call(L"Upload", jobText);
    // The match is exact; any other reply, an empty one included, gives -1, which OnUploadDone()
    // treats as a failed hand-off.
    if (reply == L"SUCCESS")
        return 0;
    LOG4CXX_ERROR(UploadServiceLog(), "UploadJob(): the uploader did not take the job, reply length " << reply.GetLength());
    return -1;
}

// Without a token the job is still built and sent, with an empty auth code and user name.
template <class TPipe, class TToken>
int UploadService<TPipe, TToken>::Upload(const CString& profileId, const CRecordFileArray& files,
                                         const RecordMetaData& metadata, const CString& diagnostics)
{
    const CString authCode = m_token ? m_token->authCode : CString();
    const CString userName = m_token ? m_token->userName : CString();
    return UploadJob(BuildUploadJobText(authCode, userName, profileId, files, metadata, diagnostics, CurrentJobDate()));
}

template class BaseCommunication<CYarbekNamedPipe, CAuthenticationToken>;
template class UploadService<CYarbekNamedPipe, CAuthenticationToken>;

// The path is checked first, and a path that fails the check is not opened, which leaves text
// unchanged.
bool ReadCachedReplyFile(const CString& path, CString& text)
{
    return IsTrustedReplyFile(Win32::ToUtf8(path)) && QVXUtl::ReadTextFile(path, text, false);
}

} // namespace YarbekUploaderCommunicator
