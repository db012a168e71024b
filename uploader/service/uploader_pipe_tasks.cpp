// The dispatcher of pipe requests and the handlers of the 28 pipe tasks.

#include "uploader/service/uploader.h"

#include "foundation/presentation/upload_job.h"
#include "foundation/xml/xml_parser.h"
#include "platform/win32/text.h"
#include "uploader/api/ovanta_client.h"
#include "uploader/service/event_log.h"
#include "foundation/util/uploader_pipe.h"
#include "uploader/service/uploader_config.h"
#include "uploader/service/uploader_replies.h"

#include <log4cxx/logger.h>

#include <string_view>

namespace {

// Initialised on the first call and exactly once, even when several threads get here together,
// since C++ guards function-local statics.
log4cxx::LoggerPtr UploaderPipeTasksLog()
{
    static const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("UploaderPipe");
    return logger;
}

using TaskHandler = void (Uploader::*)(const PipeRequest&, PipeReply&);

struct PipeTask {
    // Views a string literal, so it stays valid for the whole run.
    std::u16string_view name;
    TaskHandler handler; // none: the reply stays empty
};

// In the order the dispatcher compares them.
const PipeTask kPipeTasks[] = {
    {u"IsManagerAlive", &Uploader::TaskIsManagerAlive},
    {u"GetLoginType", &Uploader::TaskGetLoginType},
    {u"IsEndpointAvailable", &Uploader::TaskIsEndpointAvailable},
    {u"Authenticate", &Uploader::TaskAuthenticate},
    {u"GetUserProfilesRecordSettings", &Uploader::TaskGetUserProfilesRecordSettings},
    {u"Upload", &Uploader::TaskUpload},
    {u"SetIgnoreSslErrors", &Uploader::TaskSetIgnoreSslErrors},
    {u"RestartUploads", &Uploader::TaskRestartUploads},
    {u"ShouldIgnoreSslErrors", &Uploader::TaskShouldIgnoreSslErrors},
    {u"RefreshEndpoints", &Uploader::TaskRefreshEndpoints},
    {u"SetEndpoint", &Uploader::TaskSetEndpoint},
    {u"IsUploaderAlive", &Uploader::TaskIsUploaderAlive},
    {u"GetLastEndpoint", &Uploader::TaskGetLastEndpoint},
    {u"GetTeamId", &Uploader::TaskGetTeamId},
    {u"SetTeamId", &Uploader::TaskSetTeamId},
    {u"GetUploaderVersion", &Uploader::TaskGetUploaderVersion},
    {u"HasValidAuthCode", &Uploader::TaskHasValidAuthCode},
    {u"GetManagerVersion", &Uploader::TaskGetManagerVersion},
    {u"IsDefaultEndpointSslCertificateValid", &Uploader::TaskIsDefaultEndpointSslCertificateValid},
    {u"GetUpdateActionForClient", &Uploader::TaskGetUpdateActionForClient},
    {u"GetAvailableClientVersion", &Uploader::TaskGetAvailableClientVersion},
    {u"GetFlexibleAPIVersion", &Uploader::TaskGetFlexibleAPIVersion},
    {u"UsageData", nullptr},
    {u"GetPresentationUrl", &Uploader::TaskGetPresentationUrl},
    {u"ClearPresentationUrls", &Uploader::TaskClearPresentationUrls},
    {u"HasContactedServerBefore", &Uploader::TaskHasContactedServerBefore},
    {u"HasUploadingPresentations", &Uploader::TaskHasUploadingPresentations},
    {u"DelUploadingAndProcessingPresentations", &Uploader::TaskDelUploadingAndProcessingPresentations},
};

// The payload as an XML document; values of a malformed one read as empty.
class PayloadXml {
public:
    // The result of LoadXml() is not kept: a handler sees a malformed payload and a missing
    // element alike, as an empty value.
    explicit PayloadXml(const PipeRequest& request) { m_parser.LoadXml(request.PayloadText()); }
    CString Value(const wchar_t* path)
    {
        CString value;
        if (!m_parser.GetValue(path, value))
            value.Empty();
        return value;
    }

private:
    XmlParsing::CXmlParser m_parser;
};

// The length test comes first, so the loop reads just the four characters that are there. Setting
// bit 0x20 folds ASCII capitals: 'T' is 0x54 and becomes 0x74, 't'. "tRUE" is therefore true,
// while "1", "yes" and " true" are false.
bool IsTrueText(std::string_view text)
{
    if (text.size() != 4)
        return false;
    for (std::size_t i = 0; i < 4; ++i)
        if ((text[i] | 0x20) != "true"[i])
            return false;
    return true;
}

// Lower case is part of the reply format here; TaskIsEndpointAvailable() spells its own "True" and
// "False" with capitals.
const wchar_t* TrueFalse(bool value)
{
    return value ? L"true" : L"false";
}

// The polls of the wait for the endpoint refresh to take its request.
constexpr DWORD kResetPoll = 100;
// Bounds the wait in TaskSetEndpoint(): 302 sleeps of 100 add up to 30,200 in the unit of
// SleepOrStop(), after which the handler returns even if the event is still set.
constexpr int kResetPolls = 302;

} // namespace

// Finds the handler by an exact comparison of the name, so case and trailing blanks count. It runs
// on the caller's thread, and a slow handler delays the reply.
void Uploader::DispatchPipeTask(const PipeRequest& request, PipeReply& reply)
{
    // Handlers append to the reply or leave it alone, so text from an earlier request would
    // otherwise end up in this one.
    reply.Clear();
    for (const PipeTask& task : kPipeTasks) {
        if (task.name != request.taskName)
            continue;
        LOG4CXX_DEBUG(UploaderPipeTasksLog(), "DispatchPipeTask(): " << Win32::ToUtf8(request.TaskName()));
        // A task without a handler is still a known one: it gets an empty reply, not the "Unknown
        // task" text below.
        if (task.handler)
            (this->*task.handler)(request, reply);
        return;
    }
    LOG4CXX_INFO(UploaderPipeTasksLog(), "DispatchPipeTask(): unknown task " << Win32::ToUtf8(request.TaskName()));
    reply.Append(L"Unknown task: " + request.TaskName());
}

// Asks the default endpoint first, and if that fails lets EnsureAvailableDefaultEndpoint() settle
// on another and asks again. The default is read anew for each check because that call may have
// changed it.
void Uploader::TaskIsManagerAlive(const PipeRequest&, PipeReply& reply)
{
    bool alive = CheckManagerAlive(GetDefaultEndpoint(), false) == 0;
    // One round at most: the refresh may mark endpoints reachable meanwhile.
    std::vector<CString> endpoints;
    m_endpoints.GetEndpoints(endpoints);
    // The size of the list bounds the loop: with two endpoints there are at most three checks, one
    // above and two here. It ends earlier once an endpoint answers or none is marked reachable.
    for (std::size_t tried = 0; !alive && tried < endpoints.size() && EnsureAvailableDefaultEndpoint() == 0; ++tried)
        alive = CheckManagerAlive(GetDefaultEndpoint(), false) == 0;
    reply.Append(alive ? L"Alive" : L"Dead");
}

void Uploader::TaskGetLoginType(const PipeRequest&, PipeReply& reply)
{
    const DWORD waited = WaitForSingleObject(m_loginSettingsMutex, INFINITE);
    // WAIT_ABANDONED also makes this thread the owner, so the settings are read and the mutex
    // released as usual. After any other result the mutex is not held, and the reply stays empty.
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED)
        return;
    const CString text = m_settings.LoginSettings;
    ReleaseMutex(m_loginSettingsMutex);
    reply.Append(text);
}

void Uploader::TaskIsEndpointAvailable(const PipeRequest&, PipeReply& reply)
{
    // Asks for a refresh without waiting for it. The answer is what the endpoint list says at this
    // moment, so what the refresh finds may show only in a later request.
    SetEvent(m_refreshEvent);
    reply.Append(m_endpoints.IsEndpointUnavailable(GetDefaultEndpoint()) == 0 ? L"True" : L"False");
}

// Tries the server first, then the cached sign-in, and appends a fail reply when neither gave a
// result of 0. ShouldUseCachedSignIn() sees both the result and the error code, which lets a
// refusal by the server stay a refusal while a server that cannot be reached falls back to the
// cache.
void Uploader::TaskAuthenticate(const PipeRequest& request, PipeReply& reply)
{
    PayloadXml payload(request);
    const CString userName = payload.Value(L"/Authenticate/username/text()");
    const CString password = payload.Value(L"/Authenticate/password/text()");
    CString email = payload.Value(L"/Authenticate/email/text()");
    // Stays 0 when no endpoint is reachable and the server is never asked; the fail reply then
    // carries code 0.
    int errorCode = 0;
    int result = EnsureAvailableDefaultEndpoint();
    const bool reachable = result == 0;
    if (reachable)
        result = AuthenticateOnServer(userName, password, email, reply, errorCode);
    if (ShouldUseCachedSignIn(result, errorCode))
        result = AuthenticateFromCache(userName, password, email, reply);
    if (result != 0) {
        if (reachable)
            LOG4CXX_WARN(UploaderPipeTasksLog(), "TaskAuthenticate(): the server did not sign the user in, error " << errorCode);
        else
            LOG4CXX_WARN(UploaderPipeTasksLog(), "TaskAuthenticate(): no endpoint is marked reachable and no sign-in is cached");
        AppendFailReply(reply, errorCode);
    }
}

void Uploader::TaskGetUserProfilesRecordSettings(const PipeRequest& request, PipeReply& reply)
{
    PayloadXml payload(request);
    const CString authCode = payload.Value(L"/GetUserProfilesRecordSettings/authCode/text()");
    // The auth code is part of the cache key, so a stored answer is found only for the code it was
    // fetched with.
    const CachedRequestParameters parameters{{L"authCode", authCode}};
    int errorCode = 0;
    if (EnsureAvailableDefaultEndpoint() == 0) {
        Ovanta::Profile call(GetDefaultEndpoint(), m_clientSettings);
        CString text;
        const int result = call.GetUserProfilesRecordSettings(authCode, text);
        errorCode = call.GetLastErrorCode();
        if (result == 0) {
            StoreAndReplyProfiles(reply, kProfilesRequest, parameters, text);
            return;
        }
    }
    CString cached;
    // A cached answer takes the same way out as a fresh one, so the client gets the same form of
    // reply, inline or as a file reference, online and offline.
    if (ReadCachedReply(kProfilesRequest, parameters, cached) == 0)
        StoreAndReplyProfiles(reply, kProfilesRequest, parameters, cached);
    else
        AppendFailReply(reply, errorCode);
}

void Uploader::TaskUpload(const PipeRequest& request, PipeReply& reply)
{
    CUploadJob job;
    // The job is written only if the payload parses. The event follows the file, so that a worker
    // woken by it finds the job.
    if (job.LoadFromText(request.payload) && WriteJobFile(job) == 0) {
        SetEvent(m_writeEvent);
        reply.Append(L"SUCCESS");
        return;
    }
    LOG4CXX_WARN(UploaderPipeTasksLog(), "TaskUpload(): no job file created");
    ReportJobEvent(EVT_JOB_WRITE_FAILED, EVENTLOG_ERROR_TYPE, m_settings.QueuedPresentations);
    reply.Append(L"FAILED TO CREATE JOB FILE");
}

void Uploader::TaskSetIgnoreSslErrors(const PipeRequest& request, PipeReply&)
{
    const bool ignore = IsTrueText(request.payload);
    // The two copies have to change together: m_settings answers the pipe tasks, m_clientSettings
    // goes with the calls to the server.
    m_settings.IgnoreSslCertificateErrors = ignore;
    m_clientSettings.ignoreCertificateErrors = ignore;
    // Stores the text as received, not the flag made from it: "1" is written as "1" although it
    // leaves the flag false.
    WriteConfigValue(L"IgnoreSslCertificateErrors", request.PayloadText());
}

void Uploader::TaskRestartUploads(const PipeRequest&, PipeReply&)
{
    // Set before the event; a worker that wakes up first could otherwise miss the request.
    m_restartFlag = 1;
    SetEvent(m_writeEvent);
}

void Uploader::TaskShouldIgnoreSslErrors(const PipeRequest&, PipeReply& reply)
{
    reply.Append(TrueFalse(m_settings.IgnoreSslCertificateErrors));
}

void Uploader::TaskRefreshEndpoints(const PipeRequest&, PipeReply&)
{
    // Marks an explicit request for a refresh. Other tasks set the same event without this flag,
    // so it must be in place before the event is.
    m_refreshRequested = true;
    SetEvent(m_refreshEvent);
}

void Uploader::TaskSetEndpoint(const PipeRequest& request, PipeReply&)
{
    PayloadXml payload(request);
    const CString endpoint = payload.Value(L"/SetEndpoint/Endpoint/text()");
    const CString sync = payload.Value(L"/SetEndpoint/Sync/text()");
    SetLastEndpoint(endpoint);
    m_endpoints.ResetToEndpoint(endpoint);
    WriteConfigValue(L"DefaultEndpoint", endpoint);
    // The flag belongs to the endpoint used so far, so a change of endpoint takes it back in
    // memory and in the configuration.
    m_settings.HasContactedServerBefore = false;
    WriteConfigValue(L"HasContactedServerBefore", L"false");
    // Comes after the new endpoint is in place, so that the refresh works on it. The polling below
    // needs a manual-reset event: a successful wait on an auto-reset one would itself reset it and
    // look like a finished refresh.
    SetEvent(m_refreshEvent);
    // A missing Sync element reads as empty and means no wait.
    if (sync.CompareNoCase(L"true") != 0)
        return;
    // The refresh resets the event once it has done the refresh; a stop ends the wait.
    for (int polls = 0; polls < kResetPolls && WaitForSingleObject(m_refreshEvent, 0) == WAIT_OBJECT_0; ++polls)
        if (SleepOrStop(kResetPoll))
            return;
}

void Uploader::TaskIsUploaderAlive(const PipeRequest&, PipeReply& reply)
{
    reply.Append(L"Alive");
}

void Uploader::TaskGetLastEndpoint(const PipeRequest&, PipeReply& reply)
{
    const CString last = GetLastEndpoint();
    // Until a last endpoint is set, the default one stands in for it.
    reply.Append(last.IsEmpty() ? GetDefaultEndpoint() : last);
}

void Uploader::TaskGetTeamId(const PipeRequest&, PipeReply& reply)
{
    std::lock_guard<std::mutex> lock(m_teamIdLock);
    reply.Append(m_settings.TeamId);
}

void Uploader::TaskSetTeamId(const PipeRequest& request, PipeReply&)
{
    const CString teamId = request.PayloadText();
    {
        // The lock covers the assignment alone, so TaskGetTeamId() does not have to wait for the
        // configuration to be written.
        std::lock_guard<std::mutex> lock(m_teamIdLock);
        m_settings.TeamId = teamId;
    }
    WriteConfigValue(L"TeamId", teamId);
}

void Uploader::TaskGetUploaderVersion(const PipeRequest&, PipeReply& reply)
{
    reply.Append(m_settings.XMLAPIVersion);
}

// An empty code is invalid without asking the server. Any other counts as valid unless a call that
// went through says no, so a server that is down does not sign users out.
void Uploader::TaskHasValidAuthCode(const PipeRequest& request, PipeReply& reply)
{
    PayloadXml payload(request);
    const CString authCode = payload.Value(L"/HasValidAuthCode/AuthCode/text()");
    bool valid = false;
    if (!authCode.IsEmpty()) {
        // A call that fails keeps the code valid.
        valid = true;
        Ovanta::Auth call(GetDefaultEndpoint(), m_clientSettings);
        bool answer = true;
        if (call.IsValidAuthCode(authCode, answer) == 0)
            valid = answer;
    }
    reply.Append(TrueFalse(valid));
}

void Uploader::TaskGetManagerVersion(const PipeRequest&, PipeReply& reply)
{
    CString version;
    // The server is asked during the request; the reply is whatever this call leaves in version,
    // which starts out empty.
    GetServerVersion(GetDefaultEndpoint(), version);
    reply.Append(version);
}

void Uploader::TaskIsDefaultEndpointSslCertificateValid(const PipeRequest&, PipeReply& reply)
{
    // Fetched before m_sharedLock is taken, which keeps the work of GetDefaultEndpoint() out of
    // the locked section.
    const CString endpoint = GetDefaultEndpoint();
    bool valid;
    {
        std::lock_guard<std::mutex> lock(m_sharedLock);
        valid = m_certificateStatus[endpoint].valid;
    }
    // The || binds tighter than the ?:, so ignoring certificate errors makes any certificate
    // "Valid".
    reply.Append(valid || m_settings.IgnoreSslCertificateErrors ? L"Valid" : L"Invalid");
}

void Uploader::TaskGetUpdateActionForClient(const PipeRequest& request, PipeReply& reply)
{
    PayloadXml payload(request);
    // The root element is UpdateActionForClient, without the "Get" of the task name; in the other
    // XML payloads read here the root equals the task name.
    const CString recorderVersion = payload.Value(L"/UpdateActionForClient/recorderVersion/text()");
    const CString portable = payload.Value(L"/UpdateActionForClient/isPortable/text()");
    GetUpdateActionForClient(GetDefaultEndpoint(), recorderVersion, portable, reply);
}

void Uploader::TaskGetAvailableClientVersion(const PipeRequest&, PipeReply& reply)
{
    CString version;
    GetAvailableClientVersion(GetDefaultEndpoint(), version);
    reply.Append(version);
}

void Uploader::TaskGetFlexibleAPIVersion(const PipeRequest&, PipeReply& reply)
{
    reply.Append(m_settings.FlexibleAPI);
}

// The payload is the bare key, not XML. The first result whose key matches, regardless of case, is
// answered; without a match the reply stays empty.
void Uploader::TaskGetPresentationUrl(const PipeRequest& request, PipeReply& reply)
{
    const CString key = request.PayloadText();
    std::lock_guard<std::mutex> lock(m_presentationResultsLock);
    for (const PRES_CREATE_RESULT& result : m_presentationResults) {
        if (result.key.CompareNoCase(key) != 0)
            continue;
        CString text;
        // A result with error code 0 that is not from the cloud reads
        // "ErrorCode=0;FromVorlaneCloud=0;PresentationUrl=<url>;", with the last semicolon
        // included.
        text.Format(L"ErrorCode=%d;FromVorlaneCloud=%d;PresentationUrl=%s;", result.errorCode,
                    result.isCloud ? 1 : 0, result.url.GetString());
        reply.Append(text);
        return;
    }
}

void Uploader::TaskClearPresentationUrls(const PipeRequest&, PipeReply&)
{
    std::lock_guard<std::mutex> lock(m_presentationResultsLock);
    // Runs with m_presentationResultsLock held and so must not lock it again: a std::mutex cannot
    // be taken twice by one thread.
    ClearPresentationResults();
}

void Uploader::TaskHasContactedServerBefore(const PipeRequest&, PipeReply& reply)
{
    // The flag is read before the event is set, so the refresh started by this request cannot
    // change its answer.
    reply.Append(TrueFalse(m_settings.HasContactedServerBefore));
    SetEvent(m_refreshEvent);
}

void Uploader::TaskHasUploadingPresentations(const PipeRequest&, PipeReply& reply)
{
    std::vector<CString> names;
    // A search that fails counts as no jobs.
    const bool found = FindJobFiles(names) == 0 && !names.empty();
    reply.Append(TrueFalse(found));
}

void Uploader::TaskDelUploadingAndProcessingPresentations(const PipeRequest&, PipeReply&)
{
    // Both flags must be set before the event, so that the worker sees them when it wakes. The
    // reply does not wait for the deletion.
    m_restartFlag = 1;
    m_deleteFlag = true;
    SetEvent(m_writeEvent);
}
