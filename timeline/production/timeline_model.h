#pragma once
// The in-memory timeline of one production text: video and audio tracks of
// clips, transitions, picture-in-picture boxes and effects, with the text
// styles and the video and audio properties. Times are 100-ns counts; -1 in
// a clip, transition or box time means it was not given.

#include "timeline/effects/video_effect.h"
#include "timeline/model/timeline_properties.h"

#include "platform/mmtypes/times.h"
#include "platform/win32/cstring.h"
#include "platform/gdi/gdi_types.h"
#include "platform/win32/types.h"

#include <memory>
#include <vector>

struct IBaseFilter;
class CVideoEffectsFilter;
class CPIPTrackMixer;
class CAudioEffectsFilter;

// Track numbers run from 0 to kMaxTrackNumber; an element naming another is dropped.
inline constexpr int kMaxTrackNumber = 15;
inline bool IsValidTrackNumber(int track) { return track >= 0 && track <= kMaxTrackNumber; }

// One timeline text of a list, with the caller's flag passed through.
struct CTimelineString {
    CString text;
    int flag = 0;
};

struct CTransitionInfo {
    enum Kind { kIn = 0, kOut = 1, kBetween = 2 };

    REFERENCE_TIME duration = 0;
    REFERENCE_TIME start = -1;
    REFERENCE_TIME stop = -1;
    CString effect;
    int kind = kIn;

    // Fills from the element and completes the times; track receives the
    // "track" attribute (below 1: 0). Always succeeds.
    BOOL ReadXml(const CString& element, int& track);
};

struct CClipInfo {
    enum Kind { kVideo = 0, kSlide = 1, kImage = 2, kStillFrame = 3, kSilent = 4 };

    CClipInfo() = default;
    CClipInfo(const CClipInfo& other);
    CClipInfo& operator=(const CClipInfo& other);
    ~CClipInfo() = default;

    // Fills the clip from one element: attributes, the media checks of its
    // kind, Normalize, then (with effects) the effects inside it. track
    // starts as the current track and may be changed by the element. FALSE
    // when the clip is not usable.
    BOOL ReadXml(const CString& element, int& track, std::vector<CVideoEffect*>* effects);
    // Completes start, stop, duration and media times; FALSE when they
    // contradict each other.
    BOOL Normalize();
    // TRUE when any field but the transitions and effects differs.
    BOOL Differs(const CClipInfo& other) const;

    CString src;
    REFERENCE_TIME start = -1;
    REFERENCE_TIME stop = -1;
    REFERENCE_TIME mediastart = 0;
    REFERENCE_TIME mediastop = -1;
    REFERENCE_TIME mediaLength = 0;
    REFERENCE_TIME duration = -1;
    int reserved = 0;
    RECT sourceRect{};
    RECT destRect{};
    BOOL stretchtofit = FALSE;
    int kind = kVideo;
    COLORREF color = 0;
    std::unique_ptr<CTransitionInfo> betweenTransition;
    std::unique_ptr<CTransitionInfo> transitionIn;
    std::unique_ptr<CTransitionInfo> transitionOut;
    CString tocfile;
    CString speech;
    CString captionfile;
    std::vector<CVideoEffect*> effects; // owned by the clip's track
};

struct CVideoTrackSize {
    // TRUE when at least one side was given.
    int ReadXml(const CString& element);
    // The rectangle of a width x height picture at time t.
    void GetRect(RECT& out, REFERENCE_TIME t, const CVideoTrackSize* previous, int width, int height) const;

    int left = -1;
    int top = -1;
    int right = -1;
    int bottom = -1;
    RECT frameRect{};
    BOOL usepercents = FALSE;
    int track = 0;
    int opacity = 100;
    double scale = 1.0;
    BOOL linear = FALSE;
    REFERENCE_TIME transitionduration = 0;
    BOOL keepaspectratio = FALSE;
    REFERENCE_TIME time = 0;
};

struct CVideoTrackInfo {
    CVideoTrackInfo() = default;
    ~CVideoTrackInfo();
    CVideoTrackInfo(const CVideoTrackInfo&) = delete;
    CVideoTrackInfo& operator=(const CVideoTrackInfo&) = delete;

    // Into the transitions by start; without a start, onto the last clip
    // (between, out) or held for the next clip (in).
    void AddTransition(std::unique_ptr<CTransitionInfo> transition);
    BOOL ClipsDiffer(const CVideoTrackInfo& other) const;
    BOOL HasMp4Clip() const;
    BOOL NeedsTransitions() const;

    std::vector<CClipInfo> clips;
    std::vector<CTransitionInfo> transitions; // by start
    REFERENCE_TIME startOffset = 0;
    std::vector<CVideoEffect*> effects;       // owned: the track's and its clips'
    // Set by the timeline engine: the two groups' effects filters (counted
    // interfaces and their objects) and group indexes.
    IBaseFilter* effectsFilterInterfaces[2] = {nullptr, nullptr};
    CVideoEffectsFilter* effectsFilters[2] = {nullptr, nullptr};
    int firstGroup = -1;
    int secondGroup = -1;
    std::vector<CVideoTrackSize> boxes;
    std::unique_ptr<CTransitionInfo> pendingTransitionIn;
};

struct CTrackInfo {
    BOOL ClipsDiffer(const CTrackInfo& other) const;

    std::vector<CClipInfo> clips;
    std::vector<CTransitionInfo> transitions;
    REFERENCE_TIME startOffset = 0;
};

class CTimelineModel {
public:
    CTimelineModel();
    ~CTimelineModel();
    CTimelineModel(const CTimelineModel&) = delete;
    CTimelineModel& operator=(const CTimelineModel&) = delete;

    // The track of that number, made (empty) with every missing one below
    // it; null for a number outside 0..kMaxTrackNumber.
    CVideoTrackInfo* GetVideoTrack(int track);
    CTrackInfo* GetAudioTrack(int track);

    // TRUE when older's graph cannot be reused for this model.
    BOOL DiffersFrom(const CTimelineModel* older) const;

    std::vector<std::unique_ptr<CVideoTrackInfo>> videoTracks;
    std::vector<std::unique_ptr<CTrackInfo>> audioTracks;
    CObjectStyleMap styles;
    CVideoProperties videoProperties;
    CAudioProperties audioProperties;

    // Set by the timeline engine.
    std::vector<CVideoEffect*> wholePictureEffects; // owned
    IBaseFilter* mainEffectsFilterInterface = nullptr;  // counted
    CVideoEffectsFilter* mainEffectsFilter = nullptr;
    IBaseFilter* pipMixerInterface = nullptr;           // counted
    CPIPTrackMixer* pipMixer = nullptr;
    IBaseFilter* audioEffectsFilterInterface = nullptr; // counted
    CAudioEffectsFilter* audioEffectsFilter = nullptr;
    IBaseFilter* noiseFilter = nullptr;                 // counted
    int audioGroup = -1;
    REFERENCE_TIME duration = 0;
};
