// The uploader's reachability check and server-information calls.

#include "uploader/service/uploader.h"

#include "uploader/api/ovanta_client.h"
#include "foundation/util/uploader_pipe.h"
#include "uploader/service/uploader_replies.h"

CString Uploader::GetDefaultEndpoint()
{
    return m_endpoints.GetDefaultEndpoint();
}

// Asks the server whether it is alive and records the outcome as the endpoint's availability. Only
// the exact answer "alive" counts; a successful call with other text becomes -1.
int Uploader::CheckManagerAlive(const CString& endpoint, bool force)
{
    int result = -1;
    if (IsEndpointCertificateAccepted(endpoint)) {
        Ovanta::Info call(endpoint, m_clientSettings);
        CString aliveText;
        result = call.Alive(endpoint, force, aliveText);
        if (!call.GetCertificateStatus().valid)
            StoreCertificateStatus(endpoint, call.GetCertificateStatus());
        if (result == 0 && aliveText != L"alive")
            result = -1;
    }
    // Runs on every path, so an endpoint held off for its certificate is marked unavailable
    // without being contacted.
    m_endpoints.SetEndpointAvailability(endpoint, result == 0);
    return result;
}

int Uploader::GetAvailableClientVersion(const CString& endpoint, CString& version)
{
    version.Empty();
    if (!IsEndpointCertificateAccepted(endpoint))
        return -1;
    if (const int unavailable = m_endpoints.IsEndpointUnavailable(endpoint))
        return unavailable;
    Ovanta::Info call(endpoint, m_clientSettings);
    // The answer goes into a local first, so a failed call cannot leave partial text in version,
    // which was emptied at the start.
    CString answer;
    const int result = call.ClientVersion(answer);
    if (result == 0)
        version = answer;
    return result;
}

int Uploader::GetServerVersion(const CString& endpoint, CString& version)
{
    version.Empty();
    if (const int unavailable = m_endpoints.IsEndpointUnavailable(endpoint))
        return unavailable;
    if (!IsEndpointCertificateAccepted(endpoint))
        return -1;
    Ovanta::Info call(endpoint, m_clientSettings);
    CString answer;
    const int result = call.Version(answer);
    if (result == 0)
        version = answer;
    return result;
}

// Success replaces whatever the reply held, while a failed call appends a failure document to it.
// The two early returns leave the reply untouched, so the caller has to handle them.
int Uploader::GetUpdateActionForClient(const CString& endpoint, const CString& recorderVersion,
                                       const CString& portable, PipeReply& reply)
{
    if (!IsEndpointCertificateAccepted(endpoint))
        return -1;
    if (const int unavailable = m_endpoints.IsEndpointUnavailable(endpoint))
        return unavailable;
    Ovanta::Info call(endpoint, m_clientSettings);
    CString answer;
    const int result = call.GetUpdateActionForClient(answer, recorderVersion, portable);
    if (result == 0)
        reply.Replace(answer);
    else
        AppendFailReply(reply, result);
    return result;
}

// Takes no lock itself: the caller must already hold m_presentationResultsLock. Locking that
// std::mutex again here would block a caller that does.
void Uploader::ClearPresentationResults()
{
    m_presentationResults.clear();
}
