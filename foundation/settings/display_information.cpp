/*
 * Supplies the monitor layout and picks who provides it. CreateDisplayInformation asks the
 * installed factory first, then the built-in one, and falls back to a single fixed monitor. Both
 * factories are shared by the whole process and guarded by g_factoryLock; they are copied under it
 * and called after it is released.
 */
#include "foundation/settings/display_information.h"

#include <algorithm>
#include <mutex>

namespace {

std::mutex g_factoryLock;

// Made on first use, so it exists even for a caller that runs during static initialization, and
// never destroyed. Callers hold g_factoryLock.
DisplayInformationFactory& Factory()
{
    static DisplayInformationFactory* factory = new DisplayInformationFactory;
    return *factory;
}

// Returns a reference to shared state, so the caller must hold g_factoryLock for as long as it
// uses it.
DisplayInformationFactory& BuiltInFactoryLocked()
{
    static DisplayInformationFactory* factory = new DisplayInformationFactory;
    return *factory;
}

DisplayInformationFactory BuiltInFactory()
{
    std::lock_guard lock(g_factoryLock);
    return BuiltInFactoryLocked();
}

} // namespace

void SetBuiltInDisplayInformationFactory(DisplayInformationFactory factory)
{
    std::lock_guard lock(g_factoryLock);
    BuiltInFactoryLocked() = std::move(factory);
}

CFixedDisplayInformation::CFixedDisplayInformation(std::vector<RECT> monitors) : m_monitors(std::move(monitors))
{
    // The virtual screen starts as all zeros, so the origin always belongs to it. Monitors
    // spanning -1920 to 0 and 0 to 1920 give a width of 3840.
    for (const RECT& r : m_monitors) {
        m_virtualScreen.left = std::min(m_virtualScreen.left, r.left);
        m_virtualScreen.top = std::min(m_virtualScreen.top, r.top);
        m_virtualScreen.right = std::max(m_virtualScreen.right, r.right);
        m_virtualScreen.bottom = std::max(m_virtualScreen.bottom, r.bottom);
    }
}

void CFixedDisplayInformation::GetMonitorRects(std::vector<RECT>& rects)
{
    rects = m_monitors;
}

// With a virtual screen starting at left -1920 and sign -1, a rectangle from -1920 to 0 moves to 0
// to 1920; sign 1 reverses it. The size stays the same.
void ShiftByVirtualScreen(RECT& rect, const RECT& virtualScreen, int sign)
{
    rect.left += sign * virtualScreen.left;
    rect.right += sign * virtualScreen.left;
    rect.top += sign * virtualScreen.top;
    rect.bottom += sign * virtualScreen.top;
}

void CFixedDisplayInformation::ToVirtualScreenOrigin(std::vector<RECT>& rects)
{
    for (RECT& r : rects)
        ShiftByVirtualScreen(r, m_virtualScreen, -1);
}

void CFixedDisplayInformation::FromVirtualScreenOrigin(RECT& rect) { ShiftByVirtualScreen(rect, m_virtualScreen, 1); }

int CFixedDisplayInformation::GetVirtualScreenWidth()
{
    return m_virtualScreen.right - m_virtualScreen.left;
}

int CFixedDisplayInformation::GetVirtualScreenHeight()
{
    return m_virtualScreen.bottom - m_virtualScreen.top;
}

std::unique_ptr<IDisplayInformation> CreateDisplayInformation()
{
    DisplayInformationFactory factory;
    {
        // The lock ends with this block: BuiltInFactory below takes the same mutex, which is not
        // re-entrant, and a factory may itself call one of the setters.
        std::lock_guard lock(g_factoryLock);
        factory = Factory();
    }
    if (factory)
        return factory();
    if (DisplayInformationFactory builtIn = BuiltInFactory())
        return builtIn();
    return std::make_unique<CFixedDisplayInformation>(std::vector<RECT>{RECT{0, 0, 1920, 1080}});
}

void SetDisplayInformationFactory(DisplayInformationFactory factory)
{
    std::lock_guard lock(g_factoryLock);
    Factory() = std::move(factory);
}

bool HasMultipleMonitors(IDisplayInformation* information)
{
    if (!information)
        return false;
    std::vector<RECT> rects;
    information->GetMonitorRects(rects);
    return rects.size() >= 2;
}

bool IsValidMonitorIndex(IDisplayInformation* information, int index)
{
    if (!information || index < 0)
        return false;
    std::vector<RECT> rects;
    information->GetMonitorRects(rects);
    return static_cast<std::size_t>(index) < rects.size();
}
