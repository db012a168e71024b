// The uploader's server calls for jobs: endpoint resolution, job sign-in,
// the server's action for a known presentation, and creating a job's
// presentation and files.

#include "uploader/service/uploader.h"

#include "foundation/presentation/upload_job.h"
#include "platform/win32/text.h"
#include "uploader/api/ovanta_client.h"
#include "uploader/service/uploader_config.h"

#include <cstdio>
#include <ctime>
#include <string>

namespace {

CString Decimal(long long value)
{
    return Win32::FromUtf8(std::to_string(value));
}

// Gives 0 for empty text, for text that does not start with a number and for values outside int,
// where std::stoi throws. Trailing characters are ignored, so "12ab" gives 12.
int IntegerOf(const CString& text)
{
    try {
        return text.IsEmpty() ? 0 : std::stoi(Win32::ToUtf8(text));
    } catch (const std::exception&) {
        return 0;
    }
}

// How long an endpoint stays held off after a certificate failure, counted from the stored failure
// time.
constexpr double kCertificateHoldOffMinutes = 30.0;

} // namespace

CString Uploader::GetLastEndpoint()
{
    std::lock_guard<std::mutex> lock(m_sharedLock);
    return m_lastEndpoint;
}

void Uploader::SetLastEndpoint(const CString& endpoint)
{
    std::lock_guard<std::mutex> lock(m_sharedLock);
    m_lastEndpoint = endpoint;
}

// Replaces the endpoint's earlier status, failure time included, so a new failure starts the
// hold-off again.
void Uploader::StoreCertificateStatus(const CString& endpoint, const ServerCertificateStatus& status)
{
    std::lock_guard<std::mutex> lock(m_sharedLock);
    m_certificateStatus[endpoint] = status;
}

// Accepts an endpoint if its last stored certificate status is valid, if the settings ignore
// certificate errors, or if the hold-off has run out. The server calls ask here before they
// connect.
bool Uploader::IsEndpointCertificateAccepted(const CString& endpoint)
{
    if (endpoint.IsEmpty())
        return false;
    ServerCertificateStatus status;
    {
        // The lock is needed even for this lookup, because operator[] adds an entry for an
        // endpoint not seen before. The status is copied so that the clock is read without holding
        // the lock.
        std::lock_guard<std::mutex> lock(m_sharedLock);
        status = m_certificateStatus[endpoint];
    }
    if (status.valid || m_settings.IgnoreSslCertificateErrors)
        return true;
    // The difference is in seconds. A failure 1800 seconds old gives exactly 30.0 and is still
    // refused; at 1801 seconds the endpoint may be tried again.
    const double minutes = static_cast<double>(Time().WallClock() - status.failureTime) / 60.0;
    return minutes > kCertificateHoldOffMinutes;
}

// Makes the first available endpoint in list order the default, even if the present default is
// available further down. The configuration is written only when the default changes. If none is
// available, the default moves on by one and the result is -1.
int Uploader::EnsureAvailableDefaultEndpoint()
{
    std::vector<CString> endpoints;
    m_endpoints.GetEndpoints(endpoints);
    for (const CString& endpoint : endpoints) {
        if (m_endpoints.IsEndpointUnavailable(endpoint) != 0)
            continue;
        if (endpoint != m_endpoints.GetDefaultEndpoint()) {
            m_endpoints.SetDefaultEndpoint(endpoint);
            WriteConfigValue(L"DefaultEndpoint", endpoint);
        }
        return 0;
    }
    AdvanceDefaultEndpoint();
    return -1;
}

// Steps to the next endpoint and wraps at the end: with three endpoints and the last one current,
// (2 + 1) % 3 gives index 0. A default that is not in the list is left alone.
void Uploader::AdvanceDefaultEndpoint()
{
    std::vector<CString> endpoints;
    m_endpoints.GetEndpoints(endpoints);
    const CString current = m_endpoints.GetDefaultEndpoint();
    for (size_t i = 0; i < endpoints.size(); ++i) {
        if (endpoints[i] != current)
            continue;
        const CString& next = endpoints[(i + 1) % endpoints.size()];
        m_endpoints.SetDefaultEndpoint(next);
        WriteConfigValue(L"DefaultEndpoint", next);
        return;
    }
}

// Keeps the job's own endpoint if it is available. Otherwise it asks a reachable server which
// endpoint to use, trying the last used one or the default first and then each available one in
// the list.
int Uploader::ResolveJobEndpoint(CString& endpoint, const CUploadJob& job)
{
    endpoint = Win32::FromUtf8(job.endpoint);
    int result = 0;
    if (m_endpoints.IsEndpointUnavailable(endpoint) != 0) {
        // The return value is not needed here: the call is made to refresh the default that may be
        // picked below.
        EnsureAvailableDefaultEndpoint();
        CString candidate = GetLastEndpoint();
        if (m_endpoints.IsEndpointUnavailable(candidate) != 0)
            candidate = m_endpoints.GetDefaultEndpoint();
        // Starts as a failure, so that an unavailable candidate leads on to the list.
        result = -1;
        if (m_endpoints.IsEndpointUnavailable(candidate) == 0) {
            Ovanta::Endpoint call(candidate, m_clientSettings);
            result = call.GetEndpoint(endpoint);
        }
        if (result != 0) {
            std::vector<CString> endpoints;
            m_endpoints.GetEndpoints(endpoints);
            for (const CString& listed : endpoints) {
                if (m_endpoints.IsEndpointUnavailable(listed) != 0)
                    continue;
                Ovanta::Endpoint call(listed, m_clientSettings);
                result = call.GetEndpoint(endpoint);
                if (result == 0)
                    break;
            }
        }
        if (result != 0) {
            // Clears the job's unavailable endpoint, so the caller is not left holding it after a
            // failure.
            endpoint.Empty();
            return result;
        }
    }
    // Only an endpoint from the configured list is remembered as the last one. A server may name
    // another, which is still returned to the caller but not stored.
    std::vector<CString> endpoints;
    m_endpoints.GetEndpoints(endpoints);
    for (const CString& listed : endpoints)
        if (listed == endpoint) {
            SetLastEndpoint(endpoint);
            break;
        }
    return 0;
}

// Signs in without a password. Returns 0 with an auth code, -1 if the server accepted but sent no
// code, 1 if the call went through on a certificate that is not valid, and otherwise the call's
// own error. An empty user name becomes "Guest" in the caller's variable as well.
int Uploader::AuthenticateJobUser(const CString& endpoint, CString& authCode, CString& userName,
                                  const CString& userEmail)
{
    if (userName.IsEmpty())
        userName = L"Guest";
    Ovanta::Auth auth(endpoint, m_clientSettings);
    CString email = userEmail;
    CString displayName;
    const int result = auth.Authenticate(userName, CString(), email, authCode, displayName);
    if (result != 0)
        return result;
    if (!auth.GetCertificateStatus().valid) {
        StoreCertificateStatus(endpoint, auth.GetCertificateStatus());
        return 1;
    }
    return authCode.IsEmpty() ? -1 : 0;
}

// Sets create only when the call succeeds; after a failure the caller's value is unchanged. The
// action starts at -1 so that it cannot be taken for 0.
int Uploader::GetServerActionForJob(const CString& endpoint, const CString& authCode, int presentationId,
                                    bool& create)
{
    Ovanta::Presentation call(endpoint, m_clientSettings);
    int action = -1;
    const int result = call.GetUploaderActionForPresentation(authCode, Decimal(presentationId), action);
    if (result == 0)
        create = action == 0; // Reupload
    return result;
}

// Registers the job's presentation on the server. The job is changed only after the server has
// accepted it, so a failed call leaves it as it was and can be repeated.
int Uploader::CreatePresentationForJob(CUploadJob& job, const CString& authCode, const CString& endpoint,
                                       const CString& email, int& code)
{
    Ovanta::Presentation call(endpoint, m_clientSettings);
    CString presentationId, presentationUrl;
    bool isCloud = false;
    code = 0;
    const CString maxResolution =
        Win32::FromUtf8(std::to_string(job.maxresolution.first) + "x" + std::to_string(job.maxresolution.second));
    // A trim end of 0 stands for no trimming at the end, so the duration is sent instead: with a
    // duration of 600 and a trim end of 0, the server gets 600.
    const int result = call.Create(
        authCode, Decimal(job.profileId), Win32::FromUtf8(job.presenterName), email, job.title, job.description,
        Decimal(static_cast<long long>(job.files.size())), Win32::FromUtf8(job.creationdate), Decimal(job.duration),
        maxResolution, Decimal(job.trimstart), Decimal(job.trimend == 0 ? job.duration : job.trimend), job.uniqueId,
        job.folderHash, Decimal(job.transcriptionOption), job.isVideoUploadedByUser != 0,
        Win32::FromUtf8(job.diagnostics), presentationId, presentationUrl, isCloud, code);
    if (result != 0)
        return result;
    // File ids belong to one presentation. Setting them to -1 makes CreateFilesForJob create every
    // file under the new one.
    for (PresentationFile& file : job.files)
        file.fileId = -1;
    job.presentationId = IntegerOf(presentationId);
    job.presentationUrl = Win32::ToUtf8(presentationUrl);
    job.authCode = Win32::ToUtf8(authCode);
    job.endpoint = Win32::ToUtf8(endpoint);
    // The result list is shared and has its own lock, which whoever clears the list must hold too.
    std::lock_guard<std::mutex> lock(m_presentationResultsLock);
    m_presentationResults.push_back({Win32::FromUtf8(job.creationdate), presentationUrl, isCloud ? 1 : 0, code});
    return 0;
}

// Creates the files that have no id yet and stops at the first error. Files created before the
// error keep their ids, so a later call skips them and goes on with the one that failed.
int Uploader::CreateFilesForJob(CUploadJob& job, const CString& endpoint, const CString& authCode)
{
    for (PresentationFile& file : job.files) {
        if (file.fileId != -1)
            continue;
        const CString path = Win32::FromUtf8(file.path);
        Ovanta::File call(path, endpoint, m_clientSettings);
        CString fileId;
        // Width and height each go as their own value.
        const int result = call.Create(authCode, Decimal(job.presentationId), path, Decimal(file.order),
                                       Decimal(file.fileDuration), Decimal(file.type), Decimal(file.fileWidth),
                                       Decimal(file.fileHeight), fileId);
        if (result != 0)
            return result;
        file.fileId = IntegerOf(fileId);
    }
    return 0;
}
