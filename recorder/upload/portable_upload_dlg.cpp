/*
 * Shows the recordings saved on a portable drive together with its free space, and submits one or
 * all of them. The dialog and its list control work on the same CUsbUploadList: a submission
 * changes that list first, then Refresh and UpdateSubmitAll bring the rows and the button in line
 * with it. UpdateFreeSpace alone switches deviceAvailable, on which the rows and the button
 * depend. OnInitDialog relies on its order: controls are bound, the gauge is created, LayOut
 * corrects the places, and only then does resizeManager take over.
 */
#include "recorder/upload/portable_upload_dlg.h"

#include "recorder/upload/results_dlg.h"
#include "recorder/upload/uploader_communicator_interface.h"
#include "recorder/upload/usb_upload_list.h"

#include "platform/mfc/data_exchange.h"
#include "platform/mfc/message_map.h"
#include "platform/mfc/wait_cursor.h"
#include "platform/mfc/win_app.h"
#include "platform/ui/message_box.h"
#include "platform/ui/messages.h"
#include "platform/ui/resources/dialog_statements.h"
#include "platform/win32/resources.h"
#include "platform/win32/text.h"
#include "recorder/app/shared/main_frame_interface.h"
#include "recorder/app/shared/resource_text.h"

#include <log4cxx/logger.h>

#include <mutex>

namespace {

log4cxx::LoggerPtr PortableUploadDlgLog()
{
    static log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("CPortableUploadDlg");
    return logger;
}

enum : UINT {
    IDS_TEAM_MISMATCH = 20116,
    IDS_DEVICE_UNAVAILABLE = 20127,
    IDS_GB_FREE = 20128,
    IDS_SAVED_PRESENTATIONS = 20143,
    IDS_SAVED_ON_DEVICE = 20144,
};

constexpr COLORREF kBackground = RGB(247, 247, 247);
constexpr COLORREF kFreeSpaceText = RGB(85, 85, 85);

// Runs during static initialisation, so the strings and the template are there before the program
// opens the dialog.
[[maybe_unused]] const bool g_registered = (RegisterPortableUploadResources(), true);

} // namespace

void RegisterPortableUploadResources()
{
    static std::once_flag once;
    std::call_once(once, [] {
        Win32::RegisterStringTable(nullptr, {
            {IDS_TEAM_MISMATCH, L"Offline Uploader or Team Id Mismatch - Transfer Canceled"},
            {IDS_DEVICE_UNAVAILABLE, L"Mobile storage device unavailable"},
            {IDS_GB_FREE, L"%.2f GB free"},
            {IDS_SAVED_PRESENTATIONS, L"Saved Presentations"},
            {IDS_SAVED_ON_DEVICE, L"The following presentations are saved on the mobile storage device."},
        });
        static const Ui::DialogResource dialog(
            IDD_PORTABLE_UPLOAD,
            DIALOGEX(0, 0, 333, 295)
                .STYLE(DS_SETFONT | DS_FIXEDSYS | WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME)
                .CAPTION(L"Vorlane Ovanta Recorder")
                .FONT(8, L"MS Shell Dlg")
                .Controls({
                    CONTROL(L"", IDC_PORTABLE_BANNER, L"Static", SS_OWNERDRAW, 0, 0, 333, 42),
                    CONTROL(L"", IDC_PORTABLE_LIST, WC_LISTVIEW,
                            LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | LVS_NOCOLUMNHEADER | WS_BORDER |
                                WS_TABSTOP,
                            7, 49, 322, 212),
                    LTEXT(L"", IDC_PORTABLE_GAUGE_PLACE, 7, 273, 80, 9),
                    LTEXT(L"Calculating free space...", IDC_PORTABLE_FREE_SPACE, 92, 274, 110, 8),
                    PUSHBUTTON(L"&Submit All", IDC_PORTABLE_SUBMIT_ALL, 220, 270, 55, 14),
                    PUSHBUTTON(L"&Close", IDCANCEL, 279, 270, 50, 14),
                }));
    });
}

BEGIN_MESSAGE_MAP(CPortableUploadDlg, CDialog)
    ON_WM_SIZE()
    ON_WM_GETMINMAXINFO()
    ON_WM_CTLCOLOR()
    ON_BN_CLICKED(IDC_PORTABLE_SUBMIT_ALL, &CPortableUploadDlg::OnSubmitAll)
END_MESSAGE_MAP()

CPortableUploadDlg::CPortableUploadDlg(IMainFrame* frame, IUploaderCommunicator* communicator, bool sameTeam,
                                       CWnd* parent, CUsbUploadList* list)
    : CDialog(IDD_PORTABLE_UPLOAD, parent), list(list ? *list : CUsbUploadList::GetInstance()),
      listCtrl(&this->list, this, sameTeam), banner(IDS_SAVED_PRESENTATIONS, IDS_SAVED_ON_DEVICE, IDB_PORTABLE_BANNER),
      parent(parent), resizeManager(this), frame(frame), communicator(communicator), sameTeam(sameTeam)
{
    // Lives as long as the dialog, since OnCtlColor hands out its handle for painting and keeps
    // the ownership.
    backgroundBrush.CreateSolidBrush(kBackground);
}

void CPortableUploadDlg::DoDataExchange(CDataExchange* dx)
{
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_PORTABLE_SUBMIT_ALL, submitAllButton);
}

BOOL CPortableUploadDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    listCtrl.SubclassDlgItem(IDC_PORTABLE_LIST, this);
    listCtrl.Init();
    // Needs the bound button and asks the list control for its items, so it follows both.
    UpdateSubmitAll();

    CRect place;
    // The template holds an empty text where the gauge belongs. Its rectangle is taken over in
    // client coordinates, then it is hidden.
    if (CWnd* placeholder = GetDlgItem(IDC_PORTABLE_GAUGE_PLACE)) {
        placeholder->GetWindowRect(&place);
        ScreenToClient(&place);
        placeholder->ShowWindow(SW_HIDE);
    }
    // Created without WS_VISIBLE and shown once its ramp and range are set. It must be visible
    // before UpdateFreeSpace below, which gives no level to a hidden gauge. If creation fails, the
    // dialog works on without it.
    if (gauge.Create(L"monitor", L"FreeSpace Button", WS_CHILD, place, this, IDC_PORTABLE_GAUGE)) {
        gauge.BuildRamp();
        gauge.SetRange(0, 100);
        gauge.ShowWindow(SW_SHOW);
    } else {
        LOG4CXX_ERROR(PortableUploadDlgLog(), "OnInitDialog(): the storage gauge could not be created");
    }
    UpdateFreeSpace(frame->GetRecordingSpaceUsed(), frame->GetRecordingSpaceFree());
    banner.SubclassDlgItem(IDC_PORTABLE_BANNER, this);
    // Moves the controls before they are handed to resizeManager, so that later resizing starts
    // from the corrected places.
    LayOut();

    resizeManager.AddWindow(&listCtrl, CResizeManager::kAnchorLeft | CResizeManager::kAnchorTop |
                                           CResizeManager::kAnchorRight | CResizeManager::kAnchorBottom);
    resizeManager.AddWindow(&banner,
                            CResizeManager::kAnchorLeft | CResizeManager::kAnchorTop | CResizeManager::kAnchorRight);
    resizeManager.AddControl(IDC_PORTABLE_SUBMIT_ALL, CResizeManager::kAnchorRight | CResizeManager::kAnchorBottom);
    resizeManager.AddControl(IDCANCEL, CResizeManager::kAnchorRight | CResizeManager::kAnchorBottom);
    resizeManager.AddWindow(&gauge, CResizeManager::kAnchorLeft | CResizeManager::kAnchorBottom);
    resizeManager.AddControl(IDC_PORTABLE_FREE_SPACE, CResizeManager::kAnchorLeft | CResizeManager::kAnchorBottom);
    RedrawWindow();
    return TRUE;
}

// Corrects the template's positions once, at initialisation; later size changes go through
// resizeManager. If the list, a button or the text is missing, nothing is moved, whereas the gauge
// and the banner are optional.
void CPortableUploadDlg::LayOut()
{
    CRect client;
    GetClientRect(&client);
    CWnd* close = GetDlgItem(IDCANCEL);
    CWnd* text = GetDlgItem(IDC_PORTABLE_FREE_SPACE);
    if (!close || !text || !listCtrl.GetSafeHwnd() || !submitAllButton.GetSafeHwnd())
        return;
    auto rectOf = [this](CWnd* control) {
        CRect rect;
        control->GetWindowRect(&rect);
        ScreenToClient(&rect);
        return rect;
    };
    CRect closeRect = rectOf(close);
    CRect submitRect = rectOf(&submitAllButton);
    CRect listRect = rectOf(&listCtrl);
    CRect textRect = rectOf(text);
    const int h = closeRect.Height();
    // Leaves half a button height below the row and the same gap above it. With h = 20 and a
    // client bottom of 480 the row starts at 450, the buttons end at 470 and the list ends at 440.
    const int rowTop = client.bottom - 3 * h / 2;

    // Equal margins left and right of the list; the buttons follow its edge.
    const int shift = listRect.left - (client.right - listRect.right);
    // In a client area 500 wide, a list from 10 to 485 has margins of 10 and 15. The shift is -5,
    // so its right edge moves to 490 and both buttons move 5 to the right.
    listRect.right -= shift;
    listRect.bottom = rowTop - h / 2;
    closeRect.OffsetRect(-shift, rowTop - closeRect.top);
    submitRect.OffsetRect(-shift, rowTop - submitRect.top);
    // Centres the text on the buttons: 12 high beside buttons of 20, it starts 4 below the top of
    // the row.
    textRect.OffsetRect(0, rowTop + (h - textRect.Height()) / 2 - textRect.top);
    listCtrl.MoveWindow(&listRect);
    close->MoveWindow(&closeRect);
    submitAllButton.MoveWindow(&submitRect);
    text->MoveWindow(&textRect);
    if (gauge.GetSafeHwnd()) {
        CRect gaugeRect = rectOf(&gauge);
        gaugeRect.OffsetRect(0, rowTop + (h - gaugeRect.Height()) / 2 - gaugeRect.top);
        gauge.MoveWindow(&gaugeRect);
    }
    if (banner.GetSafeHwnd()) {
        CRect bannerRect = rectOf(&banner);
        bannerRect.right = client.right;
        banner.MoveWindow(&bannerRect);
    }
}

// Enables the button only if all conditions hold. The uploader is asked last, so that it is not
// troubled when a cheaper condition already decides; without a communicator the button stays
// disabled.
void CPortableUploadDlg::UpdateSubmitAll()
{
    if (!submitAllButton.GetSafeHwnd())
        return;
    // Nothing can be submitted from a drive that is gone.
    const bool enable =
        deviceAvailable && sameTeam && listCtrl.HasSubmittableItems() && communicator && communicator->IsUploaderAlive();
    submitAllButton.EnableWindow(enable);
}

// Two zeros mean that the drive is gone. A full drive, with 4096 used and 0 free, still counts as
// available. The rows are refilled or removed only when that state changes, not at each new
// reading.
void CPortableUploadDlg::UpdateFreeSpace(int usedMiB, int freeMiB)
{
    // Widened before the addition, since two ints can add up to more than an int holds. With 1024
    // used and 3072 free the total is 4096 and the level 25, rounded to the nearest percent.
    const long long total = static_cast<long long>(usedMiB) + freeMiB;
    // The gauge's own visibility: at initialisation the dialog is not shown yet.
    if (gauge.GetSafeHwnd() && (gauge.GetStyle() & WS_VISIBLE) && total != 0)
        gauge.SetLevel(static_cast<int>(static_cast<double>(usedMiB) / static_cast<double>(total) * 100 + 0.5));

    CString text;
    if (usedMiB != 0 || freeMiB != 0) {
        if (!deviceAvailable) {
            // Set before UpdateSubmitAll runs, which reads it. The refresh brings back the rows
            // removed when the drive went away.
            deviceAvailable = true;
            if (listCtrl.GetSafeHwnd())
                listCtrl.Refresh();
        }
        UpdateSubmitAll();
        // The division by 1024.0 keeps the fraction and gives the double that the format expects:
        // 1536 becomes 1.50.
        text.Format(LoadResourceText(IDS_GB_FREE), freeMiB / 1024.0);
    } else {
        text = LoadResourceText(IDS_DEVICE_UNAVAILABLE);
        if (deviceAvailable) {
            deviceAvailable = false;
            // Removes only the rows; the recordings in the shared list are not touched, so Refresh
            // can show them again.
            if (listCtrl.GetSafeHwnd())
                listCtrl.DeleteAllItems();
        }
        UpdateSubmitAll();
        // With a total of zero there is no ratio to show, so the gauge is set to its upper end.
        if (gauge.GetSafeHwnd())
            gauge.SetLevel(100);
    }
    SetDlgItemText(IDC_PORTABLE_FREE_SPACE, text);
    RepaintFreeSpaceText();
}

// OnCtlColor gives this text a hollow brush, so the old digits would remain under the new ones
// unless the dialog erases the area first.
void CPortableUploadDlg::RepaintFreeSpaceText()
{
    // The text has no background of its own: the dialog repaints under it.
    CWnd* text = GetDlgItem(IDC_PORTABLE_FREE_SPACE);
    if (!text)
        return;
    CRect rect;
    text->GetWindowRect(&rect);
    ScreenToClient(&rect);
    InvalidateRect(&rect, TRUE);
    text->Invalidate(TRUE);
}

void CPortableUploadDlg::OnUploadPresentation(int index)
{
    if (!sameTeam) {
        AfxMessageBox(LoadResourceText(IDS_TEAM_MISMATCH), MB_ICONINFORMATION);
        return;
    }
    // Copied before the upload, because afterwards the index may belong to another recording or to
    // none, while the results still need this one's creation date.
    UploadListItem item;
    if (!list.GetPresentation(index, item))
        return;
    const bool uploaded = list.UploadPresentation(frame, index);
    listCtrl.Refresh();
    UpdateSubmitAll();
    // Opened last, since it blocks until it is closed; the rows and the button behind it are
    // already up to date.
    if (uploaded)
        CResultsDlg(frame, ResultsListSubmittedOne, Win32::FromUtf8(item.presentation.creationdate)).DoModal();
}

void CPortableUploadDlg::OnListChanged() { UpdateSubmitAll(); }

void CPortableUploadDlg::OnSubmitAll()
{
    // The command can arrive while the button is disabled, so the button's state is checked again
    // here.
    if (!submitAllButton.IsWindowEnabled())
        return;
    // Stays disabled during the run, so that messages handled meanwhile cannot start a second one.
    // UpdateSubmitAll then decides anew, also after a partial failure.
    submitAllButton.EnableWindow(FALSE);
    {
        CWaitCursor wait;
        if (!list.SubmitAll(frame))
            LOG4CXX_WARN(PortableUploadDlgLog(), "OnSubmitAll(): not every saved presentation was submitted");
        listCtrl.Refresh();
        UpdateSubmitAll();
    }
}

void CPortableUploadDlg::OnSize(UINT type, int cx, int cy)
{
    CDialog::OnSize(type, cx, cy);
    // A size message can arrive while the window is still being created, before OnInitDialog has
    // registered anything.
    if (resizeManager.GetCount() > 0)
        resizeManager.Resize(0, 0, cx, cy);
}

// Equal minimum and maximum widths leave only the height adjustable. A parent of 1000 by 700 gives
// a width of 1050 and a height of at least 630. Without a parent window the system's limits stay.
void CPortableUploadDlg::OnGetMinMaxInfo(MINMAXINFO* info)
{
    if (!parent || !parent->GetSafeHwnd())
        return;
    CRect parentRect;
    parent->GetWindowRect(&parentRect);
    const int width = static_cast<int>(parentRect.Width() * 1.05);
    info->ptMinTrackSize.x = width;
    info->ptMaxTrackSize.x = width;
    info->ptMinTrackSize.y = static_cast<int>(parentRect.Height() * 0.9);
}

HBRUSH CPortableUploadDlg::OnCtlColor(CDC* dc, CWnd* control, UINT kind)
{
    if (kind != CTLCOLOR_STATIC)
        return CDialog::OnCtlColor(dc, control, kind);
    if (control && control->GetDlgCtrlID() == IDC_PORTABLE_FREE_SPACE) {
        // Transparent mode and the hollow brush are both needed: with only one of them, a box
        // would still be painted behind the digits.
        dc->SetBkMode(TRANSPARENT);
        dc->SetTextColor(kFreeSpaceText);
        return static_cast<HBRUSH>(::GetStockObject(HOLLOW_BRUSH));
    }
    return static_cast<HBRUSH>(backgroundBrush.GetSafeHandle());
}

BOOL CPortableUploadDlg::PreTranslateMessage(MSG* msg)
{
    // Return on a selected row edits it rather than pressing a button.
    if (msg->message == WM_KEYDOWN && msg->wParam == VK_RETURN && listCtrl.GetSafeHwnd() &&
        ::GetFocus() == listCtrl.m_hWnd && listCtrl.GetNextItem(-1, LVNI_SELECTED) >= 0) {
        ::TranslateMessage(msg);
        ::DispatchMessage(msg);
        // The list has received the key directly, so the dialog's own key handling, which turns
        // Return into a button press, must not see it. With no row selected, Return takes the
        // usual way below.
        return TRUE;
    }
    return CDialog::PreTranslateMessage(msg);
}
