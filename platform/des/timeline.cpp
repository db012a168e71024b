/*
 * Implements the top-level timeline object, which creates nodes, owns a list of groups and turns
 * the tree into a plan that can be read without the lock. CreateEmptyNode hands each new node the
 * same shared lock, AddGroup accepts a group only if it carries that lock, and the duration and
 * Snapshot calls walk the accepted groups under it. The lock is a plain std::mutex, so code
 * holding it must not drop what may be a node's last reference, since a node's destructor locks it
 * again. Plan readers start at TimelinePlan::Snapshot and then query each PlanGroup by time.
 */
#include "platform/des/timeline.h"

#include "platform/dshow/dshow_base.h"

#include <log4cxx/logger.h>

#include <algorithm>

namespace Des {
namespace {

log4cxx::LoggerPtr TimelineLog() { return log4cxx::Logger::getLogger("Des.Timeline"); }

} // namespace

Timeline::Timeline(IUnknown* outer) : UnknownImpl(outer), m_shared(std::make_shared<TimelineShared>()) {}

Timeline::~Timeline()
{
    // The list is emptied under the lock but released after it, because the last Release of a
    // group runs ~TimelineNode, which takes the same lock. A group still held elsewhere survives,
    // and its own shared_ptr keeps the lock alive.
    std::vector<TimelineNode*> groups;
    {
        std::lock_guard lock(m_shared->lock);
        groups.swap(m_groups);
        for (TimelineNode* group : groups)
            group->SetInTimeline(false);
    }
    for (TimelineNode* group : groups)
        static_cast<IAMTimelineObj*>(group)->Release();
}

void* Timeline::FindInterface(REFIID iid)
{
    if (IsEqualIID(iid, IID_IAMTimeline))
        return static_cast<IAMTimeline*>(this);
    if (IsEqualIID(iid, Com::IidOf<ITimelineSelf>()))
        return static_cast<ITimelineSelf*>(this);
    return nullptr;
}

HRESULT Timeline::CreateEmptyNode(IAMTimelineObj** node, TIMELINE_MAJOR_TYPE type)
{
    if (!node)
        return E_POINTER;
    *node = nullptr;
    switch (type) {
    case TIMELINE_MAJOR_TYPE_COMPOSITE:
    case TIMELINE_MAJOR_TYPE_TRACK:
    case TIMELINE_MAJOR_TYPE_SOURCE:
    case TIMELINE_MAJOR_TYPE_GROUP:
        return Com::CreateInstance<TimelineNode>(node, m_shared, type);
    case TIMELINE_MAJOR_TYPE_TRANSITION:
        return Com::NotImplemented("CreateEmptyNode(transition)");
    case TIMELINE_MAJOR_TYPE_EFFECT:
        return Com::NotImplemented("CreateEmptyNode(effect)");
    }
    LOG4CXX_WARN(TimelineLog(), "CreateEmptyNode(): no node type " << static_cast<int>(type));
    return E_INVALIDARG;
}

HRESULT Timeline::AddGroup(IAMTimelineObj* group)
{
    if (!group)
        return E_POINTER;
    TimelineNode* node = NodeOf(group);
    if (!node)
        return E_INVALIDARG;
    // Takes over the reference from NodeOf. Being declared before the lock guard, it is destroyed
    // after it, so an early return releases the node with the lock already free.
    CComPtr<IAMTimelineObj> held;
    held.Attach(static_cast<IAMTimelineObj*>(node));
    if (node->Type() != TIMELINE_MAJOR_TYPE_GROUP || node->Shared() != m_shared) {
        LOG4CXX_WARN(TimelineLog(), "AddGroup(): not a group of this timeline");
        return E_INVALIDARG;
    }
    std::lock_guard lock(m_shared->lock);
    if (node->Placed())
        return E_INVALIDARG;
    node->SetInTimeline(true);
    m_groups.push_back(node);
    held.Detach();
    return S_OK;
}

HRESULT Timeline::GetGroupCount(long* count)
{
    if (!count)
        return E_POINTER;
    std::lock_guard lock(m_shared->lock);
    *count = static_cast<long>(m_groups.size());
    return S_OK;
}

HRESULT Timeline::GetGroup(IAMTimelineObj** group, long index)
{
    if (!group)
        return E_POINTER;
    *group = nullptr;
    std::lock_guard lock(m_shared->lock);
    if (index < 0 || index >= static_cast<long>(m_groups.size()))
        return E_INVALIDARG;
    *group = m_groups[index];
    (*group)->AddRef();
    return S_OK;
}

HRESULT Timeline::GetDuration(REFERENCE_TIME* duration)
{
    if (!duration)
        return E_POINTER;
    std::lock_guard lock(m_shared->lock);
    REFERENCE_TIME largest = 0;
    for (const TimelineNode* group : m_groups)
        largest = std::max(largest, group->LargestStopLocked());
    *duration = largest;
    return S_OK;
}

HRESULT Timeline::GetDuration2(double* seconds)
{
    if (!seconds)
        return E_POINTER;
    REFERENCE_TIME duration = 0;
    // GetDuration takes the lock itself, so it must not be held here. With UNITS at 10,000,000 per
    // second, a duration of 25,000,000 gives 2.5.
    GetDuration(&duration);
    *seconds = static_cast<double>(duration) / UNITS;
    return S_OK;
}

HRESULT Timeline::RemGroupFromList(IAMTimelineObj*) { return Com::NotImplemented("RemGroupFromList"); }
HRESULT Timeline::ClearAllGroups() { return Com::NotImplemented("ClearAllGroups"); }
HRESULT Timeline::SetDefaultFPS(double) { return Com::NotImplemented("SetDefaultFPS"); }
HRESULT Timeline::GetDefaultFPS(double*) { return Com::NotImplemented("GetDefaultFPS"); }

HRESULT Timeline::Snapshot(std::shared_ptr<const TimelinePlan>& plan)
{
    auto made = std::make_shared<TimelinePlan>();
    // One entry per group and, inside it, one per source, in the plan's order, so [g][s] finds the
    // matching source below. It is declared outside the locked block, so a hold that has become
    // the last one is also dropped after unlocking.
    std::vector<std::vector<SetterHold>> setters;
    {
        std::lock_guard lock(m_shared->lock);
        for (const TimelineNode* group : m_groups) {
            auto planned = std::make_unique<PlanGroup>();
            group->FillGroupPlanLocked(*planned, setters.emplace_back());
            made->duration = std::max(made->duration, planned->duration);
            made->groups.push_back(std::move(planned));
        }
    }
    // The plan's own references, taken outside the lock.
    for (std::size_t g = 0; g < setters.size(); ++g)
        for (std::size_t s = 0; s < setters[g].size(); ++s)
            if (setters[g][s])
                made->groups[g]->sources[s].propertySetter = setters[g][s]->p;
    plan = std::move(made);
    return S_OK;
}

// --- the plan ---

PlanGroup::~PlanGroup() { FreeMediaType(mediaType); }

const PlanSource* PlanGroup::ShownAt(REFERENCE_TIME t) const
{
    if (!isVideo)
        return nullptr;
    const PlanSource* shown = nullptr;
    // With >= a later source wins a tie. If sources on layers 0 and 2 are both active at t, the
    // one on layer 2 is returned.
    for (const PlanSource& source : sources)
        if (source.ActiveAt(t) && (!shown || source.layer >= shown->layer))
            shown = &source;
    return shown;
}

std::vector<const PlanSource*> PlanGroup::ActiveAt(REFERENCE_TIME t) const
{
    std::vector<const PlanSource*> active;
    for (const PlanSource& source : sources)
        if (source.ActiveAt(t))
            active.push_back(&source);
    return active;
}

HRESULT TimelinePlan::Snapshot(IAMTimeline* timeline, std::shared_ptr<const TimelinePlan>& plan)
{
    // Cleared first, so a failed call leaves the caller with null and not an older plan.
    plan.reset();
    if (!timeline)
        return E_POINTER;
    CComPtr<ITimelineSelf> self;
    if (FAILED(timeline->QueryInterface(Com::IidOf<ITimelineSelf>(), reinterpret_cast<void**>(&self))))
        return E_INVALIDARG;
    return self->Snapshot(plan);
}

} // namespace Des
