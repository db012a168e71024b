#pragma once
// Completes a read timeline model before any graph is built from it: clips
// placed in time, transitions attached or made into still frames, the sound
// of video clips copied into audio tracks, audio gaps filled with silence;
// and the questions the engine asks of a prepared model.

#include "timeline/errors/timeline_error_list.h"
#include "timeline/production/timeline_model.h"

struct IAMTimeline;
struct IAMTimelineObj;

// Where warnings of the preparation go: the timeline's list, then its
// owner's callback with the whole list.
struct TimelineErrorSink {
    CTimelineErrorList* list = nullptr;
    TimelineErrorCallback callback = nullptr;
    void* context = nullptr;
};

// Audio tracks the preparation may make for the sound of overlapping clips.
inline constexpr int kMaxPreparedAudioTracks = 64;

// The file name of a silent clip: it selects the silent sound source, no file.
inline constexpr const wchar_t* kSilentClipName = L"Dovrelanti.silent";

// Every step below, in order, over every track.
void PrepareTimelineModel(CTimelineModel& model, const TimelineErrorSink& sink);

void PlaceVideoClips(CTimelineModel& model, int videoTrackIndex, CVideoTrackInfo& track);
void AttachTransitions(CVideoTrackInfo& track);
void PlaceAudioClips(CTrackInfo& track);
void FillAudioGaps(const CTimelineModel& model, CTrackInfo& track, const TimelineErrorSink& sink);
// A silent clip [start, stop) at index (-1: appended), after warning 212.
void InsertSilentClip(CTrackInfo& track, int index, REFERENCE_TIME start, REFERENCE_TIME stop,
                      const TimelineErrorSink& sink);

// The largest clip stop of any track; 0 without clips.
REFERENCE_TIME GetEndTime(const CTimelineModel& model);
BOOL HasCursorEffect(const CTimelineModel& model);
BOOL HasMp4VideoClip(const CTimelineModel& model);
// Some video-track clip holds video of the screen codec ("qvx2" or "qvxc").
BOOL UsesScreenCodec(const CTimelineModel& model);
// The FourCC (as the file has it) of the first such clip's video; 0 when none.
DWORD ScreenCodecOf(const CTimelineModel& model);
// The largest sample rate and channel count of the video tracks' files; -1 when none.
void GetVideoClipMediaFormat(const CTimelineModel& model, int& sampleRate, int& channels);
// The group of the first video track that has one.
HRESULT GetFirstVideoGroup(const CTimelineModel& model, IAMTimeline* timeline, IAMTimelineObj** group);
