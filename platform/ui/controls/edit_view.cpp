// The "Edit" control's geometry and drawing.
#include "platform/ui/controls/edit_state.h"

#include <algorithm>

namespace Ui::Controls {
namespace {

// Measures text in the edit's font on a screen DC for as long as it lives.
class Measurer {
public:
    // The font stays selected until destruction, so it must outlive this object. If GetDC returns
    // null, nothing is selected and every measurement yields 0.
    explicit Measurer(HFONT font) : m_dc(GetDC(nullptr))
    {
        if (m_dc)
            m_old = SelectObject(m_dc, FontOrDefault(font));
    }
    ~Measurer()
    {
        if (m_dc) {
            // The previous font goes back in first, so the DC no longer holds the edit's font when
            // it is released.
            SelectObject(m_dc, m_old);
            ReleaseDC(nullptr, m_dc);
        }
    }
    // A copy would release the same DC a second time.
    Measurer(const Measurer&) = delete;
    Measurer& operator=(const Measurer&) = delete;

    int operator()(const std::wstring& text) const
    {
        if (!m_dc || text.empty())
            return 0;
        SIZE size{0, 0};
        GetTextExtentPoint32(m_dc, text.c_str(), static_cast<int>(text.size()), &size);
        return size.cx;
    }

private:
    HDC m_dc;
    HGDIOBJ m_old = nullptr;
};

// Takes the margins off left and right only. Margins wider than the window give width 0 instead of
// a negative one, and Layout does not wrap at width 0.
RECT FormatRect(HWND window, const EditState& state)
{
    RECT client{};
    GetClientRect(window, &client);
    client.left += state.leftMargin;
    client.right -= state.rightMargin;
    if (client.right < client.left)
        client.right = client.left;
    return client;
}

// Centres a single line vertically: a client height of 25 and a line height of 16 give (25 - 16) /
// 2 = 4. A line taller than the window starts at 0.
int TextTop(HWND window, const EditState& state)
{
    if (state.model.multiline)
        return 0;
    RECT client{};
    GetClientRect(window, &client);
    return std::max(0, static_cast<int>(client.bottom - client.top - EditLineHeight(state)) / 2);
}

std::wstring Piece(const std::wstring& text, int start, int length)
{
    // substr throws when start lies beyond the end, and a negative length would turn into a huge
    // unsigned one.
    if (length <= 0 || start >= static_cast<int>(text.size()))
        return {};
    return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(length));
}

} // namespace

std::wstring DisplayText(const EditState& state)
{
    if (!state.passwordChar || state.model.multiline)
        return state.model.Text();
    // One password character for each text character, so model positions index the shown string
    // unchanged.
    return std::wstring(state.model.Text().size(), state.passwordChar);
}

int EditLineHeight(const EditState& state) { return LineHeight(state.font); }

void LayoutEdit(HWND window, EditState& state)
{
    const RECT format = FormatRect(window, state);
    // With ES_AUTOHSCROLL long lines stay whole and EditScrollToCaret moves them sideways instead.
    const bool wrap = state.model.multiline && !(StyleOf(window) & ES_AUTOHSCROLL);
    Measurer measure(state.font);
    // std::function needs a copyable callable and Measurer cannot be copied, so the lambda holds
    // it by reference.
    state.model.Layout(format.right - format.left, wrap, [&](const std::wstring& text) { return measure(text); });
}

POINT EditPositionOf(HWND window, EditState& state, int position)
{
    // The line table may stem from an earlier text, width or font, so it is rebuilt before use.
    // The line reference below points into it and lasts until the next layout.
    LayoutEdit(window, state);
    const int lineIndex = state.model.LineFromChar(position);
    const EditLine& line = state.model.Lines()[static_cast<std::size_t>(lineIndex)];
    Measurer measure(state.font);
    const std::wstring shown = DisplayText(state);
    // The min places positions within hidden blanks or the line break at the end of the shown
    // text.
    const int x = state.leftMargin - state.scrollX + measure(Piece(shown, line.start, std::min(position, line.start + line.length) - line.start));
    const int y = TextTop(window, state) + (lineIndex - state.firstLine) * EditLineHeight(state);
    return POINT{x, y};
}

int EditCharFromPoint(HWND window, EditState& state, POINT point)
{
    LayoutEdit(window, state);
    const auto& lines = state.model.Lines();
    int lineIndex = 0;
    if (state.model.multiline) {
        const int row = (point.y - TextTop(window, state)) / std::max(1, EditLineHeight(state));
        // Division rounds toward zero, so a point slightly above the window would give row 0. The
        // explicit -1 picks the line before the first visible one instead, and the clamp holds it
        // within the table.
        lineIndex = std::clamp(state.firstLine + (point.y < 0 ? -1 : row), 0, static_cast<int>(lines.size()) - 1);
    }
    const EditLine& line = lines[static_cast<std::size_t>(lineIndex)];
    Measurer measure(state.font);
    const std::wstring shown = DisplayText(state);
    const int x = point.x - state.leftMargin + state.scrollX;
    int previous = 0;
    for (int i = 1; i <= line.length; ++i) {
        const int width = measure(Piece(shown, line.start, i));
        // Compares with the middle of character i, using prefix widths. At 10 pixels a character,
        // x = 14 is below (10 + 20) / 2 = 15 and yields the boundary after the first character; x
        // = 16 yields the one after the second.
        if (x < (previous + width) / 2)
            return line.start + i - 1;
        previous = width;
    }
    return line.start + line.length;
}

void EditScrollToCaret(HWND window, EditState& state)
{
    LayoutEdit(window, state);
    const RECT format = FormatRect(window, state);
    const int width = format.right - format.left;
    const DWORD style = StyleOf(window);
    if (!state.model.multiline || (style & ES_AUTOHSCROLL)) {
        const int lineIndex = state.model.LineFromChar(state.model.Caret());
        const EditLine& line = state.model.Lines()[static_cast<std::size_t>(lineIndex)];
        Measurer measure(state.font);
        const int caretX = measure(Piece(DisplayText(state), line.start, state.model.Caret() - line.start));
        // Leaves a quarter of the width free beyond the caret, so typing on does not scroll at
        // each character. With width 100, caretX 120 and scrollX 0, scrollX becomes 46 and the
        // caret stands at 74.
        if (caretX - state.scrollX > width - 1)
            state.scrollX = caretX - width + 1 + width / 4;
        // The same reserve on the left: caretX 30 with scrollX 46 and width 100 gives 30 - 25 = 5,
        // never less than 0.
        if (caretX < state.scrollX)
            state.scrollX = std::max(0, caretX - width / 4);
        if (state.scrollX < 0)
            state.scrollX = 0;
    }
    if (state.model.multiline) {
        RECT client{};
        GetClientRect(window, &client);
        // Counts whole lines only, so a line cut off at the bottom is not taken as visible. Both
        // max calls keep the value usable for tiny windows and a line height of 0.
        const int visible = std::max(1, static_cast<int>(client.bottom - client.top) / std::max(1, EditLineHeight(state)));
        const int lineIndex = state.model.LineFromChar(state.model.Caret());
        if (lineIndex < state.firstLine)
            state.firstLine = lineIndex;
        else if (lineIndex >= state.firstLine + visible)
            state.firstLine = lineIndex - visible + 1;
    }
}

void PaintEdit(HWND window, EditState& state, HDC dc)
{
    const DWORD style = StyleOf(window);
    const bool enabled = IsEnabled(window);
    const bool readOnly = (style & ES_READONLY) != 0;
    RECT client{};
    GetClientRect(window, &client);
    HBRUSH brush = ControlColor(window, dc, (readOnly || !enabled) ? WM_CTLCOLORSTATIC : WM_CTLCOLOREDIT);
    FillRect(dc, &client, brush);
    LayoutEdit(window, state);

    HGDIOBJ oldFont = SelectObject(dc, FontOrDefault(state.font));
    // Read after ControlColor, since whoever answers the colour message may set the text colour on
    // this DC. A disabled edit uses the system grey regardless.
    const COLORREF textColor = enabled ? GetTextColor(dc) : GetSysColor(COLOR_GRAYTEXT);
    const int lineHeight = EditLineHeight(state);
    const int top = TextTop(window, state);
    const std::wstring shown = DisplayText(state);
    const bool showSelection = state.focused || (style & ES_NOHIDESEL);
    const int selStart = state.model.SelectionStart();
    const int selEnd = state.model.SelectionEnd();
    // Covers the clipping, colours and background mode changed below. The font was selected
    // earlier, so RestoreDC leaves it in place and oldFont has to be put back separately.
    const int saved = SaveDC(dc);
    IntersectClipRect(dc, client.left, client.top, client.right, client.bottom);

    // The cue appears only while the text is empty, and with the focus only if cueWhenFocused is
    // set.
    if (shown.empty() && !state.cue.empty() && (!state.focused || state.cueWhenFocused)) {
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
        TextOut(dc, state.leftMargin, top, state.cue.c_str(), static_cast<int>(state.cue.size()));
    }
    const auto& lines = state.model.Lines();
    for (int i = state.firstLine; i < static_cast<int>(lines.size()); ++i) {
        const int y = top + (i - state.firstLine) * lineHeight;
        // Tests the top of the line, so a line partly visible at the bottom is still drawn.
        if (y >= client.bottom)
            break;
        const EditLine& line = lines[static_cast<std::size_t>(i)];
        int x = state.leftMargin - state.scrollX;
        // Three runs: before, inside and after the selection.
        const int cuts[4] = {line.start, std::clamp(selStart, line.start, line.start + line.length),
                             std::clamp(selEnd, line.start, line.start + line.length), line.start + line.length};
        // For a line from 0 to 10 and a selection from 2 to 5 the cuts are 0, 2, 5, 10. A
        // selection that lies wholly before or after the line clamps to an empty middle run, and
        // the line is drawn plain.
        for (int run = 0; run < 3; ++run) {
            const std::wstring piece = Piece(shown, cuts[run], cuts[run + 1] - cuts[run]);
            if (piece.empty())
                continue;
            const bool selected = run == 1 && showSelection;
            SIZE size{0, 0};
            GetTextExtentPoint32(dc, piece.c_str(), static_cast<int>(piece.size()), &size);
            if (selected) {
                const RECT band{x, y, x + size.cx, y + lineHeight};
                FillRect(dc, &band, GetSysColorBrush(COLOR_HIGHLIGHT));
                SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
            } else {
                SetTextColor(dc, textColor);
            }
            SetBkMode(dc, TRANSPARENT);
            TextOut(dc, x, y, piece.c_str(), static_cast<int>(piece.size()));
            // The next run starts where this one ended, so x must advance by the width measured in
            // the same DC and font.
            x += size.cx;
        }
    }
    // The caret is painted here as a bar one pixel wide, and only without a selection.
    // EditPositionOf already allows for scrolling.
    if (state.focused && !state.model.HasSelection()) {
        const POINT caret = EditPositionOf(window, state, state.model.Caret());
        const RECT bar{caret.x, caret.y, caret.x + 1, caret.y + lineHeight};
        HBRUSH caretBrush = CreateSolidBrush(textColor);
        FillRect(dc, &bar, caretBrush);
        DeleteObject(caretBrush);
    }
    RestoreDC(dc, saved);
    SelectObject(dc, oldFont);
}

} // namespace Ui::Controls
