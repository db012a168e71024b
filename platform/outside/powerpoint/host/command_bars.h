#pragma once
// The host's command bars: the bars of the run and their controls.

#include "platform/outside/powerpoint/powerpoint.h"

#include <string>
#include <vector>

namespace PowerPointHost {

// What the strip reads of a control.
struct BarControl {
    LONG type = 1;
    bool temporary = false;
    std::wstring caption, tooltip, tag;
    bool visible = true;
    bool enabled = true;
    LONG width = 0;
    LONG style = 0;
    LONG faceId = 0;
    LONG state = 0;
    HBITMAP picture = nullptr;
    HBITMAP mask = nullptr;
    RECT placed{}; // in the main window's client area; empty when not shown

    virtual void Click() = 0;      // fires Click to the control's sinks
    virtual std::wstring Label() const { return caption; }
    virtual void Disconnect() = 0; // drops the control's sinks

protected:
    ~BarControl() = default;
};

struct BarData {
    struct Entry {
        CComPtr<IUnknown> object;
        BarControl* control;
    };
    std::wstring name;
    LONG left = 0, top = 0, position = 1, rowIndex = 0, protection = 0;
    bool visible = false;
    bool enabled = true;
    bool temporary = false;
    std::vector<Entry> controls;

    void Disconnect();
};

HRESULT CreateCommandBars(Office::CommandBars** bars);
// Drops every control's sinks (the host shutting down).
void DisconnectCommandBars();
// A real click on a bar's control (1-based) as the main window shows it;
// false when the bar, the control or its box is not there.
bool ClickControl(const std::wstring& barName, LONG index);

} // namespace PowerPointHost
