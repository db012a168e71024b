#pragma once
// Seeking for a filter with several inputs: seeks and time-format changes go
// to every input's upstream filter, every other question to the first
// input's. A seek frees the mixer inputs' rings, moves the mix time and the
// seek offset to the new start and wakes the waiting primary.

#include "platform/dshow/seeking.h"
#include "platform/win32/collections.h"

#include <atomic>

class CMultiPosPassThru : public IMediaSeeking, public CMediaPosition {
public:
    // *result = E_POINTER when inputs is empty. The pins are not counted: they
    // belong to the filter whose output pin holds this object.
    CMultiPosPassThru(LPUNKNOWN outer, HRESULT* result, const CArray<IPin*>& inputs,
                      std::atomic<REFERENCE_TIME>* mixTime, HANDLE newFrameEvent);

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
    virtual HRESULT GetMediaTime(LONGLONG* start, LONGLONG* end);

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

    // The start of the last seek; the mixer adds it to every input sample's times.
    REFERENCE_TIME SeekOffset() const { return m_seekOffset.load(); }

private:
    // The upstream interface of input index, counted; E_NOTIMPL without one.
    template <class I>
    HRESULT Upstream(INT_PTR index, I** object);

    CArray<IPin*> m_inputs;
    std::atomic<REFERENCE_TIME>* m_mixTime;
    std::atomic<REFERENCE_TIME> m_seekOffset{0};
    HANDLE m_newFrameEvent;
};
