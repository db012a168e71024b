// The process's view of the devices: the machine, the applied run state, open
// handles and the watcher that replays other processes' changes in order.

#include "platform/devices/devices.h"
#include "platform/devices/exit_logging.h"
#include "platform/devices/host.h"

#include "platform/devices/interfaces.h"
#include "platform/devices/notifier.h"
#include "platform/devices/pulse.h"
#include "platform/devices/v4l2_camera.h"
#include "platform/devices/v4l2_watch.h"
#include "platform/win32/errors.h"
#include "platform/win32/root.h"
#include "platform/win32/run_table.h"
#include "platform/ui/monitor_provider.h"

#include <log4cxx/level.h>
#include <log4cxx/logger.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <cstring>
#include <fstream>
#include <map>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace Devices {
namespace {

log4cxx::LoggerPtr RuntimeLog() { return log4cxx::Logger::getLogger("platform.devices.runtime"); }

// Watch looks at the same table as the file "state" in run/devices, so the two names have to
// change together.
constexpr const char* kStateTable = "devices/state";
constexpr HRESULT kNotConnected = HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED);
constexpr HRESULT kSharingViolation = HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION);

// Guards the two values below. The Runtime constructor reads them once, so a text set after that
// has no effect on this process.
std::mutex g_overrideMutex;
std::string g_override;   // machine text given by the test API
bool g_overrideSet = false;

} // namespace

// Holds one process's view and keeps it in step with the shared table. m_mutex guards m_state,
// m_seen and m_handles; m_machine is fixed once the constructor is done, so it is read without the
// lock and pointers to its devices and functions stay valid. A device change runs through the
// table edit and Apply under m_mutex, which gather batches, and then through DeliverAll after the
// lock is gone.
class Runtime {
public:
    static Runtime& Get(bool create = true);
    static bool Exists();
    bool OwnProcess() const { return m_pid == ::getpid(); }
    void StopWatcher();

    Runtime();

    const Machine& GetMachine() const { return m_machine; }
    const std::string& Error() const { return m_error; }

    void Sync();
    HRESULT Change(ChangeOp op, const std::string& id, HRESULT code);
    HRESULT Open(const std::string& name, DeviceHandlePtr& handle, std::function<void()> onLost);
    bool FunctionPresent(const Device& device, const Function& function);
    bool DevicePresent(const std::string& id);
    std::vector<Devices::Change> Journal();
    bool HasState();
    bool EditMixer(const std::function<bool(std::vector<std::string>&)>& edit);
    HRESULT Hold(DeviceHandle& handle);

private:
    // Applies changes newer than those seen (under m_mutex), collecting
    // batches to deliver once the lock is gone.
    void CatchUp(const RunState& shared, std::vector<Detail::Batch>& batches);
    void Apply(const std::vector<DeviceState>& after, std::vector<Detail::Batch>& batches);
    void StartWatcher();
    void Watch();
    void DeliverAll(std::vector<Detail::Batch>& batches, bool wait);

    Machine m_machine;
    std::string m_error;
    std::mutex m_mutex;
    // Runs parallel to m_machine.devices: the same index means the same device.
    std::vector<DeviceState> m_state;   // as applied in this process
    // Changes numbered up to this are never replayed; it moves together with m_state.
    std::uint64_t m_seen = 0;           // generation applied
    // Weak, so the opener alone decides how long a handle lives; Apply sweeps out the expired
    // entries.
    std::vector<std::weak_ptr<DeviceHandle>> m_handles;
    std::thread m_watcher;
    std::unique_ptr<Pulse::SourceWatch> m_pulse;   // the PulseAudio sources the machine records, if any
    std::unique_ptr<V4l2::NodeWatch> m_v4l2;       // the capture nodes its cameras record, if any
    int m_stopFd = -1;
    std::atomic<bool> m_stopping{false};
    // Set by Apply under the lock and taken by DeliverAll outside it, hence atomic.
    std::atomic<bool> m_monitorsChanged{false};   // a monitor came or went since the window layer was told
    // Taken at construction. In a forked child it differs from getpid(), which marks the object as
    // the parent's.
    pid_t m_pid = ::getpid();
};

namespace {

Runtime* g_runtime = nullptr;
std::mutex g_runtimeMutex;

void StopRuntime();

} // namespace

Runtime& Runtime::Get(bool create)
{
    std::lock_guard<std::mutex> lock(g_runtimeMutex);
    // A forked child starts over: the parent's threads are not there.
    if (!g_runtime || g_runtime->m_pid != ::getpid()) {
        (void)create;
        Detail::InstallClassRegistry();
        g_runtime = new Runtime;   // lives to the end; a forked child's old one is left
        // Started once g_runtime is set: Plug and Unplug called from a watcher's thread go through
        // Get, wait for g_runtimeMutex and then find this object.
        g_runtime->StartWatcher();
        // A child forked after the registration inherits both this flag and the exit handler, so
        // it does not register a second one. The handler looks up g_runtime when it runs and so
        // finds the child's own.
        static bool registered = false;
        if (!registered) {
            registered = true;
            // Logging is set up first, so that it is torn down only after the watchers stopped:
            // the logger and the levels the watchers log at are made on first use.
            Detail::ReadyLoggingForExitHandler(RuntimeLog());
            std::atexit(StopRuntime);
        }
    }
    return *g_runtime;
}

// Creates nothing. In a forked child that has not called Get yet the answer is false, although the
// copied pointer is set.
bool Runtime::Exists()
{
    std::lock_guard<std::mutex> lock(g_runtimeMutex);
    return g_runtime && g_runtime->m_pid == ::getpid();
}

namespace {

// At exit the watcher is told to stop and joined.
void StopRuntime()
{
    Runtime* r = nullptr;
    {
        // The lock covers just the lookup. A watcher may be inside Plug or Unplug, which take
        // g_runtimeMutex through Get, so waiting for it with the lock held could hang the exit.
        std::lock_guard<std::mutex> lock(g_runtimeMutex);
        if (g_runtime && g_runtime->OwnProcess())
            r = g_runtime;
    }
    if (r)
        r->StopWatcher();
}

} // namespace

// The machine's text comes from the first source that has one: the test's override, the host if
// asked for, then devices.xml. Without a text, or with one that ParseMachine refuses, the built-in
// machine is used, and a refusal leaves its reason in m_error.
Runtime::Runtime()
{
    std::string text;
    bool fromTest = false;
    {
        std::lock_guard<std::mutex> lock(g_overrideMutex);
        if (g_overrideSet) {
            text = g_override;
            fromTest = true;
        }
    }
    // VORLANE_DEVICES=host: the machine that is really there; "embedded" (or
    // unset): devices.xml or the built-in machine.
    const char* which = std::getenv("VORLANE_DEVICES");
    // An unknown value is logged and then treated like "embedded"; an empty one counts as unset.
    if (which && *which && std::strcmp(which, "host") != 0 && std::strcmp(which, "embedded") != 0)
        LOG4CXX_ERROR(RuntimeLog(), "Runtime(): VORLANE_DEVICES=" << which
                                     << ": no such device source (\"embedded\" or \"host\"); the embedded devices are used");
    if (!fromTest && which && std::strcmp(which, "host") == 0) {
        std::string why;
        // From here on fromTest means that text is filled, whatever the source, so a host machine
        // that was read skips devices.xml.
        if (HostMachineXml(text, why))
            fromTest = true;
        else
            LOG4CXX_ERROR(RuntimeLog(), "Runtime(): the host's machine cannot be read, using the built-in machine: " << why);
    }
    if (!fromTest) {
        std::filesystem::path file;
        // If the root cannot be had, file stays empty, the stream does not open and the built-in
        // machine is used.
        try {
            file = Win32::Root() / "devices.xml";
        } catch (...) {
        }
        std::ifstream in(file, std::ios::binary);
        if (in) {
            // Room for one byte over the limit makes an oversized file show as kMaxFileBytes + 1
            // bytes, instead of one cut at the limit that looks complete.
            text.resize(kMaxFileBytes + 1);
            in.read(text.data(), static_cast<std::streamsize>(text.size()));
            text.resize(static_cast<std::size_t>(in.gcount()));
            fromTest = true;
        }
    }
    if (fromTest) {
        if (!ParseMachine(text, m_machine, m_error)) {
            LOG4CXX_ERROR(RuntimeLog(), "Runtime(): devices.xml refused, using the built-in machine: " << m_error);
            m_machine = DefaultMachine();
        }
    } else
        m_machine = DefaultMachine();
    V4l2::ReadMachineFormats(*V4l2::CurrentKernel(), m_machine);
    m_state = InitialState(m_machine).devices;
    // What other processes changed before this one started is where it starts.
    Win32::EditRunTable(kStateTable, [&](std::vector<std::string>& lines) {
        RunState shared;
        if (ParseRunState(lines, m_machine, shared)) {
            // Taken over without a batch, so changes from before this process's start are not
            // announced in it.
            m_state = shared.devices;
            m_seen = shared.generation;
        }
        // The result tells whether the lines are to be written back; callbacks that just read give
        // false.
        return false;
    });
}

// Needs m_mutex held. The notices have to be worked out before m_state is overwritten, as they are
// the difference between the two. Callbacks are collected and not run here: one that opened a
// device or asked for its presence would take m_mutex a second time.
void Runtime::Apply(const std::vector<DeviceState>& after, std::vector<Detail::Batch>& batches)
{
    Detail::Batch batch;
    batch.notices = Detail::Difference(m_machine, m_state, after);
    for (std::size_t i = 0; i < m_machine.devices.size() && i < after.size() && i < m_state.size(); ++i)
        if (m_machine.devices[i].kind == Kind::Monitor && m_state[i].present != after[i].present)
            m_monitorsChanged = true;
    m_state = after;
    // State first: handles of functions that went away are lost now; their
    // owners hear of it before the notices.
    for (auto it = m_handles.begin(); it != m_handles.end();) {
        DeviceHandlePtr h = it->lock();
        if (!h) {
            it = m_handles.erase(it);
            continue;
        }
        // m_device points into m_machine.devices, so the distance from the start is the index: the
        // third device gives 2.
        const std::size_t index = static_cast<std::size_t>(h->m_device - m_machine.devices.data());
        // Asks about the function and not just its device's own flag, because a function can go
        // with another device: unplugging card c1 takes the microphone with it.
        if (!h->m_lost && !Detail::FunctionPresent(m_machine, m_state, index, *h->m_function)) {
            // Not cleared by a later plug; the owner has to open the device again.
            h->m_lost = true;
            if (h->m_holdFd >= 0) {
                ::close(h->m_holdFd);
                // Tells Release and the destructor that the descriptor is gone. Without it they
                // would close the number again, which may by then belong to another file.
                h->m_holdFd = -1;
            }
            // The callback is copied into the batch, so it can still run if the handle is
            // destroyed before the delivery.
            if (h->m_onLost)
                batch.lost.push_back(h->m_onLost);
        }
        ++it;
    }
    batch.devnodes = !batch.notices.empty();
    if (!batch.notices.empty() || !batch.lost.empty())
        batches.push_back(std::move(batch));
}

// Replays the journal step by step, so an unplug and a plug that both happened since the last look
// are both told instead of cancelling out. A table that is not newer than m_seen changes nothing.
void Runtime::CatchUp(const RunState& shared, std::vector<Detail::Batch>& batches)
{
    if (shared.generation <= m_seen)
        return;
    // The journal must reach back to the first unseen change. With m_seen at 5, one starting at 4
    // or 6 will do; one starting at 7 lacks change 6, so it is not replayed and the device lines
    // are compared instead.
    const bool complete = !shared.changes.empty() && shared.changes.front().generation <= m_seen + 1;
    if (complete) {
        RunState replay;
        // The replay starts from what this process has applied, so each step yields just that
        // change's notices.
        replay.devices = m_state;
        for (const Devices::Change& c : shared.changes) {
            if (c.generation <= m_seen)
                continue;
            ApplyChange(m_machine, replay, c);
            Apply(replay.devices, batches);
        }
    }
    // Whatever the journal no longer tells, the device lines do.
    if (!(shared.devices == m_state))
        Apply(shared.devices, batches);
    // Moves on even when the journal was too short to replay; otherwise the same table would count
    // as new at the next look.
    m_seen = shared.generation;
}

// Call it without m_mutex, since the callbacks may come back into the runtime. All batches are
// handed over before the first wait. Change waits for their completion, Sync does not.
void Runtime::DeliverAll(std::vector<Detail::Batch>& batches, bool wait)
{
    std::vector<Detail::CompletionPtr> done;
    for (Detail::Batch& b : batches)
        done.push_back(Detail::Deliver(std::move(b)));
    if (wait)
        for (const auto& c : done)
            Detail::Await(c);
    // The exchange clears the flag in the same step as it reads it, so one thread tells the window
    // layer and several monitor changes fold into one call.
    if (m_monitorsChanged.exchange(false))
        Ui::MonitorProviderChanged();
}

void Runtime::Sync()
{
    std::vector<Detail::Batch> batches;
    {
        // Methods that need both take m_mutex first and enter the table edit second. The opposite
        // order in a new method could deadlock with them.
        std::lock_guard<std::mutex> lock(m_mutex);
        Win32::EditRunTable(kStateTable, [&](std::vector<std::string>& lines) {
            RunState shared;
            if (ParseRunState(lines, m_machine, shared))
                CatchUp(shared, batches);
            return false;
        });
    }
    DeliverAll(batches, false);
}

// Gives S_OK for a change, S_FALSE if the device was already so, E_INVALIDARG for an unknown id
// and E_FAIL if the table edit fails. Other processes' changes are caught up with first, so this
// one is applied on top of them.
HRESULT Runtime::Change(ChangeOp op, const std::string& id, HRESULT code)
{
    if (!m_machine.Find(id))
        return E_INVALIDARG;
    std::vector<Detail::Batch> batches;
    bool changed = false;
    bool written;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        written = Win32::EditRunTable(kStateTable, [&](std::vector<std::string>& lines) {
            RunState shared;
            if (ParseRunState(lines, m_machine, shared))
                CatchUp(shared, batches);
            else {
                // An empty table is just one that nobody has written yet, so it earns no warning.
                if (!lines.empty())
                    LOG4CXX_WARN(RuntimeLog(), "Change(): the run state belongs to another machine; it starts over");
                shared = InitialState(m_machine);
                shared.devices = m_state;
                // Counting goes on from m_seen. Starting again at 0 would give new changes numbers
                // that CatchUp takes as already seen.
                shared.generation = m_seen;
            }
            Devices::Change c{shared.generation + 1, op, id, code};
            changed = ApplyChange(m_machine, shared, c);
            // Leaves the table and its generation as they were. Batches that CatchUp gathered are
            // still delivered below.
            if (!changed)
                return false;
            shared.generation = c.generation;
            shared.changes.push_back(c);
            // Drops the oldest first. A process that has fallen behind further than the journal
            // reaches takes the device lines instead.
            while (shared.changes.size() > kMaxChanges)
                shared.changes.erase(shared.changes.begin());
            // Applied here at once, with m_seen raised, so the watcher woken by this very write
            // finds nothing new and tells nothing twice.
            Apply(shared.devices, batches);
            m_seen = shared.generation;
            lines = FormatRunState(shared, m_machine);
            return true;
        });
    }
    DeliverAll(batches, true);
    if (!written) {
        LOG4CXX_ERROR(RuntimeLog(), "Change(): the run state cannot be written");
        return E_FAIL;
    }
    return changed ? S_OK : S_FALSE;
}

// The index comes from the address, so device must be the element inside m_machine.devices and not
// a copy.
bool Runtime::FunctionPresent(const Device& device, const Function& function)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::size_t index = static_cast<std::size_t>(&device - m_machine.devices.data());
    return Detail::FunctionPresent(m_machine, m_state, index, function);
}

bool Runtime::DevicePresent(const std::string& id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (std::size_t i = 0; i < m_machine.devices.size(); ++i)
        if (m_machine.devices[i].id == id)
            return m_state[i].present;
    return false;
}

// The checks run in a fixed order: unknown or absent, busy, then the failure set by FailOpen. A
// device that is both busy and set to fail therefore reports the sharing violation.
HRESULT Runtime::Open(const std::string& name, DeviceHandlePtr& handle, std::function<void()> onLost)
{
    handle.reset();
    // Picks up a flag another process set a moment ago, without waiting for the watcher. It has to
    // come before the lock below, as Sync takes m_mutex itself.
    Sync();
    const std::size_t colon = name.find(':');
    // "cam:00" gives the id "cam" and the function "00". Without a colon, substr takes the whole
    // name and the device's first function is meant.
    const Device* device = m_machine.Find(name.substr(0, colon));
    if (!device || device->functions.empty())
        return kNotConnected;
    const Function* function = &device->functions.front();
    if (colon != std::string::npos) {
        function = nullptr;
        for (const Function& f : device->functions)
            if (f.mi == name.substr(colon + 1))
                function = &f;
        if (!function)
            return kNotConnected;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::size_t index = static_cast<std::size_t>(device - m_machine.devices.data());
    if (!Detail::FunctionPresent(m_machine, m_state, index, *function))
        return kNotConnected;
    if (m_state[index].busy)
        return kSharingViolation;
    if (FAILED(m_state[index].failOpen))
        return m_state[index].failOpen;
    DeviceHandlePtr h(new DeviceHandle);
    h->m_device = device;
    h->m_function = function;
    h->m_onLost = std::move(onLost);
    // The handle shares the runtime's mutex because Apply changes its m_lost and m_holdFd. The
    // runtime is never deleted, so the pointer stays good.
    h->m_mutex = &m_mutex;
    // Listed under the same lock as the presence check, so an unplug cannot fall between the two
    // and leave a handle that never hears of its loss.
    m_handles.push_back(h);
    handle = std::move(h);
    return S_OK;
}

HRESULT Runtime::Hold(DeviceHandle& handle)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (handle.m_lost)
        return kNotConnected;
    // Audio is shared, so there is nothing to lock. A handle that already holds succeeds again
    // without a second descriptor.
    if (handle.m_function->medium != Medium::Video || handle.m_holdFd >= 0)
        return S_OK;
    std::filesystem::path file;
    try {
        file = Win32::RootSubdir("run/devices") / ("hold-" + handle.m_device->id + "-" + handle.m_function->mi);
    } catch (...) {
        return E_FAIL;
    }
    // The lock goes with the descriptor: released by Release, close, unplug
    // or the process's end.
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return E_FAIL;
    // An flock lock belongs to the open file, not to the process, so two handles in one process
    // exclude each other just as two processes do. LOCK_NB makes a taken function fail at once
    // instead of waiting.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return kSharingViolation;
    }
    handle.m_holdFd = fd;
    return S_OK;
}

// Reads the shared table and not what was applied here, so m_mutex is not needed. A table of
// another machine gives an empty list.
std::vector<Devices::Change> Runtime::Journal()
{
    std::vector<Devices::Change> out;
    Win32::EditRunTable(kStateTable, [&](std::vector<std::string>& lines) {
        RunState shared;
        if (ParseRunState(lines, m_machine, shared))
            out = shared.changes;
        return false;
    });
    return out;
}

bool Runtime::HasState()
{
    bool has = false;
    Win32::EditRunTable(kStateTable, [&](std::vector<std::string>& lines) {
        RunState shared;
        has = ParseRunState(lines, m_machine, shared);
        return false;
    });
    return has;
}

// The generation is not raised, so CatchUp in other processes sees nothing new in a mixer edit. If
// edit returns false, the table stays as it is.
bool Runtime::EditMixer(const std::function<bool(std::vector<std::string>&)>& edit)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<Detail::Batch> batches;
    const bool ok = Win32::EditRunTable(kStateTable, [&](std::vector<std::string>& lines) {
        RunState shared;
        if (!ParseRunState(lines, m_machine, shared)) {
            shared.devices = m_state;
            shared.generation = m_seen;
        }
        if (!edit(shared.mixer))
            return false;
        // Cuts from the end, so the lines added last are the ones that go.
        if (shared.mixer.size() > kMaxMixerLines)
            shared.mixer.resize(kMaxMixerLines);
        lines = FormatRunState(shared, m_machine);
        return true;
    });
    return ok;
}

void Runtime::StartWatcher()
{
    // Must exist before the thread starts, as Watch polls it.
    m_stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_watcher = std::thread([this] { Watch(); });
    // A capture node that goes unplugs the devices recording it; one that comes again plugs them.
    std::map<std::string, std::vector<std::string>> cameras;   // node path: device ids
    // Several devices can record one node, so each path keeps a list of ids.
    for (const Device& d : m_machine.devices)
        for (const Function& f : d.functions)
            if (f.picture.type == Picture::Type::V4l2)
                cameras[f.picture.device].push_back(d.id);
    if (!cameras.empty()) {
        std::vector<std::string> paths;
        for (const auto& [path, ids] : cameras)
            paths.push_back(path);
        m_v4l2 = std::make_unique<V4l2::NodeWatch>(V4l2::CurrentKernel(), paths,
                                                   [cameras](const std::string& path, bool present) {
                                                       // The lambda owns a copy of the map, because it is
                                                       // called after this function has returned. at()
                                                       // finds the path since the watch was given just the
                                                       // map's keys.
                                                       for (const std::string& id : cameras.at(path))
                                                           present ? Devices::Plug(id) : Devices::Unplug(id);
                                                   });
    }
    // A PulseAudio source that goes unplugs the devices recording it; one that comes again plugs them.
    std::map<std::string, std::vector<std::string>> users;   // source name: device ids
    // A device can be listed twice under one source, for its own signal and for a function's. The
    // second Plug or Unplug then changes nothing.
    for (const Device& d : m_machine.devices) {
        if (d.signal.type == Signal::Type::Pulse)
            users[d.signal.source].push_back(d.id);
        for (const Function& f : d.functions)
            if (f.signal.type == Signal::Type::Pulse)
                users[f.signal.source].push_back(d.id);
    }
    if (users.empty())
        return;
    std::vector<std::string> names;
    for (const auto& [name, ids] : users)
        names.push_back(name);
    // Plug and Unplug write the shared table, so a source that goes here unplugs the device for
    // the other processes as well.
    m_pulse = std::make_unique<Pulse::SourceWatch>(names, [users](const std::string& name, bool present) {
        for (const std::string& id : users.at(name))
            present ? Devices::Plug(id) : Devices::Unplug(id);
    });
}

void Runtime::StopWatcher()
{
    // Set before the write that wakes the poll. If that write fails, the loop still sees the flag
    // when its 200 ms wait ends.
    m_stopping = true;
    const std::uint64_t one = 1;
    if (m_stopFd >= 0 && ::write(m_stopFd, &one, sizeof one) < 0) {
    }
    // The server's waits end at once and its threads log no more while the
    // file watcher is joined.
    if (m_pulse)
        Pulse::Quit();
    if (m_watcher.joinable())
        m_watcher.join();
    m_pulse.reset();
    m_v4l2.reset();
}

// Turns writes to the state file into Sync calls. Notifications merely shorten the wait: without
// inotify the loop still looks every 200 ms.
void Runtime::Watch()
{
    std::filesystem::path folder;
    try {
        folder = Win32::RootSubdir("run/devices");
    } catch (...) {
        return;
    }
    const int notify = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (notify >= 0)
        ::inotify_add_watch(notify, folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_MODIFY);
    // Zeroed, so a file that already exists counts as new in the first round; this catches changes
    // made between the constructor's read and the start of the thread.
    struct stat last {};
    while (!m_stopping.load()) {
        pollfd fds[2] = {{m_stopFd, POLLIN, 0}, {notify, POLLIN, 0}};
        ::poll(fds, notify >= 0 ? 2 : 1, 200);
        if (fds[0].revents & POLLIN)
            break;
        if (notify >= 0 && (fds[1].revents & POLLIN)) {
            char buffer[4096];
            // What the events say is not used, since the stat below decides. They are read away so
            // that poll does not return at once again; the descriptor does not block, so the loop
            // ends when none are left.
            while (::read(notify, buffer, sizeof buffer) > 0) {
            }
        }
        struct stat now {};
        if (::stat((folder / "state").c_str(), &now) != 0)
            continue;
        // The inode tells a file replaced by a new one, and the nanoseconds tell two writes within
        // the same second.
        if (now.st_ino == last.st_ino && now.st_size == last.st_size && now.st_mtim.tv_sec == last.st_mtim.tv_sec &&
            now.st_mtim.tv_nsec == last.st_mtim.tv_nsec)
            continue;
        // Kept from before the Sync, so a write that lands during it differs at the next round and
        // is read then.
        last = now;
        Sync();
    }
    if (notify >= 0)
        ::close(notify);
}

// --- handles -------------------------------------------------------------

DeviceHandle::~DeviceHandle()
{
    // Must not take m_mutex: Apply has a reference to the handle while it holds that mutex, and
    // its reference may be the last to go.
    if (m_holdFd >= 0)
        ::close(m_holdFd);
}

bool DeviceHandle::IsLost() const
{
    std::lock_guard<std::mutex> lock(*m_mutex);
    return m_lost;
}

HRESULT DeviceHandle::Hold() { return Runtime::Get().Hold(*this); }

// The handle stays open and can Hold again; calling it without a hold does nothing.
void DeviceHandle::Release()
{
    std::lock_guard<std::mutex> lock(*m_mutex);
    if (m_holdFd >= 0) {
        ::close(m_holdFd);
        m_holdFd = -1;
    }
}

bool DeviceHandle::IsHeld() const
{
    std::lock_guard<std::mutex> lock(*m_mutex);
    return m_holdFd >= 0;
}

// --- the functions -------------------------------------------------------

const Machine& CurrentMachine() { return Runtime::Get().GetMachine(); }
std::string MachineError() { return Runtime::Get().Error(); }
void Sync() { Runtime::Get().Sync(); }
bool IsPresent(const std::string& id) { return Runtime::Get().DevicePresent(id); }
bool IsFunctionPresent(const Device& device, const Function& function)
{
    return Runtime::Get().FunctionPresent(device, function);
}

std::vector<FunctionRef> PresentFunctions(Medium medium)
{
    Runtime& r = Runtime::Get();
    std::vector<FunctionRef> out;
    for (const Device& d : r.GetMachine().devices)
        for (const Function& f : d.functions)
            if (f.medium == medium && r.FunctionPresent(d, f))
                out.push_back({&d, &f});
    return out;
}

// Answers from the state as applied in this process, without a Sync, so another process's newest
// change may not show yet. The pointers lead into the machine and stay valid.
std::vector<const Device*> PresentCards()
{
    Runtime& r = Runtime::Get();
    std::vector<const Device*> out;
    for (const Device& d : r.GetMachine().devices)
        if (d.kind == Kind::Card && r.DevicePresent(d.id))
            out.push_back(&d);
    return out;
}

HRESULT Open(const std::string& name, DeviceHandlePtr& handle, std::function<void()> onLost)
{
    return Runtime::Get().Open(name, handle, std::move(onLost));
}

HRESULT Plug(const std::string& id) { return Runtime::Get().Change(ChangeOp::Plug, id, S_OK); }
HRESULT Unplug(const std::string& id) { return Runtime::Get().Change(ChangeOp::Unplug, id, S_OK); }
HRESULT SetBusy(const std::string& id, bool busy)
{
    return Runtime::Get().Change(busy ? ChangeOp::Busy : ChangeOp::Idle, id, S_OK);
}
HRESULT FailOpen(const std::string& id, HRESULT failure)
{
    // A success code means "stop failing": S_OK clears the failure, while a code such as E_FAIL
    // sets it.
    if (SUCCEEDED(failure))
        return Runtime::Get().Change(ChangeOp::NoFail, id, S_OK);
    return Runtime::Get().Change(ChangeOp::Fail, id, failure);
}

std::vector<Change> Journal() { return Runtime::Get().Journal(); }
bool HasRunState() { return Runtime::Get().HasState(); }
bool EditMixerState(const std::function<bool(std::vector<std::string>& lines)>& edit)
{
    return Runtime::Get().EditMixer(edit);
}

namespace Detail {

// Works only before the runtime's first use, because its constructor reads the override once. An
// empty result means the text was accepted; otherwise it is the reason.
std::string UseMachine(const std::string& xml)
{
    if (Runtime::Exists())
        return "the device model is already in use";
    Machine machine;
    std::string error;
    if (!ParseMachine(xml, machine, error)) {
        LOG4CXX_ERROR(RuntimeLog(), "UseMachine(): devices.xml refused, using the built-in machine: " << error);
        std::lock_guard<std::mutex> lock(g_overrideMutex);
        // The built-in text is set as an override too, so a devices.xml lying in the root is not
        // read in place of the refused one.
        g_override = DefaultMachineXml();
        g_overrideSet = true;
        return error;
    }
    {
        std::lock_guard<std::mutex> lock(g_overrideMutex);
        g_override = xml;
        g_overrideSet = true;
    }
    // Other processes (devctl, children) read the same machine.
    try {
        std::ofstream out(Win32::Root() / "devices.xml", std::ios::binary | std::ios::trunc);
        out << xml;
    } catch (...) {
    }
    return {};
}

} // namespace Detail
} // namespace Devices
