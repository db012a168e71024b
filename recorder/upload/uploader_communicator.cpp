/*
 * Turns uploader operations into named tasks on the uploader's pipe and reads the reply text back
 * into a bool, a string or out parameters. Transact tries a task once; TransactWithRetry may start
 * the service and try again. A sign-in fills the session, whose authCode the code check and the
 * profile fetch then send, and its reply goes into the request cache, to be replayed when no
 * usable answer comes. m_lock guards the session and is released before a pipe call. The profile
 * fetch must run before the cached lists can hold server entries, as it is what writes them.
 */
#include "recorder/upload/uploader_communicator.h"

#include "recorder/upload/pipe_request.h"
#include "recorder/upload/presentation_submission.h"
#include "foundation/util/portavo_service.h"
#include "recorder/upload/reply_readers.h"
#include "recorder/upload/upload_strings.h"

#include "foundation/settings/app_locations.h"
#include "foundation/settings/request_cache.h"
#include "foundation/util/hash.h"
#include "foundation/xml/xml_escape.h"
#include "foundation/xml/xml_parser.h"
#include "platform/win32/errors.h"
#include "platform/win32/text.h"

#include <log4cxx/logger.h>

namespace {

log4cxx::LoggerPtr UploaderCommunicatorLog()
{
    // Built on the first call, so logging does not depend on the order in which static objects are
    // set up.
    static const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("UploaderCommunicator");
    return logger;
}

// Each of these two names serves as the pipe task, the root element of the payload and the request
// name in the cache. The cache write and the cache read must use the same one, or the entry is not
// found.
const wchar_t kAuthenticateTask[] = L"Authenticate";
const wchar_t kProfilesTask[] = L"GetUserProfilesRecordSettings";
// The declaration every XML payload begins with.
const wchar_t kPipeXmlDeclaration[] = L"<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

} // namespace

// Server error codes that refuse a sign-in: the cache is not asked then.
bool IsSignInRefusal(int code)
{
    // Code 6, for instance, ends the sign-in at once, while a code not listed here, such as 4 or
    // the local -1, lets a cached sign-in be tried.
    switch (code) {
    case 3:
    case 6:
    case 8:
    case 12:
    case 13:
    case 149:
        return true;
    default:
        return false;
    }
}

namespace {

// The content goes in as it stands, so callers must pass text that is already escaped, as
// MakeXmlElement produces.
CString XmlDocument(const CString& root, const CString& content)
{
    return CString(kPipeXmlDeclaration) + L"<" + root + L">" + content + L"</" + root + L">";
}

// Lower-case words for the payloads of SetEndpoint and SetIgnoreSslErrors.
// GetUpdateActionForClient sends True and False with a capital and therefore does not use this.
CString Bool(bool value)
{
    return value ? L"true" : L"false";
}

} // namespace

void MakeAuthenticateCacheKey(const CString& userName, const CString& password,
                              std::vector<std::pair<CString, CString>>& pairs)
{
    // Lower-casing lets "Ann" and "aNN" share one cache entry. The session still keeps the name as
    // it was typed.
    CString lowered = userName;
    lowered.MakeLower();
    // The key carries the hash in place of the password; another password gives another key and so
    // misses the entry.
    const CString hash = Win32::FromUtf8(QVXUtl::HashString(Win32::ToUtf8(password)));
    // In the order of the keys.
    pairs = {{L"password", hash}, {L"username", lowered}};
}

CUploaderCommunicator::CUploaderCommunicator() = default;
CUploaderCommunicator::~CUploaderCommunicator() = default;

// Does not start the service on failure, so a question such as IsUploaderAlive leaves a stopped
// service stopped.
bool CUploaderCommunicator::Transact(const CString& task, const CString& payload, CString& reply)
{
    PipeRequest request;
    request.SetTaskName(task);
    if (!payload.IsEmpty())
        request.SetXml(payload);
    PipeReply block;
    // Authenticate reads GetLastError() once this function has returned, so a step added below
    // that changes the last error would spoil what it reports.
    const bool ok = CallUploaderPipe(request, block);
    reply = block.Text();
    return ok;
}

bool CUploaderCommunicator::TransactWithRetry(const CString& task, const CString& payload, CString& reply)
{
    PipeRequest request;
    request.SetTaskName(task);
    if (!payload.IsEmpty())
        request.SetXml(payload);
    PipeReply block;
    // At most two calls with the same request. The last error must be read straight after the
    // first one fails, and the service start comes last in the condition because it has an effect.
    bool ok = CallUploaderPipe(request, block);
    // A cancelled call is the thread stopping: no service start then.
    if (!ok && GetLastError() != ERROR_CANCELLED && !IsUploaderPipeCancelled() &&
        StartPortavoService(GetUploaderPipeCancelEvent()))
        ok = CallUploaderPipe(request, block);
    reply = block.Text();
    return ok;
}

CSessionInfo CUploaderCommunicator::CopySession()
{
    CAutoLock lock(m_lock);
    return m_session;
}

bool CUploaderCommunicator::SetEndpoint(CString endpoint, bool sync)
{
    // The cache keys do not contain the endpoint, so a sign-in kept from the old server would
    // replay under the new one. Emptying comes first and holds even if the call below fails.
    DeleteCachedRequests();
    const CString payload =
        XmlDocument(L"SetEndpoint", MakeXmlElement(L"Sync", Bool(sync)) + MakeXmlElement(L"Endpoint", endpoint));
    CString reply;
    return TransactWithRetry(L"SetEndpoint", payload, reply);
}

bool CUploaderCommunicator::SetIgnoreSslErrors(bool ignore)
{
    // The payload is the bare word, without an XML document around it.
    CString reply;
    return TransactWithRetry(L"SetIgnoreSslErrors", Bool(ignore), reply);
}

bool CUploaderCommunicator::RestartUploads()
{
    CString reply;
    return TransactWithRetry(L"RestartUploads", CString(), reply);
}

void CUploaderCommunicator::RefreshEndpoints()
{
    CString reply;
    TransactWithRetry(L"RefreshEndpoints", CString(), reply);
}

bool CUploaderCommunicator::ShouldIgnoreSslErrors()
{
    CString reply;
    TransactWithRetry(L"ShouldIgnoreSslErrors", CString(), reply);
    // Exact comparison: "True" reads as false, and so does the empty reply of a failed call, which
    // leaves SSL errors respected.
    return reply == L"true";
}

int CUploaderCommunicator::Authenticate(const CString& userName, const CString& password, CString& displayName,
                                        CString& email, int& errorCode)
{
    // The email is both input and output: the caller's value is sent, and a successful reply
    // replaces it.
    const CString payload = XmlDocument(kAuthenticateTask, MakeXmlElement(L"username", userName) +
                                                               MakeXmlElement(L"password", password) +
                                                               MakeXmlElement(L"email", email));
    CString reply;
    // The caller tells an unanswered sign-in from a refused one by the last error.
    const DWORD transactionError = Transact(kAuthenticateTask, payload, reply) ? ERROR_SUCCESS : GetLastError();
    if (transactionError != ERROR_SUCCESS)
        LOG4CXX_WARN(UploaderCommunicatorLog(), "Authenticate(): the uploader did not answer, error " << transactionError);
    // Called after a failed transaction too, with an empty reply, because that is when the cached
    // sign-in is needed.
    const int result = AuthenticateFromReply(userName, password, reply, displayName, email, errorCode);
    // Logging, parsing and cache access may change the last error, so it is put back at the end.
    // It keeps the failure even when a cached sign-in makes the result 0.
    SetLastError(transactionError);
    return result;
}

int CUploaderCommunicator::AuthenticateFromReply(const CString& userName, const CString& password,
                                                 const CString& reply, CString& displayName, CString& email,
                                                 int& errorCode)
{
    // An empty user name or password keeps the sign-in out of the cache in both directions,
    // writing and reading.
    const bool cacheable = !userName.IsEmpty() && !password.IsEmpty();
    int result = 0;
    CString authCode;
    CString name;
    CString mail;
    if (ReadAuthenticateReply(reply, authCode, name, mail)) {
        displayName = name;
        email = mail;
        // An accepted reply without an authCode is no sign-in: the result becomes -1 and the cache
        // is tried next.
        if (authCode.IsEmpty()) {
            result = -1;
        } else {
            SetSession(userName, password, mail, authCode);
            if (cacheable) {
                CachedRequestPairs pairs;
                MakeAuthenticateCacheKey(userName, password, pairs);
                // The whole reply is stored, so a replay goes through the same reader as a live
                // answer.
                WriteCachedRequest(kAuthenticateTask, pairs, reply);
            }
            return 0;
        }
    } else {
        XmlParsing::CXmlParser parser(reply);
        // Zero would mean signed in to the caller, so a failed reply without a code of its own is
        // turned into -1.
        result = parser.GetResponseErrorCode();
        if (result == 0)
            result = -1;
        // Set before the cache is tried, so it still shows the server's code when a replay then
        // returns 0.
        errorCode = result;
        if (IsSignInRefusal(result))
            return result;
    }

    if (!cacheable)
        return result;
    CachedRequestPairs pairs;
    MakeAuthenticateCacheKey(userName, password, pairs);
    CString cached;
    // A miss returns the result found so far, for example 4 from the server or -1 when nobody
    // answered.
    if (ReadCachedRequest(kAuthenticateTask, pairs, cached) != 0 || cached.IsEmpty())
        return result;
    CString cachedCode;
    if (!ReadAuthenticateReply(cached, cachedCode, name, mail) || cachedCode.IsEmpty())
        return result;
    // The cached name and email reach the caller once the cached reply has proved to hold an
    // authCode.
    email = mail;
    displayName = name;
    SetSession(userName, password, mail, cachedCode);
    LOG4CXX_INFO(UploaderCommunicatorLog(), "Authenticate(): signed in from the cached sign-in");
    return 0;
}

void CUploaderCommunicator::SetSession(const CString& userName, const CString& password, const CString& userEmail,
                                       const CString& authCode)
{
    // One lock covers the four assignments, so a reader on another thread cannot get in between
    // two of them.
    CAutoLock lock(m_lock);
    m_session.userName = userName;
    m_session.password = password;
    m_session.userEmail = userEmail;
    m_session.authCode = authCode;
}

int CUploaderCommunicator::SubmitPresentationAs(const CPresentation& presentation, const CCachedLogin& presenter)
{
    // Held while the job is written, so session getters on other threads wait for that. The
    // presenter is passed in and the session stays as it is.
    CAutoLock lock(m_lock);
    return SubmitPresentation(presentation, presenter);
}

int CUploaderCommunicator::SubmitPresentation(const CPresentation& presentation, const CCachedLogin& presenter)
{
    return WritePresentationJob(presentation, presenter);
}

bool CUploaderCommunicator::GetPresentationUrl(CString key, CString& url, bool& fromCloud)
{
    // Reset first because the failure path below returns without setting it.
    fromCloud = false;
    CString reply;
    // With no answer, a link the caller already had in url is kept and counts as success; an empty
    // one gives false.
    if (!TransactWithRetry(L"GetPresentationUrl", key, reply))
        return !url.IsEmpty();
    return ReadPresentationUrlReply(reply, url, fromCloud);
}

void CUploaderCommunicator::ClearPresentationUrls()
{
    CString reply;
    TransactWithRetry(L"ClearPresentationUrls", CString(), reply);
}

CString CUploaderCommunicator::GetSessionUserName()
{
    CAutoLock lock(m_lock);
    return m_session.userName;
}

bool CUploaderCommunicator::GetLoginType(bool& enabled, CString& loginPage, CString& landingPage)
{
    CString reply;
    if (!Transact(L"GetLoginType", CString(), reply))
        return false;
    return ReadLoginTypeReply(reply, enabled, loginPage, landingPage);
}

bool CUploaderCommunicator::IsManagerAlive()
{
    CString reply;
    if (!Transact(L"IsManagerAlive", CString(), reply))
        return false;
    XmlParsing::CXmlParser parser(reply);
    // "Alive" at the start is not enough: the reply must also carry no error code.
    return parser.GetResponseErrorCode() == 0 && ReplyBeginsWith(reply, L"Alive");
}

bool CUploaderCommunicator::IsEndpointAvailable()
{
    CString reply;
    if (!Transact(L"IsEndpointAvailable", CString(), reply))
        return false;
    XmlParsing::CXmlParser parser(reply);
    return parser.GetResponseErrorCode() == 0 && ReplyBeginsWith(reply, L"True");
}

bool CUploaderCommunicator::IsUploaderAlive()
{
    CString reply;
    // A prefix test that minds letter case: "Alive and well" passes, "alive" does not.
    return Transact(L"IsUploaderAlive", CString(), reply) && ReplyBeginsWith(reply, L"Alive");
}

void CUploaderCommunicator::ClearSession()
{
    CAutoLock lock(m_lock);
    m_session = CSessionInfo();
}

CString CUploaderCommunicator::GetLastEndpoint()
{
    CString reply;
    Transact(L"GetLastEndpoint", CString(), reply);
    // A failed call gives an empty string, which the caller cannot tell from an empty answer. The
    // team id and version getters work the same way.
    return reply;
}

CString CUploaderCommunicator::GetTeamId()
{
    CString reply;
    Transact(L"GetTeamId", CString(), reply);
    return reply;
}

CString CUploaderCommunicator::GetSessionAuthCode()
{
    CAutoLock lock(m_lock);
    return m_session.authCode;
}

bool CUploaderCommunicator::HasValidAuthCode()
{
    // A copy taken under the lock, which is free again before the pipe call, so a slow uploader
    // does not block the session.
    const CString authCode = GetSessionAuthCode();
    if (authCode.IsEmpty())
        return false;
    CString reply;
    // No answer says nothing about the code, so it counts as valid; a stopped uploader does not
    // make the sign-in look expired.
    if (!Transact(L"HasValidAuthCode", XmlDocument(L"HasValidAuthCode", MakeXmlElement(L"AuthCode", authCode)),
                  reply))
        return true;
    return reply.CompareNoCase(L"true") == 0;
}

CString CUploaderCommunicator::GetUploaderVersion()
{
    CString reply;
    Transact(L"GetUploaderVersion", CString(), reply);
    return reply;
}

CString CUploaderCommunicator::GetManagerVersion()
{
    CString reply;
    Transact(L"GetManagerVersion", CString(), reply);
    return reply;
}

bool CUploaderCommunicator::HasSession()
{
    CAutoLock lock(m_lock);
    // The user name alone decides; a session with a name and no authCode still counts.
    return !m_session.userName.IsEmpty();
}

bool CUploaderCommunicator::IsDefaultEndpointSslCertificateValid()
{
    CString reply;
    return Transact(L"IsDefaultEndpointSslCertificateValid", CString(), reply) && ReplyBeginsWith(reply, L"Valid");
}

bool CUploaderCommunicator::GetUpdateActionForClient(bool& recommended, CString& downloadUrl)
{
    recommended = false;
    // The root element differs from the task name, which begins with Get; the two are not
    // interchangeable.
    const CString payload =
        XmlDocument(L"UpdateActionForClient", MakeXmlElement(L"recorderVersion", GetAppVersion()) +
                                                  MakeXmlElement(L"isPortable", IsPortableMode() ? L"True" : L"False"));
    CString reply;
    if (!Transact(L"GetUpdateActionForClient", payload, reply))
        return false;
    // True means that the uploader answered. If the server reported a failure, recommended stays
    // false and downloadUrl keeps its value.
    ReadUpdateActionReply(reply, recommended, downloadUrl);
    return true;
}

CString CUploaderCommunicator::GetAvailableClientVersion()
{
    CString reply;
    Transact(L"GetAvailableClientVersion", CString(), reply);
    return reply;
}

bool CUploaderCommunicator::HasContactedServerBefore()
{
    CString reply;
    Transact(L"HasContactedServerBefore", CString(), reply);
    return reply == L"true";
}

bool CUploaderCommunicator::HasUploadingPresentations()
{
    CString reply;
    Transact(L"HasUploadingPresentations", CString(), reply);
    // False also stands for a failed call, so it does not prove that nothing is uploading.
    return reply == L"true";
}

void CUploaderCommunicator::DelUploadingAndProcessingPresentations()
{
    CString reply;
    Transact(L"DelUploadingAndProcessingPresentations", CString(), reply);
}

bool CUploaderCommunicator::GetUserProfilesRecordSettings()
{
    const CString authCode = GetSessionAuthCode();
    if (authCode.IsEmpty())
        return false;
    CString reply;
    // The result is not looked at here: a failed call leaves the reply empty, and the response
    // check below decides.
    Transact(kProfilesTask, XmlDocument(kProfilesTask, MakeXmlElement(L"authCode", authCode)), reply);
    XmlParsing::CXmlParser parser(reply);
    if (!parser.IsResponseOk())
        return false;
    // Keyed by authCode, so the lists are found by the session that fetched them and not by
    // another one.
    WriteCachedRequest(kProfilesTask, {{L"authCode", authCode}}, reply);
    return true;
}

void CUploaderCommunicator::GetCachedUserProfilesRecordSettings(CArray<CProfileCacheData>& profiles,
                                                                CArray<FolderCacheData>& folders)
{
    // Cleared before the lookup, so a cache miss does not leave the entries of an earlier call
    // behind.
    profiles.RemoveAll();
    folders.RemoveAll();
    const CString authCode = GetSessionAuthCode();
    CString cached;
    if (ReadCachedRequest(kProfilesTask, {{L"authCode", authCode}}, cached) == 0) {
        ParseProfileList(cached, profiles);
        ParseFolderTree(cached, folders);
    }
    // Must come before LoadString, which needs the string to be registered.
    RegisterUploadStrings();
    CProfileCacheData later;
    later.title.LoadString(IDS_UPLOAD_AND_DECIDE_LATER);
    // Added last whether or not the cache had anything: one cached profile with id 5 gives the ids
    // 5 and -1.
    later.id = -1;
    later.supportsImageUploads = false;
    later.supportsVideoUploads = true;
    profiles.Add(later);
}
