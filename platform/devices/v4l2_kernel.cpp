// The system's V4L2 calls.

#include "platform/devices/v4l2_kernel.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Devices::V4l2 {
namespace {

// Passes each call on to Linux. Open, Ioctl and Poll turn a failure into the negated errno, so
// callers have a single value to check and need not read errno. CurrentKernel hands out one shared
// instance of this class unless UseKernel has put another kernel in its place. The mutex guards
// that choice only, not the calls made through the kernel; whoever took a shared pointer keeps
// that kernel alive after a swap.
class SystemKernel final : public Kernel {
public:
    int Open(const std::string& path) override
    {
        // Non-blocking: a dequeue never waits past the poll's bound.
        int fd;
        do
            fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        while (fd < 0 && errno == EINTR);
        return fd < 0 ? -errno : fd;
    }
    int Ioctl(int fd, unsigned long request, void* arg) override
    {
        int rc;
        do
            rc = ::ioctl(fd, request, arg);
        while (rc < 0 && errno == EINTR);
        return rc < 0 ? -errno : 0;
    }
    void* Map(int fd, std::size_t length, std::int64_t offset) override
    {
        void* p = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, static_cast<off_t>(offset));
        // mmap reports failure as MAP_FAILED, which is not a null pointer, so it is translated
        // here.
        return p == MAP_FAILED ? nullptr : p;
    }
    void Unmap(void* address, std::size_t length) override { ::munmap(address, length); }
    int Poll(int fd, int timeoutMs) override
    {
        pollfd p{fd, POLLIN, 0};
        const int rc = ::poll(&p, 1, timeoutMs);
        // An interrupted wait counts as a time-out, so 0 can come back before timeoutMs has
        // passed.
        if (rc < 0)
            return errno == EINTR ? 0 : -errno;
        return rc == 0 ? 0 : p.revents;
    }
    void Close(int fd) override { ::close(fd); }
    std::int64_t MonotonicNow() override
    {
        timespec t{};
        ::clock_gettime(CLOCK_MONOTONIC, &t);
        // Widened before multiplying: 2 s and 5 ns give 2000000005, past 32 bits.
        return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
    }
    bool Exists(const std::string& path) override
    {
        struct stat s {};
        return ::stat(path.c_str(), &s) == 0 && S_ISCHR(s.st_mode);
    }
    std::vector<std::string> VideoNodes() override
    {
        std::vector<std::pair<long, std::string>> found;
        if (DIR* dir = ::opendir("/dev")) {
            while (const dirent* e = ::readdir(dir)) {
                const std::string name = e->d_name;
                // Six to ten characters leave one to five digits after "video", so strtol cannot
                // overflow.
                if (name.size() < 6 || name.size() > 10 || name.compare(0, 5, "video") != 0 ||
                    name.find_first_not_of("0123456789", 5) != std::string::npos)
                    continue;
                found.emplace_back(std::strtol(name.c_str() + 5, nullptr, 10), "/dev/" + name);
            }
            ::closedir(dir);
        }
        // Pairs compare by number first: video2 comes before video10.
        std::sort(found.begin(), found.end());
        std::vector<std::string> out;
        for (auto& f : found)
            out.push_back(std::move(f.second));
        return out;
    }
};

std::mutex g_mutex;
std::shared_ptr<Kernel> g_test;

} // namespace

std::shared_ptr<Kernel> CurrentKernel()
{
    static const auto system = std::make_shared<SystemKernel>();
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_test ? g_test : system;
}

namespace Detail {

void UseKernel(std::shared_ptr<Kernel> kernel)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_test = std::move(kernel);
}

} // namespace Detail
} // namespace Devices::V4l2
