/*
 * Works out how large the output picture is from the clips' rectangles and the video properties,
 * and passes what follows from it to the effects filters and the pip mixer. GetTrackOutputSize and
 * GetMaxFrameSizeScale are the base: callers either take the size with the byte limit applied, or
 * take it without and hand the scale on separately, but must not do both. ConfigurePipMixer
 * rebuilds the mixer's transitions and boxes from the model. Apart from that, the last functions
 * load a library on demand and call one of its exports, with the module handle and function
 * pointer shared under a mutex.
 */
#include "timeline/engine/output_geometry.h"

#include "timeline/effects/video_effects_filter.h"
#include "timeline/filters/pip_track_mixer.h"
#include "timeline/production/timeline_preparation.h"

#include "platform/com/comptr.h"

#include <log4cxx/logger.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <mutex>

namespace {

log4cxx::LoggerPtr OutputGeometryLog()
{
    static const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("OutputGeometry");
    return logger;
}

// A double as an int, saturating at the ends of the range; NaN gives 0.
int SaturatingInt(double value)
{
    // NaN fails both comparisons below and would reach the cast, where a value outside the range
    // of int is undefined behaviour.
    if (std::isnan(value))
        return 0;
    if (value >= static_cast<double>(INT_MAX))
        return INT_MAX;
    if (value <= static_cast<double>(INT_MIN))
        return INT_MIN;
    // Drops the fraction, so sizes round down: 179.9 gives 179.
    return static_cast<int>(value);
}

// Four bytes a pixel. The cast comes before the multiplication because the product can exceed an
// int: 40000 x 40000 takes 6.4 billion bytes.
long long FrameBytes(int width, int height) { return static_cast<long long>(width) * height * 4; }

// Only ever shrinks, and a maximum of 0 or less sets no limit. With both maxima the tighter one
// decides: 1600 x 1200 within 800 x 800 gives min(0.5, 0.67, 1) = 0.5 and so 800 x 600. With
// maxwidth 800 alone, 1600 x 800 becomes 800 x 400.
void FitMaxSize(const CVideoProperties& properties, int& width, int& height)
{
    if (width <= 0 || height <= 0)
        return;
    const double aspect = static_cast<double>(width) / height;
    const int maxWidth = properties.maxwidth;
    const int maxHeight = properties.maxheight;
    if (maxWidth > 0 && maxHeight > 0) {
        const double s = std::min({static_cast<double>(maxWidth) / std::max(width, 1),
                                   static_cast<double>(maxHeight) / std::max(height, 1), 1.0});
        width = SaturatingInt(width * s);
        height = SaturatingInt(height * s);
    } else if (maxWidth > 0) {
        if (width > maxWidth) {
            width = maxWidth;
            height = SaturatingInt(maxWidth / aspect);
        }
    } else if (maxHeight > 0) {
        if (height > maxHeight) {
            height = maxHeight;
            width = SaturatingInt(maxHeight * aspect);
        }
    }
}

// Brings a side beyond the largest a group may have down, keeping the aspect.
void FitLargestSide(int& width, int& height)
{
    if (width <= kMaxOutputSide && height <= kMaxOutputSide)
        return;
    // The smaller ratio brings both sides within the limit. Both sides must be positive here,
    // which the caller checks.
    const double s = std::min(static_cast<double>(kMaxOutputSide) / width, static_cast<double>(kMaxOutputSide) / height);
    LOG4CXX_WARN(OutputGeometryLog(), "GetTrackOutputSize(): " << width << " x " << height << " is beyond " << kMaxOutputSide
                                                     << " a side and is brought down");
    // The short side of a very long picture can round down to 0; the clamp keeps it at 1.
    width = std::clamp(SaturatingInt(width * s), 1, kMaxOutputSide);
    height = std::clamp(SaturatingInt(height * s), 1, kMaxOutputSide);
}

// Compares by value, so that a transition on another track is recognised as the same one as on the
// main track.
bool SameTransition(const CTransitionInfo& a, const CTransitionInfo& b)
{
    return a.start == b.start && a.stop == b.stop && a.effect == b.effect;
}

} // namespace

// Gives 0 x 0 for a track that does not exist. The steps build on each other: the extent of the
// clips, the set size (track 0 only), the maximum size, the largest side and, when asked for, the
// byte limit.
SIZE GetTrackOutputSize(const CTimelineModel& model, int track, BOOL applyLimits)
{
    if (track < 0 || track >= static_cast<int>(model.videoTracks.size()) || !model.videoTracks[track])
        return SIZE{0, 0};
    const CVideoTrackInfo& info = *model.videoTracks[track];
    int width = 0;
    int height = 0;
    for (const CClipInfo& clip : info.clips) {
        // The far edges count, not the widths: a clip placed from 100 to 740 needs a picture 740
        // wide.
        width = std::max<int>(width, clip.destRect.right);
        height = std::max<int>(height, clip.destRect.bottom);
    }
    // Each side has its own fallback, which also keeps the divisions below from dividing by 0.
    if (width <= 0)
        width = 320;
    if (height <= 0)
        height = 240;
    const CVideoProperties& properties = model.videoProperties;
    if (track == 0) {
        const int setWidth = properties.width;
        const int setHeight = properties.height;
        const int maxScale = properties.maxscale;
        // With both sides set, neither the clips' aspect nor maxscale plays a part.
        if (setWidth > 0 && setHeight > 0) {
            width = setWidth;
            height = setHeight;
        } else if (setHeight > 0) {
            const double aspect = static_cast<double>(width) / height;
            int h = setHeight;
            // Maxscale is a percentage of the clips' size, and a negative one sets no cap. Clips
            // of 800 x 400 with a set height of 1000 and maxscale 150 give min(1000, 600) = 600,
            // and the aspect of 2 makes the width 1200.
            if (maxScale >= 0)
                h = std::min(h, SaturatingInt(maxScale / 100.0 * height));
            width = SaturatingInt(h * aspect);
            height = h;
        } else if (setWidth > 0) {
            int w = setWidth;
            if (maxScale >= 0)
                w = std::min(w, SaturatingInt(maxScale / 100.0 * width));
            // Needs the clips' width, so width is replaced after this line.
            height = SaturatingInt(static_cast<double>(w) * height / width);
            width = w;
        } else if (info.clips.empty()) {
            // An empty main track takes the size of the first track that has clips. The call goes
            // no deeper than once, since next is at least 1 and this branch is for track 0.
            for (int next = 1; next < static_cast<int>(model.videoTracks.size()); ++next)
                if (model.videoTracks[next] && !model.videoTracks[next]->clips.empty())
                    return GetTrackOutputSize(model, next, applyLimits);
        }
    }
    FitMaxSize(properties, width, height);
    // FitMaxSize can round a very thin side down to 0, and FitLargestSide divides by both sides.
    if (width > 0 && height > 0)
        FitLargestSide(width, height);
    if (applyLimits && width > 0 && height > 0) {
        const double scale = GetMaxFrameSizeScale(model, width, height);
        if (scale != 1.0) {
            width = SaturatingInt(width * scale);
            height = SaturatingInt(height * scale);
        }
    }
    return SIZE{width, height};
}

// The root is taken because the scale applies to both sides and the bytes shrink with its square:
// 1000 x 1000 takes 4,000,000 bytes, and a limit of 1,000,000 gives 0.5, hence 500 x 500. A limit
// of 0 or less means none.
double GetMaxFrameSizeScale(const CTimelineModel& model, int width, int height)
{
    const long long limit = model.videoProperties.maxframesize;
    const long long bytes = FrameBytes(width, height);
    if (limit <= 0 || bytes <= limit || bytes <= 0)
        return 1.0;
    return std::sqrt(static_cast<double>(limit) / static_cast<double>(bytes));
}

void UpdateEffectsOutputScale(CTimelineModel& model, IAMTimeline* timeline)
{
    // Without the limits: a size already cut to the byte limit would give a scale of 1, and the
    // effects would be drawn too large.
    const SIZE size = GetTrackOutputSize(model, 0, FALSE);
    const double scale = GetMaxFrameSizeScale(model, size.cx, size.cy);
    CComPtr<IAMTimelineObj> group;
    // Without a group there is no frame grid, and the filters keep both their times and their
    // scale.
    if (FAILED(GetFirstVideoGroup(model, timeline, &group)) || !group)
        return;
    if (model.mainEffectsFilter) {
        model.mainEffectsFilter->FixTimes(group);
        model.mainEffectsFilter->SetScale(scale);
    }
    // The mixer gets no scale here; that travels in its boxes, set by UpdatePipBoxes.
    if (model.pipMixer)
        model.pipMixer->FixTimes(group);
    for (const auto& track : model.videoTracks)
        for (CVideoEffectsFilter* filter : track->effectsFilters)
            if (filter) {
                filter->FixTimes(group);
                filter->SetScale(scale);
            }
}

// Scale keeps its earlier value when output limits are not in use, while frameRect is renewed in
// either case.
void UpdatePipBoxes(const CTimelineModel& model, std::vector<CVideoTrackSize>& boxes)
{
    if (UsesOutputLimits()) {
        const SIZE size = GetTrackOutputSize(model, 0, FALSE);
        const double scale = GetMaxFrameSizeScale(model, size.cx, size.cy);
        for (CVideoTrackSize& box : boxes)
            box.scale = scale;
    }
    for (CVideoTrackSize& box : boxes)
        box.frameRect = FitMainVideoRect(model, box.time);
}

// Centres the main picture at time t in the output frame, shrunk if need be but never enlarged. In
// an 800 x 600 output a 1600 x 800 source has s = 0.5 and gives (0, 100, 800, 500), while a 400 x
// 200 source keeps its size at (200, 200, 600, 400).
RECT FitMainVideoRect(const CTimelineModel& model, REFERENCE_TIME t)
{
    const SIZE size = GetTrackOutputSize(model, 0, TRUE);
    const int w = size.cx;
    const int h = size.cy;
    if (model.videoTracks.empty() || !model.videoTracks[0])
        return RECT{0, 0, w, h};
    int g = w;
    int f = h;
    if (w != 0 && h != 0)
        for (const CClipInfo& clip : model.videoTracks[0]->clips)
            if (clip.stop > t) {
                // The first clip that ends after t counts, so in a gap the next clip's size
                // applies. After the last clip g and f stay the output size and the whole frame
                // results.
                g = clip.sourceRect.right - clip.sourceRect.left;
                f = clip.sourceRect.bottom - clip.sourceRect.top;
                break;
            }
    const double s = std::min({static_cast<double>(w) / (g < 2 ? 1 : g), static_cast<double>(h) / (f < 2 ? 1 : f), 1.0});
    const int contentWidth = SaturatingInt(g * s);
    const int contentHeight = SaturatingInt(f * s);
    const int left = (w - contentWidth) / 2;
    const int top = (h - contentHeight) / 2;
    return RECT{left, top, left + contentWidth, top + contentHeight};
}

// Works in two passes: first the transitions between the main track's clips with the lanes that
// take part in them, then each track's own transitions and boxes. Clear makes a repeated call
// start afresh.
void ConfigurePipMixer(CTimelineModel& model, IAMTimeline* timeline)
{
    CPIPTrackMixer* mixer = model.pipMixer;
    if (!mixer || model.videoTracks.empty())
        return;
    mixer->Clear();
    const CVideoTrackInfo& main = *model.videoTracks[0];
    for (const CClipInfo& mainClip : main.clips) {
        if (!mainClip.betweenTransition)
            continue;
        const CTransitionInfo& T = *mainClip.betweenTransition;
        CArray<int> from;
        CArray<int> to;
        bool use = true;
        for (std::size_t k = 1; k < model.videoTracks.size(); ++k) {
            const CVideoTrackInfo& track = *model.videoTracks[k];
            // A track's clips alternate between two lanes, and current is the lane of the clip at
            // hand. Both passes have to swap at the same point, after a clip with a
            // betweenTransition, or later clips would be put on the wrong lane.
            int current = track.firstGroup;
            int other = track.secondGroup;
            bool touched = false;
            bool matched = false;
            for (const CClipInfo& clip : track.clips) {
                // A clip's own fades are on its lane, before it passes to its successor.
                if (clip.transitionIn && SameTransition(*clip.transitionIn, T)) {
                    to.Add(current);
                    matched = true;
                }
                if (clip.transitionOut && SameTransition(*clip.transitionOut, T)) {
                    from.Add(current);
                    matched = true;
                }
                if (clip.betweenTransition) {
                    if (SameTransition(*clip.betweenTransition, T)) {
                        from.Add(current);
                        to.Add(other);
                        matched = true;
                    }
                    std::swap(current, other);
                }
                // A clip that starts exactly at T.stop or ends exactly at T.start does not count
                // as touching, nor does one that spans T entirely. With T from 5 s to 6 s, a clip
                // ending at 5.5 s does.
                if ((clip.start >= T.start && clip.start < T.stop) || (clip.stop > T.start && clip.stop <= T.stop))
                    touched = true;
            }
            // One track that changes during T without the same transition is enough to keep T from
            // being added.
            if (touched && !matched)
                use = false;
        }
        if (!use)
            continue;
        // Copies, because FixTimes writes the snapped times back and the model is to keep its own.
        // Without a group they go to the mixer unsnapped.
        REFERENCE_TIME start = T.start;
        REFERENCE_TIME stop = T.stop;
        CComPtr<IAMTimelineObj> group;
        if (SUCCEEDED(GetFirstVideoGroup(model, timeline, &group)) && group)
            group->FixTimes(&start, &stop);
        mixer->AddTransition(T.effect.GetString(), start, stop, from, to);
    }
    for (const auto& trackPointer : model.videoTracks) {
        CVideoTrackInfo& track = *trackPointer;
        // A track without a first lane has no input in the mixer to set up.
        if (track.firstGroup < 0)
            continue;
        int current = track.firstGroup;
        int other = track.secondGroup;
        for (const CClipInfo& clip : track.clips) {
            if (clip.transitionIn)
                mixer->AddInputTransition(current, TRUE, clip.transitionIn->effect.GetString(),
                                          clip.transitionIn->start, clip.transitionIn->stop);
            if (clip.transitionOut)
                mixer->AddInputTransition(current, FALSE, clip.transitionOut->effect.GetString(),
                                          clip.transitionOut->start, clip.transitionOut->stop);
            if (clip.betweenTransition) {
                const CTransitionInfo& T = *clip.betweenTransition;
                // Two snaps of no length: the old lane goes out at T.stop and the new one comes in
                // at T.start, so both are present throughout T.
                mixer->AddInputTransition(current, FALSE, L"snap", T.stop, T.stop);
                mixer->AddInputTransition(other, TRUE, L"snap", T.start, T.start);
                std::swap(current, other);
            }
        }
        // Must come before the copy below, which is what the mixer receives.
        UpdatePipBoxes(model, track.boxes);
        CArray<CVideoTrackSize> boxes;
        for (const CVideoTrackSize& box : track.boxes)
            boxes.Add(box);
        // Both lanes get the same boxes, as the track's clips may be on either.
        mixer->SetInputBoxes(track.firstGroup, boxes);
        if (track.secondGroup >= 0)
            mixer->SetInputBoxes(track.secondGroup, boxes);
    }
}

namespace {

// Guards both g_velmora and g_setBkColor.
std::mutex g_velmoraLock;
HMODULE g_velmora = nullptr;
using SetBkColorFunction = HRESULT (*)(COLORREF);
SetBkColorFunction g_setBkColor = nullptr;

} // namespace

// A loaded module is kept for later calls. A failure is not remembered, so the next call tries
// again and logs again.
HMODULE LoadVelmoraModule()
{
    std::lock_guard<std::mutex> lock(g_velmoraLock);
    if (!g_velmora) {
        g_velmora = Win32::LoadProgramFolderLibrary(L"Velmora.dll");
        if (!g_velmora)
            LOG4CXX_WARN(OutputGeometryLog(), "LoadVelmoraModule(): Velmora is not in the program's folder");
    }
    return g_velmora;
}

HRESULT SetSmoothScaleBackgroundColor(COLORREF colour)
{
    SetBkColorFunction function = nullptr;
    {
        // Called before the lock is taken, because it locks the same mutex, which a thread must
        // not lock twice.
        const HMODULE module = LoadVelmoraModule();
        std::lock_guard<std::mutex> lock(g_velmoraLock);
        if (!g_setBkColor && module)
            g_setBkColor = reinterpret_cast<SetBkColorFunction>(GetProcAddress(module, "DllSetSmoothScaleBkColor"));
        function = g_setBkColor;
    }
    // Runs outside the lock, so the library's function does not hold up other callers. E_FAIL
    // means that the module or its export was not found.
    return function ? function(colour) : E_FAIL;
}
