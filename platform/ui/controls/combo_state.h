#pragma once
// The "ComboBox" control's state, shared with its drop-down list window
// "ComboLBox" (internal).

#include "platform/ui/controls/control_common.h"

#include <string>
#include <vector>

namespace Ui::Controls {

struct ComboItem {
    std::wstring text;
    LPARAM data = 0;
};

struct ComboState {
    std::vector<ComboItem> items;
    int selected = -1;
    int hot = -1;              // highlighted in the open list
    int topIndex = 0;          // first item shown in the list
    HFONT font = nullptr;
    bool focused = false;
    bool dropped = false;
    bool pressedInList = false;
    bool settingEditText = false;
    int droppedHeight = 0;     // the window height the template asked for
    int itemHeight = 0;        // 0: from the font
    int fieldHeight = 0;       // 0: from the item height
    int minVisible = 30;
    int droppedWidth = 0;
    bool extendedUI = false;
    HWND edit = nullptr;       // CBS_DROPDOWN and CBS_SIMPLE
    HWND list = nullptr;       // the drop-down list, made at the first drop
    WNDPROC editProc = nullptr;
};

constexpr int kComboButtonWidth = 17;
constexpr int kComboEditId = 1001;

inline DWORD ComboType(DWORD style) { return style & 0x3u; }
int ComboItemHeight(const ComboState& state);
int ComboFieldHeight(const ComboState& state);
// Items the open list shows at once.
int ComboVisibleItems(const ComboState& state);

// The drop-down list window.
ATOM RegisterComboListClass();
HWND CreateComboList(HWND combo);
// The item under a client point of the list, -1 outside the items.
int ComboListItemAt(HWND list, const ComboState& state, POINT point);

} // namespace Ui::Controls
