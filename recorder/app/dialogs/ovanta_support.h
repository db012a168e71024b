#pragma once
// The diagnostics dialog and its text report: the session, endpoint and
// profile, the cached profiles and folders, the system information, the
// recorder's registry values and its settings file. The report holds no
// secret: it is copied, saved and uploaded with each presentation.

#include "platform/mfc/mfc.h"

class IMainFrame;

inline constexpr UINT IDD_OVANTA_SUPPORT = 663;
inline constexpr int IDC_SUPPORT_REPORT = 2104;
inline constexpr int IDC_SUPPORT_COPY = 2105;
inline constexpr int IDC_SUPPORT_SAVE = 2106;

inline constexpr UINT IDS_SAVE_DIAGNOSTICS_TITLE = 600;
inline constexpr UINT IDS_SAVE_DIAGNOSTICS_FILTER = 601;
inline constexpr UINT IDS_SAVE_DIAGNOSTICS_NAME = 602;
inline constexpr UINT IDS_CANNOT_OPEN_FILE = 603;

class COvantaSupport : public CDialog {
public:
    explicit COvantaSupport(IMainFrame* mainFrame, CWnd* parent = nullptr);

    CString BuildReport();
    // The byte-order mark, the report in UTF-16LE and one NUL; false, with
    // the message box over the dialog, when the file cannot be written.
    bool SaveReport(const CString& path);
    // "Name=value\r\n" lines of the recorder's registry values.
    static CString BuildRegistryLines();

    CString report;

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* dx) override;
    void OnCopy();
    void OnSave();
    HBRUSH OnCtlColor(CDC* dc, CWnd* control, UINT type);
    DECLARE_MESSAGE_MAP()

private:
    IMainFrame* m_mainFrame;
    CBrush m_windowBrush;
    CEdit m_reportEdit;
};
