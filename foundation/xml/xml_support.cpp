/*
 * Supports an XML facade with parsing, cached path lookups, text conversion and durable file
 * replacement. A replacement goes through RunDurableWrite, which runs it on the caller's thread
 * or, once a wait function is installed, hands it to a single writer thread and waits for the
 * result. While a write is queued or running its bytes are kept by path, and ReadWholeFile looks
 * there before it goes to the disk. Compiled path expressions are held per thread, so lookups need
 * no lock.
 */
#include "foundation/xml/xml_support.h"

#include "foundation/xml/xml_parser.h"

#include "platform/win32/sync.h"
#include "platform/win32/text.h"
#include "platform/xml/bounded_xml.h"

#include <tinyxml.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <unordered_map>

namespace XmlParsing::detail {

namespace {

bool IsAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// The cast matters where char is signed: a byte such as 0xC3 would otherwise be negative and never
// reach 0x80.
bool IsHighByte(char c) { return static_cast<unsigned char>(c) >= 0x80; }

} // namespace

// The facade reports no row or column, so TinyXML tracks none: its location
// stamps are a sixth of its parsing time.
bool ParseDocument(TiXmlDocument& document, const std::string& text, bool& bom)
{
    // Has to come before the parse, which reads the tab size when it starts.
    document.SetTabSize(0);
    const BoundedXml::Result result = BoundedXml::Parse(document, text, CXmlParser::kMaxDepth);
    // Set before the result is returned, so the caller learns of the mark even when parsing fails.
    bom = result.byteOrderMark;
    return static_cast<bool>(result);
}

bool ParseDocument(TiXmlDocument& document, std::string&& text, bool& bom)
{
    document.SetTabSize(0);
    const BoundedXml::Result result = BoundedXml::Parse(document, std::move(text), CXmlParser::kMaxDepth);
    bom = result.byteOrderMark;
    return static_cast<bool>(result);
}

bool IsXmlName(std::string_view name)
{
    // Must come first, since front() on an empty view is undefined.
    if (name.empty())
        return false;
    const char first = name.front();
    if (!IsAsciiAlpha(first) && first != '_' && !IsHighByte(first))
        return false;
    // Digits, "-", "." and ":" are allowed only from the second byte on: "a:b-1" passes, while
    // "1a", "-a" and "a b" fail.
    for (char c : name.substr(1)) {
        if (IsAsciiAlpha(c) || IsHighByte(c) || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.' || c == ':')
            continue;
        return false;
    }
    return true;
}

namespace {

// Together with ViewEqual this lets the cache be searched by a view without building a string for
// each lookup. It relies on a string and a view of the same text having the same hash, which the
// standard guarantees.
struct ViewHash {
    using is_transparent = void;
    size_t operator()(std::wstring_view s) const { return std::hash<std::wstring_view>{}(s); }
};
struct ViewEqual {
    using is_transparent = void;
    bool operator()(std::wstring_view a, std::wstring_view b) const { return a == b; }
};

using ExpressionCache = std::unordered_map<std::wstring, XPath::Expression, ViewHash, ViewEqual>;
constexpr size_t kCacheLimit = 1024;

// The last expression used, checked before the cache itself is touched.
thread_local const ExpressionCache::value_type* t_lastExpression = nullptr;

// Kept out of line so that Compile's usual path stays small and does not touch the cache object.
// An expression is stored without a look at Valid, so Select checks that on each use.
[[gnu::noinline]] const XPath::Expression& CompileFromCache(std::wstring_view path)
{
    thread_local ExpressionCache cache;
    auto it = cache.find(path);
    if (it == cache.end()) {
        if (cache.size() >= kCacheLimit) {
            // The pointer refers to an entry of the map, so it must be dropped before the entries
            // go. The limit empties the whole cache: the 1025th distinct path starts it again with
            // one entry.
            t_lastExpression = nullptr;
            cache.clear();
        }
        it = cache.emplace(std::wstring(path), XPath::Expression(Win32::ToUtf8(path))).first;
    }
    // Entries of an unordered_map keep their address when the table grows, so this pointer holds
    // until the next clear.
    t_lastExpression = &*it;
    return it->second;
}

} // namespace

const XPath::Expression& Compile(std::wstring_view path)
{
    // Repeated lookups of one path cost only a string comparison here.
    if (const auto* last = t_lastExpression; last && last->first == path)
        return last->second;
    return CompileFromCache(path);
}

XPath::Node Select(const TiXmlNode* context, std::wstring_view path)
{
    if (!context)
        return {};
    const XPath::Expression& expression = Compile(path);
    if (!expression.Valid())
        return {};
    // Starting from the parent lets a relative path match the context itself or its siblings. With
    // a track element as context, "track" gives the first track under the same parent, which may
    // be another one. A context without a parent is used as it is.
    if (!expression.IsAbsolute() && context->Parent())
        context = context->Parent();
    return expression.First(context);
}

TiXmlNode* SelectNode(const TiXmlNode* context, std::wstring_view path)
{
    // TinyXML attributes are not nodes, so a path that ends at one has nothing to return here.
    const XPath::Node found = Select(context, path);
    // The document is ours to change; the evaluator only reads.
    return found.IsAttribute() ? nullptr : const_cast<TiXmlNode*>(found.node);
}

bool ReadWholeFile(const std::string& path, std::string& bytes, int& error)
{
    // Asked first, so a reader gets the newest content while the file on disk is still the old
    // one. The error is left untouched in this case.
    if (PendingWrite(path, &bytes))
        return true;
    return BoundedXml::ReadWholeFile(path, bytes, error);
}

namespace {

// A single write may take only part of the data: if 4 of 10 bytes go out, the loop continues with
// the other 6. An interrupted call is repeated.
bool WriteAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // Without this a call that makes no progress would loop forever.
        if (n == 0)
            return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

} // namespace

namespace {

// The temporary file lies in the target's own folder because rename cannot cross file systems.
// Readers of the path see either the old file or the complete new one.
bool ReplaceFileNow(const std::string& path, std::string_view bytes)
{
    std::string target = path;
    struct stat st {};
    // lstat looks at the link itself. A plain stat would hide it, and the rename at the end would
    // replace the link instead of the file behind it.
    bool exists = ::lstat(target.c_str(), &st) == 0;
    if (exists && S_ISLNK(st.st_mode)) {
        // Write through the link, as opening the file would.
        if (char* real = ::realpath(target.c_str(), nullptr)) {
            target = real;
            std::free(real);
            exists = ::stat(target.c_str(), &st) == 0;
        } else {
            exists = false;
        }
    }
    // Rename needs write access only to the folder, so without this check a read-only file would
    // be replaced.
    if (exists && (S_ISDIR(st.st_mode) || ::access(target.c_str(), W_OK) != 0))
        return false;

    // "cfg/a.xml" splits into "cfg" and "a.xml", "/a.xml" into "/" and "a.xml", and a bare "a.xml"
    // belongs to ".". A path that ends in a slash has no name and is refused.
    const size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    if (name.empty())
        return false;

    // Shared by all threads, so that with the process id two writers do not pick the same name. A
    // first write of "cfg/a.xml" in process 42 uses "cfg/.a.xml.42.0.tmp".
    static std::atomic<unsigned> counter{0};
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = folder + "/." + name.substr(0, 64) + "." + std::to_string(::getpid()) + "."
               + std::to_string(counter.fetch_add(1)) + ".tmp";
        // 0666 lets the umask decide, as for any new file.
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        // Only a name already taken, such as a leftover file, is worth another try.
        if (fd < 0 && errno != EEXIST)
            return false;
    }
    if (fd < 0)
        return false;

    bool ok = WriteAll(fd, bytes);
    // Done before the rename, so the file never appears under its real name with the wrong
    // permissions. The mask drops the file type bits.
    if (ok && exists)
        ok = ::fchmod(fd, st.st_mode & 07777) == 0;
    SlowDiskPause();
    // The data must reach the disk before the rename, or a crash could leave the new name with
    // incomplete content.
    if (ok)
        ok = ::fsync(fd) == 0;
    // Runs after a failure too, so the descriptor is not leaked, and close itself can report a
    // late write error.
    if (::close(fd) != 0)
        ok = false;
    if (ok)
        ok = ::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok)
        ::unlink(temp.c_str());
    return ok;
}

} // namespace

bool ReplaceFile(const std::string& path, std::string_view bytes)
{
    if (path.empty())
        return false;
    // Capturing path by reference is fine because RunDurableWrite returns only after the function
    // has finished.
    return RunDurableWrite(path, std::string(bytes), [&path](const std::string& text) {
        return ReplaceFileNow(path, text);
    });
}

// --- durable writes -----------------------------------------------------------

namespace {

// Shared by the waiting caller and the writer thread. The result needs no lock of its own: it is
// written before done is signalled and read after.
struct WriteJob {
    std::string key;
    std::shared_ptr<const std::string> bytes;
    std::function<bool(const std::string&)> write;
    HANDLE done = nullptr;
    bool result = false;   // set before done
};

// Works on the text alone: "a/./b/../c.xml" becomes "a/c.xml", but links are not resolved, and a
// relative and an absolute spelling of one file remain different keys.
std::string WriteKey(const std::string& path)
{
    return std::filesystem::path(path).lexically_normal().string();
}

// The milliseconds the slow-disk seam's file holds, 0 without one.
int SlowWriteDelay(const std::string& file)
{
    if (file.empty())
        return 0;
    std::ifstream in(file);
    int delay = 0;
    if (!(in >> delay))
        return 0;
    return delay < 0 ? 0 : (delay > 60000 ? 60000 : delay);
}

thread_local bool t_onWriter = false;

// One thread takes jobs from the queue in order, and m_mutex guards the queue, the pending bytes
// and the flags. The thread starts with the first job and can be stopped and started again.
class DurableWriter {
public:
    // Never destroyed: the writer thread may run until the process's exit
    // handlers stop it.
    static DurableWriter& Instance()
    {
        static DurableWriter* writer = new DurableWriter;
        return *writer;
    }

    // False when the write must run on the caller's thread: once the writer
    // has stopped at exit, and in a forked child, which has no writer thread.
    bool Queue(const std::shared_ptr<WriteJob>& job)
    {
        // Checked before locking, because a forked child may have inherited the mutex in a locked
        // state with no thread left to release it.
        if (ForeignProcess())
            return false;
        std::lock_guard lock(m_mutex);
        if (m_stopped)
            return false;
        if (!m_started) {
            m_started = true;
            if (const char* seam = std::getenv("VORLANE_SLOW_SAVES"); seam && m_slowFile.empty())
                m_slowFile = seam;
            m_owner = ::getpid();
            try {
                m_thread = std::thread([this] { Run(); });
            } catch (const std::system_error&) {
                // The caller then does the write itself, and the next job tries again to start the
                // thread.
                m_started = false;
                return false;
            }
            // Registered once, however often the thread is restarted.
            if (!m_exitHandler) {
                m_exitHandler = true;
                std::atexit([] { Instance().Stop(true); });
            }
        }
        // Two queued writes of one path share an entry with writes at 2 and the second one's
        // bytes. The first to finish lowers it to 1, and the second removes it.
        PendingEntry& entry = m_pending[job->key];
        entry.bytes = job->bytes;
        ++entry.writes;
        m_queue.push_back(job);
        m_wake.notify_one();
        return true;
    }

    bool Pending(const std::string& key, std::string* bytes)
    {
        if (ForeignProcess())
            return false;
        std::lock_guard lock(m_mutex);
        const auto it = m_pending.find(key);
        if (it == m_pending.end())
            return false;
        if (bytes)
            *bytes = *it->second.bytes;
        return true;
    }

    // The slow-disk seam, on the writer thread.
    void Pause()
    {
        if (!t_onWriter)
            return;
        std::unique_lock lock(m_mutex);
        const std::string slowFile = m_slowFile;
        if (slowFile.empty())
            return;
        // Released while the delay file is read, so that Queue and Pending are not held up by it.
        lock.unlock();
        const int delay = SlowWriteDelay(slowFile);
        lock.lock();
        // A new seam file (or none) ends the delay.
        m_wake.wait_for(lock, std::chrono::milliseconds(delay), [&] { return m_slowFile != slowFile; });
    }

    void SetSlowFile(const std::string& file)
    {
        std::lock_guard lock(m_mutex);
        m_slowFile = file;
        m_wake.notify_all();
    }

    // Runs what is queued, then ends the thread; writes meanwhile run on
    // their callers' threads, and for good after the exit's stop.
    void Stop(bool forGood)
    {
        if (ForeignProcess())
            return;
        std::thread thread;
        {
            std::lock_guard lock(m_mutex);
            if (m_stopped)
                return;
            m_stopped = true;
            m_wake.notify_one();
            // Moved out under the lock but joined without it, since Run needs the mutex to finish
            // the queue.
            thread = std::move(m_thread);
        }
        if (thread.joinable())
            thread.join();
        if (forGood)
            return;
        std::lock_guard lock(m_mutex);
        m_stopped = false;
        m_started = false;
    }

private:
    DurableWriter() = default;

    // The owner is 0 until a writer first starts, so a child forked before that can start its own.
    bool ForeignProcess() const
    {
        const pid_t owner = m_owner.load();
        return owner != 0 && owner != ::getpid();
    }

    void Run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_stopped || !m_queue.empty(); });
            // Reached with an empty queue only after a stop, so jobs already queued are still
            // written before the thread ends.
            if (m_queue.empty())
                return;
            const std::shared_ptr<WriteJob> job = m_queue.front();
            m_queue.pop_front();
            // Others can queue jobs and read pending bytes while the slow write runs.
            lock.unlock();
            t_onWriter = true;
            const bool result = job->write(*job->bytes);
            t_onWriter = false;
            lock.lock();
            job->result = result;
            // The entry is dropped before the event is set, so once the caller returns, its own
            // write no longer counts as pending.
            const auto it = m_pending.find(job->key);
            if (it != m_pending.end() && --it->second.writes == 0)
                m_pending.erase(it);
            SetEvent(job->done);
        }
    }

    struct PendingEntry {
        std::shared_ptr<const std::string> bytes;   // of the last write queued
        int writes = 0;
    };

    std::mutex m_mutex;
    // Only the writer thread waits on this, in Run or in Pause, so waking one waiter is enough.
    std::condition_variable m_wake;
    std::deque<std::shared_ptr<WriteJob>> m_queue;
    std::unordered_map<std::string, PendingEntry> m_pending;
    std::string m_slowFile;
    std::thread m_thread;
    bool m_started = false;
    bool m_stopped = false;
    bool m_exitHandler = false;
    std::atomic<pid_t> m_owner{0};
};

std::atomic<DurableWriteWait> g_writeWait{nullptr};

} // namespace

bool RunDurableWrite(const std::string& path, const std::string& bytes,
                     const std::function<bool(const std::string& bytes)>& write)
{
    const DurableWriteWait wait = g_writeWait.load();
    if (!wait)
        return write(bytes);
    auto job = std::make_shared<WriteJob>();
    job->key = WriteKey(path);
    job->bytes = std::make_shared<const std::string>(bytes);
    job->write = write;
    // Manual reset, initially unsignalled. The installed wait may itself consume a signal, and
    // with an auto-reset event the poll below would then never see it.
    job->done = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    if (!job->done)
        return write(bytes);
    if (!DurableWriter::Instance().Queue(job)) {
        CloseHandle(job->done);
        return write(bytes);
    }
    while (WaitForSingleObject(job->done, 0) != WAIT_OBJECT_0)
        wait(job->done);
    CloseHandle(job->done);
    return job->result;
}

bool PendingWrite(const std::string& path, std::string* bytes)
{
    return !path.empty() && DurableWriter::Instance().Pending(WriteKey(path), bytes);
}

void SetDurableWriteWait(DurableWriteWait wait)
{
    // Cleared before the stop, so new writes go to their callers' threads while the queue is
    // emptied.
    g_writeWait.store(wait);
    if (!wait)
        DurableWriter::Instance().Stop(false);
}

void SetSlowWritesFile(const std::string& path)
{
    DurableWriter::Instance().SetSlowFile(path);
}

void SlowDiskPause()
{
    DurableWriter::Instance().Pause();
}

void AssignUtf8(CString& out, std::string_view utf8)
{
    // ASCII is widened as it is checked, into the string's own buffer.
    const int length = static_cast<int>(utf8.size());
    wchar_t* buffer = out.GetBufferSetLength(length);
    for (int i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(utf8[static_cast<size_t>(i)]);
        // One byte outside ASCII discards what was widened so far and converts the whole text
        // again.
        if (c >= 0x80) {
            out = Win32::FromUtf8(utf8);
            return;
        }
        buffer[i] = static_cast<wchar_t>(c);
    }
    // Passing the length keeps null characters inside the text, which a measured length would cut
    // off.
    out.ReleaseBuffer(length);
}

CString FromUtf8(std::string_view utf8)
{
    CString out;
    AssignUtf8(out, utf8);
    return out;
}

std::string ToUtf8(std::wstring_view wide)
{
    // Nulls, and negative values where wchar_t is signed, also take the full conversion, so the
    // plain copy sees only 1 to 127.
    for (wchar_t c : wide)
        if (c <= 0 || c >= 0x80)
            return Win32::ToUtf8(wide);
    return std::string(wide.begin(), wide.end());
}

// Skips leading white space, takes one sign and stops at the first other character: " -42px" gives
// -42 and an empty text 0.
int DecimalValue(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // 2147483648 itself must pass, since with a minus sign it is INT_MIN. Stopping beyond it
        // keeps a long run of digits from overflowing the sum.
        if (value > static_cast<long long>(INT_MAX) + 1)
            break;
    }
    if (negative)
        value = -value;
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

} // namespace XmlParsing::detail
