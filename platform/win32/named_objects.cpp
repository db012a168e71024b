// Named mutexes and shared blocks across processes.
//
// Each named object is one file under <root>/run/<kind>/, locked with
// open-file-description locks (they conflict between any two opens, also in one
// process, and die with the process) on single bytes:
//   byte 0  guard     held exclusively while a process decides create-or-open
//   byte 1  presence  held shared by every process that has the object open
//   byte 2  owner     held exclusively by the process owning the mutex
// A creator takes the guard, then tries the presence byte exclusively: if that
// succeeds nobody has the object open, so the creator initialises it and turns
// its lock into a shared one (an atomic conversion); if not, the object exists
// and the creator joins with a shared lock. The presence byte is only ever
// locked exclusively under the guard, so a process that is merely looking
// (OpenMutex) or fails to initialise never passes for a holder of the object.
// A mutex file's first byte of content is '1' while owned: a new owner that
// finds '1' knows the last owner died holding it (abandoned).

#include "platform/win32/named_objects.h"

#include "platform/win32/errors.h"
#include "platform/win32/root.h"
#include "platform/win32/sync.h"
#include "platform/win32/thread.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr off_t kGuardByte = 0;
constexpr off_t kPresenceByte = 1;
constexpr off_t kOwnerByte = 2;
constexpr std::uint64_t kViewAlignment = 65536;

bool LockByte(int fd, off_t byte, short type, bool wait)
{
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = byte;
    lock.l_len = 1;
    while (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) != 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

void AppendUtf8(std::string& out, char32_t c)
{
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        c = 0xFFFD;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// A file name that stands for exactly one object name: letters, digits, '-'
// and '_' as they are, every other byte of the UTF-8 form as %XX. Long names
// keep a prefix and a hash of the whole.
std::string FileNameFor(const std::wstring& name)
{
    std::string utf8;
    for (wchar_t c : name)
        AppendUtf8(utf8, static_cast<char32_t>(c));
    std::string file;
    for (unsigned char c : utf8) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_') {
            file += static_cast<char>(c);
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            file += escaped;
        }
    }
    if (file.size() > 200) {
        std::uint64_t hash = 14695981039346656037ull;   // FNV-1a
        for (unsigned char c : utf8)
            hash = (hash ^ c) * 1099511628211ull;
        char suffix[24];
        std::snprintf(suffix, sizeof suffix, "~%016llx", static_cast<unsigned long long>(hash));
        file = file.substr(0, 180) + suffix;
    }
    return file;
}

// Opens the file behind name and joins the object; the descriptor then holds
// the shared presence lock. Creates the object when no process has it open and
// create is set (initialise runs while this process is alone with it), else
// fails with ERROR_FILE_NOT_FOUND.
int JoinNamedFile(const char* kind, const std::wstring& name, bool create, const std::function<bool(int)>& initialise,
                  bool* existed)
{
    if (name.size() > MAX_PATH) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return -1;
    }
    const std::filesystem::path dir = Win32::RootSubdir(std::filesystem::path("run") / kind);
    const std::filesystem::path path = dir / FileNameFor(name);
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0600);
    if (fd < 0) {
        SetLastError(Win32::ErrorFromErrno(errno));
        return -1;
    }
    auto fail = [fd](DWORD error) {
        ::close(fd);   // drops every lock this descriptor holds
        SetLastError(error);
        return -1;
    };

    if (!LockByte(fd, kGuardByte, F_WRLCK, true))
        return fail(Win32::ErrorFromErrno(errno));
    if (LockByte(fd, kPresenceByte, F_WRLCK, false)) {
        if (!create)
            return fail(ERROR_FILE_NOT_FOUND);
        if (!initialise(fd) || !LockByte(fd, kPresenceByte, F_RDLCK, false))
            return fail(Win32::ErrorFromErrno(errno));
        *existed = false;
    } else {
        if (errno != EAGAIN && errno != EACCES)
            return fail(Win32::ErrorFromErrno(errno));
        if (!LockByte(fd, kPresenceByte, F_RDLCK, true))
            return fail(Win32::ErrorFromErrno(errno));
        *existed = true;
    }
    LockByte(fd, kGuardByte, F_UNLCK, false);
    return fd;
}

// --- mutexes -------------------------------------------------------------

class MutexObject;

// The mutexes the current thread owns, abandoned when it ends.
struct OwnedMutexes {
    std::vector<std::weak_ptr<MutexObject>> mutexes;
    ~OwnedMutexes();
};
thread_local OwnedMutexes t_owned;

class MutexObject : public Win32::KernelObject {
public:
    // fd: the named object's file, or -1 for an unnamed mutex.
    explicit MutexObject(int fd) : m_fd(fd), m_named(fd >= 0) {}
    ~MutexObject() override
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    bool IsSignaled(DWORD threadId) const override
    {
        if (m_named && m_fd < 0)
            return false;   // left behind by fork
        return m_owner == 0 || m_owner == threadId;
    }

    bool TryClaim(DWORD threadId) override
    {
        if (!m_named || m_owner == threadId)
            return true;
        return LockByte(m_fd, kOwnerByte, F_WRLCK, false);
    }

    void Unclaim(DWORD threadId) override
    {
        if (m_named && m_owner != threadId)
            LockByte(m_fd, kOwnerByte, F_UNLCK, false);
    }

    bool Satisfy(DWORD threadId) override
    {
        if (m_owner == threadId) {
            ++m_count;
            return false;
        }
        bool abandoned = m_abandoned;
        m_abandoned = false;
        if (m_named) {
            char mark = '0';
            abandoned = ::pread(m_fd, &mark, 1, 0) == 1 && mark == '1';
            Mark('1');
        }
        m_owner = threadId;
        m_count = 1;
        t_owned.mutexes.push_back(std::static_pointer_cast<MutexObject>(shared_from_this()));
        return abandoned;
    }

    std::chrono::milliseconds PollInterval() const override
    {
        return std::chrono::milliseconds(m_named ? 5 : 0);
    }

    void AfterFork() override
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    // Ownership for the creator, before anyone else can see the object. A named
    // mutex's owner byte is locked and marked by the caller.
    void SetInitialOwner(DWORD threadId)
    {
        m_owner = threadId;
        m_count = 1;
        t_owned.mutexes.push_back(std::static_pointer_cast<MutexObject>(shared_from_this()));
    }

    // ERROR_SUCCESS or ERROR_NOT_OWNER.
    DWORD Release(DWORD threadId)
    {
        Win32::WaitLock lock;
        if (m_owner != threadId || m_count == 0)
            return ERROR_NOT_OWNER;
        if (--m_count > 0)
            return ERROR_SUCCESS;
        m_owner = 0;
        if (m_fd >= 0) {
            Mark('0');
            LockByte(m_fd, kOwnerByte, F_UNLCK, false);
        }
        std::erase_if(t_owned.mutexes, [this](const std::weak_ptr<MutexObject>& owned) {
            return owned.expired() || owned.lock().get() == this;
        });
        NotifyWaiters();
        return ERROR_SUCCESS;
    }

    // With WaitLock held: the owner thread ended without releasing.
    void Abandon(DWORD threadId)
    {
        if (m_owner != threadId)
            return;
        m_owner = 0;
        m_count = 0;
        if (m_fd >= 0)
            LockByte(m_fd, kOwnerByte, F_UNLCK, false);   // the '1' mark stays for the next owner
        else
            m_abandoned = true;
        NotifyWaiters();
    }

private:
    void Mark(char mark)
    {
        if (::pwrite(m_fd, &mark, 1, 0) != 1) {
            // The mark only serves abandonment; ownership is the lock itself.
        }
    }

    int m_fd;
    const bool m_named;
    // Guarded by WaitLock.
    DWORD m_owner = 0;
    DWORD m_count = 0;
    bool m_abandoned = false;   // unnamed only
};

void AbandonAll(std::vector<std::weak_ptr<MutexObject>>& owned)
{
    std::vector<std::shared_ptr<MutexObject>> alive;
    for (const auto& weak : owned)
        if (auto mutex = weak.lock())
            alive.push_back(std::move(mutex));
    owned.clear();
    if (alive.empty())
        return;
    const DWORD threadId = GetCurrentThreadId();
    {
        Win32::WaitLock lock;
        for (const auto& mutex : alive)
            mutex->Abandon(threadId);
    }
    alive.clear();   // outside the lock: these may be the last references
}

OwnedMutexes::~OwnedMutexes() { AbandonAll(mutexes); }

bool InitialiseMutexFile(int fd, bool owned)
{
    if (owned && !LockByte(fd, kOwnerByte, F_WRLCK, false))
        return false;
    const char mark = owned ? '1' : '0';
    return ::pwrite(fd, &mark, 1, 0) == 1;
}

// --- file mappings -------------------------------------------------------

class MappingObject : public Win32::KernelObject {
public:
    MappingObject(int fd, std::uint64_t size, bool writable) : m_fd(fd), m_size(size), m_writable(writable) {}
    ~MappingObject() override
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    bool IsWaitable() const override { return false; }
    bool IsSignaled(DWORD) const override { return false; }
    void AfterFork() override
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    int Fd() const { return m_fd; }
    std::uint64_t Size() const { return m_size; }
    bool Writable() const { return m_writable; }

private:
    int m_fd;
    const std::uint64_t m_size;
    const bool m_writable;
};

struct View {
    std::size_t length;
    std::shared_ptr<MappingObject> mapping;   // a view keeps its mapping alive
};

std::mutex g_viewsMutex;
std::map<const void*, View> g_views;

[[maybe_unused]] const int g_viewsForkHandlers = ::pthread_atfork(
    [] { g_viewsMutex.lock(); }, [] { g_viewsMutex.unlock(); }, [] { g_viewsMutex.unlock(); });

HANDLE Fail(DWORD error)
{
    SetLastError(error);
    return nullptr;
}

// A named block of size bytes, zero-filled when this process creates it; an
// existing one keeps its size.
std::shared_ptr<Win32::KernelObject> JoinMapping(const std::wstring& name, bool create, std::uint64_t size,
                                                 bool writable, bool* existed)
{
    auto initialise = [size](int fd) {
        return ::ftruncate(fd, 0) == 0 && ::ftruncate(fd, static_cast<off_t>(size)) == 0;
    };
    const int fd = JoinNamedFile("shm", name, create, initialise, existed);
    if (fd < 0)
        return nullptr;
    struct stat status {};
    if (::fstat(fd, &status) != 0 || status.st_size <= 0) {
        ::close(fd);
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    return std::make_shared<MappingObject>(fd, static_cast<std::uint64_t>(status.st_size), writable);
}

} // namespace

// --- mutexes -------------------------------------------------------------

HANDLE CreateMutex(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCWSTR name)
{
    const DWORD threadId = GetCurrentThreadId();
    if (!name || !*name) {
        auto mutex = std::make_shared<MutexObject>(-1);
        if (initialOwner) {
            Win32::WaitLock lock;
            mutex->SetInitialOwner(threadId);
        }
        SetLastError(ERROR_SUCCESS);
        return Win32::InsertHandle(std::move(mutex));
    }

    bool existed = false;
    auto object = Win32::OpenNamedObject(
        name,
        [&](bool* fileExisted) -> std::shared_ptr<Win32::KernelObject> {
            const bool owned = initialOwner != FALSE;
            const int fd = JoinNamedFile(
                "mutex", name, true, [owned](int file) { return InitialiseMutexFile(file, owned); }, fileExisted);
            if (fd < 0)
                return nullptr;
            auto mutex = std::make_shared<MutexObject>(fd);
            if (owned && !*fileExisted) {
                Win32::WaitLock lock;
                mutex->SetInitialOwner(threadId);
            }
            return mutex;
        },
        &existed);
    if (!object)
        return nullptr;
    if (!std::dynamic_pointer_cast<MutexObject>(object))
        return Fail(ERROR_INVALID_HANDLE);
    HANDLE handle = Win32::InsertHandle(std::move(object));
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

HANDLE OpenMutex(DWORD, BOOL, LPCWSTR name)
{
    if (!name || !*name)
        return Fail(ERROR_INVALID_PARAMETER);
    bool existed = false;
    auto object = Win32::OpenNamedObject(
        name,
        [&](bool* fileExisted) -> std::shared_ptr<Win32::KernelObject> {
            const int fd = JoinNamedFile("mutex", name, false, [](int) { return false; }, fileExisted);
            return fd < 0 ? nullptr : std::make_shared<MutexObject>(fd);
        },
        &existed);
    if (!object)
        return nullptr;
    if (!std::dynamic_pointer_cast<MutexObject>(object))
        return Fail(ERROR_INVALID_HANDLE);
    return Win32::InsertHandle(std::move(object));
}

BOOL ReleaseMutex(HANDLE mutex)
{
    auto object = Win32::LookupHandleAs<MutexObject>(mutex);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    const DWORD error = object->Release(GetCurrentThreadId());
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}

namespace Win32 {

void AbandonOwnedMutexes() { AbandonAll(t_owned.mutexes); }

} // namespace Win32

// --- file mappings -------------------------------------------------------

HANDLE CreateFileMapping(HANDLE file, LPSECURITY_ATTRIBUTES, DWORD protect, DWORD maximumSizeHigh,
                         DWORD maximumSizeLow, LPCWSTR name)
{
    if (file != INVALID_HANDLE_VALUE)
        return Fail(ERROR_INVALID_HANDLE);
    if (protect != PAGE_READWRITE && protect != PAGE_READONLY)
        return Fail(ERROR_INVALID_PARAMETER);
    const std::uint64_t size = (static_cast<std::uint64_t>(maximumSizeHigh) << 32) | maximumSizeLow;
    if (size == 0 || size > static_cast<std::uint64_t>(INT64_MAX))
        return Fail(ERROR_INVALID_PARAMETER);
    const bool writable = protect == PAGE_READWRITE;

    if (!name || !*name) {
        const int fd = ::memfd_create("vorlane-mapping", MFD_CLOEXEC);
        if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
            const DWORD error = Win32::ErrorFromErrno(errno);
            if (fd >= 0)
                ::close(fd);
            return Fail(error);
        }
        SetLastError(ERROR_SUCCESS);
        return Win32::InsertHandle(std::make_shared<MappingObject>(fd, size, writable));
    }

    bool existed = false;
    auto object = Win32::OpenNamedObject(
        name,
        [&](bool* fileExisted) { return JoinMapping(name, true, size, writable, fileExisted); },
        &existed);
    if (!object)
        return nullptr;
    if (!std::dynamic_pointer_cast<MappingObject>(object))
        return Fail(ERROR_INVALID_HANDLE);
    HANDLE handle = Win32::InsertHandle(std::move(object));
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

// Access is checked per view, against how this process created the block.
HANDLE OpenFileMapping(DWORD, BOOL, LPCWSTR name)
{
    if (!name || !*name)
        return Fail(ERROR_INVALID_PARAMETER);
    bool existed = false;
    auto object = Win32::OpenNamedObject(
        name,
        [&](bool* fileExisted) { return JoinMapping(name, false, 0, true, fileExisted); },
        &existed);
    if (!object)
        return nullptr;
    if (!std::dynamic_pointer_cast<MappingObject>(object))
        return Fail(ERROR_INVALID_HANDLE);
    return Win32::InsertHandle(std::move(object));
}

LPVOID MapViewOfFile(HANDLE mapping, DWORD desiredAccess, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes)
{
    auto object = Win32::LookupHandleAs<MappingObject>(mapping);
    if (!object || object->Fd() < 0)
        return Fail(ERROR_INVALID_HANDLE);
    const std::uint64_t offset = (static_cast<std::uint64_t>(offsetHigh) << 32) | offsetLow;
    if (offset % kViewAlignment != 0)
        return Fail(ERROR_MAPPED_ALIGNMENT);
    if (offset >= object->Size())
        return Fail(ERROR_INVALID_PARAMETER);
    const std::uint64_t length = bytes ? bytes : object->Size() - offset;
    if (length > object->Size() - offset)
        return Fail(ERROR_INVALID_PARAMETER);

    const bool copy = desiredAccess == FILE_MAP_COPY;
    const bool write = !copy && (desiredAccess & FILE_MAP_WRITE) != 0;
    if (write && !object->Writable())
        return Fail(ERROR_ACCESS_DENIED);
    const int protection = PROT_READ | (write || copy ? PROT_WRITE : 0);
    void* address = ::mmap(nullptr, static_cast<std::size_t>(length), protection, copy ? MAP_PRIVATE : MAP_SHARED,
                           object->Fd(), static_cast<off_t>(offset));
    if (address == MAP_FAILED)
        return Fail(Win32::ErrorFromErrno(errno));

    std::lock_guard<std::mutex> lock(g_viewsMutex);
    g_views[address] = View{static_cast<std::size_t>(length), std::move(object)};
    return address;
}

BOOL UnmapViewOfFile(LPCVOID address)
{
    View view;
    {
        std::lock_guard<std::mutex> lock(g_viewsMutex);
        auto it = g_views.find(address);
        if (it == g_views.end()) {
            SetLastError(ERROR_INVALID_ADDRESS);
            return FALSE;
        }
        view = std::move(it->second);
        g_views.erase(it);
    }
    ::munmap(const_cast<void*>(address), view.length);
    return TRUE;   // the mapping may close here, outside the lock
}
