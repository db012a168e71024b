// The ACM wrapper: takes PCM and gives the same PCM, or any PCM format
// downstream proposes, converted with libswresample.

#include "platform/dshow/capture/capture_internal.h"

#include "platform/av/convert.h"
#include "platform/dshow/transform.h"

#include <log4cxx/logger.h>

#include <cstring>

namespace DShow::Capture {
namespace {

log4cxx::LoggerPtr AcmWrapperLog() { return log4cxx::Logger::getLogger("DShow.Capture.AcmWrapper"); }

// Returns a pointer into the type's own format block, valid only as long as that type, or null for
// anything but well-formed PCM. The subtype and the format tag must both say PCM, so an extensible
// header is refused.
const WAVEFORMATEX* PcmOf(const CMediaType* type)
{
    if (!type || !IsEqualGUID(type->majortype, MEDIATYPE_Audio) || !IsEqualGUID(type->subtype, MEDIASUBTYPE_PCM) ||
        FAILED(CheckFormatBlock(*type)))
        return nullptr;
    const WAVEFORMATEX* w = type->WaveFormat();
    return w && w->wFormatTag == WAVE_FORMAT_PCM ? w : nullptr;
}

// Packed 24-bit PCM has no matching sample format in FFmpeg and ends in AV_SAMPLE_FMT_NONE, which
// CheckTransform turns into a refusal.
AVSampleFormat SampleFormatOf(WORD bits)
{
    switch (bits) {
    case 8: return AV_SAMPLE_FMT_U8;
    case 16: return AV_SAMPLE_FMT_S16;
    case 32: return AV_SAMPLE_FMT_S32;
    default: return AV_SAMPLE_FMT_NONE;
    }
}

// For PCM the block size and byte rate follow from these three fields, so they need no comparison.
bool SameFormat(const WAVEFORMATEX& a, const WAVEFORMATEX& b)
{
    return a.nChannels == b.nChannels && a.nSamplesPerSec == b.nSamplesPerSec && a.wBitsPerSample == b.wBitsPerSample;
}

// Works in one of two modes, chosen in StartStreaming and told apart by m_resampler: null means
// that samples are copied, otherwise they are converted. A resampler may hold back samples between
// calls, so EndOfStream drains it through DeliverTail.
class AcmWrapper final : public CTransformFilter {
public:
    AcmWrapper(LPUNKNOWN outer, HRESULT* hr) : CTransformFilter(L"ACM Wrapper", outer, CLSID_ACMWrapper)
    {
        if (hr)
            *hr = S_OK;
    }
    // Yields null when memory runs out; the constructor has not run then, and hr is left as it
    // was.
    static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* hr) { return new (std::nothrow) AcmWrapper(outer, hr); }

    // Input is 8 or 16 bits only. 32-bit PCM, which SampleFormatOf also knows, is possible only as
    // output.
    HRESULT CheckInputType(const CMediaType* type) override
    {
        const WAVEFORMATEX* w = PcmOf(type);
        if (!w || (w->wBitsPerSample != 8 && w->wBitsPerSample != 16) || w->nChannels < 1 || w->nChannels > 8 ||
            w->nSamplesPerSec < 8000 || w->nSamplesPerSec > 192000) {
            LOG4CXX_DEBUG(AcmWrapperLog(), "CheckInputType(): not a PCM type taken here");
            return VFW_E_TYPE_NOT_ACCEPTED;
        }
        return S_OK;
    }
    // The output may differ from the input in channels, rate and depth, and its rate may lie in a
    // wider range, 1000 to 384000 Hz against 8000 to 192000.
    HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override
    {
        const WAVEFORMATEX* source = PcmOf(in);
        const WAVEFORMATEX* target = PcmOf(out);
        if (!source || !target || SampleFormatOf(target->wBitsPerSample) == AV_SAMPLE_FMT_NONE ||
            target->nChannels > 8 || target->nSamplesPerSec < 1000 || target->nSamplesPerSec > 384000)
            return VFW_E_TYPE_NOT_ACCEPTED;
        return S_OK;
    }
    HRESULT GetMediaType(int position, CMediaType* type) override
    {
        if (!m_pInput->IsConnected())
            return E_UNEXPECTED;
        if (position < 0)
            return E_INVALIDARG;
        const WAVEFORMATEX* in = m_pInput->CurrentMediaType().WaveFormat();
        // The input's own format comes first, so a connection without a proposed type passes PCM
        // through. An 8-bit input offers a 16-bit version at position 1. Other formats are not
        // listed and must be proposed by the downstream side.
        std::vector<WAVEFORMATEX> offers{PcmFormat(in->nChannels, in->nSamplesPerSec, in->wBitsPerSample)};
        if (in->wBitsPerSample != 16)
            offers.push_back(PcmFormat(in->nChannels, in->nSamplesPerSec, 16));
        if (static_cast<size_t>(position) >= offers.size())
            return VFW_S_NO_MORE_ITEMS;
        return CreateAudioMediaType(&offers[static_cast<size_t>(position)], type, TRUE);
    }
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override
    {
        const WAVEFORMATEX* out = m_pOutput->CurrentMediaType().WaveFormat();
        const WAVEFORMATEX* in = m_pInput->CurrentMediaType().WaveFormat();
        if (!out || !in)
            return E_UNEXPECTED;
        // Room for a second of sound per sample, at least what one input buffer becomes.
        ALLOCATOR_PROPERTIES upstream{};
        LONG inputBytes = 0;
        // Without an upstream allocator inputBytes stays 0, and the one-second minimum below
        // decides the size.
        if (IMemAllocator* a = m_pInput->Allocator(); a && SUCCEEDED(a->GetProperties(&upstream)))
            inputBytes = upstream.cbBuffer;
        // Counts whole input frames, scales them by the rates and turns them back into bytes, plus
        // 64 frames to spare. An input buffer of 19200 bytes at 48 kHz 16-bit stereo is 4800
        // frames, so 4410 at 44.1 kHz, or 8820 + 128 bytes in mono. One second, 88200 bytes, is
        // larger and wins.
        const LONGLONG converted = static_cast<LONGLONG>(inputBytes) / in->nBlockAlign * out->nSamplesPerSec /
                                       in->nSamplesPerSec * out->nBlockAlign +
                                   64LL * out->nBlockAlign;
        request->cBuffers = std::max<LONG>(request->cBuffers, 4);
        // The size is worked out in 64 bits and capped, because cbBuffer is a 32-bit LONG.
        request->cbBuffer = static_cast<LONG>(std::min<LONGLONG>(
            0x7FFFFFFF, std::max<LONGLONG>(converted, static_cast<LONGLONG>(out->nAvgBytesPerSec))));
        request->cbAlign = std::max<LONG>(request->cbAlign, 1);
        ALLOCATOR_PROPERTIES actual{};
        const HRESULT hr = allocator->SetProperties(request, &actual);
        if (FAILED(hr))
            return hr;
        // SetProperties can succeed and still grant less than was asked, so the granted size is
        // checked too.
        return actual.cbBuffer < request->cbBuffer ? E_FAIL : S_OK;
    }
    HRESULT StartStreaming() override
    {
        const WAVEFORMATEX& in = *m_pInput->CurrentMediaType().WaveFormat();
        const WAVEFORMATEX& out = *m_pOutput->CurrentMediaType().WaveFormat();
        // Cleared first, so that equal formats leave it null and Transform copies.
        m_resampler.reset();
        if (SameFormat(in, out))
            return S_OK;
        return Av::Resampler::Create({static_cast<int>(in.nSamplesPerSec), in.nChannels,
                                      SampleFormatOf(in.wBitsPerSample)},
                                     {static_cast<int>(out.nSamplesPerSec), out.nChannels,
                                      SampleFormatOf(out.wBitsPerSample)},
                                     m_resampler);
    }
    HRESULT StopStreaming() override
    {
        m_resampler.reset();
        return S_OK;
    }
    // The resampler's last samples go out before the end of the stream.
    HRESULT EndOfStream() override
    {
        // In copy mode nothing is held back. A tail that cannot be delivered is dropped, and the
        // end of the stream is still passed on.
        if (m_resampler && m_pOutput->IsConnected())
            DeliverTail();
        return CTransformFilter::EndOfStream();
    }
    HRESULT Transform(IMediaSample* in, IMediaSample* out) override
    {
        REFERENCE_TIME start = 0, stop = 0;
        // Kept for DeliverTail, which has no input sample to take a time from. A sample without
        // times leaves the last known stop in place.
        if (SUCCEEDED(in->GetTime(&start, &stop)))
            m_lastStop = stop;
        BYTE* source = nullptr;
        BYTE* target = nullptr;
        in->GetPointer(&source);
        out->GetPointer(&target);
        // Keeps the reported length between 0 and the buffer's size, so that neither mode reads
        // past the source.
        const LONG length = std::clamp<LONG>(in->GetActualDataLength(), 0, in->GetSize());
        if (!m_resampler) {
            const LONG copied = std::min(length, out->GetSize());
            std::memcpy(target, source, static_cast<size_t>(copied));
            return out->SetActualDataLength(copied);
        }
        const WAVEFORMATEX& inFormat = *m_pInput->CurrentMediaType().WaveFormat();
        const WAVEFORMATEX& outFormat = *m_pOutput->CurrentMediaType().WaveFormat();
        // The resampler counts frames, one sample for each channel, not bytes. An incomplete frame
        // at the end is left out.
        const int count = length / inFormat.nBlockAlign;
        const int capacity = out->GetSize() / outFormat.nBlockAlign;
        // One plane is enough because the U8, S16 and S32 formats are interleaved.
        const std::uint8_t* const planes[] = {source};
        std::uint8_t* const targets[] = {target};
        int produced = 0;
        const HRESULT hr = m_resampler->Convert(planes, count, targets, capacity, &produced);
        if (FAILED(hr))
            return hr;
        return out->SetActualDataLength(produced * outFormat.nBlockAlign);
    }

private:
    // Sends what the resampler still holds as one extra sample. Without a delivery buffer it gives
    // up quietly.
    void DeliverTail()
    {
        IMediaSample* out = nullptr;
        if (FAILED(m_pOutput->GetDeliveryBuffer(&out, nullptr, nullptr, 0)) || !out)
            return;
        BYTE* target = nullptr;
        out->GetPointer(&target);
        const WAVEFORMATEX& format = *m_pOutput->CurrentMediaType().WaveFormat();
        std::uint8_t* const targets[] = {target};
        int produced = 0;
        // No input and a count of 0 ask the resampler to drain. If nothing comes out, no empty
        // sample is sent.
        if (SUCCEEDED(m_resampler->Convert(nullptr, 0, targets, out->GetSize() / format.nBlockAlign, &produced)) &&
            produced > 0) {
            REFERENCE_TIME start = m_lastStop;
            // The tail begins where the last input stopped and lasts as long as its frames: 16
            // frames at 44100 Hz make 3628 units of 100 ns.
            REFERENCE_TIME stop = start + static_cast<REFERENCE_TIME>(produced) * UNITS / format.nSamplesPerSec;
            out->SetTime(&start, &stop);
            out->SetActualDataLength(produced * format.nBlockAlign);
            m_pOutput->Deliver(out);
        }
        // Reached whether or not the sample was delivered, so the buffer returns to its allocator.
        out->Release();
    }

    std::unique_ptr<Av::Resampler> m_resampler;
    REFERENCE_TIME m_lastStop = 0;
};

} // namespace

CUnknown* CreateAcmWrapper(LPUNKNOWN outer, HRESULT* hr) { return AcmWrapper::CreateInstance(outer, hr); }

} // namespace DShow::Capture
