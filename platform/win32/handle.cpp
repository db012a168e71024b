#include "platform/win32/handle.h"

#include "platform/win32/errors.h"
#include "platform/win32/wait_watch.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <pthread.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace Win32 {
namespace {

// The tables live until the process ends, past static destructors: threads
// that outlive main (pipe listeners, detached workers) still close handles.
struct Tables {
    std::mutex waitMutex;
    std::vector<Detail::Waiter*> waiters;          // guarded by waitMutex
    std::vector<int> descriptorWaiters;            // wake descriptors, guarded by waitMutex

    std::mutex tableMutex;
    std::unordered_map<std::uintptr_t, std::shared_ptr<KernelObject>> table;
    std::uintptr_t nextHandle = 4;                 // multiples of 4, never 0 or -1

    std::mutex namesMutex;
    std::map<std::wstring, std::weak_ptr<KernelObject>> names;
};

Tables& GetTables()
{
    static Tables* tables = new Tables;
    return *tables;
}

// Fork keeps the memory of the parent but only the forking thread: hold every
// lock across fork so the child never inherits one mid-use, then let the child
// forget the parent's waiters and named objects.
void PrepareFork()
{
    Tables& t = GetTables();
    t.namesMutex.lock();
    t.tableMutex.lock();
    t.waitMutex.lock();
}

void ParentAfterFork()
{
    Tables& t = GetTables();
    t.waitMutex.unlock();
    t.tableMutex.unlock();
    t.namesMutex.unlock();
}

void ChildAfterFork()
{
    Tables& t = GetTables();
    t.waiters.clear();
    t.descriptorWaiters.clear();
    for (auto& [name, weak] : t.names)
        if (auto object = weak.lock())
            object->AfterFork();
    t.names.clear();
    ParentAfterFork();
}

// The wake descriptor of the calling thread while it waits.
thread_local int t_ownWakeFd = -1;

[[maybe_unused]] const int g_forkHandlers = ::pthread_atfork(PrepareFork, ParentAfterFork, ChildAfterFork);

} // namespace

std::mutex& WaitMutex() { return GetTables().waitMutex; }

KernelObject::~KernelObject() = default;
bool KernelObject::TryClaim(DWORD) { return true; }
void KernelObject::Unclaim(DWORD) {}
bool KernelObject::Satisfy(DWORD) { return false; }
std::chrono::milliseconds KernelObject::PollInterval() const { return std::chrono::milliseconds(0); }
void KernelObject::AfterFork() {}

void KernelObject::NotifyWaiters()
{
    Tables& t = GetTables();
    for (Detail::Waiter* waiter : t.waiters)
        waiter->wake.notify_one();
    const std::uint64_t one = 1;
    for (const int fd : t.descriptorWaiters)
        if (fd != t_ownWakeFd) // a waiting thread looks again after its own changes
            [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);
}

namespace Detail {

void AddWaiter(Waiter* waiter) { GetTables().waiters.push_back(waiter); }

void RemoveWaiter(Waiter* waiter)
{
    Tables& t = GetTables();
    auto it = std::find(t.waiters.begin(), t.waiters.end(), waiter);
    if (it != t.waiters.end())
        t.waiters.erase(it);
}

void AddDescriptorWaiter(int wakeFd)
{
    GetTables().descriptorWaiters.push_back(wakeFd);
    t_ownWakeFd = wakeFd;
}

void RemoveDescriptorWaiter(int wakeFd)
{
    t_ownWakeFd = -1;
    auto& fds = GetTables().descriptorWaiters;
    auto it = std::find(fds.begin(), fds.end(), wakeFd);
    if (it != fds.end())
        fds.erase(it);
}

} // namespace Detail

HANDLE InsertHandle(std::shared_ptr<KernelObject> object)
{
    Tables& t = GetTables();
    if (!object)
        return nullptr;
    std::lock_guard<std::mutex> lock(t.tableMutex);
    std::uintptr_t value = t.nextHandle;
    t.nextHandle += 4;
    t.table.emplace(value, std::move(object));
    return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE handle)
{
    Tables& t = GetTables();
    std::lock_guard<std::mutex> lock(t.tableMutex);
    auto it = t.table.find(reinterpret_cast<std::uintptr_t>(handle));
    return it == t.table.end() ? nullptr : it->second;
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
    Tables& t = GetTables();
    std::lock_guard<std::mutex> lock(t.namesMutex);
    auto it = t.names.find(name);
    if (it != t.names.end()) {
        if (auto object = it->second.lock()) {
            *existed = true;
            return object;
        }
        t.names.erase(it);
    }
    *existed = false;
    std::shared_ptr<KernelObject> object = make(existed);
    if (object) {
        std::erase_if(t.names, [](const auto& entry) { return entry.second.expired(); });
        t.names[name] = object;
    }
    return object;
}

} // namespace Win32

BOOL CloseHandle(HANDLE handle)
{
    Win32::Tables& t = Win32::GetTables();
    std::shared_ptr<Win32::KernelObject> object;
    {
        std::lock_guard<std::mutex> lock(t.tableMutex);
        auto it = t.table.find(reinterpret_cast<std::uintptr_t>(handle));
        if (it == t.table.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        object = std::move(it->second);
        t.table.erase(it);
    }
    // The object may die here, outside the table lock.
    object.reset();
    return TRUE;
}
