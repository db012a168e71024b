/*
 * Drives one FFmpeg output context that writes through the kit's own Io. The calls must come in
 * order: Create, AddStream for each encoder, WriteHeader, WritePacket repeatedly, then Finish;
 * m_headerWritten and m_finished turn away calls out of turn with E_UNEXPECTED. WritePacket moves
 * times to the stream's time base and uses the per-stream state to keep decoding times rising.
 */
#include "platform/av/muxer.h"

#include "platform/av/kit.h"
#include "platform/av/timebase.h"
#include "platform/mmtypes/media_errors.h"

#include <log4cxx/logger.h>

#include <algorithm>

namespace Av {
namespace {

log4cxx::LoggerPtr MuxerLog() { return log4cxx::Logger::getLogger("Av.Muxer"); }

} // namespace

Muxer::~Muxer()
{
    if (m_context) {
        if (m_headerWritten && !m_finished)
            LOG4CXX_WARN(MuxerLog(), "~Muxer(): closed without Finish; the file has no index");
        // m_io is a member and so outlives this body: the AVIO context that pb points to still
        // exists while the format context is freed.
        avformat_free_context(m_context);
    }
}

HRESULT Muxer::Create(const std::filesystem::path& path, const char* format, std::unique_ptr<Muxer>& muxer)
{
    Initialize();
    muxer.reset();
    // The format is looked up before CreateFile, which empties an existing file, so an unknown
    // name leaves the file at path untouched.
    const AVOutputFormat* output = format ? av_guess_format(format, nullptr, nullptr) : nullptr;
    if (!output) {
        LOG4CXX_WARN(MuxerLog(), "Create(): no container format " << (format ? format : "(null)"));
        return E_INVALIDARG;
    }
    // Built in a local and handed over only at the end: on failure the destructor releases what
    // exists so far and muxer stays null.
    std::unique_ptr<Muxer> made(new Muxer);
    if (const HRESULT hr = Io::CreateFile(path, made->m_io); FAILED(hr))
        return hr;
    const int error = avformat_alloc_output_context2(&made->m_context, output, nullptr, nullptr);
    if (error < 0)
        return FailureOf(error);
    made->m_context->pb = made->m_io->Context();
    made->m_context->flags |= AVFMT_FLAG_CUSTOM_IO;
    muxer = std::move(made);
    return S_OK;
}

HRESULT Muxer::AddStream(const Codec& encoder, int* index)
{
    if (!index)
        return E_POINTER;
    *index = -1;
    if (m_headerWritten)
        return E_UNEXPECTED;
    AVStream* stream = avformat_new_stream(m_context, nullptr);
    if (!stream)
        return E_OUTOFMEMORY;
    const AVCodecContext* context = encoder.Context();
    const int error = avcodec_parameters_from_context(stream->codecpar, context);
    if (error < 0)
        return FailureOf(error);
    // This is only a request: avformat_write_header may choose another time base, which is why
    // WritePacket reads it back from the stream.
    stream->time_base = context->time_base;
    if (context->codec_type == AVMEDIA_TYPE_VIDEO)
        stream->avg_frame_rate = context->framerate;
    m_states.emplace_back();
    *index = stream->index;
    return S_OK;
}

HRESULT Muxer::WriteHeader()
{
    if (m_headerWritten || m_states.empty())
        return E_UNEXPECTED;
    const int error = avformat_write_header(m_context, nullptr);
    if (error < 0) {
        LOG4CXX_WARN(MuxerLog(), "WriteHeader(): " << ErrorText(error));
        return FailureOf(error);
    }
    m_headerWritten = true;
    return S_OK;
}

AVRational Muxer::StreamTimeBase(int index) const
{
    // 0/1 marks an index without a stream; before WriteHeader the value may still change.
    if (index < 0 || static_cast<unsigned>(index) >= m_context->nb_streams)
        return AVRational{0, 1};
    return m_context->streams[index]->time_base;
}

HRESULT Muxer::WritePacket(int index, AVPacket* packet, AVRational sourceTimeBase)
{
    if (!packet)
        return E_POINTER;
    if (!m_headerWritten || m_finished)
        return E_UNEXPECTED;
    if (index < 0 || static_cast<std::size_t>(index) >= m_states.size())
        return E_INVALIDARG;
    StreamState& state = m_states[static_cast<std::size_t>(index)];
    const AVRational target = m_context->streams[index]->time_base;

    std::int64_t sourceDts = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
    if (sourceDts == AV_NOPTS_VALUE) {
        LOG4CXX_WARN(MuxerLog(), "WritePacket(): stream " << index << ": a packet without a time");
        av_packet_unref(packet);
        return MF_E_NO_SAMPLE_TIMESTAMP;
    }
    // Compared in source units, before rounding, so that a time that truly fails to rise is told
    // apart from one that only collides in the coarser target.
    if (state.lastSourceDts != INT64_MIN && sourceDts <= state.lastSourceDts) {
        LOG4CXX_WARN(MuxerLog(), "WritePacket(): stream " << index << ": decoding time " << sourceDts
                                                        << " does not rise after " << state.lastSourceDts);
        // A refused packet is emptied too, as it would be after a write.
        av_packet_unref(packet);
        return MF_E_INVALID_TIMESTAMP;
    }
    std::int64_t dts = Rescale(sourceDts, sourceTimeBase, target);
    std::int64_t pts = packet->pts == AV_NOPTS_VALUE ? dts : Rescale(packet->pts, sourceTimeBase, target);
    // Going from 1/1000 to 1/100, source times 10, 11 and 20 rescale to 1, 1 and 2. The second is
    // moved to 2, so the third collides in turn and becomes 3.
    if (state.lastDts != INT64_MIN && dts <= state.lastDts) {
        if (!state.bumpLogged) {
            LOG4CXX_INFO(MuxerLog(), "WritePacket(): stream " << index << ": decoding times collide after rounding to "
                                                            << target.num << "/" << target.den
                                                            << "; moved on by one tick");
            state.bumpLogged = true;
        }
        dts = state.lastDts + 1;
    }
    // Muxers reject a presentation time before the decoding time, which the step above may have
    // pushed past it.
    pts = std::max(pts, dts);
    packet->duration = Rescale(packet->duration, sourceTimeBase, target);
    packet->dts = dts;
    packet->pts = pts;
    packet->stream_index = index;
    // Recorded before the write, so after a failed write the same time is refused as not rising.
    state.lastSourceDts = sourceDts;
    state.lastDts = dts;
    const int error = av_interleaved_write_frame(m_context, packet); // takes the packet
    if (error < 0) {
        LOG4CXX_WARN(MuxerLog(), "WritePacket(): stream " << index << ": " << ErrorText(error));
        return FailureOf(error);
    }
    return S_OK;
}

HRESULT Muxer::Finish()
{
    if (!m_headerWritten || m_finished)
        return E_UNEXPECTED;
    // Set before the trailer is written, so a failed Finish cannot be repeated and the destructor
    // does not warn.
    m_finished = true;
    int error = av_write_trailer(m_context);
    // Pushes buffered bytes out to the Io first, so that WriteError below also covers them. An
    // error from the trailer itself takes precedence.
    avio_flush(m_context->pb);
    if (error >= 0 && m_io->WriteError() < 0)
        error = m_io->WriteError();
    if (error < 0) {
        LOG4CXX_ERROR(MuxerLog(), "Finish(): " << ErrorText(error));
        return FailureOf(error);
    }
    return S_OK;
}

} // namespace Av
