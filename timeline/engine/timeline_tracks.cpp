// The own filters of a model and the DES timeline built from it: a group
// (or two, for transitions) per video track with its lanes, the audio group,
// and one source node per clip with its source filter.

#include "timeline/engine/timeline.h"

#include "timeline/engine/engine_internal.h"
#include "timeline/effects/video_effects_filter.h"
#include "timeline/engine/output_geometry.h"
#include "timeline/filters/audio_effects_filter.h"
#include "timeline/filters/pip_track_mixer.h"
#include "timeline/production/timeline_preparation.h"

#include "filters/velmora_classes.h"
#include "platform/com/bstr.h"
#include "platform/com/comptr.h"
#include "platform/com/memory.h"
#include "platform/mmtypes/dshow_guids.h"
#include "platform/outside/tessvar/tessvar.h"
#include "platform/win32/text.h"

#include <log4cxx/logger.h>

#include <algorithm>
#include <cstring>

namespace {

using TimelineEngine::EffectArray;
using TimelineEngine::Logger;

// Stands in when the model carries no usable frame rate.
constexpr int kDefaultFramesPerSecond = 15;

// Zero and negative rates become 15, so the result is at least 1 and AddClipSource can divide by
// it.
int FramesPerSecond(const CTimelineModel& model)
{
    const int fps = model.videoProperties.framespersecond;
    return fps > 0 ? fps : kDefaultFramesPerSecond;
}

// Keeps filter as the holder's counted interface and its object, releasing
// the one held before.
template <class T>
void HoldFilter(IBaseFilter*& held, T*& object, T* filter)
{
    // The old filter is released before the new one is stored, so filter must be a newly made
    // object and not the one already held. Only held owns a reference. The object pointer counts
    // nothing and is valid just as long as held is.
    if (held)
        held->Release();
    held = static_cast<IBaseFilter*>(filter);
    held->AddRef();
    object = filter;
}

// A video effects filter with the track's (or the model's) effects and styles.
CVideoEffectsFilter* MakeEffectsFilter(const CString& name, const std::vector<CVideoEffect*>& effects,
                                       const CObjectStyleMap& styles)
{
    HRESULT hr = S_OK;
    auto* filter = new (std::nothrow) CVideoEffectsFilter(name.GetString(), &hr);
    if (!filter)
        return nullptr;
    // The constructor reports failure through hr. Nobody holds a reference to the filter yet, so
    // it is deleted directly instead of released.
    if (FAILED(hr)) {
        delete filter;
        return nullptr;
    }
    filter->SetEffects(EffectArray(effects));
    filter->SetStyles(styles);
    return filter;
}

// A still frame of the clip's first (or last) frame, timed by the transition.
CClipInfo StillFrame(const CClipInfo& clip, bool last, const CTransitionInfo& transition)
{
    // Works on a copy, so the model's clip is unchanged. Images and slides keep their kind; only
    // video becomes a still frame.
    CClipInfo still(clip);
    if (still.kind == CClipInfo::kVideo)
        still.kind = CClipInfo::kStillFrame;
    // Media start and stop collapse onto one point: for a clip using 2 s to 7 s of its file, the
    // last frame gives 7 s and 7 s, the first 2 s and 2 s. AddClipSource later widens the point
    // for still frames to a short range.
    if (last)
        still.mediastart = still.mediastop;
    else
        still.mediastop = still.mediastart;
    still.start = transition.start;
    still.stop = transition.stop;
    still.betweenTransition.reset();
    still.transitionIn.reset();
    still.transitionOut.reset();
    return still;
}

// The lower-cased extension of a file name, with its dot; empty without one.
CString LowerExtension(const CString& fileName)
{
    const int dot = fileName.ReverseFind(L'.');
    const int slash = std::max(fileName.ReverseFind(L'/'), fileName.ReverseFind(L'\\'));
    // ReverseFind gives -1 when nothing is found. A dot before the last slash belongs to a folder,
    // so "C:\a.b\clip" has no extension, while a bare ".silent" is an extension as a whole.
    if (dot < 0 || dot < slash)
        return CString();
    CString extension = fileName.Mid(dot);
    extension.MakeLower();
    return extension;
}

} // namespace

// Fills the filter holders of the current model and hands each filter to AddNamedFilter. A failure
// returns at once and leaves the filters made so far in the model's holders. The mixer and the
// main effects filter are made for every model, the others only when the model asks for them.
HRESULT CTimeline::CreateGraphFilters()
{
    CTimelineModel* model = m_pModel;
    if (!model)
        return E_FAIL;
    for (std::size_t i = 0; i < model->videoTracks.size(); ++i) {
        CVideoTrackInfo& track = *model->videoTracks[i];
        // The first track counts even without clips, because BuildVideoTracks then gives it a
        // background group that its effects can apply to. Other empty tracks get no group and need
        // no filter.
        if ((track.clips.empty() && i != 0) || track.effects.empty())
            continue;
        // One filter for each of the two groups a track can have. Both are made here even if the
        // track turns out to need no second group.
        for (int g = 0; g < 2; ++g) {
            CString name;
            name.Format(g == 0 ? L"Video effects filter: track %d first group" : L"Video effects filter: track %d second group",
                        static_cast<int>(i));
            CVideoEffectsFilter* filter = MakeEffectsFilter(name, track.effects, model->styles);
            if (!filter) {
                LOG4CXX_ERROR(Logger(), "CreateGraphFilters(): no video effects filter for track " << i);
                return E_FAIL;
            }
            HoldFilter(track.effectsFilterInterfaces[g], track.effectsFilters[g], filter);
            AddNamedFilter(name.GetString(), track.effectsFilterInterfaces[g]);
        }
    }

    auto* mixer = new (std::nothrow) CPIPTrackMixer(HasCursorEffect(*model));
    if (!mixer)
        return E_FAIL;
    HoldFilter(model->pipMixerInterface, model->pipMixer, mixer);
    AddNamedFilter(L"Video mixing filter", model->pipMixerInterface);

    if (model->audioProperties.dynamicRangeCompression && HasAudioTracks(model)) {
        auto* audio = new (std::nothrow) CAudioEffectsFilter();
        if (!audio)
            return E_FAIL;
        HoldFilter(model->audioEffectsFilterInterface, model->audioEffectsFilter, audio);
        audio->SetProcessingEnabled(TRUE);
        AddNamedFilter(L"Audio effects filter", model->audioEffectsFilterInterface);
    }

    if (model->audioProperties.tessvarAnrAgc) {
        CComPtr<IBaseFilter> noise;
        const HRESULT hr = CoCreateInstance(CLSID_TessvarFilter, nullptr, CLSCTX_ALL, IID_IBaseFilter,
                                            reinterpret_cast<void**>(&noise));
        if (FAILED(hr) || !noise) {
            LOG4CXX_ERROR(Logger(), "CreateGraphFilters(): the Tessvar filter cannot be made: 0x" << std::hex << hr);
            return E_FAIL;
        }
        // Detach passes the reference of the local pointer to the model, so an earlier filter has
        // to be released first or its reference would be lost.
        if (model->noiseFilter)
            model->noiseFilter->Release();
        model->noiseFilter = noise.Detach();
        CComQIPtr<ITessvarParameters> parameters(model->noiseFilter);
        // Without the parameter interface the filter is still used, just with its own settings;
        // only a warning is logged.
        if (parameters) {
            parameters->SetParameter(TESSVAR_SUPPRESSION, static_cast<float>(model->audioProperties.suppression));
            parameters->SetParameter(TESSVAR_AGGRESSION, static_cast<float>(model->audioProperties.aggression));
        } else {
            LOG4CXX_WARN(Logger(), "CreateGraphFilters(): the Tessvar filter takes no parameters");
        }
        AddNamedFilter(L"Tessvar effects filter", model->noiseFilter);
    }

    CVideoEffectsFilter* main = MakeEffectsFilter(L"Main video effects filter", model->wholePictureEffects, model->styles);
    if (!main) {
        LOG4CXX_ERROR(Logger(), "CreateGraphFilters(): no main video effects filter");
        return E_FAIL;
    }
    HoldFilter(model->mainEffectsFilterInterface, model->mainEffectsFilter, main);
    AddNamedFilter(L"Main video effects filter", model->mainEffectsFilterInterface);
    return S_OK;
}

// Builds the tracks in model order. The common end time is computed once, so that the lanes of
// every track are padded to the same length. A model without video tracks is a success with
// nothing built.
BOOL CTimeline::BuildVideoTracks(CTimelineModel* model, IAMTimeline* timeline)
{
    if (!model || model->videoTracks.empty())
        return TRUE;
    const REFERENCE_TIME end = GetEndTime(*model);
    for (std::size_t i = 0; i < model->videoTracks.size(); ++i)
        if (!BuildVideoTrack(model, timeline, static_cast<int>(i), end))
            return FALSE;
    // A first track without clips was skipped in the loop and gets a plain colour group here,
    // after the groups of the other tracks.
    if (model->videoTracks[0]->clips.empty() && FAILED(AddBackgroundTrack(model, timeline)))
        return FALSE;
    return TRUE;
}

// Spreads the clips over one or two lanes, each a composition in a DES group of its own, so that
// the two sides of a transition exist at the same time. Example: clip A 0-5 s, clip B 4-9 s,
// transition 4-5 s. Lane 0 gets A, then A's last frame at 4-5 s; lane 1 gets colour at 0-4 s, B's
// first frame at 4-5 s, then B. Finally lane 0 is filled with colour from 5 s to the end.
BOOL CTimeline::BuildVideoTrack(CTimelineModel* model, IAMTimeline* timeline, int index, REFERENCE_TIME end)
{
    CVideoTrackInfo& track = *model->videoTracks[static_cast<std::size_t>(index)];
    if (track.clips.empty())
        return TRUE;
    const SIZE size = GetTrackOutputSize(*model, index, UsesOutputLimits());
    const int fps = FramesPerSecond(*model);
    CComPtr<IAMTimelineComp> lane[2];
    {
        CComPtr<IAMTimelineComp> group;
        long groupIndex = -1;
        if (FAILED(m_graphOps.AddVideoTracks(timeline, &group, &groupIndex, fps, size.cx, size.cy)))
            return FALSE;
        // Remembered in the model because the group pointer itself goes out of scope here; the
        // lane keeps only the composition inside the group.
        track.firstGroup = static_cast<int>(groupIndex);
        if (FAILED(CreateSubComposition(timeline, group, &lane[0])))
            return FALSE;
    }
    // Without transitions lane[1] stays null, and the tests of lane[1 - current] below then keep
    // every clip on lane 0.
    if (track.NeedsTransitions()) {
        CComPtr<IAMTimelineComp> group;
        long groupIndex = -1;
        if (FAILED(m_graphOps.AddVideoTracks(timeline, &group, &groupIndex, fps, size.cx, size.cy)))
            return FALSE;
        track.secondGroup = static_cast<int>(groupIndex);
        if (FAILED(CreateSubComposition(timeline, group, &lane[1])))
            return FALSE;
    }

    // The time up to which each lane is covered by clips and stills so far.
    REFERENCE_TIME laneEnd[2] = {0, 0};
    int current = 0;
    // A clip after a transition stays on the lane the transition handed it to.
    bool handedOver = false;
    // A new DES track on lane, holding clip.
    auto addOnNewTrack = [&](int on, const CClipInfo& clip) -> bool {
        CComPtr<IAMTimelineTrack> desTrack;
        if (FAILED(m_graphOps._DXCreateTrack(timeline, lane[on], &desTrack))) {
            // A DES track that cannot be made is reported and its clip left out, but the build
            // goes on. A source that cannot be added stops the whole build.
            ReportError(43);
            return true;
        }
        if (FAILED(AddClipSource(model, timeline, desTrack, clip, size.cx, size.cy))) {
            ReportError(42, clip.src.GetString());
            return false;
        }
        return true;
    };
    // Covers the gap from the lane's end to until with colour: a lane that ends at 2 s, filled to
    // 5 s, gets colour at 2-5 s. It leaves laneEnd alone, so the caller must raise it afterwards.
    auto fillTo = [&](int on, REFERENCE_TIME until) {
        if (laneEnd[on] < until)
            m_graphOps.AddColorTrack(lane[on], timeline, laneEnd[on], until, CLSID_ColorSource);
    };
    for (std::size_t k = 0; k < track.clips.size(); ++k) {
        const CClipInfo& clip = track.clips[k];
        // A clip that would overlap the current lane moves to the other one, if there is one.
        // After a transition the check is skipped: in the example above B starts at 4 s while lane
        // 1 already reaches 5 s through B's still, and B would wrongly go back to A's lane.
        if (!handedOver && clip.start < laneEnd[current] && lane[1 - current])
            current = 1 - current;
        handedOver = false;
        // Must run before laneEnd is raised, since the gap is measured from the old end.
        fillTo(current, clip.start);
        // The maximum keeps the end from moving back when a clip stops inside an earlier, longer
        // one.
        laneEnd[current] = std::max(laneEnd[current], clip.stop);
        if (!addOnNewTrack(current, clip))
            return FALSE;
        // A transition needs a following clip and a second lane; on the last clip it has no
        // effect.
        if (!clip.betweenTransition || k + 1 >= track.clips.size() || !lane[1 - current])
            continue;
        const CClipInfo& next = track.clips[k + 1];
        const CTransitionInfo& transition = *clip.betweenTransition;
        // Overlapping clips get stills on both lanes for the length of the transition. Clips that
        // do not overlap get none; the next clip merely changes lane.
        if (clip.stop > next.start) {
            if (!addOnNewTrack(current, StillFrame(clip, true, transition)))
                return FALSE;
            laneEnd[current] = std::max(laneEnd[current], transition.stop);
            current = 1 - current;
            fillTo(current, transition.start);
            if (!addOnNewTrack(current, StillFrame(next, false, transition)))
                return FALSE;
            laneEnd[current] = std::max(laneEnd[current], transition.stop);
        } else {
            current = 1 - current;
        }
        handedOver = true;
    }
    // Both lanes end at the model's end time, whichever of them held the last clip.
    for (int on = 0; on < 2; ++on)
        if (lane[on])
            fillTo(on, end);
    return TRUE;
}

// The colour track goes straight into the group, without the sub-composition that clip tracks use,
// and runs from 0 to the model's end.
HRESULT CTimeline::AddBackgroundTrack(CTimelineModel* model, IAMTimeline* timeline)
{
    if (!model || model->videoTracks.empty())
        return E_FAIL;
    const SIZE size = GetTrackOutputSize(*model, 0, UsesOutputLimits());
    CComPtr<IAMTimelineComp> group;
    long groupIndex = -1;
    HRESULT hr = m_graphOps.AddVideoTracks(timeline, &group, &groupIndex, FramesPerSecond(*model), size.cx, size.cy);
    if (FAILED(hr))
        return hr;
    model->videoTracks[0]->firstGroup = static_cast<int>(groupIndex);
    return m_graphOps.AddColorTrack(group, timeline, 0, GetEndTime(*model), CLSID_ColorSource);
}

// Inserts a new composition at priority 0 of parent. On success out holds a reference that the
// caller must release; parent keeps the node itself.
HRESULT CTimeline::CreateSubComposition(IAMTimeline* timeline, IAMTimelineComp* parent, IAMTimelineComp** out)
{
    if (!timeline || !parent || !out)
        return E_POINTER;
    *out = nullptr;
    CComPtr<IAMTimelineObj> node;
    HRESULT hr = timeline->CreateEmptyNode(&node, TIMELINE_MAJOR_TYPE_COMPOSITE);
    if (FAILED(hr))
        return hr;
    hr = parent->VTrackInsBefore(node, 0);
    if (FAILED(hr))
        return hr;
    hr = node->QueryInterface(IID_IAMTimelineComp, reinterpret_cast<void**>(out));
    if (FAILED(hr) || !*out)
        return E_FAIL;
    return S_OK;
}

// Puts all audio clips into one group with a single composition, in 16-bit PCM.
BOOL CTimeline::BuildAudioTracks(CTimelineModel* model, IAMTimeline* timeline)
{
    if (!HasAudioTracks(model))
        return TRUE;
    // Rate and channels fall back separately, to 48000 Hz and to stereo, when the clips do not
    // yield a positive value.
    int rate = -1;
    int channels = -1;
    GetVideoClipMediaFormat(*model, rate, channels);
    if (rate <= 0)
        rate = 48000;
    if (channels <= 0)
        channels = 2;
    AM_MEDIA_TYPE type{};
    type.majortype = MEDIATYPE_Audio;
    type.subtype = MEDIASUBTYPE_PCM;
    type.bFixedSizeSamples = TRUE;
    type.formattype = FORMAT_WaveFormatEx;
    type.cbFormat = sizeof(WAVEFORMATEX);
    // The format block of a media type belongs to the COM task allocator, so it must come from
    // CoTaskMemAlloc and go back through CoTaskMemFree.
    type.pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(sizeof(WAVEFORMATEX)));
    if (!type.pbFormat) {
        ReportError(64);
        return FALSE;
    }
    auto* wave = reinterpret_cast<WAVEFORMATEX*>(type.pbFormat);
    std::memset(wave, 0, sizeof(WAVEFORMATEX));
    wave->wFormatTag = WAVE_FORMAT_PCM;
    wave->nChannels = static_cast<WORD>(std::min(channels, 0xFFFF));
    wave->nSamplesPerSec = static_cast<DWORD>(rate);
    wave->wBitsPerSample = 16;
    // Two bytes per sample and channel: stereo at 48000 Hz gives blocks of 4 bytes and 192000
    // bytes per second. The caps keep large channel counts from wrapping in the 16-bit fields.
    wave->nBlockAlign = static_cast<WORD>(std::min(channels * 2, 0xFFFF));
    wave->nAvgBytesPerSec = wave->nBlockAlign * wave->nSamplesPerSec;
    type.lSampleSize = wave->nBlockAlign;

    CComPtr<IAMTimelineGroup> group;
    long groupIndex = -1;
    const HRESULT created = m_graphOps._DXCreateGroup(&group, timeline, &type, &groupIndex);
    // Freed before the result is checked, so both the failing and the normal path release it.
    CoTaskMemFree(type.pbFormat);
    if (FAILED(created)) {
        ReportError(64);
        return FALSE;
    }
    model->audioGroup = static_cast<int>(groupIndex);
    if (FAILED(group->SetOutputFPS(FramesPerSecond(*model))))
        return FALSE;
    CComQIPtr<IAMTimelineComp> groupComposition(group.p);
    CComPtr<IAMTimelineComp> composition;
    if (!groupComposition || FAILED(CreateSubComposition(timeline, groupComposition, &composition))) {
        ReportError(65);
        return FALSE;
    }
    for (const auto& audioTrack : model->audioTracks) {
        for (const CClipInfo& clip : audioTrack->clips) {
            // Each clip has a DES track of its own, so clips that overlap in time never share one.
            // As with video, a track that cannot be made loses only its clip, while a failing
            // source ends the build.
            CComPtr<IAMTimelineTrack> desTrack;
            if (FAILED(m_graphOps._DXCreateTrack(timeline, composition, &desTrack))) {
                ReportError(43);
                continue;
            }
            // The zero size tells AddClipSource to leave the stretch mode alone, which matters
            // only for pictures.
            if (FAILED(AddClipSource(model, timeline, desTrack, clip, 0, 0))) {
                ReportError(66, clip.src.GetString());
                return FALSE;
            }
        }
    }
    return TRUE;
}

// Makes a source node, sets all its properties and adds it to track as the last step, so a failure
// on the way leaves the track without a half-configured source.
HRESULT CTimeline::AddClipSource(CTimelineModel* model, IAMTimeline* timeline, IAMTimelineTrack* track,
                                 const CClipInfo& clip, int width, int height)
{
    if (!model || !timeline || !track)
        return E_POINTER;
    // Slides have no file; a colour source over the clip's time replaces the whole node setup.
    if (clip.kind == CClipInfo::kSlide)
        return m_graphOps.AddColorSourceClip(track, timeline, clip.start, clip.stop, clip.color, CLSID_ColorSource);
    const wchar_t* name = clip.src.GetString();
    CComPtr<IAMTimelineObj> node;
    if (FAILED(timeline->CreateEmptyNode(&node, TIMELINE_MAJOR_TYPE_SOURCE)) || !node) {
        ReportError(40);
        return E_FAIL;
    }
    CComQIPtr<IAMTimelineSrc> source(node.p);
    if (!source) {
        ReportError(39);
        return E_FAIL;
    }
    if (FAILED(SetClipSourceFilter(node, clip.src, clip.kind)))
        return E_FAIL;
    if (FAILED(source->SetMediaName(CComBSTR(name)))) {
        ReportError(35, name);
        return E_FAIL;
    }
    if (clip.mediaLength > 0 && FAILED(source->SetMediaLength(clip.mediaLength)))
        return E_FAIL;
    REFERENCE_TIME mediaStart = clip.mediastart;
    REFERENCE_TIME mediaStop = clip.mediastop;
    if (clip.kind == CClipInfo::kStillFrame) {
        // An eighth of a frame, but at least 1 ms: at 15 fps this is 666666 / 8 = 83333 units of
        // 100 ns.
        const REFERENCE_TIME step = std::max<REFERENCE_TIME>(10000000 / FramesPerSecond(*model) / 8, 10000);
        mediaStart = std::max<REFERENCE_TIME>(clip.mediastart, 0);
        // Keeps the range inside the file. For a 5 s file asked for its very end, the range
        // becomes 49916667 to 50000000. With a length of 0 the start turns negative and the check
        // below sets no media times.
        if (mediaStart >= clip.mediaLength - step)
            mediaStart = clip.mediaLength - step;
        mediaStop = mediaStart + step;
    }
    if (mediaStart >= 0 && mediaStop >= 0 && FAILED(source->SetMediaTimes(mediaStart, mediaStop))) {
        ReportError(34, name);
        return E_FAIL;
    }
    if (FAILED(node->SetStartStop(clip.start, clip.stop))) {
        ReportError(36, name);
        return E_FAIL;
    }
    if (width > 0 && height > 0) {
        const LONG frameWidth = clip.destRect.right - clip.destRect.left;
        const LONG frameHeight = clip.destRect.bottom - clip.destRect.top;
        // The mode follows from the clip's destination rectangle. In a 1280x720 group a 1920x1080
        // rectangle is shrunk with its aspect kept, and a 640x360 one is only cropped, not scaled.
        // One side being too large is enough to shrink.
        if (clip.stretchtofit) {
            if (FAILED(source->SetStretchMode(RESIZEF_STRETCH))) {
                ReportError(33, name);
                return E_FAIL;
            }
        } else if (frameWidth > width || frameHeight > height) {
            if (FAILED(source->SetStretchMode(RESIZEF_PRESERVEASPECTRATIO))) {
                ReportError(33, name);
                return E_FAIL;
            }
        } else if (FAILED(source->SetStretchMode(RESIZEF_CROP))) {
            ReportError(32, name);
            return E_FAIL;
        }
    }
    if (FAILED(track->SrcAdd(node))) {
        ReportError(31, name);
        return E_FAIL;
    }
    return S_OK;
}

// The extension decides first, and kind counts only for names with none of the listed extensions.
HRESULT CTimeline::SetClipSourceFilter(IAMTimelineObj* node, const CString& fileName, int kind)
{
    const CString extension = LowerExtension(fileName);
    GUID source = GUID_NULL;
    if (extension == L".mp4" || extension == L".m4a")
        source = CLSID_AsyncReader;
    else if (extension == L".silent")
        return SetSilentSource(node);
    else if (extension == L".avi") {
        // Without a registered AVI source filter the GUID stays null, even for a clip marked as an
        // image.
        if (IsAviSourceFilterRegistered())
            source = CLSID_AsyncFilter;
    } else if (kind == CClipInfo::kImage)
        source = CLSID_ImageSource;
    // No source is forced on the node; DES then looks for one itself from the media name.
    if (IsEqualGUID(source, GUID_NULL))
        return S_OK;
    if (!node || FAILED(node->SetSubObjectGUID(source))) {
        ReportError(38);
        return E_FAIL;
    }
    return S_OK;
}

HRESULT CTimeline::SetSilentSource(IAMTimelineObj* node)
{
    if (!node || FAILED(node->SetSubObjectGUID(CLSID_SilentSoundSource))) {
        ReportError(38);
        return E_FAIL;
    }
    return S_OK;
}
