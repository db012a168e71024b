// The X screen grabber: one connection, one lock, one shared segment the
// size of the root.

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

namespace Devices::X11 {
namespace {

log4cxx::LoggerPtr Log() { return log4cxx::Logger::getLogger("platform.devices.x11"); }

constexpr int kMaxSide = 32767;

struct Connection {
    std::mutex mutex;
    Display* display = nullptr;
    Window root = 0;
    Visual* visual = nullptr;
    RootSize size;
    bool usable = false;        // 24-bit TrueColor at 32 bpp
    bool shmAvailable = false;
    XShmSegmentInfo shm{};
    bool shmAttached = false;
    RootSize shmSize;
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
        LOG4CXX_ERROR(Log(), "Grab(): " << why << "; the screen reads black");
    c.failing = true;
}

void DetachLocked(Connection& c)
{
    if (!c.shmAttached)
        return;
    if (!c.lost && c.display) {
        XShmDetach(c.display, &c.shm);
        XSync(c.display, False);
    }
    shmdt(c.shm.shmaddr);
    c.shm = XShmSegmentInfo{};
    c.shmAttached = false;
}

void CloseLocked(Connection& c)
{
    DetachLocked(c);
    // A lost display is left as it is: Xlib must not write to it again.
    if (c.display && !c.lost)
        XCloseDisplay(c.display);
    c.display = nullptr;
    c.usable = false;
    c.lost = false;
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
    LOG4CXX_INFO(Log(), "Grab(): reading the screen of " << name << (c.shmAvailable ? " through shared memory" : ""));
    return true;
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

// A segment for the whole root, 0600 and marked for removal once attached.
bool AttachLocked(Connection& c)
{
    if (c.shmAttached && c.shmSize.width == c.size.width && c.shmSize.height == c.size.height)
        return true;
    DetachLocked(c);
    const std::size_t bytes = static_cast<std::size_t>(c.size.width) * static_cast<std::size_t>(c.size.height) * 4;
    const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0) {
        LOG4CXX_WARN(Log(), "Grab(): no shared segment (" << std::strerror(errno) << "); XGetImage reads the screen");
        c.shmAvailable = false;
        return false;
    }
    void* address = shmat(id, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) {
        shmctl(id, IPC_RMID, nullptr);
        c.shmAvailable = false;
        return false;
    }
    c.shm.shmid = id;
    c.shm.shmaddr = static_cast<char*>(address);
    c.shm.readOnly = False;
    c.requestError = 0;
    const bool attached = XShmAttach(c.display, &c.shm) && XSync(c.display, False) && c.requestError == 0 && !c.lost;
    shmctl(id, IPC_RMID, nullptr);   // gone once both sides detach
    if (!attached) {
        shmdt(address);
        c.shm = XShmSegmentInfo{};
        LOG4CXX_WARN(Log(), "Grab(): the server refused the shared segment; XGetImage reads the screen");
        c.shmAvailable = false;
        return false;
    }
    c.shmAttached = true;
    c.shmSize = c.size;
    return true;
}

// Whether an image is what was asked for: that size, 24-bit, 32 bpp, LSB first, rows long enough.
bool Matches(const XImage* image, int width, int height)
{
    return image && image->width == width && image->height == height && image->depth == 24 &&
           image->bits_per_pixel == 32 && image->byte_order == LSBFirst && image->bytes_per_line >= width * 4 &&
           image->data;
}

void CopyRows(const XImage* image, int width, int height, std::uint8_t* out, int stride)
{
    for (int row = 0; row < height; ++row) {
        const auto* from = reinterpret_cast<const std::uint8_t*>(image->data) +
                           static_cast<std::size_t>(row) * static_cast<std::size_t>(image->bytes_per_line);
        std::uint8_t* to = out + static_cast<std::ptrdiff_t>(row) * stride;
        // B, G, R and the pad byte, which becomes alpha 255: one pass a row.
        for (int x = 0; x < width; ++x) {
            std::uint32_t v;
            std::memcpy(&v, from + x * 4, 4);
            v |= 0xFF000000u;
            std::memcpy(to + x * 4, &v, 4);
        }
    }
}

void Black(std::uint8_t* out, int width, int height, int stride)
{
    for (int row = 0; row < height; ++row)
        std::memset(out + static_cast<std::ptrdiff_t>(row) * stride, 0, static_cast<std::size_t>(width) * 4);
}

bool GrabLocked(Connection& c, int x, int y, int width, int height, std::uint8_t* out, int stride)
{
    c.lastUsedShm = false;
    if (!ConnectLocked(c))
        return false;
    if (!c.usable) {
        Fail(c, "the display has no 24-bit TrueColor visual at 32 bits a pixel");
        return false;
    }
    RootSize size;
    if (!RootSizeLocked(c, &size)) {
        Fail(c, "the X server went away");
        CloseLocked(c);
        return false;
    }
    c.size = size;
    const int left = std::max(x, 0), top = std::max(y, 0);
    const int right = std::min(x + width, size.width), bottom = std::min(y + height, size.height);
    if (left != x || top != y || right != x + width || bottom != y + height)
        Black(out, width, height, stride);   // the part outside the root
    if (right <= left || bottom <= top)
        return true;   // all outside the root: black
    const int w = right - left, h = bottom - top;
    std::uint8_t* at = out + static_cast<std::ptrdiff_t>(top - y) * stride + (left - x) * 4;
    c.requestError = 0;
    if (!c.forceGetImage && c.shmAvailable && AttachLocked(c)) {
        XImage* image = XShmCreateImage(c.display, c.visual, 24, ZPixmap, c.shm.shmaddr, &c.shm,
                                        static_cast<unsigned>(w), static_cast<unsigned>(h));
        bool ok = image && XShmGetImage(c.display, c.root, image, left, top, AllPlanes) && !c.lost &&
                  c.requestError == 0;
        const bool matches = ok && Matches(image, w, h) &&
                             static_cast<std::size_t>(image->bytes_per_line) * static_cast<std::size_t>(h) <=
                                 static_cast<std::size_t>(c.shmSize.width) * c.shmSize.height * 4;
        if (matches)
            CopyRows(image, w, h, at, stride);
        if (image) {
            image->data = nullptr;   // the segment's, not the image's
            XDestroyImage(image);
        }
        if (c.lost) {
            Fail(c, "the X server went away");
            CloseLocked(c);
            return false;
        }
        if (ok && !matches) {
            Fail(c, "the server's image is not the size, depth or byte order asked for");
            return false;
        }
        if (ok) {
            c.failing = false;
            c.lastUsedShm = true;
            return true;
        }
    }
    XImage* image = XGetImage(c.display, c.root, left, top, static_cast<unsigned>(w),
                              static_cast<unsigned>(h), AllPlanes, ZPixmap);
    const bool matches = image && !c.lost && Matches(image, w, h);
    if (matches)
        CopyRows(image, w, h, at, stride);
    if (image)
        XDestroyImage(image);
    if (c.lost || (!image && c.requestError == 0)) {
        Fail(c, "the X server went away");
        CloseLocked(c);
        return false;
    }
    if (!matches) {
        Fail(c, image ? "the server's image is not the size, depth or byte order asked for"
                      : "the server refused to give the screen's pixels");
        return false;
    }
    c.failing = false;
    return true;
}

} // namespace

bool ScreenIsX11()
{
    const char* screen = std::getenv("VORLANE_SCREEN");
    const char* display = std::getenv("DISPLAY");
    return screen && std::strcmp(screen, "x11") == 0 && display && *display;
}

bool Grab(int x, int y, int width, int height, std::uint8_t* out, int stride)
{
    if (!out || width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide || stride < width * 4)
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
    if (!RootSizeLocked(c, size)) {
        CloseLocked(c);
        return false;
    }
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
