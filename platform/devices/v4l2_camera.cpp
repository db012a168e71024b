// V4L2 capture nodes: probing, format negotiation and the mapped buffers.

#include "platform/devices/v4l2_camera.h"

#include "platform/av/convert.h"
#include "platform/av/holders.h"
#include "platform/av/kit.h"
#include "platform/win32/time.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <linux/videodev2.h>
#include <log4cxx/logger.h>
#include <map>
#include <poll.h>
#include <set>
#include <tuple>

namespace Devices::V4l2 {
namespace {

// Turns a V4L2 camera into a source of timed frames in a format the caller asks for. Probing opens
// a node, checks its capabilities, lists its formats and closes it; the lists are merged into the
// formats offered for a machine. A stream makes the same checks, picks and sets a device format,
// maps and queues buffers and starts streaming. Each later call waits for a filled buffer, checks
// and stamps it, converts it into one output buffer and hands it back to the driver. Kernel calls
// answer with negated errno values, which become HRESULTs.
log4cxx::LoggerPtr V4l2CameraLog() { return log4cxx::Logger::getLogger("platform.devices.v4l2"); }

// Bounds both the sizes read from the device and the size asked of a stream, which keeps strides
// within an int and frame sizes within kMaxBufferBytes.
constexpr int kMaxSide = 8192;
// No frame buffer of a camera is larger (a 8192 x 8192 YUYV frame is 128 MiB).
constexpr std::size_t kMaxBufferBytes = std::size_t{256} << 20;
// A driver may give another number of buffers than asked; a stream refuses more than this.
constexpr std::uint32_t kMaxBuffers = 32;

// Takes the positive errno, so callers negate what the kernel interface returned. The three codes
// for a missing node share one result, and codes without a case of their own become E_FAIL.
HRESULT FromErrno(int error)
{
    switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO: return kNotConnected;
    case EBUSY: return kBusy;
    case EACCES:
    case EPERM: return E_ACCESSDENIED;
    case ENOMEM: return E_OUTOFMEMORY;
    default: return E_FAIL;
    }
}

// A text field of the kernel's: up to its size, to its first NUL, control characters as spaces.
template <std::size_t N>
std::string Text(const std::uint8_t (&field)[N])
{
    std::string out;
    // The bound on i matters when the field is full and has no NUL. Bytes from 0x80 up pass
    // unchanged.
    for (std::size_t i = 0; i < N && field[i]; ++i)
        out += field[i] < 0x20 || field[i] == 0x7F ? ' ' : static_cast<char>(field[i]);
    return out;
}

// The formats the converter can read: two raw layouts and JPEG. ReadFormats skips the others, so
// the rest of the code meets just these three.
bool Known(std::uint32_t pixelFormat) { return pixelFormat == kYuyv || pixelFormat == kNv12 || pixelFormat == kMjpg; }

// Even sides are required because NV12 and the 4:2:0 targets halve both and YUYV pairs its pixels.
// The plane arithmetic further down relies on this.
bool UsableSize(std::uint32_t width, std::uint32_t height)
{
    return width >= 2 && height >= 2 && width <= kMaxSide && height <= kMaxSide && width % 2 == 0 && height % 2 == 0;
}

bool UsableInterval(const Interval& i)
{
    // 1 to 240 frames a second.
    return i.numerator && i.denominator && static_cast<std::uint64_t>(i.denominator) <= 240ull * i.numerator &&
           i.numerator <= i.denominator;
}

int RateOf(const Interval& i)
{
    // Divides by the numerator, so check the interval with UsableInterval first. NTSC's 1001/30000
    // is 29.97 and rounds to 30.
    return static_cast<int>(std::lround(static_cast<double>(i.denominator) / i.numerator));
}

// Returns at least one usable interval, as Choose can pick a format only through its intervals. An
// ioctl error simply ends the list, and kMaxIntervals ends it for a device that never stops
// answering.
std::vector<Interval> ReadIntervals(Kernel& kernel, int fd, std::uint32_t pixelFormat, std::uint32_t w, std::uint32_t h)
{
    std::vector<Interval> out;
    for (std::uint32_t index = 0; index < kMaxIntervals; ++index) {
        v4l2_frmivalenum e{};
        e.index = index;
        e.pixel_format = pixelFormat;
        e.width = w;
        e.height = h;
        if (kernel.Ioctl(fd, VIDIOC_ENUM_FRAMEINTERVALS, &e) != 0)
            break;
        if (e.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
            const Interval i{e.discrete.numerator, e.discrete.denominator};
            if (UsableInterval(i))
                out.push_back(i);
            continue;
        }
        // Stepwise or continuous: the usual rates within its bounds.
        const v4l2_frmival_stepwise& s = e.stepwise;
        // Both bounds are divided by below. With a zero in one of them the loop ends, and the 30 a
        // second at the end stands in.
        if (!s.min.numerator || !s.min.denominator || !s.max.numerator || !s.max.denominator)
            break;
        // The shortest interval is the fastest rate. Bounds of 1/30 and 1/5 give 30 and 5, which
        // keeps every rate of the list but 60; the 1e-6 lets a rate equal to a bound pass despite
        // rounding.
        const double fastest = static_cast<double>(s.min.denominator) / s.min.numerator;
        const double slowest = static_cast<double>(s.max.denominator) / s.max.numerator;
        for (std::uint32_t fps : {60u, 30u, 25u, 24u, 20u, 15u, 10u, 5u})
            if (fps <= fastest + 1e-6 && fps + 1e-6 >= slowest)
                out.push_back(Interval{1, fps});
        // A range is described by a single answer, so there is no next index to ask for.
        break;
    }
    // Also reached when the device lists rates but none of them is usable.
    if (out.empty())
        out.push_back(Interval{1, 30});   // a device that tells no rates
    return out;
}

// Gathers the sizes first and asks for the rates of each usable one afterwards. Appends to
// formats, so the device's order is kept across pixel formats.
void ReadSizes(Kernel& kernel, int fd, std::uint32_t pixelFormat, std::vector<DeviceFormat>& formats)
{
    std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
    for (std::uint32_t index = 0; index < kMaxSizes; ++index) {
        v4l2_frmsizeenum e{};
        e.index = index;
        e.pixel_format = pixelFormat;
        if (kernel.Ioctl(fd, VIDIOC_ENUM_FRAMESIZES, &e) != 0)
            break;
        if (e.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
            sizes.emplace_back(e.discrete.width, e.discrete.height);
            continue;
        }
        // Stepwise or continuous: the common sizes within its bounds.
        const v4l2_frmsize_stepwise& s = e.stepwise;
        static const std::pair<std::uint32_t, std::uint32_t> kCommon[] = {
            {1920, 1080}, {1280, 720}, {800, 600}, {640, 480}, {320, 240}};
        // The minimum is compared before it is subtracted, so the unsigned difference cannot wrap.
        // A step of 0 counts as no restriction and is kept out of the modulo. With a minimum of
        // 160 and a step of 16, 640 fits, as 480 is 30 steps.
        for (const auto& [w, h] : kCommon)
            if (w >= s.min_width && w <= s.max_width && h >= s.min_height && h <= s.max_height &&
                (!s.step_width || (w - s.min_width) % s.step_width == 0) &&
                (!s.step_height || (h - s.min_height) % s.step_height == 0))
                sizes.emplace_back(w, h);
        break;
    }
    for (const auto& [w, h] : sizes) {
        if (!UsableSize(w, h))
            continue;
        DeviceFormat f;
        f.pixelFormat = pixelFormat;
        f.width = static_cast<int>(w);
        f.height = static_cast<int>(h);
        f.intervals = ReadIntervals(kernel, fd, pixelFormat, w, h);
        formats.push_back(std::move(f));
    }
}

// Opens path and checks it is a capture node with streaming. fd is closed on failure.
HRESULT OpenNode(Kernel& kernel, const std::string& path, int& fd, Capabilities& capabilities)
{
    // Stays -1 until every check has passed, so a caller never holds a descriptor that was closed
    // here.
    fd = -1;
    if (!ValidNodePath(path)) {
        LOG4CXX_ERROR(V4l2CameraLog(), "OpenNode(): '" << path << "' is no device node under /dev/");
        return kBadPath;
    }
    const int opened = kernel.Open(path);
    if (opened < 0) {
        LOG4CXX_WARN(V4l2CameraLog(), "OpenNode(): " << path << ": " << std::strerror(-opened));
        return FromErrno(-opened);
    }
    v4l2_capability cap{};
    const int rc = kernel.Ioctl(opened, VIDIOC_QUERYCAP, &cap);
    if (rc != 0) {
        LOG4CXX_WARN(V4l2CameraLog(), "OpenNode(): " << path << " answers no capabilities: " << std::strerror(-rc));
        kernel.Close(opened);
        // A node that does not know the request, or rejects it, is no capture node; other errors
        // tell of its state, such as gone or busy.
        return rc == -ENOTTY || rc == -EINVAL ? kNoCapture : FromErrno(-rc);
    }
    // With DEVICE_CAPS set, capabilities covers the whole device and device_caps just this node. A
    // camera's metadata node would otherwise pass as a capture node.
    const std::uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    if (!(caps & V4L2_CAP_VIDEO_CAPTURE) || !(caps & V4L2_CAP_STREAMING)) {
        LOG4CXX_INFO(V4l2CameraLog(), "OpenNode(): " << path << " is no streaming video capture node");
        kernel.Close(opened);
        return kNoCapture;
    }
    capabilities.driver = Text(cap.driver);
    capabilities.card = Text(cap.card);
    capabilities.busInfo = Text(cap.bus_info);
    fd = opened;
    return S_OK;
}

// An error other than ENODEV is taken as the end of the list, as EINVAL is how V4L2 ends it. So
// S_OK may come with no formats at all, and callers must cope with an empty list.
HRESULT ReadFormats(Kernel& kernel, int fd, std::vector<DeviceFormat>& formats)
{
    std::set<std::uint32_t> seen;
    for (std::uint32_t index = 0; index < kMaxPixelFormats; ++index) {
        v4l2_fmtdesc d{};
        d.index = index;
        d.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        const int rc = kernel.Ioctl(fd, VIDIOC_ENUM_FMT, &d);
        if (rc == -ENODEV)
            return kNotConnected;
        if (rc != 0)
            break;
        // The set keeps a format listed twice from adding its sizes twice.
        if (Known(d.pixelformat) && seen.insert(d.pixelformat).second)
            ReadSizes(kernel, fd, d.pixelformat, formats);
    }
    return S_OK;
}

// MJPG has no layout of its own here: the decoded frame tells it later.
AVPixelFormat DevicePixelFormat(std::uint32_t pixelFormat)
{
    return pixelFormat == kYuyv ? AV_PIX_FMT_YUYV422 : pixelFormat == kNv12 ? AV_PIX_FMT_NV12 : AV_PIX_FMT_NONE;
}

// The bytes of one uncompressed device frame; 0 for MJPG.
std::size_t DeviceFrameBytes(std::uint32_t pixelFormat, std::uint32_t bytesPerLine, int height)
{
    // Widened to size_t so that the products below are not computed in 32 bits.
    const auto h = static_cast<std::size_t>(height);
    if (pixelFormat == kYuyv)
        return bytesPerLine * h;
    // The interleaved chroma has half the rows at the same stride: 640 x 480 with rows of 640
    // bytes is 307200 + 153600 = 460800.
    if (pixelFormat == kNv12)
        return bytesPerLine * h + bytesPerLine * (h / 2);
    return 0;
}

} // namespace

HRESULT Probe(Kernel& kernel, const std::string& path, Capabilities& capabilities)
{
    capabilities = Capabilities{};
    int fd = -1;
    HRESULT hr = OpenNode(kernel, path, fd, capabilities);
    if (FAILED(hr))
        return hr;
    hr = ReadFormats(kernel, fd, capabilities.formats);
    // Closed whether or not the formats could be read; OpenNode has closed it itself in the
    // failure above.
    kernel.Close(fd);
    return hr;
}

// Turns device formats into what callers may ask for. MJPG is offered as YUY2, since a stream
// decodes it, so YUYV at 30 and MJPG at 60 of one size become a single YUY2 entry with rates 60
// and 30.
std::vector<VideoFormat> OfferedFormats(const Capabilities& capabilities)
{
    // By subtype and size in the device's order; rates merged.
    std::vector<VideoFormat> out;
    // The sets sort from fast to slow and drop repeats, so cutting the list to 16 loses the
    // slowest rates.
    std::map<std::tuple<std::string, int, int>, std::set<int, std::greater<int>>> rates;
    for (const DeviceFormat& f : capabilities.formats) {
        const std::string subtype = f.pixelFormat == kNv12 ? "NV12" : "YUY2";
        const auto key = std::make_tuple(subtype, f.width, f.height);
        if (!rates.count(key))
            out.push_back(VideoFormat{subtype, f.width, f.height, {}});
        for (const Interval& i : f.intervals)
            if (UsableInterval(i))
                rates[key].insert(RateOf(i));
    }
    for (VideoFormat& f : out) {
        const auto& r = rates[std::make_tuple(f.subtype, f.width, f.height)];
        f.fps.assign(r.begin(), r.end());
        if (f.fps.size() > 16)
            f.fps.resize(16);
        if (f.fps.empty())
            f.fps.push_back(30);
    }
    return out;
}

// Fills in only V4L2 video functions that have no formats yet, so formats already present win over
// the device's. A node that fails or lists nothing is logged and left empty, and the others are
// still read.
void ReadMachineFormats(Kernel& kernel, Machine& machine)
{
    for (Device& d : machine.devices)
        for (Function& f : d.functions) {
            if (f.medium != Medium::Video || f.picture.type != Picture::Type::V4l2 || !f.videoFormats.empty())
                continue;
            Capabilities caps;
            const HRESULT hr = Probe(kernel, f.picture.device, caps);
            if (SUCCEEDED(hr))
                f.videoFormats = OfferedFormats(caps);
            if (f.videoFormats.size() > 256)
                f.videoFormats.resize(256);
            if (FAILED(hr) || f.videoFormats.empty())
                LOG4CXX_WARN(V4l2CameraLog(), "ReadMachineFormats(): " << d.id << ":" << f.mi << " reads no formats from "
                                                            << f.picture.device);
        }
}

// --- the stream ----------------------------------------------------------

// The device's frame into the asked format: a scaler from the device's
// layout (or from the decoded JPEG's) to the target's planes.
struct Stream::Converter {
    AVPixelFormat target = AV_PIX_FMT_NONE;
    // FFmpeg's planar format has U as its second plane, so for YV12 the two chroma pointers change
    // places and the format stays YUV420P.
    bool swapChroma = false;   // YV12: V before U
    std::unique_ptr<Av::Scaler> scaler;
    // The layout the scaler was built for. A JPEG's layout is known only once it is decoded and
    // may change between frames, which calls for a new scaler.
    AVPixelFormat scalerSource = AV_PIX_FMT_NONE;
    Av::CodecContextPtr decoder;
    Av::PacketPtr packet;
    Av::FramePtr decoded;
};

namespace {

// Names give the order within a pixel word and FFmpeg's the order in memory, so Rgb32 is BGRA and
// Rgb24 is BGR24.
AVPixelFormat TargetPixelFormat(Subtype s, bool& swapChroma)
{
    swapChroma = s == Subtype::Yv12;
    switch (s) {
    case Subtype::Rgb32: return AV_PIX_FMT_BGRA;
    case Subtype::Rgb24: return AV_PIX_FMT_BGR24;
    case Subtype::Yuy2: return AV_PIX_FMT_YUYV422;
    case Subtype::Uyvy: return AV_PIX_FMT_UYVY422;
    case Subtype::Nv12: return AV_PIX_FMT_NV12;
    case Subtype::I420:
    case Subtype::Yv12: return AV_PIX_FMT_YUV420P;
    default: return AV_PIX_FMT_NONE;
    }
}

// The plane pointers and strides of a target frame in out (FrameBytes long).
void TargetPlanes(const StreamFormat& f, bool swapChroma, std::uint8_t* out, std::uint8_t* planes[4], int strides[4])
{
    const Subtype s = SubtypeOf(f.subtype);
    const std::size_t luma = static_cast<std::size_t>(f.width) * static_cast<std::size_t>(f.height);
    struct P {
        std::size_t offset;
        int stride;
        int rows;
    };
    std::vector<P> p;
    switch (s) {
    case Subtype::Rgb32: p = {{0, f.width * 4, f.height}}; break;
    // RGB24 rows are padded to a multiple of four bytes: 322 pixels take 966 bytes and get a
    // stride of 968.
    case Subtype::Rgb24: p = {{0, (f.width * 3 + 3) & ~3, f.height}}; break;
    case Subtype::Yuy2:
    case Subtype::Uyvy: p = {{0, f.width * 2, f.height}}; break;
    case Subtype::Nv12: p = {{0, f.width, f.height}, {luma, f.width, f.height / 2}}; break;
    default: p = {{0, f.width, f.height}, {luma, f.width / 2, f.height / 2}, {luma + luma / 4, f.width / 2, f.height / 2}};
    }
    // At 640 x 480 the chroma planes lie at 307200 and 384000. After the swap plane 1, U, points
    // at 384000 and plane 2, V, at 307200, which is YV12's order.
    if (swapChroma && p.size() == 3)
        std::swap(p[1], p[2]);
    for (std::size_t i = 0; i < 4; ++i) {
        planes[i] = nullptr;
        strides[i] = 0;
        if (i >= p.size())
            continue;
        // Bottom-up frames start at the last row and step back. RGB32 at 640 x 480 starts at 479 *
        // 2560 = 1226240 with a stride of -2560, so the scaler flips the picture as it writes.
        if (f.bottomUp) {
            planes[i] = out + p[i].offset + static_cast<std::size_t>(p[i].rows - 1) * static_cast<std::size_t>(p[i].stride);
            strides[i] = -p[i].stride;
        } else {
            planes[i] = out + p[i].offset;
            strides[i] = p[i].stride;
        }
    }
}

// The device format for an asked one: the same pixel format first, then
// another uncompressed one, then MJPG; a rate within half a frame a second
// of the asked one before any of them.
bool Choose(const std::vector<DeviceFormat>& formats, const StreamFormat& asked, DeviceFormat& chosen, Interval& interval)
{
    const Subtype s = SubtypeOf(asked.subtype);
    // 0 matches none of the known formats, so for other targets the raw formats tie at rank 1 and
    // the rate decides between them.
    const std::uint32_t own = s == Subtype::Yuy2 ? kYuyv : s == Subtype::Nv12 ? kNv12 : 0;
    // The time is in units of 100 ns: 333333 gives about 30 frames a second. Without one, 30 is
    // wanted.
    const double wanted = asked.avgTimePerFrame > 0 ? 1e7 / static_cast<double>(asked.avgTimePerFrame) : 30.0;
    int bestRank = 1 << 30;
    double bestDistance = 1e300;
    bool found = false;
    for (const DeviceFormat& f : formats) {
        if (f.width != asked.width || f.height != asked.height)
            continue;
        const int rank = f.pixelFormat == own ? 0 : f.pixelFormat != kMjpg ? 1 : 2;
        for (const Interval& i : f.intervals) {
            if (!UsableInterval(i))
                continue;
            const double distance = std::fabs(static_cast<double>(i.denominator) / i.numerator - wanted);
            // A rate that fits within half a frame wins over a better pixel format.
            const bool fits = distance < 0.5;
            const bool bestFits = bestDistance < 0.5;
            const bool better = rank < bestRank || (rank == bestRank && distance < bestDistance);
            // Asked for 30, MJPG at 30 beats YUYV at 10, because only the first fits. If both fit
            // or neither does, rank decides and then distance; on a full tie the earlier one in
            // the device's list stays.
            if (!found || (fits && !bestFits) || (fits == bestFits && better)) {
                found = true;
                bestRank = rank;
                bestDistance = distance;
                chosen = f;
                interval = i;
            }
        }
    }
    return found;
}

} // namespace

HRESULT Stream::Open(std::shared_ptr<Kernel> kernel, const std::string& path, const StreamFormat& format,
                     std::unique_ptr<Stream>& stream)
{
    // Destroys a stream the caller still holds before the node is opened, so the old one has let
    // go of the device by then.
    stream.reset();
    if (!kernel)
        return E_POINTER;
    std::unique_ptr<Stream> s(new Stream);
    s->m_kernel = std::move(kernel);
    const HRESULT hr = s->Start(path, format);
    if (FAILED(hr))
        return hr;   // the destructor closes what was opened
    stream = std::move(s);
    return S_OK;
}

// Each step leaves what it acquired in a member at once, so any early return can rely on the
// destructor. The order matters: the format settles the buffer sizes, buffers are mapped before
// they are queued, and all are queued before streaming starts.
HRESULT Stream::Start(const std::string& path, const StreamFormat& format)
{
    Kernel& k = *m_kernel;
    m_path = path;
    m_format = format;
    const Subtype target = SubtypeOf(format.subtype);
    if (!IsComputed(target) || format.width <= 0 || format.height <= 0 || format.width > kMaxSide ||
        format.height > kMaxSide) {
        LOG4CXX_ERROR(V4l2CameraLog(), "Start(): " << path << " cannot give " << format.subtype);
        return E_INVALIDARG;
    }
    Capabilities caps;
    HRESULT hr = OpenNode(k, path, m_fd, caps);
    if (FAILED(hr))
        return hr;
    std::vector<DeviceFormat> formats;
    hr = ReadFormats(k, m_fd, formats);
    if (FAILED(hr))
        return hr;
    Interval interval;
    if (!Choose(formats, format, m_chosen, interval)) {
        LOG4CXX_ERROR(V4l2CameraLog(), "Start(): " << path << " gives nothing at " << format.width << " x " << format.height);
        return E_INVALIDARG;
    }

    v4l2_format f{};
    f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    f.fmt.pix.width = static_cast<std::uint32_t>(m_chosen.width);
    f.fmt.pix.height = static_cast<std::uint32_t>(m_chosen.height);
    f.fmt.pix.pixelformat = m_chosen.pixelFormat;
    f.fmt.pix.field = V4L2_FIELD_NONE;
    int rc = k.Ioctl(m_fd, VIDIOC_S_FMT, &f);
    if (rc != 0) {
        LOG4CXX_ERROR(V4l2CameraLog(), "Start(): " << path << " refuses a format it lists: " << std::strerror(-rc));
        // Busy or gone are ordinary states of a device; any other refusal of a format it listed
        // itself counts as a lying device.
        return rc == -EBUSY || rc == -ENODEV ? FromErrno(-rc) : kLyingDevice;
    }
    // S_FMT may succeed and still adjust what it was given, so the answer is compared. Interlaced
    // fields are refused as well, since the converter takes whole frames.
    if (f.fmt.pix.pixelformat != m_chosen.pixelFormat || f.fmt.pix.width != static_cast<std::uint32_t>(m_chosen.width) ||
        f.fmt.pix.height != static_cast<std::uint32_t>(m_chosen.height) ||
        (f.fmt.pix.field != V4L2_FIELD_NONE && f.fmt.pix.field != V4L2_FIELD_ANY)) {
        LOG4CXX_ERROR(V4l2CameraLog(), "Start(): " << path << " changed the format it was set to (" << f.fmt.pix.width << " x "
                                         << f.fmt.pix.height << ")");
        return kLyingDevice;
    }
    m_bytesPerLine = f.fmt.pix.bytesperline;
    m_sizeImage = f.fmt.pix.sizeimage;
    if (m_chosen.pixelFormat != kMjpg) {
        // The shortest row that holds the picture: for 640 pixels 1280 bytes of YUYV, or 640 of
        // NV12 luma. Longer rows are taken as padding up to four times that, and a reported 0 as
        // no padding.
        const std::uint32_t minimum = static_cast<std::uint32_t>(m_chosen.width) * (m_chosen.pixelFormat == kYuyv ? 2 : 1);
        if (m_bytesPerLine == 0)
            m_bytesPerLine = minimum;
        const std::size_t needed = DeviceFrameBytes(m_chosen.pixelFormat, m_bytesPerLine, m_chosen.height);
        if (m_bytesPerLine < minimum || m_bytesPerLine > minimum * 4 || m_sizeImage < needed ||
            m_sizeImage > kMaxBufferBytes) {
            LOG4CXX_ERROR(V4l2CameraLog(), "Start(): " << path << " announces rows of " << m_bytesPerLine << " and frames of "
                                             << m_sizeImage << " bytes, which do not hold its format");
            return kLyingDevice;
        }
    } else if (m_sizeImage == 0 || m_sizeImage > kMaxBufferBytes) {
        LOG4CXX_ERROR(V4l2CameraLog(), "Start(): " << path << " announces frames of " << m_sizeImage << " bytes");
        return kLyingDevice;
    }

    v4l2_streamparm parm{};
    parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    parm.parm.capture.timeperframe.numerator = interval.numerator;
    parm.parm.capture.timeperframe.denominator = interval.denominator;
    // Setting the rate is optional: if the driver refuses, the stream runs on and m_period is
    // still worked out from the chosen interval. If it answers with another usable interval, that
    // one counts.
    if (k.Ioctl(m_fd, VIDIOC_S_PARM, &parm) == 0) {
        const Interval taken{parm.parm.capture.timeperframe.numerator, parm.parm.capture.timeperframe.denominator};
        if (UsableInterval(taken))
            interval = taken;
    } else
        LOG4CXX_INFO(V4l2CameraLog(), "Start(): " << path << " keeps its own frame rate");
    // Frame length in 100 ns units, rounded down: 1/30 gives 333333 and 1001/30000 gives 333666.
    m_period = static_cast<std::int64_t>(10000000ull * interval.numerator / interval.denominator);

    // The converter: copies for the same layout, else a scaler (after the JPEG decoder for MJPG).
    m_converter = std::make_unique<Converter>();
    m_converter->target = TargetPixelFormat(target, m_converter->swapChroma);
    if (m_chosen.pixelFormat == kMjpg) {
        Av::Initialize();
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
        m_converter->decoder.reset(codec ? avcodec_alloc_context3(codec) : nullptr);
        m_converter->packet = Av::MakePacket();
        m_converter->decoded = Av::MakeFrame();
        if (!m_converter->decoder || !m_converter->packet || !m_converter->decoded)
            return E_OUTOFMEMORY;
        m_converter->decoder->width = m_chosen.width;
        m_converter->decoder->height = m_chosen.height;
        // One thread, so each packet yields its frame at once. Frame threading would hold frames
        // back, and Convert treats a missing frame as a failure.
        m_converter->decoder->thread_count = 1;
        if (avcodec_open2(m_converter->decoder.get(), codec, nullptr) < 0)
            return E_FAIL;
    }
    // Sized once for the asked format. Convert writes each frame here and Next hands out a pointer
    // to it.
    m_out.assign(FrameBytes(m_format), 0);

    v4l2_requestbuffers req{};
    req.count = kBufferCount;
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_MMAP;
    rc = k.Ioctl(m_fd, VIDIOC_REQBUFS, &req);
    if (rc != 0) {
        LOG4CXX_ERROR(V4l2CameraLog(), "Start(): " << path << " gives no mapped buffers: " << std::strerror(-rc));
        // EINVAL is V4L2's answer when a node does not support mapped buffers.
        return rc == -EINVAL ? kNoCapture : FromErrno(-rc);
    }
    if (req.count == 0 || req.count > kMaxBuffers) {
        LOG4CXX_ERROR(V4l2CameraLog(), "Start(): " << path << " gives " << req.count << " buffers");
        return kLyingDevice;
    }
    // A JPEG's size is not known beforehand, so its buffers just have to be non-empty; raw ones
    // must hold a full frame with its row padding.
    const std::size_t needed =
        m_chosen.pixelFormat == kMjpg ? 1 : DeviceFrameBytes(m_chosen.pixelFormat, m_bytesPerLine, m_chosen.height);
    for (std::uint32_t i = 0; i < req.count; ++i) {
        v4l2_buffer b{};
        b.index = i;
        b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        b.memory = V4L2_MEMORY_MMAP;
        rc = k.Ioctl(m_fd, VIDIOC_QUERYBUF, &b);
        if (rc != 0)
            return FromErrno(-rc);
        if (b.length < needed || b.length > kMaxBufferBytes) {
            LOG4CXX_ERROR(V4l2CameraLog(), "Start(): " << path << " gives a buffer of " << b.length << " bytes for frames of "
                                             << needed);
            return kLyingDevice;
        }
        // The offset is a token from the driver and is passed on unchanged. Each mapping is
        // recorded before the next is made, so a failure halfway still unmaps the earlier ones.
        void* address = k.Map(m_fd, b.length, b.m.offset);
        if (!address) {
            LOG4CXX_ERROR(V4l2CameraLog(), "Start(): " << path << ": buffer " << i << " does not map");
            return E_OUTOFMEMORY;
        }
        m_buffers.push_back(Buffer{address, b.length});
    }
    for (std::uint32_t i = 0; i < m_buffers.size(); ++i) {
        v4l2_buffer b{};
        b.index = i;
        b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        b.memory = V4L2_MEMORY_MMAP;
        rc = k.Ioctl(m_fd, VIDIOC_QBUF, &b);
        if (rc != 0)
            return FromErrno(-rc);
    }
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    rc = k.Ioctl(m_fd, VIDIOC_STREAMON, &type);
    if (rc != 0) {
        LOG4CXX_ERROR(V4l2CameraLog(), "Start(): " << path << " does not stream: " << std::strerror(-rc));
        return FromErrno(-rc);
    }
    // Set only after the driver agreed, as the destructor stops the stream by this flag.
    m_streaming = true;
    // The code's lowest byte is its first character.
    char fourcc[5] = {static_cast<char>(m_chosen.pixelFormat), static_cast<char>(m_chosen.pixelFormat >> 8),
                      static_cast<char>(m_chosen.pixelFormat >> 16), static_cast<char>(m_chosen.pixelFormat >> 24), 0};
    LOG4CXX_INFO(V4l2CameraLog(), "Start(): " << path << " streams " << fourcc << " " << m_chosen.width << " x " << m_chosen.height
                                    << " at " << interval.numerator << "/" << interval.denominator << " s as "
                                    << format.subtype);
    return S_OK;
}

// Also cleans up after a Start that failed partway. Streaming stops first so that the driver no
// longer writes, then the mappings go, since a driver may refuse to free buffers that are still
// mapped.
Stream::~Stream()
{
    if (!m_kernel)
        return;
    if (m_streaming) {
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        m_kernel->Ioctl(m_fd, VIDIOC_STREAMOFF, &type);
    }
    for (const Buffer& b : m_buffers)
        m_kernel->Unmap(b.address, b.length);
    if (m_fd >= 0) {
        // Frees the driver's buffers before the node is closed.
        if (!m_buffers.empty()) {
            // The count stays 0, which asks the driver to free them all.
            v4l2_requestbuffers req{};
            req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            req.memory = V4L2_MEMORY_MMAP;
            m_kernel->Ioctl(m_fd, VIDIOC_REQBUFS, &req);
        }
        m_kernel->Close(m_fd);
    }
}

// Hands a buffer back to the driver; its contents must not be read after this. A failure costs one
// buffer but not the stream, and ENODEV is not logged because the next dequeue reports the loss.
void Stream::Requeue(std::uint32_t index)
{
    v4l2_buffer b{};
    b.index = index;
    b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b.memory = V4L2_MEMORY_MMAP;
    const int rc = m_kernel->Ioctl(m_fd, VIDIOC_QBUF, &b);
    if (rc != 0 && rc != -ENODEV)
        LOG4CXX_WARN(V4l2CameraLog(), "Requeue(): " << m_path << " takes buffer " << index << " back no more: " << std::strerror(-rc));
}

// Writes one device frame into m_out. Expects used to lie within the mapped buffer and, for raw
// formats, to cover a full frame; Next checks both beforehand. On false, m_out may be partly
// overwritten.
bool Stream::Convert(const std::uint8_t* data, std::size_t used)
{
    Converter& c = *m_converter;
    std::uint8_t* planes[4];
    int strides[4];
    TargetPlanes(m_format, c.swapChroma, m_out.data(), planes, strides);
    const std::uint8_t* source[4] = {};
    int sourceStrides[4] = {};
    AVPixelFormat from = DevicePixelFormat(m_chosen.pixelFormat);
    if (m_chosen.pixelFormat == kMjpg) {
        av_packet_unref(c.packet.get());
        // Copied into a packet because the decoder needs padding after the data, which the mapped
        // buffer does not promise. The cast holds, as buffers are at most 256 MiB.
        if (av_new_packet(c.packet.get(), static_cast<int>(used)) < 0)
            return false;
        std::memcpy(c.packet->data, data, used);
        av_frame_unref(c.decoded.get());
        if (avcodec_send_packet(c.decoder.get(), c.packet.get()) < 0 ||
            avcodec_receive_frame(c.decoder.get(), c.decoded.get()) < 0)
            return false;
        // The scaler is built for the chosen size, so a JPEG of another size would be read beyond
        // its planes.
        if (c.decoded->width != m_chosen.width || c.decoded->height != m_chosen.height)
            return false;
        from = static_cast<AVPixelFormat>(c.decoded->format);
        for (int i = 0; i < 4; ++i) {
            source[i] = c.decoded->data[i];
            sourceStrides[i] = c.decoded->linesize[i];
        }
    } else {
        const auto stride = static_cast<int>(m_bytesPerLine);
        source[0] = data;
        sourceStrides[0] = stride;
        if (m_chosen.pixelFormat == kNv12) {
            // The chroma follows the luma rows directly, counted with the device's stride and not
            // with the width.
            source[1] = data + static_cast<std::size_t>(m_bytesPerLine) * static_cast<std::size_t>(m_chosen.height);
            sourceStrides[1] = stride;
        }
        // The same layout top-down: rows copied.
        if (from == c.target && !m_format.bottomUp) {
            for (int p = 0; p < (from == AV_PIX_FMT_NV12 ? 2 : 1); ++p) {
                const int rows = p == 0 ? m_chosen.height : m_chosen.height / 2;
                // Only the picture's bytes are copied, so padding in the device's rows does not
                // reach the output. NV12's chroma row is as long as its luma row, with half as
                // many rows.
                const auto bytes = static_cast<std::size_t>(m_chosen.width) * (from == AV_PIX_FMT_YUYV422 ? 2 : 1);
                for (int y = 0; y < rows; ++y)
                    std::memcpy(planes[p] + static_cast<std::size_t>(y) * static_cast<std::size_t>(strides[p]),
                                source[p] + static_cast<std::size_t>(y) * static_cast<std::size_t>(sourceStrides[p]), bytes);
            }
            return true;
        }
    }
    // Kept from frame to frame and rebuilt only when the source layout changes.
    if (!c.scaler || c.scalerSource != from) {
        c.scaler.reset();
        if (FAILED(Av::Scaler::Create({m_chosen.width, m_chosen.height, from}, {m_format.width, m_format.height, c.target},
                                      c.scaler, Av::Scaler::Precision::Fast)))
            return false;
        c.scalerSource = from;
    }
    return SUCCEEDED(c.scaler->Convert(source, sourceStrides, planes, strides));
}

// Returns Frame with a converted picture, Dropped for one that is skipped while the stream goes
// on, Timeout, Lost when the device is gone, or Failed with m_status set. frame.data points into
// m_out, so it holds only until the next call or the stream's end.
Stream::Result Stream::Next(int timeoutMs, Frame& frame)
{
    Kernel& k = *m_kernel;
    const int events = k.Poll(m_fd, timeoutMs);
    if (events == 0)
        return Result::Timeout;
    if (events < 0) {
        if (events == -ENODEV)
            return Result::Lost;
        m_status = FromErrno(-events);
        return Result::Failed;
    }
    v4l2_buffer b{};
    b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b.memory = V4L2_MEMORY_MMAP;
    const int rc = k.Ioctl(m_fd, VIDIOC_DQBUF, &b);
    // Without POLLERR, a wake with nothing to dequeue counts as a timeout, up to 999 in a row; the
    // next one fails, so a driver that does this forever cannot keep the caller spinning. With
    // POLLERR, EAGAIN goes on to the general failure below.
    if (rc == -EAGAIN && !(events & POLLERR)) {
        if (++m_idleWakes < 1000)
            return Result::Timeout;
        LOG4CXX_ERROR(V4l2CameraLog(), "Next(): " << m_path << " keeps saying a frame is ready and gives none");
        m_status = E_FAIL;
        return Result::Failed;
    }
    m_idleWakes = 0;
    if (rc == -ENODEV)
        return Result::Lost;
    // The failed call names no usable buffer, so there is nothing to requeue.
    if (rc == -EIO)
        return Result::Dropped;   // a buffer went bad; the driver keeps streaming
    if (rc != 0) {
        LOG4CXX_ERROR(V4l2CameraLog(), "Next(): " << m_path << " gives no frame: " << std::strerror(-rc));
        m_status = FromErrno(-rc);
        return Result::Failed;
    }
    // The index comes from the driver and selects the mapping, so it is checked before use. It
    // cannot be requeued either, as it is none of ours.
    if (b.index >= m_buffers.size()) {
        LOG4CXX_WARN(V4l2CameraLog(), "Next(): " << m_path << " gave buffer " << b.index << " of " << m_buffers.size());
        return Result::Dropped;
    }
    const Buffer& buffer = m_buffers[b.index];
    const std::int64_t now = Win32::MediaClockNow();
    Result result = Result::Frame;
    std::int64_t time = now;
    // Without a usable monotonic stamp, the time of dequeuing stands. The bound on seconds keeps
    // the nanoseconds below about 4.3e18, within 64 bits.
    if ((b.flags & V4L2_BUF_FLAG_TIMESTAMP_MASK) == V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC && b.timestamp.tv_sec >= 0 &&
        b.timestamp.tv_sec < (std::int64_t{1} << 32) && b.timestamp.tv_usec >= 0 && b.timestamp.tv_usec < 1000000) {
        // The driver's time, as far before now on the media clock as it is on the monotonic one
        // (seconds bounded so that nanoseconds fit).
        const std::int64_t stamped = static_cast<std::int64_t>(b.timestamp.tv_sec) * 1000000000 +
                                     static_cast<std::int64_t>(b.timestamp.tv_usec) * 1000;
        // A stamp ahead of the clock counts as age 0, so no frame is dated later than now.
        const std::int64_t age = std::max<std::int64_t>(0, k.MonotonicNow() - stamped);
        // Nanoseconds to units of 100 ns: a frame stamped 2 ms ago has an age of 2000000 and is
        // dated 20000 units before now.
        time = now - age / 100;
    }
    if (b.flags & V4L2_BUF_FLAG_ERROR) {
        LOG4CXX_WARN(V4l2CameraLog(), "Next(): " << m_path << " flagged frame " << b.sequence << " bad");
        result = Result::Dropped;
    } else if (b.bytesused > buffer.length) {
        LOG4CXX_WARN(V4l2CameraLog(), "Next(): " << m_path << " filled " << b.bytesused << " bytes of a " << buffer.length
                                       << "-byte buffer");
        result = Result::Dropped;
    } else if (m_chosen.pixelFormat != kMjpg &&
               b.bytesused < DeviceFrameBytes(m_chosen.pixelFormat, m_bytesPerLine, m_chosen.height)) {
        LOG4CXX_WARN(V4l2CameraLog(), "Next(): " << m_path << " gave a short frame of " << b.bytesused << " bytes");
        result = Result::Dropped;
    } else if (m_chosen.pixelFormat == kMjpg && b.bytesused == 0) {
        result = Result::Dropped;
    } else if (m_havePrevious && time <= m_previous) {
        LOG4CXX_WARN(V4l2CameraLog(), "Next(): " << m_path << " stamped frame " << b.sequence << " before the one it follows");
        result = Result::Dropped;
    } else if (!Convert(static_cast<const std::uint8_t*>(buffer.address), b.bytesused)) {
        LOG4CXX_WARN(V4l2CameraLog(), "Next(): " << m_path << " gave frame " << b.sequence << " that does not decode");
        result = Result::Dropped;
    }
    // After the conversion, which reads the mapped bytes, and before the result is looked at, so
    // dropped frames give their buffer back as well. Otherwise each would leave the driver one
    // buffer fewer until it ran dry.
    Requeue(b.index);
    if (result != Result::Frame)
        return result;
    m_havePrevious = true;
    m_previous = time;
    frame.data = m_out.data();
    frame.size = m_out.size();
    frame.time = time;
    frame.duration = m_period;
    frame.sequence = b.sequence;
    return Result::Frame;
}

} // namespace Devices::V4l2
