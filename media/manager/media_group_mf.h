#pragma once
// The media group over Media Foundation: every camera and microphone is a
// capture source; at start their device sources are joined into one
// aggregate source read by one asynchronous source reader whose callback is
// the group. Each sample goes by its stream to the capture source of that
// stream. The first sample after a start or a resume fixes the time offset
// every sampler adds, so all streams share one time line.
//
// One reference count serves the group's Release and its reader callback:
// a started group lives until its reader lets go of the callback.

#include "media/devices/device_enumerator.h"
#include "media/manager/media_group.h"
#include "media/writers/mf_capture_source.h"

#include "platform/mf/capture/mfidl.h"

#include <atomic>
#include <memory>
#include <vector>

class CMediaGroupMF : public CMediaGroupBase {
public:
    CMediaGroupMF(IResolutionRestrictions* restrictions, bool allowSeveralVideoSources);
    ~CMediaGroupMF() override;

    // IMediaGroup. Release stops a started group first, so that its reader
    // lets go of the group.
    long Release() override;
    bool AddVideoSource(int id, ICameraConfig* config, bool main, DWORD mask, INT_PTR cookie,
                        IMediaSampleListenerMF* listener, IMFDXGIDeviceManager* manager,
                        ICompressionConfig* compression) override;
    bool AddAudioSource(int id, IAudioConfig* config, DWORD mask, INT_PTR cookie, IMediaSampleListenerMF* listener,
                        ICompressionConfig* compression) override;
    bool Start() override;
    bool Pause() override;
    bool Resume() override;
    bool Stop() override;
    bool SetSourceRotateFlip(int id, int angle, bool flipHorizontal, bool flipVertical) override;
    bool GetSourceMediaInfo(int id, IQvxMediaTypeInfo** out) override;
    bool GetSourceMediaType(int id, CMediaType* out) override;

    // IMediaSrcMgrListener
    void OnMediaSourceRemoved(const DunveyDsUtils::CSystemDevice& record, int kind) override;

    // The reader's callback; its AddRef and Release are the group's.
    IMFSourceReaderCallback* ReaderCallback() { return &m_callback; }
    HRESULT OnReadSample(HRESULT status, DWORD streamIndex, DWORD streamFlags, LONGLONG timestamp,
                         IMFSample* sample);

    // The caller deletes it.
    virtual IDeviceEnumerator* CreateDeviceEnumerator(bool useOtherKind);

protected:
    // The capture source of the id's sampler, or null.
    CMFCaptureSource* FindCaptureSource(int id) const;

    std::vector<std::unique_ptr<CMFCaptureSource>> m_captureSources;
    CComPtr<IMFMediaSource> m_pAggregateSource;
    CComPtr<IMFSourceReader> m_pSourceReader;
    bool m_bFirstSampleSeen = false;
    CComPtr<IMFPresentationDescriptor> m_pPresentationDescriptor;

private:
    class Callback : public IMFSourceReaderCallback {
    public:
        explicit Callback(CMediaGroupMF* group) : m_group(group) {}
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
        ULONG STDMETHODCALLTYPE AddRef() override;
        ULONG STDMETHODCALLTYPE Release() override;
        HRESULT STDMETHODCALLTYPE OnReadSample(HRESULT status, DWORD streamIndex, DWORD streamFlags,
                                               LONGLONG timestamp, IMFSample* sample) override;
        HRESULT STDMETHODCALLTYPE OnFlush(DWORD) override { return S_OK; }
        HRESULT STDMETHODCALLTYPE OnEvent(DWORD, IMFMediaEvent*) override { return S_OK; }

    private:
        CMediaGroupMF* m_group;
    };

    long AddReference();
    long DropReference();
    bool AddVideoCaptureSource(int id, ICameraConfig* config, std::unique_ptr<CVideoSamplerMF>& sampler,
                               IMFDXGIDeviceManager* manager, bool setWriterFormat);
    HRESULT CreateAggregateSource();
    HRESULT CreateSourceReader();
    HRESULT SetAudioReaderTypes();
    HRESULT AssignReaderStreams();
    void ReleaseReadingChain();
    bool ListPresentDevices(DunveyDsUtils::DeviceVector& videos, DunveyDsUtils::DeviceVector& audios);
    void RemoveLostCaptureSources(const DunveyDsUtils::DeviceVector& videos,
                                  const DunveyDsUtils::DeviceVector& audios);

    Callback m_callback{this};
    std::atomic<long> m_refCount{1};
};
