// The audio decoder: AAC, WMA 1/2 and IMA ADPCM through libavcodec into
// 16-bit PCM at the stream's rate, more than two channels mixed down to two.

#include "platform/av/codec.h"
#include "platform/av/convert.h"
#include "platform/av/formats.h"
#include "platform/av/timebase.h"
#include "platform/com/comptr.h"
#include "platform/dshow/playback/playback_internal.h"
#include "platform/dshow/playback/packet_decoder.h"

#include <log4cxx/logger.h>

#include <cstring>

namespace DShow {
namespace {

log4cxx::LoggerPtr AudioDecoderLog() { return log4cxx::Logger::getLogger("DShow.AudioDecoder"); }

constexpr WORD kWmaVersion1 = 0x0160;
constexpr WORD kDecodedTags[] = {WAVE_FORMAT_RAW_AAC1, WAVE_FORMAT_MPEG_ADTS_AAC, kWmaVersion1, WAVE_FORMAT_WMAUDIO2,
                                 WAVE_FORMAT_IMA_ADPCM};
// 262144 bytes, room for 65536 frames of 16-bit stereo.
constexpr long kOutputBytes = 1 << 18;

struct ParametersFree {
    void operator()(AVCodecParameters* p) const { avcodec_parameters_free(&p); }
};
using ParametersPtr = std::unique_ptr<AVCodecParameters, ParametersFree>;

// The codec parameters of a compressed audio type; null when its tag is not
// decoded here or its format passes the limits.
ParametersPtr ParametersOfType(const CMediaType& type)
{
    const WAVEFORMATEX* wave = IsEqualGUID(*type.Type(), MEDIATYPE_Audio) ? type.WaveFormat() : nullptr;
    if (!wave || std::find(std::begin(kDecodedTags), std::end(kDecodedTags), wave->wFormatTag) == std::end(kDecodedTags))
        return nullptr;
    // These bounds also keep the rate within int for the cast below.
    if (wave->nChannels == 0 || wave->nChannels > 8 || wave->nSamplesPerSec == 0 || wave->nSamplesPerSec > 384000)
        return nullptr;
    ParametersPtr p(avcodec_parameters_alloc());
    if (!p)
        return nullptr;
    p->codec_type = AVMEDIA_TYPE_AUDIO;
    // The helper is bypassed for version 1 of WMA; for IMA ADPCM its answer is replaced below by
    // the WAV variant.
    p->codec_id = wave->wFormatTag == kWmaVersion1 ? AV_CODEC_ID_WMAV1
                                                   : Av::AudioCodecOfWaveTag(wave->wFormatTag, wave->wBitsPerSample);
    if (wave->wFormatTag == WAVE_FORMAT_IMA_ADPCM)
        p->codec_id = AV_CODEC_ID_ADPCM_IMA_WAV;
    if (p->codec_id == AV_CODEC_ID_NONE)
        return nullptr;
    p->sample_rate = static_cast<int>(wave->nSamplesPerSec);
    av_channel_layout_default(&p->ch_layout, wave->nChannels);
    p->block_align = wave->nBlockAlign;
    // Widened before the multiplication, which could overflow 32 bits: 600000000 bytes a second is
    // 4800000000 bits.
    p->bit_rate = std::int64_t{wave->nAvgBytesPerSec} * 8;
    p->bits_per_coded_sample = wave->wBitsPerSample;
    if (wave->cbSize) {
        // Allocated with libavcodec's allocator, because avcodec_parameters_free frees it. The
        // zeroed padding is required, as its bit readers may read past the end of the data.
        p->extradata = static_cast<std::uint8_t*>(av_mallocz(wave->cbSize + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!p->extradata)
            return nullptr;
        // The codec's own data lies right behind the structure; WaveFormat() has checked that the
        // block covers cbSize.
        std::memcpy(p->extradata, reinterpret_cast<const BYTE*>(wave) + sizeof(WAVEFORMATEX), wave->cbSize);
        p->extradata_size = wave->cbSize;
    }
    return p;
}

// One input type leads to one output type, which GetMediaType offers and CheckTransform enforces.
// StartStreaming fixes the output rate and channels and opens the codec; decoded frames then reach
// DeliverFrame, which converts and sends them on.
class AudioDecoder : public Detail::PacketDecoder {
public:
    AudioDecoder(LPUNKNOWN outer, HRESULT*) : PacketDecoder(L"Audio Decoder", outer, CLSID_VorlaneAudioDecoder, AudioDecoderLog()) {}

    HRESULT CheckInputType(const CMediaType* type) override
    {
        // Building the parameters is the whole test, so a type accepted here passes the same
        // checks again in StartStreaming.
        return ParametersOfType(*type) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT GetMediaType(int position, CMediaType* type) override
    {
        if (!m_pInput->IsConnected())
            return E_UNEXPECTED;
        if (position < 0)
            return E_INVALIDARG;
        if (position > 0)
            return VFW_S_NO_MORE_ITEMS;
        // Relies on the connected type having passed CheckInputType, which turns down types
        // without a wave format.
        const WAVEFORMATEX* in = m_pInput->CurrentMediaType().WaveFormat();
        WAVEFORMATEX pcm{};
        pcm.wFormatTag = WAVE_FORMAT_PCM;
        // Six channels at 48000 Hz are offered as stereo: 4 bytes a frame, 192000 bytes a second.
        pcm.nChannels = std::min<WORD>(in->nChannels, 2);
        pcm.nSamplesPerSec = in->nSamplesPerSec;
        pcm.wBitsPerSample = 16;
        pcm.nBlockAlign = static_cast<WORD>(pcm.nChannels * 2);
        pcm.nAvgBytesPerSec = pcm.nSamplesPerSec * pcm.nBlockAlign;
        return CreateAudioMediaType(&pcm, type, TRUE);
    }
    HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override
    {
        const WAVEFORMATEX* source = in->WaveFormat();
        const WAVEFORMATEX* target = out->WaveFormat();
        if (!source || !target || !IsEqualGUID(*out->Subtype(), MEDIASUBTYPE_PCM) ||
            target->wFormatTag != WAVE_FORMAT_PCM || target->wBitsPerSample != 16 ||
            target->nChannels != std::min<WORD>(source->nChannels, 2) || target->nSamplesPerSec != source->nSamplesPerSec)
            return VFW_E_TYPE_NOT_ACCEPTED;
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override
    {
        return Detail::SetBufferProperties(allocator, request, 4, kOutputBytes);
    }

    HRESULT StartStreaming() override
    {
        ParametersPtr p = ParametersOfType(m_pInput->CurrentMediaType());
        if (!p)
            return E_UNEXPECTED;
        // Must agree with the channel count CheckTransform demands of the output type.
        m_channels = std::min(p->ch_layout.nb_channels, 2);
        m_rate = p->sample_rate;
        m_resampler.reset();
        return OpenCodec(p.get(), 1);
    }
    HRESULT StopStreaming() override
    {
        CloseCodec();
        m_resampler.reset();
        return S_OK;
    }

private:
    // The next frame builds a new resampler, so no sound from before the flush is carried over.
    void OnFlush() override { m_resampler.reset(); }

    HRESULT DeliverFrame(const AVFrame& frame) override
    {
        const AVSampleFormat format = static_cast<AVSampleFormat>(frame.format);
        // Frames without samples are dropped here too. S_OK lets the stream go on after a drop.
        if (frame.sample_rate != m_rate || frame.nb_samples <= 0) {
            Warn("DeliverFrame(): a frame of another rate is dropped", VFW_E_INVALIDMEDIATYPE);
            return S_OK;
        }
        // The frame's own sample format and channels decide the input side, so the resampler is
        // built on the first frame and again whenever they change. The output side stays as agreed
        // with the next filter.
        if (!m_resampler || m_resamplerFormat != format || m_resamplerChannels != frame.ch_layout.nb_channels) {
            m_resampler.reset();
            if (FAILED(Av::Resampler::Create({m_rate, frame.ch_layout.nb_channels, format},
                                             {m_rate, m_channels, AV_SAMPLE_FMT_S16}, m_resampler)))
                return E_FAIL;
            m_resamplerFormat = format;
            m_resamplerChannels = frame.ch_layout.nb_channels;
        }
        IMediaSample* out = nullptr;
        HRESULT hr = m_pOutput->GetDeliveryBuffer(&out, nullptr, nullptr, 0);
        if (FAILED(hr))
            return hr;
        BYTE* buffer = nullptr;
        out->GetPointer(&buffer);
        // Counted in frames, not bytes: 262144 bytes of stereo hold 65536.
        const int capacity = out->GetSize() / (m_channels * 2);
        std::uint8_t* planes[1] = {buffer};
        int produced = 0;
        hr = m_resampler->Convert(frame.extended_data, frame.nb_samples, planes, capacity, &produced);
        // The sample is held from GetDeliveryBuffer on, so every exit below releases it. No output
        // without an error is not a failure.
        if (FAILED(hr) || produced <= 0) {
            out->Release();
            return FAILED(hr) ? hr : S_OK;
        }
        out->SetActualDataLength(produced * m_channels * 2);
        const REFERENCE_TIME pts = frame.best_effort_timestamp != Av::kNoTime ? frame.best_effort_timestamp : frame.pts;
        if (pts != Av::kNoTime) {
            REFERENCE_TIME start = pts;
            // The length comes from the frames produced, not those decoded: 1024 at 44100 Hz last
            // 232200 units of 100 ns.
            REFERENCE_TIME stop = start + av_rescale(produced, 10000000, m_rate);
            // A sample that starts before 0 but ends after it is delivered whole, with its
            // negative start.
            if (stop <= 0) {
                out->Release();
                return S_OK; // before the segment
            }
            out->SetTime(&start, &stop);
        }
        out->SetSyncPoint(TRUE);
        hr = m_pOutput->Deliver(out);
        out->Release();
        return hr;
    }

    std::unique_ptr<Av::Resampler> m_resampler;
    // The input side the current resampler was built for, compared with each frame.
    AVSampleFormat m_resamplerFormat = AV_SAMPLE_FMT_NONE;
    int m_resamplerChannels = 0;
    int m_channels = 0, m_rate = 0;
};

} // namespace

namespace Detail {
CUnknown* CreateAudioDecoder(LPUNKNOWN outer, HRESULT* hr) { return new (std::nothrow) AudioDecoder(outer, hr); }
} // namespace Detail

} // namespace DShow
