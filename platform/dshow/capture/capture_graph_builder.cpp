// The capture graph builder: holds a graph and finds interfaces on a filter,
// its pins and the filters around it.

#include "platform/dshow/capture/capture_internal.h"

#include "platform/com/not_implemented.h"
#include "platform/com/object.h"

#include <log4cxx/logger.h>

#include <set>

namespace DShow::Capture {
namespace {

// Answers interface queries for a capture graph by searching outward from a filter. The pin
// helpers read direction, category and major type through the pins' own COM interfaces, and
// Neighbours follows connections to collect the filters on one side. FindInterface combines them:
// matching output pins first, then the filter itself, then its upstream and downstream neighbours.
// The graph that the builder holds is only stored and handed out; the search relies on pin
// connections alone.
log4cxx::LoggerPtr CaptureGraphBuilderLog() { return log4cxx::Logger::getLogger("DShow.Capture.GraphBuilder"); }

// Calls visit for the pins in enumeration order until it returns true, so true means stop and not
// success. The pin's reference ends with each round; a visitor that wants to keep a pin must take
// its own.
template <class Visit>
void ForEachPin(IBaseFilter* filter, Visit visit)
{
    CComPtr<IEnumPins> pins;
    if (FAILED(filter->EnumPins(&pins)) || !pins)
        return;
    for (;;) {
        CComPtr<IPin> pin;
        ULONG fetched = 0;
        // Anything but S_OK ends the walk, which covers both the end of the list and an enumerator
        // that has gone out of date because the pins changed.
        if (pins->Next(1, &pin, &fetched) != S_OK || !pin)
            return;
        if (visit(pin.p))
            return;
    }
}

PIN_DIRECTION DirectionOf(IPin* pin)
{
    // The preset value is what callers see if the query fails, so such a pin counts as an input.
    PIN_DIRECTION direction = PINDIR_INPUT;
    pin->QueryDirection(&direction);
    return direction;
}

// A pin without IKsPropertySet has no category and never matches. The returned size is checked
// too, so a short answer isn't compared as a GUID.
bool HasCategory(IPin* pin, REFGUID category)
{
    CComPtr<IKsPropertySet> properties;
    if (FAILED(pin->QueryInterface(IID_IKsPropertySet, reinterpret_cast<void**>(&properties))))
        return false;
    GUID found = GUID_NULL;
    DWORD returned = 0;
    return SUCCEEDED(properties->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &found, sizeof found,
                                     &returned)) &&
           returned == sizeof found && IsEqualGUID(found, category);
}

// A connected pin is judged by its connection's type alone; the types it could offer otherwise are
// enumerated only while it is unconnected.
bool OffersMajor(IPin* pin, REFGUID major)
{
    AM_MEDIA_TYPE connected{};
    if (SUCCEEDED(pin->ConnectionMediaType(&connected))) {
        const bool same = IsEqualGUID(connected.majortype, major);
        // The connection type is a copy whose format block belongs to the caller, so it is freed
        // before either result is returned.
        FreeMediaType(connected);
        return same;
    }
    CComPtr<IEnumMediaTypes> types;
    if (FAILED(pin->EnumMediaTypes(&types)) || !types)
        return false;
    for (;;) {
        AM_MEDIA_TYPE* type = nullptr;
        ULONG fetched = 0;
        if (types->Next(1, &type, &fetched) != S_OK || !type)
            return false;
        const bool same = IsEqualGUID(type->majortype, major);
        // An enumerated type is allocated as a whole, structure and format block, hence
        // DeleteMediaType here and FreeMediaType above.
        DeleteMediaType(type);
        if (same)
            return true;
    }
}

// The filter on the other side of a connected pin.
CComPtr<IBaseFilter> PeerFilter(IPin* pin)
{
    CComPtr<IPin> peer;
    CComPtr<IBaseFilter> filter;
    if (SUCCEEDED(pin->ConnectedTo(&peer)) && peer) {
        PIN_INFO info{};
        // QueryPinInfo returns pFilter with a reference already added. Attach takes that one over;
        // an assignment would add a second and leak the filter.
        if (SUCCEEDED(peer->QueryPinInfo(&info)))
            filter.Attach(info.pFilter);
    }
    return filter;
}

// Filters reached from start through connected pins of one direction, nearest first.
std::vector<CComPtr<IBaseFilter>> Neighbours(IBaseFilter* start, PIN_DIRECTION through)
{
    // A breadth-first walk: with A feeding B feeding C, starting at C through input pins gives B,
    // then A. The start is never part of the result.
    std::vector<CComPtr<IBaseFilter>> found;
    // Seeding the set with start and testing each insert lets the walk end on loops and lists a
    // filter once even when several pins lead to it. The raw pointers stay valid because queue
    // holds a reference to each.
    std::set<IBaseFilter*> seen{start};
    std::vector<CComPtr<IBaseFilter>> queue{CComPtr<IBaseFilter>(start)};
    // Runs by index because the visitor appends to queue while it is being walked, which would
    // invalidate iterators.
    for (size_t i = 0; i < queue.size(); ++i) {
        ForEachPin(queue[i].p, [&](IPin* pin) {
            if (DirectionOf(pin) != through)
                return false;
            CComPtr<IBaseFilter> peer = PeerFilter(pin);
            if (peer && seen.insert(peer.p).second) {
                found.push_back(peer);
                queue.push_back(peer);
            }
            // False keeps the enumeration going, as every pin may lead to another filter.
            return false;
        });
    }
    return found;
}

class CaptureGraphBuilder : public Com::UnknownImpl, public ICaptureGraphBuilder2 {
public:
    static constexpr bool kAggregatable = false;
    explicit CaptureGraphBuilder(IUnknown* outer) : UnknownImpl(outer) {}

    HRESULT STDMETHODCALLTYPE SetFiltergraph(IGraphBuilder* graph) override
    {
        if (!graph)
            return E_POINTER;
        // The graph can be set once; a second call fails, even with the same graph.
        if (m_graph)
            return E_UNEXPECTED;
        m_graph = graph;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetFiltergraph(IGraphBuilder** graph) override
    {
        if (!graph)
            return E_POINTER;
        *graph = m_graph;
        if (!m_graph)
            return E_UNEXPECTED;
        // The raw pointer was copied without a reference, and the caller is to release what it
        // gets.
        m_graph.p->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetOutputFileName(const GUID*, LPCOLESTR, IBaseFilter**, IFileSinkFilter**) override
    {
        return Com::NotImplemented("ICaptureGraphBuilder2::SetOutputFileName");
    }
    HRESULT STDMETHODCALLTYPE FindInterface(const GUID* category, const GUID* type, IBaseFilter* filter, REFIID iid,
                                            void** object) override;
    HRESULT STDMETHODCALLTYPE RenderStream(const GUID*, const GUID*, IUnknown*, IBaseFilter*, IBaseFilter*) override
    {
        return Com::NotImplemented("ICaptureGraphBuilder2::RenderStream");
    }
    HRESULT STDMETHODCALLTYPE ControlStream(const GUID*, const GUID*, IBaseFilter*, REFERENCE_TIME*, REFERENCE_TIME*,
                                            WORD, WORD) override
    {
        return Com::NotImplemented("ICaptureGraphBuilder2::ControlStream");
    }
    HRESULT STDMETHODCALLTYPE AllocCapFile(LPCOLESTR, ULONGLONG) override
    {
        return Com::NotImplemented("ICaptureGraphBuilder2::AllocCapFile");
    }
    HRESULT STDMETHODCALLTYPE CopyCaptureFile(LPOLESTR, LPOLESTR, int, IAMCopyCaptureFileProgress*) override
    {
        return Com::NotImplemented("ICaptureGraphBuilder2::CopyCaptureFile");
    }
    HRESULT STDMETHODCALLTYPE FindPin(IUnknown*, PIN_DIRECTION, const GUID*, const GUID*, BOOL, int, IPin**) override
    {
        return Com::NotImplemented("ICaptureGraphBuilder2::FindPin");
    }

protected:
    // The lookup by which the COM base finds the object's interfaces, an overload unrelated to the
    // five-argument search of the same name.
    void* FindInterface(REFIID iid) override
    {
        return IsEqualIID(iid, IID_ICaptureGraphBuilder2) ? static_cast<ICaptureGraphBuilder2*>(this) : nullptr;
    }

private:
    CComPtr<IGraphBuilder> m_graph;
};

// LOOK_UPSTREAM_ONLY and LOOK_DOWNSTREAM_ONLY are directions passed in place of a category. They
// skip the pin search, and type then has no effect.
HRESULT STDMETHODCALLTYPE CaptureGraphBuilder::FindInterface(const GUID* category, const GUID* type,
                                                             IBaseFilter* filter, REFIID iid, void** object)
{
    if (!filter || !object)
        return E_POINTER;
    *object = nullptr;
    // A successful query leaves the referenced interface in object, so the search must stop at the
    // first success; another one would overwrite that pointer and leak it.
    auto ask = [&](IUnknown* candidate) { return SUCCEEDED(candidate->QueryInterface(iid, object)); };

    // Without a category the search stays local: the filter, then its pins of both directions, and
    // no neighbours.
    if (!category) {
        if (ask(filter))
            return S_OK;
        bool found = false;
        ForEachPin(filter, [&](IPin* pin) { return found = ask(pin); });
        return found ? S_OK : E_NOINTERFACE;
    }
    const bool upOnly = IsEqualGUID(*category, LOOK_UPSTREAM_ONLY);
    const bool downOnly = IsEqualGUID(*category, LOOK_DOWNSTREAM_ONLY);
    if (!upOnly && !downOnly) {
        bool found = false;
        ForEachPin(filter, [&](IPin* pin) {
            if (DirectionOf(pin) != PINDIR_OUTPUT || !HasCategory(pin, *category) || (type && !OffersMajor(pin, *type)))
                return false;
            // The assignment both records the hit and ends the walk. A pin that matches but lacks
            // the interface returns false, so the next matching pin gets its turn.
            return found = ask(pin);
        });
        if (found)
            return S_OK;
    }
    // Reached also when a category was given and no pin answered, so the category narrows the pin
    // search but doesn't limit the overall result.
    if (ask(filter))
        return S_OK;
    // Upstream filters are asked before downstream ones, so if both sides have the interface, the
    // upstream one wins. Only the filters are asked here, not their pins.
    if (!downOnly)
        for (const CComPtr<IBaseFilter>& upstream : Neighbours(filter, PINDIR_INPUT))
            if (ask(upstream.p))
                return S_OK;
    if (!upOnly)
        for (const CComPtr<IBaseFilter>& downstream : Neighbours(filter, PINDIR_OUTPUT))
            if (ask(downstream.p))
                return S_OK;
    LOG4CXX_DEBUG(CaptureGraphBuilderLog(), "FindInterface(): nothing answers the interface");
    return E_NOINTERFACE;
}

} // namespace

HRESULT CreateCaptureGraphBuilder(IUnknown* outer, REFIID iid, void** object)
{
    return Com::CreateInstance<CaptureGraphBuilder>(outer, iid, object);
}

} // namespace DShow::Capture
