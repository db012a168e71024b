#pragma once
// CSilentSoundSource: PCM silence (48 kHz, stereo, 16 bits) in one-second
// samples; the automation property "SetProducingMp3" turns it into very low
// noise. The loaded file name is kept, never opened.

#include "filters/push_source.h"
#include "filters/source_property.h"
#include "platform/win32/cstring.h"

#include <atomic>
#include <random>

namespace Velmora {

class CSilentSoundSource;

class CSilentSoundSourceStream : public CPushStream {
public:
    CSilentSoundSourceStream(HRESULT* hr, CSilentSoundSource* filter);

    // E_INVALIDARG for samples of no fixed size, S_FALSE for another major
    // type than audio.
    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT FillBuffer(IMediaSample* sample) override;
    // Sets the discontinuity flag, then the new segment.
    HRESULT OnThreadStartPlay() override;
    STDMETHODIMP EndOfStream() override { return S_OK; }

    void SetNoise(bool noise) { m_bNoise.store(noise, std::memory_order_relaxed); }

    static void MakeOfferedType(CMediaType* type);

protected:
    void OfferedType(CMediaType* type) override { MakeOfferedType(type); }
    LONG BufferBytes() override;
    void ResetCounter() override { m_iSampleNumber = 0; }
    // Restarts delivery without resetting the counter.
    HRESULT ChangeStop() override { return RestartWithFlush(false); }

private:
    int m_iSampleNumber = 0;
    std::atomic<bool> m_bNoise{false};
    bool m_bDiscontinuity = false;
    std::minstd_rand m_noise; // this stream's own, not the C library's
};

class CSilentSoundSource : public CPushSource, public CSourceProperty, public IFileSourceFilter {
public:
    // Through the creation function, which also makes the stream.
    CSilentSoundSource(LPUNKNOWN outer, HRESULT* hr);
    static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* hr);

    CSilentSoundSourceStream* Stream() { return static_cast<CSilentSoundSourceStream*>(CSource::GetPin(0)); }

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override;

    STDMETHODIMP Load(LPCWSTR fileName, const AM_MEDIA_TYPE* type) override;
    STDMETHODIMP GetCurFile(LPWSTR* fileName, AM_MEDIA_TYPE* type) override;

protected:
    // TRUE exactly for VARIANT_TRUE in the argument's 16 bits.
    void PutProperty(const VARIANT& value) override;

private:
    CString m_fileName;
    CMediaType m_mt; // all zero
};

} // namespace Velmora
