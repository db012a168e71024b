#pragma once
// CBaseRenderer: a filter with one input pin that presents each sample when
// its start time is due on the sync source, holds the first sample while
// paused, and sends EC_COMPLETE after end of stream once running.

#include "platform/dshow/filters.h"

class CBaseRenderer;
class CRendererPosPassThru;

class CRendererInputPin : public CBaseInputPin {
public:
    CRendererInputPin(CBaseRenderer* renderer, HRESULT* hr, LPCWSTR name);

    STDMETHODIMP Receive(IMediaSample* sample) override;
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;
    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT SetMediaType(const CMediaType* type) override;
    HRESULT BreakConnect() override;
    HRESULT CompleteConnect(IPin* receivePin) override;
    HRESULT Inactive() override;

private:
    CBaseRenderer* m_pRenderer;
};

class CBaseRenderer : public CBaseFilter {
public:
    CBaseRenderer(REFCLSID clsid, LPCWSTR name, LPUNKNOWN outer, HRESULT* hr);
    ~CBaseRenderer() override;

    STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override;
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int index) override;
    STDMETHODIMP FindPin(LPCWSTR id, IPin** pin) override;
    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Run(REFERENCE_TIME start) override;
    // Paused without a sample (and before end of stream): waits up to the
    // time for one, then VFW_S_STATE_INTERMEDIATE.
    STDMETHODIMP GetState(DWORD milliseconds, FILTER_STATE* state) override;

    // What a renderer provides.
    virtual HRESULT CheckMediaType(const CMediaType* type) = 0;
    virtual HRESULT DoRenderSample(IMediaSample* sample) = 0;
    virtual HRESULT SetMediaType(const CMediaType*) { return S_OK; }
    virtual HRESULT BreakConnect() { return S_OK; }
    virtual HRESULT CompleteConnect(IPin*) { return S_OK; }
    virtual void OnReceiveFirstSample(IMediaSample*) {}
    virtual void OnRenderStart(IMediaSample*) {}
    virtual void OnRenderEnd(IMediaSample*) {}
    virtual HRESULT OnStartStreaming() { return S_OK; }
    virtual HRESULT OnStopStreaming() { return S_OK; }
    // How long before its start time a sample is rendered (a sound device
    // must have it before it is heard).
    virtual REFERENCE_TIME RenderAhead() const { return 0; }

    // Streaming calls from the pin.
    virtual HRESULT Receive(IMediaSample* sample);
    virtual HRESULT EndOfStream();
    virtual HRESULT BeginFlush();
    virtual HRESULT EndFlush();

    BOOL IsEndOfStream() const { return m_bEOS; }
    BOOL HaveCurrentSample();
    CRendererInputPin* InputPin() { return m_pInputPin; }

protected:
    friend class CRendererInputPin;
    // Sends EC_COMPLETE once: end of stream seen, running, nothing pending.
    void SendEndOfStreamLocked();
    void WakeReceive();

    CCritSec m_InterfaceLock; // the filter lock
    CCritSec m_RendererLock;  // sample, flags, state as the streaming thread sees it
    CAMEvent m_RenderEvent;   // set by the clock when a sample is due
    CAMEvent m_ThreadSignal{TRUE}; // state changes for the waiting thread
    CAMEvent m_evComplete{TRUE};   // a sample or end of stream while paused
    CRendererInputPin* m_pInputPin = nullptr;
    CRendererPosPassThru* m_pPosition = nullptr;
    IMediaSample* m_pMediaSample = nullptr; // the sample waiting in Receive
    DWORD_PTR m_dwAdvise = 0;
    BOOL m_bEOS = FALSE;
    BOOL m_bEOSDelivered = FALSE;
    BOOL m_bAbort = FALSE;
    BOOL m_bStreaming = FALSE;
    BOOL m_bInReceive = FALSE;
    unsigned m_flushGeneration = 0; // a waiting sample leaves when it changes
    CAMEvent m_RenderIdle{TRUE};    // set while no sample is being rendered
    DWORD m_renderingThread = 0;    // the thread in DoRenderSample, under m_RendererLock
};
