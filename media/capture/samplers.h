#pragma once
// Samplers: the fan-out point of one capture source. Each sample is shifted
// by the sampler's time offset and handed to every listener in order, each
// with its own cookie. A failing listener never stops the delivery; it
// starts an error report on a thread of its own, at most one per sampler at
// a time.

#include "media/capture/audio_config.h"
#include "media/capture/camera_config.h"

#include "platform/mf/mfobjects.h"

#include <atomic>
#include <memory>
#include <vector>

enum _ErrSeverityMF {
    ErrSeverityErrorMF = 0,
    ErrSeverityWarningMF = 1,
};

// Delivery kinds.
inline constexpr DWORD kUncompressedDelivery = 1;
inline constexpr DWORD kCompressedDelivery = 2;

struct IMediaSampleListenerMF {
    virtual HRESULT OnMediaSampleData(const BYTE* data, DWORD size, LONGLONG time, LONGLONG duration,
                                      IMFMediaType* type, DWORD kind, INT_PTR cookie) = 0;
    virtual HRESULT OnMediaSample(IMFSample* sample, IMFMediaType* type, DWORD kind, INT_PTR cookie) = 0;
    // Called on a report thread of the sampler.
    virtual void ErrorNotification(HRESULT code, _ErrSeverityMF severity) = 0;

protected:
    ~IMediaSampleListenerMF() = default;
};

class CMediaSamplerBase {
public:
    virtual ~CMediaSamplerBase() = default;
    virtual const DunveyDsUtils::CSystemDevice* GetDevice() const = 0;
    virtual void ReportError(HRESULT code, bool fatal) = 0;

    // false video, true audio.
    bool m_bAudio = false;
    // A delivery of kind k is taken when k & mask is not 0.
    DWORD m_dwMask = 0;
    std::vector<INT_PTR> m_cookies;
    // Added to every sample time. Owners (the group, the capture graph, the
    // compressor) write it while capture threads read it.
    std::atomic<LONGLONG> m_rtTimeOffset{0};
};

class CMediaSamplerMF : public CMediaSamplerBase {
public:
    CMediaSamplerMF(DWORD mask, const std::vector<INT_PTR>& cookies,
                    const std::vector<IMediaSampleListenerMF*>& listeners, bool audio);
    // Ends the reports (see EndErrorReports).
    ~CMediaSamplerMF() override;
    CMediaSamplerMF(const CMediaSamplerMF&) = delete;
    CMediaSamplerMF& operator=(const CMediaSamplerMF&) = delete;

    // Every listener's ErrorNotification: severity error when fatal, else warning.
    void ReportError(HRESULT code, bool fatal) override;
    // time + offset to every listener; always S_OK.
    virtual HRESULT OnSampleData(DWORD kind, const BYTE* data, DWORD size, LONGLONG time, LONGLONG duration,
                                 IMFMediaType* type);
    // The sample's own time is shifted before the listeners see it; S_OK.
    virtual HRESULT OnSample(DWORD kind, IMFSample* sample, IMFMediaType* type);

    // Starts a report on a thread of its own unless one is running; errors
    // that come while one runs are dropped.
    void StartErrorReport(HRESULT code, bool fatal);
    // Waits for a running report, and no report starts after it. An owner
    // calls it before the listeners go.
    void EndErrorReports();

    // Not owned; parallel to the cookies.
    std::vector<IMediaSampleListenerMF*> m_listeners;

private:
    struct ReportState;

    std::shared_ptr<ReportState> m_report;
};

// What a video sampler tells the capture path: the detail flags of its mask
// (bits 3-6), its camera configuration and whether it carries the main format.
class CVideoSamplerDetails {
public:
    virtual bool IsDetailFlag34Set() const = 0;
    virtual bool IsDetailFlag4Set() const = 0;
    virtual bool IsDetailFlag5Set() const = 0;
    virtual bool IsDetailFlag6Set() const = 0;

    ICameraConfig* GetCameraConfig() const { return m_pCameraConfig.get(); }
    bool IsMainFormat() const { return m_bMain; }

protected:
    ~CVideoSamplerDetails() = default;

    // A clone of the configuration given, or none.
    std::unique_ptr<ICameraConfig> m_pCameraConfig;
    bool m_bMain = true;
};

class CVideoSamplerMF : public CMediaSamplerMF, public CVideoSamplerDetails {
public:
    // config may be null; a clone of it is kept.
    CVideoSamplerMF(const ICameraConfig* config, bool main, DWORD mask, const std::vector<INT_PTR>& cookies,
                    const std::vector<IMediaSampleListenerMF*>& listeners);
    ~CVideoSamplerMF() override;

    const DunveyDsUtils::CSystemDevice* GetDevice() const override;

    bool IsDetailFlag34Set() const override { return (m_dwMask & 0x18) != 0; }
    bool IsDetailFlag4Set() const override { return (m_dwMask & 0x10) != 0; }
    bool IsDetailFlag5Set() const override { return (m_dwMask & 0x20) != 0; }
    bool IsDetailFlag6Set() const override { return (m_dwMask & 0x40) != 0; }
};

class CAudioSamplerMF : public CMediaSamplerMF {
public:
    CAudioSamplerMF(const IAudioConfig* config, DWORD mask, const std::vector<INT_PTR>& cookies,
                    const std::vector<IMediaSampleListenerMF*>& listeners);
    ~CAudioSamplerMF() override;

    const DunveyDsUtils::CSystemDevice* GetDevice() const override;
    IAudioConfig* GetAudioConfig() const { return m_pAudioConfig.get(); }

private:
    std::unique_ptr<IAudioConfig> m_pAudioConfig;
};
