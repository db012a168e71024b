// Surface pixels to X windows: MIT-SHM images, or XPutImage over the surface.

#include "platform/ui/x11_parts.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <algorithm>
#include <cstring>
#include <sys/ipc.h>
#include <sys/shm.h>

namespace Ui::X11 {

// Copies a clipped rectangle of a 32-bit surface to a window, through one shared-memory segment
// that is kept between calls. Put asks Reserve for enough room, copies the rows in, and waits for
// the server before the segment can be written again. If the segment cannot be set up, Reserve
// clears m_shm, and this and later calls to Put use XPutImage instead.
struct Painter::Segment {
    XShmSegmentInfo info{};
    // Capacity of the segment, which may be larger than the image now in it.
    std::size_t bytes = 0;
};

Painter::Painter(_XDisplay* display, int screen, bool shm) : m_display(display), m_screen(screen), m_shm(shm) {}

Painter::~Painter() { Release(); }

// Detaches the server first and syncs so that it has handled the request, then detaches our side.
// Does nothing without a segment, so Reserve may call it freely.
void Painter::Release()
{
    if (!m_segment)
        return;
    XShmDetach(m_display, &m_segment->info);
    XSync(m_display, False);
    shmdt(m_segment->info.shmaddr);
    delete m_segment;
    m_segment = nullptr;
}

// The segment only grows: a smaller rectangle reuses it, a larger one replaces it. On false m_shm
// is off and m_segment is null.
bool Painter::Reserve(int width, int height)
{
    const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    if (m_segment && m_segment->bytes >= bytes)
        return true;
    Release();
    auto* segment = new Segment;
    // The floor of 262144 bytes spares small puts a series of replacements: 100 by 50 pixels need
    // 20000 bytes but get the floor.
    segment->bytes = std::max<std::size_t>(bytes, 256 * 256 * 4);
    segment->info.shmid = shmget(IPC_PRIVATE, segment->bytes, IPC_CREAT | 0600);
    if (segment->info.shmid < 0) {
        delete segment;
        m_shm = false;
        return false;
    }
    segment->info.shmaddr = static_cast<char*>(shmat(segment->info.shmid, nullptr, 0));
    // Marked for removal now: it goes when both sides have detached, even if we crash.
    shmctl(segment->info.shmid, IPC_RMID, nullptr);
    // shmat reports failure as -1, not null. The removal is already requested, so no segment is
    // left behind on this path.
    if (segment->info.shmaddr == reinterpret_cast<char*>(-1)) {
        delete segment;
        m_shm = false;
        return false;
    }
    // The server only reads from the segment.
    segment->info.readOnly = True;
    if (!XShmAttach(m_display, &segment->info)) {
        shmdt(segment->info.shmaddr);
        delete segment;
        m_shm = false;
        return false;
    }
    // Stored only once everything has succeeded, so Release never meets a half-made segment.
    m_segment = segment;
    return true;
}

void Painter::Put(XId window, XId gc, const Gdi::Bitmap& surface, const RECT& rect)
{
    RECT r = rect;
    // Source and window share coordinates, so one clip serves both: left -10 and right 50 on a
    // surface 40 wide become 0 and 40.
    r.left = std::max<LONG>(r.left, 0);
    r.top = std::max<LONG>(r.top, 0);
    r.right = std::min<LONG>(r.right, surface.width);
    r.bottom = std::min<LONG>(r.bottom, surface.height);
    const int width = r.right - r.left, height = r.bottom - r.top;
    if (width <= 0 || height <= 0 || surface.bitsPerPixel != 32 || !surface.bits)
        return;
    Visual* visual = DefaultVisual(m_display, m_screen);
    if (m_shm && Reserve(width, height)) {
        XImage* image = XShmCreateImage(m_display, visual, 24, ZPixmap, m_segment->info.shmaddr, &m_segment->info,
                                        static_cast<unsigned>(width), static_cast<unsigned>(height));
        if (image) {
            // Row by row, because the image's row length and the surface's may differ. The
            // rectangle is packed at the image's origin, so the segment need not hold the whole
            // surface.
            for (int y = 0; y < height; ++y)
                std::memcpy(image->data + static_cast<std::ptrdiff_t>(y) * image->bytes_per_line,
                            surface.Row(r.top + y) + static_cast<std::ptrdiff_t>(r.left) * 4,
                            static_cast<std::size_t>(width) * 4);
            XShmPutImage(m_display, window, reinterpret_cast<GC>(gc), image, 0, 0, r.left, r.top,
                         static_cast<unsigned>(width), static_cast<unsigned>(height), False);
            // The segment is written again by the next Put: wait until the server has read it.
            XSync(m_display, False);
            // XDestroyImage would free the data, which here is the shared segment.
            image->data = nullptr;
            XDestroyImage(image);
            return;
        }
    }
    // An image over the surface's own rows; XPutImage takes the rectangle from it.
    XImage* image = XCreateImage(m_display, visual, 24, ZPixmap, 0,
                                 reinterpret_cast<char*>(const_cast<unsigned char*>(surface.Row(0))),
                                 static_cast<unsigned>(surface.width), static_cast<unsigned>(surface.height), 32,
                                 surface.stride);
    if (!image)
        return;
    image->byte_order = LSBFirst;
    // XPutImage copies the pixels into the request, so no sync is needed before the surface
    // changes again.
    XPutImage(m_display, window, reinterpret_cast<GC>(gc), image, r.left, r.top, r.left, r.top,
              static_cast<unsigned>(width), static_cast<unsigned>(height));
    // The rows belong to the surface and must not be freed with the image.
    image->data = nullptr;
    XDestroyImage(image);
}

} // namespace Ui::X11
