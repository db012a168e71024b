#pragma once
// The timeline's objects: the timeline and its nodes (groups, compositions,
// tracks, sources). All nodes of one timeline share its lock; a parent holds
// a reference on each child, a child only points back at its parent.

#include "platform/com/comptr.h"
#include "platform/com/object.h"
#include "platform/des/des.h"
#include "platform/des/frame_grid.h"
#include "platform/des/timeline_plan.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Des {

struct TimelineShared {
    std::mutex lock;
};

// A node's reference on its property setter. Copies are taken under the
// timeline lock; the setter itself is called (AddRef, Release) only outside
// it, since a setter may call back into the timeline.
using SetterHold = std::shared_ptr<const CComPtr<IPropertySetter>>;

class TimelineNode;

// Reaches the implementation behind an interface of this layer.
struct ITimelineNodeSelf : IUnknown {
    virtual TimelineNode* Self() = 0;

protected:
    ~ITimelineNodeSelf() = default;
};

struct ITimelineSelf : IUnknown {
    virtual HRESULT Snapshot(std::shared_ptr<const TimelinePlan>& plan) = 0;

protected:
    ~ITimelineSelf() = default;
};

} // namespace Des

COM_DECLARE_IID(Des::ITimelineNodeSelf, "{5B0E2A41-7C3D-4E8F-9A61-2D4F6B8C0E13}")
COM_DECLARE_IID(Des::ITimelineSelf, "{5B0E2A42-7C3D-4E8F-9A61-2D4F6B8C0E13}")

namespace Des {

class TimelineNode : public Com::UnknownImpl,
                     public IAMTimelineObj,
                     public IAMTimelineGroup,
                     public IAMTimelineComp,
                     public IAMTimelineTrack,
                     public IAMTimelineVirtualTrack,
                     public IAMTimelineSrc,
                     public ITimelineNodeSelf {
public:
    static constexpr bool kAggregatable = false;
    TimelineNode(IUnknown* outer, std::shared_ptr<TimelineShared> shared, TIMELINE_MAJOR_TYPE type);
    ~TimelineNode() override;

    // IAMTimelineObj
    HRESULT STDMETHODCALLTYPE GetStartStop(REFERENCE_TIME* start, REFERENCE_TIME* stop) override;
    HRESULT STDMETHODCALLTYPE SetStartStop(REFERENCE_TIME start, REFERENCE_TIME stop) override;
    HRESULT STDMETHODCALLTYPE GetSubObjectGUID(GUID* clsid) override;
    HRESULT STDMETHODCALLTYPE SetSubObjectGUID(GUID clsid) override;
    HRESULT STDMETHODCALLTYPE GetPropertySetter(IPropertySetter** setter) override;
    HRESULT STDMETHODCALLTYPE SetPropertySetter(IPropertySetter* setter) override;
    HRESULT STDMETHODCALLTYPE FixTimes(REFERENCE_TIME* start, REFERENCE_TIME* stop) override;
    HRESULT STDMETHODCALLTYPE GetTimelineType(TIMELINE_MAJOR_TYPE* type) override;
    HRESULT STDMETHODCALLTYPE GetTimelineNoRef(IAMTimeline** timeline) override;
    HRESULT STDMETHODCALLTYPE GetGroupIBelongTo(IAMTimelineObj** group) override;
    HRESULT STDMETHODCALLTYPE RemoveAll() override;

    // IAMTimelineGroup
    HRESULT STDMETHODCALLTYPE SetMediaType(AM_MEDIA_TYPE* type) override;
    HRESULT STDMETHODCALLTYPE GetMediaType(AM_MEDIA_TYPE* type) override;
    HRESULT STDMETHODCALLTYPE SetOutputFPS(double fps) override;
    HRESULT STDMETHODCALLTYPE GetOutputFPS(double* fps) override;
    HRESULT STDMETHODCALLTYPE SetGroupName(BSTR name) override;
    HRESULT STDMETHODCALLTYPE GetGroupName(BSTR* name) override;

    // IAMTimelineComp
    HRESULT STDMETHODCALLTYPE VTrackInsBefore(IAMTimelineObj* node, long priority) override;
    HRESULT STDMETHODCALLTYPE VTrackGetCount(long* count) override;
    HRESULT STDMETHODCALLTYPE GetVTrack(IAMTimelineObj** node, long priority) override;
    HRESULT STDMETHODCALLTYPE VTrackSwapPriorities(long first, long second) override;

    // IAMTimelineTrack
    HRESULT STDMETHODCALLTYPE SrcAdd(IAMTimelineObj* source) override;
    HRESULT STDMETHODCALLTYPE GetSourcesCount(long* count) override;
    HRESULT STDMETHODCALLTYPE AreYouBlank(long* blank) override;

    // IAMTimelineVirtualTrack
    HRESULT STDMETHODCALLTYPE TrackGetPriority(long* priority) override;
    HRESULT STDMETHODCALLTYPE SetTrackDirty() override;

    // IAMTimelineSrc
    HRESULT STDMETHODCALLTYPE GetMediaTimes(REFERENCE_TIME* start, REFERENCE_TIME* stop) override;
    HRESULT STDMETHODCALLTYPE SetMediaTimes(REFERENCE_TIME start, REFERENCE_TIME stop) override;
    HRESULT STDMETHODCALLTYPE GetMediaName(BSTR* name) override;
    HRESULT STDMETHODCALLTYPE SetMediaName(BSTR name) override;
    HRESULT STDMETHODCALLTYPE GetMediaLength(REFERENCE_TIME* length) override;
    HRESULT STDMETHODCALLTYPE SetMediaLength(REFERENCE_TIME length) override;
    HRESULT STDMETHODCALLTYPE GetStretchMode(int* mode) override;
    HRESULT STDMETHODCALLTYPE SetStretchMode(int mode) override;
    HRESULT STDMETHODCALLTYPE GetStreamNumber(long* stream) override;
    HRESULT STDMETHODCALLTYPE SetStreamNumber(long stream) override;

    TimelineNode* Self() override { return this; }

    // Under the shared lock:
    TIMELINE_MAJOR_TYPE Type() const { return m_type; }
    const std::shared_ptr<TimelineShared>& Shared() const { return m_shared; }
    bool Placed() const { return m_parent || m_inTimeline; }
    void SetInTimeline(bool in) { m_inTimeline = in; }
    const TimelineNode* GroupLocked() const;
    REFERENCE_TIME LargestStopLocked() const;
    // Appends this node's sources, layered from *layer up, to group, and
    // their setters to setters (one per source, null for none); the caller
    // puts the setters into the plan after the lock.
    void PlanLocked(PlanGroup& group, int& layer, std::vector<SetterHold>& setters) const;
    void FillGroupPlanLocked(PlanGroup& group, std::vector<SetterHold>& setters) const;

protected:
    void* FindInterface(REFIID iid) override;

private:
    bool IsComposition() const { return m_type == TIMELINE_MAJOR_TYPE_GROUP || m_type == TIMELINE_MAJOR_TYPE_COMPOSITE; }
    bool OverlapsOnTrackLocked(const TimelineNode& track, REFERENCE_TIME start, REFERENCE_TIME stop,
                               const TimelineNode* except) const;
    void ReleaseChildren();
    // *out = value under the lock; E_POINTER for a null out.
    template <class T>
    HRESULT ReadLocked(T* out, const T& value) const
    {
        if (!out)
            return E_POINTER;
        std::lock_guard lock(m_shared->lock);
        *out = value;
        return S_OK;
    }

    const std::shared_ptr<TimelineShared> m_shared;
    const TIMELINE_MAJOR_TYPE m_type;
    REFERENCE_TIME m_start = 0, m_stop = 0;
    GUID m_subObject{};
    SetterHold m_setter;
    TimelineNode* m_parent = nullptr;
    bool m_inTimeline = false;
    std::vector<TimelineNode*> m_children; // each holds a reference; bottom first

    // Groups.
    AM_MEDIA_TYPE m_mediaType{};
    bool m_hasMediaType = false;
    double m_rate = FrameGrid::kDefaultRate;
    std::wstring m_groupName;

    // Sources.
    REFERENCE_TIME m_mediaStart = 0, m_mediaStop = 0, m_mediaLength = 0;
    std::wstring m_mediaName;
    int m_stretchMode = RESIZEF_STRETCH;
    long m_streamNumber = 0;
};

class Timeline : public Com::UnknownImpl, public IAMTimeline, public ITimelineSelf {
public:
    static constexpr bool kAggregatable = false;
    explicit Timeline(IUnknown* outer);
    ~Timeline() override;

    HRESULT STDMETHODCALLTYPE CreateEmptyNode(IAMTimelineObj** node, TIMELINE_MAJOR_TYPE type) override;
    HRESULT STDMETHODCALLTYPE AddGroup(IAMTimelineObj* group) override;
    HRESULT STDMETHODCALLTYPE GetGroupCount(long* count) override;
    HRESULT STDMETHODCALLTYPE GetGroup(IAMTimelineObj** group, long index) override;
    HRESULT STDMETHODCALLTYPE GetDuration(REFERENCE_TIME* duration) override;
    HRESULT STDMETHODCALLTYPE GetDuration2(double* seconds) override;
    HRESULT STDMETHODCALLTYPE RemGroupFromList(IAMTimelineObj* group) override;
    HRESULT STDMETHODCALLTYPE ClearAllGroups() override;
    HRESULT STDMETHODCALLTYPE SetDefaultFPS(double fps) override;
    HRESULT STDMETHODCALLTYPE GetDefaultFPS(double* fps) override;

    HRESULT Snapshot(std::shared_ptr<const TimelinePlan>& plan) override;

protected:
    void* FindInterface(REFIID iid) override;

private:
    std::shared_ptr<TimelineShared> m_shared;
    std::vector<TimelineNode*> m_groups; // each holds a reference
};

// The implementation behind an interface of this layer's nodes, with a
// reference the caller releases; null for foreign objects.
TimelineNode* NodeOf(IUnknown* object);

// Whether a group may take this media type.
bool IsValidGroupType(const AM_MEDIA_TYPE* type);

} // namespace Des
