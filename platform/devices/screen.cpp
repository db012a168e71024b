// The machine's monitors for the window layer: which are present, and the
// pictures they show (the grid in virtual-screen coordinates, a solid
// colour, an image, the desktop colour), each with the media clock's
// milliseconds stamped at its (8, 8).

#include "platform/devices/devices.h"
#include "platform/devices/patterns.h"
#include "platform/devices/producer.h"
#include "platform/devices/x11/x11_grabber.h"

#include "platform/ui/monitor_provider.h"
#include "platform/ui/sys_colors.h"
#include "platform/ui/ui.h"
#include "platform/win32/time.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace Devices {
namespace {

// Pixels taken off the bottom of the primary monitor's work area; a 480-high primary is left with
// a work area 440 high.
constexpr int kTaskBar = 40;

// Decided by content: the running machine's hash must equal the hash of the built-in XML, so a
// machine described by different text is not the default one.
bool IsDefaultMachine() { return CurrentMachine().sha256 == Sha256Hex(DefaultMachineXml()); }

std::vector<Ui::BackendMonitor> PresentMonitors()
{
    std::vector<Ui::BackendMonitor> out;
    X11::RootSize root;
    // Showing the X screen on the built-in machine: its one monitor is the root's size.
    if (X11::ScreenIsX11() && IsDefaultMachine() && X11::GetRootSize(&root)) {
        const RECT r{0, 0, root.width, root.height};
        // This one monitor replaces the machine's list: it starts at (0, 0), is primary and has 96
        // dpi, whatever the built-in XML says.
        return {Ui::BackendMonitor{r, RECT{r.left, r.top, r.right, r.bottom - kTaskBar}, 96, true}};
    }
    for (const Device& d : CurrentMachine().devices) {
        if (d.kind != Kind::Monitor || !IsPresent(d.id))
            continue;
        // Monitors other than the primary keep a work area equal to their full rectangle.
        RECT work = d.rect;
        if (d.primary)
            work.bottom -= kTaskBar;
        out.push_back(Ui::BackendMonitor{d.rect, work, static_cast<UINT>(d.dpi), d.primary});
    }
    return out;
}

// Whole-monitor pictures other than the grid, kept until a picture changes.
struct Cache {
    // Guards the two fields below and the pixels inside the pictures, so a reader holds it until
    // its copy is done.
    std::mutex mutex;
    // The PictureGeneration() value the pictures were drawn under; a different value makes them
    // stale together.
    std::uint64_t generation = 0;
    // Keyed by device id, one whole monitor each.
    std::map<std::string, Bgra> pictures;
};

Cache& TheCache()
{
    // Allocated once and not deleted, so a paint that runs during static destruction still finds a
    // live cache.
    static auto* cache = new Cache;
    return *cache;
}

std::uint32_t DesktopColour()
{
    // A COLORREF keeps red in its low byte, while pixels here are 0x00RRGGBB, so red and blue
    // change places: 0x00804020 becomes 0x00204080.
    const COLORREF c = GetSysColor(COLOR_DESKTOP);
    return (static_cast<std::uint32_t>(GetRValue(c)) << 16) | (static_cast<std::uint32_t>(GetGValue(c)) << 8) |
           GetBValue(c);
}

// Packs B, G, R bytes into 0x00RRGGBB words with a zero top byte. The stride counts words, not
// bytes, and the multiplication is widened before it can overflow an int.
void ToWords(const Bgra& picture, std::uint32_t* pixels, int stride)
{
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) {
            const std::uint8_t* p = picture.Pixel(x, y);
            pixels[static_cast<std::ptrdiff_t>(y) * stride + x] =
                (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[1]) << 8) | p[0];
        }
}

// Root (0, 0) is the virtual screen's top-left; the real screen carries no stamp.
void GrabX11(const RECT& part, POINT virtualOrigin, std::uint32_t* pixels, int stride)
{
    // The grab goes through a buffer of its own, because X11::Grab takes a stride in bytes and the
    // caller's pixels have one in words.
    Bgra out;
    out.Resize(part.right - part.left, part.bottom - part.top);
    X11::Grab(part.left - virtualOrigin.x, part.top - virtualOrigin.y, out.width, out.height, out.bytes.data(),
              out.width * 4);
    ToWords(out, pixels, stride);
}

// Fills pixels with the part of one monitor, both rectangles in virtual-screen coordinates. An
// empty part succeeds with nothing written; false means that no present monitor has exactly this
// rectangle.
bool PaintMonitor(const RECT& monitor, const RECT& part, std::uint32_t* pixels, int stride)
{
    if (part.right <= part.left || part.bottom <= part.top)
        return true;
    if (X11::ScreenIsX11()) {
        GrabX11(part, POINT{GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN)}, pixels, stride);
        return true;
    }
    const Device* device = nullptr;
    // Starts inside out so that the first present monitor sets left and top. The right and bottom
    // are not used.
    RECT virtualScreen{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    for (const Device& d : CurrentMachine().devices) {
        if (d.kind != Kind::Monitor || !IsPresent(d.id))
            continue;
        virtualScreen.left = std::min(virtualScreen.left, d.rect.left);
        virtualScreen.top = std::min(virtualScreen.top, d.rect.top);
        // The loop goes on after a match, because a later monitor may still move the virtual
        // screen's left or top edge.
        if (EqualRect(&d.rect, &monitor))
            device = &d;
    }
    if (!device)
        return false;
    const int width = part.right - part.left, height = part.bottom - part.top;
    const Picture picture = CurrentPicture(*device, nullptr);
    Bgra out;
    out.Resize(width, height);
    if (picture.type == Picture::Type::X11) {
        GrabX11(part, POINT{virtualScreen.left, virtualScreen.top}, pixels, stride);
        return true;
    }
    if (picture.type == Picture::Type::Grid) {
        // The grid is drawn directly for the part, counted from the virtual screen's corner. With
        // monitors starting at x = -320 and x = 0, a part at x = 0 begins at grid column 320, so
        // the pattern runs on across monitors.
        RenderPicture(picture, {}, part.left - virtualScreen.left, part.top - virtualScreen.top, 0, out);
    } else {
        Cache& cache = TheCache();
        // Held through the row copy below, since whole refers to an entry that another paint could
        // clear or resize.
        std::lock_guard<std::mutex> lock(cache.mutex);
        if (cache.generation != PictureGeneration()) {
            cache.generation = PictureGeneration();
            cache.pictures.clear();
        }
        Bgra& whole = cache.pictures[device->id];
        const int mw = monitor.right - monitor.left, mh = monitor.bottom - monitor.top;
        // A size mismatch means the entry has to be drawn for this monitor; otherwise the earlier
        // drawing serves again, whichever part is asked for.
        if (whole.width != mw || whole.height != mh) {
            whole.Resize(mw, mh);
            RenderPicture(picture, MachineFolder(), 0, 0, DesktopColour(), whole);
        }
        // Rows are read without clipping, so the part must lie inside the monitor.
        for (int y = 0; y < height; ++y)
            std::copy_n(whole.Pixel(part.left - monitor.left, part.top - monitor.top + y), width * 4, out.Pixel(0, y));
    }
    // The stamp goes on the copy, not on the cached picture, which would otherwise keep an old
    // time. Its position is relative to the part: for a part starting 100 pixels into the monitor,
    // x is kStampX - 100. The clock counts 100 ns units, so dividing by 10000 gives milliseconds.
    DrawStamp(out, monitor.left + kStampX - part.left, monitor.top + kStampY - part.top,
              static_cast<std::uint32_t>(Win32::MediaClockNow() / 10000));
    ToWords(out, pixels, stride);
    return true;
}

// Runs during static initialisation: defining this constant is what hands the two functions to the
// window layer.
[[maybe_unused]] const bool g_registered = [] {
    Ui::SetMonitorProvider(Ui::MonitorProvider{&PresentMonitors, &PaintMonitor});
    return true;
}();

} // namespace
} // namespace Devices
