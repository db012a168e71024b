#pragma once
// The DirectShow capture graph of one device: at most one video and one
// audio sampler, each fed by a filter chain from the device through a
// SampleGrabber, every chain ending in a Null Renderer, the graph running on
// the system clock. A rotation change rebuilds the graph (or only turns its
// resize filter) and adds the clock time the rebuild took to the offset.

#include "media/capture/resolution_restrictions.h"
#include "media/capture/samplers.h"
#include "media/devices/media_type_info.h"
#include "media/devices/system_device.h"

#include "platform/com/comptr.h"
#include "platform/dshow/capture/capture.h"
#include "platform/dshow/dshow_base.h"
#include "platform/dshow/media_type.h"
#include "platform/outside/sorvanti/sorvanti.h"

#include <atomic>
#include <vector>

struct IMediaGraph {
    virtual ~IMediaGraph() = default;
    // False when a sampler of the device's medium is in the graph.
    virtual bool CanAcceptDevice(const DunveyDsUtils::CSystemDevice* device) = 0;
    virtual bool HasDevice(const DunveyDsUtils::CSystemDevice* device) = 0;
    // Some sampler's device is in neither list.
    virtual bool HasMissingDevice(const DunveyDsUtils::DeviceVector& audioDevices,
                                  const DunveyDsUtils::DeviceVector& videoDevices) = 0;
    virtual bool AddSampler(CMediaSamplerBase* sampler) = 0;
    virtual bool RefreshRotateFlip(CMediaSamplerBase* sampler, bool skip) = 0;
    // A new object the caller releases.
    virtual bool GetMediaInfo(CMediaSamplerBase* sampler, IQvxMediaTypeInfo** out) = 0;
    virtual bool GetMediaType(CMediaSamplerBase* sampler, CMediaType* out) = 0;
    virtual bool GetStartTime(REFERENCE_TIME* out) = 0;
    // dvOffset is added when the first sampler captures a DV device.
    virtual void SetTimeOffset(const REFERENCE_TIME* offset, const REFERENCE_TIME* dvOffset) = 0;
    virtual bool Prepare(bool wait) = 0;
    virtual bool Start(bool wait) = 0;
    virtual bool Pause(bool wait) = 0;
    virtual bool Resume(bool wait) = 0;
    virtual bool Stop(bool wait) = 0;
    // Drops every filter and the preparation; keeps the samplers.
    virtual bool Clear() = 0;
    // state 0 stopped, 1 paused, 2 running.
    virtual bool WaitForState(int state, int seconds) = 0;
};

// Hands each sample of a SampleGrabber to a sampler, with its media type in
// Media Foundation form.
class CMediaSampleCallback : public ISampleGrabberCB {
public:
    using SampleFunction = void (*)(IMediaSample* sample, const CMediaType& type, CMediaSampleCallback* context);

    CMediaSampleCallback() = default;
    CMediaSampleCallback(const CMediaSampleCallback&) = delete;
    CMediaSampleCallback& operator=(const CMediaSampleCallback&) = delete;

    STDMETHODIMP QueryInterface(REFIID iid, void** object) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP SampleCB(double sampleTime, IMediaSample* sample) override;
    STDMETHODIMP BufferCB(double, BYTE*, LONG) override { return E_NOTIMPL; }

    // The copy's result; the Media Foundation form follows when it succeeds.
    HRESULT SetMediaType(const AM_MEDIA_TYPE* type);

    SampleFunction m_pfnSample = nullptr;
    void* m_pContext = nullptr;
    std::atomic<LONG> m_cRef{1};
    CMediaType m_mt;
    CComPtr<IMFMediaType> m_pMFType;
    bool m_bTypeFromSample = false;
    // Read on the streaming thread.
    std::atomic<CMediaSamplerBase*> m_pSampler{nullptr};
    std::atomic<LONG> m_bDisabled{1};

private:
    virtual ~CMediaSampleCallback() = default;
};

class CMediaGraph : public IMediaGraph {
public:
    // restrictions: kept, not used.
    explicit CMediaGraph(IResolutionRestrictions* restrictions);
    ~CMediaGraph() override;
    CMediaGraph(const CMediaGraph&) = delete;
    CMediaGraph& operator=(const CMediaGraph&) = delete;

    bool CanAcceptDevice(const DunveyDsUtils::CSystemDevice* device) override;
    bool HasDevice(const DunveyDsUtils::CSystemDevice* device) override;
    bool HasMissingDevice(const DunveyDsUtils::DeviceVector& audioDevices,
                          const DunveyDsUtils::DeviceVector& videoDevices) override;
    bool AddSampler(CMediaSamplerBase* sampler) override;
    bool RefreshRotateFlip(CMediaSamplerBase* sampler, bool skip) override;
    bool GetMediaInfo(CMediaSamplerBase* sampler, IQvxMediaTypeInfo** out) override;
    bool GetMediaType(CMediaSamplerBase* sampler, CMediaType* out) override;
    bool GetStartTime(REFERENCE_TIME* out) override;
    void SetTimeOffset(const REFERENCE_TIME* offset, const REFERENCE_TIME* dvOffset) override;
    bool Prepare(bool wait) override;
    bool Start(bool wait) override;
    bool Pause(bool wait) override;
    bool Resume(bool wait) override { return Start(wait); }
    bool Stop(bool wait) override;
    bool Clear() override;
    bool WaitForState(int state, int seconds) override;

    // For the chains and tests.
    IGraphBuilder* GraphBuilder() const { return m_pGraph; }
    REFERENCE_TIME TimeOffset() const { return m_rtTimeOffset; }
    bool IsPrepared() const { return m_bPrepared; }
    // The tail step: a SampleGrabber after pin when the sampler takes
    // uncompressed samples, else pin itself; the chain's media type read.
    bool FinishChain(IPin* pin, CMediaSamplerBase* sampler, bool audio);
    void SetResize(Sorvanti::IVideoFrameResizeControl* resize) { m_pResize = resize; }
    // The sample function of every callback: the sample with its times (0
    // and 0 without) and Media Foundation type to the callback's sampler.
    static void OnSample(IMediaSample* sample, const CMediaType& type, CMediaSampleCallback* callback);

protected:
    // The current time of the graph's clock.
    virtual bool ReadClock(REFERENCE_TIME* time);

private:
    bool EnsureGraph();
    bool BuildChain(CMediaSamplerBase* sampler);
    bool InsertSampleGrabber(IPin* tail, CMediaSamplerBase* sampler, bool audio);
    bool ReadState(OAFilterState* state);
    bool Rebuild();

    std::vector<CMediaSamplerBase*> m_samplers;
    CComPtr<ICaptureGraphBuilder2> m_pBuilder;
    CComPtr<IGraphBuilder> m_pGraph;
    CComPtr<IPin> m_pAudioTail;
    CComPtr<IPin> m_pVideoTail;
    CComPtr<Sorvanti::IVideoFrameResizeControl> m_pResize;
    CMediaType m_mtAudio;
    CMediaType m_mtVideo;
    REFERENCE_TIME m_rtTimeOffset = 0;
    bool m_bPrepared = false;
    IResolutionRestrictions* m_pRestrictions;
};

// Same record, or equal with crossbars both absent or both present and equal.
bool SameCaptureDevice(const DunveyDsUtils::CSystemDevice* a, const DunveyDsUtils::CSystemDevice* b);
