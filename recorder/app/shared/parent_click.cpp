/*
 * Turns a child's place on the screen into a button press queued for its parent.
 */
#include "recorder/app/shared/parent_click.h"

void PostClickToParent(CWnd& child)
{
    CWnd* parent = child.GetParent();
    if (!parent)
        return;
    CRect rect;
    child.GetWindowRect(&rect);
    parent->ScreenToClient(&rect);
    parent->PostMessage(WM_LBUTTONDOWN, 0, MAKELPARAM(rect.left, rect.top));
}
