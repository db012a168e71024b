#include "platform/mfc/temp_map.h"

#include <map>
#include <utility>

namespace {

struct Entry {
    CObject* object;
    Afx::TemporaryRelease release;
};

struct TempMaps {
    std::map<std::pair<const void*, const void*>, Entry> entries;
    ~TempMaps()
    {
        for (auto& [key, entry] : entries)
            entry.release(entry.object);
    }
};

TempMaps& Maps()
{
    thread_local TempMaps maps;
    return maps;
}

} // namespace

namespace Afx {

CObject* FindTemporary(const void* kind, const void* handle)
{
    auto& entries = Maps().entries;
    const auto found = entries.find({kind, handle});
    return found == entries.end() ? nullptr : found->second.object;
}

void AddTemporary(const void* kind, const void* handle, CObject* object, TemporaryRelease release)
{
    Maps().entries[{kind, handle}] = Entry{object, release};
}

void ForgetTemporary(const void* kind, const void* handle) { Maps().entries.erase({kind, handle}); }

void DeleteTempMaps()
{
    // A release may run code that makes new temporaries: take the map first.
    auto entries = std::move(Maps().entries);
    Maps().entries.clear();
    for (auto& [key, entry] : entries)
        entry.release(entry.object);
}

} // namespace Afx
