#include "platform/com/running_object_table.h"

#include "platform/com/comptr.h"

#include <log4cxx/logger.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace {

log4cxx::LoggerPtr Logger() { return log4cxx::Logger::getLogger("Com.RunningObjectTable"); }

struct Registration {
    DWORD cookie;
    CComPtr<IUnknown> object;
    CComPtr<IMoniker> name;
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
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IRunningObjectTable)) {
            *object = static_cast<IRunningObjectTable*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    HRESULT STDMETHODCALLTYPE Register(DWORD flags, IUnknown* object, IMoniker* name, DWORD* cookie) override
    {
        if (cookie)
            *cookie = 0;
        if (!object || !name || !cookie)
            return E_INVALIDARG;
        // Compared outside the lock: IsEqual may call into the moniker's code.
        const bool duplicate = Find(name) != nullptr;
        std::lock_guard lock(m_mutex);
        Registration entry{m_nextCookie++, object, name};
        if (m_nextCookie == 0)
            m_nextCookie = 1;
        *cookie = entry.cookie;
        m_entries.push_back(std::move(entry));
        LOG4CXX_DEBUG(Logger(), "Register(): cookie " << *cookie << (flags & ROTFLAGS_ALLOWANYCLIENT ? ", any client" : ""));
        return duplicate ? MK_S_MONIKERALREADYREGISTERED : S_OK;
    }

    HRESULT STDMETHODCALLTYPE Revoke(DWORD cookie) override
    {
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
        return S_OK; // the object is released here, outside the lock
    }

    HRESULT STDMETHODCALLTYPE IsRunning(IMoniker* name) override
    {
        if (!name)
            return E_INVALIDARG;
        return Find(name) ? S_OK : S_FALSE;
    }

    HRESULT STDMETHODCALLTYPE GetObject(IMoniker* name, IUnknown** object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (!name)
            return E_INVALIDARG;
        return Find(name, object) ? S_OK : MK_E_UNAVAILABLE;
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
        const std::vector<Registration> entries = Snapshot();
        std::vector<IMoniker*> names;
        for (const Registration& entry : entries)
            names.push_back(entry.name);
        return Com::CreateEnumMoniker(names, enumerator);
    }

private:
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
    std::vector<Registration> m_entries;
    DWORD m_nextCookie = 1;
};

} // namespace

HRESULT GetRunningObjectTable(DWORD reserved, LPRUNNINGOBJECTTABLE* table)
{
    if (!table)
        return E_INVALIDARG;
    *table = nullptr;
    if (reserved != 0)
        return E_INVALIDARG;
    static ProcessTable* const process = new ProcessTable; // never destroyed: usable until exit
    *table = process;
    return S_OK;
}
