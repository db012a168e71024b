#pragma once
// The "Edit" control's state, geometry and drawing (internal).

#include "platform/ui/controls/control_common.h"
#include "platform/ui/controls/edit_model.h"

namespace Ui::Controls {

struct EditState {
    EditModel model;
    HFONT font = nullptr;
    bool focused = false;
    bool tracking = false;
    wchar_t passwordChar = 0;     // 0: not a password edit
    std::wstring cue;             // EM_SETCUEBANNER
    bool cueWhenFocused = false;
    int leftMargin = 1;
    int rightMargin = 1;
    int scrollX = 0;              // pixels scrolled to the left
    int firstLine = 0;            // first visible line of a multi-line edit
};

// The text as shown (password characters for a password edit).
std::wstring DisplayText(const EditState& state);
// Lays the lines out for the window's current width and font.
void LayoutEdit(HWND window, EditState& state);
int EditLineHeight(const EditState& state);
// Client position of a character's left edge (top of its line).
POINT EditPositionOf(HWND window, EditState& state, int position);
// The character boundary nearest a client point.
int EditCharFromPoint(HWND window, EditState& state, POINT point);
// Scrolls so that the caret is visible.
void EditScrollToCaret(HWND window, EditState& state);
void PaintEdit(HWND window, EditState& state, HDC dc);

} // namespace Ui::Controls
