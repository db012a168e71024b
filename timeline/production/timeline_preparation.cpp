/*
 * Settles the times of a freshly read timeline model: clips without a start are placed,
 * transitions become exact spans or still-frame clips, and audio tracks are padded with silent
 * clips. PrepareTimelineModel runs the steps, which change the model in place and build on the
 * times left by the steps before. Video tracks come first because their sound is copied into audio
 * tracks, which are then placed and padded up to GetEndTime. The remaining functions just read the
 * model, to compare it with another or to report on its clips, effects and groups.
 */
#include "timeline/production/timeline_preparation.h"

#include "timeline/production/media_queries.h"
#include "timeline/production/time_arithmetic.h"

#include "platform/des/des.h"
#include "platform/win32/text.h"

#include <log4cxx/logger.h>

#include <algorithm>

using TimelineTime::Add;
using TimelineTime::Sub;

namespace {

log4cxx::LoggerPtr TimelinePreparationLog()
{
    static log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("TimelinePreparation");
    return logger;
}

constexpr int kSilentWarning = 212;

// Clips with a start, by start; equal starts keep their order.
std::vector<CClipInfo> PlacedByStart(std::vector<CClipInfo>& clips)
{
    std::vector<CClipInfo> placed;
    // CClipInfo declares copy operations but no move ones, so std::move copies here. The sources
    // keep their start, which PlaceClips reads afterwards to skip them. A start of 0 counts as
    // given.
    for (CClipInfo& clip : clips)
        if (clip.start >= 0)
            placed.push_back(std::move(clip));
    std::stable_sort(placed.begin(), placed.end(),
                     [](const CClipInfo& a, const CClipInfo& b) { return a.start < b.start; });
    return placed;
}

// Moves the clips with a start into a list by start, then hands each of the
// others, in reading order, to place(clip, list, first entry starting after
// the cursor, cursor), which puts it into the list and moves the cursor.
template <typename Place>
std::vector<CClipInfo> PlaceClips(std::vector<CClipInfo>& clips, REFERENCE_TIME startOffset, Place place)
{
    std::vector<CClipInfo> unplaced = std::move(clips);
    clips.clear();
    std::vector<CClipInfo> placed = PlacedByStart(unplaced);
    REFERENCE_TIME cursor = startOffset;
    for (CClipInfo& clip : unplaced) {
        if (clip.start >= 0)
            continue; // moved into placed
        // Searched again for each clip, because the place call before it may have grown the list
        // and invalidated older iterators.
        const auto later = std::find_if(placed.begin(), placed.end(),
                                        [cursor](const CClipInfo& other) { return other.start > cursor; });
        place(clip, placed, later, cursor);
    }
    return placed;
}

// The time behind a clip: its stop, plus its transition to its successor.
REFERENCE_TIME Behind(const CClipInfo& clip)
{
    // With a transition the successor starts that much later: a stop of 20000000 and a duration of
    // 10000000 give 30000000, and AttachTransitions later spans that gap. A negative duration
    // makes the two overlap instead.
    if (!clip.betweenTransition)
        return clip.stop;
    const REFERENCE_TIME sum = Add(clip.stop, clip.betweenTransition->duration);
    return sum > 0 ? sum : 0;
}

std::unique_ptr<CTransitionInfo> Snap(int kind, REFERENCE_TIME at)
{
    auto snap = std::make_unique<CTransitionInfo>();
    snap->kind = kind;
    snap->duration = 0;
    snap->start = snap->stop = at;
    snap->effect = L"snap";
    return snap;
}

// A still frame of clip for the transition's time, keeping only that transition.
CClipInfo StillFrame(const CClipInfo& clip, const CTransitionInfo& transition, REFERENCE_TIME mediaTime)
{
    CClipInfo still = clip;
    // Only a video clip changes its kind; a slide or an image stays what it is. Equal media start
    // and stop then name the single moment to be held.
    if (still.kind == CClipInfo::kVideo)
        still.kind = CClipInfo::kStillFrame;
    still.mediastart = still.mediastop = mediaTime;
    still.start = transition.start;
    still.stop = transition.stop;
    still.duration = std::max<REFERENCE_TIME>(Sub(transition.stop, transition.start), 0);
    still.betweenTransition.reset();
    still.transitionIn.reset();
    still.transitionOut.reset();
    still.effects.clear();
    return still;
}

// The audio track for a copy of a clip that overlaps the one before: the
// first from the production's own tracks on whose clips all stop by the
// copy's start. -1 when none may be made.
int FreeAudioTrack(CTimelineModel& model, REFERENCE_TIME start)
{
    // Video track n copies its sound to audio track 2 * n, so numbers from twice the track count
    // on are clear of those. With two video tracks the search starts at 4.
    const int first = 2 * static_cast<int>(model.videoTracks.size());
    for (int number = first; number < kMaxPreparedAudioTracks; ++number) {
        CTrackInfo* track = model.GetAudioTrack(number);
        if (!track)
            return -1;
        // An empty track counts as free, and a clip that stops exactly at start does not block its
        // track.
        const bool free = std::all_of(track->clips.begin(), track->clips.end(),
                                      [start](const CClipInfo& clip) { return clip.stop <= start; });
        if (free)
            return number;
    }
    return -1;
}

} // namespace

// --- video tracks -------------------------------------------------------------

void PlaceVideoClips(CTimelineModel& model, int videoTrackIndex, CVideoTrackInfo& track)
{
    const REFERENCE_TIME offset = track.startOffset;
    std::vector<CClipInfo> placed = PlaceClips(track.clips, offset, [offset](CClipInfo& clip, std::vector<CClipInfo>& list,
                                                                             auto later, REFERENCE_TIME& cursor) {
        // Placed clips start after the cursor, so this one goes in ahead of them. If it is longer
        // than the room there, it overlaps its follower and AttachTransitions gives the pair a
        // between-transition.
        if (later != list.end()) {
            clip.start = cursor;
        } else if (list.empty()) {
            clip.start = offset;
        } else {
            clip.start = list.back().betweenTransition ? Behind(list.back()) : list.back().stop;
        }
        // Normalize completes the stop from the start just set, and Behind needs that stop, so
        // these lines must keep their order.
        clip.Normalize();
        cursor = Behind(clip);
        list.insert(later, std::move(clip));
    });
    for (CClipInfo& clip : placed) {
        for (CVideoEffect* effect : clip.effects) {
            // A negative effect time was not given, so the effect takes its clip's time. This has
            // to wait until the clip is placed, since before that the clip may have no start
            // either.
            if (effect->m_start < 0)
                effect->m_start = clip.start;
            if (effect->m_stop < 0)
                effect->m_stop = clip.stop;
        }
        // The track's own list still holds the effects. Dropping the pointers here keeps them out
        // of the audio copies and still frames made from the clip.
        clip.effects.clear();
    }
    track.clips = std::move(placed);

    if (model.audioProperties.autoaddvideoaudio) {
        REFERENCE_TIME previousStop = 0;
        for (const CClipInfo& clip : track.clips) {
            // Compared with the clip directly before, whether or not that one has sound. After a
            // clip at 0-40000000, one starting at 20000000 overlaps, so its sound goes to a free
            // track instead of the usual one.
            const bool overlaps = clip.start < previousStop;
            previousStop = clip.stop;
            if (!AskMediaFacts(clip.src, true).hasAudio)
                continue;
            const int number = overlaps ? FreeAudioTrack(model, clip.start) : 2 * videoTrackIndex;
            CTrackInfo* audio = number >= 0 ? model.GetAudioTrack(number) : nullptr;
            if (!audio) {
                LOG4CXX_WARN(TimelinePreparationLog(), "PlaceVideoClips(): no audio track left for the sound of "
                                           << Win32::ToUtf8(clip.src) << "; not copied");
                continue;
            }
            audio->clips.push_back(clip);
        }
    }
    if (!track.clips.empty())
        track.clips.back().betweenTransition.reset();
}

void AttachTransitions(CVideoTrackInfo& track)
{
    std::vector<CClipInfo>& clips = track.clips;
    // The breaks below leave just the switch, so a transition is offered to each clip and may
    // attach to several. A clip that already has one of that kind keeps it.
    for (const CTransitionInfo& transition : track.transitions) {
        for (std::size_t i = 0; i < clips.size(); ++i) {
            CClipInfo& clip = clips[i];
            switch (transition.kind) {
            case CTransitionInfo::kBetween:
                // The span between two clips begins at the earlier of this stop and the next
                // start, for an overlap as for a gap. With a stop of 20000000 and a next start of
                // 10000000, a transition at 10000000 fits.
                if (i + 1 < clips.size() && !clip.betweenTransition &&
                    transition.start == std::min(clip.stop, clips[i + 1].start))
                    clip.betweenTransition = std::make_unique<CTransitionInfo>(transition);
                break;
            case CTransitionInfo::kIn:
                if (!clip.transitionIn && Add(transition.start, transition.duration) == clip.start)
                    clip.transitionIn = std::make_unique<CTransitionInfo>(transition);
                break;
            default:
                if (!clip.transitionOut && transition.start == clip.stop)
                    clip.transitionOut = std::make_unique<CTransitionInfo>(transition);
                break;
            }
        }
    }
    track.transitions.clear();

    // Still frames are inserted while this loop runs, so the size is read on each pass and clips
    // are indexed afresh: a reference to a clip would not survive an insert.
    for (std::size_t i = 0; i < clips.size(); ++i) {
        const bool hasNext = i + 1 < clips.size();
        if (hasNext && clips[i + 1].start < clips[i].stop && !clips[i].betweenTransition) {
            clips[i].betweenTransition = std::make_unique<CTransitionInfo>();
            clips[i].betweenTransition->kind = CTransitionInfo::kBetween;
        }
        if (clips[i].betweenTransition) {
            if (!hasNext) {
                clips[i].betweenTransition.reset();
            } else {
                CTransitionInfo& between = *clips[i].betweenTransition;
                // The edges are ordered below, so an overlap and a gap both give a positive span.
                // Equal edges leave no time for a transition, and it is dropped.
                const REFERENCE_TIME a = clips[i].stop, b = clips[i + 1].start;
                if (a == b) {
                    clips[i].betweenTransition.reset();
                } else {
                    between.start = std::min(a, b);
                    between.stop = std::max(a, b);
                    between.duration = Sub(between.stop, between.start);
                }
            }
        }

        // Coming in.
        if (clips[i].transitionIn) {
            CTransitionInfo& in = *clips[i].transitionIn;
            const REFERENCE_TIME at = clips[i].start;
            // For a clip at 50000000, a duration of -10000000 without a start puts the transition
            // inside the clip, up to 60000000, and no still frame is needed. A duration of
            // 10000000 puts it before the clip, from 40000000; the start is cut at 0.
            if (in.start == -1 && in.duration < 0) {
                in.start = at;
                in.stop = Sub(at, in.duration);
            } else {
                in.start = std::max<REFERENCE_TIME>(Sub(at, in.duration), 0);
                in.stop = at;
            }
            if (in.duration >= 0) {
                // The picture at the clip's media start is held for the transition, which moves to
                // the still frame. The increment then brings i back to the clip itself, whose way
                // out is handled next.
                CClipInfo still = StillFrame(clips[i], in, clips[i].mediastart);
                still.transitionIn = std::move(clips[i].transitionIn);
                clips.insert(clips.begin() + static_cast<std::ptrdiff_t>(i), std::move(still));
                ++i;
            }
        } else {
            const bool first = i == 0;
            // The predecessor may be a still frame inserted in the pass before; its stop is then
            // what this clip has to meet.
            const bool joined = !first && (clips[i - 1].stop == clips[i].start || clips[i - 1].betweenTransition);
            if (first || !joined)
                clips[i].transitionIn = Snap(CTransitionInfo::kIn, clips[i].start);
        }

        // Going out.
        if (clips[i].transitionOut) {
            CTransitionInfo& out = *clips[i].transitionOut;
            const REFERENCE_TIME at = clips[i].stop;
            // The mirror image of coming in: for a stop of 30000000, a duration of -10000000 gives
            // 20000000-30000000 inside the clip, and 10000000 gives 30000000-40000000 behind it.
            if (out.start == -1 && out.duration < 0) {
                out.start = std::max<REFERENCE_TIME>(Add(at, out.duration), 0);
                out.stop = at;
            } else {
                out.start = at;
                out.stop = Add(at, out.duration);
            }
            if (out.duration >= 0) {
                CClipInfo still = StillFrame(clips[i], out, clips[i].mediastop);
                still.transitionOut = std::move(clips[i].transitionOut);
                clips.insert(clips.begin() + static_cast<std::ptrdiff_t>(i) + 1, std::move(still));
                // Skips the new still frame. It carries the out-transition, so handling it as a
                // clip would produce another still frame on each pass, without end.
                ++i;
            }
        } else {
            const bool followed = i + 1 < clips.size() && clips[i + 1].start <= clips[i].stop;
            if (!followed && !clips[i].betweenTransition)
                clips[i].transitionOut = Snap(CTransitionInfo::kOut, clips[i].stop);
        }
    }
}

// --- audio tracks ---------------------------------------------------------------

void PlaceAudioClips(CTrackInfo& track)
{
    const REFERENCE_TIME offset = track.startOffset;
    track.clips = PlaceClips(track.clips, offset, [offset](CClipInfo& clip, std::vector<CClipInfo>& list, auto later,
                                                           REFERENCE_TIME& cursor) {
        // The clip starts behind the entry listed before later, or at the offset if there is none.
        // It is appended in either case, so the list need not be in start order afterwards.
        if (later != list.end())
            clip.start = later == list.begin() ? offset : std::prev(later)->stop;
        else
            clip.start = cursor;
        clip.Normalize();
        cursor = clip.stop;
        list.push_back(std::move(clip));
    });
}

void InsertSilentClip(CTrackInfo& track, int index, REFERENCE_TIME start, REFERENCE_TIME stop,
                      const TimelineErrorSink& sink)
{
    // Without a list the silence is inserted unreported. With one, each silent clip causes its own
    // delivery of the list.
    if (sink.list) {
        sink.list->AddError(kSilentWarning, CTimelineErrorList::kSeverityWarning, nullptr);
        DeliverTimelineErrors(*sink.list, sink.callback, sink.context);
    }
    CClipInfo silent;
    silent.kind = CClipInfo::kSilent;
    silent.src = kSilentClipName;
    silent.start = start;
    silent.stop = stop;
    silent.Normalize();
    if (index < 0 || static_cast<std::size_t>(index) >= track.clips.size())
        track.clips.push_back(std::move(silent));
    else
        track.clips.insert(track.clips.begin() + index, std::move(silent));
}

void FillAudioGaps(const CTimelineModel& model, CTrackInfo& track, const TimelineErrorSink& sink)
{
    // A track without clips stays empty instead of becoming one long silence.
    if (track.clips.empty())
        return;
    // The gaps of all clips together, walked by start with the largest stop
    // so far: a clip placed out of order never gets silence over it.
    std::vector<std::pair<REFERENCE_TIME, REFERENCE_TIME>> spans;
    for (const CClipInfo& clip : track.clips)
        spans.emplace_back(clip.start, clip.stop);
    std::stable_sort(spans.begin(), spans.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::pair<REFERENCE_TIME, REFERENCE_TIME>> gaps;
    // Starting from 0 makes the time before the first clip a gap too. Spans 0-10000000,
    // 20000000-40000000 and 30000000-80000000 give the single gap 10000000-20000000 and leave
    // previousEnd at 80000000.
    REFERENCE_TIME previousEnd = 0;
    for (const auto& [start, stop] : spans) {
        if (start > previousEnd)
            gaps.emplace_back(previousEnd, start);
        previousEnd = std::max(previousEnd, stop);
    }
    // Each silent clip goes before the clip that ends its gap.
    for (const auto& [start, stop] : gaps) {
        const auto closing = std::find_if(track.clips.begin(), track.clips.end(), [stop = stop](const CClipInfo& clip) {
            return clip.start == stop && clip.kind != CClipInfo::kSilent;
        });
        InsertSilentClip(track, static_cast<int>(closing - track.clips.begin()), start, stop, sink);
    }
    // Silence added to other tracks does not move this value, because it stops at a clip's start
    // or at this same end.
    const REFERENCE_TIME end = GetEndTime(model);
    if (previousEnd < end)
        InsertSilentClip(track, -1, previousEnd, end, sink);
}

void PrepareTimelineModel(CTimelineModel& model, const TimelineErrorSink& sink)
{
    // Transitions are attached after the sound is copied, so the still frames they create do not
    // reach the audio tracks.
    for (std::size_t i = 0; i < model.videoTracks.size(); ++i) {
        PlaceVideoClips(model, static_cast<int>(i), *model.videoTracks[i]);
        AttachTransitions(*model.videoTracks[i]);
    }
    // Every audio track is placed before any is filled, so that each is
    // filled up to the end of the whole timeline.
    for (auto& track : model.audioTracks)
        PlaceAudioClips(*track);
    for (auto& track : model.audioTracks)
        FillAudioGaps(model, *track, sink);
}

// --- queries -----------------------------------------------------------------------

REFERENCE_TIME GetEndTime(const CTimelineModel& model)
{
    REFERENCE_TIME end = 0;
    for (const auto& track : model.audioTracks)
        for (const CClipInfo& clip : track->clips)
            end = std::max(end, clip.stop);
    for (const auto& track : model.videoTracks)
        for (const CClipInfo& clip : track->clips)
            end = std::max(end, clip.stop);
    return end;
}

BOOL CTimelineModel::DiffersFrom(const CTimelineModel* older) const
{
    if (!older || older->videoTracks.size() != videoTracks.size() || older->audioTracks.size() != audioTracks.size())
        return TRUE;
    for (std::size_t i = 0; i < videoTracks.size(); ++i) {
        // Effects make a difference here only when the older track had none; removed or changed
        // ones do not.
        if (older->videoTracks[i]->effects.empty() && !videoTracks[i]->effects.empty())
            return TRUE;
        if (videoTracks[i]->ClipsDiffer(*older->videoTracks[i]))
            return TRUE;
    }
    for (std::size_t i = 0; i < audioTracks.size(); ++i)
        if (audioTracks[i]->ClipsDiffer(*older->audioTracks[i]))
            return TRUE;
    const CVideoProperties& a = videoProperties;
    const CVideoProperties& b = older->videoProperties;
    if (a.width != b.width || a.height != b.height || a.framespersecond != b.framespersecond ||
        a.maxframesize != b.maxframesize || a.maxscale != b.maxscale || a.maxheight != b.maxheight ||
        a.maxwidth != b.maxwidth)
        return TRUE;
    // If the older model has an audio effects filter, the compression setting no longer matters;
    // if not, asking for compression makes the models differ.
    if (older->audioEffectsFilterInterface || older->audioEffectsFilter)
        return FALSE;
    return audioProperties.dynamicRangeCompression ? TRUE : FALSE;
}

BOOL HasCursorEffect(const CTimelineModel& model)
{
    // A track's list also holds its clips' effects, so they are found here although
    // PlaceVideoClips has emptied the clips' own lists.
    for (const auto& track : model.videoTracks)
        for (const CVideoEffect* effect : track->effects)
            if (dynamic_cast<const CBrsoCursorEffect*>(effect))
                return TRUE;
    return FALSE;
}

BOOL HasMp4VideoClip(const CTimelineModel& model)
{
    for (const auto& track : model.videoTracks)
        if (track->HasMp4Clip())
            return TRUE;
    return FALSE;
}

DWORD ScreenCodecOf(const CTimelineModel& model)
{
    for (const auto& track : model.videoTracks) {
        for (const CClipInfo& clip : track->clips) {
            const MediaFacts facts = AskMediaFacts(clip.src, false);
            if (!facts.known || !facts.hasVideo)
                continue;
            char fourcc[5] = {};
            // The lowest byte is the first letter: 0x32585651 reads as 'Q', 'V', 'X', '2'.
            // Capitals are lowered for the comparison alone, and the caller gets the code
            // unchanged.
            for (int k = 0; k < 4; ++k) {
                const char c = static_cast<char>((facts.compression >> (8 * k)) & 0xFF);
                fourcc[k] = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
            }
            if (std::string_view(fourcc) == "qvx2" || std::string_view(fourcc) == "qvxc")
                return facts.compression;
        }
    }
    return 0;
}

BOOL UsesScreenCodec(const CTimelineModel& model) { return ScreenCodecOf(model) != 0; }

void GetVideoClipMediaFormat(const CTimelineModel& model, int& sampleRate, int& channels)
{
    // The two maxima are taken separately, so they may come from different files: 44100 with 2
    // channels and 48000 with 1 give 48000 and 2.
    sampleRate = channels = -1;
    for (const auto& track : model.videoTracks) {
        for (const CClipInfo& clip : track->clips) {
            const MediaFacts facts = AskMediaFacts(clip.src, true);
            if (!facts.known)
                continue;
            sampleRate = std::max(sampleRate, facts.audioRate);
            channels = std::max(channels, facts.audioChannels);
        }
    }
}

HRESULT GetFirstVideoGroup(const CTimelineModel& model, IAMTimeline* timeline, IAMTimelineObj** group)
{
    if (!group)
        return E_POINTER;
    *group = nullptr;
    if (!timeline)
        return E_FAIL;
    for (const auto& track : model.videoTracks) {
        if (track->firstGroup < 0)
            continue;
        // A failed or empty answer moves on to the next track's group. By the COM convention the
        // caller releases the group it receives.
        if (SUCCEEDED(timeline->GetGroup(group, track->firstGroup)) && *group)
            return S_OK;
    }
    return E_FAIL;
}
