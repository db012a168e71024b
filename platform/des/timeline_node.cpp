/*
 * Implements the one class that serves as group, composition, track or source, along with the
 * media type checks and the time mapping of planned sources. A node's type is fixed at
 * construction and decides which interfaces it answers to, while the tree itself is built by
 * VTrackInsBefore and SrcAdd, which take a reference on the child and set its back pointer
 * together. Mutable state is read and written under the lock shared by the whole timeline, and
 * methods ending in Locked expect the caller to hold it. For a snapshot, FillGroupPlanLocked
 * starts at a group and PlanLocked recurses down to the tracks, copying their sources.
 */
#include "platform/des/timeline.h"

#include "platform/com/bstr.h"
#include "platform/dshow/dshow_base.h"
#include "platform/mmtypes/dshow_guids.h"
#include "platform/mmtypes/video_info.h"
#include "platform/mmtypes/wave_format.h"

#include <log4cxx/logger.h>

#include <algorithm>
#include <cstdlib>

namespace Des {
namespace {

log4cxx::LoggerPtr TimelineNodeLog() { return log4cxx::Logger::getLogger("Des.TimelineNode"); }

bool IsValidVideoType(const AM_MEDIA_TYPE& type)
{
    // The format block is checked for type, size and presence before the cast, since the header
    // fields are read straight from it.
    if (!IsEqualGUID(type.subtype, MEDIASUBTYPE_RGB32) || !IsEqualGUID(type.formattype, FORMAT_VideoInfo) ||
        type.cbFormat < sizeof(VIDEOINFOHEADER) || !type.pbFormat)
        return false;
    const auto* info = reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat);
    const std::int64_t width = info->bmiHeader.biWidth;
    // A negative biHeight marks a top-down bitmap, so only its magnitude counts. Widening before
    // llabs keeps the most negative 32-bit value from overflowing.
    const std::int64_t height = std::llabs(static_cast<long long>(info->bmiHeader.biHeight));
    // The side limits and the pixel limit work together: 16384 x 16384 is exactly 2^28 and passes,
    // while 32767 x 32767 passes the side checks but fails on the product.
    return width > 0 && height > 0 && width <= 32767 && height <= 32767 && width * height <= (std::int64_t{1} << 28);
}

bool IsValidAudioType(const AM_MEDIA_TYPE& type)
{
    // 18 bytes is the packed size of WAVEFORMATEX including cbSize, so every field read below lies
    // inside the block.
    if (!IsEqualGUID(type.subtype, MEDIASUBTYPE_PCM) || !IsEqualGUID(type.formattype, FORMAT_WaveFormatEx) ||
        type.cbFormat < 18 || !type.pbFormat)
        return false;
    const auto* wave = reinterpret_cast<const WAVEFORMATEX*>(type.pbFormat);
    // The derived fields must agree with the basic ones. For 2 channels of 16 bits align is 2 * 16
    // / 8 = 4, so at 44100 samples per second nAvgBytesPerSec has to be 176400.
    const DWORD align = DWORD{wave->nChannels} * wave->wBitsPerSample / 8;
    return wave->wFormatTag == WAVE_FORMAT_PCM && (wave->wBitsPerSample == 8 || wave->wBitsPerSample == 16) &&
           wave->nChannels >= 1 && wave->nChannels <= 8 && wave->nSamplesPerSec >= 8000 &&
           wave->nSamplesPerSec <= 192000 && wave->nBlockAlign == align &&
           wave->nAvgBytesPerSec == wave->nSamplesPerSec * align;
}

// floor(a * b / c) for c > 0, in 128 bits.
REFERENCE_TIME MulDiv128(REFERENCE_TIME a, REFERENCE_TIME b, REFERENCE_TIME c)
{
    const __int128 product = static_cast<__int128>(a) * b;
    __int128 quotient = product / c;
    // C++ division truncates toward zero, so an inexact negative result is one too high for a
    // floor. For -7 * 1 / 2 the quotient is -3 with remainder -1, and the step down gives -4.
    if ((product % c != 0) && ((product < 0) != (c < 0)))
        --quotient;
    return static_cast<REFERENCE_TIME>(quotient);
}

} // namespace

bool IsValidGroupType(const AM_MEDIA_TYPE* type)
{
    if (!type)
        return false;
    if (IsEqualGUID(type->majortype, MEDIATYPE_Video))
        return IsValidVideoType(*type);
    if (IsEqualGUID(type->majortype, MEDIATYPE_Audio))
        return IsValidAudioType(*type);
    return false;
}

TimelineNode* NodeOf(IUnknown* object)
{
    ITimelineNodeSelf* self = nullptr;
    if (!object || FAILED(object->QueryInterface(Com::IidOf<ITimelineNodeSelf>(), reinterpret_cast<void**>(&self))))
        return nullptr;
    // The reference that QueryInterface added is not released here but passes to the caller, who
    // has to attach or release it.
    return self->Self();
}

REFERENCE_TIME PlanSource::MediaTimeAt(REFERENCE_TIME t) const
{
    // An empty timeline span would divide by zero below, and an empty media span is a still frame,
    // so both give the media start.
    if (stop <= start || mediaStop == mediaStart)
        return mediaStart;
    // Maps t linearly from the timeline span onto the media span, so unequal lengths change the
    // playing speed. With timeline 10 to 20, media 0 to 5 and t = 13, the result is 0 + floor(3 *
    // 5 / 10) = 1. The product is formed in 128 bits because two long spans in 100 ns units can
    // overflow 64.
    return mediaStart + MulDiv128(t - start, mediaStop - mediaStart, stop - start);
}

TimelineNode::TimelineNode(IUnknown* outer, std::shared_ptr<TimelineShared> shared, TIMELINE_MAJOR_TYPE type)
    : UnknownImpl(outer), m_shared(std::move(shared)), m_type(type)
{
}

// This takes the timeline lock through ReleaseChildren, so the last reference to a node must never
// be dropped while that lock is held.
TimelineNode::~TimelineNode()
{
    ReleaseChildren();
    FreeMediaType(m_mediaType);
}

void TimelineNode::ReleaseChildren()
{
    // Children are detached under the lock and released after it, since a child's destructor locks
    // the same mutex. Clearing m_parent first matters for a child held elsewhere: it would
    // otherwise point at a destroyed parent, and Placed would keep refusing it a new one.
    std::vector<TimelineNode*> children;
    {
        std::lock_guard lock(m_shared->lock);
        children.swap(m_children);
        for (TimelineNode* child : children)
            child->m_parent = nullptr;
    }
    for (TimelineNode* child : children)
        static_cast<IAMTimelineObj*>(child)->Release();
}

void* TimelineNode::FindInterface(REFIID iid)
{
    if (IsEqualIID(iid, IID_IAMTimelineObj))
        return static_cast<IAMTimelineObj*>(this);
    if (IsEqualIID(iid, Com::IidOf<ITimelineNodeSelf>()))
        return static_cast<ITimelineNodeSelf*>(this);
    // The class derives from all the node interfaces, so this check is what keeps, say, a track
    // from being used as a source. A group answers as group and composition but not as virtual
    // track, because it cannot be placed inside another composition.
    const bool group = m_type == TIMELINE_MAJOR_TYPE_GROUP;
    if (IsEqualIID(iid, IID_IAMTimelineGroup) && group)
        return static_cast<IAMTimelineGroup*>(this);
    if (IsEqualIID(iid, IID_IAMTimelineComp) && IsComposition())
        return static_cast<IAMTimelineComp*>(this);
    if (IsEqualIID(iid, IID_IAMTimelineTrack) && m_type == TIMELINE_MAJOR_TYPE_TRACK)
        return static_cast<IAMTimelineTrack*>(this);
    if (IsEqualIID(iid, IID_IAMTimelineVirtualTrack) &&
        (m_type == TIMELINE_MAJOR_TYPE_TRACK || m_type == TIMELINE_MAJOR_TYPE_COMPOSITE))
        return static_cast<IAMTimelineVirtualTrack*>(this);
    if (IsEqualIID(iid, IID_IAMTimelineSrc) && m_type == TIMELINE_MAJOR_TYPE_SOURCE)
        return static_cast<IAMTimelineSrc*>(this);
    return nullptr;
}

// --- every node ---

HRESULT TimelineNode::GetStartStop(REFERENCE_TIME* start, REFERENCE_TIME* stop)
{
    if (!start || !stop)
        return E_POINTER;
    std::lock_guard lock(m_shared->lock);
    *start = m_start;
    *stop = m_stop;
    return S_OK;
}

HRESULT TimelineNode::SetStartStop(REFERENCE_TIME start, REFERENCE_TIME stop)
{
    // Equal times are accepted and make an empty span, which is never active in a plan.
    if (stop < start) {
        LOG4CXX_WARN(TimelineNodeLog(), "SetStartStop(): stop " << stop << " before start " << start);
        return E_INVALIDARG;
    }
    std::lock_guard lock(m_shared->lock);
    // Only a source already on a track can collide. It passes itself as the exception, or a small
    // move would be refused for overlapping its own old position.
    if (m_type == TIMELINE_MAJOR_TYPE_SOURCE && m_parent && OverlapsOnTrackLocked(*m_parent, start, stop, this)) {
        LOG4CXX_WARN(TimelineNodeLog(), "SetStartStop(): the source would overlap another on its track");
        return E_INVALIDARG;
    }
    m_start = start;
    m_stop = stop;
    return S_OK;
}

// The field is passed by reference, so it is read inside ReadLocked once the lock is held, not
// here at the call.
HRESULT TimelineNode::GetSubObjectGUID(GUID* clsid) { return ReadLocked(clsid, m_subObject); }

HRESULT TimelineNode::SetSubObjectGUID(GUID clsid)
{
    std::lock_guard lock(m_shared->lock);
    m_subObject = clsid;
    return S_OK;
}

HRESULT TimelineNode::GetPropertySetter(IPropertySetter** setter)
{
    if (!setter)
        return E_POINTER;
    // The local copy keeps the setter alive after unlocking, even if another thread replaces it
    // before the AddRef below.
    SetterHold held;
    {
        std::lock_guard lock(m_shared->lock);
        held = m_setter;
    }
    *setter = held ? held->p : nullptr;
    if (*setter)
        (*setter)->AddRef();
    return S_OK;
}

HRESULT TimelineNode::SetPropertySetter(IPropertySetter* setter)
{
    // Building the hold calls AddRef on the new setter, so it is done before the lock is taken.
    SetterHold incoming = setter ? std::make_shared<const CComPtr<IPropertySetter>>(setter) : nullptr;
    {
        std::lock_guard lock(m_shared->lock);
        std::swap(m_setter, incoming);
    }
    return S_OK; // the old setter is released here, outside the lock
}

// Walks up the back pointers, starting with this node, so a group finds itself. The result is null
// when the topmost ancestor is not a group, and it carries no reference.
const TimelineNode* TimelineNode::GroupLocked() const
{
    const TimelineNode* node = this;
    while (node && node->m_type != TIMELINE_MAJOR_TYPE_GROUP)
        node = node->m_parent;
    return node;
}

HRESULT TimelineNode::FixTimes(REFERENCE_TIME* start, REFERENCE_TIME* stop)
{
    if (!start && !stop)
        return E_POINTER;
    double rate;
    {
        std::lock_guard lock(m_shared->lock);
        const TimelineNode* group = GroupLocked();
        // The frame rate belongs to the group, so a node that is not yet under one has no grid to
        // snap to.
        if (!group)
            return E_UNEXPECTED;
        rate = group->m_rate;
    }
    // Only the rate is copied under the lock; the grid is built and applied to the caller's values
    // after it. Either pointer may be null, and that time is then skipped.
    const FrameGrid grid(rate);
    if (start)
        *start = grid.Snap(*start);
    if (stop)
        *stop = grid.Snap(*stop);
    return S_OK;
}

HRESULT TimelineNode::GetTimelineType(TIMELINE_MAJOR_TYPE* type)
{
    if (!type)
        return E_POINTER;
    *type = m_type;
    return S_OK;
}

HRESULT TimelineNode::GetTimelineNoRef(IAMTimeline**) { return Com::NotImplemented("GetTimelineNoRef"); }

HRESULT TimelineNode::GetGroupIBelongTo(IAMTimelineObj** group)
{
    if (!group)
        return E_POINTER;
    std::lock_guard lock(m_shared->lock);
    const TimelineNode* found = GroupLocked();
    *group = found ? const_cast<TimelineNode*>(found) : nullptr;
    if (!*group)
        return E_FAIL;
    (*group)->AddRef();
    return S_OK;
}

HRESULT TimelineNode::RemoveAll() { return Com::NotImplemented("RemoveAll"); }

// --- groups ---

HRESULT TimelineNode::SetMediaType(AM_MEDIA_TYPE* type)
{
    if (!type)
        return E_POINTER;
    if (!IsValidGroupType(type)) {
        LOG4CXX_WARN(TimelineNodeLog(), "SetMediaType(): not an RGB32 video or PCM audio type a group can take");
        return E_INVALIDARG;
    }
    // The deep copy is made before locking, and a failed copy leaves the current type in place.
    // After the swap the local holds the previous format block, which is freed once the lock is
    // gone.
    AM_MEDIA_TYPE copy{};
    const HRESULT hr = CopyMediaType(&copy, type);
    if (FAILED(hr))
        return hr;
    {
        std::lock_guard lock(m_shared->lock);
        std::swap(m_mediaType, copy);
        m_hasMediaType = true;
    }
    FreeMediaType(copy);
    return S_OK;
}

HRESULT TimelineNode::GetMediaType(AM_MEDIA_TYPE* type)
{
    if (!type)
        return E_POINTER;
    std::lock_guard lock(m_shared->lock);
    if (!m_hasMediaType) {
        *type = AM_MEDIA_TYPE{};
        return E_UNEXPECTED;
    }
    // Copied under the lock because a concurrent SetMediaType may free the stored format block.
    // The caller owns the copy and frees it.
    return CopyMediaType(type, &m_mediaType);
}

HRESULT TimelineNode::SetOutputFPS(double fps)
{
    if (!FrameGrid::IsValidRate(fps)) {
        LOG4CXX_WARN(TimelineNodeLog(), "SetOutputFPS(): " << fps << " is not a rate");
        return E_INVALIDARG;
    }
    std::lock_guard lock(m_shared->lock);
    m_rate = fps;
    return S_OK;
}

HRESULT TimelineNode::GetOutputFPS(double* fps) { return ReadLocked(fps, m_rate); }

HRESULT TimelineNode::SetGroupName(BSTR name)
{
    std::lock_guard lock(m_shared->lock);
    // The length comes from the BSTR itself, and a null name clears the stored one.
    m_groupName = name ? std::wstring(name, SysStringLen(name)) : std::wstring();
    return S_OK;
}

HRESULT TimelineNode::GetGroupName(BSTR* name)
{
    if (!name)
        return E_POINTER;
    std::lock_guard lock(m_shared->lock);
    *name = SysAllocString(m_groupName.c_str());
    return *name ? S_OK : E_OUTOFMEMORY;
}

// --- compositions ---

HRESULT TimelineNode::VTrackInsBefore(IAMTimelineObj* node, long priority)
{
    if (!node)
        return E_POINTER;
    TimelineNode* child = NodeOf(node);
    if (!child)
        return E_INVALIDARG;
    // Declared before the lock guard and so destroyed after it: if an early return drops the last
    // reference, the child's destructor can still take the lock.
    CComPtr<IAMTimelineObj> held;
    held.Attach(static_cast<IAMTimelineObj*>(child)); // the reference NodeOf took
    if (child->m_type != TIMELINE_MAJOR_TYPE_TRACK && child->m_type != TIMELINE_MAJOR_TYPE_COMPOSITE)
        return E_INVALIDARG;
    if (child->m_shared != m_shared) {
        LOG4CXX_WARN(TimelineNodeLog(), "VTrackInsBefore(): the node belongs to another timeline");
        return E_INVALIDARG;
    }
    std::lock_guard lock(m_shared->lock);
    if (child->Placed())
        return E_INVALIDARG;
    // Refuses the composition itself and any of its ancestors. Such a child can pass the Placed
    // check when it is the top of an unattached tree, and inserting it would close a loop that the
    // recursive walks never leave.
    for (const TimelineNode* up = this; up; up = up->m_parent)
        if (up == child)
            return E_INVALIDARG;
    const long count = static_cast<long>(m_children.size());
    // -1 means on top. With two children, 0 inserts at the bottom, 2 does the same as -1, and 3 is
    // refused.
    if (priority == -1)
        priority = count;
    if (priority < 0 || priority > count) {
        LOG4CXX_WARN(TimelineNodeLog(), "VTrackInsBefore(): priority " << priority << " beyond " << count << " tracks");
        return E_INVALIDARG;
    }
    // The list entry and the back pointer change under one lock, so a node with a parent is always
    // found in that parent's list.
    m_children.insert(m_children.begin() + priority, child);
    child->m_parent = this;
    held.Detach(); // now the composition's reference
    return S_OK;
}

HRESULT TimelineNode::VTrackGetCount(long* count)
{
    if (!count)
        return E_POINTER;
    std::lock_guard lock(m_shared->lock);
    *count = static_cast<long>(m_children.size());
    return S_OK;
}

HRESULT TimelineNode::GetVTrack(IAMTimelineObj**, long) { return Com::NotImplemented("GetVTrack"); }
HRESULT TimelineNode::VTrackSwapPriorities(long, long) { return Com::NotImplemented("VTrackSwapPriorities"); }

// --- tracks ---

bool TimelineNode::OverlapsOnTrackLocked(const TimelineNode& track, REFERENCE_TIME start, REFERENCE_TIME stop,
                                         const TimelineNode* except) const
{
    // Spans are half-open, so neighbours may touch: [0, 10) and [10, 20) do not overlap, while [0,
    // 10) and [9, 20) do. An empty span strictly inside another one still counts as an overlap.
    return std::any_of(track.m_children.begin(), track.m_children.end(), [&](const TimelineNode* other) {
        return other != except && start < other->m_stop && other->m_start < stop;
    });
}

HRESULT TimelineNode::SrcAdd(IAMTimelineObj* source)
{
    if (!source)
        return E_POINTER;
    TimelineNode* child = NodeOf(source);
    if (!child)
        return E_INVALIDARG;
    // Same ownership as in VTrackInsBefore: an early return releases the child only after the lock
    // is free, and Detach hands the reference to the track.
    CComPtr<IAMTimelineObj> held;
    held.Attach(static_cast<IAMTimelineObj*>(child));
    if (child->m_type != TIMELINE_MAJOR_TYPE_SOURCE || child->m_shared != m_shared)
        return E_INVALIDARG;
    std::lock_guard lock(m_shared->lock);
    if (child->Placed())
        return E_INVALIDARG;
    if (OverlapsOnTrackLocked(*this, child->m_start, child->m_stop, nullptr)) {
        LOG4CXX_WARN(TimelineNodeLog(), "SrcAdd(): [" << child->m_start << ", " << child->m_stop
                                             << ") overlaps a source on the track");
        return E_INVALIDARG;
    }
    // Goes in before the first source that starts later: with starts 0 and 20 on the track, a
    // source starting at 10 lands at index 1. Without a later one it is appended, and equal starts
    // keep the order in which they were added.
    const auto at = std::find_if(m_children.begin(), m_children.end(),
                                 [&](const TimelineNode* other) { return other->m_start > child->m_start; });
    m_children.insert(at, child);
    child->m_parent = this;
    held.Detach();
    return S_OK;
}

HRESULT TimelineNode::GetSourcesCount(long* count)
{
    if (!count)
        return E_POINTER;
    std::lock_guard lock(m_shared->lock);
    *count = static_cast<long>(m_children.size());
    return S_OK;
}

HRESULT TimelineNode::AreYouBlank(long* blank)
{
    if (!blank)
        return E_POINTER;
    std::lock_guard lock(m_shared->lock);
    *blank = m_children.empty() ? TRUE : FALSE;
    return S_OK;
}

// --- tracks and compositions in a composition ---

HRESULT TimelineNode::TrackGetPriority(long* priority)
{
    if (!priority)
        return E_POINTER;
    std::lock_guard lock(m_shared->lock);
    *priority = -1;
    if (!m_parent)
        return S_OK;
    const auto& siblings = m_parent->m_children;
    *priority = static_cast<long>(std::find(siblings.begin(), siblings.end(), this) - siblings.begin());
    return S_OK;
}

// There is nothing to mark, because each Snapshot reads the nodes afresh.
HRESULT TimelineNode::SetTrackDirty() { return S_OK; }

// --- sources ---

HRESULT TimelineNode::GetMediaTimes(REFERENCE_TIME* start, REFERENCE_TIME* stop)
{
    if (!start || !stop)
        return E_POINTER;
    std::lock_guard lock(m_shared->lock);
    *start = m_mediaStart;
    *stop = m_mediaStop;
    return S_OK;
}

HRESULT TimelineNode::SetMediaTimes(REFERENCE_TIME start, REFERENCE_TIME stop)
{
    // Equal times are allowed and give a still frame in MediaTimeAt.
    if (start < 0 || stop < start) {
        LOG4CXX_WARN(TimelineNodeLog(), "SetMediaTimes(): [" << start << ", " << stop << ") is not a media span");
        return E_INVALIDARG;
    }
    std::lock_guard lock(m_shared->lock);
    m_mediaStart = start;
    m_mediaStop = stop;
    return S_OK;
}

HRESULT TimelineNode::GetMediaName(BSTR* name)
{
    if (!name)
        return E_POINTER;
    std::lock_guard lock(m_shared->lock);
    *name = SysAllocString(m_mediaName.c_str());
    return *name ? S_OK : E_OUTOFMEMORY;
}

HRESULT TimelineNode::SetMediaName(BSTR name)
{
    std::lock_guard lock(m_shared->lock);
    m_mediaName = name ? std::wstring(name, SysStringLen(name)) : std::wstring();
    return S_OK;
}

HRESULT TimelineNode::GetMediaLength(REFERENCE_TIME* length) { return ReadLocked(length, m_mediaLength); }

HRESULT TimelineNode::SetMediaLength(REFERENCE_TIME length)
{
    if (length < 0)
        return E_INVALIDARG;
    std::lock_guard lock(m_shared->lock);
    m_mediaLength = length;
    return S_OK;
}

HRESULT TimelineNode::GetStretchMode(int* mode) { return ReadLocked(mode, m_stretchMode); }

HRESULT TimelineNode::SetStretchMode(int mode)
{
    // The range check relies on the RESIZEF constants being consecutive between these two.
    if (mode < RESIZEF_STRETCH || mode > RESIZEF_PRESERVEASPECTRATIO_NOLETTERBOX)
        return E_INVALIDARG;
    std::lock_guard lock(m_shared->lock);
    m_stretchMode = mode;
    return S_OK;
}

HRESULT TimelineNode::GetStreamNumber(long* stream) { return ReadLocked(stream, m_streamNumber); }

HRESULT TimelineNode::SetStreamNumber(long stream)
{
    if (stream < 0)
        return E_INVALIDARG;
    std::lock_guard lock(m_shared->lock);
    m_streamNumber = stream;
    return S_OK;
}

// --- the plan ---

REFERENCE_TIME TimelineNode::LargestStopLocked() const
{
    // Only sources contribute their stop; times set on tracks, compositions or groups are ignored.
    // A group whose sources stop at 50, 80 and 60 yields 80, and an empty one yields 0.
    REFERENCE_TIME largest = m_type == TIMELINE_MAJOR_TYPE_SOURCE ? m_stop : 0;
    for (const TimelineNode* child : m_children)
        largest = std::max(largest, child->LargestStopLocked());
    return largest;
}

// Walks depth first with one layer counter shared by the whole group. A track uses up one layer
// even when it is empty, and a composition uses none of its own: track A, a composition of B and
// C, then track D get layers 0, 1, 2 and 3. Source times are copied as they are, without any
// offset from enclosing compositions.
void TimelineNode::PlanLocked(PlanGroup& group, int& layer, std::vector<SetterHold>& setters) const
{
    if (m_type == TIMELINE_MAJOR_TYPE_TRACK) {
        for (const TimelineNode* child : m_children) {
            PlanSource source;
            source.start = child->m_start;
            source.stop = child->m_stop;
            source.mediaStart = child->m_mediaStart;
            source.mediaStop = child->m_mediaStop;
            source.mediaLength = child->m_mediaLength;
            source.name = child->m_mediaName;
            source.subObject = child->m_subObject;
            // Copies only the shared hold, so the setter itself is not called under the lock. A
            // null is pushed too, which keeps this list in step with group.sources for the
            // caller's index matching.
            setters.push_back(child->m_setter);
            source.stretchMode = child->m_stretchMode;
            source.layer = layer;
            group.sources.push_back(std::move(source));
        }
        ++layer;
        return;
    }
    for (const TimelineNode* child : m_children)
        child->PlanLocked(group, layer, setters);
}

void TimelineNode::FillGroupPlanLocked(PlanGroup& group, std::vector<SetterHold>& setters) const
{
    // Without a media type, or if copying it fails, isVideo stays false, and PlanGroup::ShownAt
    // then returns null for every time.
    if (m_hasMediaType && SUCCEEDED(CopyMediaType(&group.mediaType, &m_mediaType)))
        group.isVideo = IsEqualGUID(m_mediaType.majortype, MEDIATYPE_Video);
    group.grid = FrameGrid(m_rate);
    group.duration = LargestStopLocked();
    // Layers start again at 0 for each group, so they compare only within one group.
    int layer = 0;
    PlanLocked(group, layer, setters);
}

} // namespace Des
