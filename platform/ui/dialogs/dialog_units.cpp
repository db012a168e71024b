// Dialog base units and dialog-unit conversion.
#include "platform/ui/dialogs/dialog_state.h"

#include "platform/gdi/gdi.h"
#include "platform/ui/paint.h"
#include "platform/win32/errors.h"

#include <cwchar>
#include <cwctype>

namespace {

// Compares without regard to case. The loop stops at the first difference, so a match needs both
// strings to be at their end: "Tahoma Bold" does not match "Tahoma".
bool IsStandardFace(const wchar_t* face)
{
    static const wchar_t* const faces[] = {L"MS Shell Dlg", L"MS Shell Dlg 2", L"MS Sans Serif",
                                           L"Microsoft Sans Serif", L"Tahoma", L"Segoe UI"};
    if (!face)
        return false;
    for (const wchar_t* candidate : faces) {
        std::size_t i = 0;
        while (candidate[i] && face[i] &&
               std::towlower(static_cast<wint_t>(candidate[i])) == std::towlower(static_cast<wint_t>(face[i])))
            ++i;
        if (!candidate[i] && !face[i])
            return true;
    }
    return false;
}

} // namespace

LONG GetDialogBaseUnits() { return MAKELONG(8, 16); }

namespace Ui {

SIZE DialogBaseUnits(const wchar_t* typeface, int pointSize, int weight, bool italic)
{
    // The usual dialog fonts at 8 points get fixed units without measuring; weight and italic play
    // no part in this case.
    if (pointSize == 8 && IsStandardFace(typeface))
        return SIZE{6, 13};
    // Fallback in proportion to 6 by 13 at 8 points, with 4 added to round to nearest: 10 points
    // gives 64 / 8 = 8 and 134 / 8 = 16.
    const SIZE scaled{(6 * pointSize + 4) / 8, (13 * pointSize + 4) / 8};
    LOGFONT font{};
    // A negative height asks for character height rather than cell height; 10 points at 96 dpi is
    // 13 pixels.
    font.lfHeight = -MulDiv(pointSize, 96, 72);
    font.lfWeight = weight ? weight : FW_NORMAL;
    font.lfItalic = italic ? 1 : 0;
    font.lfCharSet = DEFAULT_CHARSET;
    if (typeface)
        std::wcsncpy(font.lfFaceName, typeface, LF_FACESIZE - 1);
    HFONT handle = CreateFontIndirect(&font);
    HDC dc = handle ? GetDC(nullptr) : nullptr;
    if (!dc) {
        if (handle)
            DeleteObject(handle);
        return scaled;
    }
    HGDIOBJ old = SelectObject(dc, handle);
    TEXTMETRIC metrics{};
    SIZE letters{0, 0};
    static const wchar_t alphabet[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    const bool measured = GetTextMetrics(dc, &metrics) && GetTextExtentPoint32(dc, alphabet, 52, &letters);
    // The font must be out of the device context before it is deleted.
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    DeleteObject(handle);
    if (!measured || letters.cx <= 0 || metrics.tmHeight <= 0)
        return scaled;
    // Dividing the width of 52 letters by 26 gives twice the average, and adding 1 before halving
    // rounds it: 364 gives 14, then 15 / 2 = 7.
    return SIZE{(letters.cx / 26 + 1) / 2, metrics.tmHeight};
}

} // namespace Ui

BOOL MapDialogRect(HWND dialog, LPRECT rect)
{
    if (!rect)
        return FALSE;
    auto state = Ui::Dialogs::StateOf(dialog);
    if (!state) {
        SetLastError(ERROR_WINDOW_NOT_DIALOG);
        return FALSE;
    }
    // Horizontal units are quarters of the base width and vertical ones eighths of the base
    // height.
    const SIZE units = state->baseUnits;
    rect->left = MulDiv(rect->left, units.cx, 4);
    rect->right = MulDiv(rect->right, units.cx, 4);
    rect->top = MulDiv(rect->top, units.cy, 8);
    rect->bottom = MulDiv(rect->bottom, units.cy, 8);
    return TRUE;
}
