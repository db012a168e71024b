#pragma once
// The reflected owner-draw messages of a control that draws its own items.

#include "platform/ui/ui_types.h"

namespace Mfc::Detail {

// A reflected WM_DRAWITEM or WM_MEASUREITEM goes to the control's DrawItem or
// MeasureItem and counts as handled; false for any other message.
template <class Control>
bool ReflectOwnerDraw(Control& control, UINT message, LPARAM lParam, LRESULT* result)
{
    if (message == WM_DRAWITEM)
        control.DrawItem(reinterpret_cast<LPDRAWITEMSTRUCT>(lParam));
    else if (message == WM_MEASUREITEM)
        control.MeasureItem(reinterpret_cast<LPMEASUREITEMSTRUCT>(lParam));
    else
        return false;
    if (result)
        *result = TRUE;
    return true;
}

} // namespace Mfc::Detail
