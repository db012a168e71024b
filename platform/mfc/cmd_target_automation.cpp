// The automation side of CCmdTarget: its IDispatch part, reference counting
// and QueryInterface over the interface maps, and the disconnection at its end.

#include "platform/mfc/cmd_target.h"

#include "platform/com/remoting.h"
#include "platform/mfc/dispatch_map.h"
#include "platform/mfc/interface_map.h"

#include <log4cxx/logger.h>

namespace {

log4cxx::LoggerPtr CmdTargetAutomationLog() { return log4cxx::Logger::getLogger("Mfc.CmdTarget"); }

// The count while the object is destroyed: no release reaches 0 again.
constexpr LONG kTearingDown = 0x40000000;

} // namespace

namespace Afx {

// The IDispatch face of a CCmdTarget. It keeps no count of its own: references taken here count on
// the owner, which holds this part in m_xDispatch, so both end together.
class DispatchPart final : public IDispatch {
public:
    explicit DispatchPart(CCmdTarget& owner) : m_owner(owner) {}
    DispatchPart(const DispatchPart&) = delete;
    DispatchPart& operator=(const DispatchPart&) = delete;
    ~DispatchPart() = default;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        return static_cast<HRESULT>(m_owner.ExternalQueryInterface(&iid, object));
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return m_owner.ExternalAddRef(); }
    // The last release can delete the owner and this part with it, so nothing here may be used
    // after the call.
    ULONG STDMETHODCALLTYPE Release() override { return m_owner.ExternalRelease(); }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override
    {
        if (!count)
            return E_POINTER;
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID, ITypeInfo** info) override
    {
        if (!info)
            return E_POINTER;
        *info = nullptr;
        // GetTypeInfoCount reports 0, so no index yields type information; index 0 answers "not
        // implemented" and any other is out of range.
        return index != 0 ? DISP_E_BADINDEX : E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID, DISPID* ids) override
    {
        // GetDispatchMap is virtual, so the search begins at the map of the owner's most derived
        // class that declares one.
        return DispatchMapIdsOfNames(m_owner.GetDispatchMap(), iid, names, count, ids);
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                     EXCEPINFO* exception, UINT* argError) override
    {
        return InvokeDispatchMap(&m_owner, m_owner.GetDispatchMap(), id, iid, flags, params, result, exception,
                                 argError);
    }

private:
    CCmdTarget& m_owner;
};

// Has the form of an interface map's part function. It adds no reference, as GetInterface
// promises, and gives null until EnableAutomation has run.
IUnknown* InterfacePart_Dispatch(CCmdTarget* target) { return target->GetIDispatch(FALSE); }

} // namespace Afx

CCmdTarget::CCmdTarget() = default;

CCmdTarget::~CCmdTarget()
{
    // Without EnableAutomation there is no dispatch part that another process could hold.
    if (!m_xDispatch)
        return;
    // Releases from here on (the disconnection's own, another process's
    // arriving meanwhile) delete nothing; once disconnected, no call from
    // another process reaches this object.
    m_dwRef.store(kTearingDown);
    // The part is still alive here, since members are destroyed only after the destructor's body
    // has ended.
    CoDisconnectObject(m_xDispatch.get(), 0);
}

const AFX_DISPMAP* CCmdTarget::GetThisDispatchMap()
{
    static const AFX_DISPMAP_ENTRY entries[] = {{nullptr, 0, nullptr, VT_EMPTY, nullptr}};
    static const AFX_DISPMAP map = {nullptr, &entries[0]};
    return &map;
}

const AFX_DISPMAP* CCmdTarget::GetDispatchMap() const { return GetThisDispatchMap(); }

const AFX_INTERFACEMAP* CCmdTarget::GetThisInterfaceMap()
{
    // The null piid ends the loops in EnableAutomation and GetInterface.
    static const AFX_INTERFACEMAP_ENTRY entries[] = {{nullptr, nullptr}};
    static const AFX_INTERFACEMAP map = {nullptr, &entries[0]};
    return &map;
}

const AFX_INTERFACEMAP* CCmdTarget::GetInterfaceMap() const { return GetThisInterfaceMap(); }

void CCmdTarget::EnableAutomation()
{
    // A repeated call keeps the existing part, so pointers already handed out stay valid.
    if (!m_xDispatch)
        m_xDispatch = std::make_unique<Afx::DispatchPart>(*this);
    IUnknown* dispatch = m_xDispatch.get();
    // Inside a constructor a virtual call reaches only the class being constructed. A derived
    // class with an interface map of its own must therefore call EnableAutomation from its own
    // constructor for those entries to be registered.
    for (const AFX_INTERFACEMAP* map = GetInterfaceMap(); map; map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr)
        for (const AFX_INTERFACEMAP_ENTRY* entry = map->pEntry; entry && entry->piid; ++entry)
            if (entry->part(this) == dispatch && !IsEqualIID(*entry->piid, IID_IDispatch))
                Com::Remote::RegisterDispatchInterface(*entry->piid);
}

IDispatch* CCmdTarget::GetIDispatch(BOOL bAddRef)
{
    if (!m_xDispatch)
        return nullptr;
    if (bAddRef)
        ExternalAddRef();
    return m_xDispatch.get();
}

IUnknown* CCmdTarget::GetInterface(const void* iid)
{
    // Before EnableAutomation even IUnknown is refused.
    if (!m_xDispatch || !iid)
        return nullptr;
    const IID& wanted = *static_cast<const IID*>(iid);
    // Answered ahead of the maps, so that asking for IUnknown yields the same pointer each time;
    // COM clients compare it to tell whether two interfaces belong to one object.
    if (IsEqualIID(wanted, IID_IUnknown) || IsEqualIID(wanted, IID_IDispatch))
        return m_xDispatch.get();
    // Runs from the derived map to the base maps, and the first entry with this IID decides, even
    // if its part function returns null.
    for (const AFX_INTERFACEMAP* map = GetInterfaceMap(); map; map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr)
        for (const AFX_INTERFACEMAP_ENTRY* entry = map->pEntry; entry && entry->piid; ++entry)
            if (IsEqualIID(*entry->piid, wanted))
                return entry->part(this);
    return nullptr;
}

DWORD CCmdTarget::InternalQueryInterface(const void* iid, void** ppvObj)
{
    if (!ppvObj)
        return static_cast<DWORD>(E_POINTER);
    *ppvObj = nullptr;
    IUnknown* found = GetInterface(iid);
    if (!found)
        return static_cast<DWORD>(E_NOINTERFACE);
    // The reference is taken through the interface being returned, so it is counted wherever that
    // interface's later Release will count.
    found->AddRef();
    *ppvObj = found;
    return static_cast<DWORD>(S_OK);
}

// fetch_add returns the old value, hence the + 1 for the new count.
DWORD CCmdTarget::InternalAddRef() { return static_cast<DWORD>(m_dwRef.fetch_add(1) + 1); }

DWORD CCmdTarget::InternalRelease()
{
    // The subtraction and the read are one atomic step, so when two threads release the last two
    // references, just one of them sees 0 and runs OnFinalRelease.
    const LONG left = m_dwRef.fetch_sub(1) - 1;
    // From a count of 0 the subtraction gives -1. Adding 1 back restores 0, and OnFinalRelease
    // does not run a second time. During destruction the count starts at kTearingDown, so releases
    // then end neither here nor at 0.
    if (left < 0) {
        m_dwRef.fetch_add(1);
        LOG4CXX_ERROR(CmdTargetAutomationLog(), "InternalRelease(): released more often than referenced; ignored");
        return 0;
    }
    if (left == 0)
        OnFinalRelease();
    // left is a local, so this reads nothing from an object that OnFinalRelease may just have
    // deleted.
    return static_cast<DWORD>(left);
}

DWORD CCmdTarget::ExternalQueryInterface(const void* iid, void** ppvObj) { return InternalQueryInterface(iid, ppvObj); }
DWORD CCmdTarget::ExternalAddRef() { return InternalAddRef(); }
DWORD CCmdTarget::ExternalRelease() { return InternalRelease(); }

// Requires an object made with new. A class whose objects live on the stack or inside another
// object has to override this if their count can reach 0.
void CCmdTarget::OnFinalRelease() { delete this; }
