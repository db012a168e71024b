/*
 * Keeps the process-wide map from integer handle values to the objects behind them, with one mutex
 * around each lookup and change. AddHandle stores a shared reference, FindHandle hands out a
 * further one, and TakeHandle moves the table's own out, so an object in use by one thread
 * survives its removal by another.
 */
#include "platform/wininet/internet_object.h"

#include <unordered_map>

namespace WinInet::Detail {

namespace {

struct HandleTable {
    std::mutex mutex;
    std::unordered_map<std::uintptr_t, std::shared_ptr<InternetObject>> objects;
    std::uintptr_t next = 0xCC0004;
};

HandleTable& Table()
{
    static HandleTable table;
    return table;
}

} // namespace

void InternetObject::Notify(DWORD status, LPVOID info, DWORD infoLength)
{
    // One load serves both the test and the call, so a callback cleared meanwhile by another
    // thread cannot turn into a null call.
    if (const INTERNET_STATUS_CALLBACK function = callback.load())
        function(handle, context, status, info, infoLength);
}

void InternetObject::InheritFrom(const InternetObject& parent)
{
    callback = parent.callback.load();
    std::lock_guard lock(parent.optionsMutex);
    timeouts = parent.timeouts;
}

HINTERNET AddHandle(std::shared_ptr<InternetObject> object)
{
    HandleTable& table = Table();
    std::lock_guard lock(table.mutex);
    const std::uintptr_t value = table.next;
    // Values only go up (0xCC0004, 0xCC0008, 0xCC000C), so a closed handle does not come to mean a
    // newer object.
    table.next += 4;
    object->handle = reinterpret_cast<HINTERNET>(value);
    table.objects.emplace(value, std::move(object));
    return reinterpret_cast<HINTERNET>(value);
}

std::shared_ptr<InternetObject> FindHandle(HINTERNET handle)
{
    HandleTable& table = Table();
    std::lock_guard lock(table.mutex);
    const auto it = table.objects.find(reinterpret_cast<std::uintptr_t>(handle));
    return it == table.objects.end() ? nullptr : it->second;
}

std::shared_ptr<InternetObject> TakeHandle(HINTERNET handle)
{
    HandleTable& table = Table();
    std::lock_guard lock(table.mutex);
    const auto it = table.objects.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == table.objects.end())
        return nullptr;
    auto object = std::move(it->second);
    table.objects.erase(it);
    return object;
}

} // namespace WinInet::Detail
