// The account's table of window processes: joining, leaving and who lives.
//
// "processes" holds one line per slot ever used: "<slot> <epoch> <pid> <since>"
// (since: when the slot was last taken, to hand slots out round-robin). Each
// member holds a write lock on byte <slot> of "slots.lock"; the lock's holder
// is the slot's live process.

#include "platform/ui/ui_process_table.h"

#include "platform/ui/cross_process_messages.h"
#include "platform/ui/run_table.h"
#include "platform/ui/window_handles.h"
#include "platform/ui/window_publish.h"
#include "platform/win32/root.h"

#include <log4cxx/logger.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <pthread.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace Ui::Detail {
namespace {

log4cxx::LoggerPtr UiProcessTableLog()
{
    static const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("Ui.ProcessTable");
    return logger;
}

// One row of "processes" without its slot, which is the key of the map holding it. The time is in
// microseconds, as JoinLocked writes it.
struct Line {
    unsigned epoch = 0;
    pid_t pid = 0;
    long long since = 0;
};

// The mutex guards every other member. The tag and the root generation are atomics outside it, so
// they can be read without the lock.
struct State {
    std::mutex mutex;
    std::string root;              // the root the folder and lock belong to
    std::filesystem::path folder;  // empty: unusable
    int lockFd = -1;               // slots.lock; holds our byte while joined
    bool joined = false;
    bool joinFailed = false;
    std::map<unsigned, Line> lines;   // the table as last read
};

State& TheState()
{
    // Held by a plain pointer, so no destructor runs at exit and LeaveAtExit can still lock the
    // mutex.
    static auto* state = new State;   // lives as long as the process
    return *state;
}

// Slot and epoch share one word so that a reader without the mutex can't pair the slot of one
// membership with the epoch of another. Slot 3 with epoch 2 is stored as 3 + 512 = 515; 0 means
// not joined.
std::atomic<std::uint32_t> g_tag{0};   // slot | epoch << 8
std::atomic<unsigned> g_rootGeneration{0};

void SetTag(ProcessTag tag) { g_tag = tag.slot | (tag.epoch << 8); }

// Writes the outputs only on success. The trailing %c catches anything after the fourth number: "3
// 1 420 99 x" converts five items and is refused, as is a line with fewer than four.
bool ParseLine(const std::string& text, unsigned* slot, Line* line)
{
    unsigned long s = 0, e = 0;
    long p = 0;
    long long since = 0;
    char extra = 0;
    if (std::sscanf(text.c_str(), "%lu %lu %ld %lld %c", &s, &e, &p, &since, &extra) != 4)
        return false;
    if (s < 1 || s > kMaxSlot || e >= kEpochCount || p < 0)
        return false;
    *slot = static_cast<unsigned>(s);
    *line = Line{static_cast<unsigned>(e), static_cast<pid_t>(p), since};
    return true;
}

// Lines by slot; damaged and repeated ones are dropped.
std::map<unsigned, Line> ParseLines(const std::vector<std::string>& text, bool* dropped)
{
    // The first line of a slot wins. The flag is set but not cleared here, so callers start it at
    // false.
    std::map<unsigned, Line> lines;
    for (const std::string& t : text) {
        unsigned slot;
        Line line;
        if (!ParseLine(t, &slot, &line) || lines.count(slot)) {
            *dropped = true;
            continue;
        }
        lines[slot] = line;
    }
    return lines;
}

// Removes what another account owns, a link or anything not a regular file
// where we keep a file, so that it is made again by us.
void ClearForeign(const std::filesystem::path& path)
{
    // lstat looks at a link itself and not at its target, and unlink likewise removes just the
    // link. A missing file needs no work.
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return;
    if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        LOG4CXX_WARN(UiProcessTableLog(), "ClearForeign(): " << path.string() << " of uid " << info.st_uid
                                                  << " is not ours; it is rebuilt");
        ::unlink(path.c_str());
    }
}

// The pid holding byte slot of the lock file; 0 when nobody (or we) hold it.
pid_t LockHolder(int fd, unsigned slot)
{
    // F_GETLK asks whether a write lock could be placed and reports the process in the way. A
    // process's own locks don't conflict with its request, which is why LiveProcess and
    // LiveProcesses treat their own slot separately.
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = static_cast<off_t>(slot);
    probe.l_len = 1;
    if (::fcntl(fd, F_GETLK, &probe) != 0 || probe.l_type == F_UNLCK)
        return 0;
    return probe.l_pid;
}

// Signal 0 delivers nothing and just tests for existence. EPERM still means a live process, so
// only ESRCH counts as dead. Pid 0 is excluded because kill would address the whole process group.
bool PidAlive(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno != ESRCH); }

bool EndpointGone(const std::filesystem::path& folder, unsigned slot)
{
    const std::filesystem::path socketPath = folder / EndpointName(slot);
    struct stat info {};
    if (::lstat(socketPath.c_str(), &info) != 0)
        return true;
    if (!S_ISSOCK(info.st_mode) || info.st_uid != ::geteuid())
        return true;   // not an endpoint of ours
    return !EndpointAnswers(folder, slot);
}

// Opens slots.lock of the folder (state mutex held).
bool OpenLockLocked(State& s)
{
    // Opened once and kept. Closing any descriptor of a file drops all fcntl locks the process has
    // on it, so opening and closing slots.lock a second time elsewhere would silently give up the
    // slot.
    if (s.lockFd >= 0)
        return true;
    const std::filesystem::path path = s.folder / "slots.lock";
    ClearForeign(path);
    const int fd = OpenOwnRunFile(path.string());
    if (fd < 0)
        return false;
    s.lockFd = fd;
    return true;
}

// Re-reads the table under a shared lock (state mutex held).
void ReadLinesLocked(State& s)
{
    const int fd = OpenOwnFile(s.folder / "processes");
    // Cleared before the open is checked, so an unreadable table leaves no stale lines behind.
    s.lines.clear();
    if (fd < 0)
        return;
    std::string content;
    if (::flock(fd, LOCK_SH) == 0) {
        char buffer[4096];
        // Limits what an oversized file can use: reading stops once 65536 bytes are held. The
        // chunk that crosses the limit is kept whole, so content can end up to 4095 bytes above
        // it.
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0 && content.size() < (1u << 16);)
            content.append(buffer, static_cast<std::size_t>(n));
        ::flock(fd, LOCK_UN);
    }
    ::close(fd);
    std::vector<std::string> text;
    std::size_t start = 0;
    while (start < content.size()) {
        std::size_t end = content.find('\n', start);
        // A last line without a newline still counts.
        if (end == std::string::npos)
            end = content.size();
        text.push_back(content.substr(start, end - start));
        start = end + 1;
    }
    bool dropped = false;
    s.lines = ParseLines(text, &dropped);
}

// Makes sure the state belongs to the current root (state mutex held). After
// a change of root this process leaves the old root's table.
void FollowRootLocked(State& s)
{
    const std::string root = Win32::Root().string();
    // Also taken when the folder was found unusable earlier, so a failed root isn't tried again
    // until the root changes or the process forks.
    if (root == s.root)
        return;
    ++g_rootGeneration;
    // The endpoint stops while the slot is still locked, so the slot doesn't look free to others
    // while it still answers.
    if (s.joined)
        StopEndpoint();
    if (s.lockFd >= 0)
        ::close(s.lockFd);   // gives up our slot of the old table
    s.lockFd = -1;
    s.joined = false;
    s.joinFailed = false;
    s.lines.clear();
    SetTag({});
    s.root = root;
    s.folder.clear();
    try {
        const std::filesystem::path run = Win32::RootSubdir("run");
        ::chmod(run.c_str(), 0700);
        const std::filesystem::path ui = run / "ui";
        // An existing entry is accepted here because the lstat check below decides whether it is a
        // real folder of this account.
        if (::mkdir(ui.c_str(), 0700) != 0 && errno != EEXIST)
            return;
        struct stat info {};
        if (::lstat(ui.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
            LOG4CXX_WARN(UiProcessTableLog(), "FollowRootLocked(): " << ui.string() << " is not a folder of this account "
                                                           "(uid " << info.st_uid << "); windows stay private");
            return;
        }
        // The mkdir mode affects a new folder only. An existing one with group or other bits, such
        // as 0755 (0755 & 077 = 055), is narrowed here.
        if ((info.st_mode & 077) != 0)
            ::chmod(ui.c_str(), 0700);
        s.folder = ui;
    } catch (const std::exception&) {
        s.folder.clear();
    }
}

void LeaveAtExit()
{
    State& s = TheState();
    StopEndpoint();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.joined)
        return;
    // Read before SetTag clears it, since both file names derive from the slot. The lock byte is
    // still held here, so the files can't yet belong to a successor; the system releases it when
    // the process ends.
    const ProcessTag tag = OwnProcessTag();
    ::unlink((s.folder / EndpointName(tag.slot)).c_str());
    ::unlink((s.folder / PublishedTableName(tag.slot)).c_str());
    s.joined = false;
    SetTag({});
}

// A forked child is another process: it has no slot (fcntl locks are not
// inherited) and joins on its own when it makes windows. No allocation here.
void ChildAfterFork()
{
    State& s = TheState();
    // Another thread may have held the mutex at the fork, and that thread doesn't exist in the
    // child, so the old mutex might never be unlocked. A new one is built in its place.
    new (&s.mutex) std::mutex;
    // Closing the child's copy leaves the parent's lock alone, because fcntl locks belong to the
    // process that took them.
    if (s.lockFd >= 0)
        ::close(s.lockFd);
    s.lockFd = -1;
    s.joined = false;
    s.joinFailed = false;
    // An empty root differs from the current one, so the next FollowRootLocked sets up the folder
    // again.
    s.root.clear();
    g_tag = 0;
}

// Initialising this constant is what registers the handler; its value isn't used.
[[maybe_unused]] const int g_forkHandler = ::pthread_atfork(nullptr, nullptr, ChildAfterFork);

// Takes a slot (state mutex held). false when none is free.
bool JoinLocked(State& s)
{
    if (s.folder.empty() || !OpenLockLocked(s))
        return false;
    ClearForeign(s.folder / "processes");
    // Slot stays 0 unless the edit below takes one, which is how "table edited but no slot free"
    // is recognised afterwards.
    ProcessTag taken;
    const bool ok = EditRunTable("ui/processes", [&](std::vector<std::string>& text) {
        bool dropped = false;
        std::map<unsigned, Line> lines = ParseLines(text, &dropped);
        // Free slots, never used ones first, then the one taken longest ago.
        std::vector<std::pair<long long, unsigned>> free;
        // A slot is a candidate when its byte is unlocked, its recorded pid is dead and its
        // endpoint is gone. Our own pid in a line doesn't block: it may stem from an earlier
        // membership of this process.
        for (unsigned slot = 1; slot <= kMaxSlot; ++slot) {
            auto it = lines.find(slot);
            if (LockHolder(s.lockFd, slot) != 0)
                continue;
            if (it != lines.end() && it->second.pid != ::getpid() && PidAlive(it->second.pid))
                continue;
            if (!EndpointGone(s.folder, slot))
                continue;
            // The -1 sorts before the times written below, and ties go to the lower slot. With
            // slot 1 taken at 900, slot 2 unused and slot 3 taken at 500, the order is 2, 3, 1.
            free.emplace_back(it == lines.end() ? -1 : it->second.since, slot);
        }
        std::sort(free.begin(), free.end());
        unsigned best = 0;
        // The lock, not the checks above, decides who gets the slot. F_SETLK doesn't wait, so if
        // another process was faster the next candidate is tried.
        for (const auto& [since, slot] : free) {
            struct flock hold {};
            hold.l_type = F_WRLCK;
            hold.l_whence = SEEK_SET;
            hold.l_start = static_cast<off_t>(slot);
            hold.l_len = 1;
            if (::fcntl(s.lockFd, F_SETLK, &hold) == 0) {
                best = slot;
                break;
            }
        }
        // Rebuilds the text from the map, which leaves out damaged and repeated lines.
        auto write = [&] {
            text.clear();
            for (const auto& [slot, l] : lines)
                text.push_back(std::to_string(slot) + " " + std::to_string(l.epoch) + " " + std::to_string(l.pid) +
                               " " + std::to_string(l.since));
        };
        // With no slot taken, the table differs from before only if lines were dropped, so that is
        // what gets reported.
        if (!best) {
            write();
            return dropped;
        }
        const bool used = lines.count(best) != 0;
        Line& line = lines[best];
        // A new epoch tells the new holder from the previous one, so LiveProcess refuses handles
        // made under the old epoch. It wraps to 0 after kEpochCount - 1.
        line.epoch = used ? (line.epoch + 1) % kEpochCount : 0;
        line.pid = ::getpid();
        timespec now {};
        ::clock_gettime(CLOCK_REALTIME, &now);
        // Microseconds: 5 s and 250000 ns give 5000250.
        line.since = static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
        // The two files removed next are named by slot, so a dead predecessor's socket and
        // published table would otherwise pass for ours.
        taken = ProcessTag{best, line.epoch};
        ::unlink((s.folder / EndpointName(best)).c_str());
        ::unlink((s.folder / PublishedTableName(best)).c_str());
        write();
        s.lines = lines;
        return true;
    });
    if (!ok || !taken.slot)
        return false;
    // Without an endpoint the slot is handed back by unlocking its byte; the descriptor stays
    // open. The line remains in the table, but without a lock holder LiveProcess doesn't report
    // it.
    if (!StartEndpoint(s.folder, taken.slot)) {
        struct flock release {};
        release.l_type = F_UNLCK;
        release.l_whence = SEEK_SET;
        release.l_start = static_cast<off_t>(taken.slot);
        release.l_len = 1;
        ::fcntl(s.lockFd, F_SETLK, &release);
        return false;
    }
    // Set last, so the tag becomes visible once the lock, the line and the endpoint are in place.
    SetTag(taken);
    s.joined = true;
    // The static registers the exit handler once, even when the process joins again under another
    // root.
    static const bool atExit = (std::atexit(LeaveAtExit), true);
    (void)atExit;
    LOG4CXX_DEBUG(UiProcessTableLog(), "JoinLocked(): slot " << taken.slot << ", epoch " << taken.epoch << ", pid " << ::getpid());
    return true;
}

} // namespace

unsigned RootGeneration() { return g_rootGeneration.load(); }

ProcessTag OwnProcessTag()
{
    // A single load, so both halves come from the same SetTag.
    const std::uint32_t v = g_tag.load();
    return ProcessTag{v & 0xFF, v >> 8};
}

void EnsureProcessRegistered()
{
    State& s = TheState();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        FollowRootLocked(s);
        // A failed join is remembered, so later windows don't scan the slots again; a change of
        // root or a fork clears it.
        if (s.joined || s.joinFailed)
            return;
        if (!JoinLocked(s)) {
            s.joinFailed = true;
            LOG4CXX_WARN(UiProcessTableLog(), "EnsureProcessRegistered(): no slot in the window process table under "
                                       << s.root << "; this process's windows stay private");
            return;
        }
    }
    // Runs on the call that joined, after the mutex is released: the mutex isn't recursive, and
    // UiRunFolder and the live process lookups lock it too.
    PublishWindows();
}

std::filesystem::path UiRunFolder()
{
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.mutex);
    FollowRootLocked(s);
    return s.folder;
}

std::optional<ProcessEntry> LiveProcess(unsigned slot, unsigned epoch)
{
    if (slot < 1 || slot > kMaxSlot)
        return std::nullopt;
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.mutex);
    FollowRootLocked(s);
    if (s.folder.empty() || !OpenLockLocked(s))
        return std::nullopt;
    const ProcessTag own = OwnProcessTag();
    // Our own lock is invisible to LockHolder, so our slot is answered from the tag.
    if (own.slot == slot)
        return own.epoch == epoch ? std::optional<ProcessEntry>(ProcessEntry{slot, epoch, ::getpid()}) : std::nullopt;
    const pid_t holder = LockHolder(s.lockFd, slot);
    if (!holder)
        return std::nullopt;
    auto it = s.lines.find(slot);
    // Cached lines are used while their pid matches the lock holder; a mismatch means the slot
    // changed hands since the last read.
    if (it == s.lines.end() || it->second.pid != holder) {
        ReadLinesLocked(s);
        it = s.lines.find(slot);
    }
    // Checked again after the read, because a process that is joining holds the lock shortly
    // before its line is written.
    if (it == s.lines.end() || it->second.pid != holder || it->second.epoch != epoch)
        return std::nullopt;
    return ProcessEntry{slot, epoch, holder};
}

std::vector<ProcessEntry> LiveProcesses()
{
    std::vector<ProcessEntry> result;
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.mutex);
    FollowRootLocked(s);
    if (s.folder.empty() || !OpenLockLocked(s))
        return result;
    const unsigned own = OwnProcessTag().slot;
    bool reread = false;
    for (unsigned slot = 1; slot <= kMaxSlot; ++slot) {
        if (slot == own)
            continue;
        const pid_t holder = LockHolder(s.lockFd, slot);
        if (!holder)
            continue;
        auto it = s.lines.find(slot);
        // One read brings in the lines of all slots, so a single call reads the file at most once.
        if ((it == s.lines.end() || it->second.pid != holder) && !reread) {
            ReadLinesLocked(s);
            reread = true;
            it = s.lines.find(slot);
        }
        if (it != s.lines.end() && it->second.pid == holder)
            result.push_back(ProcessEntry{slot, it->second.epoch, holder});
    }
    return result;
}

int OpenOwnFile(const std::filesystem::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat info {};
    // Checks the opened descriptor and not the path, so the file judged is the file that will be
    // read. O_NOFOLLOW above already refuses a link as the last component.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        if (info.st_uid != ::geteuid())
            LOG4CXX_WARN(UiProcessTableLog(), "OpenOwnFile(): " << path.string() << " belongs to uid " << info.st_uid
                                                     << "; not read");
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace Ui::Detail
