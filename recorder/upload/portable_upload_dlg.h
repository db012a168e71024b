#pragma once
// The portable copy's saved recordings in a list: each can be edited,
// submitted alone or removed, all can be submitted at once, and a gauge
// shows how full the drive is. Rows disappear while the drive is gone.

#include "foundation/controls/audio_monitor.h"
#include "platform/mfc/button.h"
#include "platform/mfc/dialog.h"
#include "platform/mfc/gdi_objects.h"
#include "recorder/app/shared/resize_manager.h"
#include "recorder/upload/image_and_text_banner.h"
#include "recorder/upload/upload_list_ctrl.h"

class CUsbUploadList;
class IMainFrame;
class IUploaderCommunicator;

#define IDD_PORTABLE_UPLOAD 606
#define IDC_PORTABLE_SUBMIT_ALL 20123
#define IDC_PORTABLE_LIST 20124
#define IDC_PORTABLE_GAUGE_PLACE 20125
#define IDC_PORTABLE_BANNER 20126
#define IDC_PORTABLE_FREE_SPACE 20129
#define IDC_PORTABLE_GAUGE 5
#define IDB_PORTABLE_BANNER 26287

class CPortableUploadDlg : public CDialog, public IUploadListCtrl {
public:
    // list: the saved recordings (null: the process's list).
    CPortableUploadDlg(IMainFrame* frame, IUploaderCommunicator* communicator, bool sameTeam, CWnd* parent,
                       CUsbUploadList* list = nullptr);

    // The drive's used and free space in MiB; both 0: the drive is gone.
    void UpdateFreeSpace(int usedMiB, int freeMiB);

    void OnUploadPresentation(int index) override;
    void OnListChanged() override;

    bool IsDeviceAvailable() const { return deviceAvailable; }
    CUploadListCtrl& GetListControl() { return listCtrl; }
    CAudioMonitor& GetGauge() { return gauge; }

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* dx) override;
    BOOL PreTranslateMessage(MSG* msg) override;
    void OnSize(UINT type, int cx, int cy);
    void OnGetMinMaxInfo(MINMAXINFO* info);
    HBRUSH OnCtlColor(CDC* dc, CWnd* control, UINT kind);
    void OnSubmitAll();

    DECLARE_MESSAGE_MAP()

private:
    void UpdateSubmitAll();
    void LayOut();
    void RepaintFreeSpaceText();

    CUsbUploadList& list;
    CUploadListCtrl listCtrl;
    CImageAndTextBanner banner;
    CButton submitAllButton;
    CWnd* parent;
    bool deviceAvailable = true;
    CResizeManager resizeManager;
    CAudioMonitor gauge;
    CBrush backgroundBrush;
    IMainFrame* frame;
    IUploaderCommunicator* communicator;
    bool sameTeam;
};

// Registers template 606 and its strings; runs once by itself.
void RegisterPortableUploadResources();
