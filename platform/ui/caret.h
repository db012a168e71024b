#pragma once
// The calling thread's caret: one window owns it; HideCaret and ShowCaret
// count, so it shows when every hide was undone.

#include "platform/ui/ui_types.h"

// A new caret for window, hidden; the thread's earlier one is destroyed.
BOOL CreateCaret(HWND window, HBITMAP bitmap, int width, int height);
BOOL DestroyCaret();
// window null: whichever window owns the caret. FALSE without a caret or
// when window does not own it.
BOOL HideCaret(HWND window);
BOOL ShowCaret(HWND window);

namespace Ui::Test {
// Whether the calling thread's caret is shown.
bool CaretShown();
} // namespace Ui::Test
