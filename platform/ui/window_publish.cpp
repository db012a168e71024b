// Writing this process's window table and reading those of the others.
//
// Layout (little-endian): "UWT1", pid, slot, epoch, count; then per window
// handle, owner, last active pop-up, thread, flags, the 64-bit z-order stamp,
// the UTF-8 lengths of class and title (16 bits each) and their bytes.

#include "platform/ui/window_publish.h"

#include "platform/ui/window_handles.h"
#include "platform/ui/window_table.h"
#include "platform/win32/text.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace Ui::Detail {
namespace {

constexpr char kMagic[4] = {'U', 'W', 'T', '1'};
constexpr std::uint32_t kMaxWindows = kMaxIndex;
constexpr std::size_t kMaxTableSize = 8u << 20;
constexpr std::uint32_t kVisible = 1, kIconic = 2, kTopmost = 4, kDisabled = 8;
// The longest text whose byte count fits the 16 bits a record has for it.
constexpr std::size_t kMaxText = 0xFFFF;

void Put32(std::string& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>(v >> (8 * i)));
}

// Low half first, so that the eight bytes are little-endian as a whole, matching Get64.
void Put64(std::string& out, std::uint64_t v)
{
    Put32(out, static_cast<std::uint32_t>(v));
    Put32(out, static_cast<std::uint32_t>(v >> 32));
}

// Reads from a bounded byte range; every read fails once past the end.
class Reader {
public:
    Reader(const std::string& bytes, std::size_t offset)
        : m_p(bytes.data() + offset), m_end(bytes.data() + bytes.size())
    {
    }
    bool Get32(std::uint32_t* v)
    {
        // Compares the bytes left rather than advancing m_p first, so the pointer never moves
        // beyond m_end; a failed read consumes nothing.
        if (m_end - m_p < 4)
            return false;
        *v = 0;
        // The cast to unsigned char matters where char is signed: a byte 0xFF would otherwise
        // widen to 0xFFFFFFFF and overwrite the higher bytes.
        for (int i = 0; i < 4; ++i)
            *v |= static_cast<std::uint32_t>(static_cast<unsigned char>(m_p[i])) << (8 * i);
        m_p += 4;
        return true;
    }
    bool Get64(std::uint64_t* v)
    {
        std::uint32_t low, high;
        if (!Get32(&low) || !Get32(&high))
            return false;
        *v = low | (static_cast<std::uint64_t>(high) << 32);
        return true;
    }
    bool GetText(std::size_t length, std::wstring* text)
    {
        if (static_cast<std::size_t>(m_end - m_p) < length)
            return false;
        *text = Win32::WideFromUtf8(std::string_view(m_p, length));
        m_p += length;
        return true;
    }
    bool AtEnd() const { return m_p == m_end; }

private:
    const char* m_p;
    const char* m_end;
};

std::string Truncated(const std::wstring& text)
{
    std::string utf8 = Win32::ToUtf8(text);
    if (utf8.size() > kMaxText) {
        // utf8[n] is the first byte to be dropped. If it is a continuation byte the cut would
        // split a character, so n moves back to that character's lead byte: a three-byte character
        // starting at 65534 is dropped whole, leaving 65534 bytes.
        std::size_t n = kMaxText;
        while (n > 0 && (static_cast<unsigned char>(utf8[n]) & 0xC0) == 0x80)
            --n;   // not inside a character
        utf8.resize(n);
    }
    return utf8;
}

// This process's top-level windows, top first, with stamps that never rise
// down the list (a window placed below another is older than it).
std::vector<PublishedWindow> OwnWindowsLocked()
{
    std::vector<PublishedWindow> windows;
    ULONGLONG above = ~0ull;
    for (const WindowPtr& w : TopLevelsLocked()) {
        if (w->dead)
            continue;
        PublishedWindow p;
        p.handle = w->handle;
        p.owner = w->owner;
        p.lastActivePopup = w->lastActivePopup;
        p.threadId = w->threadId;
        p.processId = static_cast<DWORD>(::getpid());
        p.visible = w->IsVisible();
        p.iconic = (w->style & WS_MINIMIZE) != 0;
        p.topmost = (w->exStyle & WS_EX_TOPMOST) != 0;
        p.disabled = w->IsDisabled();
        const bool bandChange = !windows.empty() && windows.back().topmost && !p.topmost;
        // Within a band each stamp is forced below the one above it, so sorting by stamp gives
        // this process's order again: stamps 50, 70, 60 from the top become 50, 49, 48. The first
        // non-topmost window after a topmost one starts afresh with its own stamp, because
        // ZOrderBefore compares the bands before the stamps. At 0 the stamp stays 0 instead of
        // wrapping round to the largest value.
        p.zStamp = bandChange ? w->zStamp : std::min(w->zStamp, above == 0 ? 0 : above - 1);
        above = p.zStamp;
        p.className = w->windowClass ? w->windowClass->name : std::wstring();
        p.title = w->text;
        windows.push_back(std::move(p));
    }
    return windows;
}

std::string Encode(const std::vector<PublishedWindow>& windows, ProcessTag tag)
{
    std::string out(kMagic, sizeof kMagic);
    Put32(out, static_cast<std::uint32_t>(::getpid()));
    Put32(out, tag.slot);
    Put32(out, tag.epoch);
    // The count must match the records written below, which stop at the same limit;
    // DecodePublished refuses a table with bytes left over.
    Put32(out, static_cast<std::uint32_t>(std::min<std::size_t>(windows.size(), kMaxWindows)));
    std::size_t n = 0;
    for (const PublishedWindow& w : windows) {
        if (n++ == kMaxWindows)
            break;
        Put32(out, HandleBits(w.handle));
        Put32(out, HandleBits(w.owner));
        Put32(out, HandleBits(w.lastActivePopup));
        Put32(out, w.threadId);
        Put32(out, (w.visible ? kVisible : 0) | (w.iconic ? kIconic : 0) | (w.topmost ? kTopmost : 0) |
                       (w.disabled ? kDisabled : 0));
        Put64(out, w.zStamp);
        const std::string className = Truncated(w.className);
        const std::string title = Truncated(w.title);
        // Class length in the low half, title length in the high half: 5 and 3 give 5 + 3 * 65536
        // = 196613. Truncated keeps both within 16 bits, so neither spills into the other.
        Put32(out, static_cast<std::uint32_t>(className.size() | (title.size() << 16)));
        out += className;
        out += title;
    }
    return out;
}

// What was last written and to which folder, so that an unchanged table is not written again. The
// mutex guards both strings and the writing itself.
struct Publisher {
    std::mutex mutex;
    std::string root;
    std::string last;
};

Publisher& ThePublisher()
{
    // Never deleted, so it stays usable for threads or destructors that still publish while the
    // process exits.
    static auto* publisher = new Publisher;
    return *publisher;
}

// Topmost windows come before all others whatever their stamps; within a band the higher stamp is
// nearer the top.
bool ZOrderBefore(const PublishedWindow& a, const PublishedWindow& b)
{
    if (a.topmost != b.topmost)
        return a.topmost;
    return a.zStamp > b.zStamp;
}

} // namespace

std::string PublishedTableName(unsigned slot) { return std::to_string(slot) + ".windows"; }

// The monotonic clock is shared by the processes of the system, which makes their stamps
// comparable: 2 s and 5 ns give 2000000005 in each of them.
ULONGLONG ZStampNow()
{
    timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<ULONGLONG>(now.tv_sec) * 1000000000ull + static_cast<ULONGLONG>(now.tv_nsec);
}

// Takes a snapshot under the UI lock, then writes it to a temporary file and renames that over the
// table, so a reader opens either the old table or the new one, never half of one. A process
// without a slot publishes nothing.
void PublishWindows()
{
    const ProcessTag tag = OwnProcessTag();
    if (!tag.slot)
        return;
    const std::filesystem::path folder = UiRunFolder();
    if (folder.empty())
        return;
    Publisher& publisher = ThePublisher();
    // Held from the snapshot to the rename, so that a thread with an older snapshot cannot replace
    // a newer table. The UI lock is taken inside it and released before any file is touched.
    std::lock_guard<std::mutex> guard(publisher.mutex);
    std::string bytes;
    {
        UiLock lock;
        bytes = Encode(OwnWindowsLocked(), tag);
    }
    if (publisher.root == folder.string() && publisher.last == bytes)
        return;
    const std::string name = PublishedTableName(tag.slot);
    const std::filesystem::path temporary = folder / ("." + name + ".new");
    ::unlink(temporary.c_str());
    // O_EXCL demands a new file, hence the unlink above, which clears what an interrupted attempt
    // may have left behind.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return;
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n <= 0)
            break;
        written += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (written != bytes.size() || ::rename(temporary.c_str(), (folder / name).c_str()) != 0) {
        ::unlink(temporary.c_str());
        return;
    }
    // Remembered only after the rename succeeded; after a failure the next call still sees a
    // difference and tries again.
    publisher.root = folder.string();
    publisher.last = std::move(bytes);
}

bool DecodePublished(const std::string& bytes, const ProcessEntry& process, std::vector<PublishedWindow>* windows)
{
    windows->clear();
    // 20 bytes are the magic and the four header numbers, the size of a table with no windows.
    if (bytes.size() < 20 || bytes.compare(0, 4, kMagic, 4) != 0)
        return false;
    Reader in(bytes, 4);
    std::uint32_t pid, slot, epoch, count;
    if (!in.Get32(&pid) || !in.Get32(&slot) || !in.Get32(&epoch) || !in.Get32(&count))
        return false;
    // The header must name the very process the caller looked up. A table left by an earlier
    // holder of the slot differs in pid or epoch and is refused.
    if (static_cast<pid_t>(pid) != process.pid || slot != process.slot || epoch != process.epoch ||
        count > kMaxWindows)
        return false;
    for (std::uint32_t i = 0; i < count; ++i) {
        PublishedWindow w;
        std::uint32_t handle, owner, popup, thread, flags, lengths;
        std::uint64_t stamp;
        if (!in.Get32(&handle) || !in.Get32(&owner) || !in.Get32(&popup) || !in.Get32(&thread) ||
            !in.Get32(&flags) || !in.Get64(&stamp) || !in.Get32(&lengths))
            return false;
        HandleParts parts;
        // Only windows of that process: a table cannot speak for another one.
        if (!DecodeHandle(HandleFromBits(handle), &parts) || parts.slot != slot || parts.epoch != epoch)
            return false;
        w.handle = HandleFromBits(handle);
        w.owner = HandleFromBits(owner);
        w.lastActivePopup = HandleFromBits(popup);
        w.threadId = thread;
        w.processId = pid;
        w.visible = (flags & kVisible) != 0;
        w.iconic = (flags & kIconic) != 0;
        w.topmost = (flags & kTopmost) != 0;
        w.disabled = (flags & kDisabled) != 0;
        w.zStamp = stamp;
        // The lengths come from the file, but GetText checks them against the bytes that remain. A
        // failure here leaves the windows decoded so far in the list, so callers must go by the
        // return value, as ReadPublished does.
        if (!in.GetText(lengths & 0xFFFF, &w.className) || !in.GetText(lengths >> 16, &w.title))
            return false;
        windows->push_back(std::move(w));
    }
    if (!in.AtEnd()) {
        windows->clear();
        return false;
    }
    return true;
}

std::vector<PublishedWindow> ReadPublished(const ProcessEntry& process)
{
    std::vector<PublishedWindow> windows;
    const std::filesystem::path folder = UiRunFolder();
    if (folder.empty())
        return windows;
    const int fd = OpenOwnFile(folder / PublishedTableName(process.slot));
    if (fd < 0)
        return windows;
    std::string bytes;
    char buffer[8192];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
        bytes.append(buffer, static_cast<std::size_t>(n));
        // Bounds the memory spent on another process's file. The emptied string then fails the
        // header check, so an oversized table counts as no windows.
        if (bytes.size() > kMaxTableSize) {
            bytes.clear();
            break;
        }
    }
    ::close(fd);
    if (!DecodePublished(bytes, process, &windows))
        windows.clear();
    return windows;
}

// This process's windows come straight from memory, the others' from their files, which are read
// after the UI lock is released. The merged list is sorted into one z-order; the stable sort keeps
// windows with equal band and stamp in the order they were gathered.
std::vector<PublishedWindow> DesktopWindows()
{
    std::vector<PublishedWindow> all;
    {
        UiLock lock;
        all = OwnWindowsLocked();
    }
    for (const ProcessEntry& process : LiveProcesses()) {
        std::vector<PublishedWindow> theirs = ReadPublished(process);
        all.insert(all.end(), std::make_move_iterator(theirs.begin()), std::make_move_iterator(theirs.end()));
    }
    std::stable_sort(all.begin(), all.end(), ZOrderBefore);
    return all;
}

std::optional<PublishedWindow> FindPublished(HWND handle)
{
    HandleParts parts;
    // Slot 0 belongs to processes outside the table, whose windows have no published file to look
    // in.
    if (!DecodeHandle(handle, &parts) || !parts.slot)
        return std::nullopt;
    // The epoch has to match too, so a handle from a former holder of the slot does not lead to
    // the present one.
    const std::optional<ProcessEntry> process = LiveProcess(parts.slot, parts.epoch);
    if (!process || process->pid == ::getpid())
        return std::nullopt;
    for (PublishedWindow& w : ReadPublished(*process))
        if (w.handle == handle)
            return std::move(w);
    return std::nullopt;
}

} // namespace Ui::Detail
