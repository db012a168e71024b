// Registrations of windows for device notices, and the thread that sends them.
// No lock is held while sending: a window's handler may enumerate devices,
// register, unregister or sleep.

#include "platform/devices/notifier.h"

#include "platform/devices/dbt.h"
#include "platform/devices/exit_logging.h"
#include "platform/devices/devices.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/window.h"
#include "platform/win32/errors.h"
#include "platform/win32/sync.h"

#include <log4cxx/logger.h>

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <pthread.h>
#include <set>
#include <thread>
#include <unistd.h>

namespace Devices::Detail {

class Completion {
public:
    Completion() : m_event(CreateEvent(nullptr, TRUE, FALSE, nullptr)) {}
    ~Completion() { CloseHandle(m_event); }
    Completion(const Completion&) = delete;
    Completion& operator=(const Completion&) = delete;
    HANDLE Event() const { return m_event; }

private:
    HANDLE m_event;
};

namespace {

log4cxx::LoggerPtr NotifierLog() { return log4cxx::Logger::getLogger("platform.devices.notifier"); }

struct Registration {
    HDEVNOTIFY handle = nullptr;
    HWND window = nullptr;
    bool allClasses = false;
    GUID cls{};
};

// A notice's block that a timed-out send may still read: kept until its
// window is gone.
struct LateBlock {
    HWND window;
    std::shared_ptr<std::vector<std::byte>> block;
};

void StopNotifier();

class Notifier {
public:
    static Notifier& Get()
    {
        // Never destroyed; its thread ends at exit (StopNotifier). A forked
        // child starts a notifier of its own.
        std::lock_guard<std::mutex> lock(InstanceMutex());
        if (!Instance() || Owner() != ::getpid()) {
            Instance() = new Notifier;
            Owner() = ::getpid();
        }
        return *Instance();
    }

    // This process's notifier, or null when it has none.
    static Notifier* Current()
    {
        std::lock_guard<std::mutex> lock(InstanceMutex());
        return Instance() && Owner() == ::getpid() ? Instance() : nullptr;
    }

    HDEVNOTIFY Register(HWND window, bool all, const GUID& cls)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Registration r;
        r.handle = reinterpret_cast<HDEVNOTIFY>(m_next);
        m_next += 8;
        r.window = window;
        r.allClasses = all;
        r.cls = cls;
        m_registrations.push_back(r);
        return r.handle;
    }

    // Once the registration is gone, waits out a send to it that is under
    // way, serving sends meanwhile (the window may be this thread's).
    bool Unregister(HDEVNOTIFY handle)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        const auto it = std::find_if(m_registrations.begin(), m_registrations.end(),
                                     [&](const Registration& r) { return r.handle == handle; });
        if (it == m_registrations.end())
            return false;
        m_registrations.erase(it);
        while (m_sendingTo == handle && std::this_thread::get_id() != m_thread.get_id()) {
            lock.unlock();
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_SENDMESSAGE);
            lock.lock();
        }
        return true;
    }

    CompletionPtr Queue(Batch batch)
    {
        auto completion = std::make_shared<Completion>();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stopping) {
                // The process is ending: nothing is sent any more.
                SetEvent(completion->Event());
                return completion;
            }
            m_batches.push_back({std::move(batch), completion});
            if (!m_thread.joinable()) {
                // Ends before the static objects it uses (windows, handles, logs) go.
                static const bool registered = (ReadyLoggingForExitHandler(NotifierLog()), std::atexit(StopNotifier) == 0);
                (void)registered;
                m_thread = std::thread([this] { Run(); });
            }
        }
        m_wake.notify_one();
        return completion;
    }

    // Ends the thread after the batch it runs; the batches left are dropped,
    // their waiters released.
    void Stop()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_one();
        // Not serving sends meanwhile: at exit this thread's message queue is
        // gone already, and a send to one of its windows ends with its time-out.
        if (m_thread.joinable() && std::this_thread::get_id() != m_thread.get_id())
            m_thread.join();
        std::deque<Queued> left;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            left.swap(m_batches);
        }
        for (const Queued& queued : left)
            SetEvent(queued.completion->Event());
    }

private:
    struct Queued {
        Batch batch;
        CompletionPtr completion;
    };

    static std::mutex& InstanceMutex()
    {
        static auto* mutex = new std::mutex;
        return *mutex;
    }
    static Notifier*& Instance()
    {
        static Notifier* notifier = nullptr;
        return notifier;
    }
    static pid_t& Owner()
    {
        static pid_t owner = 0;
        return owner;
    }

    void Run()
    {
        ::pthread_setname_np(::pthread_self(), "DeviceNotifier");
        for (;;) {
            Queued next;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_wake.wait(lock, [this] { return !m_batches.empty() || m_stopping; });
                if (m_stopping)
                    return;
                next = std::move(m_batches.front());
                m_batches.pop_front();
            }
            Send(next.batch);
            SetEvent(next.completion->Event());
        }
    }

    // Marks the send to a registration as under way, unless it is gone or
    // the process is ending.
    bool BeginSend(HDEVNOTIFY handle)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopping)
            return false;
        for (const Registration& r : m_registrations)
            if (r.handle == handle) {
                m_sendingTo = handle;
                return true;
            }
        return false;
    }

    void EndSend()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sendingTo = nullptr;
    }

    static std::shared_ptr<std::vector<std::byte>> MakeBlock(const Notice& notice)
    {
        const std::size_t size =
            offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) + (notice.name.size() + 1) * sizeof(wchar_t);
        auto block = std::make_shared<std::vector<std::byte>>(size);
        auto* header = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(block->data());
        header->dbcc_size = static_cast<DWORD>(size);
        header->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        header->dbcc_reserved = 0;
        header->dbcc_classguid = notice.cls;
        std::memcpy(header->dbcc_name, notice.name.c_str(), (notice.name.size() + 1) * sizeof(wchar_t));
        return block;
    }

    void Send(const Batch& batch)
    {
        for (const auto& lost : batch.lost)
            lost();
        std::set<HWND> skipped;
        for (const Notice& notice : batch.notices) {
            std::vector<Registration> targets;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                for (const Registration& r : m_registrations)
                    if (r.allClasses || IsEqualGUID(r.cls, notice.cls))
                        targets.push_back(r);
            }
            const auto block = MakeBlock(notice);
            for (const Registration& r : targets) {
                if (skipped.count(r.window) || !BeginSend(r.handle))
                    continue;
                DWORD_PTR result = 0;
                SetLastError(ERROR_SUCCESS);
                const LRESULT answered =
                    SendMessageTimeoutW(r.window, WM_DEVICECHANGE, notice.event, reinterpret_cast<LPARAM>(block->data()),
                                        SMTO_NORMAL, kSendTimeoutMs, &result);
                EndSend();
                if (!answered && GetLastError() == ERROR_TIMEOUT) {
                    LOG4CXX_WARN(NotifierLog(), "Send(): a window did not answer a device notice in 5 s; it gets no more "
                                        "notices of this change");
                    skipped.insert(r.window);
                    m_late.push_back({r.window, block});
                }
            }
        }
        if (batch.devnodes) {
            std::vector<HWND> tops;
            EnumWindows(
                [](HWND w, LPARAM p) -> BOOL {
                    reinterpret_cast<std::vector<HWND>*>(p)->push_back(w);
                    return TRUE;
                },
                reinterpret_cast<LPARAM>(&tops));
            for (HWND w : tops)
                PostMessageW(w, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0);
        }
        std::erase_if(m_late, [](const LateBlock& late) { return !IsWindow(late.window); });
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<Registration> m_registrations;
    std::deque<Queued> m_batches;
    std::vector<LateBlock> m_late;   // notifier thread only
    std::uintptr_t m_next = 0x5000;
    HDEVNOTIFY m_sendingTo = nullptr;
    bool m_stopping = false;
    std::thread m_thread;
};

// At exit: no notifier thread runs while the process's static objects are
// destroyed. Changes the device watcher still finds are dropped.
void StopNotifier()
{
    if (Notifier* notifier = Notifier::Current())
        notifier->Stop();
}

} // namespace

CompletionPtr Deliver(Batch batch) { return Notifier::Get().Queue(std::move(batch)); }

void Await(const CompletionPtr& completion)
{
    const HANDLE event = completion->Event();
    while (MsgWaitForMultipleObjects(1, &event, FALSE, INFINITE, QS_SENDMESSAGE) != WAIT_OBJECT_0) {
    }
}

} // namespace Devices::Detail

HDEVNOTIFY RegisterDeviceNotificationW(HANDLE recipient, LPVOID filter, DWORD flags)
{
    const auto* header = static_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(filter);
    if (!header || (flags & ~DEVICE_NOTIFY_ALL_INTERFACE_CLASSES) != DEVICE_NOTIFY_WINDOW_HANDLE ||
        header->dbcc_size < offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) ||
        header->dbcc_devicetype != DBT_DEVTYP_DEVICEINTERFACE) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    HWND window = static_cast<HWND>(recipient);
    if (!IsWindow(window)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    // From here on the process hears of other processes' changes.
    Devices::CurrentMachine();
    return Devices::Detail::Notifier::Get().Register(window, (flags & DEVICE_NOTIFY_ALL_INTERFACE_CLASSES) != 0,
                                                     header->dbcc_classguid);
}

BOOL UnregisterDeviceNotification(HDEVNOTIFY handle)
{
    if (!Devices::Detail::Notifier::Get().Unregister(handle)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}
