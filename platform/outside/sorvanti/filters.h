#pragma once
// The module's filters.

#include "platform/dshow/transform.h"
#include "platform/outside/sorvanti/front_end.h"
#include "platform/outside/sorvanti/sorvanti.h"
#include "platform/outside/sorvanti/video_format.h"

#include <memory>
#include <mutex>

namespace Sorvanti {

// Any uncompressed video in, one RGB subtype out at the same size: the
// types, buffers and sample checks both video filters share.
class RgbOutputFilter : public CTransformFilter {
public:
    RgbOutputFilter(LPCWSTR name, LPUNKNOWN outer, REFCLSID clsid, const RgbTarget& target);

    HRESULT CheckInputType(const CMediaType* type) override;
    HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
    HRESULT GetMediaType(int position, CMediaType* type) override;
    HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType* type) override;

protected:
    // The samples' buffers, or a failure (S_FALSE: a short sample, skipped).
    HRESULT Buffers(IMediaSample* in, IMediaSample* out, BYTE** source, BYTE** target);
    // The connection changed: scalers made for the old one go.
    virtual void Reset() = 0;

    const RgbTarget* m_target;
    std::optional<VideoLayout> m_in, m_out;
};

class ForceColorFilter : public RgbOutputFilter {
public:
    ForceColorFilter(LPUNKNOWN outer, REFCLSID clsid, const RgbTarget& target);
    HRESULT Transform(IMediaSample* in, IMediaSample* out) override;

private:
    void Reset() override { m_scaler.reset(); }
    std::unique_ptr<Av::Scaler> m_scaler;
};

// Passes a frame only when it is due on the target frame grid.
class FrameRateFilter : public CTransInPlaceFilter, public IFrameRateControl {
public:
    explicit FrameRateFilter(LPUNKNOWN outer);
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override;

    HRESULT STDMETHODCALLTYPE SetTargetFrameRate(float rate) override;
    HRESULT STDMETHODCALLTYPE Reserved2() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetSyncSampleTimes(LONGLONG tolerance) override;

    HRESULT CheckInputType(const CMediaType* type) override;
    HRESULT StartStreaming() override;
    HRESULT Receive(IMediaSample* sample) override;
    HRESULT Transform(IMediaSample*) override { return S_OK; }

private:
    std::mutex m_lock;
    FrameGrid m_grid;
    LONGLONG m_tolerance = -1;
};

} // namespace Sorvanti

namespace Sorvanti {

// PCM in; with the option on and a format set, that format out (resampled
// and mixed), else the input as it comes.
class ForceAudioFilter : public CTransformFilter, public IForceAudioControl {
public:
    explicit ForceAudioFilter(LPUNKNOWN outer);
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override;

    HRESULT STDMETHODCALLTYPE SetFormat(const WAVEFORMATEX* format) override;
    HRESULT STDMETHODCALLTYPE SetOption(int option) override;

    HRESULT CheckInputType(const CMediaType* type) override;
    HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
    HRESULT GetMediaType(int position, CMediaType* type) override;
    HRESULT StartStreaming() override;
    HRESULT Transform(IMediaSample* in, IMediaSample* out) override;

private:
    bool Converting() const;
    const WAVEFORMATEX* InputFormat() const;

    std::mutex m_lock;
    std::optional<WAVEFORMATEX> m_format;
    bool m_option = false;
    std::unique_ptr<Av::Resampler> m_resampler;
};

} // namespace Sorvanti

namespace Sorvanti {

// Any uncompressed video in, RGB32 or RGB24 out at the input size, turned
// and mirrored as the rotate-flip type says. Quarter turns of a picture that
// is not square are fitted into the same size, keeping aspect, on black.
class VideoFrameResizeFilter : public RgbOutputFilter, public IVideoFrameResizeControl {
public:
    explicit VideoFrameResizeFilter(LPUNKNOWN outer);
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override;

    HRESULT STDMETHODCALLTYPE Reserved1() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved2() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved3() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved4() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetInterpolationMode(int mode) override;
    HRESULT STDMETHODCALLTYPE Reserved6() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetRotateFlipType(int type) override;
    HRESULT STDMETHODCALLTYPE Reserved8() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetPixelFormat(int format) override;

    HRESULT Transform(IMediaSample* in, IMediaSample* out) override;

private:
    void Reset() override
    {
        m_toRgb.reset();
        m_fit.reset();
    }
    std::mutex m_lock;
    int m_rotateFlip = 0;
    std::unique_ptr<Av::Scaler> m_toRgb, m_fit;
    int m_fitFor = -1; // the rotate-flip type m_fit was made for
    std::vector<BYTE> m_upright, m_turned;
};

} // namespace Sorvanti

namespace Sorvanti {

// A filter for the module's class table (E_OUTOFMEMORY in *hr when none).
template <class Filter, class... Args>
CUnknown* NewFilter(HRESULT* hr, LPUNKNOWN outer, Args&&... args)
{
    auto* filter = new (std::nothrow) Filter(outer, std::forward<Args>(args)...);
    if (!filter)
        *hr = E_OUTOFMEMORY;
    return filter;
}

// The front ends, made by the module's class table.
CUnknown* NewDvFilter(LPUNKNOWN outer, HRESULT* hr);
CUnknown* NewMixedSourceFilter(LPUNKNOWN outer, HRESULT* hr);

} // namespace Sorvanti
