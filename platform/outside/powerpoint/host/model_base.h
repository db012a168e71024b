#pragma once
// What every object of the host's object model shares: IDispatch over the
// host's own type information, the faults a script or the control interface
// injects, and the checks of indexes and out pointers.

#include "platform/com/type_info_dispatch.h"
#include "platform/outside/powerpoint/host/script.h"
#include "platform/outside/powerpoint/powerpoint.h"

#include <memory>

namespace PowerPointHost {

// The host's type information of a dual interface (null when the host's
// type library cannot be read: Invoke then gives E_NOTIMPL).
ITypeInfo* HostTypeInfo(REFIID iid);

// The fault of iface.member: one injected through the control interface
// first, then the element's own (by member name or "iface.member").
const Fault* FindFault(const Node* node, const wchar_t* iface, const wchar_t* member);
void InjectFault(const std::wstring& member, const Fault& fault);
void ClearInjectedFaults();

// An element of an open presentation: the presentation keeps it alive.
template <class T>
struct Ref {
    std::shared_ptr<const PresentationData> owner;
    const T* node = nullptr;

    template <class U>
    Ref<U> To(const U* other) const
    {
        return Ref<U>{owner, other};
    }
};

template <class I>
class Dual : public Com::UnknownImpl, public Com::TypeInfoDispatch<I> {
public:
    static constexpr bool kAggregatable = false;
    explicit Dual(IUnknown* outer) : UnknownImpl(outer) {}
    HRESULT FinalConstruct() override
    {
        this->SetTypeInfo(HostTypeInfo(Com::IidOf<I>()));
        return S_OK;
    }

protected:
    void* FindInterface(REFIID iid) override
    {
        if (IsEqualIID(iid, Com::IidOf<I>()) || IsEqualIID(iid, IID_IDispatch))
            return static_cast<I*>(this);
        return nullptr;
    }
};

// A value member: the fault's result, else value.
template <class T>
HRESULT GetValue(const Node* node, const wchar_t* iface, const wchar_t* member, T* out, T value)
{
    if (!out)
        return E_POINTER;
    *out = T{};
    if (const Fault* fault = FindFault(node, iface, member))
        return fault->noObject ? S_OK : fault->hr;
    *out = value;
    return S_OK;
}

HRESULT GetText(const Node* node, const wchar_t* iface, const wchar_t* member, BSTR* out, const std::wstring& text);

// An object member: the fault's result (a null object for "noobject"), else
// a new Made over args.
template <class Made, class I, class... Args>
HRESULT GetObject(const Node* node, const wchar_t* iface, const wchar_t* member, I** out, Args&&... args)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (const Fault* fault = FindFault(node, iface, member))
        return fault->noObject ? S_OK : fault->hr;
    return Com::CreateInstance<Made>(out, std::forward<Args>(args)...);
}

// Hands out object (AddRef'd) unless a fault says otherwise.
template <class I>
HRESULT GetExisting(const Node* node, const wchar_t* iface, const wchar_t* member, I** out, I* object)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (const Fault* fault = FindFault(node, iface, member))
        return fault->noObject ? S_OK : fault->hr;
    if (!object)
        return E_FAIL;
    object->AddRef();
    *out = object;
    return S_OK;
}

// A 1-based index of a collection of count items: E_INVALIDARG outside
// 1..count or when it is no number.
HRESULT CollectionIndex(const VARIANT& index, std::size_t count, std::size_t& zeroBased);
HRESULT CollectionIndex(LONG index, std::size_t count, std::size_t& zeroBased);

// Objects of the slides, used by the show and the application.
HRESULT CreateSlideObject(const Ref<SlideData>& slide, LONG index, PowerPoint::_Slide** object);
HRESULT CreateSlidesObject(const Ref<PresentationData>& presentation, PowerPoint::Slides** object);
HRESULT CreatePageSetupObject(const Ref<PresentationData>& presentation, PowerPoint::PageSetup** object);
HRESULT CreateChartObject(const Ref<ChartData>& chart, PowerPoint::Chart** object);

} // namespace PowerPointHost
