/*
 * Tracks the calling thread's caret as an owner window and a count of hides, without drawing
 * anything. Creating one starts the count at 1, so a single ShowCaret makes it count as shown.
 */
#include "platform/ui/caret.h"

namespace {

struct Caret {
    HWND owner = nullptr;
    int hidden = 0;   // shown at 0
};

thread_local Caret t_caret;

bool Owns(HWND window) { return t_caret.owner && (!window || window == t_caret.owner); }

} // namespace

BOOL CreateCaret(HWND window, HBITMAP, int, int)
{
    if (!window)
        return FALSE;
    t_caret = Caret{window, 1};
    return TRUE;
}

BOOL DestroyCaret()
{
    if (!t_caret.owner)
        return FALSE;
    t_caret = Caret{};
    return TRUE;
}

BOOL HideCaret(HWND window)
{
    if (!Owns(window))
        return FALSE;
    ++t_caret.hidden;
    return TRUE;
}

BOOL ShowCaret(HWND window)
{
    // Refusing at 0 keeps the count from going negative, where a surplus show would cancel a later
    // hide.
    if (!Owns(window) || t_caret.hidden == 0)
        return FALSE;
    --t_caret.hidden;
    return TRUE;
}

namespace Ui::Test {

bool CaretShown() { return t_caret.owner && t_caret.hidden == 0; }

} // namespace Ui::Test
