// The check of a presentation the server is processing: the server says
// whether the uploader keeps the job, deletes it with its recordings, or
// queues it for a new upload.

#include "uploader/service/uploader.h"

#include "foundation/presentation/upload_job.h"
#include "platform/win32/text.h"
#include "uploader/api/ovanta_client.h"
#include "uploader/service/event_log.h"

#include <log4cxx/logger.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

log4cxx::LoggerPtr UploaderProcessingLog()
{
    static const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("Uploader");
    return logger;
}

// Returned both when the owner check refuses the file and when it cannot be parsed; in either case
// no server is asked and the file stays where it is.
constexpr int kUnreadableJob = 13;
// GetUploaderActionForPresentation writes its answer into a plain int that the switch compares
// with these, so the numbers matter. Any value outside the three ends in the default branch and
// keeps the job.
enum UploaderAction { kReupload = 0, kHoldOnToIt = 1, kDeleteIt = 2 };

CString Normalised(CString url)
{
    url.MakeLower();
    url.Trim();
    return url;
}

} // namespace

int Uploader::CheckProcessingPresentations(const CString& jobPath)
{
    CUploadJob job;
    if (!IsTrustedJobFile(jobPath))
        return kUnreadableJob; // reported once; left unread
    if (!job.LoadFromFile(Win32::ToUtf8(jobPath))) {
        ReportJobEvent(EVT_JOB_READ_FAILED, EVENTLOG_ERROR_TYPE, jobPath);
        return kUnreadableJob;
    }
    const CString jobEndpoint = Normalised(Win32::FromUtf8(job.endpoint));
    const CString authCode = Win32::FromUtf8(job.authCode);
    const CString presentationId = Win32::FromUtf8(std::to_string(job.presentationId));

    // Holding is the starting value, so a check that ends with result 0 without having asked a
    // server changes nothing.
    int action = kHoldOnToIt;
    const auto ask = [&](const CString& endpoint) {
        Ovanta::Presentation call(endpoint, m_clientSettings);
        return call.GetUploaderActionForPresentation(authCode, presentationId, action);
    };

    std::vector<CString> endpoints;
    m_endpoints.GetEndpoints(endpoints);
    const CString* listed = nullptr;
    for (const CString& endpoint : endpoints)
        if (Normalised(endpoint) == jobEndpoint) {
            listed = &endpoint;
            break;
        }
    int result = 0;
    if (listed && IsEndpointCertificateAccepted(*listed)) {
        result = ask(*listed);
    } else {
        // With no other server to ask, the result is 0 or -1 by the job's own endpoint. The
        // emptiness check below also keeps the modulo from dividing by zero.
        result = IsEndpointCertificateAccepted(jobEndpoint) ? 0 : -1;
        if (!endpoints.empty()) {
            std::srand(static_cast<unsigned>(Time().WallClock()));
            const CString& other = endpoints[static_cast<std::size_t>(std::rand()) % endpoints.size()];
            if (IsEndpointCertificateAccepted(other))
                result = ask(other);
        }
    }
    // Only a successful answer may move or delete anything; after a failure the file remains for a
    // later check.
    if (result != 0)
        return result;

    switch (action) {
    case kDeleteIt:
        DeleteJobAndFiles(jobPath);
        break;
    case kReupload:
        // The new queue entry is written before the old file is removed, so a failed requeue
        // leaves the job in place. A failed removal is only logged and the result stays 0.
        result = RequeueJob(job);
        if (result == 0 && std::remove(Win32::ToUtf8(jobPath).c_str()) != 0)
            LOG4CXX_WARN(UploaderProcessingLog(), "CheckProcessingPresentations(): cannot delete the requeued job file");
        break;
    default:
        break;
    }
    return result;
}
