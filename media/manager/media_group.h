#pragma once
// A media group: capture sources that start, pause, resume and stop together
// and feed one file writer manager and, when asked, one sample compressor.
// The base holds what both kinds of group share: the samplers by source id,
// the compressed output types, the listener and writer wiring of a new
// source, compression set-up and the clean-up after a device removal.

#include "media/capture/audio_config.h"
#include "media/capture/camera_config.h"
#include "media/capture/compression_config.h"
#include "media/capture/resolution_restrictions.h"
#include "media/capture/samplers.h"
#include "media/writers/file_writer.h"

#include "platform/mf/video/dxgi_manager.h"

#include "platform/com/comptr.h"
#include "platform/outside/mfutils/mfutils.h"
#include "platform/win32/sync.h"

#include <atomic>
#include <map>
#include <memory>
#include <vector>

class CGroupSampleCompressor;
struct IMFDXGIDeviceManager;

// What a media source manager tells its listeners about devices.
struct IMediaSrcMgrListener {
    virtual void OnMediaSourceArrived(const DunveyDsUtils::CSystemDevice& record, int kind) = 0;
    virtual void OnMediaSourceRemoved(const DunveyDsUtils::CSystemDevice& record, int kind) = 0;
    virtual void OnRecordingSourceChanged(const DunveyDsUtils::CSystemDevice& record, bool lost) = 0;

protected:
    ~IMediaSrcMgrListener() = default;
};

struct IMediaGroup {
    virtual ~IMediaGroup() = default;
    virtual long Release() = 0;
    virtual bool AddVideoSource(int id, ICameraConfig* config, bool main, DWORD mask, INT_PTR cookie,
                                IMediaSampleListenerMF* listener, IMFDXGIDeviceManager* manager,
                                ICompressionConfig* compression) = 0;
    virtual bool AddAudioSource(int id, IAudioConfig* config, DWORD mask, INT_PTR cookie,
                                IMediaSampleListenerMF* listener, ICompressionConfig* compression) = 0;
    virtual bool Start() = 0;
    virtual bool Pause() = 0;
    virtual bool Resume() = 0;
    virtual bool Stop() = 0;
    virtual bool IsStarted() = 0;
    virtual bool UsesDevice(const DunveyDsUtils::CSystemDevice& record) = 0;
    // Not add-referenced.
    virtual IFileWriterManager* GetFileWriterManager() = 0;
    virtual bool SetSourceRotateFlip(int id, int angle, bool flipHorizontal, bool flipVertical) = 0;
    // The caller releases the object.
    virtual bool GetSourceMediaInfo(int id, IQvxMediaTypeInfo** out) = 0;
    virtual bool GetSourceMediaType(int id, CMediaType* out) = 0;
    virtual bool GetOutputMediaInfo(int id, IQvxMediaTypeInfo** out) = 0;
    virtual bool GetOutputMediaType(int id, CMediaType* out) = 0;
};

class CMediaGroupBase : public IMediaGroup,
                        public IMediaSrcMgrListener,
                        public ISamplerStatus,
                        public IMediaSampleListenerMF,
                        public Vorlane::MFUtils::IDXGIDeviceManagerProvider {
public:
    // restrictions: the manager's, not owned.
    CMediaGroupBase(IResolutionRestrictions* restrictions, bool allowSeveralVideoSources);
    ~CMediaGroupBase() override;
    CMediaGroupBase(const CMediaGroupBase&) = delete;
    CMediaGroupBase& operator=(const CMediaGroupBase&) = delete;

    // IMediaGroup
    long Release() override;
    bool Start() override;
    bool Pause() override;
    bool Resume() override;
    bool Stop() override;
    bool IsStarted() override { return m_bStarted; }
    bool UsesDevice(const DunveyDsUtils::CSystemDevice& record) override;
    IFileWriterManager* GetFileWriterManager() override { return m_pWriterManager.get(); }
    bool GetOutputMediaInfo(int id, IQvxMediaTypeInfo** out) override;
    bool GetOutputMediaType(int id, CMediaType* out) override;

    virtual bool StartWriter(const CString& file, int writerType, bool waitForResume);
    virtual bool PauseWriter();
    virtual bool ResumeWriter();
    virtual bool StopWriter();
    virtual std::uint32_t GetWriterElapsedMs();
    virtual bool IsWriterStarted();
    virtual bool IsWriterPaused();
    virtual bool SetWriterProfile(const CString& profile);

    // IMediaSrcMgrListener
    void OnMediaSourceArrived(const DunveyDsUtils::CSystemDevice&, int) override {}
    void OnRecordingSourceChanged(const DunveyDsUtils::CSystemDevice&, bool) override {}

    // ISamplerStatus: a summary published whenever the samplers change, so
    // the writer's threads never read the map itself.
    int GetSourceCount() override { return m_sourceCount.load(); }
    bool HasSources() override { return m_sourceCount.load() != 0; }
    bool HasVideoSource() override { return m_hasVideo.load(); }
    bool HasAudioSource() override { return m_hasAudio.load(); }

    // IMediaSampleListenerMF
    HRESULT OnMediaSampleData(const BYTE* data, DWORD size, LONGLONG time, LONGLONG duration, IMFMediaType* type,
                              DWORD kind, INT_PTR cookie) override;
    HRESULT OnMediaSample(IMFSample* sample, IMFMediaType* type, DWORD kind, INT_PTR cookie) override;
    void ErrorNotification(HRESULT, _ErrSeverityMF) override {}

    // IDXGIDeviceManagerProvider
    HRESULT GetDXGIDeviceManager(IMFDXGIDeviceManager** manager) override;

protected:
    // The listeners, cookies and output sampler of a source being added.
    struct SourceWiring {
        std::unique_ptr<CMediaSamplerMF> output;
        std::vector<IMediaSampleListenerMF*> listeners;
        std::vector<INT_PTR> cookies;
        bool writerHooked = false;
        int writerCookie = -1;
        // The main sampler's mask.
        DWORD mask = 0;
    };
    // Steps shared by both groups: the output sampler (video when camera is
    // given, else audio), the listener list and the writer hook-up.
    SourceWiring WireSource(DWORD mask, INT_PTR cookie, IMediaSampleListenerMF* listener, const ICameraConfig* camera,
                            bool main, const IAudioConfig* audio);
    bool AddWriterListener(SourceWiring& wiring);
    void SetWriterStreamFormat(int writerCookie, const ICameraConfig* config, bool main);
    // The compressor owns output from here on, also when this fails.
    bool SetUpVideoCompression(int id, ICompressionConfig* compression, std::unique_ptr<CMediaSamplerMF> output);
    bool SetUpAudioCompression(int id, ICompressionConfig* compression, std::unique_ptr<CMediaSamplerMF> output);
    // Removes every sampler whose device is in neither list.
    void RemoveLostSources(const DunveyDsUtils::DeviceVector& videos, const DunveyDsUtils::DeviceVector& audios);
    void UpdateHasAudioSource();
    // After every change of the samplers map or the audio flag.
    void PublishSamplerSummary();
    CMediaSamplerBase* FindSampler(int id) const;
    bool CompressorStartPart();

    std::map<int, std::unique_ptr<CMediaSamplerBase>> m_samplers;
    std::map<int, CComPtr<IMFMediaType>> m_outputTypes;
    IResolutionRestrictions* m_pRestrictions;
    std::unique_ptr<IFileWriterManager> m_pWriterManager;
    bool m_bStarted = false;
    bool m_bPaused = false;
    bool m_bAllowSeveralVideoSources;
    bool m_bHasAudioSource = false;
    std::vector<INT_PTR> m_writerCookies;
    std::unique_ptr<CGroupSampleCompressor> m_pCompressor;
    CComPtr<IMFDXGIDeviceManager> m_pDeviceManager;
    // Spin count 4000.
    CRITICAL_SECTION m_lock;

private:
    bool SetUpCompression(int id, ICompressionConfig* compression, std::unique_ptr<CMediaSamplerMF> output,
                          bool video);
    bool LookUpOutputType(int id, CComPtr<IMFMediaType>& type);

    std::atomic<int> m_sourceCount{0};
    std::atomic<bool> m_hasVideo{false};
    std::atomic<bool> m_hasAudio{false};
};

