#pragma once
// A V4L2 capture node as a camera: what it is and gives (its capabilities,
// pixel formats, sizes and frame intervals), and one memory-mapped stream in
// a format of the model, each frame checked against what the device
// announced, converted (YUYV and NV12 copied or converted, MJPG decoded) and
// stamped on the media clock with the driver's time. Every kernel call goes
// through a Kernel. Internal to the device layer.

#include "platform/devices/frame_formats.h"
#include "platform/devices/model.h"
#include "platform/devices/v4l2_kernel.h"
#include "platform/win32/errors.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Devices::V4l2 {

// The node is missing or went away.
constexpr HRESULT kNotConnected = HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED);
// Another program streams it.
constexpr HRESULT kBusy = HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION);
// A path that is not a device node under /dev/.
constexpr HRESULT kBadPath = HRESULT_FROM_WIN32(ERROR_BAD_PATHNAME);
// No single-planar video capture with streaming.
constexpr HRESULT kNoCapture = HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);
// The device refused or changed a format it lists, or gave buffers that cannot hold it.
constexpr HRESULT kLyingDevice = HRESULT_FROM_WIN32(ERROR_BAD_FORMAT);

// Pixel formats taken from a device.
constexpr std::uint32_t FourCc(char a, char b, char c, char d)
{
    return static_cast<std::uint32_t>(static_cast<unsigned char>(a)) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b)) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(c)) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(d)) << 24;
}
constexpr std::uint32_t kYuyv = FourCc('Y', 'U', 'Y', 'V');
constexpr std::uint32_t kNv12 = FourCc('N', 'V', '1', '2');
constexpr std::uint32_t kMjpg = FourCc('M', 'J', 'P', 'G');

// Bounds on what a device may list.
constexpr std::size_t kMaxPixelFormats = 64;
constexpr std::size_t kMaxSizes = 64;
constexpr std::size_t kMaxIntervals = 32;
constexpr std::uint32_t kBufferCount = 4;

struct Interval {
    std::uint32_t numerator = 0;   // seconds a frame: numerator / denominator
    std::uint32_t denominator = 0;
};

struct DeviceFormat {
    std::uint32_t pixelFormat = 0;
    int width = 0;
    int height = 0;
    std::vector<Interval> intervals;   // the device's order
};

struct Capabilities {
    std::string driver;
    std::string card;
    std::string busInfo;
    std::vector<DeviceFormat> formats;   // of kYuyv, kNv12 and kMjpg only
};

// Asks the node at path what it is and the formats it gives. S_OK; kBadPath,
// kNotConnected, kBusy, E_ACCESSDENIED, kNoCapture or E_FAIL.
HRESULT Probe(Kernel& kernel, const std::string& path, Capabilities& capabilities);

// The model's formats of a device: YUYV as YUY2, NV12 as NV12, MJPG as YUY2
// (decoded); one entry a subtype and size, its rates (whole frames a second,
// 1 to 240) fastest first.
std::vector<VideoFormat> OfferedFormats(const Capabilities& capabilities);

// Fills the formats of every camera in machine that records a capture node
// and lists none, from the node; a node that cannot be asked leaves them empty.
void ReadMachineFormats(Kernel& kernel, Machine& machine);

class Stream {
public:
    // Streams path in format (a computed subtype): picks the device's format
    // of that size that gives the rate (its own pixel format first, else
    // another uncompressed one, else MJPG) and the interval nearest the rate, sets them, maps kBufferCount buffers and
    // starts. kBadPath, kNotConnected, kBusy, E_ACCESSDENIED, kNoCapture,
    // E_INVALIDARG (no device format of that size, or a subtype not computed),
    // kLyingDevice, E_OUTOFMEMORY or E_FAIL; the node is closed again on failure.
    static HRESULT Open(std::shared_ptr<Kernel> kernel, const std::string& path, const StreamFormat& format,
                        std::unique_ptr<Stream>& stream);
    // Stops streaming, unmaps and closes.
    ~Stream();
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    enum class Result { Frame, Dropped, Timeout, Lost, Failed };
    struct Frame {
        const std::uint8_t* data = nullptr;   // FrameBytes(format) bytes, valid until the next call
        std::size_t size = 0;
        std::int64_t time = 0;                // media clock, 100 ns
        std::int64_t duration = 0;
        std::uint32_t sequence = 0;           // the driver's
    };
    // Waits up to timeoutMs for the next buffer. Frame: frame holds it.
    // Dropped: the buffer was not fit to deliver (the device flagged an
    // error, it held more than its buffer or less than a frame, it does not
    // decode, its time went back); the next one follows. Lost: the device
    // went away. Failed: the stream cannot go on (Status() says why), also
    // after 1000 wakes in a row with nothing to take (a device that would
    // keep its reader spinning).
    Result Next(int timeoutMs, Frame& frame);
    HRESULT Status() const { return m_status; }

    const DeviceFormat& Chosen() const { return m_chosen; }
    std::int64_t FramePeriod() const { return m_period; }

    struct Buffer {
        void* address = nullptr;
        std::size_t length = 0;
    };

private:
    Stream() = default;
    HRESULT Start(const std::string& path, const StreamFormat& format);
    bool Convert(const std::uint8_t* data, std::size_t used);
    void Requeue(std::uint32_t index);
    struct Converter;

    std::shared_ptr<Kernel> m_kernel;
    int m_fd = -1;
    std::string m_path;
    bool m_streaming = false;
    StreamFormat m_format;
    DeviceFormat m_chosen;
    std::uint32_t m_bytesPerLine = 0;
    std::uint32_t m_sizeImage = 0;
    std::int64_t m_period = 0;
    std::vector<Buffer> m_buffers;
    std::vector<std::uint8_t> m_out;
    std::unique_ptr<Converter> m_converter;
    bool m_havePrevious = false;
    std::int64_t m_previous = 0;
    int m_idleWakes = 0;   // polls in a row that said ready with nothing to take
    HRESULT m_status = S_OK;
};

} // namespace Devices::V4l2
