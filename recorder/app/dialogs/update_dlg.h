#pragma once
// The update offer: the dialog that asks whether to update now, and the two
// answers of an explicit check.

#include "platform/mfc/dialog.h"
#include "platform/mfc/gdi_objects.h"
#include "platform/win32/cstring.h"

inline constexpr UINT IDD_UPDATE_DLG = 407;
inline constexpr UINT IDC_UPDATE_TITLE = 1149;
inline constexpr UINT IDC_UPDATE_DONT_SHOW = 1150;
inline constexpr UINT IDC_UPDATE_MESSAGE = 1151;
inline constexpr UINT IDC_UPDATE_ICON = 1152;
inline constexpr UINT IDI_UPDATE_APP_ICON = 128;

inline constexpr UINT IDS_UPDATE_MESSAGE = 196;
inline constexpr UINT IDS_UPDATE_MESSAGE_PORTABLE = 204;
inline constexpr UINT IDS_UPDATE_TITLE = 208;
inline constexpr UINT IDS_UP_TO_DATE_CAPTION = 224;
inline constexpr UINT IDS_UP_TO_DATE_TEXT = 225;
inline constexpr UINT IDS_CURRENTLY_OFFLINE = 228;
inline constexpr UINT IDS_UPDATE_TITLE_PORTABLE = 230;
inline constexpr UINT IDS_DOWNLOADING_UPDATE = 270;
inline constexpr UINT IDS_DOWNLOAD_PROGRESS = 271;
inline constexpr UINT IDS_UNABLE_TO_CHECK_FOR_UPDATE = 361;
inline constexpr UINT IDS_UPDATE_FAILED = 403;
inline constexpr UINT IDS_UPDATE_NOT_AVAILABLE = 404;
inline constexpr UINT IDS_ZIP_FILTER = 1158;

// The dialog's results.
inline constexpr int UPDATE_NOW = 1;
inline constexpr int UPDATE_LATER = 2;
inline constexpr int UPDATE_LATER_DONT_SHOW = 4;

// Idempotent; also run when the library is loaded.
void RegisterUpdateResources();
CString LoadUpdateString(UINT id);

class CUpdateDlg : public CDialog {
public:
    CUpdateDlg(const CString& title, const CString& message, CWnd* parent);
    ~CUpdateDlg() override;

    BOOL OnInitDialog() override;
    // "&Update Now": 1.
    void OnOK() override;
    // "U&pdate Later", Escape and the close box: the box's state is stored;
    // 4 when it is checked, else 2.
    void OnCancel() override;

private:
    CString m_title;
    CString m_message;
    CWnd* m_parent;
    HICON m_icon = nullptr;
    CFont m_boldFont;
};

// "Up To Date!" with the program's version; OK only.
void ShowUpToDateMessage(HWND parent);
// "Currently Offline": "Unable to check for update."
void ShowUpdateCheckOfflineMessage(HWND parent);
