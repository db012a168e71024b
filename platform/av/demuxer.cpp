/*
 * Opens a media container over an Io, lists its streams and hands out packets in file order. Open
 * configures an FFmpeg context around the Io's AVIO context, probes it, checks each stream against
 * the limits and fills the stream list; the demuxer is handed to the caller only after all of that
 * has succeeded. The stop flag is shared by the Io callbacks and FFmpeg's interrupt callback, so a
 * set flag ends work on both paths. Times cross this interface in 100 ns units and are rescaled to
 * FFmpeg's microseconds inside.
 */
#include "platform/av/demuxer.h"

#include "platform/av/kit.h"
#include "platform/av/timebase.h"
#include "platform/mmtypes/media_errors.h"

#include <log4cxx/logger.h>

#include <algorithm>

namespace Av {
namespace {

log4cxx::LoggerPtr DemuxerLog() { return log4cxx::Logger::getLogger("Av.Demuxer"); }

// Container formats a media file of ours may be.
constexpr const char* kAllowedDemuxers = "mov,mp4,m4a,3gp,3g2,mj2,asf,avi,wav,mp3,dv";

// Nested opens (references, playlists, segments) are refused.
int RefuseOpen(AVFormatContext*, AVIOContext**, const char* url, int, AVDictionary**)
{
    LOG4CXX_WARN(DemuxerLog(), "RefuseOpen(): the file asks to open " << (url ? url : "(null)") << "; refused");
    return AVERROR(EPERM);
}

// The product is taken in 64 bits. With the default limits 16384 x 16384 is exactly 2^28 pixels
// and passes, while 32767 x 32767 passes both side checks and fails on pixels. A video size of 0
// is accepted, whereas audio needs at least one channel and a positive rate; other stream types
// are not limited.
bool WithinLimits(const AVCodecParameters& parameters, const DemuxLimits& limits)
{
    if (parameters.codec_type == AVMEDIA_TYPE_VIDEO) {
        const std::int64_t w = parameters.width, h = parameters.height;
        return w >= 0 && h >= 0 && w <= limits.maxSide && h <= limits.maxSide && w * h <= limits.maxPixels;
    }
    if (parameters.codec_type == AVMEDIA_TYPE_AUDIO) {
        const int channels = parameters.ch_layout.nb_channels;
        return channels >= 1 && channels <= limits.maxChannels && parameters.sample_rate >= 1 &&
               parameters.sample_rate <= limits.maxSampleRate;
    }
    return true;
}

// Folds the general failures into one format error and lets specific ones, such as lack of memory,
// through. S_FALSE has to be replaced because it is a success code: FAILED() would not see it, and
// the caller would go on without a demuxer.
HRESULT OpenFailure(int error)
{
    const HRESULT hr = ToHresult(error);
    // A file no allowed demuxer takes is not a media file of ours.
    return hr == E_INVALIDARG || hr == E_NOTIMPL || hr == E_FAIL || hr == S_FALSE ? MF_E_INVALID_FILE_FORMAT : hr;
}

} // namespace

// The context is closed in the destructor body, before the members go, so m_io is still alive
// while FFmpeg shuts down. FFmpeg does not close a custom AVIO context itself; that stays with
// m_io.
Demuxer::~Demuxer()
{
    if (m_context)
        avformat_close_input(&m_context);
}

// A non-zero result makes FFmpeg give up the operation in progress. Without a stop flag the answer
// is 0.
int Demuxer::Interrupt(void* opaque)
{
    const auto* demuxer = static_cast<const Demuxer*>(opaque);
    return demuxer->m_stop && demuxer->m_stop->load() ? 1 : 0;
}

HRESULT Demuxer::OpenFile(const std::filesystem::path& path, std::unique_ptr<Demuxer>& demuxer,
                          const std::atomic<bool>* stop, const DemuxLimits& limits)
{
    demuxer.reset();
    std::unique_ptr<Io> io;
    if (const HRESULT hr = Io::OpenFile(path, io); FAILED(hr))
        return hr;
    return Open(std::move(io), demuxer, stop, limits);
}

HRESULT Demuxer::Open(std::unique_ptr<Io> io, std::unique_ptr<Demuxer>& demuxer, const std::atomic<bool>* stop,
                      const DemuxLimits& limits)
{
    Initialize();
    demuxer.reset();
    if (!io)
        return E_INVALIDARG;
    // The constructor is private, so std::make_unique cannot be used. Until the final move, each
    // early return destroys this object and with it whatever it has taken over so far.
    std::unique_ptr<Demuxer> opened(new Demuxer);
    opened->m_io = std::move(io);
    opened->m_stop = stop;
    opened->m_io->SetStop(stop);

    AVFormatContext* context = avformat_alloc_context();
    if (!context)
        return E_OUTOFMEMORY;
    context->pb = opened->m_io->Context();
    context->flags |= AVFMT_FLAG_CUSTOM_IO;
    context->io_open = &RefuseOpen;
    // The callback keeps the raw address of the Demuxer. It stays valid because the object lives
    // on the heap and moving the unique_ptr does not move it.
    context->interrupt_callback = {&Demuxer::Interrupt, opened.get()};
    context->probesize = limits.probeBytes;
    context->max_analyze_duration = limits.analyzeMicroseconds;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "format_whitelist", kAllowedDemuxers, 0);
    av_dict_set(&options, "protocol_whitelist", "none", 0);
    av_dict_set(&options, "enable_drefs", "0", 0);
    int error = avformat_open_input(&context, nullptr, nullptr, &options); // frees context on failure
    // FFmpeg leaves options it did not consume in the dictionary, so it is freed on success and
    // failure alike.
    av_dict_free(&options);
    if (error < 0) {
        LOG4CXX_WARN(DemuxerLog(), "Open(): not a media file of an allowed kind: " << ErrorText(error));
        // The stop flag is looked at before the error is translated, since an interrupted read
        // would otherwise be reported as a bad file.
        return opened->m_io->Stopped() ? E_ABORT : OpenFailure(error);
    }
    // From here on the destructor closes the context. It must not be stored earlier, because a
    // failed avformat_open_input has already freed it.
    opened->m_context = context;
    error = avformat_find_stream_info(context, nullptr);
    if (error < 0) {
        LOG4CXX_WARN(DemuxerLog(), "Open(): no stream information: " << ErrorText(error));
        return opened->m_io->Stopped() ? E_ABORT : OpenFailure(error);
    }
    // A damaged index can leave streams without a codec: of no use.
    const bool usable = std::any_of(context->streams, context->streams + context->nb_streams,
                                    [](const AVStream* s) { return s->codecpar->codec_id != AV_CODEC_ID_NONE; });
    if (!usable) {
        LOG4CXX_WARN(DemuxerLog(), "Open(): no stream with a known codec");
        return MF_E_INVALID_FILE_FORMAT;
    }
    // One stream beyond the limits refuses the whole file. Streams without a codec are still
    // listed, so that a position in m_streams equals FFmpeg's stream index, which Parameters() and
    // the packets use.
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVStream* stream = context->streams[i];
        const AVCodecParameters& parameters = *stream->codecpar;
        if (!WithinLimits(parameters, limits)) {
            LOG4CXX_WARN(DemuxerLog(), "Open(): stream " << i << " is beyond the limits (" << parameters.width << " x "
                                                     << parameters.height << ", " << parameters.ch_layout.nb_channels
                                                     << " channels, " << parameters.sample_rate << " Hz)");
            return MF_E_UNSUPPORTED_FORMAT;
        }
        StreamInfo info;
        info.index = static_cast<int>(i);
        info.type = parameters.codec_type;
        info.codec = parameters.codec_id;
        info.timeBase = stream->time_base;
        info.duration = stream->duration;
        info.width = parameters.width;
        info.height = parameters.height;
        info.frameRate = stream->avg_frame_rate;
        info.sampleRate = parameters.sample_rate;
        info.channels = parameters.ch_layout.nb_channels;
        info.baseRate = stream->r_frame_rate;
        // A numerator of 0 means the container gives no aspect, and the codec's own value is taken
        // instead.
        info.sampleAspect = stream->sample_aspect_ratio.num ? stream->sample_aspect_ratio : parameters.sample_aspect_ratio;
        info.attachedPicture = (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
        opened->m_streams.push_back(info);
    }
    demuxer = std::move(opened);
    return S_OK;
}

const AVCodecParameters* Demuxer::Parameters(int index) const
{
    if (index < 0 || static_cast<unsigned>(index) >= m_context->nb_streams)
        return nullptr;
    return m_context->streams[index]->codecpar;
}

const char* Demuxer::FormatName() const { return m_context->iformat->name; }

std::int64_t Demuxer::Duration() const
{
    if (m_context->duration == AV_NOPTS_VALUE)
        return kNoTime;
    // Microseconds become 100 ns units: 1.5 s is 1500000 in FFmpeg's base and 15000000 here.
    return Rescale(m_context->duration, AVRational{1, AV_TIME_BASE}, kReferenceTimeBase);
}

HRESULT Demuxer::ReadPacket(AVPacket* packet)
{
    if (!packet)
        return E_POINTER;
    // Drops the data of the previous packet, so a caller can pass the same one in a loop.
    av_packet_unref(packet);
    const int error = av_read_frame(m_context, packet);
    // S_FALSE counts as success for SUCCEEDED(), so a read loop has to compare with S_OK or it
    // will not end here.
    if (error == AVERROR_EOF)
        return S_FALSE;
    if (error < 0) {
        LOG4CXX_WARN(DemuxerLog(), "ReadPacket(): " << ErrorText(error));
        // A read at the end of a cut file is the end, not a fault.
        if (error == AVERROR_EXIT || m_io->Stopped())
            return E_ABORT;
        return avio_feof(m_context->pb) ? S_FALSE : ToHresult(error);
    }
    return S_OK;
}

HRESULT Demuxer::Seek(std::int64_t time)
{
    const std::int64_t target = Rescale(time, kReferenceTimeBase, AVRational{1, AV_TIME_BASE});
    // Stream -1 makes FFmpeg read the times in AV_TIME_BASE units. The range runs from INT64_MIN
    // to target with target as its upper end, so the seek may land earlier than asked but not
    // later.
    const int error = avformat_seek_file(m_context, -1, INT64_MIN, target, target, 0);
    if (error < 0) {
        LOG4CXX_WARN(DemuxerLog(), "Seek(): " << ErrorText(error));
        return ToHresult(error);
    }
    return S_OK;
}

} // namespace Av
