// The frame's outward side: bringing it forward, the tray icon and its
// menu, the window title, the toolbar rebuild, the frame's own commands and
// tool tips, window placement, the shutdown block reason, session lock,
// power, end of session and closing.
#include "recorder/app/frame/main_frame.h"

#include "recorder/app/frame/ovanta_tool_bar.h"
#include "recording/audio/audio_controller.h"

#include "platform/ui/controls/control_constants.h"

#include "platform/win32/text.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <string>

void CMainFrame::ShowUI() {}

void CMainFrame::AddTrayIcon() {}

void CMainFrame::SetTrayIcon(UINT) {}

void CMainFrame::SetTrayTip(UINT) {}

void CMainFrame::RemoveTrayIcon()
{
    if (trayIconAdded && Shell_NotifyIconW(NIM_DELETE, &trayIconData)) {
        trayIconAdded = false;
        if (trayIconData.hIcon) {
            DestroyIcon(trayIconData.hIcon);
            trayIconData.hIcon = nullptr;
        }
    }
}

CString CMainFrame::BuildWindowTitle()
{
    CString title;
    GetWindowText(title);
    return title;
}

void CMainFrame::SetFrameTitle() {}

void CMainFrame::RebuildToolBar(int) {}

void CMainFrame::GetAudioDeviceNames(CStringArray& names) { names.Copy(audioDeviceNames); }

void CMainFrame::KeepWindowOnScreen() {}

void CMainFrame::RestoreSavedWindowPosition() {}

void CMainFrame::LoadShutdownBlockFunctions() {}

void CMainFrame::OnClose() { CloseRecorder(); }

void CMainFrame::CloseRecorder() { CFrameWnd::OnClose(); }

BOOL CMainFrame::OnQueryEndSession() { return TRUE; }

void CMainFrame::OnEndSession(BOOL) {}

void CMainFrame::OnSessionChange(UINT, UINT) {}

UINT CMainFrame::OnPowerBroadcast(UINT, LPARAM) { return TRUE; }

LRESULT CMainFrame::OnTaskbarCreated(WPARAM, LPARAM) { return 0; }

LRESULT CMainFrame::OnTrayIconNotify(WPARAM, LPARAM) { return 0; }

void CMainFrame::OnRecorderLogin() {}
void CMainFrame::OnRecorderAudioDevice() {}
void CMainFrame::OnRecorderCamera() {}
void CMainFrame::OnRecorderPortableUpload() {}
void CMainFrame::OnRecorderHotkeys() {}
void CMainFrame::OnRecorderHelp() {}
void CMainFrame::OnRecorderRefreshServer() {}

void CMainFrame::OnToolBarDropDown(NMHDR*, LRESULT* result) { *result = TBDDRET_DEFAULT; }

namespace {

// The narrow form of the tool tip's question.
struct NarrowToolTipText {
    NMHDR hdr;
    char* lpszText;
    char szText[80];
    HINSTANCE hinst;
    UINT uFlags;
    LPARAM lParam;
};

} // namespace

BOOL CMainFrame::OnToolTipText(UINT, NMHDR* header, LRESULT* result)
{
    // The toolbar's tip of the command; no tip without a toolbar.
    *result = 0;
    if (!toolBar || !header)
        return FALSE;
    const CString tip = toolBar->GetTipText(static_cast<int>(header->idFrom));
    if (tip.IsEmpty())
        return FALSE;
    if (header->code == TTN_NEEDTEXTA) {
        auto* info = reinterpret_cast<NarrowToolTipText*>(header);
        const std::string text = Win32::ToUtf8(tip);
        const std::size_t length = std::min(text.size(), sizeof info->szText - 1);
        std::memcpy(info->szText, text.data(), length);
        info->szText[length] = '\0';
        return TRUE;
    }
    auto* info = reinterpret_cast<NMTTDISPINFOW*>(header);
    const std::size_t room = sizeof info->szText / sizeof info->szText[0];
    std::wcsncpy(info->szText, tip.GetString(), room - 1);
    info->szText[room - 1] = L'\0';
    return TRUE;
}

void CMainFrame::OnTrayShowRecorder() {}
void CMainFrame::OnUpdateTrayShowRecorder(CCmdUI*) {}
void CMainFrame::OnTrayStop() {}
void CMainFrame::OnUpdateTrayStop(CCmdUI*) {}
void CMainFrame::OnTrayPause() {}
void CMainFrame::OnUpdateTrayPause(CCmdUI*) {}
