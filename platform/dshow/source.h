#pragma once
// Push sources: CSource owns its CSourceStream pins; each pin runs one
// streaming thread that fills and delivers buffers while the filter is active.

#include "platform/dshow/filters.h"

#include <vector>

class CSourceStream;

class CSource : public CBaseFilter {
public:
    CSource(LPCWSTR name, LPUNKNOWN outer, CLSID clsid, HRESULT* hr = nullptr);
    ~CSource() override;

    int GetPinCount() override;
    CBasePin* GetPin(int index) override;
    STDMETHODIMP FindPin(LPCWSTR id, IPin** pin) override;
    // Called by CSourceStream's constructor and destructor.
    HRESULT AddPin(CSourceStream* pin);
    HRESULT RemovePin(CSourceStream* pin);
    CCritSec* pStateLock() { return &m_cStateLock; }

protected:
    CCritSec m_cStateLock;
    std::vector<CSourceStream*> m_paStreams;
};

class CSourceStream : public CBaseOutputPin {
public:
    CSourceStream(LPCWSTR objectName, HRESULT* hr, CSource* filter, LPCWSTR name);
    ~CSourceStream() override;

    // Fills one sample: S_OK to deliver it, S_FALSE at the end of the stream;
    // a failure ends the stream with EC_ERRORABORT.
    virtual HRESULT FillBuffer(IMediaSample* sample) = 0;
    virtual HRESULT OnThreadCreate() { return S_OK; }
    virtual HRESULT OnThreadDestroy() { return S_OK; }
    // Before the first sample: a place to deliver a new segment.
    virtual HRESULT OnThreadStartPlay() { return S_OK; }
    virtual HRESULT DoBufferProcessingLoop();

    HRESULT Active() override;
    // Decommits first (a thread waiting for a buffer wakes), then joins.
    HRESULT Inactive() override;
    // Stops the thread and starts a fresh one (after a seek).
    HRESULT RestartStreaming();
    BOOL ThreadExists() const { return m_thread.joinable(); }

protected:
    bool StopRequested() const { return m_stop; }
    void StopThread();

    CSource* m_pFilter;

private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};
