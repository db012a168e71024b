#pragma once
// Transform filters: one input, one output. CTransformFilter copies each
// sample into a new output buffer; CTransInPlaceFilter changes samples in
// place and shares one allocator upstream and downstream where it can.

#include "platform/dshow/filters.h"
#include "platform/dshow/seeking.h"

#include <memory>
#include <mutex>

class CTransformFilter;

class CTransformInputPin : public CBaseInputPin {
public:
    CTransformInputPin(LPCWSTR objectName, CTransformFilter* filter, HRESULT* hr, LPCWSTR name);

    HRESULT CheckConnect(IPin* pin) override;
    HRESULT BreakConnect() override;
    HRESULT CompleteConnect(IPin* receivePin) override;
    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT SetMediaType(const CMediaType* type) override;
    STDMETHODIMP Receive(IMediaSample* sample) override;
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;
    STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;
    HRESULT CheckStreaming() override;

protected:
    CTransformFilter* m_pTransformFilter;
};

class CTransformOutputPin : public CBaseOutputPin {
public:
    CTransformOutputPin(LPCWSTR objectName, CTransformFilter* filter, HRESULT* hr, LPCWSTR name);
    ~CTransformOutputPin() override;

    // IMediaSeeking and IMediaPosition are passed on to the pin upstream of
    // the input, so that a renderer's seek reaches the source.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override;

    // The input must be connected first (E_UNEXPECTED).
    STDMETHODIMP Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) override;
    HRESULT CheckConnect(IPin* pin) override;
    HRESULT BreakConnect() override;
    HRESULT CompleteConnect(IPin* receivePin) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT SetMediaType(const CMediaType* type) override;
    HRESULT GetMediaType(int position, CMediaType* type) override;
    IMemInputPin* ConnectedIMemInputPin() { return m_pInputPin; }

protected:
    CTransformFilter* m_pTransformFilter;

private:
    std::mutex m_positionLock;
    std::unique_ptr<CPosPassThru> m_pPosition;
};

class CTransformFilter : public CBaseFilter {
public:
    CTransformFilter(LPCWSTR name, LPUNKNOWN outer, REFCLSID clsid);
    ~CTransformFilter() override;

    int GetPinCount() override { return 2; }
    CBasePin* GetPin(int index) override;
    STDMETHODIMP FindPin(LPCWSTR id, IPin** pin) override;
    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;

    // What a transform provides.
    virtual HRESULT Transform(IMediaSample* in, IMediaSample* out);
    virtual HRESULT CheckInputType(const CMediaType* type) = 0;
    virtual HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) = 0;
    virtual HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) = 0;
    virtual HRESULT GetMediaType(int position, CMediaType* type) = 0;

    // Hooks with defaults.
    virtual HRESULT StartStreaming() { return S_OK; }
    virtual HRESULT StopStreaming() { return S_OK; }
    virtual HRESULT SetMediaType(PIN_DIRECTION, const CMediaType*) { return S_OK; }
    virtual HRESULT CheckConnect(PIN_DIRECTION, IPin*) { return S_OK; }
    virtual HRESULT BreakConnect(PIN_DIRECTION) { return S_OK; }
    virtual HRESULT CompleteConnect(PIN_DIRECTION, IPin*) { return S_OK; }
    virtual HRESULT Receive(IMediaSample* sample);
    virtual HRESULT EndOfStream();
    virtual HRESULT BeginFlush();
    virtual HRESULT EndFlush();
    virtual HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);
    // A delivery buffer carrying the input sample's times, flags and media
    // times (and a discontinuity after a skipped frame).
    virtual HRESULT InitializeOutputSample(IMediaSample* sample, IMediaSample** out);

    CTransformInputPin* Input() { return m_pInput; }
    CTransformOutputPin* Output() { return m_pOutput; }

protected:
    friend class CTransformInputPin;
    friend class CTransformOutputPin;
    virtual CTransformInputPin* CreateInputPin(HRESULT* hr);
    virtual CTransformOutputPin* CreateOutputPin(HRESULT* hr);

    BOOL m_bEOSDelivered = FALSE;
    BOOL m_bSampleSkipped = FALSE;
    BOOL m_bQualityChanged = FALSE;
    CCritSec m_csFilter;
    CCritSec m_csReceive;
    CTransformInputPin* m_pInput = nullptr;
    CTransformOutputPin* m_pOutput = nullptr;
};

class CTransInPlaceFilter;

class CTransInPlaceInputPin : public CTransformInputPin {
public:
    CTransInPlaceInputPin(LPCWSTR objectName, CTransInPlaceFilter* filter, HRESULT* hr, LPCWSTR name);
    // Downstream's allocator once the output is connected.
    STDMETHODIMP GetAllocator(IMemAllocator** allocator) override;
    STDMETHODIMP NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override;
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** types) override;
    HRESULT CheckMediaType(const CMediaType* type) override;
    IMemAllocator* PeekAllocator() const { return m_pAllocator; }

protected:
    CTransInPlaceFilter* m_pTIPFilter;
};

class CTransInPlaceOutputPin : public CTransformOutputPin {
public:
    CTransInPlaceOutputPin(LPCWSTR objectName, CTransInPlaceFilter* filter, HRESULT* hr, LPCWSTR name);
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** types) override;
    HRESULT CheckMediaType(const CMediaType* type) override;
    // Offers upstream's allocator unless upstream lends it read-only and the
    // filter changes the data.
    HRESULT DecideAllocator(IMemInputPin* input, IMemAllocator** allocator) override;
    // Uses allocator from now on (upstream and downstream share it).
    void AdoptAllocator(IMemAllocator* allocator);

protected:
    CTransInPlaceFilter* m_pTIPFilter;
};

class CTransInPlaceFilter : public CTransformFilter {
public:
    CTransInPlaceFilter(LPCWSTR name, LPUNKNOWN outer, REFCLSID clsid, HRESULT* hr, bool modifiesData = true);

    virtual HRESULT Transform(IMediaSample* sample) = 0;
    HRESULT Receive(IMediaSample* sample) override;
    HRESULT CheckTransform(const CMediaType*, const CMediaType*) override { return S_OK; }
    HRESULT GetMediaType(int, CMediaType*) override { return E_UNEXPECTED; }
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
    HRESULT CompleteConnect(PIN_DIRECTION direction, IPin* receivePin) override;

    // A copy of the sample in a buffer of the output's own allocator.
    IMediaSample* Copy(IMediaSample* source);
    BOOL UsingDifferentAllocators() const;
    bool ModifiesData() const { return m_bModifiesData; }

protected:
    friend class CTransInPlaceInputPin;
    friend class CTransInPlaceOutputPin;
    CTransformInputPin* CreateInputPin(HRESULT* hr) override;
    CTransformOutputPin* CreateOutputPin(HRESULT* hr) override;
    CTransInPlaceInputPin* InputPin() { return static_cast<CTransInPlaceInputPin*>(m_pInput); }
    CTransInPlaceOutputPin* OutputPin() { return static_cast<CTransInPlaceOutputPin*>(m_pOutput); }

    bool m_bModifiesData;
};
