// The progress bar "msctls_progress32": a range, a position kept inside it,
// a step, and the classic look (blocks, or one bar with PBS_SMOOTH).
#include "platform/ui/controls/control_common.h"

#include <algorithm>

namespace Ui::Controls {
namespace {

// position stays within the range because changes to it go through SetPosition, also after a new
// range.
struct ProgressState {
    int minimum = 0;
    int maximum = 100;
    int position = 0;
    int step = 10;
    COLORREF barColor = CLR_DEFAULT_COLOR;
    COLORREF backColor = CLR_DEFAULT_COLOR;
    int state = PBST_NORMAL;
    bool marquee = false;

    // Marks a colour as not chosen, so Paint takes the system colour. The nonzero top byte keeps
    // it apart from any value RGB() can make.
    static constexpr COLORREF CLR_DEFAULT_COLOR = 0xFF000000u;
};

// Returns the position before the change, which the messages pass on as their result. The upper
// limit is at least the minimum, as std::clamp requires: a reversed range of 50 to 10 pins the
// position at 50.
int SetPosition(HWND window, ProgressState& state, int position)
{
    const int previous = state.position;
    state.position = std::clamp(position, state.minimum, std::max(state.minimum, state.maximum));
    if (state.position != previous)
        InvalidateRect(window, nullptr, FALSE);
    return previous;
}

// Covers the whole client area, edge and background included, which is why WM_ERASEBKGND has
// nothing to do and the bar doesn't flicker.
void Paint(HWND window, const ProgressState& state, HDC dc)
{
    RECT client{};
    GetClientRect(window, &client);
    RECT inner = client;
    DrawEdge(dc, &inner, BDR_SUNKENOUTER, BF_RECT | BF_ADJUST);
    const COLORREF back =
        state.backColor == ProgressState::CLR_DEFAULT_COLOR ? GetSysColor(COLOR_3DFACE) : state.backColor;
    HBRUSH backBrush = CreateSolidBrush(back);
    FillRect(dc, &inner, backBrush);
    DeleteObject(backBrush);
    InflateRect(&inner, -1, -1);
    const int span = state.maximum - state.minimum;
    // An empty range has no fraction to show and would divide by zero below. Leaving here is free
    // of leaks, as the bar's brush doesn't exist yet.
    if (span <= 0 || inner.right <= inner.left || inner.bottom <= inner.top)
        return;
    const bool vertical = (StyleOf(window) & PBS_VERTICAL) != 0;
    const int length = vertical ? inner.bottom - inner.top : inner.right - inner.left;
    // Multiplied in 64 bits, since a position of 50,000,000 times a length of 200 exceeds an int.
    // Position 50 of 0 to 100 on 200 pixels gives 100.
    const int filled = static_cast<int>(static_cast<long long>(state.position - state.minimum) * length / span);
    const COLORREF bar = state.barColor == ProgressState::CLR_DEFAULT_COLOR ? GetSysColor(COLOR_HIGHLIGHT) : state.barColor;
    HBRUSH barBrush = CreateSolidBrush(bar);
    if (StyleOf(window) & PBS_SMOOTH) {
        RECT done = inner;
        if (vertical)
            done.top = done.bottom - filled;
        else
            done.right = done.left + filled;
        FillRect(dc, &done, barBrush);
    } else {
        // Blocks two-thirds as wide as the bar is high, two pixels apart.
        const int across = vertical ? inner.right - inner.left : inner.bottom - inner.top;
        const int block = std::max(2, across * 2 / 3);
        // A block that starts before filled is drawn in full and cut only at the end of the bar.
        // With 15 pixels across, blocks are 10 long and start every 12, so filled = 30 draws those
        // at 0, 12 and 24, the last reaching 34.
        for (int at = 0; at < filled; at += block + 2) {
            const int size = std::min(block, length - at);
            RECT piece = inner;
            if (vertical) {
                // A vertical bar grows upwards from the bottom edge.
                piece.bottom = inner.bottom - at;
                piece.top = piece.bottom - size;
            } else {
                piece.left = inner.left + at;
                piece.right = piece.left + size;
            }
            FillRect(dc, &piece, barBrush);
        }
    }
    DeleteObject(barBrush);
}

LRESULT CALLBACK ProgressProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    ProgressState* state = Enter<ProgressState>(window, message);
    if (!state)
        return DefWindowProc(window, message, wParam, lParam);
    switch (message) {
    case WM_NCDESTROY:
        delete state;
        SetStateOf(window, nullptr);
        return DefWindowProc(window, message, wParam, lParam);
    case WM_ERASEBKGND:
        return 1;
    case WM_PAINT:
        return PaintControl(window, [&](HDC dc) { Paint(window, *state, dc); });
    case WM_SIZE:
    // Paint reads PBS_SMOOTH and PBS_VERTICAL afresh, so a repaint is enough to apply a new style.
    case WM_STYLECHANGED:
        InvalidateRect(window, nullptr, TRUE);
        return 0;
    case PBM_SETRANGE:
    case PBM_SETRANGE32: {
        // Taken before the limits change. Only the low 16 bits of each old limit fit in the
        // result; PBM_GETRANGE gives them in full.
        const LRESULT previous = MAKELRESULT(static_cast<WORD>(state->minimum), static_cast<WORD>(state->maximum));
        if (message == PBM_SETRANGE) {
            // This form carries both limits in lParam as unsigned 16-bit values, while
            // PBM_SETRANGE32 takes full signed ones.
            state->minimum = LOWORD(lParam);
            state->maximum = HIWORD(lParam);
        } else {
            state->minimum = static_cast<int>(wParam);
            state->maximum = static_cast<int>(lParam);
        }
        SetPosition(window, *state, state->position);
        // Needed even if the position stays: 50 fills half of 0 to 100 but a quarter of 0 to 200.
        InvalidateRect(window, nullptr, FALSE);
        return previous;
    }
    case PBM_GETRANGE:
        if (auto* range = reinterpret_cast<PBRANGE*>(lParam)) {
            range->iLow = state->minimum;
            range->iHigh = state->maximum;
        }
        // The structure is optional; the result carries one limit, the minimum if wParam is
        // nonzero.
        return wParam ? state->minimum : state->maximum;
    case PBM_SETPOS:
        return SetPosition(window, *state, static_cast<int>(wParam));
    case PBM_GETPOS:
        return state->position;
    case PBM_DELTAPOS:
        // Stops at the ends and doesn't wrap as PBM_STEPIT does: 95 plus 10 in 0 to 100 gives 100.
        return SetPosition(window, *state, state->position + static_cast<int>(wParam));
    case PBM_SETSTEP: {
        const int previous = state->step;
        state->step = static_cast<int>(wParam);
        return previous;
    }
    case PBM_GETSTEP:
        return state->step;
    case PBM_STEPIT: {
        // Past the end the position starts again from the beginning.
        int next = state->position + state->step;
        // From 95 a step of 10 in 0 to 100 reaches 105 and wraps to 5; from 5 a step of -10 wraps
        // to 95. Landing exactly on 100 stays there, so a full bar is shown before it restarts.
        const int span = state->maximum - state->minimum;
        if (span > 0 && next > state->maximum)
            next = state->minimum + (next - state->maximum) % span;
        else if (span > 0 && next < state->minimum)
            next = state->maximum - (state->minimum - next) % span;
        return SetPosition(window, *state, next);
    }
    case PBM_SETBARCOLOR: {
        const COLORREF previous = state->barColor;
        // All ones is accepted as a second way to ask for the default colour.
        state->barColor = static_cast<COLORREF>(lParam) == 0xFFFFFFFFu ? ProgressState::CLR_DEFAULT_COLOR
                                                                       : static_cast<COLORREF>(lParam);
        InvalidateRect(window, nullptr, FALSE);
        return previous;
    }
    case PBM_GETBARCOLOR:
        return state->barColor == ProgressState::CLR_DEFAULT_COLOR ? 0xFF000000 : state->barColor;
    case PBM_SETBKCOLOR: {
        const COLORREF previous = state->backColor;
        state->backColor = static_cast<COLORREF>(lParam) == 0xFFFFFFFFu ? ProgressState::CLR_DEFAULT_COLOR
                                                                        : static_cast<COLORREF>(lParam);
        InvalidateRect(window, nullptr, FALSE);
        return previous;
    }
    case PBM_GETBKCOLOR:
        return state->backColor == ProgressState::CLR_DEFAULT_COLOR ? 0xFF000000 : state->backColor;
    case PBM_SETMARQUEE:
        state->marquee = wParam != 0;
        return TRUE;
    case PBM_SETSTATE: {
        const int previous = state->state;
        state->state = static_cast<int>(wParam);
        InvalidateRect(window, nullptr, FALSE);
        return previous;
    }
    case PBM_GETSTATE:
        return state->state;
    default:
        return DefWindowProc(window, message, wParam, lParam);
    }
}

} // namespace

// The redraw styles repaint the whole bar on a change of size, as its fill and edge depend on the
// full width and height.
ATOM RegisterProgressClass()
{
    return RegisterControlClass(PROGRESS_CLASS, &ProgressProc, CS_HREDRAW | CS_VREDRAW, IDC_ARROW);
}

} // namespace Ui::Controls
