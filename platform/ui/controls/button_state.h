#pragma once
// The "Button" control's state and drawing (internal).

#include "platform/ui/controls/control_common.h"

namespace Ui::Controls {

struct ButtonState {
    UINT check = BST_UNCHECKED;
    bool pushed = false;     // drawn pressed (BST_PUSHED)
    bool focused = false;
    bool tracking = false;   // the left button went down on it
    bool spaceDown = false;
    HFONT font = nullptr;
    HANDLE image = nullptr;  // BM_SETIMAGE
};

// The button kind in the style's low four bits.
inline DWORD ButtonType(DWORD style) { return style & BS_TYPEMASK; }
inline bool IsPushType(DWORD type)
{
    return type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON || type == BS_PUSHBOX || type == BS_USERBUTTON ||
           type == BS_SPLITBUTTON || type == BS_DEFSPLITBUTTON || type == BS_COMMANDLINK || type == BS_DEFCOMMANDLINK;
}
inline bool IsCheckType(DWORD type)
{
    return type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_3STATE || type == BS_AUTO3STATE;
}
inline bool IsRadioType(DWORD type) { return type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON; }

// Paints the whole button into dc (the window's client DC or a paint DC).
void PaintButton(HWND window, const ButtonState& state, HDC dc);
// An owner-drawn button's WM_DRAWITEM to its parent with the given action.
void DrawOwnerButton(HWND window, const ButtonState& state, HDC dc, UINT action);

} // namespace Ui::Controls
