/*
 * Holds the timeline's data rules: how a clip's missing times follow from those given, where a
 * video box stands at a given moment, where a transition is kept, and who frees effects and
 * filters. A negative start, stop, duration or media stop counts as not given. Tracks are created
 * when first asked for through the model. Transitions without a start of their own may attach to
 * the clip added last, so the order in which clips and transitions arrive matters.
 */
#include "timeline/production/timeline_model.h"

#include "timeline/production/time_arithmetic.h"

#include "platform/dshow/interfaces.h"

#include <algorithm>

using TimelineTime::Add;
using TimelineTime::Sub;
using TimelineTime::TruncToInt;

namespace {

// The clip holds its transitions by unique_ptr, so a copied clip needs objects of its own.
std::unique_ptr<CTransitionInfo> CopyOf(const std::unique_ptr<CTransitionInfo>& transition)
{
    return transition ? std::make_unique<CTransitionInfo>(*transition) : nullptr;
}

bool SameRect(const RECT& a, const RECT& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Takes the pointer by reference so that it can be cleared; a second call on the same member then
// does nothing.
void ReleaseFilter(IBaseFilter*& filter)
{
    if (filter)
        filter->Release();
    filter = nullptr;
}

// Compares clips pairwise by position, so the same clips in another order count as different.
template <typename Track>
BOOL TrackClipsDiffer(const Track& a, const Track& b)
{
    if (a.clips.size() != b.clips.size() || a.startOffset != b.startOffset)
        return TRUE;
    for (std::size_t i = 0; i < a.clips.size(); ++i)
        if (a.clips[i].Differs(b.clips[i]))
            return TRUE;
    return FALSE;
}

} // namespace

// --- clips ------------------------------------------------------------------

CClipInfo::CClipInfo(const CClipInfo& other)
{
    *this = other;
}

// The copy constructor runs through here as well, so a new field has to be added to this list or
// copies will lose it.
CClipInfo& CClipInfo::operator=(const CClipInfo& other)
{
    if (this == &other)
        return *this;
    src = other.src;
    start = other.start;
    stop = other.stop;
    mediastart = other.mediastart;
    mediastop = other.mediastop;
    mediaLength = other.mediaLength;
    duration = other.duration;
    reserved = other.reserved;
    sourceRect = other.sourceRect;
    destRect = other.destRect;
    stretchtofit = other.stretchtofit;
    kind = other.kind;
    color = other.color;
    betweenTransition = CopyOf(other.betweenTransition);
    transitionIn = CopyOf(other.transitionIn);
    transitionOut = CopyOf(other.transitionOut);
    tocfile = other.tocfile;
    speech = other.speech;
    captionfile = other.captionfile;
    effects = other.effects;
    return *this;
}

// Returns whether both the media range and the timeline range run forwards. A missing duration is
// settled first because the branches below read it: with only start 10 and media 2..7 given,
// duration becomes 5 and stop 15.
BOOL CClipInfo::Normalize()
{
    auto given = [](REFERENCE_TIME time) { return time >= 0; };
    if ((!given(start) || !given(stop)) && !given(duration)) {
        duration = given(mediastop) ? Sub(mediastop, mediastart) : Sub(mediaLength, mediastart);
        duration = std::max<REFERENCE_TIME>(duration, 0);
    }
    // Two given ends override a given duration. Start 10 with stop 4 gives duration 0, and the
    // return value is FALSE.
    if (given(start) && given(stop)) {
        duration = std::max<REFERENCE_TIME>(Sub(stop, start), 0);
    } else if (given(start)) {
        stop = Add(start, duration);
    } else if (given(stop)) {
        // The start cannot go below 0, so the duration is measured again: stop 3 with duration 5
        // gives start 0 and duration 3.
        start = std::max<REFERENCE_TIME>(Sub(stop, duration), 0);
        duration = std::max<REFERENCE_TIME>(Sub(stop, start), 0);
    } else {
        start = stop = -1;
    }
    if (!given(mediastop))
        mediastop = Add(mediastart, duration);
    // These kinds carry no media range; the two equal values still pass the check on return.
    if (kind == kSlide || kind == kImage) {
        mediastart = mediastop = -1;
    } else if (kind == kVideo || kind == kStillFrame) {
        // Only the media range is cut to the file's length, while start, stop and duration stay:
        // with length 8, media 2..12 becomes 2..8.
        if (mediastart > mediaLength || mediastop > mediaLength) {
            mediastart = std::min(mediastart, mediaLength);
            mediastop = std::min(mediastop, mediaLength);
        }
    }
    return mediastart <= mediastop && start <= stop;
}

// Transitions and effects take no part in the comparison.
BOOL CClipInfo::Differs(const CClipInfo& other) const
{
    return !SameRect(sourceRect, other.sourceRect) || !SameRect(destRect, other.destRect) || src != other.src ||
           start != other.start || stop != other.stop || mediastart != other.mediastart ||
           mediastop != other.mediastop || duration != other.duration || reserved != other.reserved ||
           kind != other.kind || color != other.color || mediaLength != other.mediaLength ||
           stretchtofit != other.stretchtofit || tocfile != other.tocfile || speech != other.speech ||
           captionfile != other.captionfile;
}

// --- boxes ------------------------------------------------------------------

void CVideoTrackSize::GetRect(RECT& out, REFERENCE_TIME t, const CVideoTrackSize* previous, int width,
                              int height) const
{
    out = {left, top, right, bottom};
    const RECT& f = frameRect;
    auto sum = [](double a, double b) { return TruncToInt(a + b); };
    if (usepercents) {
        // Each product and quotient is truncated before it is added.
        auto part = [](double extent, int percent) { return TruncToInt(extent * percent / 100); };
        // Here the percentage is of the sum of both frame edges, with no edge added. For a frame
        // from 100 to 500, 25 percent gives 150; the other branch gives 200.
        if (keepaspectratio) {
            out.left = part(static_cast<double>(f.left) + f.right, left);
            out.top = part(static_cast<double>(f.top) + f.bottom, top);
            out.right = part(static_cast<double>(f.left) + f.right, right);
            out.bottom = part(static_cast<double>(f.top) + f.bottom, bottom);
        } else {
            out.left = sum(f.left, part(static_cast<double>(f.right) - f.left, left));
            out.top = sum(f.top, part(static_cast<double>(f.bottom) - f.top, top));
            out.right = sum(f.left, part(static_cast<double>(f.right) - f.left, right));
            out.bottom = sum(f.top, part(static_cast<double>(f.bottom) - f.top, bottom));
        }
    }
    // The tests read the raw fields, so whatever the percent step made of a -1 is overwritten.
    // Left 50, right -1 and width 320 give right 370.
    if (left == -1 && right == -1) {
        out.left = 0;
        out.right = width;
    } else if (left == -1) {
        out.left = sum(out.right, -static_cast<double>(width));
    } else if (right == -1) {
        out.right = sum(out.left, width);
    }
    if (top == -1 && bottom == -1) {
        out.top = 0;
        out.bottom = height;
    } else if (top == -1) {
        out.top = sum(out.bottom, -static_cast<double>(height));
    } else if (bottom == -1) {
        out.bottom = sum(out.top, height);
    }
    // The smaller ratio makes the picture fit both ways. In a box from 0 to 200 and 100 high, a
    // 100 x 100 picture gets ratio 1 and lands at 100..200. The right edge is counted from the
    // moved left one, so the order matters.
    if (keepaspectratio && usepercents && width > 0 && height > 0) {
        const double boxWidth = static_cast<double>(out.right) - out.left;
        const double boxHeight = static_cast<double>(out.bottom) - out.top;
        const double s = std::min(boxWidth / width, boxHeight / height);
        out.left = sum(out.left, TruncToInt(boxWidth - width * s));
        out.top = sum(out.top, TruncToInt(boxHeight - height * s));
        out.right = sum(out.left, TruncToInt(width * s));
        out.bottom = sum(out.top, TruncToInt(height * s));
    }
    if (scale != 1.0 && !usepercents) {
        out.left = TruncToInt(out.left * scale);
        out.top = TruncToInt(out.top * scale);
        out.right = TruncToInt(out.right * scale);
        out.bottom = TruncToInt(out.bottom * scale);
    }
    // An animation needs a length; before its start it stands at the previous place.
    if (linear && previous && transitionduration > 0 && t < Add(time, transitionduration)) {
        RECT p;
        // Passing nullptr ends the recursion after one step, so the previous box is taken at its
        // settled place even if it is animated itself.
        previous->GetRect(p, t, nullptr, width, height);
        // Two units into a length of 8 gives 0.25, so an edge going from 100 to 200 stands at 125.
        const double fraction = std::max(0.0, static_cast<double>(Sub(t, time)) / static_cast<double>(transitionduration));
        auto blend = [fraction](double from, double to) { return TruncToInt(from * (1 - fraction) + to * fraction); };
        out.left = blend(p.left, out.left);
        out.top = blend(p.top, out.top);
        out.right = blend(p.right, out.right);
        out.bottom = blend(p.bottom, out.bottom);
    }
}

// --- tracks -----------------------------------------------------------------

CVideoTrackInfo::~CVideoTrackInfo()
{
    // The track owns these plain pointers, so an effect must not also sit in another list that
    // deletes it.
    for (CVideoEffect* effect : effects)
        delete effect;
    for (IBaseFilter*& filter : effectsFilterInterfaces)
        ReleaseFilter(filter);
}

void CVideoTrackInfo::AddTransition(std::unique_ptr<CTransitionInfo> transition)
{
    if (!transition)
        return;
    if (transition->start >= 0) {
        // upper_bound keeps the list sorted by start and puts a newcomer after those with an equal
        // start.
        const auto later = std::upper_bound(transitions.begin(), transitions.end(), transition->start,
                                            [](REFERENCE_TIME start, const CTransitionInfo& t) { return start < t.start; });
        transitions.insert(later, *transition);
        return;
    }
    // Without a start, a between or out transition goes to the last clip, replacing one already
    // there, and is dropped when the track has no clips.
    switch (transition->kind) {
    case CTransitionInfo::kBetween:
        if (!clips.empty())
            clips.back().betweenTransition = std::move(transition);
        break;
    case CTransitionInfo::kOut:
        if (!clips.empty())
            clips.back().transitionOut = std::move(transition);
        break;
    default:
        pendingTransitionIn = std::move(transition);
        break;
    }
}

BOOL CVideoTrackInfo::ClipsDiffer(const CVideoTrackInfo& other) const { return TrackClipsDiffer(*this, other); }

BOOL CTrackInfo::ClipsDiffer(const CTrackInfo& other) const { return TrackClipsDiffer(*this, other); }

BOOL CVideoTrackInfo::HasMp4Clip() const
{
    for (const CClipInfo& clip : clips)
        if (clip.src.GetLength() >= 4 && clip.src.Right(4).CompareNoCase(L".mp4") == 0)
            return TRUE;
    return FALSE;
}

BOOL CVideoTrackInfo::NeedsTransitions() const
{
    if (!transitions.empty())
        return TRUE;
    // Only neighbours in list order are compared. A clip starting exactly where the one before
    // stops is no overlap.
    for (std::size_t i = 0; i < clips.size(); ++i) {
        if (clips[i].betweenTransition)
            return TRUE;
        if (i > 0 && clips[i].start < clips[i - 1].stop)
            return TRUE;
    }
    return FALSE;
}

// --- the model --------------------------------------------------------------

CTimelineModel::CTimelineModel() = default;

CTimelineModel::~CTimelineModel()
{
    // This body runs before the members are destroyed, so the model's own effects and filters go
    // before those of its tracks.
    for (CVideoEffect* effect : wholePictureEffects)
        delete effect;
    ReleaseFilter(mainEffectsFilterInterface);
    ReleaseFilter(pipMixerInterface);
    ReleaseFilter(audioEffectsFilterInterface);
    ReleaseFilter(noiseFilter);
}

CVideoTrackInfo* CTimelineModel::GetVideoTrack(int track)
{
    if (!IsValidTrackNumber(track))
        return nullptr;
    // Fills the gap up to the number asked for: track 2 on an empty model creates 0, 1 and 2. Each
    // track is allocated separately, so earlier returned pointers survive the vector's growth.
    while (videoTracks.size() <= static_cast<std::size_t>(track))
        videoTracks.push_back(std::make_unique<CVideoTrackInfo>());
    return videoTracks[track].get();
}

CTrackInfo* CTimelineModel::GetAudioTrack(int track)
{
    if (!IsValidTrackNumber(track))
        return nullptr;
    // Asking is enough to create audio tracks too, so a mere lookup can change the model.
    while (audioTracks.size() <= static_cast<std::size_t>(track))
        audioTracks.push_back(std::make_unique<CTrackInfo>());
    return audioTracks[track].get();
}
