#pragma once
// The kernel calls a V4L2 camera needs, behind one interface, so that the
// camera code runs against a scripted device in tests and fuzzing. The
// system's one forwards to open, ioctl, mmap, poll and close. Internal to
// the device layer.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Devices::V4l2 {

// Whether path may name a capture node: absolute under /dev/, no empty, "."
// or ".." parts, no control characters, at most 255 bytes.
inline bool ValidNodePath(const std::string& path)
{
    if (path.size() <= 5 || path.size() > 255 || path.compare(0, 5, "/dev/") != 0)
        return false;
    if (std::any_of(path.begin(), path.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }))
        return false;
    std::size_t start = 1;
    while (start <= path.size()) {
        const std::size_t slash = std::min(path.find('/', start), path.size());
        const std::string part = path.substr(start, slash - start);
        if (part.empty() || part == "." || part == "..")
            return false;
        start = slash + 1;
    }
    return true;
}

class Kernel {
public:
    virtual ~Kernel() = default;
    // A descriptor, or -errno.
    virtual int Open(const std::string& path) = 0;
    // 0, or -errno (EINTR is retried by the caller's kernel, never seen here).
    virtual int Ioctl(int fd, unsigned long request, void* arg) = 0;
    // The mapping of length bytes at offset, or nullptr.
    virtual void* Map(int fd, std::size_t length, std::int64_t offset) = 0;
    virtual void Unmap(void* address, std::size_t length) = 0;
    // The descriptor's poll events within timeoutMs (0 on a time-out), or -errno.
    virtual int Poll(int fd, int timeoutMs) = 0;
    virtual void Close(int fd) = 0;
    // CLOCK_MONOTONIC in nanoseconds: the clock drivers stamp frames with.
    virtual std::int64_t MonotonicNow() = 0;
    // Whether a device node is there.
    virtual bool Exists(const std::string& path) = 0;
    // The machine's video nodes ("/dev/videoN"), by number.
    virtual std::vector<std::string> VideoNodes() = 0;
};

// The kernel of this process: the system's, or the one a test set.
std::shared_ptr<Kernel> CurrentKernel();

namespace Detail {
// Tests: every camera opened from now on goes through kernel (null: the system's).
void UseKernel(std::shared_ptr<Kernel> kernel);
} // namespace Detail

} // namespace Devices::V4l2
