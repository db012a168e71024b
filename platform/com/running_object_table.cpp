/*
 * Keeps the process's running objects in one mutex-guarded vector and looks them up by moniker or
 * by display name. Registering and revoking also update the per-user listing, and a lookup that
 * finds nothing here goes on to other processes. Searches work on a copy of the vector, so no
 * moniker is compared while the mutex is held. The active-object functions sit on top: they turn a
 * CLSID into an item moniker and use the same table.
 */
#include "platform/com/running_object_table.h"

#include "platform/com/comptr.h"
#include "platform/com/local_server.h"
#include "platform/com/memory.h"
#include "platform/com/remote_internal.h"

#include <log4cxx/logger.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace {

log4cxx::LoggerPtr RunningObjectTableLog() { return log4cxx::Logger::getLogger("Com.RunningObjectTable"); }

// One Register call. The display name is stored so that FindHere compares texts without calling
// the moniker; changed means nothing until hasChangeTime is set.
struct Registration {
    DWORD cookie;
    CComPtr<IUnknown> object;
    CComPtr<IMoniker> name;
    std::wstring displayName;
    FILETIME changed{};
    bool hasChangeTime = false;
};

// The process's table; it lives as long as the process, so its reference
// count does not govern its life.
class ProcessTable final : public IRunningObjectTable {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        if (!object)
            return E_POINTER;
        // No AddRef is needed: the counts below are constants and the table is never freed.
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IRunningObjectTable)) {
            *object = static_cast<IRunningObjectTable*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    // An equal moniker does not block a registration: the new entry gets its own cookie and goes
    // to the end, so lookups keep finding the older one until it is revoked.
    HRESULT STDMETHODCALLTYPE Register(DWORD flags, IUnknown* object, IMoniker* name, DWORD* cookie) override
    {
        if (cookie)
            *cookie = 0;
        if (!object || !name || !cookie)
            return E_INVALIDARG;
        // Compared outside the lock: IsEqual may call into the moniker's code.
        const bool duplicate = Find(name) != nullptr;
        const std::wstring displayName = DisplayName(name);
        {
            std::lock_guard lock(m_mutex);
            // Cookie 0 is what a failed call reports, so after 0xFFFFFFFF the counter goes on at
            // 1.
            Registration entry{m_nextCookie++, object, name, displayName};
            if (m_nextCookie == 0)
                m_nextCookie = 1;
            *cookie = entry.cookie;
            m_entries.push_back(std::move(entry));
        }
        Com::Remote::Detail::NoteHome(object);
        Com::Detail::ListRunningObject(displayName);
        LOG4CXX_DEBUG(RunningObjectTableLog(), "Register(): cookie " << *cookie << (flags & ROTFLAGS_ALLOWANYCLIENT ? ", any client" : ""));
        return duplicate ? MK_S_MONIKERALREADYREGISTERED : S_OK;
    }

    HRESULT STDMETHODCALLTYPE Revoke(DWORD cookie) override
    {
        // Declared before the lock's scope so that the entry moved into it outlives the lock. An
        // object whose destructor calls back into the table would otherwise wait for a mutex its
        // own thread holds.
        Registration removed{};
        {
            std::lock_guard lock(m_mutex);
            auto found = std::find_if(m_entries.begin(), m_entries.end(),
                                      [cookie](const Registration& entry) { return entry.cookie == cookie; });
            if (found == m_entries.end())
                return E_INVALIDARG;
            removed = std::move(*found);
            m_entries.erase(found);
        }
        // The listing goes by text: of two entries with the same name, revoking the first leaves
        // the name listed and revoking the second removes it. The search must follow the erase, or
        // it would find the entry being revoked.
        if (!FindHere(removed.displayName, nullptr))
            Com::Detail::UnlistRunningObject(removed.displayName);
        Com::Remote::Detail::ForgetHome(removed.object);
        return S_OK; // the object is released here, outside the lock
    }

    HRESULT STDMETHODCALLTYPE IsRunning(IMoniker* name) override
    {
        if (!name)
            return E_INVALIDARG;
        if (Find(name))
            return S_OK;
        CComPtr<IUnknown> elsewhere;
        return SUCCEEDED(Com::Detail::FindRunningElsewhere(DisplayName(name), &elsewhere)) ? S_OK : S_FALSE;
    }

    HRESULT STDMETHODCALLTYPE GetObject(IMoniker* name, IUnknown** object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (!name)
            return E_INVALIDARG;
        if (Find(name, object))
            return S_OK;
        return Com::Detail::FindRunningElsewhere(DisplayName(name), object);
    }

    // The registration of display name (text equal), for another process.
    bool FindHere(const std::wstring& displayName, IUnknown** object)
    {
        // DisplayName gives an empty text when the moniker has none to offer, and such entries
        // must not match each other.
        if (displayName.empty())
            return false;
        for (const Registration& entry : Snapshot())
            if (entry.displayName == displayName) {
                if (object)
                    entry.object.CopyTo(object);
                return true;
            }
        return false;
    }

    HRESULT STDMETHODCALLTYPE NoteChangeTime(DWORD cookie, FILETIME* time) override
    {
        if (!time)
            return E_INVALIDARG;
        std::lock_guard lock(m_mutex);
        for (Registration& entry : m_entries)
            if (entry.cookie == cookie) {
                entry.changed = *time;
                entry.hasChangeTime = true;
                return S_OK;
            }
        return E_INVALIDARG;
    }

    HRESULT STDMETHODCALLTYPE GetTimeOfLastChange(IMoniker* name, FILETIME* time) override
    {
        if (!name || !time)
            return E_INVALIDARG;
        // Entries without a noted time are passed over, so of two equal monikers the second
        // answers when only it has a time.
        for (const Registration& entry : Snapshot())
            if (entry.hasChangeTime && name->IsEqual(entry.name) == S_OK) {
                *time = entry.changed;
                return S_OK;
            }
        return MK_E_UNAVAILABLE;
    }

    HRESULT STDMETHODCALLTYPE EnumRunning(IEnumMoniker** enumerator) override
    {
        if (!enumerator)
            return E_POINTER;
        // This copy must live until CreateEnumMoniker returns: names holds bare pointers whose
        // references belong to it.
        const std::vector<Registration> entries = Snapshot();
        std::vector<IMoniker*> names;
        for (const Registration& entry : entries)
            names.push_back(entry.name);
        return Com::CreateEnumMoniker(names, enumerator);
    }

private:
    // Empty on failure, which FindHere treats as no match. The moniker allocates the text and
    // leaves it to be freed here.
    static std::wstring DisplayName(IMoniker* name)
    {
        LPOLESTR text = nullptr;
        if (FAILED(name->GetDisplayName(nullptr, nullptr, &text)) || !text)
            return {};
        std::wstring value(text);
        CoTaskMemFree(text);
        return value;
    }

    // The copy adds a reference to each object and moniker, so an entry revoked by another thread
    // during a search stays usable until the copy goes.
    std::vector<Registration> Snapshot()
    {
        std::lock_guard lock(m_mutex);
        return m_entries;
    }

    // The first registration whose moniker equals name.
    // With object, its object too (a reference for the caller).
    IMoniker* Find(IMoniker* name, IUnknown** object = nullptr)
    {
        for (const Registration& entry : Snapshot())
            if (name->IsEqual(entry.name) == S_OK) {
                if (object)
                    entry.object.CopyTo(object);
                return entry.name;
            }
        return nullptr;
    }

    std::mutex m_mutex;
    // In order of registration. Revoke erases without reordering, which the first-match rule and
    // the enumeration rely on.
    std::vector<Registration> m_entries;
    DWORD m_nextCookie = 1;
};

} // namespace

namespace {

ProcessTable& TheTable()
{
    static ProcessTable* const process = new ProcessTable; // never destroyed: usable until exit
    return *process;
}

// The item moniker "!{CLSID}" an active object is registered under.
CComPtr<IMoniker> ActiveObjectName(REFCLSID clsid)
{
    // Room for the 38 characters of a braced GUID and the terminating null.
    wchar_t text[39];
    StringFromGUID2(clsid, text, 39);
    CComPtr<IMoniker> name;
    // A failure leaves name null, which both callers report as E_OUTOFMEMORY.
    CreateItemMoniker(L"!", text, &name);
    return name;
}

} // namespace

HRESULT GetRunningObjectTable(DWORD reserved, LPRUNNINGOBJECTTABLE* table)
{
    if (!table)
        return E_INVALIDARG;
    *table = nullptr;
    if (reserved != 0)
        return E_INVALIDARG;
    *table = &TheTable();
    return S_OK;
}

HRESULT RegisterActiveObject(IUnknown* object, REFCLSID clsid, DWORD, DWORD* cookie)
{
    if (!object || !cookie)
        return E_INVALIDARG;
    *cookie = 0;
    CComPtr<IMoniker> name = ActiveObjectName(clsid);
    if (!name)
        return E_OUTOFMEMORY;
    // A second object for the same CLSID gives MK_S_MONIKERALREADYREGISTERED; the caller sees
    // plain S_OK and gets a cookie of its own.
    const HRESULT hr = TheTable().Register(ROTFLAGS_REGISTRATIONKEEPSALIVE, object, name, cookie);
    return SUCCEEDED(hr) ? S_OK : hr;
}

HRESULT RevokeActiveObject(DWORD cookie, void*) { return TheTable().Revoke(cookie); }

HRESULT GetActiveObject(REFCLSID clsid, void*, IUnknown** object)
{
    if (!object)
        return E_INVALIDARG;
    *object = nullptr;
    CComPtr<IMoniker> name = ActiveObjectName(clsid);
    if (!name)
        return E_OUTOFMEMORY;
    const HRESULT hr = TheTable().GetObject(name, object);
    return SUCCEEDED(hr) ? S_OK : MK_E_UNAVAILABLE;
}

namespace Com::Detail {

// Answers from this process alone and does not go on to FindRunningElsewhere, so a question from
// another process ends here.
HRESULT FindRunningHere(const std::wstring& name, IUnknown** object)
{
    return TheTable().FindHere(name, object) ? S_OK : MK_E_UNAVAILABLE;
}

} // namespace Com::Detail
