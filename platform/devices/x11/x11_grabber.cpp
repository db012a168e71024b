// The X screen grabber: one connection, one lock; a shared segment the size
// of the root for Grab and one of each Frame's own.

#include "platform/devices/x11/x11_grabber.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <log4cxx/logger.h>
#include <mutex>
#include <sys/ipc.h>
#include <sys/shm.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace Devices::X11 {

// A segment attached to one connection, and the image over it (kept while its size stays).
struct Frame::Segment {
    XShmSegmentInfo shm{};
    bool attached = false;
    std::size_t bytes = 0;
    unsigned generation = 0;   // the connection it is attached to
    XImage* image = nullptr;
};

namespace {

log4cxx::LoggerPtr X11GrabberLog() { return log4cxx::Logger::getLogger("platform.devices.x11"); }

constexpr int kMaxSide = 32767;

struct Connection {
    std::mutex mutex;
    Display* display = nullptr;
    Window root = 0;
    Visual* visual = nullptr;
    RootSize size;              // asked once a connection, then kept by the root's ConfigureNotify
    bool usable = false;        // 24-bit TrueColor at 32 bpp
    bool shmAvailable = false;
    unsigned generation = 1;    // one more for every connection closed
    Frame::Segment segment;     // Grab's, the root's size
    bool failing = false;       // an ERROR was logged for this episode
    bool lastUsedShm = false;
    std::atomic<bool> lost{false};
    std::atomic<int> requestError{0};
    std::atomic<bool> forceGetImage{false};
};

Connection& TheConnection()
{
    static auto* c = new Connection;
    return *c;
}

// Xlib's handlers are process-wide: ours keeps this connection's errors and
// passes every other display's to the handler installed before.
XErrorHandler g_previousError = nullptr;
XIOErrorHandler g_previousIOError = nullptr;

int OnError(Display* display, XErrorEvent* error)
{
    Connection& c = TheConnection();
    if (display == c.display) {
        c.requestError = error->error_code;
        return 0;
    }
    return g_previousError ? g_previousError(display, error) : 0;
}

int OnIOError(Display* display)
{
    if (display == TheConnection().display)
        return 0;   // the exit handler below decides
    return g_previousIOError ? g_previousIOError(display) : 0;
}

// Replaces Xlib's exit when the server goes: the connection is marked lost
// and the grab in progress fails.
void OnLost(Display*, void*) { TheConnection().lost = true; }

void InstallHandlersOnce()
{
    static std::once_flag once;
    std::call_once(once, [] {
        XInitThreads();
        g_previousError = XSetErrorHandler(&OnError);
        g_previousIOError = XSetIOErrorHandler(&OnIOError);
    });
}

// Logs one ERROR per episode of failure.
void Fail(Connection& c, const std::string& why)
{
    if (!c.failing)
        LOG4CXX_ERROR(X11GrabberLog(), "Grab(): " << why << "; the screen reads black");
    c.failing = true;
}

void DestroyImage(Frame::Segment& s)
{
    if (!s.image)
        return;
    s.image->data = nullptr;     // the segment's, not the image's
    s.image->obdata = nullptr;   // points at s.shm
    XDestroyImage(s.image);
    s.image = nullptr;
}

// A segment of an earlier connection went with it on the server's side: only ours is left to detach.
void DetachLocked(Connection& c, Frame::Segment& s)
{
    DestroyImage(s);
    if (!s.attached)
        return;
    if (s.generation == c.generation && c.display && !c.lost) {
        XShmDetach(c.display, &s.shm);
        XSync(c.display, False);
    }
    shmdt(s.shm.shmaddr);
    s.shm = XShmSegmentInfo{};
    s.attached = false;
    s.bytes = 0;
}

void CloseLocked(Connection& c)
{
    DetachLocked(c, c.segment);
    // A lost display is left as it is: Xlib must not write to it again.
    if (c.display && !c.lost)
        XCloseDisplay(c.display);
    c.display = nullptr;
    c.usable = false;
    c.lost = false;
    ++c.generation;
}

bool RootSizeLocked(Connection& c, RootSize* size)
{
    Window root = 0;
    int x = 0, y = 0;
    unsigned w = 0, h = 0, border = 0, depth = 0;
    if (!XGetGeometry(c.display, c.root, &root, &x, &y, &w, &h, &border, &depth) || c.lost)
        return false;
    size->width = static_cast<int>(w);
    size->height = static_cast<int>(h);
    return true;
}

bool ConnectLocked(Connection& c)
{
    if (c.display && c.lost)
        CloseLocked(c);
    if (c.display)
        return true;
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) {
        Fail(c, "DISPLAY is not set");
        return false;
    }
    InstallHandlersOnce();
    Display* d = XOpenDisplay(name);
    if (!d) {
        Fail(c, std::string("cannot open display ") + name);
        return false;
    }
    c.display = d;
    c.lost = false;
    XSetIOErrorExitHandler(d, &OnLost, nullptr);
    const int screen = DefaultScreen(d);
    c.root = RootWindow(d, screen);
    c.visual = DefaultVisual(d, screen);
    bool bits32 = false;
    int count = 0;
    if (XPixmapFormatValues* formats = XListPixmapFormats(d, &count)) {
        for (int i = 0; i < count; ++i)
            bits32 = bits32 || (formats[i].depth == 24 && formats[i].bits_per_pixel == 32);
        XFree(formats);
    }
    c.usable = DefaultDepth(d, screen) == 24 && c.visual->c_class == TrueColor && c.visual->red_mask == 0xFF0000 &&
               c.visual->green_mask == 0xFF00 && c.visual->blue_mask == 0xFF && bits32;
    const bool local = name[0] == ':' || std::strncmp(name, "unix:", 5) == 0;
    c.shmAvailable = local && XShmQueryExtension(d);
    // The root's size is asked once; its ConfigureNotify events tell every change after.
    XSelectInput(d, c.root, StructureNotifyMask);
    if (!RootSizeLocked(c, &c.size)) {
        Fail(c, "the X server went away");
        CloseLocked(c);
        return false;
    }
    LOG4CXX_INFO(X11GrabberLog(), "Grab(): reading the screen of " << name << (c.shmAvailable ? " through shared memory" : ""));
    return true;
}

// Takes the root's size from the events read so far; no round trip.
void TrackSizeLocked(Connection& c)
{
    XEvent event;
    while (!c.lost && XCheckWindowEvent(c.display, c.root, StructureNotifyMask, &event))
        if (event.type == ConfigureNotify) {
            c.size.width = event.xconfigure.width;
            c.size.height = event.xconfigure.height;
        }
}

// Connected to a usable display whose root size is known.
bool ReadyLocked(Connection& c)
{
    c.lastUsedShm = false;
    if (!ConnectLocked(c))
        return false;
    if (!c.usable) {
        Fail(c, "the display has no 24-bit TrueColor visual at 32 bits a pixel");
        return false;
    }
    TrackSizeLocked(c);
    if (c.lost) {
        Fail(c, "the X server went away");
        CloseLocked(c);
        return false;
    }
    return true;
}

// A segment of at least bytes, 0600 and marked for removal once attached.
bool AttachLocked(Connection& c, Frame::Segment& s, std::size_t bytes)
{
    if (s.attached && s.generation == c.generation && s.bytes >= bytes)
        return true;
    DetachLocked(c, s);
    const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0) {
        LOG4CXX_WARN(X11GrabberLog(), "Grab(): no shared segment (" << std::strerror(errno) << "); XGetImage reads the screen");
        c.shmAvailable = false;
        return false;
    }
    void* address = shmat(id, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) {
        shmctl(id, IPC_RMID, nullptr);
        c.shmAvailable = false;
        return false;
    }
    s.shm.shmid = id;
    s.shm.shmaddr = static_cast<char*>(address);
    s.shm.readOnly = False;
    c.requestError = 0;
    const bool attached = XShmAttach(c.display, &s.shm) && XSync(c.display, False) && c.requestError == 0 && !c.lost;
    shmctl(id, IPC_RMID, nullptr);   // gone once both sides detach
    if (!attached) {
        shmdt(address);
        s.shm = XShmSegmentInfo{};
        LOG4CXX_WARN(X11GrabberLog(), "Grab(): the server refused the shared segment; XGetImage reads the screen");
        c.shmAvailable = false;
        return false;
    }
    s.attached = true;
    s.bytes = bytes;
    s.generation = c.generation;
    return true;
}

// Whether an image is what was asked for: that size, 24-bit, 32 bpp, LSB first, rows long enough.
bool Matches(const XImage* image, int width, int height)
{
    return image && image->width == width && image->height == height && image->depth == 24 &&
           image->bits_per_pixel == 32 && image->byte_order == LSBFirst && image->bytes_per_line >= width * 4 &&
           image->data;
}

enum class Read { kDone, kNoSegment, kRefused, kUnlike, kLost };

// Reads (x, y, width, height), inside the root, into the segment's image.
Read ShmReadLocked(Connection& c, Frame::Segment& s, int x, int y, int width, int height, std::size_t bytes)
{
    if (!AttachLocked(c, s, bytes))
        return Read::kNoSegment;
    if (s.image && (s.image->width != width || s.image->height != height))
        DestroyImage(s);
    if (!s.image)
        s.image = XShmCreateImage(c.display, c.visual, 24, ZPixmap, s.shm.shmaddr, &s.shm,
                                  static_cast<unsigned>(width), static_cast<unsigned>(height));
    c.requestError = 0;
    const bool ok = s.image && XShmGetImage(c.display, c.root, s.image, x, y, AllPlanes) && !c.lost &&
                    c.requestError == 0;
    if (c.lost)
        return Read::kLost;
    if (!ok)
        return Read::kRefused;
    if (!Matches(s.image, width, height) ||
        static_cast<std::size_t>(s.image->bytes_per_line) * static_cast<std::size_t>(height) > s.bytes)
        return Read::kUnlike;
    return Read::kDone;
}

// B, G, R and the pad byte, which becomes alpha 255.
void CopyRow(const std::uint8_t* __restrict from, std::uint8_t* __restrict to, int width)
{
    int x = 0;
#ifdef __SSE2__
    const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    for (; x + 4 <= width; x += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + x * 4));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + x * 4), _mm_or_si128(v, alpha));
    }
#endif
    for (; x < width; ++x) {
        std::uint32_t v;
        std::memcpy(&v, from + x * 4, 4);
        v |= 0xFF000000u;
        std::memcpy(to + x * 4, &v, 4);
    }
}

void CopyRows(const XImage* image, int width, int height, std::uint8_t* out, int stride)
{
    for (int row = 0; row < height; ++row)
        CopyRow(reinterpret_cast<const std::uint8_t*>(image->data) +
                    static_cast<std::size_t>(row) * static_cast<std::size_t>(image->bytes_per_line),
                out + static_cast<std::ptrdiff_t>(row) * stride, width);
}

void Black(std::uint8_t* out, int width, int height, int stride)
{
    for (int row = 0; row < height; ++row)
        std::memset(out + static_cast<std::ptrdiff_t>(row) * stride, 0, static_cast<std::size_t>(width) * 4);
}

// One read at the root size known: the shared segment, else XGetImage. kRefused leaves the ERROR to the caller.
Read CopyLocked(Connection& c, int x, int y, int width, int height, std::uint8_t* out, int stride)
{
    const RootSize size = c.size;
    const int left = std::max(x, 0), top = std::max(y, 0);
    const int right = std::min(x + width, size.width), bottom = std::min(y + height, size.height);
    if (left != x || top != y || right != x + width || bottom != y + height)
        Black(out, width, height, stride);   // the part outside the root
    if (right <= left || bottom <= top)
        return Read::kDone;   // all outside the root: black
    const int w = right - left, h = bottom - top;
    std::uint8_t* at = out + static_cast<std::ptrdiff_t>(top - y) * stride + (left - x) * 4;
    if (!c.forceGetImage && c.shmAvailable) {
        const std::size_t rootBytes =
            static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height) * 4;
        const Read read = ShmReadLocked(c, c.segment, left, top, w, h, rootBytes);
        if (read == Read::kDone) {
            CopyRows(c.segment.image, w, h, at, stride);
            c.lastUsedShm = true;
            return read;
        }
        if (read == Read::kLost || read == Read::kUnlike)
            return read;
    }
    c.requestError = 0;
    XImage* image = XGetImage(c.display, c.root, left, top, static_cast<unsigned>(w),
                              static_cast<unsigned>(h), AllPlanes, ZPixmap);
    const bool matches = image && !c.lost && Matches(image, w, h);
    if (matches)
        CopyRows(image, w, h, at, stride);
    if (image)
        XDestroyImage(image);
    if (c.lost || (!image && c.requestError == 0))
        return Read::kLost;
    if (!matches)
        return image ? Read::kUnlike : Read::kRefused;
    return Read::kDone;
}

// Ends a read that did not succeed: one ERROR, the connection closed if lost.
void FailLocked(Connection& c, Read read)
{
    switch (read) {
    case Read::kLost:
        Fail(c, "the X server went away");
        CloseLocked(c);
        break;
    case Read::kUnlike:
        Fail(c, "the server's image is not the size, depth or byte order asked for");
        break;
    default:
        Fail(c, "the server refused to give the screen's pixels");
        break;
    }
}

bool GrabLocked(Connection& c, int x, int y, int width, int height, std::uint8_t* out, int stride)
{
    if (!ReadyLocked(c))
        return false;
    Read read = CopyLocked(c, x, y, width, height, out, stride);
    if (read == Read::kRefused) {
        // A root that shrank before its event came refuses the old rectangle: ask its size and read again.
        RootSize now;
        if (!RootSizeLocked(c, &now))
            read = Read::kLost;
        else if (now.width != c.size.width || now.height != c.size.height) {
            c.size = now;
            c.lastUsedShm = false;
            read = CopyLocked(c, x, y, width, height, out, stride);
        }
    }
    if (read != Read::kDone) {
        c.lastUsedShm = false;
        FailLocked(c, read);
        return false;
    }
    c.failing = false;
    return true;
}

bool ValidRequest(int width, int height)
{
    return width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide;
}

} // namespace

Frame::Frame() = default;

Frame::~Frame()
{
    if (!m_segment)
        return;
    Connection& c = TheConnection();
    std::lock_guard<std::mutex> lock(c.mutex);
    DetachLocked(c, *m_segment);
}

bool Frame::Grab(int x, int y, int width, int height)
{
    m_pixels = nullptr;
    m_stride = 0;
    if (!ValidRequest(width, height))
        return false;
    const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    Connection& c = TheConnection();
    std::lock_guard<std::mutex> lock(c.mutex);
    if (!m_segment)
        m_segment = std::make_unique<Segment>();
    const bool ready = ReadyLocked(c);
    if (m_segment->attached && m_segment->generation != c.generation)
        DetachLocked(c, *m_segment);   // its connection is gone
    if (!ready) {
        m_copy.assign(bytes, 0);
        m_pixels = m_copy.data();
        m_stride = width * 4;
        return false;
    }
    const bool inside = x >= 0 && y >= 0 && x + width <= c.size.width && y + height <= c.size.height;
    if (inside && !c.forceGetImage && c.shmAvailable) {
        // The server writes the rectangle straight into the frame's segment.
        const Read read = ShmReadLocked(c, *m_segment, x, y, width, height, bytes);
        if (read == Read::kDone) {
            m_pixels = reinterpret_cast<const std::uint8_t*>(m_segment->image->data);
            m_stride = m_segment->image->bytes_per_line;
            c.failing = false;
            c.lastUsedShm = true;
            return true;
        }
        if (read == Read::kLost || read == Read::kUnlike) {
            FailLocked(c, read);
            m_copy.assign(bytes, 0);
            m_pixels = m_copy.data();
            m_stride = width * 4;
            return false;
        }
    }
    m_copy.resize(bytes);
    const bool ok = GrabLocked(c, x, y, width, height, m_copy.data(), width * 4);
    if (!ok)
        Black(m_copy.data(), width, height, width * 4);
    m_pixels = m_copy.data();
    m_stride = width * 4;
    return ok;
}

bool ScreenIsX11()
{
    const char* screen = std::getenv("VORLANE_SCREEN");
    const char* display = std::getenv("DISPLAY");
    return screen && std::strcmp(screen, "x11") == 0 && display && *display;
}

bool Grab(int x, int y, int width, int height, std::uint8_t* out, int stride)
{
    if (!out || !ValidRequest(width, height) || stride < width * 4)
        return false;
    Connection& c = TheConnection();
    std::lock_guard<std::mutex> lock(c.mutex);
    const bool ok = GrabLocked(c, x, y, width, height, out, stride);
    if (!ok)
        Black(out, width, height, stride);
    return ok;
}

bool GetRootSize(RootSize* size)
{
    Connection& c = TheConnection();
    std::lock_guard<std::mutex> lock(c.mutex);
    if (!ConnectLocked(c))
        return false;
    TrackSizeLocked(c);
    if (c.lost) {
        CloseLocked(c);
        return false;
    }
    *size = c.size;
    return true;
}

void ForceGetImage(bool force) { TheConnection().forceGetImage = force; }

bool LastGrabUsedSharedMemory()
{
    Connection& c = TheConnection();
    std::lock_guard<std::mutex> lock(c.mutex);
    return c.lastUsedShm;
}

void Disconnect()
{
    Connection& c = TheConnection();
    std::lock_guard<std::mutex> lock(c.mutex);
    CloseLocked(c);
}

} // namespace Devices::X11
