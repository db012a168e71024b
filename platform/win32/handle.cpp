#include "platform/win32/handle.h"

#include "platform/win32/errors.h"

#include <algorithm>
#include <map>
#include <pthread.h>
#include <unordered_map>
#include <vector>

namespace Win32 {
namespace {

std::mutex g_waitMutex;
std::vector<Detail::Waiter*> g_waiters;            // guarded by g_waitMutex

std::mutex g_tableMutex;
std::unordered_map<std::uintptr_t, std::shared_ptr<KernelObject>> g_table;
std::uintptr_t g_nextHandle = 4;                   // multiples of 4, never 0 or -1

std::mutex g_namesMutex;
std::map<std::wstring, std::weak_ptr<KernelObject>> g_names;

// Fork keeps the memory of the parent but only the forking thread: hold every
// lock across fork so the child never inherits one mid-use, then let the child
// forget the parent's waiters and named objects.
void PrepareFork()
{
    g_namesMutex.lock();
    g_tableMutex.lock();
    g_waitMutex.lock();
}

void ParentAfterFork()
{
    g_waitMutex.unlock();
    g_tableMutex.unlock();
    g_namesMutex.unlock();
}

void ChildAfterFork()
{
    g_waiters.clear();
    for (auto& [name, weak] : g_names)
        if (auto object = weak.lock())
            object->AfterFork();
    g_names.clear();
    ParentAfterFork();
}

[[maybe_unused]] const int g_forkHandlers = ::pthread_atfork(PrepareFork, ParentAfterFork, ChildAfterFork);

} // namespace

std::mutex& WaitMutex() { return g_waitMutex; }

KernelObject::~KernelObject() = default;
bool KernelObject::TryClaim(DWORD) { return true; }
void KernelObject::Unclaim(DWORD) {}
bool KernelObject::Satisfy(DWORD) { return false; }
std::chrono::milliseconds KernelObject::PollInterval() const { return std::chrono::milliseconds(0); }
void KernelObject::AfterFork() {}

void KernelObject::NotifyWaiters()
{
    for (Detail::Waiter* waiter : g_waiters)
        waiter->wake.notify_one();
}

namespace Detail {

void AddWaiter(Waiter* waiter) { g_waiters.push_back(waiter); }

void RemoveWaiter(Waiter* waiter)
{
    auto it = std::find(g_waiters.begin(), g_waiters.end(), waiter);
    if (it != g_waiters.end())
        g_waiters.erase(it);
}

} // namespace Detail

HANDLE InsertHandle(std::shared_ptr<KernelObject> object)
{
    if (!object)
        return nullptr;
    std::lock_guard<std::mutex> lock(g_tableMutex);
    std::uintptr_t value = g_nextHandle;
    g_nextHandle += 4;
    g_table.emplace(value, std::move(object));
    return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE handle)
{
    std::lock_guard<std::mutex> lock(g_tableMutex);
    auto it = g_table.find(reinterpret_cast<std::uintptr_t>(handle));
    return it == g_table.end() ? nullptr : it->second;
}

HANDLE DuplicateHandleInProcess(HANDLE handle)
{
    std::shared_ptr<KernelObject> object = LookupHandle(handle);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return InsertHandle(std::move(object));
}

std::shared_ptr<KernelObject> OpenNamedObject(
    const std::wstring& name,
    const std::function<std::shared_ptr<KernelObject>(bool* existed)>& make,
    bool* existed)
{
    std::lock_guard<std::mutex> lock(g_namesMutex);
    auto it = g_names.find(name);
    if (it != g_names.end()) {
        if (auto object = it->second.lock()) {
            *existed = true;
            return object;
        }
        g_names.erase(it);
    }
    *existed = false;
    std::shared_ptr<KernelObject> object = make(existed);
    if (object) {
        std::erase_if(g_names, [](const auto& entry) { return entry.second.expired(); });
        g_names[name] = object;
    }
    return object;
}

} // namespace Win32

BOOL CloseHandle(HANDLE handle)
{
    std::shared_ptr<Win32::KernelObject> object;
    {
        std::lock_guard<std::mutex> lock(Win32::g_tableMutex);
        auto it = Win32::g_table.find(reinterpret_cast<std::uintptr_t>(handle));
        if (it == Win32::g_table.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        object = std::move(it->second);
        Win32::g_table.erase(it);
    }
    // The object may die here, outside the table lock.
    object.reset();
    return TRUE;
}
