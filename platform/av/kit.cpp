/*
 * Connects FFmpeg's process-wide logging and its error codes to the conventions of the rest of the
 * kit. Initialize installs LogCallback, which from then on turns av_log calls into log4cxx
 * records. The other functions keep no state: ToHresult maps an error code, and FailureOf builds
 * on it for calls known to have failed.
 */
#include "platform/av/kit.h"

#include "platform/mmtypes/media_errors.h"

#include <log4cxx/logger.h>

#include <cstdio>
#include <mutex>

namespace {

log4cxx::LoggerPtr KitLog() { return log4cxx::Logger::getLogger("Av"); }

void LogCallback(void* object, int level, const char* format, va_list args)
{
    // FFmpeg leaves level filtering to the callback; larger numbers mean less important messages.
    if (level > av_log_get_level())
        return;
    char line[1024];
    int prefix = 1;
    av_log_format_line2(object, level, format, args, line, sizeof line, &prefix);
    std::string text(line);
    // FFmpeg messages usually carry their own line end; one that holds nothing else becomes empty
    // and is dropped.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    if (text.empty())
        return;
    const log4cxx::LoggerPtr logger = KitLog();
    if (level <= AV_LOG_ERROR)
        LOG4CXX_ERROR(logger, "av_log(): " << text);
    else if (level <= AV_LOG_WARNING)
        LOG4CXX_WARN(logger, "av_log(): " << text);
    else if (level <= AV_LOG_INFO)
        LOG4CXX_INFO(logger, "av_log(): " << text);
    else
        LOG4CXX_DEBUG(logger, "av_log(): " << text);
}

} // namespace

namespace Av {

void Initialize()
{
    static std::once_flag once;
    std::call_once(once, [] {
        av_log_set_level(AV_LOG_INFO);
        av_log_set_callback(&LogCallback);
    });
}

std::string ErrorText(int error)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    return text;
}

HRESULT ToHresult(int error)
{
    if (error >= 0)
        return S_OK;
    switch (error) {
    case AVERROR(ENOMEM):
        return E_OUTOFMEMORY;
    case AVERROR(EINVAL):
        return E_INVALIDARG;
    case AVERROR_EXIT:
        return E_ABORT;
    case AVERROR(EAGAIN):
        return E_PENDING;
    case AVERROR_EOF:
        return S_FALSE;
    case AVERROR_INVALIDDATA:
        return MF_E_INVALID_FILE_FORMAT;
    case AVERROR_DECODER_NOT_FOUND:
    case AVERROR_ENCODER_NOT_FOUND:
    case AVERROR_DEMUXER_NOT_FOUND:
    case AVERROR_MUXER_NOT_FOUND:
    case AVERROR_PROTOCOL_NOT_FOUND:
        return E_NOTIMPL;
    default:
        return E_FAIL;
    }
}

HRESULT FailureOf(int error)
{
    // AVERROR_EOF shows why the check is needed: it maps to S_FALSE, which SUCCEEDED accepts, so
    // it becomes E_FAIL here.
    const HRESULT hr = ToHresult(error);
    return SUCCEEDED(hr) ? E_FAIL : hr;
}

int ThreadCount(int requested)
{
#if defined(__SANITIZE_THREAD__)
    return 1;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
    return 1;
#endif
#endif
    // A negative request means one thread; 0 passes through.
    return requested < 0 ? 1 : requested;
}

} // namespace Av
