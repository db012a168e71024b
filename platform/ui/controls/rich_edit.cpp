// The read-only rich edit: a document of paragraphs and runs (rtf_reader.h)
// laid out word by word within the client width; link pieces report clicks.
#include "platform/ui/controls/rich_edit.h"

#include "platform/ui/controls/control_common.h"
#include "platform/ui/controls/rtf_reader.h"
#include "platform/win32/module.h"
#include "platform/win32/text.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <tuple>

namespace Ui::Controls {
namespace {

// Shows formatted text in a window, wraps it and tells the parent about mouse clicks on links.
// Setting text builds a RichDocument, and SetDocument stores it, rebuilds the links and marks the
// layout stale with a width of -1. Layout later turns the runs into Pieces, word-sized rectangles
// that Paint draws and NotifyLink hit-tests. Pieces point into the document's runs and index the
// link list, so they have to be thrown away or rebuilt whenever either changes. Text positions
// count the characters of all runs plus one for each paragraph end.
struct Piece {
    RECT rect{};
    std::wstring text;
    const RichRun* run = nullptr;
    int link = -1;
};

// One window's document together with everything derived from it. The document's own links come
// first in links, so a run's link number is valid there unchanged; detected addresses follow from
// fieldLinks on.
struct RichEditState {
    RichDocument document;
    std::vector<RichLink> links; // fields first, then detected addresses
    std::size_t fieldLinks = 0;
    DWORD eventMask = 0;
    DWORD options = ECO_READONLY;
    bool autoUrl = false;
    CHARRANGE selection{0, 0};
    std::vector<Piece> pieces;
    // The client width the pieces were made for; -1 matches no real width and so forces a new
    // layout.
    int laidOutWidth = -1;
    // Fonts made by FontFor, keyed by bold, underline and size in half-points. The state owns
    // these handles and deletes them in DropFonts.
    std::map<std::tuple<bool, bool, int>, HFONT> fonts;
    // The handle given by WM_SETFONT. It stays the caller's, is not deleted here, and only
    // supplies the line height of empty paragraphs.
    HFONT font = nullptr;
    bool ownBackground = false;   // EM_SETBKGNDCOLOR gave a colour
    COLORREF background = 0;

    ~RichEditState() { DropFonts(); }
    void DropFonts()
    {
        for (auto& [key, handle] : fonts)
            DeleteObject(handle);
        fonts.clear();
    }
};

// Matches lower-case schemes only. The position must not lie beyond the end of the text, as
// compare would throw; FindLinks stays below the size.
bool IsAddressStart(const std::wstring& text, std::size_t at)
{
    return text.compare(at, 7, L"http://") == 0 || text.compare(at, 8, L"https://") == 0;
}

// Everything up to and including the space ends an address, which covers tabs and the "\r" between
// paragraphs.
bool EndsAddress(wchar_t ch) { return ch <= L' ' || ch == L'"' || ch == L'<' || ch == L'>'; }

// The range a link reports: a field's covers as many positions as its target
// has characters, so EM_GETTEXTRANGE of it fits the caller's buffer.
CHARRANGE RangeOf(const RichEditState& state, std::size_t index)
{
    const RichLink& link = state.links[index];
    // A field beginning at 10 that shows 4 characters but has a target of 20 reports 10 to 30, not
    // 10 to 14. A detected address is its own target and reports its true extent.
    const std::size_t length = index < state.fieldLinks ? link.target.size() : link.end - link.begin;
    return CHARRANGE{static_cast<LONG>(link.begin), static_cast<LONG>(link.begin + length)};
}

// Rebuilds the list from the document each time, so switching detection off drops the detected
// addresses and repeated calls add no duplicates.
void FindLinks(RichEditState& state)
{
    state.links = state.document.links;
    state.fieldLinks = state.links.size();
    if (!state.autoUrl)
        return;
    const std::wstring& text = state.document.text;
    for (std::size_t at = 0; at < text.size();) {
        if (!IsAddressStart(text, at) || (at > 0 && !EndsAddress(text[at - 1]))) {
            ++at;
            continue;
        }
        std::size_t end = at;
        while (end < text.size() && !EndsAddress(text[end]))
            ++end;
        // The two half-open ranges overlap when each begins before the other ends. An address
        // lying even partly in a field is left to the field.
        const bool insideField = std::any_of(state.document.links.begin(), state.document.links.end(),
                                             [&](const RichLink& l) { return at < l.end && end > l.begin; });
        if (!insideField)
            state.links.push_back(RichLink{text.substr(at, end - at), at, end});
        // Continues after the address, whether or not it was added. end is always past at here,
        // because the first letter of an address does not end it.
        at = end;
    }
}

// Ranges are half-open, so the position just after a link is outside it. Returns -1 when no link
// covers the offset.
int LinkAtOffset(const RichEditState& state, std::size_t offset)
{
    for (std::size_t i = 0; i < state.links.size(); ++i)
        if (offset >= state.links[i].begin && offset < state.links[i].end)
            return static_cast<int>(i);
    return -1;
}

// Returns the cached font for the run's look or creates it. The typeface is not part of the key,
// so the cache is only valid for the current document. Callers must not delete the handle.
HFONT FontFor(RichEditState& state, const RichRun& run)
{
    const auto key = std::make_tuple(run.bold, run.underline, run.halfPoints);
    if (auto found = state.fonts.find(key); found != state.fonts.end())
        return found->second;
    LOGFONTW logFont{};
    // Half-points become pixels at 96 per inch, with 144 half-points to the inch: 24 gives 24 * 96
    // / 144 = 16. The negative sign asks for that character height without internal leading.
    logFont.lfHeight = -(run.halfPoints * 96 / 144);
    logFont.lfWeight = run.bold ? FW_BOLD : FW_NORMAL;
    logFont.lfUnderline = run.underline ? TRUE : FALSE;
    const std::wstring face = state.document.fontFace.empty() ? L"Calibri" : state.document.fontFace;
    // The struct starts zeroed, so copying at most LF_FACESIZE - 1 characters leaves a terminator.
    face.copy(logFont.lfFaceName, LF_FACESIZE - 1);
    HFONT handle = CreateFontIndirectW(&logFont);
    state.fonts.emplace(key, handle);
    return handle;
}

// Places words from left to right and collects them in line until the next one does not fit.
// Vertical positions are filled in when a line ends, because only then is its tallest font known.
void Layout(HWND window, RichEditState& state, HDC dc)
{
    RECT client{};
    GetClientRect(window, &client);
    const int width = client.right - client.left;
    state.pieces.clear();
    state.laidOutWidth = width;
    int y = 0;
    // Tracks the position in the document's text while runs are walked; the link lookup depends on
    // it staying in step.
    std::size_t offset = 0;
    for (const RichParagraph& paragraph : state.document.paragraphs) {
        std::vector<Piece> line;
        int x = 0, lineHeight = 0;
        auto endLine = [&] {
            // x is the width used so far: a line of 120 in a width of 200 moves right by 40. A
            // line wider than the client gets no shift.
            const int shift = paragraph.centered ? std::max(0, (width - x) / 2) : 0;
            for (Piece& piece : line) {
                OffsetRect(&piece.rect, shift, 0);
                piece.rect.top = y;
                piece.rect.bottom = y + lineHeight;
                state.pieces.push_back(std::move(piece));
            }
            line.clear();
            y += lineHeight;
            x = 0;
            lineHeight = 0;
        };
        for (const RichRun& run : paragraph.runs) {
            HFONT font = FontFor(state, run);
            const int height = LineHeight(font);
            std::size_t at = 0;
            while (at < run.text.size()) {
                std::size_t end = run.text.find(L' ', at);
                // A word keeps the space after it, so "one two" becomes "one " and "two", and
                // several spaces in a row become pieces of their own.
                end = end == std::wstring::npos ? run.text.size() : end + 1;
                Piece piece;
                piece.text = run.text.substr(at, end - at);
                piece.run = &run;
                // A link set on the run wins; otherwise the word's position is looked up, which is
                // how detected addresses reach their pieces.
                piece.link = run.link >= 0 ? run.link : LinkAtOffset(state, offset + at);
                const SIZE size = TextExtent(dc, font, piece.text);
                // Without the test for x above zero, a word wider than the client would first end
                // an empty line. As it is, such a word stands alone and runs over the edge.
                if (x > 0 && x + size.cx > width)
                    endLine();
                piece.rect = RECT{x, 0, x + size.cx, 0};
                x += size.cx;
                lineHeight = std::max(lineHeight, height);
                line.push_back(std::move(piece));
                at = end;
            }
            offset += run.text.size();
        }
        // Only a paragraph without any text gets here with no height, and it still has to take up
        // a line.
        if (lineHeight == 0)
            lineHeight = LineHeight(FontOrDefault(state.font));
        endLine();
        // A twip is 1/1440 inch, so 120 twips after a paragraph make 8 pixels.
        y += paragraph.spaceAfterTwips * 96 / 1440;
        ++offset; // the paragraph's "\r"
    }
}

// Fills the background, brings the layout up to date and draws the pieces. The layout is made here
// because measuring text needs a device context.
void Paint(HWND window, RichEditState& state, HDC dc)
{
    RECT client{};
    GetClientRect(window, &client);
    if (state.ownBackground) {
        const HBRUSH own = CreateSolidBrush(state.background);
        FillRect(dc, &client, own);
        DeleteObject(own);
    } else {
        FillRect(dc, &client, ControlColor(window, dc, WM_CTLCOLORSTATIC));
    }
    if (state.laidOutWidth != client.right - client.left)
        Layout(window, state, dc);
    // Transparent mode keeps the text from painting boxes over the background just filled. The old
    // mode and each old text colour are put back, since the context belongs to the caller.
    const int oldMode = SetBkMode(dc, TRANSPARENT);
    for (const Piece& piece : state.pieces) {
        const COLORREF old = SetTextColor(dc, piece.run->color);
        DrawControlText(dc, FontFor(state, *piece.run), piece.text, piece.rect,
                        DT_LEFT | DT_TOP | DT_SINGLELINE | DT_NOPREFIX, true);
        SetTextColor(dc, old);
    }
    SetBkMode(dc, oldMode);
}

// The single way in for new content, whatever message brought it. It resets all that was derived
// from the former document, including the selection.
void SetDocument(HWND window, RichEditState& state, RichDocument document)
{
    state.document = std::move(document);
    // The new document may name another typeface, which the font keys do not record, so old fonts
    // must not be reused.
    state.DropFonts();
    state.laidOutWidth = -1;
    // The pieces hold pointers to runs of the document just replaced and must not be used again.
    state.pieces.clear();
    FindLinks(state);
    state.selection = CHARRANGE{0, 0};
    // Stores the plain text as the window's text. Calling DefWindowProc directly avoids the
    // WM_SETTEXT case below, which would come back into this function.
    DefWindowProc(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(state.document.text.c_str()));
    InvalidateRect(window, nullptr, TRUE);
}

// RTF arrives as bytes whatever code page is named; plain text as UTF-16
// (code page 1200) or UTF-8.
RichDocument DocumentOf(const SETTEXTEX* how, LPARAM lParam)
{
    if (!lParam)
        return PlainDocument(L"");
    const char* bytes = reinterpret_cast<const char*>(lParam);
    // The comparison stops at the first differing byte, so text shorter than five bytes is not
    // read past its end. ASCII text in UTF-16 cannot match, because its second byte is zero.
    if (std::strncmp(bytes, "{\\rtf", 5) == 0)
        return ReadRtf(bytes);
    if (how && how->codepage == 1200)
        return PlainDocument(reinterpret_cast<const wchar_t*>(lParam));
    return PlainDocument(Win32::WideFromUtf8(bytes));
}

// Writes the text of a range and a terminator to the caller's buffer and returns the number of
// characters without the terminator.
LRESULT CopyRange(const RichEditState& state, TEXTRANGEW* range)
{
    if (!range || !range->lpstrText)
        return 0;
    const LONG size = static_cast<LONG>(state.document.text.size());
    const LONG begin = std::clamp(range->chrg.cpMin, LONG{0}, size);
    const LONG end = range->chrg.cpMax < 0 ? size : std::clamp(range->chrg.cpMax, begin, std::max(size, begin));
    std::wstring text;
    for (std::size_t i = 0; i < state.fieldLinks; ++i) {
        const CHARRANGE link = RangeOf(state, i);
        // A range equal to one reported for a field yields the field's target instead of the words
        // shown, so the parent can pass on the range from EN_LINK to learn the address.
        if (link.cpMin == range->chrg.cpMin && link.cpMax == range->chrg.cpMax)
            text = state.links[i].target;
    }
    // Reached for ordinary ranges and for a field whose target is empty.
    if (text.empty())
        text = state.document.text.substr(static_cast<std::size_t>(begin),
                                          static_cast<std::size_t>(std::min(end, size) - begin));
    const std::size_t room = static_cast<std::size_t>(std::max(LONG{0}, range->chrg.cpMax - range->chrg.cpMin));
    // The result is cut to the length of the requested range: 10 to 30 writes at most 20
    // characters plus the terminator, so the buffer needs 21.
    text.resize(std::min(text.size(), room));
    std::copy(text.begin(), text.end(), range->lpstrText);
    range->lpstrText[text.size()] = L'\0';
    return static_cast<LRESULT>(text.size());
}

// Puts the selected plain text on the clipboard. Positions are clamped to the text only here,
// since the selection messages store whatever they are given.
void Copy(HWND window, const RichEditState& state)
{
    const std::wstring& text = state.document.text;
    const LONG size = static_cast<LONG>(text.size());
    LONG begin = state.selection.cpMin, end = state.selection.cpMax;
    // The pair 0 and -1 stands for the whole text.
    if (begin == 0 && end == -1)
        end = size;
    begin = std::clamp(begin, LONG{0}, size);
    // begin is the lower limit for end, so a reversed selection such as 5 to 2 becomes empty
    // rather than a negative length.
    end = std::clamp(end, begin, size);
    std::wstring selected = text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
    // Paragraphs are separated by "\r" in the document's text; the clipboard text gets line feeds
    // instead.
    std::replace(selected.begin(), selected.end(), L'\r', L'\n');
    CopyToClipboard(window, selected);
}

// Reports a mouse message to the parent when it falls on a link and the parent asked for ENM_LINK.
// The pieces must match the current layout, which the caller sees to.
void NotifyLink(HWND window, const RichEditState& state, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (!(state.eventMask & ENM_LINK))
        return;
    // The casts through short keep the sign, as client coordinates can be negative.
    const POINT point{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
    for (const Piece& piece : state.pieces) {
        if (piece.link < 0 || !PtInRect(&piece.rect, point))
            continue;
        ENLINK link{};
        link.msg = message;
        link.wParam = wParam;
        link.lParam = lParam;
        // A link of several words has one piece for each, all with the same index, so whichever is
        // hit reports the whole link's range.
        link.chrg = RangeOf(state, static_cast<std::size_t>(piece.link));
        NotifyParent(window, link.nmhdr, EN_LINK);
        return;
    }
}

LRESULT CALLBACK RichEditProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    RichEditState* state = Enter<RichEditState>(window, message);
    if (!state)
        return DefWindowProc(window, message, wParam, lParam);
    switch (message) {
    case WM_NCDESTROY:
        // Deleting the state also deletes its cached fonts through the destructor. The stored
        // pointer is cleared so that nothing finds it afterwards.
        delete state;
        SetStateOf(window, nullptr);
        return DefWindowProc(window, message, wParam, lParam);
    case WM_CREATE:
        // The text given to CreateWindow becomes the first document, as plain text.
        SetDocument(window, *state, PlainDocument(WindowText(window)));
        return 0;
    case WM_SETTEXT:
        SetDocument(window, *state, PlainDocument(lParam ? reinterpret_cast<LPCWSTR>(lParam) : L""));
        return TRUE;
    case EM_SETTEXTEX:
        SetDocument(window, *state, DocumentOf(reinterpret_cast<const SETTEXTEX*>(wParam), lParam));
        return 1;
    case EM_GETTEXTRANGE:
        return CopyRange(*state, reinterpret_cast<TEXTRANGEW*>(lParam));
    case EM_SETBKGNDCOLOR: {
        // The reply is the colour in use before the call, which is the system window colour while
        // none has been set.
        const COLORREF previous = state->ownBackground ? state->background : GetSysColor(COLOR_WINDOW);
        // A wParam of zero takes the colour in lParam; any other value goes back to the default
        // background.
        state->ownBackground = wParam == 0;
        state->background = static_cast<COLORREF>(lParam);
        InvalidateRect(window, nullptr, TRUE);
        return static_cast<LRESULT>(previous);
    }
    case EM_SETEVENTMASK: {
        const DWORD previous = state->eventMask;
        state->eventMask = static_cast<DWORD>(lParam);
        return static_cast<LRESULT>(previous);
    }
    case EM_GETEVENTMASK:
        return static_cast<LRESULT>(state->eventMask);
    case EM_SETOPTIONS:
        switch (wParam) {
        case ECOOP_SET:
            state->options = static_cast<DWORD>(lParam);
            break;
        case ECOOP_OR:
            state->options |= static_cast<DWORD>(lParam);
            break;
        case ECOOP_AND:
            state->options &= static_cast<DWORD>(lParam);
            break;
        case ECOOP_XOR:
            state->options ^= static_cast<DWORD>(lParam);
            break;
        default:
            break;
        }
        // Answers with the options after the change, whereas EM_SETEVENTMASK answers with the
        // former mask. An unknown operation changes nothing.
        return static_cast<LRESULT>(state->options);
    case EM_GETOPTIONS:
        return static_cast<LRESULT>(state->options);
    case EM_AUTOURLDETECT:
        state->autoUrl = wParam != 0;
        // The new list can make the link numbers in existing pieces stale, so the layout is marked
        // stale with it.
        FindLinks(*state);
        state->laidOutWidth = -1;
        InvalidateRect(window, nullptr, TRUE);
        return 0;
    case EM_SETSEL:
        state->selection = CHARRANGE{static_cast<LONG>(wParam), static_cast<LONG>(lParam)};
        return 0;
    case EM_EXSETSEL:
        // A null pointer leaves the selection as it is, and the reply is then its present end.
        if (auto* range = reinterpret_cast<const CHARRANGE*>(lParam))
            state->selection = *range;
        return state->selection.cpMax;
    case EM_EXGETSEL:
        if (auto* range = reinterpret_cast<CHARRANGE*>(lParam))
            *range = state->selection;
        return 0;
    case WM_COPY:
        Copy(window, *state);
        return 0;
    case WM_SIZE:
        // The line breaks depend on the width, so they are worked out again at the next paint or
        // click.
        state->laidOutWidth = -1;
        InvalidateRect(window, nullptr, TRUE);
        return 0;
    case WM_SETFONT:
        state->font = reinterpret_cast<HFONT>(wParam);
        return 0;
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(state->font);
    case WM_ERASEBKGND:
        // Paint fills the whole client area itself, so reporting the background as erased avoids a
        // second fill and flicker.
        return 1;
    case WM_PAINT:
        return PaintControl(window, [&](HDC dc) { Paint(window, *state, dc); });
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
        // A click can arrive after a change but before the next paint, when the pieces are missing
        // or stale. Laying out first lets the click find its link.
        if (state->laidOutWidth < 0)
            if (HDC dc = GetDC(window)) {
                Layout(window, *state, dc);
                ReleaseDC(window, dc);
            }
        NotifyLink(window, *state, message, wParam, lParam);
        return 0;
    case WM_GETDLGCODE:
        return DLGC_WANTCHARS;
    default:
        return DefWindowProc(window, message, wParam, lParam);
    }
}

// Registers the class during start-up as a side effect of initialising this variable, so windows
// can be created without an explicit call.
[[maybe_unused]] const ATOM g_registered = RegisterRichEditClass();

} // namespace

ATOM RegisterRichEditClass()
{
    // The function's static runs its initialiser once, on the first call, whether that comes from
    // the variable above or from elsewhere. Later calls return the same atom.
    static const ATOM atom = [] {
        // The module that holds the class, for LoadLibrary and FreeLibrary.
        Win32::RegisterModuleExports(L"msftedit", {{"RegisterRichEditClass", reinterpret_cast<void*>(&RegisterRichEditClass)}});
        return RegisterControlClass(MSFTEDIT_CLASS, &RichEditProc, CS_DBLCLKS, IDC_IBEAM);
    }();
    return atom;
}

} // namespace Ui::Controls
