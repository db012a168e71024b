#pragma once
// Seeking: CMediaPosition (IMediaPosition without a type library),
// CPosPassThru and CRendererPosPassThru, which pass seeking upstream, and
// CSourceSeeking, the media-time seeking of a source pin.

#include "platform/dshow/filters.h"

class CMediaPosition : public CUnknown, public IMediaPosition {
public:
    CMediaPosition(LPCWSTR name, LPUNKNOWN outer, HRESULT* hr = nullptr);

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override;
    STDMETHODIMP GetTypeInfoCount(UINT* count) override;
    STDMETHODIMP GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
    STDMETHODIMP GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
    STDMETHODIMP Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                        EXCEPINFO* exception, UINT* argError) override;
};

// The answers of an IMediaSeeking that speaks media time only, for its
// implementations to share.
namespace MediaTimeSeeking {
// *capabilities cut to those supported: S_OK when all were, S_FALSE when some, E_FAIL when none.
HRESULT CheckCapabilities(DWORD supported, DWORD* capabilities);
// S_OK for TIME_FORMAT_MEDIA_TIME, S_FALSE for any other format.
HRESULT IsFormatSupported(const GUID* format);
// TIME_FORMAT_MEDIA_TIME.
HRESULT GetTimeFormat(GUID* format);
} // namespace MediaTimeSeeking

// Answers IMediaSeeking and IMediaPosition of a filter by asking the
// output pin connected to its input pin.
class CPosPassThru : public CMediaPosition, public IMediaSeeking {
public:
    CPosPassThru(LPCWSTR name, LPUNKNOWN outer, HRESULT* hr, IPin* input);

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override;

    STDMETHODIMP GetCapabilities(DWORD* capabilities) override;
    STDMETHODIMP CheckCapabilities(DWORD* capabilities) override;
    STDMETHODIMP IsFormatSupported(const GUID* format) override;
    STDMETHODIMP QueryPreferredFormat(GUID* format) override;
    STDMETHODIMP GetTimeFormat(GUID* format) override;
    STDMETHODIMP IsUsingTimeFormat(const GUID* format) override;
    STDMETHODIMP SetTimeFormat(const GUID* format) override;
    STDMETHODIMP GetDuration(LONGLONG* duration) override;
    STDMETHODIMP GetStopPosition(LONGLONG* stop) override;
    STDMETHODIMP GetCurrentPosition(LONGLONG* current) override;
    STDMETHODIMP ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                                   const GUID* sourceFormat) override;
    STDMETHODIMP SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) override;
    STDMETHODIMP GetPositions(LONGLONG* current, LONGLONG* stop) override;
    STDMETHODIMP GetAvailable(LONGLONG* earliest, LONGLONG* latest) override;
    STDMETHODIMP SetRate(double rate) override;
    STDMETHODIMP GetRate(double* rate) override;
    STDMETHODIMP GetPreroll(LONGLONG* preroll) override;

    STDMETHODIMP get_Duration(REFTIME* length) override;
    STDMETHODIMP put_CurrentPosition(REFTIME time) override;
    STDMETHODIMP get_CurrentPosition(REFTIME* time) override;
    STDMETHODIMP get_StopTime(REFTIME* time) override;
    STDMETHODIMP put_StopTime(REFTIME time) override;
    STDMETHODIMP get_PrerollTime(REFTIME* time) override;
    STDMETHODIMP put_PrerollTime(REFTIME time) override;
    STDMETHODIMP put_Rate(double rate) override;
    STDMETHODIMP get_Rate(double* rate) override;
    STDMETHODIMP CanSeekForward(LONG* can) override;
    STDMETHODIMP CanSeekBackward(LONG* can) override;

protected:
    // The upstream IMediaSeeking, counted; E_NOTIMPL when there is none.
    HRESULT GetPeerSeeking(IMediaSeeking** seeking);
    IPin* m_pPin;
};

// The renderer's pass-through: its current position is the last rendered
// sample's start when one is known.
class CRendererPosPassThru : public CPosPassThru {
public:
    CRendererPosPassThru(LPCWSTR name, LPUNKNOWN outer, HRESULT* hr, IPin* input);
    HRESULT RegisterMediaTime(IMediaSample* sample);
    HRESULT ResetMediaTime();
    STDMETHODIMP GetCurrentPosition(LONGLONG* current) override;

private:
    std::mutex m_lock;
    bool m_bReset = true;
    REFERENCE_TIME m_StartMedia = 0;
};

// Media-time seeking of a source: starts at 0, stop and duration
// 0x3FFFFFFFFFFFFFFF, rate 1.0. Derived pins restart delivery in the hooks.
class CSourceSeeking : public IMediaSeeking, public CUnknown {
public:
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override;

    STDMETHODIMP GetCapabilities(DWORD* capabilities) override;
    STDMETHODIMP CheckCapabilities(DWORD* capabilities) override;
    STDMETHODIMP IsFormatSupported(const GUID* format) override;
    STDMETHODIMP QueryPreferredFormat(GUID* format) override;
    STDMETHODIMP GetTimeFormat(GUID* format) override;
    STDMETHODIMP IsUsingTimeFormat(const GUID* format) override;
    STDMETHODIMP SetTimeFormat(const GUID* format) override;
    STDMETHODIMP GetDuration(LONGLONG* duration) override;
    STDMETHODIMP GetStopPosition(LONGLONG* stop) override;
    STDMETHODIMP GetCurrentPosition(LONGLONG* current) override;
    STDMETHODIMP ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                                   const GUID* sourceFormat) override;
    STDMETHODIMP SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) override;
    STDMETHODIMP GetPositions(LONGLONG* current, LONGLONG* stop) override;
    STDMETHODIMP GetAvailable(LONGLONG* earliest, LONGLONG* latest) override;
    STDMETHODIMP SetRate(double rate) override;
    STDMETHODIMP GetRate(double* rate) override;
    STDMETHODIMP GetPreroll(LONGLONG* preroll) override;

protected:
    CSourceSeeking(LPCWSTR name, LPUNKNOWN outer, HRESULT* hr, CCritSec* lock);
    virtual HRESULT ChangeStart() = 0;
    virtual HRESULT ChangeStop() = 0;
    virtual HRESULT ChangeRate() = 0;

    REFERENCE_TIME m_rtDuration;
    REFERENCE_TIME m_rtStart = 0;
    REFERENCE_TIME m_rtStop;
    double m_dRateSeeking = 1.0;
    DWORD m_dwSeekingCaps;
    CCritSec* m_pLock;
};
