#pragma once
// The layout the results dialogs share: the state's picture in one of two
// placeholders and the centred row of buttons below the message.

#include "platform/gdi/gdiplus/gdiplus.h"
#include "platform/ui/ui_types.h"

// Draws picture (fitted, centred, at the top) into the child connectingAreaId
// while connectingView is visible, else into the child areaId.
void DrawResultsPicture(HDC dc, HWND dialog, HWND connectingView, int connectingAreaId, int areaId,
                        Gdiplus::Bitmap* picture);

// Moves both buttons by one horizontal offset, keeping their vertical place,
// so that the group is centred in the dialog's client area. The group is the
// main button alone, or with withOther from its left edge to the other
// button's right edge.
void CenterButtonRow(HWND dialog, HWND mainButton, HWND otherButton, bool withOther);

// Moves the child's top edge down by twips (converted through the dialog's
// device context), keeping its bottom edge.
void LowerTopByTwips(HWND dialog, HWND child, int twips);
