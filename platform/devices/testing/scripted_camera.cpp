// The scripted capture node.

#include "platform/devices/testing/scripted_camera.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <linux/videodev2.h>
#include <poll.h>

namespace Devices::Test {
namespace {

// Plays a V4L2 capture node in memory: the camera code makes its kernel calls, and the answers
// come from the script fields and from state behind one mutex. Setting a format and requesting
// buffers settle the line, image and buffer sizes. Queued buffer indexes and pushed frames then
// wait in two deques until a dequeue pairs the front of each. Poll sleeps until both hold
// something or the node is gone, while the test pushes frames, unplugs the node and reads the
// counts.
template <std::size_t N>
void Put(std::uint8_t (&field)[N], const std::string& text)
{
    // Zeroed first and filled with at most N - 1 bytes, so the field ends in a NUL: a 16-byte
    // field keeps 15 characters of a longer name.
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(N - 1, text.size()));
}

} // namespace

ScriptedCamera::ScriptedCamera(std::string p) : path(std::move(p)) {}

void ScriptedCamera::Push(Frame frame)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_frames.push_back(std::move(frame));
    }
    m_changed.notify_all();
}

// Goes by the format set with S_FMT. Before that, width and height are 0 and the frame is empty
// unless sizeImage is given. For MJPG it is 1024 equal bytes, which no decoder takes for a
// picture.
void ScriptedCamera::PushFilled(std::uint8_t value, std::int64_t stampNs, std::uint32_t sequence)
{
    Frame f;
    {
        // Held just for the sizing: Push locks the same mutex, which is not recursive.
        std::lock_guard<std::mutex> lock(m_mutex);
        f.bytes.assign(m_seen.format == V4l2::kMjpg ? 1024 : ImageBytes(), value);
    }
    f.stampNs = stampNs;
    f.sequence = sequence;
    Push(std::move(f));
}

// Frames and queued buffers stay as they are, so they are there again after Plug.
void ScriptedCamera::Unplug()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_present = false;
    }
    m_changed.notify_all();
}

// Needs no notify: a sleeping Poll waits for the node to go or a frame to come, and this brings
// neither.
void ScriptedCamera::Plug()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_present = true;
}

void ScriptedCamera::SetMonotonic(std::int64_t ns)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_monotonic = ns;
}

ScriptedCamera::Seen ScriptedCamera::State() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Seen s = m_seen;
    // Filled in here, at the moment of the call; m_seen does not keep it up to date.
    s.pending = m_frames.size();
    return s;
}

// Called with m_mutex held, like ImageBytes. At 640 wide, YUYV has rows of 1280 bytes and NV12 has
// luma rows of 640; MJPG has no rows and says 0.
std::uint32_t ScriptedCamera::LineBytes() const
{
    if (bytesPerLine >= 0)
        return static_cast<std::uint32_t>(bytesPerLine);
    if (m_seen.format == V4l2::kMjpg)
        return 0;
    return static_cast<std::uint32_t>(m_seen.width) * (m_seen.format == V4l2::kYuyv ? 2 : 1);
}

std::uint32_t ScriptedCamera::ImageBytes() const
{
    if (sizeImage >= 0)
        return static_cast<std::uint32_t>(sizeImage);
    const std::uint32_t h = static_cast<std::uint32_t>(m_seen.height);
    if (m_seen.format == V4l2::kMjpg)
        return static_cast<std::uint32_t>(m_seen.width) * h;
    const std::uint32_t line = bytesPerLine >= 0 ? static_cast<std::uint32_t>(bytesPerLine) : LineBytes();
    // NV12 adds half as many chroma rows of the same length: 640 x 480 gives 307200 + 153600 =
    // 460800.
    return m_seen.format == V4l2::kNv12 ? line * h + line * (h / 2) : line * h;
}

int ScriptedCamera::Open(const std::string& p)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (p != path || !m_present)
        return -ENOENT;
    if (openError)
        return -openError;
    ++m_seen.opens;
    // Descriptors just count up. The other calls ignore them, so the state belongs to the camera
    // and not to one opening of it.
    return m_nextFd++;
}

int ScriptedCamera::Ioctl(int, unsigned long request, void* arg)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_present)
        return -ENODEV;
    switch (request) {
    case VIDIOC_QUERYCAP: {
        auto* c = static_cast<v4l2_capability*>(arg);
        *c = v4l2_capability{};
        Put(c->driver, driver);
        Put(c->card, card);
        Put(c->bus_info, busInfo);
        c->device_caps = capabilities ? capabilities : V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
        c->capabilities = c->device_caps | V4L2_CAP_DEVICE_CAPS;
        return 0;
    }
    case VIDIOC_ENUM_FMT: {
        auto* d = static_cast<v4l2_fmtdesc*>(arg);
        std::vector<std::uint32_t> formats;
        for (const Mode& m : modes)
            if (std::find(formats.begin(), formats.end(), m.pixelFormat) == formats.end())
                formats.push_back(m.pixelFormat);
        if (d->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || d->index >= formats.size())
            return -EINVAL;
        d->pixelformat = formats[d->index];
        return 0;
    }
    case VIDIOC_ENUM_FRAMESIZES: {
        auto* e = static_cast<v4l2_frmsizeenum*>(arg);
        std::uint32_t n = 0;
        // n counts the modes of the asked pixel format alone, since && skips the increment for the
        // others. With modes YUYV, MJPG, YUYV, index 1 of YUYV is the third mode.
        for (const Mode& m : modes)
            if (m.pixelFormat == e->pixel_format && n++ == e->index) {
                e->type = V4L2_FRMSIZE_TYPE_DISCRETE;
                e->discrete.width = static_cast<std::uint32_t>(m.width);
                e->discrete.height = static_cast<std::uint32_t>(m.height);
                return 0;
            }
        return -EINVAL;
    }
    case VIDIOC_ENUM_FRAMEINTERVALS: {
        auto* e = static_cast<v4l2_frmivalenum*>(arg);
        for (const Mode& m : modes)
            if (m.pixelFormat == e->pixel_format && m.width == static_cast<int>(e->width) &&
                m.height == static_cast<int>(e->height)) {
                if (e->index >= m.intervals.size())
                    return -EINVAL;
                e->type = V4L2_FRMIVAL_TYPE_DISCRETE;
                e->discrete.numerator = m.intervals[e->index].numerator;
                e->discrete.denominator = m.intervals[e->index].denominator;
                return 0;
            }
        return -EINVAL;
    }
    case VIDIOC_S_FMT: {
        auto* f = static_cast<v4l2_format*>(arg);
        if (refuseFormat)
            return -EINVAL;
        if (m_seen.streaming)
            return -EBUSY;
        // Recorded before changeFormat halves the width in the answer, so State shows what was
        // asked; the line and image sizes follow the asked width too.
        m_seen.format = f->fmt.pix.pixelformat;
        m_seen.width = static_cast<int>(f->fmt.pix.width);
        m_seen.height = static_cast<int>(f->fmt.pix.height);
        if (changeFormat)
            f->fmt.pix.width /= 2;
        f->fmt.pix.field = V4L2_FIELD_NONE;
        f->fmt.pix.bytesperline = LineBytes();
        f->fmt.pix.sizeimage = ImageBytes();
        return 0;
    }
    case VIDIOC_S_PARM: {
        auto* p = static_cast<v4l2_streamparm*>(arg);
        if (refuseInterval)
            return -EINVAL;
        // The argument is left as it came, so the caller reads its own interval back as the one
        // taken.
        m_seen.interval = {p->parm.capture.timeperframe.numerator, p->parm.capture.timeperframe.denominator};
        return 0;
    }
    case VIDIOC_REQBUFS: {
        auto* r = static_cast<v4l2_requestbuffers*>(arg);
        if (r->memory != V4L2_MEMORY_MMAP)
            return -EINVAL;
        // A count of 0 gives the buffers back. m_memory is kept, so mapped addresses still point
        // at live bytes.
        if (r->count == 0) {
            m_lengths.clear();
            m_queue.clear();
            return 0;
        }
        r->count = buffersGiven ? buffersGiven : r->count;
        m_lengths.assign(r->count, static_cast<std::uint32_t>(bufferLength >= 0 ? bufferLength : ImageBytes()));
        return 0;
    }
    case VIDIOC_QUERYBUF: {
        auto* b = static_cast<v4l2_buffer*>(arg);
        if (b->index >= m_lengths.size())
            return -EINVAL;
        b->length = m_lengths[b->index];
        // The offset is a key that Map and the dequeue share. Each key has a vector of its own, so
        // buffers longer than 0x100000 bytes do not overlap.
        b->m.offset = b->index * 0x100000u;
        return 0;
    }
    case VIDIOC_QBUF: {
        auto* b = static_cast<v4l2_buffer*>(arg);
        if (b->index >= m_lengths.size() ||
            std::find(m_queue.begin(), m_queue.end(), b->index) != m_queue.end())
            return -EINVAL;
        ++m_seen.queued;
        m_queue.push_back(b->index);
        return 0;
    }
    case VIDIOC_STREAMON: m_seen.streaming = true; return 0;
    case VIDIOC_STREAMOFF: m_seen.streaming = false; return 0;
    case VIDIOC_DQBUF: {
        auto* b = static_cast<v4l2_buffer*>(arg);
        if (m_frames.empty() || m_queue.empty())
            return -EAGAIN;
        Frame f = std::move(m_frames.front());
        m_frames.pop_front();
        // A scripted error uses up the frame but no buffer: the index stays queued.
        if (f.error)
            return -f.error;
        const std::uint32_t index = m_queue.front();
        m_queue.pop_front();
        auto memory = m_memory.find(static_cast<std::int64_t>(index) * 0x100000);
        if (memory != m_memory.end())
            std::memcpy(memory->second.data(), f.bytes.data(), std::min(f.bytes.size(), memory->second.size()));
        b->index = f.index >= 0 ? static_cast<std::uint32_t>(f.index) : index;
        b->bytesused = static_cast<std::uint32_t>(f.bytesUsed >= 0 ? f.bytesUsed : static_cast<std::int64_t>(f.bytes.size()));
        b->flags = V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC | f.flags;
        // 1500000250 ns becomes 1 s and 500000 us; the last 250 ns are lost.
        b->timestamp.tv_sec = static_cast<time_t>(f.stampNs / 1000000000);
        b->timestamp.tv_usec = static_cast<suseconds_t>(f.stampNs % 1000000000 / 1000);
        b->sequence = f.sequence;
        b->length = m_lengths[index];
        return 0;
    }
    default: return -ENOTTY;
    }
}

void* ScriptedCamera::Map(int, std::size_t length, std::int64_t offset)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_seen.maps;
    // The map owns the bytes, and adding an entry does not move the others, so addresses handed
    // out for other offsets stay good.
    std::vector<std::uint8_t>& memory = m_memory[offset];
    memory.assign(length, 0);
    return memory.data();
}

void ScriptedCamera::Unmap(void*, std::size_t)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_seen.unmaps;
}

int ScriptedCamera::Poll(int, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                       [this] { return !m_present || (!m_frames.empty() && !m_queue.empty()); });
    // Positive like any other event, so the caller goes on to dequeue and learns of the loss from
    // ENODEV.
    if (!m_present)
        return POLLERR | POLLHUP;
    return !m_frames.empty() && !m_queue.empty() ? POLLIN : 0;
}

void ScriptedCamera::Close(int)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_seen.closes;
    m_seen.streaming = false;
}

std::int64_t ScriptedCamera::MonotonicNow()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_monotonic;
}

bool ScriptedCamera::Exists(const std::string& p)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return p == path && m_present;
}

std::vector<std::string> ScriptedCamera::VideoNodes()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_present)
        return {};
    return {path};
}

} // namespace Devices::Test
