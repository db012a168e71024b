/*
 * Hosts the system rich-edit control as a read-only text in place of a placeholder.
 * CreateFromPlaceholder goes through Create, which loads the module that registers the window
 * class, and then switches on link detection and notifications. Link clicks reach the parent as
 * notifications and are reflected back to OnLink, which opens web addresses only. EscapeLinkForRtf
 * stands apart and prepares a link for use in RTF text.
 */
#include "recorder/app/shared/new_rich_edit_control.h"

#include "platform/mfc/menu.h"
#include "platform/mfc/message_map.h"
#include "platform/ui/caret.h"
#include "platform/shell/launch.h"
#include "platform/win32/module.h"
#include "platform/win32/text.h"
#include "recorder/app/shared/web_url.h"

#include <log4cxx/logger.h>

#include <cstdio>

namespace {

log4cxx::LoggerPtr NewRichEditControlLog()
{
    static log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("CNewRichEditControl");
    return logger;
}

constexpr UINT kControlId = 0xE900;

} // namespace

BEGIN_MESSAGE_MAP(CNewRichEditControl, CWnd)
    ON_NOTIFY_REFLECT(EN_LINK, &CNewRichEditControl::OnLink)
    ON_WM_RBUTTONUP()
END_MESSAGE_MAP()

CNewRichEditControl::~CNewRichEditControl()
{
    // The window goes first: its window procedure lives in the module, so unloading that earlier
    // would leave a live window calling into unmapped code.
    DestroyWindow();
    if (module)
        FreeLibrary(module);
}

BOOL CNewRichEditControl::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id)
{
    // The module stays loaded for the life of the object, so a repeated Create does not load it
    // again.
    if (!module)
        module = LoadLibraryW(L"msftedit.dll");
    if (!module) {
        LOG4CXX_ERROR(NewRichEditControlLog(), "Create(): The rich-edit module is not available");
        return FALSE;
    }
    return CWnd::Create(MSFTEDIT_CLASS, L"", style, rect, parent, id);
}

bool CNewRichEditControl::CreateFromPlaceholder(CWnd* placeholder)
{
    if (!placeholder || !placeholder->GetSafeHwnd())
        return false;
    CWnd* parent = placeholder->GetParent();
    CRect rect;
    placeholder->GetWindowRect(&rect);
    // GetWindowRect gives screen coordinates, while a child window is placed in its parent's
    // client coordinates.
    if (parent)
        parent->ScreenToClient(&rect);
    placeholder->ShowWindow(SW_HIDE);
    if (!Create(WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | ES_MULTILINE | ES_READONLY, rect, parent, kControlId))
        return false;
    SendMessage(EM_SETOPTIONS, ECOOP_OR, ECO_SAVESEL | ECO_SELECTIONBAR);
    SendMessage(EM_AUTOURLDETECT, TRUE, 0);
    // Without ENM_LINK the control would still detect addresses but would send no EN_LINK, and
    // OnLink would not run.
    SendMessage(EM_SETEVENTMASK, 0, ENM_LINK | ENM_PROTECTED | ENM_SELCHANGE);
    return true;
}

BOOL CNewRichEditControl::PreTranslateMessage(MSG* msg)
{
    const BOOL handled = CWnd::PreTranslateMessage(msg);
    ::HideCaret(m_hWnd);
    // Sent synchronously, before the message is dispatched to the control. The point in lParam
    // stays relative to the clicked window, not to the parent.
    if (msg && msg->message == WM_LBUTTONDOWN)
        if (const HWND parent = ::GetParent(m_hWnd))
            ::SendMessage(parent, WM_LBUTTONDOWN, msg->wParam, msg->lParam);
    return handled;
}

void CNewRichEditControl::OnRButtonUp(UINT, CPoint)
{
    CMenu menu;
    if (menu.CreatePopupMenu() && menu.AppendMenu(MF_STRING, ID_EDIT_COPY, L"&Copy")) {
        POINT cursor{};
        ::GetCursorPos(&cursor);
        // TPM_RETURNCMD makes the call return the chosen id instead of posting a command; a
        // dismissed menu returns 0 and copies nothing.
        if (static_cast<UINT>(menu.TrackPopupMenu(TPM_RETURNCMD, cursor.x, cursor.y, this)) == ID_EDIT_COPY)
            SendMessage(WM_COPY);
    }
    Default();
}

void CNewRichEditControl::OnLink(NMHDR* header, LRESULT* result)
{
    if (result)
        *result = 0;
    auto* link = reinterpret_cast<ENLINK*>(header);
    // EN_LINK also arrives for other mouse messages, such as moves, so only the button's release
    // counts. An empty or reversed range is dropped before the size is computed below.
    if (!link || link->msg != WM_LBUTTONUP || link->chrg.cpMax <= link->chrg.cpMin)
        return;
    // One extra character holds the terminating null: a link from 10 to 29 has 19 characters and
    // needs a buffer of 20. The resize then cuts the buffer to the count the control reports.
    std::wstring buffer(static_cast<size_t>(link->chrg.cpMax - link->chrg.cpMin + 1), L'\0');
    TEXTRANGEW range{link->chrg, buffer.data()};
    buffer.resize(static_cast<size_t>(SendMessage(EM_GETTEXTRANGE, 0, reinterpret_cast<LPARAM>(&range))));
    const CString url(buffer.c_str());
    if (url.IsEmpty())
        return;
    // The check must stay ahead of ShellExecuteW, which would also launch programs, local files
    // and other registered schemes.
    if (!IsWebUrl(url)) {
        LOG4CXX_ERROR(NewRichEditControlLog(), "OnLink(): Not opening a link that is not http(s)");
        return;
    }
    ShellExecuteW(nullptr, L"open", url, nullptr, nullptr, SW_SHOWNORMAL);
}

CString EscapeLinkForRtf(const CString& link)
{
    std::string escaped;
    // Unsigned, because as signed values the UTF-8 bytes from 0x80 up would pass the byte <= 0x20
    // test and be escaped.
    for (unsigned char byte : Win32::ToUtf8(link)) {
        if (byte == '\\' || byte == '{' || byte == '}') {
            escaped.push_back('\\');
            escaped.push_back(static_cast<char>(byte));
        } else if (byte == '"' || byte <= 0x20 || byte == 0x7F) {
            // Room for "%", two hex digits and the null; a blank becomes "%20".
            char code[4];
            std::snprintf(code, sizeof code, "%%%02X", byte);
            escaped += code;
        } else {
            escaped.push_back(static_cast<char>(byte)); // other UTF-8 bytes stay as they are
        }
    }
    return Win32::FromUtf8(escaped);
}
