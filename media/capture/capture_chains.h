#pragma once
// The filter chains of a capture graph: from a camera or microphone through
// the capture filter module's DV front end, mixed source, colour, resize and
// rotate, frame-rate and audio-forcing filters to the pin the graph ends.

#include "media/capture/camera_config.h"
#include "media/capture/media_graph.h"

#include "platform/mmtypes/wave_format.h"

class CMediaGraph;

namespace CaptureChains {

// Filter names in the graph.
inline constexpr const wchar_t* kDvFilterName = L"Dunvey DV Filter";
inline constexpr const wchar_t* kMixedSourceName = L"Dunvey Mixed Source";
inline constexpr const wchar_t* kFrameRateName = L"Dunvey Frame Rate";
inline constexpr const wchar_t* kVideoFrameResizeName = L"Dunvey VideoFrameResize";
inline constexpr const wchar_t* kForceAudioName = L"Force Audio";
// The camera whose white balance is nudged when its filter is bound.
inline constexpr const wchar_t* kWhiteBalanceNudgeModel = L"Logitech QuickCam Pro 4000";

inline constexpr int kInterpolationHighQualityBilinear = 6;
inline constexpr int kPixelFormat32bppRGB = 0x22009;
inline constexpr int kPixelFormat24bppRGB = 0x21808;

// On success the chain's last output pin went to the graph's tail step.
bool BuildVideoChain(CMediaGraph& graph, CMediaSamplerBase* sampler);
bool BuildAudioChain(CMediaGraph& graph, CMediaSamplerBase* sampler);

HRESULT AddVideoSource(IGraphBuilder** graph, ICameraConfig* config, bool main, IPin** out);
// threadPriority is not used.
HRESULT ConfigureDvVideoFormat(IBaseFilter** dvFilter, const CCameraConfig& config, int threadPriority,
                               bool cameraAsMainVideoSource, bool wantAudio);
HRESULT AddFrameRateFilter(IGraphBuilder** graph, IPin** tail, ICameraConfig* config, bool main);
HRESULT AddForceColorFilter(IGraphBuilder** graph, IPin** tail, const GUID& subtype);
HRESULT AddVideoFrameResizeFilter(IGraphBuilder** graph, IPin** tail, int rotateFlipType, bool b32BitColor,
                                  Sorvanti::IVideoFrameResizeControl** out);
// forceAudioInput, when given, receives Force Audio's (connected) input pin.
bool InsertForceAudio(IGraphBuilder* graph, IPin* upstream, IPin** out, IPin** forceAudioInput, bool option,
                      bool intelligentConnect, const WAVEFORMATEX* format);

} // namespace CaptureChains
