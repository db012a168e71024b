/*
 * Lets a test run a graph step against an in-memory timeline and then inspect what the step did. A
 * Timeline and the Nodes it creates share one Script by reference, so noted calls from different
 * objects land in one list in the order they were made. Creating a node gives the timeline's list
 * one reference. AddGroup, VTrackInsBefore and SrcAdd add a counted hold, and whatever is left
 * over belongs to the step. Check NoReferenceLeft once the step's own pointers are gone. Declare
 * the Script before the Timeline so that it outlives it.
 */
#pragma once
// Editing-services objects for the graph step tests: a timeline whose nodes
// answer every interface of their kind, note each call, fail the one call a
// test names, and count their references.

#include "timeline/errors/timeline_error_list.h"

#include "platform/com/comptr.h"
#include "platform/des/des.h"

#include <atomic>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace DesDoubles {

// The calls made so far and the one that answers E_FAIL ("SetMediaType",
// "QueryInterface IAMTimelineGroup", ...).
struct Script {
    // Compared with the whole noted text, arguments included: "VTrackInsBefore 0" matches an
    // insertion at priority 0, while "VTrackInsBefore" alone matches nothing.
    std::string failing;
    std::vector<std::string> calls;

    // Notes the name before comparing it, so the failing call is in the list too. Every later call
    // with the same name fails as well, not just the first.
    HRESULT Call(const std::string& name)
    {
        calls.push_back(name);
        return name == failing ? E_FAIL : S_OK;
    }
};

// One class carries all five interfaces, and the type given at construction decides which of them
// QueryInterface hands out. A new node has a count of zero, so whoever makes it must take a
// reference before passing it on.
class Node final : public IAMTimelineObj,
                   public IAMTimelineGroup,
                   public IAMTimelineComp,
                   public IAMTimelineTrack,
                   public IAMTimelineSrc {
public:
    Node(Script& script, TIMELINE_MAJOR_TYPE type) : type(type), m_script(script) {}
    // Gives back the holds taken in Adopt. A child with no other reference is deleted here, which
    // in turn drops its own children.
    ~Node()
    {
        for (Node* child : children)
            child->Drop();
    }
    // A copy would list the same children without having held them, and both destructors would
    // drop them.
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        void* found = nullptr;
        // Stays null for IUnknown, IAMTimelineObj and unknown interfaces, so those queries are
        // neither noted nor made to fail.
        const char* name = nullptr;
        const bool group = type == TIMELINE_MAJOR_TYPE_GROUP;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IAMTimelineObj)) {
            // IUnknown is a base of all five interfaces, so the cast must pick one path. Using the
            // same one each time keeps the identity pointer equal, as COM requires.
            found = static_cast<IAMTimelineObj*>(this);
        } else if (IsEqualIID(iid, IID_IAMTimelineGroup)) {
            name = "QueryInterface IAMTimelineGroup";
            found = group ? static_cast<IAMTimelineGroup*>(this) : nullptr;
        } else if (IsEqualIID(iid, IID_IAMTimelineComp)) {
            name = "QueryInterface IAMTimelineComp";
            // A group is also a composition, which is how a step gets from a new group to the
            // object that takes tracks.
            found = group || type == TIMELINE_MAJOR_TYPE_COMPOSITE ? static_cast<IAMTimelineComp*>(this) : nullptr;
        } else if (IsEqualIID(iid, IID_IAMTimelineTrack)) {
            name = "QueryInterface IAMTimelineTrack";
            found = type == TIMELINE_MAJOR_TYPE_TRACK ? static_cast<IAMTimelineTrack*>(this) : nullptr;
        } else if (IsEqualIID(iid, IID_IAMTimelineSrc)) {
            name = "QueryInterface IAMTimelineSrc";
            found = type == TIMELINE_MAJOR_TYPE_SOURCE ? static_cast<IAMTimelineSrc*>(this) : nullptr;
        }
        // The query is noted even if the node's type lacks the interface. A scripted failure comes
        // out as E_NOINTERFACE, not E_FAIL.
        if (name && FAILED(m_script.Call(name)))
            found = nullptr;
        if (!found)
            return E_NOINTERFACE;
        AddRef();
        *object = found;
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        // Copied to a local because m_refs is gone once the object deletes itself.
        const ULONG left = --m_refs;
        if (left == 0)
            delete this;
        return left;
    }
    ULONG Refs() const { return m_refs; }
    // Added to a group, composition or track: counts what that one holds.
    void Hold()
    {
        // Raises both counts together, so the references minus held gives those owned by something
        // other than a parent.
        AddRef();
        ++held;
    }
    void Drop()
    {
        // Must come before Release, which may delete this node.
        --held;
        Release();
    }

    // IAMTimelineObj
    HRESULT STDMETHODCALLTYPE GetStartStop(REFERENCE_TIME* start, REFERENCE_TIME* stop) override
    {
        *start = this->start;
        *stop = this->stop;
        return S_OK;
    }
    // A scripted failure leaves the stored times as they were, so a test can tell a refused call
    // from an accepted one. The other setters here work the same way.
    HRESULT STDMETHODCALLTYPE SetStartStop(REFERENCE_TIME start, REFERENCE_TIME stop) override
    {
        const HRESULT hr = m_script.Call("SetStartStop");
        if (SUCCEEDED(hr)) {
            this->start = start;
            this->stop = stop;
        }
        return hr;
    }
    HRESULT STDMETHODCALLTYPE GetSubObjectGUID(GUID* clsid) override
    {
        *clsid = subObject;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetSubObjectGUID(GUID clsid) override
    {
        const HRESULT hr = m_script.Call("SetSubObjectGUID");
        if (SUCCEEDED(hr))
            subObject = clsid;
        return hr;
    }
    // The caller owns the reference added here. With no setter stored the answer is a null pointer
    // and still S_OK.
    HRESULT STDMETHODCALLTYPE GetPropertySetter(IPropertySetter** setter) override
    {
        *setter = this->setter;
        if (*setter)
            (*setter)->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetPropertySetter(IPropertySetter* setter) override
    {
        const HRESULT hr = m_script.Call("SetPropertySetter");
        if (SUCCEEDED(hr))
            this->setter = setter;
        return hr;
    }
    // Leaves both times untouched, so no rounding to frames takes place here.
    HRESULT STDMETHODCALLTYPE FixTimes(REFERENCE_TIME*, REFERENCE_TIME*) override { return m_script.Call("FixTimes"); }
    HRESULT STDMETHODCALLTYPE GetTimelineType(TIMELINE_MAJOR_TYPE* type) override
    {
        *type = this->type;
        return S_OK;
    }
    // The E_NOTIMPL methods in this class do not go through the script: they leave no entry and
    // cannot be chosen as the failing call.
    HRESULT STDMETHODCALLTYPE GetTimelineNoRef(IAMTimeline**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetGroupIBelongTo(IAMTimelineObj**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RemoveAll() override { return E_NOTIMPL; }

    // IAMTimelineGroup
    HRESULT STDMETHODCALLTYPE SetMediaType(AM_MEDIA_TYPE* type) override
    {
        const HRESULT hr = m_script.Call("SetMediaType");
        if (SUCCEEDED(hr) && type) {
            mediaType = *type;
            format.assign(type->pbFormat, type->pbFormat + type->cbFormat);
            // The bytes now live in format. Clearing the pointer keeps mediaType from referring to
            // the caller's block, while cbFormat still tells its size.
            mediaType.pbFormat = nullptr;
        }
        return hr;
    }
    HRESULT STDMETHODCALLTYPE GetMediaType(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetOutputFPS(double fps) override
    {
        const HRESULT hr = m_script.Call("SetOutputFPS");
        if (SUCCEEDED(hr))
            this->fps = fps;
        return hr;
    }
    HRESULT STDMETHODCALLTYPE GetOutputFPS(double* fps) override
    {
        *fps = this->fps;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetGroupName(BSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetGroupName(BSTR*) override { return E_NOTIMPL; }

    // IAMTimelineComp
    HRESULT STDMETHODCALLTYPE VTrackInsBefore(IAMTimelineObj* node, long priority) override
    {
        const HRESULT hr = m_script.Call("VTrackInsBefore " + std::to_string(priority));
        // The priority shows up only in the noted text; children stay in the order of insertion
        // whatever its value.
        if (SUCCEEDED(hr))
            Adopt(node);
        return hr;
    }
    HRESULT STDMETHODCALLTYPE VTrackGetCount(long* count) override
    {
        *count = static_cast<long>(children.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetVTrack(IAMTimelineObj**, long) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE VTrackSwapPriorities(long, long) override { return E_NOTIMPL; }

    // IAMTimelineTrack
    HRESULT STDMETHODCALLTYPE SrcAdd(IAMTimelineObj* source) override
    {
        const HRESULT hr = m_script.Call("SrcAdd");
        if (SUCCEEDED(hr))
            Adopt(source);
        return hr;
    }
    HRESULT STDMETHODCALLTYPE GetSourcesCount(long* count) override
    {
        *count = static_cast<long>(children.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AreYouBlank(long*) override { return E_NOTIMPL; }

    // IAMTimelineSrc
    HRESULT STDMETHODCALLTYPE GetMediaTimes(REFERENCE_TIME*, REFERENCE_TIME*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetMediaTimes(REFERENCE_TIME, REFERENCE_TIME) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetMediaName(BSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetMediaName(BSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetMediaLength(REFERENCE_TIME*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetMediaLength(REFERENCE_TIME) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetStretchMode(int* mode) override
    {
        *mode = stretchMode;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetStretchMode(int mode) override
    {
        // The mode is part of the name, so a test sees which one was asked for and can fail that
        // one alone.
        const HRESULT hr = m_script.Call("SetStretchMode " + std::to_string(mode));
        if (SUCCEEDED(hr))
            stretchMode = mode;
        return hr;
    }
    HRESULT STDMETHODCALLTYPE GetStreamNumber(long*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetStreamNumber(long) override { return E_NOTIMPL; }

    TIMELINE_MAJOR_TYPE type;
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    GUID subObject = GUID_NULL;
    // Keeps -1 until a SetStretchMode call succeeds.
    int stretchMode = -1;
    double fps = 0;
    AM_MEDIA_TYPE mediaType{};
    std::vector<BYTE> format;
    CComPtr<IPropertySetter> setter;
    // Groups keep their tracks here as well. The pointers are raw, but each entry is backed by one
    // Hold.
    std::vector<Node*> children; // tracks of a composition, sources of a track
    // Number of entries in parents' lists that point to this node; a node added twice counts 2.
    int held = 0;

private:
    void Adopt(IAMTimelineObj* node)
    {
        // Valid only for a non-null pointer that came from a Node, since nothing checks the real
        // type.
        auto* child = static_cast<Node*>(node);
        child->Hold();
        children.push_back(child);
    }

    Script& m_script;
    // Atomic so that references may be counted from several threads; the other fields have no such
    // protection.
    std::atomic<ULONG> m_refs{0};
};

// Owns the nodes through two lists: created has one reference for each node made, groups one hold
// for each successful AddGroup.
class Timeline final : public IAMTimeline {
public:
    explicit Timeline(Script& script) : m_script(script) {}
    ~Timeline()
    {
        // Parents and children may be released in either order. A group's destructor drops its
        // tracks, and a track already released by the list below simply dies at that later drop.
        for (Node* group : groups)
            group->Drop();
        for (Node* node : created)
            node->Release();
    }
    Timeline(const Timeline&) = delete;
    Timeline& operator=(const Timeline&) = delete;

    // A node made outside the step under test; the calls are not noted.
    Node* Make(TIMELINE_MAJOR_TYPE type)
    {
        Node* node = new Node(m_script, type);
        // This reference belongs to the created list. The returned pointer carries none for the
        // caller, who must not release it.
        node->AddRef();
        created.push_back(node);
        return node;
    }
    // Every node made holds only the references of the timeline's list and
    // of the objects it was added to.
    bool NoReferenceLeft() const
    {
        // A track added to one composition has held 1 and must show 2 references; a third means
        // some pointer was not released.
        for (const Node* node : created)
            if (node->Refs() != 1u + static_cast<ULONG>(node->held))
                return false;
        return true;
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IAMTimeline))
            return E_NOINTERFACE;
        *object = static_cast<IAMTimeline*>(this);
        // No reference is counted, as AddRef and Release return fixed numbers.
        return S_OK;
    }
    // Lives on the test's stack.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    // Never reports zero and never deletes, so the object's lifetime is that of its scope.
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    HRESULT STDMETHODCALLTYPE CreateEmptyNode(IAMTimelineObj** node, TIMELINE_MAJOR_TYPE type) override
    {
        *node = nullptr;
        const HRESULT hr = m_script.Call("CreateEmptyNode " + std::to_string(static_cast<int>(type)));
        if (FAILED(hr))
            return hr;
        Node* made = Make(type);
        // A second reference, for the caller. The count is 2 here and returns to 1 when the caller
        // releases, unless the node was added somewhere.
        made->AddRef();
        *node = static_cast<IAMTimelineObj*>(made);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddGroup(IAMTimelineObj* group) override
    {
        const HRESULT hr = m_script.Call("AddGroup");
        if (SUCCEEDED(hr)) {
            auto* node = static_cast<Node*>(group);
            node->Hold();
            groups.push_back(node);
        }
        return hr;
    }
    HRESULT STDMETHODCALLTYPE GetGroupCount(long* count) override
    {
        // The count is written even when the call is made to fail, so the result code is what the
        // caller has to go by.
        const HRESULT hr = m_script.Call("GetGroupCount");
        *count = static_cast<long>(groups.size());
        return hr;
    }
    // Not noted in the script. The caller gets its own reference; an index outside the list
    // returns E_INVALIDARG and leaves the output untouched.
    HRESULT STDMETHODCALLTYPE GetGroup(IAMTimelineObj** group, long index) override
    {
        if (index < 0 || index >= static_cast<long>(groups.size()))
            return E_INVALIDARG;
        Node* node = groups[static_cast<std::size_t>(index)];
        node->AddRef();
        *group = static_cast<IAMTimelineObj*>(node);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDuration(REFERENCE_TIME*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetDuration2(double*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RemGroupFromList(IAMTimelineObj*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ClearAllGroups() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetDefaultFPS(double) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetDefaultFPS(double*) override { return E_NOTIMPL; }

    std::vector<Node*> created;
    std::vector<Node*> groups;

private:
    Script& m_script;
};

// The entries of an error list: code and text.
inline std::vector<std::pair<int, std::wstring>> Entries(CTimelineErrorList& list)
{
    std::vector<std::pair<int, std::wstring>> entries;
    CTimelineErrorList::Reader reader(list);
    // A reader that does not hold the list yields no entries, which looks the same as an empty
    // list.
    if (!reader.Held())
        return entries;
    const wchar_t* text = reader.Texts();
    for (int i = 0; i < reader.Count(); ++i) {
        entries.emplace_back(reader.Codes()[i], text);
        // The texts lie end to end, each with its own terminator: after "ab" the next one starts 3
        // characters on. An empty text still takes one.
        text += std::wcslen(text) + 1;
    }
    return entries;
}

// Keeps the order of the entries, so a test can compare the whole sequence of codes a nested
// failure leaves.
inline std::vector<int> Codes(CTimelineErrorList& list)
{
    std::vector<int> codes;
    for (const auto& entry : Entries(list))
        codes.push_back(entry.first);
    return codes;
}

} // namespace DesDoubles
