/*
 * Reads a media file once, keeps a summary of its video and audio streams, and answers every query
 * from that summary. put_Filename checks and opens the file, OpenIo builds a demuxer over it, and
 * Load turns the demuxer's streams into the stored list. put_CurrentStream then picks the stream
 * that the type, rate and length getters describe, which return E_UNEXPECTED until an open has
 * succeeded. One mutex guards the name, list, position and open flag, but the file itself is read
 * outside it.
 */
#include "platform/des/media_det.h"

#include "platform/av/media_type_from_stream.h"
#include "platform/av/timebase.h"
#include "platform/com/bstr.h"
#include "platform/dshow/dshow_base.h"
#include "platform/mmtypes/media_errors.h"
#include "platform/win32/text.h"

#include <log4cxx/logger.h>

#include <filesystem>
#include <system_error>

namespace Des {
namespace {

log4cxx::LoggerPtr MediaDetLog() { return log4cxx::Logger::getLogger("Des.MediaDet"); }

constexpr size_t kMaxStreams = 32;

// The caps for the demuxer's first look at a file: 5 << 20 is 5,242,880 bytes, and 5,000,000
// microseconds are 5 seconds.
Av::DemuxLimits ProbeLimits()
{
    Av::DemuxLimits limits;
    limits.probeBytes = 5 << 20;
    limits.analyzeMicroseconds = 5000000;
    return limits;
}

} // namespace

MediaDet::~MediaDet()
{
    std::lock_guard lock(m_lock);
    ClearLocked();
}

// The cast matters because the class has two bases: the untyped pointer must hold the address of
// the IMediaDet part, not of the whole object.
void* MediaDet::FindInterface(REFIID iid)
{
    return IsEqualIID(iid, IID_IMediaDet) ? static_cast<IMediaDet*>(this) : nullptr;
}

// The caller holds m_lock. Each type's format block is freed by hand, since AM_MEDIA_TYPE has no
// destructor and clearing the vector alone would leak it. m_name stays, so get_Filename still
// answers after a failed open.
void MediaDet::ClearLocked()
{
    for (Stream& stream : m_streams)
        FreeMediaType(stream.type);
    m_streams.clear();
    m_current = 0;
    m_open = false;
}

// Builds the new list in a local without the lock, then puts it in place under the lock, so other
// threads wait only for the exchange. The demuxer is destroyed on return; what the getters need is
// taken from it here.
HRESULT MediaDet::Load(std::unique_ptr<Av::Demuxer> demuxer)
{
    std::vector<Stream> streams;
    const std::int64_t fileDuration = demuxer->Duration();
    for (const Av::StreamInfo& info : demuxer->Streams()) {
        // FFmpeg reports cover art as a video stream, so the type alone would let it in. Skipped
        // streams take no position: video, subtitles and audio at 0, 1 and 2 in the file become
        // streams 0 and 1 here.
        if ((info.type != AVMEDIA_TYPE_VIDEO && info.type != AVMEDIA_TYPE_AUDIO) || info.attachedPicture)
            continue;
        if (streams.size() == kMaxStreams) {
            LOG4CXX_WARN(MediaDetLog(), "Load(): more than " << kMaxStreams << " streams; the rest are left out");
            break;
        }
        const AVCodecParameters* parameters = demuxer->Parameters(info.index);
        if (!parameters)
            continue;
        Stream stream;
        stream.info = info;
        if (FAILED(Av::MediaTypeFromStream(info, *parameters, stream.type)))
            continue;
        // The stream's own duration counts ticks of its time base: 90000 ticks of 1/45000 s are 2
        // s. Otherwise the whole file's duration is used, in 100 ns units: 50,000,000 gives 5 s.
        // With neither, length stays -1 and get_StreamLength fails.
        if (info.duration != Av::kNoTime && info.duration > 0 && info.timeBase.num > 0 && info.timeBase.den > 0)
            stream.length = static_cast<double>(info.duration) * info.timeBase.num / info.timeBase.den;
        else if (fileDuration != Av::kNoTime && fileDuration > 0)
            stream.length = static_cast<double>(fileDuration) / UNITS;
        // The move copies the pointer to the format block, and the local never frees it, so the
        // list becomes its one owner.
        streams.push_back(std::move(stream));
    }
    std::lock_guard lock(m_lock);
    // Must come before the assignment, which would drop the old entries without freeing their
    // format blocks.
    ClearLocked();
    m_streams = std::move(streams);
    // Set even when no stream was kept: such a file counts as open with 0 streams.
    m_open = true;
    return S_OK;
}

HRESULT MediaDet::OpenIo(std::unique_ptr<Av::Io> io)
{
    std::unique_ptr<Av::Demuxer> demuxer;
    const HRESULT hr = Av::Demuxer::Open(std::move(io), demuxer, nullptr, ProbeLimits());
    if (FAILED(hr)) {
        std::lock_guard lock(m_lock);
        ClearLocked();
        // Running out of memory says nothing about the file, so it is passed on as it is; other
        // failures become a format error.
        return hr == E_OUTOFMEMORY ? hr : VFW_E_INVALID_FILE_FORMAT;
    }
    return Load(std::move(demuxer));
}

HRESULT MediaDet::put_Filename(BSTR name)
{
    if (!name || SysStringLen(name) == 0)
        return E_INVALIDARG;
    const std::wstring text(name, SysStringLen(name));
    {
        std::lock_guard lock(m_lock);
        // The old streams go before the new file is tried, so a failed open never leaves them
        // beside the new name. The block ends here to release the lock before the disk is touched,
        // and because OpenIo takes the same lock.
        ClearLocked();
        m_name = text;
    }
    const std::filesystem::path path(Win32::ToUtf8(text));
    std::error_code error;
    // The error_code form does not throw; a path that cannot be examined is reported as not found.
    if (!std::filesystem::exists(path, error)) {
        LOG4CXX_WARN(MediaDetLog(), "put_Filename(): " << path.string() << " does not exist");
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    }
    std::unique_ptr<Av::Io> io;
    HRESULT hr = Av::Io::OpenFile(path, io);
    if (FAILED(hr)) {
        LOG4CXX_WARN(MediaDetLog(), "put_Filename(): cannot open " << path.string());
        // In this method E_INVALIDARG means a null or empty name, so the same code from the opener
        // is changed to a format error.
        return hr == E_INVALIDARG ? VFW_E_INVALID_FILE_FORMAT : hr;
    }
    hr = OpenIo(std::move(io));
    if (FAILED(hr))
        LOG4CXX_WARN(MediaDetLog(), "put_Filename(): " << path.string() << " is not a media file it can read");
    return hr;
}

HRESULT MediaDet::get_Filename(BSTR* name)
{
    if (!name)
        return E_POINTER;
    std::lock_guard lock(m_lock);
    *name = m_name.empty() ? nullptr : SysAllocString(m_name.c_str());
    return S_OK;
}

HRESULT MediaDet::get_OutputStreams(long* count)
{
    if (!count)
        return E_POINTER;
    std::lock_guard lock(m_lock);
    if (!m_open)
        return E_UNEXPECTED;
    *count = static_cast<long>(m_streams.size());
    return S_OK;
}

HRESULT MediaDet::get_CurrentStream(long* stream)
{
    if (!stream)
        return E_POINTER;
    std::lock_guard lock(m_lock);
    if (!m_open)
        return E_UNEXPECTED;
    *stream = m_current;
    return S_OK;
}

HRESULT MediaDet::put_CurrentStream(long stream)
{
    std::lock_guard lock(m_lock);
    if (!m_open)
        return E_UNEXPECTED;
    // With three streams, 0 to 2 pass. A refused number leaves the earlier choice in force.
    if (stream < 0 || stream >= static_cast<long>(m_streams.size()))
        return E_INVALIDARG;
    m_current = stream;
    return S_OK;
}

// The caller must hold m_lock for as long as it uses the result, which points into m_streams and
// dies with the next open.
const MediaDet::Stream* MediaDet::CurrentLocked(HRESULT* hr) const
{
    if (!m_open) {
        *hr = E_UNEXPECTED;
        return nullptr;
    }
    // put_CurrentStream refuses positions out of range and ClearLocked resets to 0, so this is met
    // only when the open file has no streams.
    if (m_current >= static_cast<long>(m_streams.size())) {
        *hr = E_INVALIDARG;
        return nullptr;
    }
    *hr = S_OK;
    return &m_streams[m_current];
}

HRESULT MediaDet::get_StreamType(GUID* type)
{
    if (!type)
        return E_POINTER;
    std::lock_guard lock(m_lock);
    HRESULT hr;
    const Stream* stream = CurrentLocked(&hr);
    if (stream)
        *type = stream->type.majortype;
    return hr;
}

HRESULT MediaDet::get_StreamMediaType(AM_MEDIA_TYPE* type)
{
    if (!type)
        return E_POINTER;
    std::lock_guard lock(m_lock);
    HRESULT hr;
    const Stream* stream = CurrentLocked(&hr);
    // The emptied type owns nothing, so a caller may pass it to FreeMediaType even after a
    // failure.
    if (!stream) {
        *type = AM_MEDIA_TYPE{};
        return hr;
    }
    // The caller gets its own format block and frees it with FreeMediaType; the stored one stays
    // with the list.
    return CopyMediaType(type, &stream->type);
}

HRESULT MediaDet::get_FrameRate(double* rate)
{
    if (!rate)
        return E_POINTER;
    std::lock_guard lock(m_lock);
    HRESULT hr;
    const Stream* stream = CurrentLocked(&hr);
    if (!stream)
        return hr;
    if (stream->info.type != AVMEDIA_TYPE_VIDEO)
        return E_INVALIDARG;
    // The average rate comes first and the base rate stands in when it is unset. 30000/1001 gives
    // about 29.97; with neither, the rate is 0 and the call still succeeds.
    const AVRational average = stream->info.frameRate, base = stream->info.baseRate;
    if (average.num > 0 && average.den > 0)
        *rate = av_q2d(average);
    else if (base.num > 0 && base.den > 0)
        *rate = av_q2d(base);
    else
        *rate = 0;
    return S_OK;
}

HRESULT MediaDet::get_StreamLength(double* length)
{
    if (!length)
        return E_POINTER;
    std::lock_guard lock(m_lock);
    HRESULT hr;
    const Stream* stream = CurrentLocked(&hr);
    if (!stream)
        return hr;
    if (stream->length < 0)
        return E_FAIL;
    *length = stream->length;
    return S_OK;
}

HRESULT MediaDet::get_Filter(IUnknown**) { return Com::NotImplemented("get_Filter"); }
HRESULT MediaDet::put_Filter(IUnknown*) { return Com::NotImplemented("put_Filter"); }
HRESULT MediaDet::get_StreamTypeB(BSTR*) { return Com::NotImplemented("get_StreamTypeB"); }
HRESULT MediaDet::GetBitmapBits(double, long*, char*, long, long) { return Com::NotImplemented("GetBitmapBits"); }
HRESULT MediaDet::WriteBitmapBits(double, long, long, BSTR) { return Com::NotImplemented("WriteBitmapBits"); }
HRESULT MediaDet::GetSampleGrabber(IUnknown**) { return Com::NotImplemented("GetSampleGrabber"); }
HRESULT MediaDet::EnterBitmapGrabMode(double) { return Com::NotImplemented("EnterBitmapGrabMode"); }

} // namespace Des
