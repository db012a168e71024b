/*
 * Passes audio through unchanged, or converts PCM to one set format when the option is on.
 * SetFormat and SetOption only store the choice under m_lock; the type checks follow it while pins
 * connect, and StartStreaming turns it into a resampler. Transform decides by the resampler alone
 * whether to convert, so switching the option during streaming takes effect at the next start.
 */
#include "platform/outside/sorvanti/filters.h"

#include "platform/mmtypes/dshow_guids.h"

#include <log4cxx/logger.h>

#include <cstring>

namespace Sorvanti {
namespace {

log4cxx::LoggerPtr ForceAudioLog() { return log4cxx::Logger::getLogger("Sorvanti.ForceAudio"); }

// Eight-bit PCM is unsigned and 16-bit is signed. Any other width also comes out as S16, so
// formats should pass UsablePcm first.
AVSampleFormat SampleFormat(const WAVEFORMATEX& format)
{
    return format.wBitsPerSample == 8 ? AV_SAMPLE_FMT_U8 : AV_SAMPLE_FMT_S16;
}

} // namespace

ForceAudioFilter::ForceAudioFilter(LPUNKNOWN outer) : CTransformFilter(L"Force Audio", outer, CLSID_ForceAudio) {}

STDMETHODIMP ForceAudioFilter::NonDelegatingQueryInterface(REFIID iid, void** object)
{
    if (IsEqualIID(iid, Com::IidOf<IForceAudioControl>()))
        return GetInterface(static_cast<IForceAudioControl*>(this), object);
    return CTransformFilter::NonDelegatingQueryInterface(iid, object);
}

HRESULT ForceAudioFilter::SetFormat(const WAVEFORMATEX* format)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (!format) {
        m_format.reset();
        return S_OK;
    }
    if (!UsablePcm(*format))
        return E_INVALIDARG;
    WAVEFORMATEX kept = *format;
    // UsablePcm does not check the caller's byte rate, so it is worked out anew: 44100 Hz with
    // 4-byte blocks gives 176400. CheckTransform compares the whole struct byte for byte, so a
    // stale rate or cbSize would refuse an otherwise equal type.
    kept.nAvgBytesPerSec = kept.nSamplesPerSec * kept.nBlockAlign;
    kept.cbSize = 0;
    m_format = kept;
    return S_OK;
}

HRESULT ForceAudioFilter::SetOption(int option)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_option = option != 0;
    return S_OK;
}

// Reads two members that the setters change, so callers hold m_lock.
bool ForceAudioFilter::Converting() const { return m_option && m_format; }

// The pointer belongs to the input pin's media type, so it must not be kept beyond the connection.
const WAVEFORMATEX* ForceAudioFilter::InputFormat() const
{
    return m_pInput && m_pInput->IsConnected() ? m_pInput->CurrentMediaType().WaveFormat() : nullptr;
}

HRESULT ForceAudioFilter::CheckInputType(const CMediaType* type)
{
    if (!IsEqualGUID(*type->Type(), MEDIATYPE_Audio))
        return VFW_E_TYPE_NOT_ACCEPTED;
    const WAVEFORMATEX* format = type->WaveFormat();
    std::lock_guard<std::mutex> guard(m_lock);
    if (!format)
        return VFW_E_TYPE_NOT_ACCEPTED;
    // Passed as it comes unless converting, which reads PCM only.
    return !Converting() || UsablePcm(*format) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT ForceAudioFilter::GetMediaType(int position, CMediaType* type)
{
    if (!m_pInput->IsConnected())
        return E_UNEXPECTED;
    if (position < 0)
        return E_INVALIDARG;
    if (position > 0)
        return VFW_S_NO_MORE_ITEMS;
    std::lock_guard<std::mutex> guard(m_lock);
    // Without conversion the output offers the input's own type, the one that CheckTransform
    // accepts.
    if (!Converting())
        return type->Set(m_pInput->CurrentMediaType());
    type->InitMediaType();
    type->SetType(&MEDIATYPE_Audio);
    type->SetSubtype(&MEDIASUBTYPE_PCM);
    type->SetFormatType(&FORMAT_WaveFormatEx);
    if (!type->SetFormat(reinterpret_cast<const BYTE*>(&*m_format), sizeof(WAVEFORMATEX)))
        return E_OUTOFMEMORY;
    type->SetSampleSize(m_format->nBlockAlign);
    return S_OK;
}

HRESULT ForceAudioFilter::CheckTransform(const CMediaType* in, const CMediaType* out)
{
    const WAVEFORMATEX* input = in->WaveFormat();
    const WAVEFORMATEX* output = out->WaveFormat();
    if (!input || !output || !IsEqualGUID(*out->Type(), MEDIATYPE_Audio))
        return VFW_E_TYPE_NOT_ACCEPTED;
    std::lock_guard<std::mutex> guard(m_lock);
    // Passing through copies bytes, so both format blocks must agree in length and content.
    if (!Converting())
        return in->FormatLength() == out->FormatLength() &&
                       std::memcmp(in->Format(), out->Format(), in->FormatLength()) == 0
                   ? S_OK
                   : VFW_E_TYPE_NOT_ACCEPTED;
    // WAVEFORMATEX is packed, so no padding can spoil the comparison. Bytes after it in a longer
    // output format are not looked at.
    return std::memcmp(output, &*m_format, sizeof(WAVEFORMATEX)) == 0 ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT ForceAudioFilter::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request)
{
    const WAVEFORMATEX* input = InputFormat();
    const WAVEFORMATEX* output = m_pOutput->CurrentMediaType().WaveFormat();
    if (!input || !output)
        return E_UNEXPECTED;
    // Upstream's buffer size, scaled to the output's bytes per second, with room.
    ALLOCATOR_PROPERTIES upstream{};
    IMemAllocator* upstreamAllocator = nullptr;
    // Used when upstream's allocator cannot be had or reports no buffer size.
    LONG inputBytes = 65536;
    if (SUCCEEDED(m_pInput->GetAllocator(&upstreamAllocator)) && upstreamAllocator) {
        if (SUCCEEDED(upstreamAllocator->GetProperties(&upstream)) && upstream.cbBuffer > 0)
            inputBytes = upstream.cbBuffer;
        upstreamAllocator->Release();
    }
    // Worked in double because the ratio may be a fraction: 48000 Hz with 4-byte blocks to 24000
    // Hz with 2-byte blocks gives 0.25, so 65536 bytes in ask for 16384 + 64 * 2 = 16512 out. The
    // lower bound on the input's nBlockAlign avoids dividing by zero, as a format that is passed
    // through has not been checked for it.
    const double ratio = static_cast<double>(output->nSamplesPerSec) * output->nBlockAlign /
                         (static_cast<double>(input->nSamplesPerSec) * std::max<WORD>(1, input->nBlockAlign));
    request->cBuffers = std::max<LONG>(request->cBuffers, 4);
    request->cbBuffer = static_cast<LONG>(inputBytes * ratio) + 64 * output->nBlockAlign;
    request->cbAlign = std::max<LONG>(request->cbAlign, 1);
    ALLOCATOR_PROPERTIES actual{};
    return allocator->SetProperties(request, &actual);
}

HRESULT ForceAudioFilter::StartStreaming()
{
    // The old resampler goes first, so a start without conversion leaves none and Transform
    // copies.
    m_resampler.reset();
    std::lock_guard<std::mutex> guard(m_lock);
    const WAVEFORMATEX* input = InputFormat();
    if (!Converting() || !input)
        return S_OK;
    return Av::Resampler::Create(
        {static_cast<int>(input->nSamplesPerSec), input->nChannels, SampleFormat(*input)},
        {static_cast<int>(m_format->nSamplesPerSec), m_format->nChannels, SampleFormat(*m_format)}, m_resampler);
}

HRESULT ForceAudioFilter::Transform(IMediaSample* in, IMediaSample* out)
{
    BYTE* source = nullptr;
    BYTE* target = nullptr;
    if (FAILED(in->GetPointer(&source)) || FAILED(out->GetPointer(&target)))
        return E_POINTER;
    const LONG length = in->GetActualDataLength();
    if (!m_resampler) {
        if (length > out->GetSize())
            return E_FAIL;
        std::memcpy(target, source, static_cast<std::size_t>(length));
        out->SetActualDataLength(length);
        return S_OK;
    }
    const WAVEFORMATEX* input = InputFormat();
    const WAVEFORMATEX& output = m_pOutput->CurrentMediaType().WaveFormat() ? *m_pOutput->CurrentMediaType().WaveFormat()
                                                                             : *input;
    // The resampler counts whole blocks: with 4-byte blocks, 1022 bytes leave 2 over. S_FALSE
    // makes the base class skip this sample and go on streaming.
    if (length % input->nBlockAlign) {
        LOG4CXX_WARN(ForceAudioLog(), "Transform(): a sample of partial blocks (" << length << " bytes) dropped");
        return S_FALSE;
    }
    const int count = length / input->nBlockAlign;
    const int capacity = out->GetSize() / output.nBlockAlign;
    // Both sample formats are interleaved, so one pointer carries all channels.
    const std::uint8_t* sources[1] = {source};
    std::uint8_t* targets[1] = {target};
    int produced = 0;
    if (const HRESULT hr = m_resampler->Convert(sources, count, targets, capacity, &produced); FAILED(hr))
        return hr;
    out->SetActualDataLength(produced * output.nBlockAlign);
    REFERENCE_TIME start = 0, stop = 0;
    if (SUCCEEDED(in->GetTime(&start, &stop))) {
        // The stop time follows from the blocks really produced, since a resampler may hold some
        // back: 480 blocks at 48000 Hz last 100000 units of 100 ns.
        stop = start + static_cast<REFERENCE_TIME>(produced) * 10'000'000 / output.nSamplesPerSec;
        out->SetTime(&start, &stop);
    }
    // Producing nothing is no error; S_FALSE keeps an empty sample from going downstream.
    return produced ? S_OK : S_FALSE;
}

} // namespace Sorvanti
