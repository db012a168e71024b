/*
 * Puts a window over the batch worker, which holds the items: chosen paths go to it, the list
 * control is built on it, and submissions pass through it to the main frame. OnInitDialog gives
 * the worker the window to notify and the destructor takes it back. Additions, submissions, list
 * changes and the worker's notices all end in UpdateUploadAll, which works out the button's state
 * afresh. The strings and the template are registered during static initialisation, ahead of the
 * first dialog. OnSize lays out from the controls' current positions, within limits taken from the
 * parent window.
 */
#include "recorder/upload/batch_upload_dlg.h"

#include "foundation/settings/app_locations.h"
#include "foundation/util/usage_data.h"
#include "platform/mfc/wait_cursor.h"
#include "platform/shell/file_dialog.h"
#include "platform/ui/controls/syslink.h"
#include "platform/ui/resources/dialog_statements.h"
#include "platform/win32/resources.h"
#include "platform/win32/text.h"
#include "recorder/app/shared/help_topic_url.h"
#include "recorder/app/shared/main_frame_interface.h"
#include "recorder/app/shared/resource_text.h"
#include "recorder/upload/batch_upload_processing_thread.h"
#include "recorder/upload/results_dlg.h"
#include "recorder/upload/uploader_communicator_interface.h"

#include <log4cxx/logger.h>

#include <algorithm>
#include <mutex>

namespace {

log4cxx::LoggerPtr BatchUploadDlgLog()
{
    static const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("CBatchUploadDlg");
    return logger;
}

enum : UINT {
    IDS_BATCH_TITLE = 20146,
    IDS_BATCH_TEXT = 20147,
    IDS_FILTER_ALL_MEDIA = 20152,
    IDS_FILTER_VIDEOS = 20153,
};

// Characters of the open dialog's file-name buffer.
constexpr DWORD kFileBufferLength = 520000;

// The comma expression runs the registration as a side effect of initialising this constant; the
// value itself has no use.
[[maybe_unused]] const bool g_registered = (RegisterBatchUploadResources(), true);

// "a|b||" as the dialog's NUL-separated list.
std::wstring DialogFilter(const CString& filter)
{
    std::wstring list(static_cast<const wchar_t*>(filter), static_cast<size_t>(filter.GetLength()));
    for (wchar_t& c : list)
        if (c == L'|')
            c = L'\0';
    // "Videos (*.mp4)|*.mp4||" becomes two strings and an empty one. The extra NUL here and the
    // string's own terminator close the list even for a filter text without the final "||".
    list.push_back(L'\0');
    return list;
}

} // namespace

void RegisterBatchUploadResources()
{
    static std::once_flag once;
    // The static initialiser above already comes through here, so a later explicit call does
    // nothing.
    std::call_once(once, [] {
        Win32::RegisterStringTable(nullptr, {
            {IDS_BATCH_TITLE, L"Upload Media"},
            {IDS_BATCH_TEXT, L"Prepare media for upload by editing their titles and descriptions."},
            {IDS_FILTER_ALL_MEDIA, L"All Media Files (*.mp4;*.png;*.jpeg;*.jpg;*.gif)|*.mp4;*.png;*.jpeg;*.jpg;*.gif|"
                                   L"Videos (*.mp4)|*.mp4|Images (*.png;*.jpeg;*.jpg;*.gif)|*.png;*.jpeg;*.jpg;*.gif||"},
            {IDS_FILTER_VIDEOS, L"Videos (*.mp4)|*.mp4||"},
        });
        static const Ui::DialogResource dialog(
            IDD_BATCH_UPLOAD,
            DIALOGEX(0, 0, 284, 296)
                .STYLE(DS_SETFONT | DS_FIXEDSYS | WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME)
                .CAPTION(L"Upload Media")
                .FONT(8, L"MS Shell Dlg")
                .Controls({
                    CONTROL(L"", IDC_BATCH_BANNER, L"Static", SS_OWNERDRAW, 0, 0, 284, 46),
                    CONTROL(L"", IDC_BATCH_LIST, WC_LISTVIEW,
                            LVS_REPORT | LVS_NOCOLUMNHEADER | LVS_SINGLESEL | LVS_SHOWSELALWAYS |
                                LVS_OWNERDRAWFIXED | WS_BORDER | WS_TABSTOP,
                            0, 46, 284, 220),
                    PUSHBUTTON(L"&Add Media", IDC_BATCH_ADD_MEDIA, 5, 274, 50, 14),
                    CONTROL(L"<a>View Media Requirements</a>", IDC_BATCH_MEDIA_REQUIREMENTS, WC_LINK, WS_TABSTOP, 60,
                            280, 87, 11),
                    PUSHBUTTON(L"&Upload All", IDC_BATCH_UPLOAD_ALL, 172, 274, 50, 14),
                    PUSHBUTTON(L"&Close", IDCANCEL, 228, 274, 50, 14),
                }));
    });
}

BEGIN_MESSAGE_MAP(CBatchUploadDlg, CDialog)
    ON_WM_GETMINMAXINFO()
    ON_WM_SIZE()
    ON_BN_CLICKED(IDC_BATCH_ADD_MEDIA, &CBatchUploadDlg::OnAddMedia)
    ON_BN_CLICKED(IDC_BATCH_UPLOAD_ALL, &CBatchUploadDlg::OnUploadAll)
    ON_MESSAGE(WM_BATCH_ITEM_PROCESSED, &CBatchUploadDlg::OnItemProcessed)
END_MESSAGE_MAP()

CBatchUploadDlg::CBatchUploadDlg(IMainFrame* mainFrame, bool sameTeam, CWnd* parent,
                                 CBatchUploadProcessingThread* worker)
    : CDialog(IDD_BATCH_UPLOAD, parent),
      banner(IDS_BATCH_TITLE, IDS_BATCH_TEXT, IDB_BATCH_UPLOAD_BANNER),
      parentWindow(parent),
      worker(worker ? worker : &CBatchUploadProcessingThread::GetInstance()),
      list(this->worker, this, sameTeam),
      sameTeam(sameTeam),
      mainFrame(mainFrame)
{
}

CBatchUploadDlg::~CBatchUploadDlg()
{
    // The worker must not post to this dialog's window any more.
    worker->SetNotifyWindow(nullptr);
}

BOOL CBatchUploadDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    // OnSize returns until all six controls are attached, so sizes that arrive before the last of
    // these calls move nothing.
    list.SubclassDlgItem(IDC_BATCH_LIST, this);
    banner.SubclassDlgItem(IDC_BATCH_BANNER, this);
    uploadAllButton.SubclassDlgItem(IDC_BATCH_UPLOAD_ALL, this);
    closeButton.SubclassDlgItem(IDCANCEL, this);
    addMediaButton.SubclassDlgItem(IDC_BATCH_ADD_MEDIA, this);
    link.SetURL(GetHelpTopicUrl(L"batch_upload_supported_formats"));
    link.SubclassDlgItem(IDC_BATCH_MEDIA_REQUIREMENTS, this);
    // The window opens within its tracking limits, as a sizing frame keeps
    // it, before the list sizes its column to its width.
    LONG width = 0, minHeight = 0;
    CRect window;
    GetWindowRect(&window);
    // A 600 x 480 parent gives a width of 630 and a least height of 432. A taller window keeps its
    // height, a lower one grows to 432, and a window that already fits is left alone.
    if (TrackLimits(width, minHeight) && (width != window.Width() || minHeight > window.Height()))
        SetWindowPos(nullptr, 0, 0, width, std::max<int>(window.Height(), minHeight),
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    // The list measured its rows before it was subclassed; without the
    // owner-draw style for a moment, Init's setting it asks the control again.
    list.ModifyStyle(LVS_OWNERDRAWFIXED, 0);
    list.Init();
    UpdateUploadAll();
    // Notices start here, when the list and the button are ready for OnItemProcessed.
    worker->SetNotifyWindow(m_hWnd);
    // No control gets the initial focus.
    return FALSE;
}

BOOL CBatchUploadDlg::PreTranslateMessage(MSG* msg)
{
    // Return on a selected row goes to the list, which edits the row,
    // instead of closing the dialog.
    if (msg->message == WM_KEYDOWN && msg->wParam == VK_RETURN && list.GetSafeHwnd() &&
        ::GetFocus() == list.GetSafeHwnd() && list.GetNextItem(-1, LVNI_SELECTED) >= 0)
        return FALSE;
    // Return with no row selected, or with the focus on another control, gets the base class's
    // usual handling.
    return CDialog::PreTranslateMessage(msg);
}

void CBatchUploadDlg::UpdateUploadAll()
{
    // The list's callbacks can be called without a window, and then there is no button to set.
    if (!GetSafeHwnd() || !uploadAllButton.GetSafeHwnd())
        return;
    IUploaderCommunicator* communicator = mainFrame ? mainFrame->GetUploaderCommunicator() : nullptr;
    // The order matters for cost: the uploader is asked whether it is alive only after the team
    // and the list have passed, and this runs again for each processed item.
    const bool enable = sameTeam && list.HasSubmittableItems() && communicator && communicator->IsUploaderAlive();
    uploadAllButton.EnableWindow(enable ? TRUE : FALSE);
}

// Explorer-style dialogs return one full path, or a folder followed by bare names. "/in", "a.mp4",
// "b.png" become "/in/a.mp4" and "/in/b.png"; a folder that already ends in a slash, such as "/",
// gets no second one.
std::vector<CString> CBatchUploadDlg::SelectedPaths(const OPENFILENAMEW& ofn)
{
    std::vector<CString> parts;
    if (!ofn.lpstrFile)
        return parts;
    // The NUL-terminated strings up to the first empty one, never past the buffer.
    const wchar_t* const end = ofn.lpstrFile + ofn.nMaxFile;
    for (const wchar_t* part = ofn.lpstrFile; part < end && *part != L'\0';) {
        const wchar_t* stop = part;
        // The bound comes before the read, so a last name without its NUL ends at the buffer's
        // edge and is kept as far as it goes.
        while (stop < end && *stop != L'\0')
            ++stop;
        parts.emplace_back(part, static_cast<int>(stop - part));
        part = stop + 1;
    }
    // A single string is a complete path with no folder to join, and no string at all means an
    // empty result.
    if (parts.size() <= 1)
        return parts;
    // The folder, then each name.
    const CString folder = parts.front().Right(1) == L"/" ? parts.front() : parts.front() + L"/";
    std::vector<CString> paths;
    for (size_t i = 1; i < parts.size(); ++i)
        paths.push_back(folder + parts[i]);
    return paths;
}

void CBatchUploadDlg::OnAddMedia()
{
    GetDataFolder(kDataFolderBatchUploads);
    // Done before the dialog opens, so the folder is made sure of even when the user then cancels.
    EnsureFolder(worker->GetBatchFolder());

    bool images = false;
    if (mainFrame) {
        const CArray<CProfileCacheData>& profiles = mainFrame->GetProfileCache();
        // One profile that takes images is enough for the wide filter. Without a frame or without
        // profiles the filter stays on videos.
        for (int i = 0; i < profiles.GetSize() && !images; ++i)
            images = profiles[i].supportsImageUploads;
    }
    const std::wstring filter = DialogFilter(LoadResourceText(images ? IDS_FILTER_ALL_MEDIA : IDS_FILTER_VIDEOS));
    // 520,000 characters are too many for the stack, hence the vector. Its zeros also mean that no
    // file name is preset in the dialog.
    std::vector<wchar_t> file(kFileBufferLength, L'\0');
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    // The structure only points at the filter and the buffer, so both must live until the paths
    // have been read.
    ofn.lpstrFilter = filter.c_str();
    ofn.lpstrFile = file.data();
    ofn.nMaxFile = kFileBufferLength;
    ofn.Flags = OFN_EXPLORER | OFN_ALLOWMULTISELECT | OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT;
    if (!GetOpenFileNameW(&ofn)) {
        // The call returns FALSE for Cancel as well as for an error; the extended error is zero
        // for Cancel, which is therefore not logged.
        if (const DWORD error = CommDlgExtendedError())
            LOG4CXX_WARN(BatchUploadDlgLog(), "OnAddMedia(): the open dialog failed with " << error);
        return;
    }

    const std::vector<CString> paths = SelectedPaths(ofn);
    for (const CString& path : paths)
        worker->AddFile(path);
    list.Refresh();
    if (GetSafeHwnd())
        UpdateUploadAll();
    // This counts the chosen paths, not the rows gained: seven paths with one file named twice
    // report 7 although six rows appear. A cancelled dialog has returned earlier and reports
    // nothing.
    OvantaUsageData::GetInstance().GetImpl()->EventTrackNum(L"Batch Upload", L"Media imported count",
                                                             static_cast<double>(paths.size()));
}

void CBatchUploadDlg::OnUploadAll()
{
    // Keeps a second click from starting another round while items are handed over.
    // UpdateUploadAll below enables the button again if refused items remain.
    uploadAllButton.EnableWindow(FALSE);
    {
        // The inner block ends the wait cursor as soon as the submission is over, before the list
        // is redrawn.
        CWaitCursor wait;
        worker->SubmitAll(mainFrame);
    }
    list.Refresh();
    UpdateUploadAll();
}

void CBatchUploadDlg::OnUploadPresentation(int index)
{
    UploadListItem item;
    // The item is copied first because a successful submission takes it out of the worker's list,
    // after which the same index names the next row. An index the worker does not know stops here
    // without a submission.
    if (worker->GetPresentation(index, item) && worker->SubmitItem(mainFrame, index)) {
        const CString key = Win32::FromUtf8(item.presentation.creationdate);
        CResultsDlg results(mainFrame, ResultsSubmittedBatch, key);
        results.DoModal();
    }
    // Also reached after a refusal, so the list and the button match the worker's items either
    // way.
    list.Refresh();
    UpdateUploadAll();
}

void CBatchUploadDlg::OnListChanged()
{
    UpdateUploadAll();
}

LRESULT CBatchUploadDlg::OnItemProcessed(WPARAM, LPARAM)
{
    // The message's parameters are not used: the button depends on the whole list, so it is worked
    // out anew rather than from the one item.
    UpdateUploadAll();
    return 0;
}

bool CBatchUploadDlg::TrackLimits(LONG& width, LONG& minHeight) const
{
    // Without a parent window the outputs stay untouched and the caller applies no limits at all.
    if (!parentWindow || !parentWindow->GetSafeHwnd())
        return false;
    CRect parent;
    parentWindow->GetWindowRect(&parent);
    // The cast drops the fraction: a parent 601 wide gives 631.05, hence 631.
    width = static_cast<LONG>(1.05 * parent.Width());
    minHeight = static_cast<LONG>(0.9 * parent.Height());
    return true;
}

void CBatchUploadDlg::OnGetMinMaxInfo(MINMAXINFO* info)
{
    CDialog::OnGetMinMaxInfo(info);
    LONG width = 0, minHeight = 0;
    if (!TrackLimits(width, minHeight))
        return;
    // Equal least and greatest widths leave the user only the height to drag. The greatest height
    // keeps the value that the base class left.
    info->ptMinTrackSize.x = width;
    info->ptMaxTrackSize.x = width;
    info->ptMinTrackSize.y = minHeight;
}

void CBatchUploadDlg::OnSize(UINT type, int cx, int cy)
{
    CDialog::OnSize(type, cx, cy);
    // WM_SIZE can arrive before OnInitDialog has attached the controls, and MoveWindow needs their
    // handles.
    if (!banner.GetSafeHwnd() || !list.GetSafeHwnd() || !addMediaButton.GetSafeHwnd() ||
        !uploadAllButton.GetSafeHwnd() || !closeButton.GetSafeHwnd() || !link.GetSafeHwnd())
        return;
    auto rectOf = [this](CWnd& control) {
        CRect rect;
        control.GetWindowRect(&rect);
        ScreenToClient(&rect);
        return rect;
    };
    CRect client;
    GetClientRect(&client);
    const CRect add = rectOf(addMediaButton);
    // The Add button's left edge serves as the margin for the whole bottom row. The button is put
    // back at the same place below, so the value survives each resize.
    const int g = add.left;

    const CRect bannerRect = rectOf(banner);
    banner.MoveWindow(client.left, bannerRect.top, client.Width(), bannerRect.Height());
    // Leaves room for the button row with a margin above and below. With a client bottom of 500, a
    // button height of 23 and a margin of 8, the list ends at 461, the row starts at 469 and the
    // buttons end at 492.
    const int listBottom = client.bottom - add.Height() - 2 * g;
    list.MoveWindow(client.left, bannerRect.bottom, client.Width(), listBottom - bannerRect.bottom);

    const int row = listBottom + g;
    addMediaButton.MoveWindow(g, row, add.Width(), add.Height());
    const CRect linkRect = rectOf(link);
    // The link keeps its own left edge and size; only its top follows the row, 5 pixels below the
    // buttons' top.
    link.MoveWindow(linkRect.left, row + 5, linkRect.Width(), linkRect.Height());
    const CRect close = rectOf(closeButton);
    closeButton.MoveWindow(client.right - close.Width() - g, row, close.Width(), close.Height());
    const CRect upload = rectOf(uploadAllButton);
    // Counted from the right: margin, Close, margin, Upload All. With a client right of 600,
    // buttons 80 wide and a margin of 8, Close starts at 512 and Upload All at 424, ending at 504.
    uploadAllButton.MoveWindow(client.right - close.Width() - upload.Width() - 2 * g, row, upload.Width(),
                               upload.Height());
}
