// Text output and measurement: TextOut, ExtTextOut, DrawText and metrics.

#include "platform/gdi/dc.h"
#include "platform/gdi/fonts.h"
#include "platform/gdi/gdi.h"
#include "platform/win32/errors.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

namespace {

using Gdi::DeviceContext;
using Gdi::FontFace;

// Lays out, measures and paints text with the font selected in a DC. DrawText passes its text
// through StripPrefixes, a split into paragraphs, ExpandTabs, Wrap and Ellipsize, then either
// reports the size or hands the lines to DrawLine. TextOut goes through ExtTextOut, which places
// one line by the DC's text alignment and shares DrawLine. A Line's mnemonic index counts
// characters of its own text, so a step that changes the text must also shift or drop the index.
const FontFace& FaceOf(const DeviceContext& dc) { return *dc.state.font->face; }

struct Line {
    std::wstring text;
    int underline = -1;   // index of the mnemonic character, -1 for none
};

int Width(const FontFace& face, const std::wstring& text) { return Gdi::MeasureText(face, text).cx; }

// Strips "&" prefixes; "&&" gives one "&". Returns the index of the underlined character.
int StripPrefixes(std::wstring& text, UINT format)
{
    if (format & DT_NOPREFIX)
        return -1;
    std::wstring out;
    int underline = -1;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The character after "&" is copied without being looked at as a prefix, so "&&" yields
        // one "&". The index is taken before that character is appended: "Save &As" becomes "Save
        // As" with index 5. The first mnemonic wins, and DT_HIDEPREFIX strips the prefix without
        // recording one.
        if (text[i] == L'&' && i + 1 < text.size()) {
            ++i;
            if (text[i] != L'&' && underline < 0 && !(format & DT_HIDEPREFIX))
                underline = static_cast<int>(out.size());
        } else if (text[i] == L'&') {
            // A lone "&" at the very end has no character to mark and is dropped.
            continue;
        }
        out += text[i];
    }
    text = out;
    return underline;
}

std::wstring ExpandTabs(const FontFace& face, const std::wstring& text)
{
    std::wstring out;
    // At least 1, because the stop is a divisor below.
    const int stop = std::max(1, face.aveCharWidth * 8);
    for (wchar_t c : text) {
        if (c != L'\t') {
            out += c;
            continue;
        }
        const int width = Width(face, out);
        // A tab moves on even from an exact stop: with stops every 56 pixels, a width of 56 leads
        // to 112, and so does a width of 60.
        const int next = (width / stop + 1) * stop;
        const int space = std::max(1, Width(face, L" "));
        // Appends at least one space, then more until the stop is reached. The 4096 limit ends the
        // loop for a face whose spaces add no width.
        do
            out += L' ';
        while (Width(face, out) < next && static_cast<int>(out.size()) < 4096 && space > 0);
    }
    return out;
}

// Breaks one paragraph into lines no wider than width (words too long for a
// line are broken between characters).
void Wrap(const FontFace& face, const Line& paragraph, int width, std::vector<Line>& out)
{
    const std::wstring& t = paragraph.text;
    std::size_t start = 0;
    // An empty paragraph still yields a line, so blank lines keep their height.
    if (t.empty()) {
        out.push_back(paragraph);
        return;
    }
    while (start < t.size()) {
        std::vector<int> widths;
        Gdi::MeasurePrefixes(face, std::wstring_view(t).substr(start), widths);
        std::size_t fit = 0;   // characters that fit
        while (fit < widths.size() && widths[fit] <= width)
            ++fit;
        std::size_t end, next;
        if (fit == widths.size()) {
            end = next = t.size();
        } else {
            // Back up to the last space within what fits.
            std::size_t cut = start + fit;
            // The search starts at the first character that does not fit, so a space right there
            // keeps the whole word before it. In "hello world" with 8 characters fitting, it backs
            // up from index 8 to the space at 5; the line is "hello" and the next starts at 6.
            std::size_t space = cut;
            while (space > start && t[space] != L' ')
                --space;
            if (t[space] == L' ' && space > start) {
                end = space;
                next = space;
            } else if (t[cut] == L' ') {
                // Reached when not even the first character fits and it is a space: the line comes
                // out empty and the spaces are skipped.
                end = cut;
                next = cut;
            } else {
                // A word longer than the line is split where it stops fitting. At least one
                // character is taken, so a very small width still makes progress.
                end = next = start + std::max<std::size_t>(fit, 1);
            }
            // Spaces at the break are swallowed instead of opening the next line.
            while (next < t.size() && t[next] == L' ')
                ++next;
        }
        while (end > start && t[end - 1] == L' ')
            --end;
        Line line;
        line.text = t.substr(start, end - start);
        // The mnemonic goes to the line that holds it, counted from that line's start: index 8 in
        // a line starting at 6 becomes 2.
        if (paragraph.underline >= static_cast<int>(start) && paragraph.underline < static_cast<int>(end))
            line.underline = paragraph.underline - static_cast<int>(start);
        out.push_back(line);
        // start must grow on each pass, or the loop would not end.
        if (next == start)
            ++next;
        start = next;
    }
}

void Ellipsize(const FontFace& face, Line& line, int width, UINT format)
{
    if (Width(face, line.text) <= width)
        return;
    const std::wstring dots = L"...";
    if (format & DT_PATH_ELLIPSIS) {
        const std::size_t slash = line.text.find_last_of(L"\\/");
        // The part from the last slash on is kept whole and the head before it shrinks, so the
        // result can still be too wide if the tail alone is. Without a slash, or with one only at
        // index 0, the text is cut at its end instead.
        if (slash != std::wstring::npos && slash > 0) {
            const std::wstring tail = line.text.substr(slash);
            std::wstring head = line.text.substr(0, slash);
            while (!head.empty() && Width(face, head + dots + tail) > width)
                head.pop_back();
            line.text = head + dots + tail;
            // The cut moves the characters, so the old index no longer holds.
            line.underline = -1;
            return;
        }
    }
    std::wstring text = line.text;
    while (!text.empty() && Width(face, text + dots) > width) {
        text.pop_back();
        // Drops the rest of the word as well: "one two three" shrinks to "one two ", loses the
        // trailing space below and ends as "one two...". A single long word leaves just the dots.
        if (format & DT_WORD_ELLIPSIS)
            while (!text.empty() && text.back() != L' ')
                text.pop_back();
    }
    while (!text.empty() && text.back() == L' ')
        text.pop_back();
    // A mnemonic in the removed part would otherwise land on the dots.
    if (line.underline >= static_cast<int>(text.size()))
        line.underline = -1;
    line.text = text + dots;
}

void DrawLine(const DeviceContext& dc, const RECT* clip, int x, int y, const Line& line)
{
    const FontFace& face = FaceOf(dc);
    const POINT p = dc.ToDevice(x, y);
    cairo_t* cr = Gdi::BeginDraw(dc);
    if (!cr)
        return;
    // Set before the background is filled, so that the fill is clipped too.
    if (clip) {
        const RECT c = dc.ToDevice(*clip);
        cairo_rectangle(cr, c.left, c.top, c.right - c.left, c.bottom - c.top);
        cairo_clip(cr);
    }
    // Painted before the glyphs, which it would otherwise cover. It spans the line's own width and
    // the face's height, not the whole rectangle.
    if (dc.state.bkMode == OPAQUE) {
        const int w = Width(face, line.text);
        Gdi::SetSource(cr, dc.state.bkColor);
        cairo_rectangle(cr, p.x, p.y, w, face.height);
        cairo_fill(cr);
    }
    Gdi::DrawTextLine(cr, face, p.x, p.y, line.text, dc.state.textColor, line.underline);
    Gdi::EndDraw(cr);
}

} // namespace

int DrawText(HDC handle, LPCWSTR text, int length, LPRECT rect, UINT format)
{
    auto dc = Gdi::LookupDC(handle);
    if (!dc || !text || !rect) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const FontFace& face = FaceOf(*dc);
    // A negative length means the text is null-terminated.
    std::wstring all = length < 0 ? std::wstring(text) : std::wstring(text, static_cast<std::size_t>(length));
    const int underline = StripPrefixes(all, format);

    // Paragraphs.
    std::vector<Line> paragraphs;
    {
        Line current;
        // Runs one step past the end to store the last paragraph. Text ending in a line break
        // therefore gets an extra empty line: "a\n" gives "a" and "".
        for (std::size_t i = 0; i <= all.size(); ++i) {
            const bool end = i == all.size();
            const wchar_t c = end ? 0 : all[i];
            if (!(format & DT_SINGLELINE) && (c == L'\r' || c == L'\n')) {
                paragraphs.push_back(current);
                current = Line{};
                // A CR LF pair counts as one break.
                if (c == L'\r' && i + 1 < all.size() && all[i + 1] == L'\n')
                    ++i;
                continue;
            }
            if (end) {
                paragraphs.push_back(current);
                break;
            }
            // Turns the index into the whole text into one into this paragraph: in "ab\ncd", index
            // 4 becomes 1.
            if (static_cast<int>(i) == underline)
                current.underline = static_cast<int>(current.text.size());
            current.text += (c == L'\r' || c == L'\n') ? L' ' : c;
        }
    }
    for (Line& p : paragraphs) {
        if (format & DT_EXPANDTABS) {
            // Expansion shifts the characters behind a tab, so the mnemonic is dropped for the
            // whole paragraph.
            if (p.text.find(L'\t') != std::wstring::npos)
                p.underline = -1;
            p.text = ExpandTabs(face, p.text);
        }
    }

    const int rectWidth = rect->right - rect->left;
    std::vector<Line> lines;
    if ((format & DT_WORDBREAK) && !(format & DT_SINGLELINE)) {
        for (const Line& p : paragraphs)
            Wrap(face, p, std::max(rectWidth, 1), lines);
    } else {
        lines = paragraphs;
    }
    if (format & (DT_END_ELLIPSIS | DT_WORD_ELLIPSIS | DT_PATH_ELLIPSIS))
        for (Line& line : lines)
            Ellipsize(face, line, rectWidth, format);

    const int lineHeight = face.height;
    const int total = lineHeight * static_cast<int>(lines.size());
    int widest = 0;
    for (const Line& line : lines)
        widest = std::max(widest, Width(face, line.text));

    // Measuring leaves left and top alone and returns before anything is drawn.
    if (format & DT_CALCRECT) {
        // Wrapped text keeps the rectangle's width unless a word is wider.
        if ((format & DT_WORDBREAK) && !(format & DT_SINGLELINE) && lines.size() > 1)
            rect->right = std::max(rect->right, rect->left + widest);
        else
            rect->right = rect->left + widest;
        rect->bottom = rect->top + total;
        return total;
    }

    int y = rect->top;
    // Vertical placement applies to single-line text: a 16-pixel line centred in a 40-pixel
    // rectangle starts 12 below its top.
    if (format & DT_SINGLELINE) {
        if (format & DT_VCENTER)
            y = rect->top + (rect->bottom - rect->top - lineHeight) / 2;
        else if (format & DT_BOTTOM)
            y = rect->bottom - lineHeight;
    }
    const RECT* clip = (format & DT_NOCLIP) ? nullptr : rect;
    for (const Line& line : lines) {
        const int w = Width(face, line.text);
        int x = rect->left;
        if (format & DT_CENTER)
            x = rect->left + (rectWidth - w) / 2;
        else if (format & DT_RIGHT)
            x = rect->right - w;
        if (!(format & DT_PREFIXONLY))
            DrawLine(*dc, clip, x, y, line);
        y += lineHeight;
    }
    // For these placements the result is the distance from the rectangle's top to the text's
    // bottom, 12 + 16 = 28 in the centred case, rather than the text height.
    if (format & DT_SINGLELINE && (format & (DT_VCENTER | DT_BOTTOM)))
        return y - rect->top;
    return total;
}

BOOL ExtTextOut(HDC handle, int x, int y, UINT options, const RECT* rect, LPCWSTR text, UINT length, const INT*)
{
    auto dc = Gdi::LookupDC(handle);
    if (!dc)
        return FALSE;
    // Done before the text is checked, so a call with empty text still fills the rectangle.
    if ((options & ETO_OPAQUE) && rect)
        Gdi::FillDeviceRect(*dc, dc->ToDevice(*rect), dc->state.bkColor);
    if (!text || length == 0)
        return TRUE;
    const FontFace& face = FaceOf(*dc);
    Line line;
    line.text.assign(text, length);
    const int w = Width(face, line.text);
    const UINT align = dc->state.textAlign;
    // TA_CENTER contains the TA_RIGHT bit, so the full value is compared first; testing TA_RIGHT
    // first would treat centred text as right-aligned.
    if ((align & TA_CENTER) == TA_CENTER)
        x -= w / 2;
    else if (align & TA_RIGHT)
        x -= w;
    // TA_BASELINE likewise contains the TA_BOTTOM bit. Afterwards y is the top of the text, as
    // DrawLine expects.
    if ((align & TA_BASELINE) == TA_BASELINE)
        y -= face.ascent;
    else if (align & TA_BOTTOM)
        y -= face.height;
    DrawLine(*dc, (options & ETO_CLIPPED) ? rect : nullptr, x, y, line);
    return TRUE;
}

BOOL TextOut(HDC handle, int x, int y, LPCWSTR text, int length)
{
    // Refused here because the cast below would turn it into a huge count.
    if (length < 0)
        return FALSE;
    return ExtTextOut(handle, x, y, 0, nullptr, text, static_cast<UINT>(length), nullptr);
}

BOOL GetTextExtentPoint32(HDC handle, LPCWSTR text, int length, LPSIZE size)
{
    auto dc = Gdi::LookupDC(handle);
    // Null text is accepted with length 0 and is measured as an empty string.
    if (!dc || !size || length < 0 || (!text && length > 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *size = Gdi::MeasureText(FaceOf(*dc), std::wstring_view(text ? text : L"", static_cast<std::size_t>(length)));
    return TRUE;
}

BOOL GetTextMetrics(HDC handle, LPTEXTMETRIC metrics)
{
    auto dc = Gdi::LookupDC(handle);
    if (!dc || !metrics)
        return FALSE;
    const FontFace& face = FaceOf(*dc);
    const LOGFONTW& lf = dc->state.font->logFont;
    TEXTMETRICW tm{};
    tm.tmHeight = face.height;
    tm.tmAscent = face.ascent;
    tm.tmDescent = face.descent;
    tm.tmInternalLeading = face.internalLeading;
    tm.tmExternalLeading = 0;
    tm.tmAveCharWidth = face.aveCharWidth;
    tm.tmMaxCharWidth = face.maxCharWidth;
    tm.tmWeight = face.weight;
    tm.tmDigitizedAspectX = 96;
    tm.tmDigitizedAspectY = 96;
    tm.tmFirstChar = L' ';
    tm.tmLastChar = 0xFFFC;
    tm.tmDefaultChar = 0x25A1;
    tm.tmBreakChar = L' ';
    tm.tmItalic = face.italic;
    tm.tmUnderlined = face.underline;
    tm.tmStruckOut = face.strikeOut;
    // As on Windows, the "fixed pitch" bit is set for variable-pitch fonts.
    tm.tmPitchAndFamily = static_cast<BYTE>(0x06 | (lf.lfPitchAndFamily & 0xF0));
    tm.tmCharSet = lf.lfCharSet;
    *metrics = tm;
    return TRUE;
}

int GetTextFace(HDC handle, int count, LPWSTR faceName)
{
    auto dc = Gdi::LookupDC(handle);
    if (!dc)
        return 0;
    const wchar_t* name = dc->state.font->logFont.lfFaceName;
    const int length = static_cast<int>(std::wcslen(name));
    // Asked without a buffer, the count includes the terminator; the copy below returns it
    // without. For "Arial" that is 6 against 5.
    if (!faceName)
        return length + 1;
    if (count <= 0)
        return 0;
    // Leaves room for the terminator: a count of 4 stores "Ari" and returns 3.
    const int n = std::min(length, count - 1);
    std::wmemcpy(faceName, name, static_cast<std::size_t>(n));
    faceName[n] = L'\0';
    return n;
}
