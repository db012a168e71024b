// File Source (Async): a file read through the async reader, its stream
// subtype sniffed from the first bytes unless the caller names a type.

#include "platform/dshow/async_reader.h"
#include "platform/dshow/playback/playback_internal.h"
#include "platform/com/memory.h"
#include "platform/win32/text.h"

#include <log4cxx/logger.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace DShow {
namespace {

log4cxx::LoggerPtr FileSourceLog() { return log4cxx::Logger::getLogger("DShow.FileSource"); }

// The length check runs before memcmp, so a file shorter than the signature simply fails to match:
// "AVI " at offset 8 needs at least 12 bytes.
bool At(const std::uint8_t* bytes, std::size_t size, std::size_t offset, const char* text)
{
    const std::size_t length = std::strlen(text);
    return size >= offset + length && std::memcmp(bytes + offset, text, length) == 0;
}

// A regular file read with pread; the length is taken at open.
class FileStream : public CAsyncStream {
public:
    ~FileStream() override { Close(); }

    // An earlier file is closed first, and m_fd is set only after the descriptor has passed the
    // checks, so a failed Open leaves the stream closed and Load can be tried again with another
    // name.
    HRESULT Open(const std::string& path)
    {
        Close();
        // Without O_NONBLOCK, opening a pipe that has no writer would hang here before the S_ISREG
        // test could turn it away. On a regular file the flag makes no difference to the reads.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            return HRESULT_FROM_WIN32(errno == ENOENT || errno == ENOTDIR ? ERROR_FILE_NOT_FOUND
                                      : errno == EACCES                  ? ERROR_ACCESS_DENIED
                                                                         : ERROR_GEN_FAILURE);
        struct stat status {};
        if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
            ::close(fd);
            return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED); // a folder, device or pipe is no media file
        }
        // Shared: writers taking the lock are kept out while we read.
        ::flock(fd, LOCK_SH | LOCK_NB);
        m_fd = fd;
        m_size = status.st_size;
        m_position = 0;
        return S_OK;
    }
    // Can be called repeatedly, as the descriptor goes back to -1. The size drops to 0 as well, so
    // a Read after Close ends its loop at once and never passes the closed descriptor to pread.
    // Only Open resets the position.
    void Close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        m_size = 0;
    }

    // A position equal to the size is accepted; the next Read then returns S_FALSE with 0 bytes. A
    // position out of range leaves the old one in place.
    HRESULT SetPointer(LONGLONG position) override
    {
        if (position < 0 || position > m_size)
            return S_FALSE;
        m_position = position;
        return S_OK;
    }
    // Reads at m_position, which SetPointer sets and each successful pread advances, so the two
    // calls belong together under Lock. A read that crosses the end is cut short: with a size of
    // 10 and a position of 8, a request for 4 bytes gives bytesRead 2 and S_FALSE.
    HRESULT Read(BYTE* buffer, DWORD bytesToRead, BOOL, LPDWORD bytesRead) override
    {
        DWORD done = 0;
        while (done < bytesToRead && m_position < m_size) {
            const ssize_t got = ::pread(m_fd, buffer + done, bytesToRead - done, m_position);
            // A signal interrupted the call before any data came; nothing has advanced, so the
            // same range is asked for again.
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0) {
                LOG4CXX_WARN(FileSourceLog(), "Read(): " << std::strerror(errno));
                *bytesRead = done;
                return HRESULT_FROM_WIN32(ERROR_READ_FAULT);
            }
            // The file has shrunk since its length was taken in Open. Without this break the loop
            // would spin, because m_position stays below m_size.
            if (got == 0)
                break;
            done += static_cast<DWORD>(got);
            m_position += got;
        }
        *bytesRead = done;
        return done == bytesToRead ? S_OK : S_FALSE;
    }
    // Total and available are the same, since a local file has no part still to arrive.
    LONGLONG Size(LONGLONG* available) override
    {
        if (available)
            *available = m_size;
        return m_size;
    }
    // An alignment of 1 lets callers read at any offset and length, which pread allows without
    // O_DIRECT.
    DWORD Alignment() override { return 1; }
    void Lock() override { m_lock.Lock(); }
    void Unlock() override { m_lock.Unlock(); }

    bool IsOpen() const { return m_fd >= 0; }
    int Descriptor() const { return m_fd; }

private:
    CCritSec m_lock;
    int m_fd = -1;
    LONGLONG m_size = 0;
    LONGLONG m_position = 0;
};

class FileSource : public CAsyncReader, public IFileSourceFilter {
public:
    FileSource(LPUNKNOWN outer, HRESULT* hr) : CAsyncReader(L"File Source (Async)", outer, &m_stream, hr, CLSID_AsyncReader) {}
    // Requests still in progress read through m_stream, and members are destroyed before the base
    // class that owns m_Io. The I/O therefore has to stop here, while the stream still exists.
    ~FileSource() override { m_Io.AsyncInactive(); }

    DECLARE_IUNKNOWN

    STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override
    {
        if (IsEqualIID(iid, IID_IFileSourceFilter))
            return GetInterface(static_cast<IFileSourceFilter*>(this), object);
        return CAsyncReader::NonDelegatingQueryInterface(iid, object);
    }

    // Takes one file per filter: once the stream is open, a second call returns E_UNEXPECTED. A
    // type given by the caller is used as it is and the file's content is not examined.
    STDMETHODIMP Load(LPCWSTR fileName, const AM_MEDIA_TYPE* type) override
    {
        if (!fileName)
            return E_POINTER;
        CAutoLock lock(&m_csFilter);
        if (m_stream.IsOpen())
            return E_UNEXPECTED;
        const HRESULT hr = m_stream.Open(Win32::ToUtf8(fileName));
        if (FAILED(hr)) {
            LOG4CXX_INFO(FileSourceLog(), "Load(): cannot open a file: 0x" << std::hex << hr);
            return hr;
        }
        CMediaType loaded;
        if (type) {
            loaded = *type;
        } else {
            // Sixteen bytes cover the longest signature that SniffStreamSubtype compares. Reading
            // with pread at offset 0 leaves the stream's own position alone, and a failed read
            // counts as 0 bytes, which gives GUID_NULL.
            std::uint8_t head[16] = {};
            const ssize_t got = ::pread(m_stream.Descriptor(), head, sizeof head, 0);
            loaded.SetType(&MEDIATYPE_Stream);
            const GUID subtype = SniffStreamSubtype(head, got > 0 ? static_cast<std::size_t>(got) : 0);
            loaded.SetSubtype(&subtype);
        }
        m_name = fileName;
        return SetLoadType(loaded);
    }

    // Before a file is loaded this succeeds with a null name and leaves type unwritten, so callers
    // must test the name first. The returned string belongs to the caller, who frees it with
    // CoTaskMemFree.
    STDMETHODIMP GetCurFile(LPWSTR* fileName, AM_MEDIA_TYPE* type) override
    {
        if (!fileName)
            return E_POINTER;
        CAutoLock lock(&m_csFilter);
        *fileName = nullptr;
        if (!m_stream.IsOpen())
            return S_OK;
        // The added 1 is for the terminator: "a.avi" has 5 characters and takes 6 wchar_t.
        const std::size_t bytes = (m_name.size() + 1) * sizeof(wchar_t);
        *fileName = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
        if (!*fileName)
            return E_OUTOFMEMORY;
        std::memcpy(*fileName, m_name.c_str(), bytes);
        if (type)
            return CopyMediaType(type, LoadType());
        return S_OK;
    }

    static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* hr) { return new (std::nothrow) FileSource(outer, hr); }

private:
    FileStream m_stream; // constructed before the reader uses it: the base only keeps the pointer
    std::wstring m_name;
};

} // namespace

// Tests the signatures in turn and returns GUID_NULL when none fits or too few bytes were given.
// In a RIFF file the tag is at 0, a 4-byte length follows, and the form type that tells AVI from
// WAVE is at 8.
GUID SniffStreamSubtype(const std::uint8_t* bytes, std::size_t size)
{
    static constexpr std::uint8_t kAsfHeader[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                                    0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
    if (At(bytes, size, 0, "RIFF") && At(bytes, size, 8, "AVI "))
        return MEDIASUBTYPE_Avi;
    if (At(bytes, size, 0, "RIFF") && At(bytes, size, 8, "WAVE"))
        return MEDIASUBTYPE_WAVE;
    if (size >= sizeof kAsfHeader && std::memcmp(bytes, kAsfHeader, sizeof kAsfHeader) == 0)
        return MEDIASUBTYPE_Asf;
    // An MP4 box starts with a 4-byte size, so its type is at offset 4. The other names cover
    // files that do not begin with "ftyp".
    for (const char* box : {"ftyp", "moov", "mdat", "free", "wide"})
        if (At(bytes, size, 4, box))
            return MEDIASUBTYPE_MP4;
    return GUID_NULL;
}

namespace Detail {
CUnknown* CreateFileSource(LPUNKNOWN outer, HRESULT* hr) { return FileSource::CreateInstance(outer, hr); }
} // namespace Detail

} // namespace DShow
