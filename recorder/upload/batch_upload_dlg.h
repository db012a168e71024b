#pragma once
// The "Upload Media" dialog: existing media files are imported into the batch
// list, prepared by the batch worker in the background, edited in the upload
// list and submitted one by one or all at once.

#include "foundation/controls/hyperlink.h"
#include "platform/mfc/button.h"
#include "platform/mfc/dialog.h"
#include "platform/shell/common_dialogs.h"
#include "recorder/upload/image_and_text_banner.h"
#include "recorder/upload/upload_list_ctrl.h"

#include <vector>

class CBatchUploadProcessingThread;
class IMainFrame;

#define IDD_BATCH_UPLOAD 693
#define IDC_BATCH_BANNER 2160
#define IDC_BATCH_MEDIA_REQUIREMENTS 2161
#define IDC_BATCH_LIST 20124
#define IDC_BATCH_UPLOAD_ALL 20123
#define IDC_BATCH_ADD_MEDIA 20139
#define IDB_BATCH_UPLOAD_BANNER 2159

class CBatchUploadDlg : public CDialog, public IUploadListCtrl {
public:
    // worker: the process's batch worker when null.
    CBatchUploadDlg(IMainFrame* mainFrame, bool sameTeam, CWnd* parent,
                    CBatchUploadProcessingThread* worker = nullptr);
    ~CBatchUploadDlg() override;

    void OnUploadPresentation(int index) override;
    void OnListChanged() override;

    // Enabled with a submittable item, a live uploader and the same team.
    void UpdateUploadAll();

    CUploadListCtrl& GetListCtrl() { return list; }

    // The paths of an answered open dialog in its order: the one path, or
    // the folder's files of a multiple selection.
    static std::vector<CString> SelectedPaths(const OPENFILENAMEW& ofn);

protected:
    BOOL OnInitDialog() override;
    BOOL PreTranslateMessage(MSG* msg) override;
    void OnGetMinMaxInfo(MINMAXINFO* info);
    void OnSize(UINT type, int cx, int cy);
    void OnAddMedia();
    void OnUploadAll();
    LRESULT OnItemProcessed(WPARAM, LPARAM);

    DECLARE_MESSAGE_MAP()

private:
    // The fixed width and the least height, from the parent window.
    bool TrackLimits(LONG& width, LONG& minHeight) const;

    CImageAndTextBanner banner;
    CWnd* parentWindow;
    CButton uploadAllButton;
    CButton closeButton;
    CButton addMediaButton;
    QVXCtrl::CHyperLink link;
    CBatchUploadProcessingThread* worker;
    CUploadListCtrl list;
    bool sameTeam;
    IMainFrame* mainFrame;
};

// Registers template 693 and its strings; runs once by itself.
void RegisterBatchUploadResources();
