/*
 * Answers IDispatch calls for command targets from their static dispatch maps. A name is first
 * turned into a DISPID, then an invoke finds the entry for that DISPID, checks the call's shape
 * and hands the arguments to the entry's typed thunk. Both lookups walk from the class's own map
 * through its base maps, and exceptions from a member are logged and turned into an HRESULT.
 */
#include "platform/mfc/dispatch_map.h"

#include <log4cxx/logger.h>

#include <cstring>
#include <cwchar>
#include <exception>

namespace {

log4cxx::LoggerPtr DispatchMapLog() { return log4cxx::Logger::getLogger("Mfc.DispatchMap"); }

// The most derived map is searched first, so its entry hides a base entry with the same DISPID. A
// null name ends each table.
const AFX_DISPMAP_ENTRY* FindEntry(const AFX_DISPMAP* map, DISPID id)
{
    for (; map; map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr)
        for (const AFX_DISPMAP_ENTRY* entry = map->lpEntries; entry && entry->lpszName; ++entry)
            if (entry->lDispID == id)
                return entry;
    return nullptr;
}

const AFX_DISPMAP_ENTRY* FindEntry(const AFX_DISPMAP* map, const wchar_t* name)
{
    for (; map; map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr)
        for (const AFX_DISPMAP_ENTRY* entry = map->lpEntries; entry && entry->lpszName; ++entry)
            if (wcscasecmp(entry->lpszName, name) == 0)
                return entry;
    return nullptr;
}

// A caller may pass no EXCEPINFO; the result code alone then tells of the failure.
HRESULT Thrown(EXCEPINFO* exception)
{
    if (exception) {
        std::memset(exception, 0, sizeof *exception);
        exception->scode = E_UNEXPECTED;
    }
    return DISP_E_EXCEPTION;
}

} // namespace

namespace Afx {

HRESULT InvokeDispatchMap(CCmdTarget* target, const AFX_DISPMAP* map, DISPID id, REFIID iid, WORD flags,
                          DISPPARAMS* params, VARIANT*, EXCEPINFO* exception, UINT* argError)
{
    if (!IsEqualIID(iid, IID_NULL))
        return DISP_E_UNKNOWNINTERFACE;
    const AFX_DISPMAP_ENTRY* entry = FindEntry(map, id);
    // The flags must match exactly: DISPATCH_METHOD combined with DISPATCH_PROPERTYGET is refused
    // too.
    if (!entry || flags != DISPATCH_METHOD)
        return DISP_E_MEMBERNOTFOUND;
    const DISPPARAMS none{nullptr, nullptr, 0, 0};
    const DISPPARAMS& given = params ? *params : none;
    if (given.cNamedArgs > 0)
        return DISP_E_NONAMEDARGS;
    // The list has one character per parameter, so its length is the expected count.
    if (given.cArgs != std::strlen(entry->lpszParams))
        return DISP_E_BADPARAMCOUNT;
    if (given.cArgs > 0 && !given.rgvarg)
        return E_INVALIDARG;
    // The result is VT_EMPTY: the caller's variant is left as it was.
    try {
        // C++ exceptions must not cross the COM boundary, so both handlers below end in
        // DISP_E_EXCEPTION.
        return entry->pfn(target, given, argError);
    } catch (const std::exception& e) {
        LOG4CXX_ERROR(DispatchMapLog(), "Invoke(): the member of DISPID " << id << " threw: " << e.what());
    } catch (...) {
        LOG4CXX_ERROR(DispatchMapLog(), "Invoke(): the member of DISPID " << id << " threw");
    }
    return Thrown(exception);
}

HRESULT DispatchMapIdsOfNames(const AFX_DISPMAP* map, REFIID iid, LPOLESTR* names, UINT count, DISPID* ids)
{
    if (!IsEqualIID(iid, IID_NULL))
        return DISP_E_UNKNOWNINTERFACE;
    if (!names || !ids || count == 0)
        return E_INVALIDARG;
    // The member's name first; its parameters have no names here.
    HRESULT hr = S_OK;
    const AFX_DISPMAP_ENTRY* entry = names[0] ? FindEntry(map, names[0]) : nullptr;
    ids[0] = entry ? entry->lDispID : DISPID_UNKNOWN;
    if (!entry)
        hr = DISP_E_UNKNOWNNAME;
    // A known member asked for with one parameter name still gets its DISPID in ids[0], but the
    // call returns DISP_E_UNKNOWNNAME.
    for (UINT i = 1; i < count; ++i) {
        ids[i] = DISPID_UNKNOWN;
        hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
}

} // namespace Afx
