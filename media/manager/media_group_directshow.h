#pragma once
// The media group over DirectShow capture graphs: each new source's sampler
// goes into the first graph without a sampler of its medium (or a new one);
// all graphs start, pause, resume and stop together, lined up at start on
// the earliest graph's start time, DV graphs shifted by the DV time offset.

#include "media/capture/media_graph.h"
#include "media/devices/device_enumerator.h"
#include "media/manager/media_group.h"

#include <memory>
#include <vector>

// HKLM key and value of the DV time offset (REG_QWORD, 100 ns).
inline constexpr const wchar_t* kMediaSourceKey = L"SOFTWARE\\Vorlane\\MediaSource";
inline constexpr const wchar_t* kDvTimeOffsetValue = L"DV_TimeOffset";
inline constexpr LONGLONG kDefaultDvTimeOffset = -2500000;

class CMediaGroupDirectShow : public CMediaGroupBase {
public:
    CMediaGroupDirectShow(IResolutionRestrictions* restrictions, bool allowSeveralVideoSources);
    ~CMediaGroupDirectShow() override;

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
    void OnMediaSourceRemoved(const DunveyDsUtils::CSystemDevice& record, int kind) override;

    virtual IMediaGraph* CreateMediaGraph(IResolutionRestrictions* restrictions);
    // The caller deletes it.
    virtual IDeviceEnumerator* CreateDeviceEnumerator();

    LONGLONG DvTimeOffset() const { return m_rtDvTimeOffset; }
    size_t GraphCount() const { return m_graphs.size(); }
    IMediaGraph* Graph(size_t index) const { return index < m_graphs.size() ? m_graphs[index].get() : nullptr; }

private:
    IMediaGraph* FindOrCreateGraph(const DunveyDsUtils::CSystemDevice* device);
    // The device's graph with the sampler added, or null; a graph made for it alone is dropped again.
    IMediaGraph* AddToGraph(const DunveyDsUtils::CSystemDevice* device, CMediaSamplerBase* sampler);
    IMediaGraph* GraphOf(CMediaSamplerBase* sampler) const;
    // Every graph paused (or run again), then waited for.
    bool SwitchGraphs(bool pause);
    void HandWriterStreamInfo(IMediaGraph* graph, CMediaSamplerBase* sampler, int writerCookie);

    std::vector<std::unique_ptr<IMediaGraph>> m_graphs;
    LONGLONG m_rtDvTimeOffset = kDefaultDvTimeOffset;
};
