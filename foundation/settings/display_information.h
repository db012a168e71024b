#pragma once
// The monitors as the settings ask about them: their rectangles in desktop
// coordinates and the rectangle that encloses them all.
//
// The display information comes from one factory: the system's monitors
// (COvantaDisplayInformation) in programs that link foundation_settings_ui,
// else one 1920x1080 monitor at the origin; tests may install their own.

#include "platform/gdi/gdi_types.h"

#include <functional>
#include <memory>
#include <vector>

class IDisplayInformation {
public:
    virtual ~IDisplayInformation() = default;
    virtual void GetMonitorRects(std::vector<RECT>& rects) = 0;
    virtual void ToVirtualScreenOrigin(std::vector<RECT>& rects) = 0;
    virtual void FromVirtualScreenOrigin(RECT& rect) = 0;
    virtual int GetVirtualScreenWidth() = 0;
    virtual int GetVirtualScreenHeight() = 0;
};

// A fixed set of monitors; the virtual screen is their union with the origin.
class CFixedDisplayInformation : public IDisplayInformation {
public:
    explicit CFixedDisplayInformation(std::vector<RECT> monitors);
    void GetMonitorRects(std::vector<RECT>& rects) override;
    void ToVirtualScreenOrigin(std::vector<RECT>& rects) override;
    void FromVirtualScreenOrigin(RECT& rect) override;
    int GetVirtualScreenWidth() override;
    int GetVirtualScreenHeight() override;

private:
    std::vector<RECT> m_monitors;
    RECT m_virtualScreen{};
};

// In foundation_settings_ui. The monitors of the system's monitor list, enumerated afresh on each
// GetMonitorRects; the virtual screen is their union with the origin.
class COvantaDisplayInformation : public IDisplayInformation {
public:
    void GetMonitorRects(std::vector<RECT>& rects) override;
    void ToVirtualScreenOrigin(std::vector<RECT>& rects) override;
    void FromVirtualScreenOrigin(RECT& rect) override;
    int GetVirtualScreenWidth() override;
    int GetVirtualScreenHeight() override;

private:
    void EnsureValid();

    RECT m_virtualScreen{};
    bool m_valid = false;
};

// Moves a rectangle by the virtual screen's top-left corner: towards the
// origin (sign -1) or back from it (sign +1).
void ShiftByVirtualScreen(RECT& rect, const RECT& virtualScreen, int sign);

using DisplayInformationFactory = std::function<std::unique_ptr<IDisplayInformation>()>;

// A new display information from the current factory.
std::unique_ptr<IDisplayInformation> CreateDisplayInformation();
// Replaces the factory; an empty one restores the built-in one.
void SetDisplayInformationFactory(DisplayInformationFactory factory);
// The built-in factory, which foundation_settings_ui sets when it loads.
void SetBuiltInDisplayInformationFactory(DisplayInformationFactory factory);
// Makes COvantaDisplayInformation the built-in display information
// (foundation_settings_ui).
void InstallSystemDisplayInformation();

// Each asks for the monitors afresh; false for no display information.
bool HasMultipleMonitors(IDisplayInformation* information);
// 0 <= index < the number of monitors.
bool IsValidMonitorIndex(IDisplayInformation* information, int index);
// In foundation_settings_ui: the rectangle of monitor index; all zero for an
// invalid index.
RECT GetMonitorRectAt(IDisplayInformation* information, int index);
// All zero without monitors; monitor index when valid, else monitor 0.
RECT GetMonitorRectOrFirst(IDisplayInformation* information, int index);
// Deletes the owned display information, if any.
void DeleteDisplayInformation(std::unique_ptr<IDisplayInformation>& holder);
