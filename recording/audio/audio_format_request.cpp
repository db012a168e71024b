/*
 * Finds a codec format through nested enumerations of the Windows Audio Compression Manager.
 * FindAudioFormat walks the drivers, OnDriver opens a codec driver and walks its tags, OnFormatTag
 * starts on the formats when the tag's name matches, and OnFormat copies the first format that
 * FormatMatches accepts. One Search on FindAudioFormat's stack travels through the callbacks as
 * the instance value. Returning TRUE continues an enumeration, and FALSE ends it once found is
 * set.
 */
#include "recording/audio/audio_format_request.h"

#include "platform/audio/msacm.h"

#include <algorithm>
#include <cstring>
#include <log4cxx/logger.h>

namespace {

log4cxx::LoggerPtr AudioFormatRequestLog() { return log4cxx::Logger::getLogger("recording.audio.AudioFormatRequest"); }

struct Search {
    AudioFormatRequest* request = nullptr;
    AudioFormatMatch rule = AudioFormatMatch::Engine;
    // Set only while OnDriver has the driver open, for OnFormatTag to use.
    HACMDRIVER driver = nullptr;
    bool found = false;
};

BOOL OnFormat(HACMDRIVERID, LPACMFORMATDETAILSW details, DWORD_PTR instance, DWORD support)
{
    auto* search = reinterpret_cast<Search*>(instance);
    if (!(support & ACMDRIVERDETAILS_SUPPORTF_CODEC) || !details->pwfx || details->cbwfx < sizeof(WAVEFORMATEX))
        return TRUE;
    const WAVEFORMATEX& offered = *details->pwfx;
    if (!FormatMatches(offered, search->request->requested, search->rule))
        return TRUE;
    // The record and its extra bytes, never more than the buffer holds.
    const std::size_t size = std::min<std::size_t>(sizeof(WAVEFORMATEX) + offered.cbSize, details->cbwfx);
    const auto* bytes = reinterpret_cast<const BYTE*>(&offered);
    search->request->result.assign(bytes, bytes + size);
    // The copied header must state the extra bytes really present, which may be fewer than the
    // driver claimed.
    reinterpret_cast<WAVEFORMATEX*>(search->request->result.data())->cbSize =
        static_cast<WORD>(size - sizeof(WAVEFORMATEX));
    search->found = true;
    return FALSE;
}

BOOL OnFormatTag(HACMDRIVERID, LPACMFORMATTAGDETAILSW details, DWORD_PTR instance, DWORD support)
{
    auto* search = reinterpret_cast<Search*>(instance);
    if (!(support & ACMDRIVERDETAILS_SUPPORTF_CODEC) || search->request->codecName != details->szFormatTag)
        return TRUE;
    DWORD size = 0;
    if (acmMetrics(nullptr, ACM_METRIC_MAX_SIZE_FORMAT, &size) != MMSYSERR_NOERROR)
        size = 0;
    // The buffer has to hold the largest format of any installed driver. If the metric is
    // unavailable, there is still room for the plain header.
    size = std::max<DWORD>(size, sizeof(WAVEFORMATEX));
    std::vector<BYTE> buffer(size);
    auto* format = reinterpret_cast<WAVEFORMATEX*>(buffer.data());
    format->wFormatTag = static_cast<WORD>(details->dwFormatTag);
    format->cbSize = static_cast<WORD>(size - sizeof(WAVEFORMATEX));
    ACMFORMATDETAILSW formats{};
    formats.cbStruct = sizeof formats;
    formats.dwFormatTag = format->wFormatTag;
    formats.pwfx = format;
    formats.cbwfx = size;
    // The flags of 0 restrict nothing, so formats of the driver's other tags come through too: a
    // search for an ADPCM tag can end with a PCM format from the same driver.
    acmFormatEnumW(search->driver, &formats, OnFormat, instance, 0);
    return search->found ? FALSE : TRUE;
}

BOOL OnDriver(HACMDRIVERID id, DWORD_PTR instance, DWORD support)
{
    auto* search = reinterpret_cast<Search*>(instance);
    if (!(support & ACMDRIVERDETAILS_SUPPORTF_CODEC))
        return TRUE;
    HACMDRIVER driver = nullptr;
    if (acmDriverOpen(&driver, id, 0) != MMSYSERR_NOERROR) {
        LOG4CXX_DEBUG(AudioFormatRequestLog(), "OnDriver(): A driver could not be opened; skipped");
        return TRUE;
    }
    search->driver = driver;
    ACMFORMATTAGDETAILSW tags{};
    tags.cbStruct = sizeof tags;
    acmFormatTagEnumW(driver, &tags, OnFormatTag, instance, 0);
    acmDriverClose(driver, 0);
    search->driver = nullptr;
    return search->found ? FALSE : TRUE;
}

} // namespace

bool FormatMatches(const WAVEFORMATEX& offered, const WAVEFORMATEX& requested, AudioFormatMatch rule)
{
    if (offered.nChannels != requested.nChannels || offered.nSamplesPerSec != requested.nSamplesPerSec)
        return false;
    // The bits are ignored: a request for 8 bits, mono, 22050 Hz and 44100 bytes per second
    // accepts a 16-bit format.
    if (rule == AudioFormatMatch::Meter)
        return offered.nAvgBytesPerSec == requested.nAvgBytesPerSec;
    return offered.wBitsPerSample == requested.wBitsPerSample || offered.nAvgBytesPerSec == requested.nAvgBytesPerSec;
}

bool FindAudioFormat(AudioFormatRequest& request, AudioFormatMatch rule)
{
    // A failed search must not leave an earlier result behind.
    request.result.clear();
    Search search;
    search.request = &request;
    search.rule = rule;
    acmDriverEnum(OnDriver, reinterpret_cast<DWORD_PTR>(&search), 0);
    return search.found;
}
