// The notification area: the icons of this process's windows, laid out on the
// screen, drawn by the layer and shown by the display backend; the mouse on an
// icon becomes callback messages posted to its window.

#include "platform/ui/desktop/notify_icon.h"

#include "platform/gdi/icon_object.h"
#include "platform/gdi/surface_dc.h"
#include "platform/ui/backend.h"
#include "platform/ui/focus_internal.h"
#include "platform/ui/input.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/messages.h"
#include "platform/ui/monitors_internal.h"
#include "platform/ui/registered_messages.h"
#include "platform/ui/sys_colors.h"
#include "platform/ui/window_table.h"
#include "platform/win32/time.h"

#include <algorithm>
#include <cwchar>
#include <log4cxx/logger.h>
#include <mutex>
#include <optional>

namespace Ui::Detail {

void PointerOffWindows(POINT p);   // input.cpp

namespace {

// Looked up by name at each call, so no logger object of this namespace has to be initialised
// before the first call.
log4cxx::LoggerPtr NotifyIconLog() { return log4cxx::Logger::getLogger("Ui.NotifyIcon"); }

constexpr int kCell = 20;        // each icon's square in the area
// With kCell at 20 this leaves a margin of (20 - 16) / 2 = 2 px on each side of an image.
constexpr int kIconSize = 16;
constexpr int kTipPadding = 3;   // the tip's border and the space around its text
constexpr UINT kKnownFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
constexpr std::size_t kTipLength = sizeof(NOTIFYICONDATAW::szTip) / sizeof(WCHAR);

// Identifies an icon by the window's handle value together with its id, so two windows may both
// use id 1. Nothing here needs the window to be alive, which is what lets an icon be found and
// deleted after its window has gone.
struct Key {
    HWND owner = nullptr;
    UINT id = 0;
    bool operator==(const Key&) const = default;
};

struct TrayIcon {
    // Adding refuses a key that is already present, so a key is unique in the list and a search by
    // key finds at most one icon.
    Key key;
    bool hasCallback = false;
    UINT callbackMessage = 0;
    bool hasImage = false;
    Gdi::MaskedImage image;   // kIconSize square
    std::wstring tip;
};

// Guarded by the UI lock.
struct Area {
    std::vector<TrayIcon> icons;           // in the order added
    bool refusing = false;
    // Kept as a key and not as an index, because erasing an icon shifts the indexes of those after
    // it. Whoever removes the icon has to reset this and lastPress too, or an icon added later
    // under the same key would inherit them.
    std::optional<Key> hovered;            // under the pointer: its tip shows
    std::optional<Key> lastPress;          // the last left press, for double clicks
    ULONGLONG lastPressTick = 0;
};

Area& TheArea()
{
    // Allocated once and never deleted, so the area outlives static destruction and a call made
    // while the process exits still finds it.
    static auto* area = new Area;
    return *area;
}

// Where the shown icons are: the area's rectangle and each icon's square.
struct Places {
    RECT rect{};                 // empty: nothing shown
    RECT monitor{};              // the monitor holding the area
    // Runs parallel to cells: entry i of both describes the same shown icon. The indexes hold only
    // while the UI lock under which they were computed is kept, since another thread may add or
    // erase icons after that.
    std::vector<std::size_t> icons;   // indexes into Area::icons
    std::vector<RECT> cells;
};

// A live window of this process (not one of the simulated other programs').
bool OwnWindowLocked(HWND handle)
{
    const Window* w = FindLocked(handle);
    return w && w->threadId != ForeignThreadId();
}

bool ClassIs(const Window& w, const wchar_t* name) { return w.windowClass && w.windowClass->name == name; }

// The simulated taskbar's notification rectangle, when a test set one up.
bool TaskbarNotificationRectLocked(RECT* rect)
{
    for (const WindowPtr& top : TopLevelsLocked()) {
        if (top->dead || top->threadId != ForeignThreadId() || !ClassIs(*top, L"Shell_TrayWnd"))
            continue;
        for (const WindowPtr& child : top->children)
            if (!child->dead && ClassIs(*child, L"TrayNotifyWnd")) {
                *rect = ScreenRectLocked(*child);
                return true;
            }
    }
    return false;
}

RECT WorkOf(const Ui::Test::MonitorLayout& m)
{
    return IsRectEmpty(&m.work) ? m.rect : m.work;
}

// Works out the layout afresh from the icon list at each call, so nothing has to be updated when
// an icon comes or goes, a window dies or the taskbar changes. Icons whose window is no longer a
// live one of this process are skipped and the others close up. With no icon left, the rectangles
// stay empty.
Places PlacesLocked()
{
    const Area& area = TheArea();
    Places places;
    for (std::size_t i = 0; i < area.icons.size(); ++i)
        if (OwnWindowLocked(area.icons[i].key.owner))
            places.icons.push_back(i);
    if (places.icons.empty())
        return places;
    const std::vector<Ui::Test::MonitorLayout> monitors = MonitorsSnapshot();
    // The whole virtual screen stands in when no monitor is marked as primary.
    RECT primary = VirtualScreen(), primaryWork = primary;
    for (const auto& m : monitors)
        if (m.primary) {
            primary = m.rect;
            primaryWork = WorkOf(m);
        }
    const int width = kCell * static_cast<int>(places.icons.size());
    // Right-aligned in the work area: with two icons and a work area ending at (1920, 1040), width
    // is 40 and origin is (1880, 1020), which gives cells starting at 1880 and 1900.
    POINT origin{primaryWork.right - width, primaryWork.bottom - kCell};
    RECT notify{};
    // In a taskbar the icons start at the left edge of its rectangle and are centred vertically.
    // For a rectangle from (1700, 1040) to (1900, 1080) the top is 1040 + (40 - 20) / 2 = 1050.
    if (TaskbarNotificationRectLocked(&notify))
        origin = POINT{notify.left, notify.top + (notify.bottom - notify.top - kCell) / 2};
    places.rect = RECT{origin.x, origin.y, origin.x + width, origin.y + kCell};
    places.monitor = primary;
    // The monitor is chosen by the centre of the area, because a taskbar may have put it on
    // another monitor than the primary one. If no monitor contains the centre, the primary stays.
    // TipRect keeps the tip inside this rectangle.
    const POINT centre{origin.x + width / 2, origin.y + kCell / 2};
    for (const auto& m : monitors)
        if (PtInRect(&m.rect, centre))
            places.monitor = m.rect;
    for (std::size_t i = 0; i < places.icons.size(); ++i) {
        const int left = origin.x + kCell * static_cast<int>(i);
        places.cells.push_back(RECT{left, origin.y, left + kCell, origin.y + kCell});
    }
    return places;
}

// The index into Places::icons of the icon at p; -1 for none.
int IconAtLocked(const Places& places, POINT p)
{
    for (std::size_t i = 0; i < places.cells.size(); ++i)
        if (PtInRect(&places.cells[i], p))
            return static_cast<int>(i);
    return -1;
}

// Gives the position among the shown icons, not the index into Area::icons, and -1 also for an
// icon that exists but is not shown. The places must have been computed under the same hold of the
// lock.
int PlaceOfLocked(const Places& places, const Key& key)
{
    const Area& area = TheArea();
    for (std::size_t i = 0; i < places.icons.size(); ++i)
        if (area.icons[places.icons[i]].key == key)
            return static_cast<int>(i);
    return -1;
}

// --- drawing -------------------------------------------------------------

// What is drawn, copied out of the area.
struct Snapshot {
    Places places;
    std::vector<TrayIcon> icons;   // the shown ones, in place order
    std::wstring tip;              // of the hovered icon
    RECT tipAnchor{};              // the hovered icon's square
};

Snapshot SnapshotLocked()
{
    const Area& area = TheArea();
    Snapshot s;
    s.places = PlacesLocked();
    for (std::size_t i : s.places.icons)
        s.icons.push_back(area.icons[i]);
    // A hovered icon that is no longer shown leaves the tip empty, and so does one without a tip
    // text; Draw then makes no tip.
    if (area.hovered) {
        const int at = PlaceOfLocked(s.places, *area.hovered);
        if (at >= 0) {
            s.tip = s.icons[static_cast<std::size_t>(at)].tip;
            s.tipAnchor = s.places.cells[static_cast<std::size_t>(at)];
        }
    }
    return s;
}

COLORREF Background() { return GetSysColor(COLOR_3DFACE); }

// The icon over what the surface holds at (left, top): blended by its alpha,
// or drawn through its mask.
void DrawIconImage(Gdi::Bitmap& target, const Gdi::MaskedImage& image, int left, int top)
{
    // A mask counts only when it has one entry for each pixel; otherwise an image without alpha is
    // drawn as fully opaque. A nonzero mask entry leaves the target pixel as it was.
    const bool masked = image.mask.size() == image.pixels.size();
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const std::size_t at = static_cast<std::size_t>(y) * image.width + x;
            const std::uint32_t s = image.pixels[at];
            if (!image.hasAlpha) {
                if (!masked || !image.mask[at])
                    target.SetPixel(left + x, top + y, s & 0xFFFFFFu);
                continue;
            }
            const unsigned a = s >> 24;
            // Fully transparent pixels leave the target untouched.
            if (a == 0)
                continue;
            const std::uint32_t d = target.Pixel(left + x, top + y);
            std::uint32_t v = 0;
            for (int k = 0; k < 3; ++k) {
                const unsigned sc = (s >> (8 * k)) & 0xFF, dc = (d >> (8 * k)) & 0xFF;
                // Blends each colour byte with straight alpha; adding 127 before dividing by 255
                // rounds to the nearest value. For a = 128, source 200 and target 100 that is
                // (25600 + 12700 + 127) / 255 = 150. With a = 255 the result is exactly the
                // source.
                v |= ((sc * a + dc * (255 - a) + 127) / 255) << (8 * k);
            }
            target.SetPixel(left + x, top + y, v);
        }
}

std::shared_ptr<Gdi::Bitmap> DrawArea(const Snapshot& s)
{
    const RECT& r = s.places.rect;
    auto surface = Gdi::CreateSurface(r.right - r.left, r.bottom - r.top);
    Gdi::FillSurface(*surface, RECT{0, 0, surface->width, surface->height}, Background());
    const int inset = (kCell - kIconSize) / 2;
    // The cells are in screen coordinates, so the area's own corner is subtracted to reach the
    // surface. An icon without an image keeps its square, filled with the background only.
    for (std::size_t i = 0; i < s.icons.size(); ++i)
        if (s.icons[i].hasImage)
            DrawIconImage(*surface, s.icons[i].image, s.places.cells[i].left - r.left + inset,
                          s.places.cells[i].top - r.top + inset);
    return surface;
}

SIZE TipTextSize(const std::wstring& text)
{
    // DT_CALCRECT only measures and does not draw, so a surface of one pixel is enough to get a
    // device context. The font and DT_NOPREFIX must match those in DrawTip, or the measured size
    // would not fit the text drawn there.
    auto probe = Gdi::CreateSurface(1, 1);
    HDC dc = Gdi::CreateSurfaceDC(probe, POINT{0, 0}, Gdi::Region(RECT{0, 0, 1, 1}), nullptr);
    HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    RECT bounds{0, 0, 0, 0};
    DrawText(dc, text.c_str(), static_cast<int>(text.size()), &bounds, DT_CALCRECT | DT_NOPREFIX);
    // The previous font goes back in before the device context is deleted, so that the stock font
    // is not left selected in it.
    SelectObject(dc, old);
    Gdi::DeleteSurfaceDC(dc);
    return SIZE{bounds.right - bounds.left, bounds.bottom - bounds.top};
}

// The tip as a tool tip: its text on the info colours in a thin frame.
std::shared_ptr<Gdi::Bitmap> DrawTip(const std::wstring& text)
{
    const SIZE size = TipTextSize(text);
    // Room for the padding on both sides: a text of 60 x 13 gives a tip of 66 x 19. The frame
    // takes the outermost pixel of the padding.
    const int width = size.cx + 2 * kTipPadding, height = size.cy + 2 * kTipPadding;
    auto surface = Gdi::CreateSurface(width, height);
    const RECT all{0, 0, width, height};
    HDC dc = Gdi::CreateSurfaceDC(surface, POINT{0, 0}, Gdi::Region(all), nullptr);
    FillRect(dc, &all, GetSysColorBrush(COLOR_INFOBK));
    FrameRect(dc, &all, GetSysColorBrush(COLOR_WINDOWFRAME));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_INFOTEXT));
    HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    RECT inside{kTipPadding, kTipPadding, width - kTipPadding, height - kTipPadding};
    DrawText(dc, text.c_str(), static_cast<int>(text.size()), &inside, DT_NOPREFIX);
    SelectObject(dc, old);
    Gdi::DeleteSurfaceDC(dc);
    return surface;
}

// Above the icon (below it when the area is at the top), kept on the monitor.
RECT TipRect(const Snapshot& s, int width, int height)
{
    const RECT& monitor = s.places.monitor;
    // Leaves a gap of 2 px: for an area starting at y = 1020 and a tip 19 high, top is 999 and the
    // tip ends at 1018.
    int top = s.places.rect.top - height - 2;
    if (top < monitor.top)
        top = s.places.rect.bottom + 2;
    // Starts at the hovered icon's left edge and is pushed left if it would pass the monitor's
    // right edge: at 1900 with a width of 80 on a monitor ending at 1920 it moves to 1840. The
    // left edge is checked last, so a tip wider than the monitor shows its beginning.
    int left = s.tipAnchor.left;
    if (left + width > monitor.right)
        left = monitor.right - width;
    if (left < monitor.left)
        left = monitor.left;
    return RECT{left, top, left + width, top + height};
}

// Works only on the copied snapshot, so it can run without the UI lock. With no shown icon the
// result keeps null pixels and empty rectangles, which RenderNotifyArea takes as nothing shown.
// The tip is made only for a text that is not empty.
BackendNotifyArea Draw(const Snapshot& s)
{
    BackendNotifyArea look;
    if (s.icons.empty())
        return look;
    look.rect = s.places.rect;
    look.pixels = DrawArea(s);
    if (!s.tip.empty()) {
        auto tip = DrawTip(s.tip);
        look.tipRect = TipRect(s, tip->width, tip->height);
        look.tipPixels = tip;
        look.tip = s.tip;
    }
    return look;
}

Ui::Test::Image ToImage(const Gdi::Bitmap& bitmap, const RECT& from)
{
    Ui::Test::Image image;
    // A rectangle with its edges reversed gives an empty image instead of a negative size.
    image.width = std::max<LONG>(0, from.right - from.left);
    image.height = std::max<LONG>(0, from.bottom - from.top);
    image.pixels.resize(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height));
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            image.pixels[static_cast<std::size_t>(y) * image.width + x] = bitmap.Pixel(from.left + x, from.top + y);
    return image;
}

// Tells the backend how the area looks now. Never with the UI lock; the lock
// here keeps the looks handed over in the order they were taken.
void Publish()
{
    Backend* backend = CurrentBackend();
    if (!backend || !backend->ShowsWindows())
        return;
    static auto* order = new std::mutex;
    // Taken before the UI lock and held until the backend has been told. If it were released after
    // the snapshot, a second thread could hand over a newer look first and the older one would
    // then stay on the display. The mutex is not recursive, so nothing called from
    // NotifyAreaChanged may enter Publish again on the same thread.
    std::lock_guard<std::mutex> serial(*order);
    Snapshot s;
    {
        UiLock lock;
        s = SnapshotLocked();
    }
    backend->NotifyAreaChanged(Draw(s));
}

// --- the mouse -------------------------------------------------------------

struct Callback {
    HWND owner = nullptr;
    UINT message = 0;
    UINT id = 0;
    UINT mouse = 0;
};

// Posts rather than sends, so the window's procedure does not run inside the mouse handling. It is
// called after the UI lock is released, with values copied under it.
void Deliver(const std::optional<Callback>& callback)
{
    if (callback)
        PostMessage(callback->owner, callback->message, callback->id, static_cast<LPARAM>(callback->mouse));
}

std::optional<Callback> CallbackLocked(const TrayIcon& icon, UINT mouse)
{
    if (!icon.hasCallback)
        return std::nullopt;
    return Callback{icon.key.owner, icon.callbackMessage, icon.key.id, mouse};
}

// How a left press is judged: Detect compares it with the previous press by icon and time, while
// Single and Double fix the outcome, so simulated clicks do not depend on how fast they follow one
// another.
enum class Press { Detect, Single, Double };

// Finds the icon under p, builds its callback under the UI lock, then lets go of the lock before
// it touches the foreground, posts the message or publishes. A press hides the tip wherever it
// lands, and the tip comes back with the next pointer move over an icon.
void Button(UINT button, bool down, POINT p, Press press)
{
    PointerOffWindows(p);
    std::optional<Callback> callback;
    bool tipHidden = false;
    bool foreignInFront = false;
    {
        UiLock lock;
        Area& area = TheArea();
        if (down && area.hovered) {
            area.hovered.reset();
            tipHidden = true;
        }
        const Places places = PlacesLocked();
        const int at = IconAtLocked(places, p);
        if (at >= 0) {
            const TrayIcon& icon = area.icons[places.icons[static_cast<std::size_t>(at)]];
            UINT mouse = 0;
            switch (button) {
            case VK_LBUTTON:
                mouse = WM_LBUTTONUP;
                if (down) {
                    const ULONGLONG now = GetTickCount64();
                    // A second press counts as double only on the same icon and within the double
                    // click time. For presses at 1000 and 1300 ms with a limit of 500 ms, the
                    // second one becomes WM_LBUTTONDBLCLK.
                    const bool twice = press == Press::Double ||
                                       (press == Press::Detect && area.lastPress == icon.key &&
                                        now - area.lastPressTick <= GetDoubleClickTime());
                    mouse = twice ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN;
                    // Forgotten after a double click, so a quick third press starts anew as a
                    // plain WM_LBUTTONDOWN instead of making a second double click.
                    area.lastPress = twice ? std::nullopt : std::optional<Key>(icon.key);
                    area.lastPressTick = now;
                }
                break;
            case VK_RBUTTON: mouse = down ? WM_RBUTTONDOWN : WM_RBUTTONUP; break;
            case VK_MBUTTON: mouse = down ? WM_MBUTTONDOWN : WM_MBUTTONUP; break;
            default: break;
            }
            // Another button leaves mouse at 0 and posts nothing.
            if (mouse)
                callback = CallbackLocked(icon, mouse);
            // Only noted here and acted on once the lock is released. The foreground must be
            // opened up before the callback is posted, because the window may call
            // SetForegroundWindow as soon as it handles the message.
            foreignInFront = ForeignForegroundLocked() != nullptr;
        }
    }
    // The user clicked one of ours: this process may take the foreground.
    if (foreignInFront)
        SetForeignForeground(true, false);
    Deliver(callback);
    if (tipHidden)
        Publish();
}

std::vector<TrayIcon>::iterator FindIconLocked(Area& area, const Key& key)
{
    return std::find_if(area.icons.begin(), area.icons.end(), [&](const TrayIcon& i) { return i.key == key; });
}

// Callers have to reject other messages first, since the default branch names everything else
// NIM_DELETE.
const char* MessageName(DWORD message)
{
    switch (message) {
    case NIM_ADD: return "NIM_ADD";
    case NIM_MODIFY: return "NIM_MODIFY";
    default: return "NIM_DELETE";
    }
}

} // namespace

// Posts WM_MOUSEMOVE to the icon under p at each call, but publishes only when the hovered icon
// changes. Moving within one icon therefore redraws nothing, while going from one icon to its
// neighbour or off the icons swaps or hides the tip.
void NotifyAreaPointerMoved(POINT p)
{
    PointerOffWindows(p);
    std::optional<Callback> callback;
    bool changed = false;
    {
        UiLock lock;
        Area& area = TheArea();
        const Places places = PlacesLocked();
        const int at = IconAtLocked(places, p);
        std::optional<Key> now;
        if (at >= 0) {
            const TrayIcon& icon = area.icons[places.icons[static_cast<std::size_t>(at)]];
            now = icon.key;
            callback = CallbackLocked(icon, WM_MOUSEMOVE);
        }
        changed = now != area.hovered;
        area.hovered = now;
    }
    Deliver(callback);
    if (changed)
        Publish();
}

void NotifyAreaButton(UINT button, bool down, POINT p) { Button(button, down, p, Press::Detect); }

void NotifyAreaPointerLeft()
{
    {
        UiLock lock;
        Area& area = TheArea();
        if (!area.hovered)
            return;
        area.hovered.reset();
    }
    Publish();
}

// The window's icons stay in the list, as the owner's NIM_DELETE must still find them; they merely
// drop out of the layout. The display is told only if the window had an icon at all.
void NotifyIconsWindowGone(HWND window)
{
    {
        UiLock lock;
        Area& area = TheArea();
        bool had = false;
        for (const TrayIcon& icon : area.icons)
            had = had || icon.key.owner == window;
        if (!had)
            return;
        if (area.hovered && area.hovered->owner == window)
            area.hovered.reset();
    }
    Publish();
}

} // namespace Ui::Detail

using namespace Ui::Detail;

// Checks the record and copies what it needs before taking the UI lock, then decides and applies
// the change under a single hold of it, so a refused call changes nothing. Logging and publishing
// follow once the lock is released.
BOOL Shell_NotifyIconW(DWORD message, PNOTIFYICONDATAW data)
{
    if (!data) {
        LOG4CXX_WARN(NotifyIconLog(), "Shell_NotifyIconW(): no record");
        return FALSE;
    }
    if (data->cbSize != sizeof(NOTIFYICONDATAW)) {
        LOG4CXX_WARN(NotifyIconLog(), "Shell_NotifyIconW(): cbSize " << data->cbSize << " is not "
                                                              << sizeof(NOTIFYICONDATAW));
        return FALSE;
    }
    if (message != NIM_ADD && message != NIM_MODIFY && message != NIM_DELETE) {
        LOG4CXX_WARN(NotifyIconLog(), "Shell_NotifyIconW(): unknown message " << message);
        return FALSE;
    }
    const Key key{data->hWnd, data->uID};
    // Deleting needs only the key, so the flags are ignored and a record left over from an earlier
    // call can be passed again.
    const UINT flags = message == NIM_DELETE ? 0 : data->uFlags;
    if (flags & ~kKnownFlags) {
        LOG4CXX_WARN(NotifyIconLog(), "Shell_NotifyIconW(): unknown flags 0x" << std::hex << (flags & ~kKnownFlags));
        return FALSE;
    }
    // What the record gives is copied now: the caller may free its icon.
    bool hasImage = false;
    Gdi::MaskedImage image;
    // NIF_ICON with a null handle is valid: hasImage stays false and the stored image is replaced
    // by an empty one below. A handle that is not null must name an icon.
    if ((flags & NIF_ICON) && data->hIcon) {
        const std::shared_ptr<Gdi::Icon> icon = Gdi::LookupIcon(data->hIcon);
        if (!icon) {
            LOG4CXX_WARN(NotifyIconLog(), "Shell_NotifyIconW(): " << MessageName(message) << " with a handle that is no icon");
            return FALSE;
        }
        image = icon->image.Scaled(kIconSize, kIconSize);
        hasImage = true;
    }
    std::wstring tip;
    // The length is bounded by the array, so a tip that fills all 128 characters without a
    // terminator is not read beyond it.
    if (flags & NIF_TIP)
        tip.assign(data->szTip, wcsnlen(data->szTip, kTipLength));
    const UINT callbackMessage = data->uCallbackMessage;

    const char* refused = nullptr;
    {
        UiLock lock;
        Area& area = TheArea();
        // The order of the tests matters: once none of them applies, the iterator points at an
        // existing icon for NIM_MODIFY and NIM_DELETE, and is the end only for NIM_ADD. The window
        // is not checked for a delete, which allows removing the icon of a destroyed window.
        auto it = FindIconLocked(area, key);
        if (area.refusing)
            refused = "the notification area refuses";
        else if (message != NIM_DELETE && !OwnWindowLocked(key.owner))
            refused = "no window of this process";
        else if (message == NIM_ADD && it != area.icons.end())
            refused = "the icon is already there";
        else if (message != NIM_ADD && it == area.icons.end())
            refused = "no such icon";
        if (!refused) {
            if (message == NIM_DELETE) {
                area.icons.erase(it);
                if (area.hovered == key)
                    area.hovered.reset();
                if (area.lastPress == key)
                    area.lastPress.reset();
            } else {
                if (message == NIM_ADD) {
                    area.icons.push_back(TrayIcon{});
                    area.icons.back().key = key;
                    // Adding to the vector may move its elements, so the iterator found earlier is
                    // replaced before the shared code below uses it.
                    it = std::prev(area.icons.end());
                }
                // Fields whose flag is missing keep their value, which for a newly added icon is
                // the default: no callback, no image and an empty tip.
                if (flags & NIF_MESSAGE) {
                    it->hasCallback = true;
                    it->callbackMessage = callbackMessage;
                }
                if (flags & NIF_ICON) {
                    it->hasImage = hasImage;
                    it->image = std::move(image);
                }
                if (flags & NIF_TIP)
                    it->tip = std::move(tip);
            }
        }
    }
    if (refused) {
        LOG4CXX_WARN(NotifyIconLog(), "Shell_NotifyIconW(): " << MessageName(message) << " of icon " << key.id << ": "
                                                       << refused);
        return FALSE;
    }
    LOG4CXX_DEBUG(NotifyIconLog(), "Shell_NotifyIconW(): " << MessageName(message) << " of icon " << key.id);
    Publish();
    return TRUE;
}

namespace Ui::Test {

std::vector<NotifyIcon> NotifyIcons()
{
    Snapshot s;
    std::vector<TrayIcon> all;
    {
        // Both copies are made under one lock, so the shown icons and the full list describe the
        // same moment. The list also has icons whose window is gone; they find no match below and
        // keep shown at false.
        UiLock lock;
        s = SnapshotLocked();
        all = TheArea().icons;
    }
    std::vector<NotifyIcon> result;
    for (const TrayIcon& icon : all) {
        NotifyIcon out;
        out.owner = icon.key.owner;
        out.id = icon.key.id;
        out.hasCallback = icon.hasCallback;
        out.callbackMessage = icon.callbackMessage;
        out.tip = icon.tip;
        for (std::size_t i = 0; i < s.icons.size(); ++i)
            if (s.icons[i].key == icon.key) {
                out.shown = true;
                out.rect = s.places.cells[i];
            }
        if (icon.hasImage) {
            // As the area draws it, on a square of its own when not shown.
            auto square = Gdi::CreateSurface(kIconSize, kIconSize);
            Gdi::FillSurface(*square, RECT{0, 0, kIconSize, kIconSize}, Background());
            DrawIconImage(*square, icon.image, 0, 0);
            out.icon = ToImage(*square, RECT{0, 0, kIconSize, kIconSize});
        }
        result.push_back(std::move(out));
    }
    return result;
}

NotifyAreaPicture RenderNotifyArea()
{
    Snapshot s;
    {
        UiLock lock;
        s = SnapshotLocked();
    }
    const BackendNotifyArea look = Draw(s);
    NotifyAreaPicture picture;
    if (!look.pixels)
        return picture;
    picture.rect = look.rect;
    picture.pixels = ToImage(*look.pixels, RECT{0, 0, look.pixels->width, look.pixels->height});
    if (look.tipPixels) {
        picture.tipRect = look.tipRect;
        picture.tip = ToImage(*look.tipPixels, RECT{0, 0, look.tipPixels->width, look.tipPixels->height});
        picture.tipText = look.tip;
    }
    return picture;
}

bool ClickNotifyIcon(HWND owner, UINT id, NotifyIconMouse mouse)
{
    // The place is looked up under the lock and the lock is released before the mouse calls, which
    // take it themselves and may publish.
    POINT centre{};
    {
        UiLock lock;
        const Places places = PlacesLocked();
        const int at = PlaceOfLocked(places, Key{owner, id});
        if (at < 0)
            return false;
        const RECT& cell = places.cells[static_cast<std::size_t>(at)];
        centre = POINT{(cell.left + cell.right) / 2, (cell.top + cell.bottom) / 2};
    }
    switch (mouse) {
    case NotifyIconMouse::Hover: NotifyAreaPointerMoved(centre); break;
    case NotifyIconMouse::LeftClick:
        Button(VK_LBUTTON, true, centre, Press::Single);
        Button(VK_LBUTTON, false, centre, Press::Single);
        break;
    case NotifyIconMouse::RightClick:
        Button(VK_RBUTTON, true, centre, Press::Single);
        Button(VK_RBUTTON, false, centre, Press::Single);
        break;
    case NotifyIconMouse::DoubleClick:
        Button(VK_LBUTTON, true, centre, Press::Single);
        Button(VK_LBUTTON, false, centre, Press::Single);
        // Only this press is marked Double. The release after it is an ordinary WM_LBUTTONUP, as a
        // button going up is the same for both kinds of click.
        Button(VK_LBUTTON, true, centre, Press::Double);
        Button(VK_LBUTTON, false, centre, Press::Single);
        break;
    }
    return true;
}

void RestartShell()
{
    {
        UiLock lock;
        Area& area = TheArea();
        area.icons.clear();
        // Cleared along with the icons, or an icon added again under the same key would show its
        // tip without the pointer on it, or turn its first press into a double click. The refusing
        // switch is left as it is.
        area.hovered.reset();
        area.lastPress.reset();
    }
    Publish();
    LOG4CXX_DEBUG(NotifyIconLog(), "RestartShell(): the icons are gone; telling every window");
    // Posted after the list is empty, so a window that adds its icon again on this message is not
    // refused because the icon is already there.
    PostMessage(HWND_BROADCAST, RegisterWindowMessage(L"TaskbarCreated"), 0, 0);
}

void SetNotificationAreaRefusing(bool refusing)
{
    UiLock lock;
    TheArea().refusing = refusing;
}

} // namespace Ui::Test
