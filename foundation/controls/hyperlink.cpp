/*
 * Turns a static control into a link. Attaching to a window runs PreSubclassWindow, which settles
 * address and text, derives the font, fits the size and adds the tooltip. Mouse, key and focus
 * handlers then keep the hover and active flags, from which TextColor picks the colour whenever
 * the control is painted. A click or the space bar ends in FollowLink, which has OpenLink start
 * the address and either marks the link visited or reports the failure.
 */
#include "foundation/controls/hyperlink.h"

#include "foundation/util/default_browser.h"
#include "foundation/util/registry_utils.h"
#include "foundation/util/ui_strings.h"
#include "platform/mfc/win_app.h"
#include "platform/shell/launch.h"
#include "platform/ui/controls/control_constants.h"
#include "platform/win32/registry.h"

#include <log4cxx/logger.h>

namespace QVXCtrl {

namespace {

log4cxx::LoggerPtr HyperlinkLog()
{
    static const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("HyperLink");
    return logger;
}

constexpr UINT kLinkCursorId = 10800;
// The tooltip finds its tool by window and id, so AddTool and UpdateTipText must pass the same
// one.
constexpr UINT_PTR kToolId = 1;

// The default value of a key of HKEY_CLASSES_ROOT; empty when unreadable.
CString ClassesDefault(const CString& path)
{
    QVXUtl::CRegistryKey key;
    if (key.Open(HKEY_CLASSES_ROOT, path, KEY_READ) != ERROR_SUCCESS)
        return CString();
    return key.QueryStringValue(nullptr);
}

} // namespace

BEGIN_MESSAGE_MAP(CHyperLink, CStatic)
    ON_WM_CTLCOLOR_REFLECT()
    ON_WM_SETCURSOR()
    ON_WM_MOUSEMOVE()
    ON_WM_LBUTTONDOWN()
    ON_WM_LBUTTONUP()
    ON_WM_KEYDOWN()
    ON_WM_SETFOCUS()
    ON_WM_KILLFOCUS()
END_MESSAGE_MAP()

CHyperLink::CHyperLink()
{
    QVXUtl::RegisterUiStrings();
    if (CWinApp* app = AfxGetApp())
        linkCursor = app->LoadCursor(kLinkCursorId);
}

CHyperLink::~CHyperLink()
{
    if (toolTip.GetSafeHwnd())
        toolTip.DestroyWindow();
    font.DeleteObject();
}

void CHyperLink::PreSubclassWindow()
{
    // Clicks reach a static control only with SS_NOTIFY.
    ModifyStyle(0, SS_NOTIFY);
    CString text;
    GetWindowText(text);
    // An address given before the window existed wins over the window text; otherwise the text
    // itself becomes the address. An empty text in turn shows the address.
    if (url.IsEmpty())
        url = text;
    if (text.IsEmpty())
        SetWindowText(url);

    // This is the control's own current font; the link font copies it and changes only the
    // underline.
    if (CFont* parentFont = GetFont()) {
        LOGFONT logFont{};
        parentFont->GetLogFont(&logFont);
        logFont.lfUnderline = (linkFlags & kUnderline) ? TRUE : FALSE;
        font.DeleteObject();
        font.CreateFontIndirect(&logFont);
        SetFont(&font, TRUE);
        // Needs the new font in place, since the text is measured with it.
        SizeToText();
    } else {
        // Without a font the size is left alone, here and in later SetURL calls.
        linkFlags &= ~kSizeToText;
    }

    toolTip.Create(this, 0);
    CRect client;
    GetClientRect(&client);
    toolTip.AddTool(this, url, &client, kToolId);
    CStatic::PreSubclassWindow();
}

BOOL CHyperLink::PreTranslateMessage(MSG* msg)
{
    // The tooltip learns of mouse moves over the link only through the messages relayed here.
    if (toolTip.GetSafeHwnd())
        toolTip.RelayEvent(msg);
    return CStatic::PreTranslateMessage(msg);
}

void CHyperLink::SetURL(const CString& address, bool stripQuery)
{
    url = address;
    if (!GetSafeHwnd())
        return;
    ShowWindow(SW_HIDE);
    SizeToText();
    CString tip = url;
    const int query = tip.ReverseFind(L'?');
    if (stripQuery && query >= 0)
        tip = tip.Left(query);
    if (toolTip.GetSafeHwnd())
        toolTip.UpdateTipText(tip, this, kToolId);
    ShowWindow(SW_SHOW);
}

// Shrinks or grows the window to its text while keeping the edge or centre that the static's
// alignment style fixes.
void CHyperLink::SizeToText()
{
    if (!(linkFlags & kSizeToText) || !GetSafeHwnd())
        return;
    CRect window;
    GetWindowRect(&window);
    // MoveWindow expects a child's position in its parent's client coordinates.
    if (CWnd* parent = GetParent())
        parent->ScreenToClient(&window);
    CRect client;
    GetClientRect(&client);
    CString text;
    GetWindowText(text);
    CSize extent;
    {
        CClientDC dc(this);
        // A fresh DC holds the system font, which would give the wrong extent. The old font goes
        // back before the DC is released.
        CFont* old = font.GetSafeHandle() ? dc.SelectObject(&font) : nullptr;
        extent = dc.GetTextExtent(text);
        if (old)
            dc.SelectObject(old);
    }
    const DWORD style = GetStyle();
    // The border's thickness, left out of the calculation and added back in MoveWindow.
    const int frameX = window.Width() - client.Width();
    const int frameY = window.Height() - client.Height();
    CRect target = window;
    target.right = target.left + client.Width();
    target.bottom = target.top + client.Height();
    if (style & SS_CENTERIMAGE) {
        // With a client height of 30 and text 14 high, 16 are spare: the top moves down by 8 and
        // the text stays centred.
        const int spare = target.Height() - extent.cy;
        target.top += spare / 2;
        target.bottom = target.top + extent.cy;
    } else {
        target.bottom = target.top + extent.cy;
    }
    const DWORD align = style & 0x3;
    if (align == SS_CENTER) {
        const int spare = target.Width() - extent.cx;
        target.left += spare / 2;
        target.right = target.left + extent.cx;
    } else if (align == SS_RIGHT) {
        // Right-aligned text keeps its right edge, so the left one moves.
        target.left = target.right - extent.cx;
    } else {
        target.right = target.left + extent.cx;
    }
    MoveWindow(target.left, target.top, target.Width() + frameX, target.Height() + frameY, TRUE);
}

// The first match wins: hover, active, visited, plain. The default flags 0x55 lack 0x02 and
// contain 0x40, so they allow neither the hover nor the active colour.
COLORREF CHyperLink::TextColor() const
{
    if (hover && (linkFlags & kHoverColor))
        return kHoverLinkColor;
    if (active && !(linkFlags & kNoActiveColor))
        return kActiveColor;
    if (visited)
        return kVisitedColor;
    return kLinkColor;
}

HBRUSH CHyperLink::CtlColor(CDC* dc, UINT)
{
    dc->SetTextColor(TextColor());
    dc->SetBkMode(TRANSPARENT);
    // A system brush, which nobody has to delete.
    return GetSysColorBrush(COLOR_BTNFACE);
}

BOOL CHyperLink::OnSetCursor(CWnd*, UINT, UINT)
{
    ::SetCursor(linkCursor ? linkCursor : ::LoadCursor(nullptr, IDC_HAND));
    return FALSE;
}

void CHyperLink::OnMouseMove(UINT flags, CPoint point)
{
    if (!hover) {
        hover = true;
        Invalidate();
        // With the capture, moves keep arriving after the pointer has left, and that is how the
        // branch below notices the leaving.
        SetCapture();
    } else {
        CRect client;
        GetClientRect(&client);
        if (!client.PtInRect(point)) {
            hover = false;
            ReleaseCapture();
            Invalidate();
        }
    }
    CStatic::OnMouseMove(flags, point);
}

void CHyperLink::OnLButtonDown(UINT, CPoint)
{
    if (linkFlags & kFocusOnClick)
        SetFocus();
    if (linkFlags & kOpenOnButtonDown)
        FollowLink();
    active = true;
}

void CHyperLink::OnLButtonUp(UINT, CPoint)
{
    // A link that opens on button down has already been followed, so the release must not open it
    // again.
    if (active && !(linkFlags & kOpenOnButtonDown))
        FollowLink();
}

void CHyperLink::OnKeyDown(UINT ch, UINT repeat, UINT flags)
{
    if (ch == VK_SPACE)
        FollowLink();
    else
        CStatic::OnKeyDown(ch, repeat, flags);
}

void CHyperLink::OnSetFocus(CWnd*)
{
    active = true;
    CClientDC dc(this);
    CRect client;
    GetClientRect(&client);
    dc.DrawFocusRect(&client);
}

void CHyperLink::OnKillFocus(CWnd*)
{
    hover = false;
    active = false;
    Invalidate();
}

// Follows the ShellExecute convention that results above 32 mean success; the message shows the
// failing code.
void CHyperLink::FollowLink()
{
    const INT_PTR result = OpenLink(url, SW_SHOW);
    if (result > 32) {
        visited = true;
        Invalidate();
        return;
    }
    MessageBeep(MB_ICONEXCLAMATION);
    CString text;
    text.Format(IDS_CANT_OPEN_LINK, static_cast<int>(result));
    AfxMessageBox(text, MB_ICONEXCLAMATION);
}

INT_PTR CHyperLink::OpenLink(const CString& address, int showCommand)
{
    const INT_PTR result =
        reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", address, nullptr, nullptr, showCommand));
    if (result > 32)
        return result;
    // Two lookups: the default of ".htm" names a file type, say "htmlfile", and
    // "htmlfile\shell\open\command" holds the command line. If either step yields nothing, the
    // shell's own result is returned.
    const CString fileType = ClassesDefault(L".htm");
    if (fileType.IsEmpty())
        return result;
    const CString command = ClassesDefault(fileType + L"\\shell\\open\\command");
    std::vector<std::wstring> line = QVXUtl::CommandWithTarget(command, address);
    if (line.empty())
        return result;
    LOG4CXX_INFO(HyperlinkLog(), "OpenLink(): the shell answered " << result << "; trying the .htm command");
    // Copied before the erase, which would invalidate a reference to the first element.
    const std::wstring program = line.front();
    line.erase(line.begin());
    return static_cast<INT_PTR>(Win32::StartProgram(program, line, showCommand));
}

} // namespace QVXCtrl
