// Monitors: the simulated set, MonitorFrom*, GetMonitorInfo, enumeration and DPI.

#include "platform/ui/monitors.h"

#include "platform/gdi/rect.h"
#include "platform/ui/backend.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/monitor_provider.h"
#include "platform/ui/monitors_internal.h"
#include "platform/ui/sys_colors.h"
#include "platform/ui/window.h"
#include "platform/win32/errors.h"
#include "platform/win32/module.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cwchar>
#include <log4cxx/logger.h>
#include <mutex>

namespace Ui::Detail {
namespace {

// The mutex guards the list and both flags. The flags record who supplied the list: while either
// is true, MonitorProviderChanged leaves the set alone.
struct MonitorSet {
    std::mutex mutex;
    std::vector<Ui::Test::MonitorLayout> monitors;
    bool fromDisplay = false;   // the X display's monitors
    bool fromTest = false;      // Ui::Test::SetMonitors's
};

// The provider has a lock of its own, so it can be copied out without touching the monitor set's
// lock.
struct ProviderSlot {
    std::mutex mutex;
    Ui::MonitorProvider provider;

    static ProviderSlot& Get()
    {
        static auto* slot = new ProviderSlot;
        return *slot;
    }
};

// Copies the function under the lock and calls it after the lock is released, so a provider that
// registers another one from inside the call does not deadlock. Without a function the result is
// empty, which callers read as "no monitors offered".
std::vector<Ui::BackendMonitor> ProvidedMonitors()
{
    std::function<std::vector<Ui::BackendMonitor>()> monitors;
    {
        ProviderSlot& p = ProviderSlot::Get();
        std::lock_guard<std::mutex> lock(p.mutex);
        monitors = p.provider.monitors;
    }
    return monitors ? monitors() : std::vector<Ui::BackendMonitor>{};
}

Ui::Test::MonitorLayout DefaultMonitor()
{
    Ui::Test::MonitorLayout m;
    m.rect = RECT{0, 0, 1920, 1080};
    m.work = RECT{0, 0, 1920, 1040};
    m.dpi = 96;
    m.primary = true;
    return m;
}

// A DPI of 0 means unknown here and becomes 96. Left at 0, it would make ReplaceMonitors refuse
// the whole set.
std::vector<Ui::Test::MonitorLayout> FromBackend(const std::vector<Ui::BackendMonitor>& monitors)
{
    std::vector<Ui::Test::MonitorLayout> set;
    for (const Ui::BackendMonitor& m : monitors)
        set.push_back(Ui::Test::MonitorLayout{m.rect, m.work, m.dpi ? m.dpi : 96, m.primary});
    return set;
}

// The display's monitors when the backend reports them, else the simulated default.
MonitorSet& TheSet()
{
    // Built once, at first use: the backend's monitors, then the provider's, then the default one,
    // so the list starts with at least one entry. The provider runs while this static is still
    // being initialised and must not ask for the monitors itself from that call.
    static auto* set = [] {
        auto* s = new MonitorSet;
        Ui::Backend* backend = Ui::CurrentBackend();
        if (backend)
            s->monitors = FromBackend(backend->Monitors());
        s->fromDisplay = !s->monitors.empty();
        if (s->monitors.empty())
            s->monitors = FromBackend(ProvidedMonitors());
        if (s->monitors.empty())
            s->monitors.push_back(DefaultMonitor());
        return s;
    }();
    return *set;
}

bool ShownOnDisplay()
{
    Ui::Backend* backend = Ui::CurrentBackend();
    return backend && backend->ShowsWindows();
}

log4cxx::LoggerPtr MonitorsLog() { return log4cxx::Logger::getLogger("Ui.Monitors"); }

// Sends WM_DISPLAYCHANGE, with the primary monitor's size, to every top-level window.
void BroadcastDisplayChange()
{
    // Takes the set's lock through MonitorsSnapshot, so callers must have released it first. For a
    // 1920 x 1080 primary, lParam carries 1920 in the low word and 1080 in the high word; wParam
    // is the colour depth in bits.
    const RECT primary = [] {
        for (const auto& m : MonitorsSnapshot())
            if (m.primary)
                return m.rect;
        return RECT{0, 0, 0, 0};
    }();
    SendNotifyMessage(HWND_BROADCAST, WM_DISPLAYCHANGE, 32,
                      MAKELPARAM(static_cast<WORD>(primary.right - primary.left), static_cast<WORD>(primary.bottom - primary.top)));
}

// Handles are 1-based indexes into the set, offset so they are never small.
constexpr ULONG_PTR kMonitorBase = 0x10000;

// Index 0 becomes 0x10001 and index 1 becomes 0x10002. A handle names a position and not a
// particular monitor, so after the set changes it refers to whatever stands at that position.
HMONITOR HandleOf(std::size_t index) { return reinterpret_cast<HMONITOR>(kMonitorBase + index + 1); }

// Undoes HandleOf. Null and other values up to the base are refused before the subtraction, which
// would otherwise wrap around to a huge index. A handle past the end of the present set is refused
// too, but the index has been written by then, so callers use it only on true.
bool IndexOf(HMONITOR monitor, std::size_t* index)
{
    const auto value = reinterpret_cast<ULONG_PTR>(monitor);
    if (value <= kMonitorBase)
        return false;
    *index = value - kMonitorBase - 1;
    return *index < MonitorsSnapshot().size();
}

std::size_t PrimaryIndex(const std::vector<Ui::Test::MonitorLayout>& set)
{
    for (std::size_t i = 0; i < set.size(); ++i)
        if (set[i].primary)
            return i;
    return 0;
}

// Squared distance from the point to the nearest pixel of the rectangle, 0 when inside. Right and
// bottom are exclusive, hence the + 1: with right at 1920, x = 1919 gives 0 and x = 1920 gives 1.
// Squares are enough for comparing, and 64 bits keep them from overflowing.
long long Distance(const RECT& r, POINT p)
{
    const long long dx = p.x < r.left ? r.left - p.x : p.x >= r.right ? p.x - r.right + 1 : 0;
    const long long dy = p.y < r.top ? r.top - p.y : p.y >= r.bottom ? p.y - r.bottom + 1 : 0;
    return dx * dx + dy * dy;
}

// Picks the monitor with the largest overlap; on a tie the earlier one in the set wins, because
// only a strictly larger area replaces it. An index equal to the set's size stands for "none yet",
// and only then do the flags decide.
HMONITOR FromRect(const RECT& rect, DWORD flags)
{
    const auto set = MonitorsSnapshot();
    long long bestArea = 0;
    std::size_t best = set.size();
    for (std::size_t i = 0; i < set.size(); ++i) {
        RECT overlap;
        if (IntersectRect(&overlap, &rect, &set[i].rect)) {
            const long long area =
                static_cast<long long>(overlap.right - overlap.left) * (overlap.bottom - overlap.top);
            if (area > bestArea) {
                bestArea = area;
                best = i;
            }
        }
    }
    if (best < set.size())
        return HandleOf(best);
    if (flags == MONITOR_DEFAULTTOPRIMARY)
        return HandleOf(PrimaryIndex(set));
    if (flags == MONITOR_DEFAULTTONEAREST) {
        // With no overlap, nearness is measured from the rectangle's centre and not from its
        // edges.
        const POINT centre{rect.left + (rect.right - rect.left) / 2, rect.top + (rect.bottom - rect.top) / 2};
        long long nearest = LLONG_MAX;
        for (std::size_t i = 0; i < set.size(); ++i) {
            const long long d = Distance(set[i].rect, centre);
            if (d < nearest) {
                nearest = d;
                best = i;
            }
        }
        return HandleOf(best);
    }
    return nullptr;
}

HRESULT ShcoreGetDpiForMonitor(HMONITOR monitor, MONITOR_DPI_TYPE type, UINT* x, UINT* y)
{
    return GetDpiForMonitor(monitor, type, x, y);
}

// The variable exists for its initialiser, which registers the exports during static
// initialisation, so a lookup by module and function name can find them without any set-up call.
[[maybe_unused]] const bool g_registered = [] {
    Win32::RegisterModuleExports(L"Shcore.dll",
                                 {{"GetDpiForMonitor", reinterpret_cast<void*>(&ShcoreGetDpiForMonitor)}});
    Win32::RegisterModuleExports(L"User32.dll", {{"GetDpiForWindow", reinterpret_cast<void*>(&GetDpiForWindow)},
                                                 {"GetDpiForSystem", reinterpret_cast<void*>(&GetDpiForSystem)}});
    return true;
}();

} // namespace

// Returns a copy, so callers can walk the monitors or call back into other code without holding
// the lock, and a change made meanwhile does not disturb them.
std::vector<Ui::Test::MonitorLayout> MonitorsSnapshot()
{
    MonitorSet& s = TheSet();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.monitors;
}

RECT VirtualScreen()
{
    const auto set = MonitorsSnapshot();
    // Needs a set that is not empty, which TheSet and ReplaceMonitors both keep. Monitors at
    // -1600..0 and 0..1920 give a virtual screen from -1600 to 1920.
    RECT r = set.front().rect;
    for (const auto& m : set)
        UnionRect(&r, &r, &m.rect);
    return r;
}

// Works on a copy and takes the lock only to store it, so a refused set changes nothing. An empty
// input asks for the fallback; the recursive call always passes a non-empty list, so it goes one
// level deep at most. The fromDisplay and fromTest flags are left to the callers.
bool ReplaceMonitors(const std::vector<Ui::Test::MonitorLayout>& input)
{
    if (input.empty()) {
        // The provider's set when there is one, else the default monitor.
        const auto provided = FromBackend(ProvidedMonitors());
        if (!provided.empty())
            return ReplaceMonitors(provided);
    }
    std::vector<Ui::Test::MonitorLayout> set = input.empty() ? std::vector{DefaultMonitor()} : input;
    bool primary = false;
    for (auto& m : set) {
        // One bad entry refuses the whole set, even when the others are good.
        if (IsRectEmpty(&m.rect) || m.dpi == 0)
            return false;
        if (IsRectEmpty(&m.work))
            m.work = m.rect;
        if (m.primary && primary)
            m.primary = false;   // one primary only
        primary = primary || m.primary;
    }
    // Together with the loop above this leaves exactly one primary: of two marked ones the first
    // keeps the mark, and with none marked the first monitor gets it.
    if (!primary)
        set.front().primary = true;
    MonitorSet& s = TheSet();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.monitors = std::move(set);
    return true;
}

// The set is stored first, then marked as the display's, and the broadcast comes last with the
// lock released, because it reads the set again.
void DisplayMonitorsChanged(const std::vector<Ui::BackendMonitor>& monitors)
{
    if (!ReplaceMonitors(FromBackend(monitors)))
        return;
    {
        MonitorSet& s = TheSet();
        std::lock_guard<std::mutex> lock(s.mutex);
        s.fromDisplay = true;
    }
    BroadcastDisplayChange();
}

// The painter is copied out and called without the lock, as in ProvidedMonitors. With no painter
// registered the answer is false.
bool PaintProvidedMonitor(const RECT& monitor, const RECT& part, std::uint32_t* pixels, int stride)
{
    std::function<bool(const RECT&, const RECT&, std::uint32_t*, int)> paint;
    {
        ProviderSlot& p = ProviderSlot::Get();
        std::lock_guard<std::mutex> lock(p.mutex);
        paint = p.provider.paint;
    }
    return paint && paint(monitor, part, pixels, stride);
}

} // namespace Ui::Detail

using namespace Ui::Detail;

HMONITOR MonitorFromPoint(POINT point, DWORD flags)
{
    // The point becomes a rectangle of one pixel, because an empty one would overlap no monitor.
    // The point (1919, 0) then lies on a monitor that ends at 1920, and (1920, 0) does not.
    const RECT r{point.x, point.y, point.x + 1, point.y + 1};
    return FromRect(r, flags);
}

HMONITOR MonitorFromRect(LPCRECT rect, DWORD flags)
{
    if (!rect) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // An empty rectangle has no area to compare, so its top left pixel stands for it.
    if (IsRectEmpty(rect)) {
        const RECT r{rect->left, rect->top, rect->left + 1, rect->top + 1};
        return FromRect(r, flags);
    }
    return FromRect(*rect, flags);
}

HMONITOR MonitorFromWindow(HWND window, DWORD flags)
{
    RECT r;
    if (!GetWindowRect(window, &r))
        return flags == MONITOR_DEFAULTTONULL ? nullptr : FromRect(RECT{-100000, -100000, -99999, -99999}, flags);
    return MonitorFromRect(&r, flags);
}

BOOL GetMonitorInfo(HMONITOR monitor, LPMONITORINFO info)
{
    std::size_t index;
    if (!info || !IndexOf(monitor, &index) ||
        (info->cbSize != sizeof(MONITORINFO) && info->cbSize != sizeof(MONITORINFOEXW))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const auto set = MonitorsSnapshot();
    const auto& m = set[index];
    info->rcMonitor = m.rect;
    info->rcWork = m.work;
    info->dwFlags = m.primary ? MONITORINFOF_PRIMARY : 0;
    // The device name is written only when the caller's cbSize says the larger structure is there;
    // with the smaller one it would run past the caller's memory. Names count from 1, so index 0
    // is DISPLAY1.
    if (info->cbSize == sizeof(MONITORINFOEXW))
        std::swprintf(static_cast<MONITORINFOEXW*>(info)->szDevice, CCHDEVICENAME, L"\\\\.\\DISPLAY%u",
                      static_cast<unsigned>(index + 1));
    return TRUE;
}

BOOL EnumDisplayMonitors(HDC, LPCRECT clip, MONITORENUMPROC callback, LPARAM data)
{
    if (!callback)
        return FALSE;
    const auto set = MonitorsSnapshot();
    for (std::size_t i = 0; i < set.size(); ++i) {
        RECT r = set[i].rect;
        // Monitors outside the clip are skipped without a call. For the others r has been cut to
        // the shared part, and the handle still comes from the position in the full set.
        if (clip && !IntersectRect(&r, &r, clip))
            continue;
        if (!callback(HandleOf(i), nullptr, &r, data))
            return TRUE;
    }
    return TRUE;
}

HRESULT GetDpiForMonitor(HMONITOR monitor, MONITOR_DPI_TYPE type, UINT* dpiX, UINT* dpiY)
{
    std::size_t index;
    // The type is checked for range only. The set holds one DPI for each monitor, so each valid
    // type gets the same value in both directions.
    if (!IndexOf(monitor, &index) || !dpiX || !dpiY || type < MDT_EFFECTIVE_DPI || type > MDT_RAW_DPI)
        return E_INVALIDARG;
    const auto set = MonitorsSnapshot();
    *dpiX = *dpiY = set[index].dpi;
    return S_OK;
}

UINT GetDpiForWindow(HWND window)
{
    if (!IsWindow(window)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    return 96;   // the processes are not per-monitor aware: everything is 96 DPI
}

UINT GetDpiForSystem() { return 96; }

namespace Ui {

// Only stores the provider. A set that already exists keeps its monitors until
// MonitorProviderChanged is called.
void SetMonitorProvider(MonitorProvider provider)
{
    ProviderSlot& p = ProviderSlot::Get();
    std::lock_guard<std::mutex> lock(p.mutex);
    p.provider = std::move(provider);
}

void MonitorProviderChanged()
{
    {
        MonitorSet& s = TheSet();
        std::lock_guard<std::mutex> lock(s.mutex);
        // The flags are read in a block of their own, since ReplaceMonitors below takes the same
        // lock, which is not recursive.
        if (s.fromDisplay || s.fromTest)
            return;
    }
    const auto provided = FromBackend(ProvidedMonitors());
    if (!ReplaceMonitors(provided))
        return;
    BroadcastDisplayChange();
}

} // namespace Ui

namespace Ui::Test {

void SetMonitors(const std::vector<MonitorLayout>& monitors)
{
    if (ShownOnDisplay()) {
        LOG4CXX_WARN(MonitorsLog(), "SetMonitors(): the monitors are the display's; nothing changed");
        return;
    }
    if (!ReplaceMonitors(monitors))
        return;
    {
        MonitorSet& s = TheSet();
        std::lock_guard<std::mutex> lock(s.mutex);
        // An empty list puts the provider's or default set back and also clears the flag, so later
        // provider changes count again.
        s.fromTest = !monitors.empty();
    }
    BroadcastDisplayChange();
}

} // namespace Ui::Test
