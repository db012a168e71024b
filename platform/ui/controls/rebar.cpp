// The rebar "ReBarWindow32". Bands stand in one row from the left edge in
// insertion order, each as wide as its minimum child width (or its cx when
// RBBIM_SIZE gave one); RBS_BANDBORDERS puts REBAR_BAND_BORDER pixels between
// two bands. Every child fills its band's height, which is the bar's: the
// tallest minimum child height. The bar keeps its width and sets its own
// height whenever the bands change.
#include "platform/ui/controls/rebar.h"

#include "platform/ui/controls/control_common.h"

#include <algorithm>
#include <string>
#include <vector>

namespace Ui::Controls {
namespace {

// Implements the band container as a window procedure over a per-window RebarState. RebarProc
// fetches that state and passes the control's own messages to RebarMessage, which checks the index
// or struct, edits the vector through Store and then calls Layout. Layout alone computes
// rectangles, moves the children and resizes the bar, so each change to the bands has to end with
// it. The query messages answer from what the last Layout left in the state. A band refers to its
// child by handle only: children are moved, shown, hidden and reparented here but not destroyed.
struct Band {
    REBARBANDINFOW info{};
    std::wstring text;
    RECT rect{};
};

// Holds what one bar keeps between messages. The order of the vector is both the order on screen
// and the index callers use, and hidden bands keep their place in it. height is the result of the
// last Layout.
struct RebarState {
    std::vector<Band> bands;
    int height = 0;
    bool laying = false;
};

bool Hidden(const Band& b) { return (b.info.fStyle & RBBS_HIDDEN) != 0; }

// A requested cx counts only when it is above zero, and it cannot push the band below its child's
// minimum: cx 200 with minimum 120 gives 200, while cx 50 or 0 gives 120.
int BandWidth(const Band& b)
{
    if ((b.info.fMask & RBBIM_SIZE) && b.info.cx > 0)
        return static_cast<int>(std::max(b.info.cx, b.info.cxMinChild));
    return static_cast<int>(b.info.cxMinChild);
}

// Works in two passes: the first finds the tallest visible band, the second places the bands,
// because every rectangle and child needs the final height. With no visible band the height is 0
// and the bar shrinks to nothing.
void Layout(HWND window, RebarState& state)
{
    // MoveWindow, ShowWindow and SetWindowPos send messages before they return, so a handler could
    // lead back here. The flag makes such a nested call return at once and leaves the work to the
    // outer pass.
    if (state.laying)
        return;
    state.laying = true;
    int height = 0;
    for (const Band& b : state.bands)
        if (!Hidden(b))
            height = std::max(height, static_cast<int>(b.info.cyMinChild));
    const int gap = (StyleOf(window) & RBS_BANDBORDERS) ? REBAR_BAND_BORDER : 0;
    int x = 0;
    bool first = true;
    for (Band& b : state.bands) {
        if (Hidden(b)) {
            // A hidden band takes neither width nor gap, and RB_GETRECT reports an empty rectangle
            // for it.
            b.rect = RECT{};
            if (b.info.hwndChild && IsWindow(b.info.hwndChild))
                ShowWindow(b.info.hwndChild, SW_HIDE);
            continue;
        }
        // The gap goes before each visible band except the first, so there is none at the left
        // edge, after the last band or around hidden ones.
        if (!first)
            x += gap;
        first = false;
        const int width = BandWidth(b);
        b.rect = RECT{x, 0, x + width, height};
        if (b.info.hwndChild && IsWindow(b.info.hwndChild)) {
            // The position is relative to the bar's client area, which holds because Store has
            // already made the child a child of the bar.
            MoveWindow(b.info.hwndChild, x, 0, width, height, TRUE);
            ShowWindow(b.info.hwndChild, SW_SHOWNA);
        }
        x += width;
    }
    state.height = height;
    RECT bar{};
    GetWindowRect(window, &bar);
    // Only a real change of height resizes the bar. SWP_NOMOVE makes the two zeros for the
    // position ignored, and the current width is passed back unchanged.
    if (bar.bottom - bar.top != height)
        SetWindowPos(window, nullptr, 0, 0, bar.right - bar.left, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    InvalidateRect(window, nullptr, TRUE);
    state.laying = false;
}

// Copies the fields the mask names from info into band.
void Store(HWND window, Band& band, const REBARBANDINFOW& info)
{
    const UINT mask = info.fMask;
    // The mask accumulates, so a band once given RBBIM_SIZE keeps that bit when a later call names
    // only its style, and BandWidth still honours its cx.
    band.info.fMask |= mask;
    if (mask & RBBIM_STYLE)
        band.info.fStyle = info.fStyle;
    if (mask & RBBIM_COLORS) {
        band.info.clrFore = info.clrFore;
        band.info.clrBack = info.clrBack;
    }
    // The text is copied because the caller's pointer is only good for the call. band.info.lpText
    // is left null, and a null pointer from the caller clears the text.
    if (mask & RBBIM_TEXT)
        band.text = info.lpText ? std::wstring(info.lpText) : std::wstring();
    if (mask & RBBIM_IMAGE)
        band.info.iImage = info.iImage;
    if (mask & RBBIM_CHILD) {
        // The former child is read before it is overwritten, since it must be hidden once no band
        // places it any more. It stays a child of the bar.
        const HWND old = band.info.hwndChild;
        band.info.hwndChild = info.hwndChild;
        if (old && old != info.hwndChild && IsWindow(old))
            ShowWindow(old, SW_HIDE);
        // Reparenting is skipped when the bar is already the parent.
        if (info.hwndChild && IsWindow(info.hwndChild) && GetParent(info.hwndChild) != window)
            SetParent(info.hwndChild, window);
    }
    if (mask & RBBIM_CHILDSIZE) {
        band.info.cxMinChild = info.cxMinChild;
        band.info.cyMinChild = info.cyMinChild;
    }
    if (mask & RBBIM_SIZE)
        band.info.cx = info.cx;
    if (mask & RBBIM_BACKGROUND)
        band.info.hbmBack = info.hbmBack;
    if (mask & RBBIM_ID)
        band.info.wID = info.wID;
    if (mask & RBBIM_LPARAM)
        band.info.lParam = info.lParam;
}

// Refuses a null pointer and a struct too short to reach cxHeader, the last field. A struct that
// ends just before cxHeader passes.
bool ValidInfo(const REBARBANDINFOW* info)
{
    return info && info->cbSize >= offsetof(REBARBANDINFOW, cxHeader);
}

LRESULT RebarMessage(HWND window, RebarState& state, UINT message, WPARAM wParam, LPARAM lParam)
{
    const int count = static_cast<int>(state.bands.size());
    switch (message) {
    case RB_INSERTBANDW: {
        const auto* info = reinterpret_cast<const REBARBANDINFOW*>(lParam);
        if (!ValidInfo(info))
            return FALSE;
        // A wParam of -1 survives the casts as -1 and appends the band, as does an index past the
        // end. With 2 bands, index 2 also appends.
        int index = static_cast<int>(static_cast<INT_PTR>(wParam));
        if (index < 0 || index > count)
            index = count;
        Band band;
        // Store does not copy cbSize, so a new band gets it here.
        band.info.cbSize = sizeof(REBARBANDINFOW);
        Store(window, band, *info);
        state.bands.insert(state.bands.begin() + index, std::move(band));
        Layout(window, state);
        return TRUE;
    }
    case RB_SETBANDINFOW: {
        const auto* info = reinterpret_cast<const REBARBANDINFOW*>(lParam);
        const int index = static_cast<int>(wParam);
        if (!ValidInfo(info) || index < 0 || index >= count)
            return FALSE;
        // Only the fields named in the mask change; the rest of the band stays as it was.
        Store(window, state.bands[static_cast<std::size_t>(index)], *info);
        Layout(window, state);
        return TRUE;
    }
    case RB_GETBANDINFOW: {
        auto* info = reinterpret_cast<REBARBANDINFOW*>(lParam);
        const int index = static_cast<int>(wParam);
        if (!ValidInfo(info) || index < 0 || index >= count)
            return FALSE;
        const Band& band = state.bands[static_cast<std::size_t>(index)];
        const UINT mask = info->fMask;
        // The whole-struct copy below overwrites the caller's size, mask, text pointer and
        // capacity, so they are saved here and put back afterwards.
        const UINT size = info->cbSize;
        const LPWSTR text = info->lpText;
        const UINT cch = info->cch;
        *info = band.info;
        info->cbSize = size;
        info->fMask = mask;
        info->lpText = text;
        info->cch = cch;
        if ((mask & RBBIM_TEXT) && text && cch > 0) {
            // One place is kept for the terminator: a cch of 4 with the text "Files" yields "Fil"
            // and a null. The test for cch above zero stops the unsigned subtraction from wrapping
            // round.
            const std::size_t n = std::min<std::size_t>(band.text.size(), cch - 1);
            std::copy_n(band.text.begin(), n, text);
            text[n] = L'\0';
        }
        return TRUE;
    }
    case RB_DELETEBAND: {
        const int index = static_cast<int>(wParam);
        if (index < 0 || index >= count)
            return FALSE;
        // The child has to be hidden before the erase, because the band holds the handle and
        // Layout visits only the bands that remain.
        const HWND child = state.bands[static_cast<std::size_t>(index)].info.hwndChild;
        if (child && IsWindow(child))
            ShowWindow(child, SW_HIDE);
        state.bands.erase(state.bands.begin() + index);
        Layout(window, state);
        return TRUE;
    }
    case RB_GETBANDCOUNT:
        return count;
    case RB_GETROWCOUNT:
        return count > 0 ? 1 : 0;
    // With a single row, the height of a row and of the bar are the same number.
    case RB_GETROWHEIGHT:
    case RB_GETBARHEIGHT:
        return state.height;
    case RB_GETRECT: {
        auto* out = reinterpret_cast<RECT*>(lParam);
        const int index = static_cast<int>(wParam);
        if (!out || index < 0 || index >= count)
            return FALSE;
        *out = state.bands[static_cast<std::size_t>(index)].rect;
        return TRUE;
    }
    default:
        return DefWindowProc(window, message, wParam, lParam);
    }
}

// Sends the parent one NM_CUSTOMDRAW with the device context and the whole client area. The reply
// is not used and nothing else is drawn here.
void Paint(HWND window, HDC dc)
{
    NMCUSTOMDRAW draw{};
    draw.dwDrawStage = CDDS_PREPAINT;
    draw.hdc = dc;
    GetClientRect(window, &draw.rc);
    NotifyParent(window, draw.hdr, NM_CUSTOMDRAW);
}

LRESULT CALLBACK RebarProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    RebarState* state = Enter<RebarState>(window, message);
    if (!state)
        return DefWindowProc(window, message, wParam, lParam);
    switch (message) {
    case WM_NCDESTROY:
        // WM_NCDESTROY is the last message a window gets, so the state is freed here and the
        // stored pointer cleared, leaving nothing that points at freed memory.
        delete state;
        SetStateOf(window, nullptr);
        return DefWindowProc(window, message, wParam, lParam);
    case WM_PAINT:
        return PaintControl(window, [&](HDC dc) { Paint(window, dc); });
    case WM_SIZE:
        // The layout does not depend on the bar's width, so a resize only needs a repaint. This
        // also runs when Layout itself changes the height.
        InvalidateRect(window, nullptr, TRUE);
        return 0;
    case WM_NOTIFY:
    case WM_COMMAND: {
        // What the bands' children report goes on to the bar's parent.
        const HWND parent = GetParent(window);
        return parent && IsWindow(parent) ? SendMessage(parent, message, wParam, lParam) : 0;
    }
    default:
        // The control's messages are numbered from WM_USER; the highest one handled is WM_USER +
        // 28.
        if (message >= WM_USER && message <= WM_USER + 100)
            return RebarMessage(window, *state, message, wParam, lParam);
        return DefWindowProc(window, message, wParam, lParam);
    }
}

} // namespace

ATOM RegisterRebarClass()
{
    // A class background given as a system colour must be the colour index plus one, cast to a
    // brush handle.
    return RegisterControlClass(REBARCLASSNAMEW, &RebarProc, CS_HREDRAW | CS_VREDRAW, IDC_ARROW,
                                reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1)));
}

} // namespace Ui::Controls
