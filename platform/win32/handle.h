#pragma once
// Kernel objects behind HANDLE values.
//
// A HANDLE is an opaque small number (never 0, never INVALID_HANDLE_VALUE) that
// maps to a shared Win32::KernelObject. Every waitable state in the process is
// guarded by one lock, Win32::WaitLock; the waits (sync.h) re-check objects
// whenever a state changes.
//
// Adding a waitable object in another layer:
//
//   class QueueObject : public Win32::KernelObject {
//   public:
//       bool IsSignaled(DWORD) const override { return !m_messages.empty(); }
//       void Post(Message m)
//       {
//           Win32::WaitLock lock;
//           m_messages.push_back(m);
//           NotifyWaiters();
//       }
//   private:
//       std::deque<Message> m_messages;   // guarded by WaitLock
//   };
//
// Create it with std::make_shared, then hand out a HANDLE (InsertHandle) or pass
// the object itself to Win32::WaitForObjects.

#include "platform/win32/types.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#define DUPLICATE_CLOSE_SOURCE 0x00000001
#define DUPLICATE_SAME_ACCESS 0x00000002

// Closes a handle; the object lives on while other handles, views or running
// threads still refer to it. FALSE and ERROR_INVALID_HANDLE for an unknown handle.
BOOL CloseHandle(HANDLE handle);

namespace Win32 {

// The process-wide mutex over all waitable state.
std::mutex& WaitMutex();

// Holds WaitMutex for its lifetime.
class WaitLock : public std::unique_lock<std::mutex> {
public:
    WaitLock() : std::unique_lock<std::mutex>(WaitMutex()) {}
};

// Base of every object a HANDLE can refer to.
//
// The hooks run with WaitLock held, in the thread that waits; they must not block
// and must not take WaitLock again. A wait proceeds in three steps:
//   1. IsSignaled: would a wait by this thread be satisfied now?
//   2. TryClaim: for state kept outside this process, take what the wait needs
//      (a cross-process lock). false means "not yet"; Unclaim gives it back when
//      a wait-all cannot complete after all.
//   3. Satisfy: the effect of a successful wait. An auto-reset event resets, a
//      mutex is acquired. Returns true when the wait reports "abandoned".
// After any change that may make the object signalled, call NotifyWaiters (with
// WaitLock held). State that changes without a notification (another process)
// is re-checked every PollInterval.
//
// Objects are created with std::make_shared. Destructors must not take WaitLock.
class KernelObject : public std::enable_shared_from_this<KernelObject> {
public:
    KernelObject() = default;
    KernelObject(const KernelObject&) = delete;
    KernelObject& operator=(const KernelObject&) = delete;
    virtual ~KernelObject();

    // false for objects that cannot be waited on (file mappings): a wait fails.
    virtual bool IsWaitable() const { return true; }
    virtual bool IsSignaled(DWORD threadId) const = 0;
    virtual bool TryClaim(DWORD threadId);
    virtual void Unclaim(DWORD threadId);
    virtual bool Satisfy(DWORD threadId);
    // Zero: the object always notifies.
    virtual std::chrono::milliseconds PollInterval() const;
    // Runs in a forked child for every named object of the parent: give up what
    // belongs to the parent process (file locks). The object stays unsignalled.
    virtual void AfterFork();

protected:
    // Wakes every waiting thread to re-check. Call with WaitLock held.
    static void NotifyWaiters();
};

// An object that ReadFile, WriteFile and FlushFileBuffers serve other than a
// file (a pipe instance). The calls run without WaitLock and may block; they
// set the last error themselves.
class StreamObject : public KernelObject {
public:
    bool IsWaitable() const override { return false; }
    bool IsSignaled(DWORD) const override { return true; }
    virtual BOOL Read(LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead) = 0;
    virtual BOOL Write(LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten) = 0;
    virtual BOOL Flush() = 0;
};

// A new handle to object; nullptr for a null object.
HANDLE InsertHandle(std::shared_ptr<KernelObject> object);
// The object behind handle; empty for an unknown or closed handle.
std::shared_ptr<KernelObject> LookupHandle(HANDLE handle);
template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle)
{
    return std::dynamic_pointer_cast<T>(LookupHandle(handle));
}
// A second handle to the same object; nullptr and ERROR_INVALID_HANDLE if unknown.
HANDLE DuplicateHandleInProcess(HANDLE handle);

// The process's one namespace of object names, shared by events, mutexes and
// file mappings. Returns the live object called name, setting *existed; else
// calls make (under the namespace lock), registers what it returns and sets
// *existed to what make reported. make returns nullptr (with SetLastError) to fail.
std::shared_ptr<KernelObject> OpenNamedObject(
    const std::wstring& name,
    const std::function<std::shared_ptr<KernelObject>(bool* existed)>& make,
    bool* existed);

namespace Detail {
// A thread blocked in a wait. Registered while it sleeps, under WaitLock.
struct Waiter {
    std::condition_variable wake;
};
void AddWaiter(Waiter* waiter);
void RemoveWaiter(Waiter* waiter);
} // namespace Detail

} // namespace Win32
