// The media splitter: an async reader's bytes through libavformat (only the
// kit's allow-listed demuxers, bounded probing, no nested opens) into one
// output pin per stream kind, "Video" and "Audio".

#include "platform/av/demuxer.h"
#include "platform/com/comptr.h"
#include "platform/av/formats.h"
#include "platform/av/timebase.h"
#include "platform/dshow/playback/playback_internal.h"
#include "platform/dshow/playback/splitter.h"

#include <log4cxx/logger.h>

#include <cstring>
#include <memory>

namespace DShow {
namespace {

log4cxx::LoggerPtr MediaSplitterLog() { return log4cxx::Logger::getLogger("DShow.MediaSplitter"); }

// Builds the video output type in one of two layouts: H.264 gets an MPEG2VIDEOINFO with its
// extradata in the sequence header, and other codecs get a VIDEOINFOHEADER with the extradata
// appended. An unknown codec or a size out of range gives VFW_E_UNSUPPORTED_STREAM, on which
// OpenSource leaves the stream out.
HRESULT VideoTypeOfStream(const AVCodecParameters& p, const Av::StreamInfo& info, CMediaType& type)
{
    // The product is formed in 64 bits, so two large sides cannot overflow before the comparison.
    // OpenSource relies on these limits when it sizes the buffers.
    if (p.width <= 0 || p.height <= 0 || p.width > Detail::kMaxSide || p.height > Detail::kMaxSide ||
        std::int64_t{p.width} * p.height > Detail::kMaxPixels)
        return VFW_E_UNSUPPORTED_STREAM;
    // The duration of one frame in 100 ns units, rounded to the nearest: 30000/1001 frames per
    // second gives 10000000 * 1001 / 30000 = 333667. An unknown rate gives 0.
    const REFERENCE_TIME frameTime = info.frameRate.num > 0 ? av_rescale(10000000, info.frameRate.den, info.frameRate.num) : 0;
    type.InitMediaType();
    type.SetType(&MEDIATYPE_Video);
    type.SetTemporalCompression(TRUE);
    type.SetVariableSize();
    BITMAPINFOHEADER header{};
    header.biSize = sizeof header;
    header.biWidth = p.width;
    header.biHeight = p.height;
    header.biPlanes = 1;
    header.biBitCount = 24;
    const ULONG extra = p.extradata_size > 0 ? static_cast<ULONG>(p.extradata_size) : 0;
    if (p.codec_id == AV_CODEC_ID_H264) {
        type.SetSubtype(&MEDIASUBTYPE_H264);
        type.SetFormatType(&FORMAT_MPEG2Video);
        // The extradata starts at dwSequenceHeader, a one-element array at the end of the
        // structure, so the wanted length can be smaller than the structure itself. At least the
        // whole structure is allocated so that the field writes below stay inside the block.
        const ULONG length = static_cast<ULONG>(offsetof(MPEG2VIDEOINFO, dwSequenceHeader)) + extra;
        auto* mpeg2 = reinterpret_cast<MPEG2VIDEOINFO*>(type.AllocFormatBuffer(std::max<ULONG>(length, sizeof(MPEG2VIDEOINFO))));
        if (!mpeg2)
            return E_OUTOFMEMORY;
        header.biCompression = MEDIASUBTYPE_H264.Data1;
        mpeg2->hdr.bmiHeader = header;
        mpeg2->hdr.AvgTimePerFrame = frameTime;
        mpeg2->hdr.dwPictAspectRatioX = static_cast<DWORD>(p.width);
        mpeg2->hdr.dwPictAspectRatioY = static_cast<DWORD>(p.height);
        mpeg2->cbSequenceHeader = extra;
        mpeg2->dwProfile = static_cast<DWORD>(p.profile);
        mpeg2->dwLevel = static_cast<DWORD>(p.level);
        if (extra)
            std::memcpy(mpeg2->dwSequenceHeader, p.extradata, extra);
        // Cuts off the surplus once everything is written, so that the format length covers just
        // the fixed fields and the extradata.
        if (length < sizeof(MPEG2VIDEOINFO))
            type.ReallocFormatBuffer(length);
        return S_OK;
    }
    const std::optional<GUID> subtype = Av::SubtypeOfVideoCodec(p.codec_id);
    if (!subtype)
        return VFW_E_UNSUPPORTED_STREAM;
    type.SetSubtype(&*subtype);
    type.SetFormatType(&FORMAT_VideoInfo);
    auto* video = reinterpret_cast<VIDEOINFOHEADER*>(type.AllocFormatBuffer(sizeof(VIDEOINFOHEADER) + extra));
    if (!video)
        return E_OUTOFMEMORY;
    // For a subtype built from a FOURCC, Data1 is that code, which is also what biCompression
    // holds.
    header.biCompression = subtype->Data1;
    // biSize counts the extradata as well, so a reader can find its length from the header alone:
    // 4 bytes of extradata give 40 + 4 = 44.
    header.biSize = sizeof header + extra;
    video->bmiHeader = header;
    video->AvgTimePerFrame = frameTime;
    if (extra)
        std::memcpy(reinterpret_cast<BYTE*>(video) + sizeof(VIDEOINFOHEADER), p.extradata, extra);
    return S_OK;
}

// Describes an audio stream as a WAVEFORMATEX, with the codec's extradata after the structure and
// counted in cbSize. The fields are filled in order, because nBlockAlign may be derived from
// wBitsPerSample and nAvgBytesPerSec from nBlockAlign.
HRESULT AudioTypeOfStream(const AVCodecParameters& p, CMediaType& type)
{
    const int channels = p.ch_layout.nb_channels;
    if (channels <= 0 || channels > 8 || p.sample_rate <= 0 || p.sample_rate > 384000)
        return VFW_E_UNSUPPORTED_STREAM;
    // AAC as raw AAC with its AudioSpecificConfig.
    const WORD tag = p.codec_id == AV_CODEC_ID_AAC ? WORD{0xFF} : Av::WaveTagOfAudioCodec(p.codec_id);
    if (!tag)
        return VFW_E_UNSUPPORTED_STREAM;
    const bool pcm = tag == WAVE_FORMAT_PCM || tag == WAVE_FORMAT_IEEE_FLOAT;
    // The PCM formats are fully described by the fixed fields, so extradata is passed on only for
    // compressed audio.
    const ULONG extra = !pcm && p.extradata_size > 0 ? static_cast<ULONG>(p.extradata_size) : 0;
    // cbSize is a WORD; a longer block would have its length cut off there.
    if (extra > 0xFFFF)
        return VFW_E_UNSUPPORTED_STREAM;
    type.InitMediaType();
    type.SetType(&MEDIATYPE_Audio);
    // Audio subtypes share the PCM GUID except for Data1, which holds the wave format tag: AAC
    // with tag 0xFF becomes 000000FF followed by the unchanged rest. RegisterPlaybackFilters forms
    // the Audio Decoder's input types in the same way.
    GUID subtype = MEDIASUBTYPE_PCM;
    subtype.Data1 = tag;
    type.SetSubtype(&subtype);
    type.SetFormatType(&FORMAT_WaveFormatEx);
    auto* wave = reinterpret_cast<WAVEFORMATEX*>(type.AllocFormatBuffer(sizeof(WAVEFORMATEX) + extra));
    if (!wave)
        return E_OUTOFMEMORY;
    wave->wFormatTag = tag;
    wave->nChannels = static_cast<WORD>(channels);
    wave->nSamplesPerSec = static_cast<DWORD>(p.sample_rate);
    wave->wBitsPerSample = static_cast<WORD>(p.bits_per_coded_sample ? p.bits_per_coded_sample : (pcm ? 16 : 0));
    // Missing values are worked out from the others: 16-bit stereo PCM gets 2 * 16 / 8 = 4 bytes
    // per block, and at 48000 Hz 192000 bytes per second. Compressed audio with neither a block
    // size nor a bit depth ends up with 0 here.
    wave->nBlockAlign = static_cast<WORD>(p.block_align ? p.block_align : channels * wave->wBitsPerSample / 8);
    wave->nAvgBytesPerSec = p.bit_rate > 0 ? static_cast<DWORD>(p.bit_rate / 8) : wave->nBlockAlign * wave->nSamplesPerSec;
    wave->cbSize = static_cast<WORD>(extra);
    if (extra)
        std::memcpy(reinterpret_cast<BYTE*>(wave) + sizeof(WAVEFORMATEX), p.extradata, extra);
    if (pcm) {
        type.SetSampleSize(wave->nBlockAlign);
    } else {
        type.SetVariableSize();
    }
    return S_OK;
}

// Gives the splitter base its packets from a demuxer. It owns the demuxer, and through it the I/O
// object and the reference to the upstream reader, so all of these last as long as this source.
class DemuxerSource : public Detail::PacketSource {
public:
    explicit DemuxerSource(std::unique_ptr<Av::Demuxer> demuxer) : m_demuxer(std::move(demuxer)) {}

    HRESULT ReadPacket(AVPacket* packet) override { return m_demuxer->ReadPacket(packet); }
    HRESULT Seek(REFERENCE_TIME time) override { return m_demuxer->Seek(time); }
    REFERENCE_TIME Duration() const override
    {
        const std::int64_t duration = m_demuxer->Duration();
        // An unknown length is reported as 0, so the kNoTime marker never reaches a caller as if
        // it were a time.
        return duration == Av::kNoTime ? 0 : duration;
    }

private:
    std::unique_ptr<Av::Demuxer> m_demuxer;
};

class MediaSplitter : public Detail::Splitter {
public:
    MediaSplitter(LPUNKNOWN outer, HRESULT* hr) : Splitter(L"Media Splitter", outer, CLSID_VorlaneMediaSplitter, hr) {}

    // GUID_NULL is accepted because the file source reports it for content it does not recognise;
    // whether the data can be read is decided in OpenSource. The AVI subtype is refused here and
    // left to the AVI Splitter.
    bool AcceptsInput(const CMediaType& type) const override
    {
        if (!IsEqualGUID(*type.Type(), MEDIATYPE_Stream))
            return false;
        for (const GUID* subtype : {&MEDIASUBTYPE_MP4, &MEDIASUBTYPE_Asf, &MEDIASUBTYPE_WAVE, &GUID_NULL})
            if (IsEqualGUID(*type.Subtype(), *subtype))
                return true;
        return false;
    }

protected:
    // Pins for the first video and the first audio stream the decoders can take.
    HRESULT OpenSource(IAsyncReader* reader, LONGLONG total, const std::atomic<bool>* stop,
                       std::unique_ptr<Detail::PacketSource>& source, std::vector<Detail::SplitterStream>& streams) override
    {
        std::unique_ptr<Av::Io> io;
        // The callback outlives this method inside the demuxer, so it captures a counted reference
        // and not the bare pointer.
        CComPtr<IAsyncReader> held(reader);
        HRESULT hr = Av::Io::OpenPull(
            [held, total](std::int64_t position, std::uint8_t* buffer, int size) -> int {
                // Returns 0 at the end and otherwise trims the request to what is left: with a
                // total of 1000, a read of 256 bytes at 900 asks the reader for 100. The minimum
                // is taken in 64 bits and never exceeds size, so the narrowing to LONG loses
                // nothing.
                if (position >= total)
                    return 0;
                const LONG length = static_cast<LONG>(std::min<std::int64_t>(size, total - position));
                return SUCCEEDED(held->SyncRead(position, length, buffer)) ? length : AVERROR(EIO);
            },
            total, io);
        if (FAILED(hr))
            return hr;
        std::unique_ptr<Av::Demuxer> demuxer;
        hr = Av::Demuxer::Open(std::move(io), demuxer, stop);
        if (FAILED(hr)) {
            LOG4CXX_INFO(MediaSplitterLog(), "OpenSource(): not a media file it can read: 0x" << std::hex << hr);
            // A container that opens but is not supported is told apart from data that cannot be
            // opened as media at all.
            return hr == MF_E_UNSUPPORTED_FORMAT ? VFW_E_UNSUPPORTED_STREAM : VFW_E_INVALID_FILE_FORMAT;
        }
        // These are set only after a stream has received a type. If the first video stream is left
        // out, a later one can still become the "Video" pin.
        bool video = false, audio = false;
        for (const Av::StreamInfo& info : demuxer->Streams()) {
            const AVCodecParameters* p = demuxer->Parameters(info.index);
            if (!p)
                continue;
            const bool isVideo = info.type == AVMEDIA_TYPE_VIDEO && !video;
            const bool isAudio = info.type == AVMEDIA_TYPE_AUDIO && !audio;
            if (!isVideo && !isAudio)
                continue;
            Detail::SplitterStream stream;
            if (FAILED(isVideo ? VideoTypeOfStream(*p, info, stream.type) : AudioTypeOfStream(*p, stream.type))) {
                LOG4CXX_INFO(MediaSplitterLog(), "OpenSource(): stream " << info.index << " has no type here; left out");
                continue;
            }
            stream.index = info.index;
            stream.name = isVideo ? L"Video" : L"Audio";
            stream.timeBase = info.timeBase;
            // Room for one packet: 2 bytes per pixel for video but at least 1 MiB, and 256 KiB for
            // audio. 1920x1080 gives 4147200 bytes, while 640x480 would give 614400 and is raised
            // to 1048576. The cast comes first so that the multiplication runs in size_t.
            stream.bufferBytes = isVideo ? std::max<std::size_t>(1 << 20, static_cast<std::size_t>(p->width) * p->height * 2)
                                         : std::size_t{1} << 18;
            streams.push_back(std::move(stream));
            (isVideo ? video : audio) = true;
        }
        // S_OK means that the container opened; streams can still be empty if no stream received a
        // type.
        source = std::make_unique<DemuxerSource>(std::move(demuxer));
        return S_OK;
    }
};

} // namespace

namespace Detail {
CUnknown* CreateMediaSplitter(LPUNKNOWN outer, HRESULT* hr) { return new (std::nothrow) MediaSplitter(outer, hr); }
} // namespace Detail

} // namespace DShow
