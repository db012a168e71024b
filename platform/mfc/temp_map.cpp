#include "platform/mfc/temp_map.h"

#include <map>
#include <utility>

namespace {

struct Entry {
    CObject* object;
    Afx::TemporaryRelease release;
};

// Set once the calling thread's maps are destroyed; trivially destructible,
// so still readable by thread-exit code that runs after them (a module's
// application ending at the program's exit).
thread_local bool g_mapsGone = false;

struct TempMaps {
    std::map<std::pair<const void*, const void*>, Entry> entries;
    ~TempMaps()
    {
        g_mapsGone = true;
        auto taken = std::move(entries);
        entries.clear();
        for (auto& [key, entry] : taken)
            entry.release(entry.object);
    }
};

// Null once the thread's maps are gone.
TempMaps* Maps()
{
    if (g_mapsGone)
        return nullptr;
    thread_local TempMaps maps;
    return &maps;
}

} // namespace

namespace Afx {

CObject* FindTemporary(const void* kind, const void* handle)
{
    TempMaps* maps = Maps();
    if (!maps)
        return nullptr;
    const auto found = maps->entries.find({kind, handle});
    return found == maps->entries.end() ? nullptr : found->second.object;
}

void AddTemporary(const void* kind, const void* handle, CObject* object, TemporaryRelease release)
{
    // After the thread's maps are gone nothing would release it: the thread is ending.
    if (TempMaps* maps = Maps())
        maps->entries[{kind, handle}] = Entry{object, release};
}

void ForgetTemporary(const void* kind, const void* handle)
{
    if (TempMaps* maps = Maps())
        maps->entries.erase({kind, handle});
}

void DeleteTempMaps()
{
    TempMaps* maps = Maps();
    if (!maps)
        return;
    // A release may run code that makes new temporaries: take the map first.
    auto entries = std::move(maps->entries);
    maps->entries.clear();
    for (auto& [key, entry] : entries)
        entry.release(entry.object);
}

} // namespace Afx
