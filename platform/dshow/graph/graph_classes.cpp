// The graph layer's classes: the filter graph, the system clock, the null
// renderer and the plug-in control, as built-in COM classes.

#include "platform/dshow/clock.h"
#include "platform/dshow/factory.h"
#include "platform/dshow/graph/filter_graph.h"
#include "platform/dshow/renderer.h"

#include <map>

namespace DShow {
namespace {

// The reference clock on the media clock: the base clock as it is. (A
// derived class would race its advise thread, which the base destructor
// stops after the derived part is gone.)
CUnknown* CreateSystemClock(LPUNKNOWN outer, HRESULT* hr)
{
    // Yields null when memory runs out, without throwing across the COM boundary.
    return new (std::nothrow) CBaseReferenceClock(L"System Clock", outer, hr);
}

// Takes any type and drops each sample when it is due.
class NullRenderer : public CBaseRenderer {
public:
    NullRenderer(LPUNKNOWN outer, HRESULT* hr) : CBaseRenderer(CLSID_NullRenderer, L"Null Renderer", outer, hr) {}
    static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* hr) { return new (std::nothrow) NullRenderer(outer, hr); }
    HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
    HRESULT DoRenderSample(IMediaSample*) override { return S_OK; }
};

// The order matters: Detail::CreateSystemClock takes the clock by index 0, so new entries belong
// at the end.
const CFactoryTemplate kTemplates[] = {
    {L"System Clock", &CLSID_SystemClock, CreateSystemClock, nullptr, nullptr},
    {L"Null Renderer", &CLSID_NullRenderer, NullRenderer::CreateInstance, nullptr, nullptr},
};

// Process-wide preferred classes by subtype and disabled classes.
struct Preferences {
    // Held for every access to the two lists. It is not recursive, so a method that calls a Detail
    // function must not hold it already.
    std::mutex lock;
    // At most one entry per subtype, kept so by SetPreferredClsid; the position is the index
    // GetPreferredClsidByIndex takes.
    std::vector<std::pair<GUID, CLSID>> preferred;
    std::vector<CLSID> disabled;
};

Preferences& ThePreferences()
{
    static Preferences preferences;
    return preferences;
}

// Holds no settings of its own: every instance edits the same process-wide lists, and the graph's
// search reads them through PreferredClass and IsClassDisabled. A change therefore affects all
// graphs in the process.
class PluginControl : public Com::UnknownImpl, public IAMPluginControl {
public:
    static constexpr bool kAggregatable = false;
    explicit PluginControl(IUnknown* outer) : UnknownImpl(outer) {}

    HRESULT STDMETHODCALLTYPE GetPreferredClsid(REFGUID subType, CLSID* clsid) override
    {
        if (!clsid)
            return E_POINTER;
        *clsid = CLSID_NULL;
        // No lock is taken here because PreferredClass takes it. S_FALSE is a success code, so
        // callers must compare with S_OK to learn whether a class was set.
        return Detail::PreferredClass(subType, *clsid) ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE GetPreferredClsidByIndex(DWORD index, GUID* subType, CLSID* clsid) override
    {
        if (!subType || !clsid)
            return E_POINTER;
        Preferences& p = ThePreferences();
        std::lock_guard lock(p.lock);
        // With two entries, indexes 0 and 1 are valid and 2 ends the enumeration. The lock covers
        // one call, so a change between calls can shift the entries.
        if (index >= p.preferred.size())
            return HRESULT_FROM_WIN32(ERROR_NO_MORE_ITEMS);
        *subType = p.preferred[index].first;
        *clsid = p.preferred[index].second;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetPreferredClsid(REFGUID subType, const CLSID* clsid) override
    {
        Preferences& p = ThePreferences();
        std::lock_guard lock(p.lock);
        // Removing first makes one path serve both uses: a null pointer or CLSID_NULL stops here
        // and clears the preference, any other class is appended. Replacing an entry thus moves it
        // to the end, and clearing a subtype that has none still succeeds.
        std::erase_if(p.preferred, [&](auto& entry) { return IsEqualGUID(entry.first, subType); });
        if (clsid && !IsEqualCLSID(*clsid, CLSID_NULL))
            p.preferred.emplace_back(subType, *clsid);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE IsDisabled(REFCLSID clsid) override
    {
        return Detail::IsClassDisabled(clsid) ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE GetDisabledByIndex(DWORD index, CLSID* clsid) override
    {
        if (!clsid)
            return E_POINTER;
        Preferences& p = ThePreferences();
        std::lock_guard lock(p.lock);
        if (index >= p.disabled.size())
            return HRESULT_FROM_WIN32(ERROR_NO_MORE_ITEMS);
        *clsid = p.disabled[index];
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetDisabled(REFCLSID clsid, BOOL disabled) override
    {
        Preferences& p = ThePreferences();
        std::lock_guard lock(p.lock);
        // Erased even when disabling, so a class disabled twice is listed once and a single enable
        // removes it.
        std::erase_if(p.disabled, [&](const CLSID& entry) { return IsEqualCLSID(entry, clsid); });
        if (disabled)
            p.disabled.push_back(clsid);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE IsLegacyDisabled(LPCWSTR) override { return S_FALSE; }

protected:
    void* FindInterface(REFIID iid) override
    {
        return IsEqualIID(iid, IID_IAMPluginControl) ? static_cast<IAMPluginControl*>(this) : nullptr;
    }
};

HRESULT GraphClassObject(REFCLSID clsid, REFIID iid, void** object)
{
    static constexpr Com::ClassEntry kClasses[] = {COM_CLASS_ENTRY(CLSID_FilterGraph, FilterGraph),
                                                   COM_CLASS_ENTRY(CLSID_DirectShowPluginControl, PluginControl),
                                                   {}};
    // Goes on to the template table just when this table does not know the class. Other failures,
    // such as an unsupported interface, are returned as they are, so the second lookup cannot mask
    // them.
    const HRESULT hr = Com::GetClassObject(kClasses, clsid, iid, object);
    if (hr != CLASS_E_CLASSNOTAVAILABLE)
        return hr;
    return DShow::GetClassObject(kTemplates, static_cast<int>(std::size(kTemplates)), clsid, iid, object);
}

// Runs during library load, before main when linked at start, so what it reaches must not depend
// on namespace-scope objects of other files being constructed.
__attribute__((constructor)) void RegisterAtLoad() { RegisterGraphClasses(); }

} // namespace

namespace Detail {

HRESULT CreateSystemClock(IReferenceClock** clock)
{
    // Creates the clock straight from its factory entry, with no outer object and no class lookup
    // through COM.
    return kTemplates[0].CreateInstance(nullptr, IID_IReferenceClock, reinterpret_cast<void**>(clock));
}

// Leaves clsid untouched when the subtype has no preference; callers must test the result or set a
// default first, as GetPreferredClsid does.
bool PreferredClass(REFGUID subtype, CLSID& clsid)
{
    Preferences& p = ThePreferences();
    std::lock_guard lock(p.lock);
    for (auto& entry : p.preferred)
        if (IsEqualGUID(entry.first, subtype)) {
            clsid = entry.second;
            return true;
        }
    return false;
}

bool IsClassDisabled(REFCLSID clsid)
{
    Preferences& p = ThePreferences();
    std::lock_guard lock(p.lock);
    return std::any_of(p.disabled.begin(), p.disabled.end(), [&](const CLSID& c) { return IsEqualCLSID(c, clsid); });
}

} // namespace Detail

void RegisterGraphClasses()
{
    Com::RegisterBuiltInClass(CLSID_FilterGraph, GraphClassObject);
    Com::RegisterBuiltInClass(CLSID_SystemClock, GraphClassObject);
    Com::RegisterBuiltInClass(CLSID_DirectShowPluginControl, GraphClassObject);
    // Of the classes here, just the null renderer is listed as a filter candidate; the three above
    // can be created through COM but are not offered to the search.
    PlatformFilter nullRenderer;
    nullRenderer.clsid = CLSID_NullRenderer;
    nullRenderer.friendlyName = L"Null Renderer";
    // Keeps the null renderer out of the merit pass in ConnectThrough, which wants a higher merit.
    // It can still be inserted when set as the preferred class of a subtype.
    nullRenderer.merit = MERIT_DO_NOT_USE;
    nullRenderer.pins = {{PINDIR_INPUT, {{GUID_NULL, GUID_NULL}}}};
    nullRenderer.getClassObject = GraphClassObject;
    RegisterPlatformFilter(nullRenderer);
}

} // namespace DShow
