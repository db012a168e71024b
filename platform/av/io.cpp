/*
 * Lets FFmpeg read from files, memory or a caller's function, and write to files, through one AVIO
 * context per Io. The static callbacks receive the Io as their opaque pointer, check the stop flag
 * for reads and seeks, and pass the call on to the virtual Read, Write, Seek and Size. Each opener
 * builds the concrete source, attaches the AVIO context and only then hands the object over, so a
 * caller never gets a half-made one. Within the callbacks errors are negative AVERROR codes; the
 * openers return HRESULTs.
 */
#include "platform/av/io.h"

#include "platform/av/kit.h"
#include "platform/win32/errors.h"

#include <log4cxx/logger.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Av {
namespace {

log4cxx::LoggerPtr IoLog() { return log4cxx::Logger::getLogger("Av.Io"); }

constexpr int kBufferSize = 64 * 1024;

// A position from an AVIO seek request, or a negative AVERROR.
std::int64_t Target(std::int64_t offset, int whence, std::int64_t position, std::int64_t size)
{
    // AVSEEK_FORCE is a flag FFmpeg may add to whence, so it is masked off before the comparison.
    // With a size of 1000, SEEK_END and -100 give 900; a negative size means unknown, and there is
    // no end to count from.
    switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET:
        return offset;
    case SEEK_CUR:
        return position + offset;
    case SEEK_END:
        return size < 0 ? AVERROR(ENOSYS) : size + offset;
    default:
        return AVERROR(EINVAL);
    }
}

// Owns the descriptor from construction on and closes it when destroyed.
class FileIo final : public Io {
public:
    explicit FileIo(int fd) : m_fd(fd) {}
    ~FileIo() override { ::close(m_fd); }
    using Io::Attach;

protected:
    int Read(std::uint8_t* buffer, int size) override
    {
        for (;;) {
            const ssize_t got = ::read(m_fd, buffer, static_cast<std::size_t>(size));
            if (got > 0)
                return static_cast<int>(got);
            // A read of 0 bytes is the end of the file, which AVIO expects as AVERROR_EOF and not
            // as 0. A call broken off by a signal is simply repeated.
            if (got == 0)
                return AVERROR_EOF;
            if (errno != EINTR)
                return AVERROR(errno);
        }
    }

    int Write(const std::uint8_t* buffer, int size) override
    {
        int done = 0;
        // The system may accept fewer bytes than offered. If 40000 of 65536 are taken, the next
        // round writes the remaining 25536 from buffer + 40000.
        while (done < size) {
            const ssize_t put = ::write(m_fd, buffer + done, static_cast<std::size_t>(size - done));
            if (put < 0) {
                if (errno == EINTR)
                    continue;
                return AVERROR(errno);
            }
            done += static_cast<int>(put);
        }
        return done;
    }

    std::int64_t Seek(std::int64_t offset, int whence) override
    {
        const off_t at = ::lseek(m_fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
        return at < 0 ? AVERROR(errno) : static_cast<std::int64_t>(at);
    }

    std::int64_t Size() override
    {
        struct stat info {};
        return ::fstat(m_fd, &info) == 0 ? static_cast<std::int64_t>(info.st_size) : AVERROR(errno);
    }

private:
    int m_fd;
};

// Reads from the caller's bytes without copying them, so they must outlive this object.
class MemoryIo final : public Io {
public:
    MemoryIo(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(static_cast<std::int64_t>(size)) {}
    using Io::Attach;

protected:
    int Read(std::uint8_t* buffer, int size) override
    {
        const std::int64_t left = m_size - m_position;
        if (left <= 0)
            return AVERROR_EOF;
        // The minimum is taken in 64 bits and is no larger than size, so it fits an int even when
        // more than 2 GB are left.
        const int count = static_cast<int>(std::min<std::int64_t>(left, size));
        std::memcpy(buffer, m_data + m_position, static_cast<std::size_t>(count));
        m_position += count;
        return count;
    }

    std::int64_t Seek(std::int64_t offset, int whence) override
    {
        const std::int64_t target = Target(offset, whence, m_position, m_size);
        if (target < 0)
            return AVERROR(EINVAL);
        // A seek past the end stops at the end, which keeps m_position between 0 and m_size; the
        // next read then reports the end of the data.
        m_position = std::min(target, m_size);
        return m_position;
    }

    std::int64_t Size() override { return m_size; }

private:
    const std::uint8_t* m_data;
    std::int64_t m_size;
    std::int64_t m_position = 0;
};

// Reads through a caller's function that is given the position on each call, so a seek only
// changes m_position and does not call it. A negative m_size means the length is unknown.
class PullIo final : public Io {
public:
    PullIo(PullFunction pull, std::int64_t size) : m_pull(std::move(pull)), m_size(size) {}
    using Io::Attach;

protected:
    int Read(std::uint8_t* buffer, int size) override
    {
        if (m_size >= 0 && m_position >= m_size)
            return AVERROR_EOF;
        // Keeps the request within the known length: at position 900 of 1000, a request for 65536
        // bytes becomes one for 100.
        if (m_size >= 0)
            size = static_cast<int>(std::min<std::int64_t>(size, m_size - m_position));
        const int got = m_pull(m_position, buffer, size);
        // Negative results go to FFmpeg unchanged, so the function has to return AVERROR codes for
        // its failures.
        if (got < 0)
            return got;
        if (got == 0)
            return AVERROR_EOF;
        // The count is capped at what was asked for, so a function that reports more cannot push
        // the position, or FFmpeg's view of the buffer, beyond it.
        m_position += std::min(got, size);
        return std::min(got, size);
    }

    std::int64_t Seek(std::int64_t offset, int whence) override
    {
        const std::int64_t target = Target(offset, whence, m_position, m_size);
        if (target < 0)
            return AVERROR(EINVAL);
        // With an unknown length there is nothing to clamp to; a position past the end shows when
        // the next pull returns 0.
        m_position = m_size >= 0 ? std::min(target, m_size) : target;
        return m_position;
    }

    std::int64_t Size() override { return m_size >= 0 ? m_size : AVERROR(ENOSYS); }

private:
    PullFunction m_pull;
    std::int64_t m_size;
    std::int64_t m_position = 0;
};

HRESULT FromErrno(int error) { return HRESULT_FROM_WIN32(Win32::ErrorFromErrno(error)); }

} // namespace

Io::~Io()
{
    if (m_context) {
        // FFmpeg may have replaced the buffer given in Attach, so the context's current one is
        // freed. It goes first, because avio_context_free releases the context but not its buffer.
        av_freep(&m_context->buffer);
        avio_context_free(&m_context);
    }
}

// Connects one direction, reading or writing, never both. FFmpeg keeps this as the opaque pointer,
// so the object must stay at its address afterwards. Once the context exists it holds the buffer;
// if it cannot be made, the buffer is freed here.
HRESULT Io::Attach(bool writable, bool seekable)
{
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(kBufferSize));
    if (!buffer)
        return E_OUTOFMEMORY;
    m_context = avio_alloc_context(buffer, kBufferSize, writable ? 1 : 0, this, writable ? nullptr : &ReadPacket,
                                   writable ? &WritePacket : nullptr, seekable ? &SeekPacket : nullptr);
    if (!m_context) {
        av_free(buffer);
        return E_OUTOFMEMORY;
    }
    if (!seekable)
        m_context->seekable = 0;
    return S_OK;
}

// The defaults for a direction that a source does not offer, such as writing to memory.
int Io::Read(std::uint8_t*, int) { return AVERROR(ENOSYS); }
int Io::Write(const std::uint8_t*, int) { return AVERROR(ENOSYS); }

int Io::ReadPacket(void* opaque, std::uint8_t* buffer, int size)
{
    auto* io = static_cast<Io*>(opaque);
    // AVERROR_EXIT marks a stop rather than a fault; Demuxer::ReadPacket turns it into E_ABORT.
    return io->Stopped() ? AVERROR_EXIT : io->Read(buffer, size);
}

int Io::WritePacket(void* opaque, std::uint8_t* buffer, int size)
{
    auto* io = static_cast<Io*>(opaque);
    const int result = io->Write(buffer, size);
    // Keeps and logs the first write error, so later failures that follow from it do not hide the
    // cause. Unlike the other two callbacks, this one does not look at the stop flag.
    if (result < 0 && io->m_writeError == 0) {
        io->m_writeError = result;
        LOG4CXX_ERROR(IoLog(), "WritePacket(): " << ErrorText(result));
    }
    return result;
}

std::int64_t Io::SeekPacket(void* opaque, std::int64_t offset, int whence)
{
    auto* io = static_cast<Io*>(opaque);
    if (io->Stopped())
        return AVERROR_EXIT;
    // AVSEEK_SIZE asks for the length and must not move the position. It is answered here because
    // the Seek methods do not know it as a whence value.
    if (whence == AVSEEK_SIZE)
        return io->Size();
    return io->Seek(offset, whence);
}

HRESULT Io::OpenFile(const std::filesystem::path& path, std::unique_ptr<Io>& io)
{
    return OpenRegular(path, false, io);
}

HRESULT Io::CreateFile(const std::filesystem::path& path, std::unique_ptr<Io>& io)
{
    return OpenRegular(path, true, io);
}

HRESULT Io::OpenRegular(const std::filesystem::path& path, bool writable, std::unique_ptr<Io>& io)
{
    Initialize();
    io.reset();
    // Non-blocking, so that a FIFO without a peer is refused at once.
    const int flags = (writable ? O_WRONLY | O_CREAT | O_TRUNC : O_RDONLY) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    const int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0) {
        // errno is copied at once, since the logging calls may change it before it is translated.
        const int error = errno;
        LOG4CXX_WARN(IoLog(), "OpenRegular(): cannot open " << path.string() << ": " << std::strerror(error));
        return FromErrno(error);
    }
    struct stat info {};
    // The check is made on the open descriptor and not on the path, so it describes the very file
    // that will be used. Directories, devices and pipes are turned away.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        LOG4CXX_WARN(IoLog(), "OpenRegular(): not a regular file: " << path.string());
        return E_INVALIDARG;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // The descriptor belongs to the FileIo from here, so a failing Attach closes it through the
    // destructor.
    auto file = std::make_unique<FileIo>(fd);
    if (const HRESULT hr = file->Attach(writable, true); FAILED(hr))
        return hr;
    io = std::move(file);
    return S_OK;
}

HRESULT Io::OpenMemory(const std::uint8_t* data, std::size_t size, std::unique_ptr<Io>& io)
{
    Initialize();
    io.reset();
    // Null data is accepted with a size of 0: it opens as an empty source whose first read reports
    // the end, before any copy is made.
    if (!data && size > 0)
        return E_INVALIDARG;
    auto memory = std::make_unique<MemoryIo>(data, size);
    if (const HRESULT hr = memory->Attach(false, true); FAILED(hr))
        return hr;
    io = std::move(memory);
    return S_OK;
}

HRESULT Io::OpenPull(PullFunction pull, std::int64_t size, std::unique_ptr<Io>& io)
{
    Initialize();
    io.reset();
    if (!pull)
        return E_INVALIDARG;
    auto source = std::make_unique<PullIo>(std::move(pull), size);
    // Attached as seekable even when the size is unknown. Seeks from the start or the current
    // position work then, while those from the end and size queries fail.
    if (const HRESULT hr = source->Attach(false, true); FAILED(hr))
        return hr;
    io = std::move(source);
    return S_OK;
}

} // namespace Av
