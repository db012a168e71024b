// The link control: the markup's text drawn on one line, its links
// underlined in the link colour; a left click on a link or Enter tells the
// parent which link it was.
#include "platform/ui/controls/syslink.h"

#include "platform/ui/controls/control_common.h"

#include <algorithm>
#include <cwctype>

namespace Ui::Controls {
namespace {

// Shows a line of text with links in it and reports their activation to the parent window.
// ParseLinkMarkup splits the window text into plain text and link ranges when the window is
// created or its text changes. Paint draws those ranges run by run and records where each link
// landed. A released left button is looked up in these rectangles by LinkAt, and Notify sends the
// index found with the link's id and URL. Hit testing therefore depends on the latest paint, while
// Notify reads the current markup.
struct LinkState {
    HFONT font = nullptr;
    LinkMarkup markup;
    std::vector<RECT> linkRects; // where each link was last drawn
};

constexpr COLORREF kLinkColor = RGB(0, 102, 204);

std::wstring Lower(std::wstring text)
{
    for (auto& ch : text)
        ch = static_cast<wchar_t>(std::towlower(ch));
    return text;
}

// The value of name="..." (or '...') inside a tag's attribute text.
std::wstring Attribute(const std::wstring& tag, const std::wstring& name)
{
    // The search runs on a lowered copy so that HREF matches href, but the value is cut from tag
    // itself to keep its case. Lower replaces characters one for one, so a position means the same
    // in both strings.
    const std::wstring lower = Lower(tag);
    std::size_t at = 0;
    while ((at = lower.find(name, at)) != std::wstring::npos) {
        std::size_t p = at + name.size();
        while (p < tag.size() && tag[p] == L' ')
            ++p;
        if (p < tag.size() && tag[p] == L'=') {
            ++p;
            while (p < tag.size() && tag[p] == L' ')
                ++p;
            if (p < tag.size() && (tag[p] == L'"' || tag[p] == L'\'')) {
                const wchar_t quote = tag[p];
                const std::size_t close = tag.find(quote, p + 1);
                // Without a closing quote the value runs to the end of the tag.
                return tag.substr(p + 1, close == std::wstring::npos ? std::wstring::npos : close - p - 1);
            }
        }
        at += name.size();
    }
    return {};
}

void Paint(HWND window, LinkState& state, HDC dc)
{
    RECT client{};
    GetClientRect(window, &client);
    HBRUSH brush = ControlColor(window, dc, WM_CTLCOLORSTATIC);
    FillRect(dc, &client, brush);
    HFONT font = FontOrDefault(state.font);
    LOGFONTW logFont{};
    GetObjectW(font, sizeof logFont, &logFont);
    logFont.lfUnderline = TRUE;
    HFONT underlined = CreateFontIndirectW(&logFont);
    const bool enabled = IsEnabled(window);
    const std::wstring& text = state.markup.text;
    // Resetting the rectangles gives a link with an empty run an empty rectangle, which PtInRect
    // never matches.
    state.linkRects.assign(state.markup.links.size(), RECT{});
    int x = client.left;
    std::size_t at = 0;
    // Draws text from at up to end and moves at and x past it; link is -1 for plain text. With a
    // link at 4 to 8 in a text of 12 characters, the runs are 0 to 4, 4 to 8 and 8 to 12. This
    // relies on links being in ascending order without overlap, as ParseLinkMarkup produces them.
    auto drawRun = [&](std::size_t end, int link) {
        if (end <= at)
            return;
        const std::wstring run = text.substr(at, end - at);
        HFONT runFont = link >= 0 ? underlined : font;
        const SIZE size = TextExtent(dc, runFont, run);
        RECT rect{x, client.top, x + size.cx, client.bottom};
        const COLORREF old = link >= 0 && enabled ? SetTextColor(dc, kLinkColor) : GetTextColor(dc);
        DrawControlText(dc, runFont, run, rect, DT_LEFT | DT_TOP | DT_SINGLELINE | DT_NOPREFIX, enabled);
        SetTextColor(dc, old);
        if (link >= 0)
            state.linkRects[static_cast<std::size_t>(link)] = RECT{rect.left, rect.top, rect.right,
                                                                  rect.top + LineHeight(runFont)};
        x += size.cx;
        at = end;
    };
    for (std::size_t i = 0; i < state.markup.links.size(); ++i) {
        const auto& link = state.markup.links[i];
        drawRun(link.begin, -1);
        drawRun(link.end, static_cast<int>(i));
    }
    drawRun(text.size(), -1);
    DeleteObject(underlined);
}

LRESULT Notify(HWND window, const LinkState& state, int link, UINT code)
{
    // Covers -1 from LinkAt, Enter in a text without links, and a rectangle left from earlier
    // markup whose index no longer exists.
    if (link < 0 || static_cast<std::size_t>(link) >= state.markup.links.size())
        return 0;
    NMLINK info{};
    info.item.mask = LIF_ITEMINDEX;
    info.item.iLink = link;
    info.item.state = LIS_ENABLED;
    const auto& entry = state.markup.links[static_cast<std::size_t>(link)];
    // copy writes no terminator; the zeroed structure and the limit of one less than the array
    // supply it, so longer values are cut.
    entry.id.copy(info.item.szID, MAX_LINKID_TEXT - 1);
    entry.url.copy(info.item.szUrl, L_MAX_URL_LENGTH - 1);
    return NotifyParent(window, info.hdr, code);
}

int LinkAt(const LinkState& state, POINT point)
{
    for (std::size_t i = 0; i < state.linkRects.size(); ++i)
        if (PtInRect(&state.linkRects[i], point))
            return static_cast<int>(i);
    return -1;
}

LRESULT CALLBACK SysLinkProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    LinkState* state = Enter<LinkState>(window, message);
    if (!state)
        return DefWindowProc(window, message, wParam, lParam);
    switch (message) {
    case WM_NCDESTROY:
        delete state;
        SetStateOf(window, nullptr);
        return DefWindowProc(window, message, wParam, lParam);
    case WM_CREATE:
        state->markup = ParseLinkMarkup(WindowText(window));
        return 0;
    case WM_SETTEXT: {
        // DefWindowProc has to store the new text first, because WindowText then reads it back for
        // parsing.
        const LRESULT result = DefWindowProc(window, message, wParam, lParam);
        state->markup = ParseLinkMarkup(WindowText(window));
        InvalidateRect(window, nullptr, TRUE);
        return result;
    }
    case WM_ERASEBKGND:
        return 1;
    case WM_PAINT:
        return PaintControl(window, [&](HDC dc) { Paint(window, *state, dc); });
    case WM_SETFONT:
        state->font = reinterpret_cast<HFONT>(wParam);
        if (LOWORD(lParam))
            InvalidateRect(window, nullptr, TRUE);
        return 0;
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(state->font);
    case WM_ENABLE:
        InvalidateRect(window, nullptr, TRUE);
        return 0;
    case WM_GETDLGCODE:
        // Asks a dialog to hand Enter to this control instead of using it for the default button;
        // other keys keep their dialog meaning.
        return wParam == VK_RETURN ? DLGC_WANTALLKEYS : 0;
    case WM_LBUTTONDOWN:
        if (IsEnabled(window))
            SetFocus(window);
        return 0;
    case WM_LBUTTONUP: {
        if (!IsEnabled(window))
            return 0;
        // The casts to short keep the sign: a low word of 0xFFFF is -1, not 65535.
        const POINT point{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
        Notify(window, *state, LinkAt(*state, point), NM_CLICK);
        return 0;
    }
    case WM_KEYDOWN:
        if (wParam == VK_RETURN && IsEnabled(window)) {
            // There is no current link for the keyboard, so Enter reports the first one.
            Notify(window, *state, 0, NM_RETURN);
            return 0;
        }
        return DefWindowProc(window, message, wParam, lParam);
    default:
        return DefWindowProc(window, message, wParam, lParam);
    }
}

// Registers the class during static initialization; the static in RegisterSysLinkClass makes later
// calls return the same atom.
[[maybe_unused]] const ATOM g_registered = RegisterSysLinkClass();

} // namespace

LinkMarkup ParseLinkMarkup(const std::wstring& markup)
{
    LinkMarkup parsed;
    std::size_t at = 0;
    bool open = false;
    while (at < markup.size()) {
        if (markup[at] == L'<') {
            const std::size_t close = markup.find(L'>', at);
            // A "<" that opens no recognised tag falls through and is shown as text, as in "1 <
            // 2"; so does an <a> inside an open link.
            if (close != std::wstring::npos) {
                const std::wstring tag = markup.substr(at + 1, close - at - 1);
                const std::wstring lower = Lower(tag);
                if (!open && (lower == L"a" || lower.rfind(L"a ", 0) == 0)) {
                    LinkMarkup::Link link;
                    // Positions count shown characters, not markup: "See <a>this</a>" gives begin
                    // 4 and, at the closing tag, end 8.
                    link.begin = link.end = parsed.text.size();
                    link.id = Attribute(tag, L"id");
                    link.url = Attribute(tag, L"href");
                    parsed.links.push_back(link);
                    open = true;
                    at = close + 1;
                    continue;
                }
                if (open && lower == L"/a") {
                    parsed.links.back().end = parsed.text.size();
                    open = false;
                    at = close + 1;
                    continue;
                }
            }
        }
        // "&" marks an access key in dialog texts; it is not shown.
        if (markup[at] == L'&' && at + 1 < markup.size() && markup[at + 1] != L'&') {
            ++at;
            continue;
        }
        // Of a doubled "&" the first is skipped and the second is kept, so "A && B" shows as "A &
        // B".
        if (markup[at] == L'&')
            ++at;
        parsed.text.push_back(markup[at]);
        ++at;
    }
    if (open)
        parsed.links.back().end = parsed.text.size();
    return parsed;
}

ATOM RegisterSysLinkClass()
{
    static const ATOM atom = RegisterControlClass(WC_LINK, &SysLinkProc, CS_DBLCLKS, IDC_HAND);
    return atom;
}

} // namespace Ui::Controls
