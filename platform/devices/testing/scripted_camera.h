#pragma once
// A V4L2 capture node played from a script, for tests: its capabilities,
// formats, sizes and rates, the buffers it maps, and frames the test pushes.
// It can lie where a test asks (refuse or change a format it lists, give
// buffers too small, frames larger than their buffer, times going back) and
// go away. Every call is counted, so tests see what the camera code asked.

#include "platform/devices/v4l2_camera.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace Devices::Test {

class ScriptedCamera : public V4l2::Kernel {
public:
    struct Mode {
        std::uint32_t pixelFormat = V4l2::kYuyv;
        int width = 0;
        int height = 0;
        std::vector<V4l2::Interval> intervals;
    };
    struct Frame {
        std::vector<std::uint8_t> bytes;   // copied into the buffer, at most its length
        std::int64_t bytesUsed = -1;       // what the driver says it filled; -1: bytes.size()
        std::int64_t stampNs = 0;          // on the monotonic clock
        std::uint32_t flags = 0;           // beyond the monotonic stamp
        std::uint32_t sequence = 0;
        int error = 0;                     // the dequeue fails with this errno
        std::int64_t index = -1;           // the buffer index it claims; -1: the one filled
    };

    explicit ScriptedCamera(std::string path = "/dev/video7");

    // --- the script (set before the camera is opened) ---------------------
    std::string path;
    std::string driver = "uvcvideo";
    std::string card = "Scripted Camera";
    std::string busInfo = "usb-0000:00:14.0-3";
    std::uint32_t capabilities = 0;       // 0: streaming video capture
    std::vector<Mode> modes;
    bool refuseFormat = false;            // S_FMT fails
    bool changeFormat = false;            // S_FMT answers another size
    std::int64_t bytesPerLine = -1;       // -1: the format's own
    std::int64_t sizeImage = -1;          // -1: the format's own
    std::int64_t bufferLength = -1;       // -1: sizeImage
    std::uint32_t buffersGiven = 0;       // 0: as many as asked
    bool refuseInterval = false;          // S_PARM fails
    int openError = 0;                    // Open fails with this errno

    // --- driving ----------------------------------------------------------
    // Queues a frame for the next dequeue (any thread).
    void Push(Frame frame);
    // A frame of the current format at stampNs, every byte value.
    void PushFilled(std::uint8_t value, std::int64_t stampNs, std::uint32_t sequence);
    // The node goes away: polls report an error and calls fail with ENODEV.
    void Unplug();
    void Plug();
    // The monotonic clock the camera's stamps are on.
    void SetMonotonic(std::int64_t ns);

    // --- what was asked ----------------------------------------------------
    struct Seen {
        int opens = 0;
        int closes = 0;
        int maps = 0;
        int unmaps = 0;
        int queued = 0;        // QBUF calls
        bool streaming = false;
        std::uint32_t format = 0;
        int width = 0, height = 0;
        V4l2::Interval interval;
        std::size_t pending = 0;   // frames not dequeued yet
    };
    Seen State() const;

    // V4l2::Kernel
    int Open(const std::string& path) override;
    int Ioctl(int fd, unsigned long request, void* arg) override;
    void* Map(int fd, std::size_t length, std::int64_t offset) override;
    void Unmap(void* address, std::size_t length) override;
    int Poll(int fd, int timeoutMs) override;
    void Close(int fd) override;
    std::int64_t MonotonicNow() override;
    bool Exists(const std::string& path) override;
    std::vector<std::string> VideoNodes() override;

private:
    // The bytes per line and frame of the set format.
    std::uint32_t LineBytes() const;
    std::uint32_t ImageBytes() const;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_present = true;
    std::int64_t m_monotonic = 1000000000000;
    Seen m_seen;
    std::deque<Frame> m_frames;
    std::map<std::int64_t, std::vector<std::uint8_t>> m_memory;   // by offset
    std::vector<std::uint32_t> m_lengths;                         // by buffer index
    std::deque<std::uint32_t> m_queue;                            // indexes the driver may fill
    int m_nextFd = 100;
};

} // namespace Devices::Test
