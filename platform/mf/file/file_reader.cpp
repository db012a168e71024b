/*
 * Opens a media file with the Av demuxer and decoders and serves it as an IMFSourceReader that is
 * read synchronously. The two functions at the end turn a file name or an Io into a
 * FileSourceReader, which is handed out once Initialize succeeds. ReadSample then loops: Pump
 * reads a packet, Receive queues the decoded frames, and Deliver converts one frame to the
 * stream's current type and wraps it in a sample. Queued frames are still unconverted, so a change
 * of type also applies to frames decoded before it.
 */
#include "platform/mf/file/file_reader.h"

#include "platform/av/av.h"
#include "platform/com/comptr.h"
#include "platform/com/object.h"
#include "platform/mf/mfapi.h"
#include "platform/win32/text.h"

#include <log4cxx/logger.h>

#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

namespace MediaFoundation {
namespace {

log4cxx::LoggerPtr FileReaderLog() { return log4cxx::Logger::getLogger("MediaFoundation.FileReader"); }

// Frames decoded ahead for a selected stream nobody reads; older ones are dropped.
constexpr std::size_t kMaxQueuedFrames = 256;
constexpr int kMaxSide = 8192;

// The answer for a stream whose decoder is null, when a caller names it to select it or to set its
// type.
#define MF_E_TOPO_CODEC_NOT_FOUND MM_HRESULT(0xC00D5212)

// State of one audio or video stream. Callers address it by its place in m_streams, which differs
// from info.index once other kinds of stream are skipped: with a subtitle stream 0 and a video
// stream 1 in the file, the video is stream 0 for callers.
struct ReaderStream {
    Av::StreamInfo info;
    std::unique_ptr<Av::Codec> decoder; // null: FFmpeg cannot decode it
    // The type as stored in the file. The current type is what ReadSample delivers; without a
    // decoder both pointers share one object.
    CComPtr<IMFMediaType> native;
    CComPtr<IMFMediaType> current;
    bool selected = false;
    // Set for all streams together when the demuxer ends. Frames may still be queued then, so a
    // stream has ended only when its queue is empty too.
    bool drained = false;        // the decoder gave its last frame
    std::deque<Av::FramePtr> frames;
    // The conversion of the current type.
    AVPixelFormat pixelTarget = AV_PIX_FMT_NONE;
    AVSampleFormat sampleTarget = AV_SAMPLE_FMT_NONE;
    std::unique_ptr<Av::Scaler> scaler;
    // The format the scaler was built for. A frame that differs from it makes ConvertVideo build a
    // new scaler; resamplerSource does the same for ConvertAudio.
    Av::PictureFormat scalerSource;
    std::unique_ptr<Av::Resampler> resampler;
    AVSampleFormat resamplerSource = AV_SAMPLE_FMT_NONE;
    // Where the last delivered audio frame ended, counted from m_origin. It dates a following
    // frame that has no timestamp of its own.
    std::int64_t nextAudioTime = Av::kNoTime;
};

bool IsFloatFormat(AVSampleFormat format)
{
    // Planar formats map to their packed twins, so two comparisons also cover FLTP and DBLP.
    const AVSampleFormat packed = av_get_packed_sample_fmt(format);
    return packed == AV_SAMPLE_FMT_FLT || packed == AV_SAMPLE_FMT_DBL;
}

// A new media type of the major type.
HRESULT NewType(REFGUID major, CComPtr<IMFMediaType>& type)
{
    if (const HRESULT hr = MFCreateMediaType(&type); FAILED(hr))
        return hr;
    return type->SetGUID(MF_MT_MAJOR_TYPE, major);
}

HRESULT SetArea(IMFMediaType* type, REFGUID key, int width, int height)
{
    // The zeroed offsets place the area at the top left corner of the picture.
    MFVideoArea area{};
    area.Area.cx = width;
    area.Area.cy = height;
    return type->SetBlob(key, reinterpret_cast<const UINT8*>(&area), sizeof area);
}

// Gives the pixel shape in lowest terms, so 64:36 becomes 16:9. A missing or non-positive ratio
// counts as square, 1:1. Both parts are positive, which the callers' casts to UINT32 rely on.
AVRational PixelAspect(const AVCodecParameters& parameters)
{
    const AVRational sar = parameters.sample_aspect_ratio;
    if (sar.num > 0 && sar.den > 0) {
        int num = 0, den = 0;
        av_reduce(&num, &den, sar.num, sar.den, 1 << 30);
        return {num, den};
    }
    return {1, 1};
}

// Public methods that touch stream state take m_lock, and the private helpers expect it to be
// held. The mutex is not recursive, so a helper must not lock it again or call such a public
// method. Initialize takes no lock because it runs before any caller has the reader.
class FileSourceReader : public Com::UnknownImpl, public IMFSourceReader {
public:
    static constexpr bool kAggregatable = false;

    FileSourceReader(IUnknown* outer, std::unique_ptr<Av::Demuxer> demuxer, bool videoProcessing)
        : UnknownImpl(outer), m_demuxer(std::move(demuxer)), m_videoProcessing(videoProcessing)
    {
    }

    // Builds the stream list. The first decodable stream of each kind starts selected and later
    // ones do not: with video, audio, audio, all decodable, the flags become true, true, false.
    HRESULT Initialize()
    {
        bool haveVideo = false, haveAudio = false;
        for (const Av::StreamInfo& info : m_demuxer->Streams()) {
            if (info.type != AVMEDIA_TYPE_VIDEO && info.type != AVMEDIA_TYPE_AUDIO)
                continue;
            ReaderStream stream;
            stream.info = info;
            // A missing decoder is not fatal. The stream stays in the list, so its native type can
            // still be queried.
            if (FAILED(Av::Codec::OpenDecoder(m_demuxer->Parameters(info.index), info.timeBase, 0, stream.decoder))) {
                LOG4CXX_INFO(FileReaderLog(), "Initialize(): stream " << info.index << " ("
                                                               << avcodec_get_name(info.codec)
                                                               << ") cannot be decoded; left unselected");
                // A null decoder is the mark that Select and the type setters test, so nothing may
                // be left in it after a failure.
                stream.decoder.reset();
            }
            // Has to run before SetDefaultType, because SetVideoType copies the frame rate from
            // the native type.
            if (const HRESULT hr = MakeNativeType(stream); FAILED(hr))
                return hr;
            if (stream.decoder) {
                // The reference picks the flag for this kind of stream. An undecodable stream does
                // not get here, so it leaves the place free for the next one.
                bool& first = info.type == AVMEDIA_TYPE_VIDEO ? haveVideo : haveAudio;
                stream.selected = !first;
                first = true;
                if (const HRESULT hr = SetDefaultType(stream); FAILED(hr))
                    return hr;
            } else {
                stream.current = stream.native;
            }
            // The list does not grow after Initialize. The pointers that Find returns and the
            // arithmetic in Index depend on that.
            m_streams.push_back(std::move(stream));
        }
        // Only a file with no audio or video at all is refused; one whose streams cannot be
        // decoded still opens.
        if (m_streams.empty()) {
            LOG4CXX_WARN(FileReaderLog(), "Initialize(): the file has no audio or video stream");
            return MF_E_UNSUPPORTED_BYTESTREAM_TYPE;
        }
        return S_OK;
    }

    // ---- IMFSourceReader ----

    HRESULT STDMETHODCALLTYPE GetStreamSelection(DWORD streamIndex, BOOL* selected) override
    {
        if (!selected)
            return E_POINTER;
        std::lock_guard lock(m_lock);
        ReaderStream* stream = Find(streamIndex);
        if (!stream)
            return MF_E_INVALIDSTREAMNUMBER;
        *selected = stream->selected ? TRUE : FALSE;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE SetStreamSelection(DWORD streamIndex, BOOL selected) override
    {
        std::lock_guard lock(m_lock);
        // Selecting all streams passes over those without a decoder and still succeeds, while
        // naming such a stream below gives an error.
        if (streamIndex == MF_SOURCE_READER_ALL_STREAMS) {
            for (ReaderStream& stream : m_streams)
                Select(stream, selected);
            return S_OK;
        }
        ReaderStream* stream = Find(streamIndex);
        if (!stream)
            return MF_E_INVALIDSTREAMNUMBER;
        if (selected && !stream->decoder)
            return MF_E_TOPO_CODEC_NOT_FOUND;
        Select(*stream, selected);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetNativeMediaType(DWORD streamIndex, DWORD typeIndex, IMFMediaType** type) override
    {
        if (!type)
            return E_POINTER;
        *type = nullptr;
        std::lock_guard lock(m_lock);
        ReaderStream* stream = Find(streamIndex);
        if (!stream)
            return MF_E_INVALIDSTREAMNUMBER;
        // Each stream has exactly one native type, at index 0.
        if (typeIndex != 0)
            return MF_E_NO_MORE_TYPES;
        // Callers get a copy, so changing it does not touch the reader's own type.
        return CopyType(stream->native, type);
    }

    HRESULT STDMETHODCALLTYPE GetCurrentMediaType(DWORD streamIndex, IMFMediaType** type) override
    {
        if (!type)
            return E_POINTER;
        *type = nullptr;
        std::lock_guard lock(m_lock);
        ReaderStream* stream = Find(streamIndex);
        if (!stream)
            return MF_E_INVALIDSTREAMNUMBER;
        return CopyType(stream->current, type);
    }

    // Checks the major type and leaves the rest to SetVideoType or SetAudioType. These read the
    // caller's object but build a new type from the stream's own values, and a refused type leaves
    // the current one in place.
    HRESULT STDMETHODCALLTYPE SetCurrentMediaType(DWORD streamIndex, DWORD*, IMFMediaType* type) override
    {
        if (!type)
            return E_INVALIDARG;
        std::lock_guard lock(m_lock);
        ReaderStream* stream = Find(streamIndex);
        if (!stream)
            return MF_E_INVALIDSTREAMNUMBER;
        if (!stream->decoder)
            return MF_E_TOPO_CODEC_NOT_FOUND;
        GUID major{}, subtype{};
        if (FAILED(type->GetGUID(MF_MT_MAJOR_TYPE, &major)) || FAILED(type->GetGUID(MF_MT_SUBTYPE, &subtype)))
            return MF_E_INVALIDMEDIATYPE;
        const bool video = stream->info.type == AVMEDIA_TYPE_VIDEO;
        if (!IsEqualGUID(major, video ? MFMediaType_Video : MFMediaType_Audio))
            return MF_E_INVALIDMEDIATYPE;
        return video ? SetVideoType(*stream, subtype, type) : SetAudioType(*stream, subtype, type);
    }

    HRESULT STDMETHODCALLTYPE SetCurrentPosition(REFGUID timeFormat, REFPROPVARIANT position) override
    {
        // GUID_NULL is the format for positions in 100 ns units, which are passed as VT_I8.
        if (!IsEqualGUID(timeFormat, GUID_NULL))
            return MF_E_UNSUPPORTED_TIME_FORMAT;
        if (position.vt != VT_I8)
            return MF_E_UNSUPPORTED_TIME_FORMAT;
        std::lock_guard lock(m_lock);
        if (const HRESULT hr = m_demuxer->Seek(position.hVal.QuadPart + m_origin); FAILED(hr))
            return hr;
        // Queued frames, the decoders' reference pictures and the running audio time all belong to
        // the old position. If any of them stayed, the next reads would mix old content with new.
        for (ReaderStream& stream : m_streams) {
            stream.frames.clear();
            stream.drained = false;
            stream.nextAudioTime = Av::kNoTime;
            if (stream.decoder)
                avcodec_flush_buffers(stream.decoder->Context());
        }
        // Lets reading start again after the end or after an error. Nothing else clears m_error,
        // so a reader that has failed keeps failing until a seek succeeds.
        m_demuxerEnded = false;
        m_error = S_OK;
        return S_OK;
    }

    // Returns one frame of the named stream, or of any selected stream. The end of a stream comes
    // back as S_OK with a null sample and the ENDOFSTREAM flag, so callers have to look at the
    // flags and not just at the result.
    HRESULT STDMETHODCALLTYPE ReadSample(DWORD streamIndex, DWORD controlFlags, DWORD* actualStreamIndex,
                                         DWORD* streamFlags, LONGLONG* timestamp, IMFSample** sample) override
    {
        if (!sample || !streamFlags)
            return E_POINTER;
        *sample = nullptr;
        *streamFlags = 0;
        if (timestamp)
            *timestamp = 0;
        // Starts as the index asked for, which may be a constant such as FIRST_VIDEO_STREAM. It is
        // replaced by the real index when a frame is delivered or the named stream has ended.
        if (actualStreamIndex)
            *actualStreamIndex = streamIndex;
        // Held through reading and decoding, so other locked calls wait until this read is done.
        std::lock_guard lock(m_lock);
        (void)controlFlags; // nothing is held back beyond the decoders' own delay, so draining changes nothing
        if (FAILED(m_error)) {
            *streamFlags = MF_SOURCE_READERF_ERROR;
            return m_error;
        }
        ReaderStream* wanted = nullptr;
        if (streamIndex != MF_SOURCE_READER_ANY_STREAM) {
            wanted = Find(streamIndex);
            if (!wanted)
                return MF_E_INVALIDSTREAMNUMBER;
            if (!wanted->selected)
                return MF_E_INVALIDREQUEST;
        }
        // Each turn either returns or pumps once. Pump in the end fails or marks all streams
        // drained, and both lead to a return.
        for (;;) {
            // With no stream named, the choice is made afresh each turn among the frames already
            // queued. With video at 400000 and audio at 213333, audio goes first; on equal times
            // the earlier stream in the list wins.
            ReaderStream* ready = wanted;
            if (!ready) {
                // The selected stream whose next frame comes first.
                for (ReaderStream& stream : m_streams)
                    if (stream.selected && !stream.frames.empty() && (!ready || FrameTime(stream) < FrameTime(*ready)))
                        ready = &stream;
            }
            if (ready && !ready->frames.empty())
                return Deliver(*ready, actualStreamIndex, streamFlags, timestamp, sample);
            // Reached for a named stream only, because in the other case ready is set just when a
            // frame is waiting.
            if (ready && ready->drained) {
                if (actualStreamIndex)
                    *actualStreamIndex = Index(*ready);
                *streamFlags = MF_SOURCE_READERF_ENDOFSTREAM;
                return S_OK;
            }
            if (!wanted && AllSelectedDrained()) {
                *streamFlags = MF_SOURCE_READERF_ENDOFSTREAM;
                return S_OK;
            }
            // One call may bring no frame at all: the packet can belong to an unselected stream,
            // or the decoder may need more input first. The loop then simply goes on.
            if (const HRESULT hr = Pump(); FAILED(hr)) {
                // Kept, so later reads return the same error without touching the demuxer again.
                m_error = hr;
                *streamFlags = MF_SOURCE_READERF_ERROR;
                return hr;
            }
            if (!wanted) {
                // Any stream: the first selected stream that has ended reports it once all have.
                bool any = false;
                for (ReaderStream& stream : m_streams)
                    any = any || (stream.selected && !stream.frames.empty());
                if (!any && AllSelectedDrained()) {
                    *streamFlags = MF_SOURCE_READERF_ENDOFSTREAM;
                    return S_OK;
                }
            }
        }
    }

    // Drops the decoded frames and nothing more. The decoders and the place in the file stay as
    // they are, so the next read continues with the packets that follow.
    HRESULT STDMETHODCALLTYPE Flush(DWORD streamIndex) override
    {
        std::lock_guard lock(m_lock);
        if (streamIndex == MF_SOURCE_READER_ALL_STREAMS) {
            for (ReaderStream& stream : m_streams)
                stream.frames.clear();
            return S_OK;
        }
        ReaderStream* stream = Find(streamIndex);
        if (!stream)
            return MF_E_INVALIDSTREAMNUMBER;
        stream->frames.clear();
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetServiceForStream(DWORD, REFGUID, REFIID, LPVOID* object) override
    {
        if (object)
            *object = nullptr;
        return MF_E_UNSUPPORTED_SERVICE;
    }

    HRESULT STDMETHODCALLTYPE GetPresentationAttribute(DWORD streamIndex, REFGUID attribute,
                                                       PROPVARIANT* value) override
    {
        if (!value)
            return E_POINTER;
        // Makes the value a valid empty one, so the caller can clear it after an error as well.
        PropVariantInit(value);
        std::lock_guard lock(m_lock);
        if (streamIndex != MF_SOURCE_READER_MEDIASOURCE) {
            // The lookup serves to tell a wrong stream number from an attribute that is missing;
            // no stream has attributes here.
            ReaderStream* stream = Find(streamIndex);
            if (!stream)
                return MF_E_INVALIDSTREAMNUMBER;
            return MF_E_ATTRIBUTENOTFOUND;
        }
        if (IsEqualGUID(attribute, MF_PD_DURATION)) {
            const std::int64_t duration = m_demuxer->Duration();
            // An unknown or negative length must be caught before the cast to unsigned, which
            // would turn it into a huge duration.
            if (duration == Av::kNoTime || duration < 0)
                return MF_E_ATTRIBUTENOTFOUND;
            value->vt = VT_UI8;
            value->uhVal.QuadPart = static_cast<ULONGLONG>(duration);
            return S_OK;
        }
        return MF_E_ATTRIBUTENOTFOUND;
    }

protected:
    void* FindInterface(REFIID iid) override
    {
        static constexpr Com::InterfaceEntry table[] = {COM_INTERFACE_ENTRY(FileSourceReader, IMFSourceReader), {}};
        return Com::FindInTable(this, table, iid);
    }

private:
    // Translates a caller's index. The two FIRST constants mean the first stream of that kind in
    // the list, whether or not it can be decoded. Any other index beyond the list, including the
    // remaining special constants, gives null.
    ReaderStream* Find(DWORD index)
    {
        if (index == MF_SOURCE_READER_FIRST_VIDEO_STREAM || index == MF_SOURCE_READER_FIRST_AUDIO_STREAM) {
            const AVMediaType type =
                index == MF_SOURCE_READER_FIRST_VIDEO_STREAM ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO;
            for (ReaderStream& stream : m_streams)
                if (stream.info.type == type)
                    return &stream;
            return nullptr;
        }
        return index < m_streams.size() ? &m_streams[index] : nullptr;
    }

    // Works by pointer distance, so the argument has to be an element of m_streams itself and not
    // a copy.
    DWORD Index(const ReaderStream& stream) const { return static_cast<DWORD>(&stream - m_streams.data()); }

    void Select(ReaderStream& stream, BOOL selected)
    {
        // A stream without a decoder cannot become selected. Pump relies on this when it uses the
        // decoder of a selected stream without a null check.
        stream.selected = selected && stream.decoder;
        if (!stream.selected)
            stream.frames.clear();
    }

    // Also true when nothing is selected, so reading from any stream then reports the end at once
    // and does not run through the file.
    bool AllSelectedDrained() const
    {
        for (const ReaderStream& stream : m_streams)
            if (stream.selected && (!stream.drained || !stream.frames.empty()))
                return false;
        return true;
    }

    // Needs a non-empty queue. The time is on the file's own scale, without m_origin taken off,
    // which is enough for comparing streams. A frame without a timestamp counts as 0.
    static std::int64_t FrameTime(const ReaderStream& stream)
    {
        const AVFrame& frame = *stream.frames.front();
        return frame.best_effort_timestamp == Av::kNoTime
                   ? 0
                   : Av::ToReferenceTime(frame.best_effort_timestamp, stream.info.timeBase);
    }

    // The caller owns the new type. The output is written only when the whole copy has succeeded.
    static HRESULT CopyType(IMFMediaType* source, IMFMediaType** copy)
    {
        CComPtr<IMFMediaType> type;
        if (const HRESULT hr = MFCreateMediaType(&type); FAILED(hr))
            return hr;
        if (const HRESULT hr = source->CopyAllItems(type); FAILED(hr))
            return hr;
        *copy = type.Detach();
        return S_OK;
    }

    HRESULT MakeNativeType(ReaderStream& stream)
    {
        const bool video = stream.info.type == AVMEDIA_TYPE_VIDEO;
        CComPtr<IMFMediaType> type;
        if (const HRESULT hr = NewType(video ? MFMediaType_Video : MFMediaType_Audio, type); FAILED(hr))
            return hr;
        const AVCodecParameters& parameters = *m_demuxer->Parameters(stream.info.index);
        if (video) {
            // A codec with no known subtype gets one made from the file's own codec tag, so the
            // type still has a subtype.
            std::optional<GUID> subtype = Av::SubtypeOfVideoCodec(stream.info.codec);
            if (!subtype)
                subtype = MmTypes::FourCCGuid(parameters.codec_tag);
            type->SetGUID(MF_MT_SUBTYPE, *subtype);
            type->SetUINT32(MF_MT_COMPRESSED, 1);
            MFSetAttributeSize(type, MF_MT_FRAME_SIZE, static_cast<UINT32>(parameters.width),
                               static_cast<UINT32>(parameters.height));
            // An unknown rate is left out, and SetVideoType then leaves it out of the current type
            // too.
            if (stream.info.frameRate.num > 0 && stream.info.frameRate.den > 0)
                MFSetAttributeRatio(type, MF_MT_FRAME_RATE, static_cast<UINT32>(stream.info.frameRate.num),
                                    static_cast<UINT32>(stream.info.frameRate.den));
            const AVRational aspect = PixelAspect(parameters);
            MFSetAttributeRatio(type, MF_MT_PIXEL_ASPECT_RATIO, static_cast<UINT32>(aspect.num),
                                static_cast<UINT32>(aspect.den));
            // The rate is a 64-bit number; the upper bound keeps the cast from cutting it, and
            // zero means that it is not known.
            if (parameters.bit_rate > 0 && parameters.bit_rate <= 0xFFFFFFFF)
                type->SetUINT32(MF_MT_AVG_BITRATE, static_cast<UINT32>(parameters.bit_rate));
        } else {
            const WORD tag = Av::WaveTagOfAudioCodec(stream.info.codec);
            // A tag of 0 means the codec has no known wave tag; the low 16 bits of the file's own
            // tag are used instead.
            type->SetGUID(MF_MT_SUBTYPE, MmTypes::WaveTagGuid(tag ? tag : static_cast<WORD>(parameters.codec_tag)));
            type->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, static_cast<UINT32>(stream.info.channels));
            type->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, static_cast<UINT32>(stream.info.sampleRate));
            // Bits become bytes here: 128000 bits per second are stored as 16000.
            if (parameters.bit_rate > 0 && parameters.bit_rate / 8 <= 0xFFFFFFFF)
                type->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, static_cast<UINT32>(parameters.bit_rate / 8));
            if (parameters.block_align > 0)
                type->SetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, static_cast<UINT32>(parameters.block_align));
        }
        stream.native = type;
        return S_OK;
    }

    // Passes a type that holds nothing but its major type. The setters therefore find no size,
    // channel count or rate to compare, and PCM falls back to 16 bits.
    HRESULT SetDefaultType(ReaderStream& stream)
    {
        const bool video = stream.info.type == AVMEDIA_TYPE_VIDEO;
        CComPtr<IMFMediaType> type;
        if (const HRESULT hr = NewType(video ? MFMediaType_Video : MFMediaType_Audio, type); FAILED(hr))
            return hr;
        const AVCodecParameters& parameters = *m_demuxer->Parameters(stream.info.index);
        if (video) {
            // NV12 pictures keep their layout; other pixel formats are converted to I420.
            const bool nv12 = parameters.format == AV_PIX_FMT_NV12;
            return SetVideoType(stream, nv12 ? MFVideoFormat_NV12 : MFVideoFormat_I420, type);
        }
        // Sound that decodes to floating point stays float, while integer sound becomes 16-bit
        // PCM.
        const bool useFloat = IsFloatFormat(static_cast<AVSampleFormat>(parameters.format));
        return SetAudioType(stream, useFloat ? MFAudioFormat_Float : MFAudioFormat_PCM, type);
    }

    // Chooses the pixel format, checks the size and builds a complete uncompressed type. The
    // stream is changed after the last check, so a refusal leaves the old type working.
    HRESULT SetVideoType(ReaderStream& stream, REFGUID subtype, IMFMediaType* asked)
    {
        AVPixelFormat target = AV_PIX_FMT_NONE;
        if (IsEqualGUID(subtype, MFVideoFormat_I420) || IsEqualGUID(subtype, MFVideoFormat_IYUV))
            target = AV_PIX_FMT_YUV420P;
        else if (IsEqualGUID(subtype, MFVideoFormat_NV12))
            target = AV_PIX_FMT_NV12;
        else if (IsEqualGUID(subtype, MFVideoFormat_RGB32) && m_videoProcessing)
            target = AV_PIX_FMT_BGR0;
        if (target == AV_PIX_FMT_NONE) {
            LOG4CXX_INFO(FileReaderLog(), "SetVideoType(): subtype refused"
                                       << (IsEqualGUID(subtype, MFVideoFormat_RGB32) ? " (RGB32 needs video processing)"
                                                                                      : ""));
            return MF_E_INVALIDMEDIATYPE;
        }
        const AVCodecParameters& parameters = *m_demuxer->Parameters(stream.info.index);
        const int width = parameters.width, height = parameters.height;
        if (width <= 0 || height <= 0)
            return MF_E_INVALIDMEDIATYPE;
        // A size the caller asks for must be the frame's: only video processing could scale.
        UINT32 askedWidth = 0, askedHeight = 0;
        // A type that names no frame size passes, because the lookup fails and nothing is
        // compared.
        if (SUCCEEDED(MFGetAttributeSize(asked, MF_MT_FRAME_SIZE, &askedWidth, &askedHeight)) &&
            (askedWidth != static_cast<UINT32>(width) || askedHeight != static_cast<UINT32>(height)))
            return MF_E_INVALIDMEDIATYPE;

        CComPtr<IMFMediaType> type;
        if (const HRESULT hr = NewType(MFMediaType_Video, type); FAILED(hr))
            return hr;
        type->SetGUID(MF_MT_SUBTYPE, subtype);
        MFSetAttributeSize(type, MF_MT_FRAME_SIZE, static_cast<UINT32>(width), static_cast<UINT32>(height));
        UINT32 rateN = 0, rateD = 0;
        if (SUCCEEDED(MFGetAttributeRatio(stream.native, MF_MT_FRAME_RATE, &rateN, &rateD)))
            MFSetAttributeRatio(type, MF_MT_FRAME_RATE, rateN, rateD);
        const AVRational aspect = PixelAspect(parameters);
        MFSetAttributeRatio(type, MF_MT_PIXEL_ASPECT_RATIO, static_cast<UINT32>(aspect.num),
                            static_cast<UINT32>(aspect.den));
        type->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);
        type->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, 1);
        type->SetUINT32(MF_MT_FIXED_SIZE_SAMPLES, 1);
        // The alignment of 1 means rows without padding, as in ConvertVideo, so the announced size
        // matches the bytes delivered. A 640x480 picture takes 460800 bytes in I420 or NV12 and
        // 1228800 in RGB32.
        const int size = av_image_get_buffer_size(target, width, height, 1);
        if (size <= 0)
            return MF_E_INVALIDMEDIATYPE;
        type->SetUINT32(MF_MT_SAMPLE_SIZE, static_cast<UINT32>(size));
        // For I420 and NV12 this is the row length of the brightness plane, one byte per pixel. At
        // a width of 640 it is 640, against 2560 for RGB32.
        const UINT32 stride = target == AV_PIX_FMT_BGR0 ? static_cast<UINT32>(width) * 4 : static_cast<UINT32>(width);
        type->SetUINT32(MF_MT_DEFAULT_STRIDE, stride);
        if (target == AV_PIX_FMT_BGR0) {
            SetArea(type, MF_MT_GEOMETRIC_APERTURE, width, height);
            SetArea(type, MF_MT_MINIMUM_DISPLAY_APERTURE, width, height);
            type->SetUINT32(MF_MT_PAN_SCAN_ENABLED, 0);
        }
        stream.current = type;
        stream.pixelTarget = target;
        // ConvertVideo compares source formats only, so it would go on using a scaler made for the
        // old target if this one were kept.
        stream.scaler.reset();
        return S_OK;
    }

    // Accepts float, or PCM of 8, 16 or 32 bits. There is no change of channel count or sample
    // rate, so a type that names other values than the stream's is refused.
    HRESULT SetAudioType(ReaderStream& stream, REFGUID subtype, IMFMediaType* asked)
    {
        UINT32 bits = 0;
        AVSampleFormat target = AV_SAMPLE_FMT_NONE;
        if (IsEqualGUID(subtype, MFAudioFormat_Float)) {
            target = AV_SAMPLE_FMT_FLT;
            bits = 32;
        } else if (IsEqualGUID(subtype, MFAudioFormat_PCM)) {
            // The depth used when the caller's type does not name one. A depth such as 24 matches
            // no branch below, leaves the target unset and is refused.
            UINT32 askedBits = 16;
            asked->GetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, &askedBits);
            if (askedBits == 8)
                target = AV_SAMPLE_FMT_U8;
            else if (askedBits == 16)
                target = AV_SAMPLE_FMT_S16;
            else if (askedBits == 32)
                target = AV_SAMPLE_FMT_S32;
            bits = askedBits;
        }
        if (target == AV_SAMPLE_FMT_NONE)
            return MF_E_INVALIDMEDIATYPE;
        const UINT32 channels = static_cast<UINT32>(stream.info.channels);
        const UINT32 rate = static_cast<UINT32>(stream.info.sampleRate);
        UINT32 value = 0;
        if (SUCCEEDED(asked->GetUINT32(MF_MT_AUDIO_NUM_CHANNELS, &value)) && value != channels)
            return MF_E_INVALIDMEDIATYPE;
        if (SUCCEEDED(asked->GetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, &value)) && value != rate)
            return MF_E_INVALIDMEDIATYPE;
        CComPtr<IMFMediaType> type;
        if (const HRESULT hr = NewType(MFMediaType_Audio, type); FAILED(hr))
            return hr;
        // Bytes for one sample of all channels: stereo at 16 bits gives 2 * 16 / 8 = 4, and at
        // 48000 Hz the byte rate is then 192000.
        const UINT32 block = channels * bits / 8;
        type->SetGUID(MF_MT_SUBTYPE, subtype);
        type->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, channels);
        type->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, rate);
        type->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, bits);
        type->SetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, block);
        type->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, block * rate);
        type->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, 1);
        stream.current = type;
        stream.sampleTarget = target;
        // Dropped for the same reason as the scaler: ConvertAudio looks for a changed source
        // format, not for a changed target.
        stream.resampler.reset();
        return S_OK;
    }

    // Reads one packet and decodes it; at the demuxer's end, drains every decoder.
    HRESULT Pump()
    {
        // After the end, calls read nothing more until SetCurrentPosition clears the flag.
        if (m_demuxerEnded) {
            for (ReaderStream& stream : m_streams)
                stream.drained = true;
            return S_OK;
        }
        Av::PacketPtr packet = Av::MakePacket();
        if (!packet)
            return E_OUTOFMEMORY;
        const HRESULT hr = m_demuxer->ReadPacket(packet.get());
        if (FAILED(hr)) {
            LOG4CXX_WARN(FileReaderLog(), "Pump(): the demuxer failed: 0x" << std::hex << static_cast<unsigned>(hr));
            return hr;
        }
        // S_FALSE marks the end of the file. It is a success code, so the FAILED test above lets
        // it through.
        if (hr == S_FALSE) {
            m_demuxerEnded = true;
            for (ReaderStream& stream : m_streams)
                if (stream.selected) {
                    // A null packet tells the decoder that its input is over, and it then releases
                    // the frames it was holding back. Receive has to collect them before the
                    // stream is marked as drained.
                    stream.decoder->SendPacket(nullptr);
                    Receive(stream);
                }
            // Unselected streams are marked as well, so one that is selected after this point
            // reports its end at once.
            for (ReaderStream& stream : m_streams)
                stream.drained = true;
            return S_OK;
        }
        for (ReaderStream& stream : m_streams) {
            // The packet carries the demuxer's stream number, which is compared with info.index
            // and not with the place in m_streams. Packets of unselected streams are dropped
            // undecoded.
            if (stream.info.index != packet->stream_index || !stream.selected)
                continue;
            // A rejected packet is logged and playback goes on. Receive still runs, because the
            // decoder may have frames ready from earlier packets.
            if (FAILED(stream.decoder->SendPacket(packet.get())))
                LOG4CXX_WARN(FileReaderLog(), "Pump(): a damaged packet of stream " << stream.info.index << " is skipped");
            Receive(stream);
        }
        return S_OK;
    }

    // Moves the frames that the decoder has ready into the stream's queue, since one packet may
    // yield none or several. E_PENDING is the normal stop and means that more input is needed;
    // other failures are logged and stop the loop too.
    void Receive(ReaderStream& stream)
    {
        for (;;) {
            Av::FramePtr frame = Av::MakeFrame();
            if (!frame)
                return;
            const HRESULT hr = stream.decoder->ReceiveFrame(frame.get());
            if (hr != S_OK) {
                if (FAILED(hr) && hr != E_PENDING)
                    LOG4CXX_WARN(FileReaderLog(), "Receive(): a frame of stream " << stream.info.index
                                                                            << " could not be decoded; skipped");
                return;
            }
            // The first timestamped frame of any stream becomes time zero for all of them, which
            // keeps sound and picture in step. If it lies at 14000000 (1.4 s), a frame at 14400000
            // is delivered with time 400000. A seek does not reset this.
            if (m_origin == Av::kNoTime && frame->best_effort_timestamp != Av::kNoTime)
                m_origin = Av::ToReferenceTime(frame->best_effort_timestamp, stream.info.timeBase);
            // Happens when two streams are selected but the caller reads just one: the packets of
            // the other are decoded along the way. Dropping its oldest frame bounds the memory
            // used.
            if (stream.frames.size() >= kMaxQueuedFrames) {
                LOG4CXX_WARN(FileReaderLog(), "Receive(): stream " << stream.info.index
                                                             << " is not being read; its oldest frame is dropped");
                stream.frames.pop_front();
            }
            stream.frames.push_back(std::move(frame));
        }
    }

    // Needs a non-empty queue. The frame is taken off before it is converted, so one that fails is
    // not tried again on the next read.
    HRESULT Deliver(ReaderStream& stream, DWORD* actualStreamIndex, DWORD* streamFlags, LONGLONG* timestamp,
                    IMFSample** result)
    {
        Av::FramePtr frame = std::move(stream.frames.front());
        stream.frames.pop_front();
        if (actualStreamIndex)
            *actualStreamIndex = Index(stream);
        // Without a timestamp, audio continues where the previous frame ended. That time already
        // counts from m_origin, so the origin is added here to cancel the subtraction below.
        std::int64_t time = frame->best_effort_timestamp == Av::kNoTime
                                ? (stream.nextAudioTime == Av::kNoTime ? 0 : stream.nextAudioTime + m_origin)
                                : Av::ToReferenceTime(frame->best_effort_timestamp, stream.info.timeBase);
        time -= m_origin == Av::kNoTime ? 0 : m_origin;
        // A stream can begin before the frame that set the origin. With the origin at 500000, a
        // frame at 300000 would come out at -200000 and is delivered at 0.
        if (time < 0)
            time = 0;
        std::vector<std::uint8_t> bytes;
        std::int64_t duration = 0;
        const HRESULT hr = stream.info.type == AVMEDIA_TYPE_VIDEO ? ConvertVideo(stream, *frame, bytes, duration)
                                                                   : ConvertAudio(stream, *frame, bytes, duration);
        // The caller gets S_OK, a tick flag and no sample, and can go on reading. m_error stays
        // untouched, so one bad frame does not stop the reader.
        if (FAILED(hr)) {
            // A frame that cannot be converted is passed over like a damaged one.
            LOG4CXX_WARN(FileReaderLog(), "Deliver(): a frame of stream " << stream.info.index << " could not be converted");
            *streamFlags = MF_SOURCE_READERF_STREAMTICK;
            if (timestamp)
                *timestamp = time;
            return S_OK;
        }
        // Set after the conversion, because the length comes from the number of samples actually
        // produced.
        if (stream.info.type == AVMEDIA_TYPE_AUDIO)
            stream.nextAudioTime = time + duration;
        CComPtr<IMFMediaBuffer> buffer;
        CComPtr<IMFSample> sample;
        if (HRESULT made = MFCreateMemoryBuffer(static_cast<DWORD>(bytes.size()), &buffer); FAILED(made))
            return made;
        BYTE* data = nullptr;
        if (HRESULT locked = buffer->Lock(&data, nullptr, nullptr); FAILED(locked))
            return locked;
        if (!bytes.empty())
            std::memcpy(data, bytes.data(), bytes.size());
        buffer->Unlock();
        // A new memory buffer has a current length of 0, so without this call the sample would
        // look empty however much was copied.
        buffer->SetCurrentLength(static_cast<DWORD>(bytes.size()));
        if (HRESULT made = MFCreateSample(&sample); FAILED(made))
            return made;
        sample->AddBuffer(buffer);
        sample->SetSampleTime(time);
        sample->SetSampleDuration(duration);
        sample->SetUINT32(MFSampleExtension_CleanPoint, 1);
        if (timestamp)
            *timestamp = time;
        *result = sample.Detach();
        return S_OK;
    }

    // Scales the frame to the size in the current type, converts it to pixelTarget and packs its
    // planes into one block.
    HRESULT ConvertVideo(ReaderStream& stream, const AVFrame& frame, std::vector<std::uint8_t>& bytes,
                         std::int64_t& duration)
    {
        UINT32 width = 0, height = 0;
        MFGetAttributeSize(stream.current, MF_MT_FRAME_SIZE, &width, &height);
        const Av::PictureFormat source{frame.width, frame.height, static_cast<AVPixelFormat>(frame.format)};
        // Size and pixel format may change in mid-stream. The scaler is then rebuilt for the new
        // source while the target stays the same, so samples keep the announced size.
        if (!stream.scaler || source.width != stream.scalerSource.width ||
            source.height != stream.scalerSource.height || source.format != stream.scalerSource.format) {
            stream.scaler.reset();
            const Av::PictureFormat target{static_cast<int>(width), static_cast<int>(height), stream.pixelTarget};
            if (const HRESULT hr = Av::Scaler::Create(source, target, stream.scaler); FAILED(hr))
                return hr;
            // Recorded after Create has succeeded. After a failure the scaler is null, so the next
            // frame tries again.
            stream.scalerSource = source;
        }
        Av::FramePtr converted = stream.scaler->MakeTargetFrame();
        if (!converted)
            return E_OUTOFMEMORY;
        if (const HRESULT hr = stream.scaler->Convert(&frame, converted.get()); FAILED(hr))
            return hr;
        const int size = av_image_get_buffer_size(stream.pixelTarget, converted->width, converted->height, 1);
        if (size <= 0)
            return E_FAIL;
        bytes.resize(static_cast<std::size_t>(size));
        // The rows of the converted frame may be padded, so they are copied with their line sizes
        // and come out without gaps.
        if (av_image_copy_to_buffer(bytes.data(), size, converted->data, converted->linesize, stream.pixelTarget,
                                    converted->width, converted->height, 1) < 0)
            return E_FAIL;
        // Takes the frame's own duration if it has one, otherwise the length of one frame at the
        // stream's rate: 400000 at 25 frames per second. If neither is known, the duration is 0.
        duration = frame.pkt_duration > 0 ? Av::ToReferenceTime(frame.pkt_duration, stream.info.timeBase) : 0;
        if (duration <= 0 && stream.info.frameRate.num > 0)
            duration = Av::Rescale(1, av_inv_q(stream.info.frameRate), Av::kReferenceTimeBase);
        return S_OK;
    }

    HRESULT ConvertAudio(ReaderStream& stream, const AVFrame& frame, std::vector<std::uint8_t>& bytes,
                         std::int64_t& duration)
    {
        const auto sourceFormat = static_cast<AVSampleFormat>(frame.format);
        // The announced type fixes the channel count and the rate, so a frame that differs cannot
        // be delivered. Deliver turns this error into a tick.
        if (frame.ch_layout.nb_channels != stream.info.channels || frame.sample_rate != stream.info.sampleRate)
            return MF_E_INVALIDMEDIATYPE;
        if (!stream.resampler || stream.resamplerSource != sourceFormat) {
            stream.resampler.reset();
            const Av::SoundFormat source{frame.sample_rate, stream.info.channels, sourceFormat};
            const Av::SoundFormat target{frame.sample_rate, stream.info.channels, stream.sampleTarget};
            if (const HRESULT hr = Av::Resampler::Create(source, target, stream.resampler); FAILED(hr))
                return hr;
            stream.resamplerSource = sourceFormat;
        }
        // The capacity is the room set aside for the output, and the buffer is cut to the produced
        // count afterwards.
        const int capacity = stream.resampler->TargetCapacity(frame.nb_samples);
        const int block = stream.info.channels * av_get_bytes_per_sample(stream.sampleTarget);
        bytes.resize(static_cast<std::size_t>(capacity) * static_cast<std::size_t>(block));
        // One pointer is enough, because the target formats are packed and keep all channels
        // interleaved in one plane.
        std::uint8_t* target[1] = {bytes.data()};
        int produced = 0;
        // Planar sound has one plane per channel; extended_data lists them all, while the frame's
        // data array holds no more than eight.
        if (const HRESULT hr = stream.resampler->Convert(frame.extended_data, frame.nb_samples, target, capacity,
                                                         &produced);
            FAILED(hr))
            return hr;
        bytes.resize(static_cast<std::size_t>(produced) * static_cast<std::size_t>(block));
        // Computed from the samples produced: 1024 samples at 48000 Hz last about 213333 units of
        // 100 ns.
        duration = Av::Rescale(produced, AVRational{1, frame.sample_rate}, Av::kReferenceTimeBase);
        return S_OK;
    }

    std::mutex m_lock;
    std::unique_ptr<Av::Demuxer> m_demuxer;
    const bool m_videoProcessing;
    std::vector<ReaderStream> m_streams;
    std::int64_t m_origin = Av::kNoTime; // 100 ns: the first frame's time, read as 0
    bool m_demuxerEnded = false;
    HRESULT m_error = S_OK;
};

} // namespace

// Takes over the Io, reads the attributes, opens the demuxer and builds the reader. Once the
// pointer check is passed, the output stays null on every failure.
HRESULT CreateSourceReaderFromIo(std::unique_ptr<Av::Io> io, IMFAttributes* attributes, IMFSourceReader** reader)
{
    if (!reader)
        return E_POINTER;
    *reader = nullptr;
    bool videoProcessing = false;
    if (attributes) {
        IUnknown* callback = nullptr;
        // Only the presence of a callback matters, so the reference that GetUnknown returns is
        // released at once. Such a caller is refused because it would wait for calls that this
        // reader does not make.
        if (SUCCEEDED(attributes->GetUnknown(MF_SOURCE_READER_ASYNC_CALLBACK, IID_PPV_ARGS(&callback)))) {
            callback->Release();
            LOG4CXX_WARN(FileReaderLog(), "CreateSourceReaderFromIo(): asynchronous reading is not supported");
            return E_NOTIMPL;
        }
        videoProcessing = MFGetAttributeUINT32(attributes, MF_SOURCE_READER_ENABLE_VIDEO_PROCESSING, 0) != 0;
    }
    Av::DemuxLimits limits;
    limits.maxSide = kMaxSide;
    std::unique_ptr<Av::Demuxer> demuxer;
    HRESULT hr = Av::Demuxer::Open(std::move(io), demuxer, nullptr, limits);
    // Unrecognised content is reported with the same code as a file that has no audio or video
    // stream.
    if (hr == MF_E_INVALID_FILE_FORMAT)
        return MF_E_UNSUPPORTED_BYTESTREAM_TYPE;
    if (FAILED(hr))
        return hr;
    // Compares the whole container name, so DV video inside another container is not refused here.
    if (std::strcmp(demuxer->FormatName(), "dv") == 0) {
        LOG4CXX_WARN(FileReaderLog(), "CreateSourceReaderFromIo(): raw DV files are not read");
        return MF_E_UNSUPPORTED_BYTESTREAM_TYPE;
    }
    CComPtr<IMFSourceReader> result;
    if (hr = Com::CreateInstance<FileSourceReader>(&result, std::move(demuxer), videoProcessing); FAILED(hr))
        return hr;
    // The cast is valid because CreateInstance has just made this class. If Initialize fails,
    // result releases the reader and the demuxer along with it.
    if (hr = static_cast<FileSourceReader*>(result.p)->Initialize(); FAILED(hr))
        return hr;
    *reader = result.Detach();
    return S_OK;
}

} // namespace MediaFoundation

// Turns the text into a local path, opens that file and passes the Io on. Text that does not name
// a local file is refused before anything is opened.
HRESULT MFCreateSourceReaderFromURL(LPCWSTR url, IMFAttributes* attributes, IMFSourceReader** reader)
{
    if (!reader)
        return E_POINTER;
    *reader = nullptr;
    std::string path;
    if (const HRESULT hr = MediaFoundation::PathOfReaderText(url, path); FAILED(hr)) {
        LOG4CXX_WARN(MediaFoundation::FileReaderLog(), "MFCreateSourceReaderFromURL(): not a local file name");
        return hr;
    }
    std::unique_ptr<Av::Io> io;
    HRESULT hr = Av::Io::OpenFile(path, io);
    if (hr == E_INVALIDARG)
        return MF_E_UNSUPPORTED_BYTESTREAM_TYPE; // a folder, device or pipe
    if (FAILED(hr)) {
        LOG4CXX_INFO(MediaFoundation::FileReaderLog(), "MFCreateSourceReaderFromURL(): cannot open " << path);
        return hr;
    }
    return MediaFoundation::CreateSourceReaderFromIo(std::move(io), attributes, reader);
}
