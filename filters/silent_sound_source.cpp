/*
 * Generates timed PCM buffers of zeros or faint noise, with no input behind them. The filter takes
 * calls from the application and passes the noise switch to its stream, whose thread fills the
 * samples. Each buffer holds a second of audio and advances a counter from which the time stamps
 * are computed. Counter and discontinuity flag are guarded by the seeking lock, while the noise
 * switch is atomic and can change during playback.
 */
#include "filters/silent_sound_source.h"

#include "filters/cur_file.h"
#include "filters/velmora_classes.h"

#include <cstring>
#include <new>

namespace Velmora {

namespace {

constexpr REFERENCE_TIME kSecond = 10'000'000;

WAVEFORMATEX SilenceFormat()
{
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 2;
    format.nSamplesPerSec = 48000;
    format.wBitsPerSample = 16;
    // A block is 2 channels of 2 bytes, so 4 bytes; 48000 blocks a second make 192000 bytes.
    format.nBlockAlign = 4;
    format.nAvgBytesPerSec = 192000;
    return format;
}

} // namespace

CSilentSoundSourceStream::CSilentSoundSourceStream(HRESULT* hr, CSilentSoundSource* filter)
    : CPushStream(L"SilentSoundSourceStream", hr, filter, L"SilentSoundSource!")
{
}

void CSilentSoundSourceStream::MakeOfferedType(CMediaType* type)
{
    type->InitMediaType();
    const WAVEFORMATEX format = SilenceFormat();
    CreateAudioMediaType(&format, type, TRUE);
}

HRESULT CSilentSoundSourceStream::CheckMediaType(const CMediaType* type)
{
    if (!type)
        return E_POINTER;
    if (!type->IsFixedSize())
        return E_INVALIDARG;
    if (!IsEqualGUID(*type->Type(), MEDIATYPE_Audio))
        return S_FALSE;
    return S_OK;
}

LONG CSilentSoundSourceStream::BufferBytes()
{
    // The average byte rate is the size of one second, which matches the one-second stamps
    // FillBuffer() writes. Without a rate, the sample size of the type is used.
    if (const WAVEFORMATEX* format = m_mt.WaveFormat(); format && format->nAvgBytesPerSec)
        return format->nAvgBytesPerSec > 0x7FFFFFFFu ? 0 : static_cast<LONG>(format->nAvgBytesPerSec);
    const ULONG size = m_mt.GetSampleSize();
    return size > 0x7FFFFFFFu ? 0 : static_cast<LONG>(size);
}

HRESULT CSilentSoundSourceStream::OnThreadStartPlay()
{
    {
        // Set at each thread start, so the first sample filled after a start or a restart carries
        // the flag; FillBuffer() clears it.
        CAutoLock lock(&m_cSharedState);
        m_bDiscontinuity = true;
    }
    return CPushStream::OnThreadStartPlay();
}

HRESULT CSilentSoundSourceStream::FillBuffer(IMediaSample* sample)
{
    if (!sample)
        return E_POINTER;
    CAutoLock lock(&m_cSharedState);
    BYTE* data = nullptr;
    const HRESULT hr = sample->GetPointer(&data);
    if (FAILED(hr))
        return hr;
    const LONG size = sample->GetSize();
    if (size <= 0)
        return S_OK;

    // The number is taken after the pointer check, so a failed sample does not use up a second.
    // Number 3 runs from 30,000,000 to 40,000,000 before m_rtStart is subtracted.
    const LONGLONG n = m_iSampleNumber++;
    const REFERENCE_TIME start = n * kSecond;
    const REFERENCE_TIME stop = start + kSecond;

    std::memset(data, 0, static_cast<size_t>(size));
    if (m_bNoise.load(std::memory_order_relaxed)) {
        // Writes 16-bit values from 0 to 9; the bound i + 1 < size leaves a last odd byte at zero.
        for (LONG i = 0; i + 1 < size; i += 2) {
            const std::int16_t value = static_cast<std::int16_t>(m_noise() % 10);
            std::memcpy(data + i, &value, sizeof value);
        }
    }
    sample->SetActualDataLength(size);
    sample->SetSyncPoint(TRUE);
    REFERENCE_TIME sampleStart = start - m_rtStart;
    REFERENCE_TIME sampleStop = stop - m_rtStart;
    sample->SetTime(&sampleStart, &sampleStop);
    if (m_bDiscontinuity) {
        sample->SetDiscontinuity(TRUE);
        m_bDiscontinuity = false;
    }
    return S_OK;
}

CSilentSoundSource::CSilentSoundSource(LPUNKNOWN outer, HRESULT* hr)
    : CPushSource(kSilentSoundSourceName, outer, CLSID_SilentSoundSource, hr), CSourceProperty(L"SetProducingMp3")
{
    // CMediaType's constructor sets some fields to non-zero defaults; clearing the AM_MEDIA_TYPE
    // part makes GetCurFile() report an all-zero type.
    std::memset(static_cast<AM_MEDIA_TYPE*>(&m_mt), 0, sizeof(AM_MEDIA_TYPE));
}

CUnknown* CSilentSoundSource::CreateInstance(LPUNKNOWN outer, HRESULT* hr)
{
    return CreatePushSource<CSilentSoundSource, CSilentSoundSourceStream>(outer, hr);
}

STDMETHODIMP CSilentSoundSource::NonDelegatingQueryInterface(REFIID iid, void** object)
{
    if (IsEqualIID(iid, IID_IDispatch))
        return GetInterface(static_cast<IDispatch*>(this), object);
    if (IsEqualIID(iid, IID_IFileSourceFilter))
        return GetInterface(static_cast<IFileSourceFilter*>(this), object);
    return CPushSource::NonDelegatingQueryInterface(iid, object);
}

STDMETHODIMP CSilentSoundSource::Load(LPCWSTR fileName, const AM_MEDIA_TYPE*)
{
    if (!fileName)
        return E_POINTER;
    CAutoLock lock(pStateLock());
    // A later Load() replaces the name; the media type argument is ignored.
    m_fileName = fileName;
    return S_OK;
}

STDMETHODIMP CSilentSoundSource::GetCurFile(LPWSTR* fileName, AM_MEDIA_TYPE* type)
{
    CAutoLock lock(pStateLock());
    return CopyCurFile(m_fileName.GetString(), m_mt, fileName, type);
}

void CSilentSoundSource::PutProperty(const VARIANT& value)
{
    // VARIANT_TRUE is -1, so a plain 1 selects silence. The stream must already exist, which
    // CreateInstance() ensures.
    Stream()->SetNoise(value.iVal == VARIANT_TRUE);
}

} // namespace Velmora
