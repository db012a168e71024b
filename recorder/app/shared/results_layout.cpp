/*
 * Arranges the picture and buttons of a dialog through bare window handles and keeps no state. The
 * children are measured anew at each call, so centring a row that is already centred moves it by
 * nothing, whereas each LowerTopByTwips call shrinks the child further.
 */
#include "recorder/app/shared/results_layout.h"

#include "recorder/app/shared/area_picture.h"

#include "foundation/util/window_utils.h"
#include "platform/gdi/gdi.h"
#include "platform/ui/paint.h"
#include "platform/ui/window.h"

void DrawResultsPicture(HDC dc, HWND dialog, HWND connectingView, int connectingAreaId, int areaId,
                        Gdiplus::Bitmap* picture)
{
    const bool connecting = connectingView && IsWindowVisible(connectingView);
    DrawPictureInArea(dc, dialog, GetDlgItem(dialog, connecting ? connectingAreaId : areaId), picture);
}

void CenterButtonRow(HWND dialog, HWND mainButton, HWND otherButton, bool withOther)
{
    if (!dialog || !mainButton)
        return;
    RECT client{};
    GetClientRect(dialog, &client);
    RECT main = GetChildWindowRect(dialog, mainButton);
    RECT other = GetChildWindowRect(dialog, otherButton);
    const int width = withOther && otherButton ? other.right - main.left : main.right - main.left;
    // In a client 400 wide, buttons at 100 to 180 and 190 to 270 form a group of 170: 115 - 100
    // moves both by 15.
    const int offset = (client.right - client.left - width) / 2 - main.left;
    MoveWindow(mainButton, main.left + offset, main.top, main.right - main.left, main.bottom - main.top, TRUE);
    if (otherButton)
        MoveWindow(otherButton, other.left + offset, other.top, other.right - other.left, other.bottom - other.top,
                   TRUE);
}

void LowerTopByTwips(HWND dialog, HWND child, int twips)
{
    if (!dialog || !child)
        return;
    RECT rect = GetChildWindowRect(dialog, child);
    HDC dc = GetDC(dialog);
    // A twip is 1/1440 inch: at 96 dpi, 150 twips make 10 pixels. Multiplying first keeps the
    // integer division from losing them.
    rect.top += twips * GetDeviceCaps(dc, LOGPIXELSY) / 1440;
    ReleaseDC(dialog, dc);
    MoveWindow(child, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, TRUE);
}
