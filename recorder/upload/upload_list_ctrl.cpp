/*
 * Draws the upload list as an owner-drawn report control and turns clicks and keys into edit,
 * upload and remove actions. The presentations stay in the IUploadList; the control's own rows
 * carry little more than a position, and painting, hit testing and commands fetch a fresh copy of
 * the item by row index. Row numbers must therefore match the list, which is why edits and
 * removals end in Refresh. LayoutOf supplies the rectangles to both DrawItem and ButtonAt, keeping
 * the visible buttons and their click areas together. Init must run once the window exists, and
 * two timers keep the animation moving.
 */
#include "recorder/upload/upload_list_ctrl.h"

#include "foundation/settings/app_locations.h"
#include "foundation/util/fit_size.h"
#include "foundation/util/time_utils.h"
#include "foundation/util/usage_data.h"
#include "platform/gdi/gdiplus/gdiplus.h"
#include "platform/mfc/dc.h"
#include "platform/mfc/wait_cursor.h"
#include "platform/win32/file_api.h"
#include "platform/win32/resources.h"
#include "platform/win32/text.h"
#include "recorder/app/shared/resource_text.h"
#include "recorder/upload/edit_presentation_dlg.h"
#include "recorder/upload/presentation_helper.h"

#include <algorithm>
#include <ctime>
#include <mutex>

namespace {

enum : UINT {
    IDS_LABEL_DESCRIPTION = 20110,
    IDS_LABEL_PRESENTER = 20111,
    IDS_LABEL_CREATED = 20112,
    IDS_LABEL_DURATION = 20113,
    IDS_LABEL_FILENAME = 20122,
    IDS_PROCESSING_FAILED = 20149,
    IDS_PREPARING_MEDIA = 20150,
    IDS_DISK_SPACE = 20151,
    IDS_CODEC_NOT_ACCEPTED = 20155,
};

constexpr UINT_PTR kRepaintTimer = 1;
constexpr UINT kRepaintMs = 150;
// DT_NOPREFIX keeps an ampersand in a title or file name from being drawn as an underline.
constexpr UINT kWordEllipsis = DT_WORD_ELLIPSIS | DT_NOPREFIX;

// Zero means not measured yet. The value is shared by all instances of the control in the process.
int g_rowHeight = 0;

void RegisterUploadListCtrlStrings()
{
    static std::once_flag once;
    std::call_once(once, [] {
        Win32::RegisterStringTable(nullptr, {
            {IDS_LABEL_DESCRIPTION, L"Description:"},
            {IDS_LABEL_PRESENTER, L"Presenter:"},
            {IDS_LABEL_CREATED, L"Created on:"},
            {IDS_LABEL_DURATION, L"Duration:"},
            {IDS_LABEL_FILENAME, L"Filename:"},
            {IDS_PROCESSING_FAILED, L"Unable to process media"},
            {IDS_PREPARING_MEDIA, L"Preparing media for upload"},
            {IDS_DISK_SPACE, L"Insufficient disk space to process media"},
            {IDS_CODEC_NOT_ACCEPTED,
             L"[%s] is not an accepted codec. Click the\nlink below to view media requirements."},
        });
    });
}

// Registers the labels during static initialization, before a control can ask for them.
[[maybe_unused]] const bool g_registered = (RegisterUploadListCtrlStrings(), true);

// The two states in which a presentation can be edited and submitted. Drawing, hit testing, the
// Return key and HasSubmittableItems all ask here, so a new submittable state needs adding in one
// place.
bool StateHasButtons(int state) { return state == kUploadStateSaved || state == kUploadStateReady; }

CString FileNameOf(const std::string& utf8Path)
{
    // Accepts both kinds of slash. Searching the raw UTF-8 bytes works because neither character
    // can occur inside a multibyte sequence.
    const std::string::size_type slash = utf8Path.find_last_of("/\\");
    return Win32::FromUtf8(slash == std::string::npos ? utf8Path : utf8Path.substr(slash + 1));
}

CString LowerExtensionOf(const std::string& utf8Path)
{
    // The folder is cut off first, so a dot in a folder name does not count: a.b/clip yields an
    // empty extension, while C:\media\Clip.MOV yields .mov, with its dot and in lower case.
    CString name = FileNameOf(utf8Path);
    const int dot = name.ReverseFind(L'.');
    CString extension = dot < 0 ? CString() : name.Mid(dot);
    extension.MakeLower();
    return extension;
}

CString CreationDateText(const std::string& creationdate)
{
    const time_t seconds = static_cast<time_t>(ParseServerDateTime(Win32::FromUtf8(creationdate)));
    std::tm local{};
    // A time of 0 is taken as no usable date and leaves the value blank instead of showing 1970.
    if (seconds == 0 || !localtime_r(&seconds, &local))
        return CString();
    wchar_t buffer[30] = {};
    // A result such as 2024-01-02 03:04:05 PM takes 22 characters, which leaves room in the buffer
    // for the terminator.
    std::wcsftime(buffer, 30, L"%Y-%m-%d %I:%M:%S %p", &local);
    return CString(buffer);
}

} // namespace

BEGIN_MESSAGE_MAP(CUploadListCtrl, CListCtrl)
    ON_WM_PAINT()
    ON_WM_ERASEBKGND()
    ON_WM_TIMER()
    ON_WM_LBUTTONDOWN()
    ON_WM_SETCURSOR()
    ON_NOTIFY_REFLECT(LVN_KEYDOWN, &CUploadListCtrl::OnKeyDown)
END_MESSAGE_MAP()

CUploadListCtrl::CUploadListCtrl(IUploadList* list, IUploadListCtrl* owner, bool sameTeam)
    : owner(owner), sameTeam(sameTeam), list(list)
{
    // A system cursor loaded with a null instance is shared, so it must not be destroyed.
    handCursor = LoadCursor(nullptr, IDC_HAND);
    defaultVideo.LoadPng(IDB_UPLOAD_DEFAULT_VIDEO);
    movVideo.LoadPng(IDB_UPLOAD_MOV_VIDEO);
    warning.LoadPng(IDB_UPLOAD_WARNING);
    editImage.LoadPng(IDB_UPLOAD_EDIT);
    uploadImage.LoadPng(IDB_UPLOAD_UPLOAD);
    removeImage.LoadPng(IDB_UPLOAD_REMOVE);
}

CUploadListCtrl::~CUploadListCtrl() = default;

int CUploadListCtrl::RowHeight() { return g_rowHeight; }

void CUploadListCtrl::Init()
{
    labelFont.CreateFont(-11, 0, 0, 0, 700, FALSE, FALSE, FALSE, DEFAULT_CHARSET, 0, 0, 0, 0, L"Tahoma");
    titleFont.CreatePointFont(120, L"Tahoma");
    valueFont.CreatePointFont(80, L"Tahoma");
    // Owner drawing works in report view only, so both styles are set together before the column
    // is inserted.
    ModifyStyle(LVS_TYPEMASK, LVS_REPORT | LVS_OWNERDRAWFIXED);
    CRect client;
    GetClientRect(&client);
    // The column takes nine tenths of the width, 450 of 500 pixels. DrawItem paints across the
    // whole client area regardless, and OnPaint invalidates the part beyond the column.
    InsertColumn(0, L"Presentation", LVCFMT_LEFT, client.Width() * 9 / 10);
    Refresh();
    // Created without WS_VISIBLE and one pixel in size: the spinner's window is not seen itself,
    // its frames are painted into waiting rows through DrawFrame.
    spinner.Create(L"", WS_CHILD, CRect(0, 0, 1, 1), this, IDC_UPLOAD_LIST_SPINNER);
    spinner.SetTimer(IDT_WAIT_SPINNER, WAIT_SPINNER_INTERVAL_MS, nullptr);
    // Repaints the list regularly, so waiting rows show the spinner's current frame.
    SetTimer(kRepaintTimer, kRepaintMs, nullptr);
}

// Rebuilds the rows from the list and tries to keep the scroll position, which DeleteAllItems
// loses.
void CUploadListCtrl::Refresh()
{
    const int top = GetTopIndex();
    DeleteAllItems();
    std::vector<UploadListItem> items;
    list->GetPresentations(items);
    for (size_t i = 0; i < items.size(); ++i)
        InsertItem(static_cast<int>(i), items[i].presentation.title);
    if (top > 0 && !items.empty()) {
        // Scrolling to the end first makes the second call scroll upwards, which puts the old top
        // row at the top. With ten rows, three visible and an old top of 4, rows 7 to 9 show first
        // and then row 4 leads. If rows were removed, the index is limited to the last one.
        EnsureVisible(static_cast<int>(items.size()) - 1, FALSE);
        EnsureVisible(std::min(top, static_cast<int>(items.size()) - 1), FALSE);
    }
}

bool CUploadListCtrl::HasSubmittableItems()
{
    std::vector<UploadListItem> items;
    list->GetPresentations(items);
    return std::any_of(items.begin(), items.end(), [](const UploadListItem& item) { return StateHasButtons(item.state); });
}

void CUploadListCtrl::MeasureItem(LPMEASUREITEMSTRUCT item)
{
    // Measured on the first call and kept, so later changes of the window size do not alter the
    // row height. A client height of 300 gives rows of 100 pixels; the lower limit of 1 avoids an
    // empty row.
    if (g_rowHeight == 0) {
        CRect client;
        GetClientRect(&client);
        g_rowHeight = std::max(1, static_cast<int>(client.Height() / 3));
    }
    item->itemHeight = static_cast<UINT>(g_rowHeight);
}

// Spacing unit of a quarter of the text height, at least 1, so gaps grow with the font. The device
// context here is a fresh one, without the fonts selected while drawing.
int CUploadListCtrl::TextUnit()
{
    CClientDC dc(this);
    return std::max(1, static_cast<int>(dc.GetTextExtent(LoadResourceText(IDS_LABEL_PRESENTER)).cy / 4));
}

// Works from whatever row rectangle it gets: DrawItem passes one moved to the top of its bitmap,
// ButtonAt one in client coordinates. The buttons hang on the client's right edge, not on the
// column's.
CUploadListCtrl::RowLayout CUploadListCtrl::LayoutOf(const CRect& row)
{
    CRect client;
    GetClientRect(&client);
    const int h = row.Height();
    const int m = TextUnit();
    const int right = client.right;
    RowLayout layout;
    // For a row height of 100 the picture area is 120 wide and shrinks by 10 on each side to 100
    // by 80. The text starts at 120, where the picture area ended before shrinking.
    layout.thumbnail = CRect(row.left, row.top, row.left + h * 12 / 10, row.bottom);
    layout.thumbnail.DeflateRect(h / 10, h / 10);
    layout.text = CRect(row.left + h * 12 / 10, row.top + h / 15, right, row.bottom - h / 15);
    const int side = h / 6;
    const int bottom = row.bottom - (h / 10 + m);
    // Buttons are laid out from the right. With a row height of 100 and a unit of 3, the remove
    // square is 16 wide and ends 12 pixels before the edge; upload and then edit each sit 26
    // pixels further left.
    layout.remove = CRect(right - 4 * m - side, bottom - side, right - 4 * m, bottom);
    layout.upload = layout.remove;
    layout.upload.OffsetRect(-(side + h / 10), 0);
    layout.edit = layout.upload;
    layout.edit.OffsetRect(-(side + h / 10), 0);
    return layout;
}

CUploadListCtrl::Button CUploadListCtrl::ButtonAt(CPoint point, int* index)
{
    LVHITTESTINFO hit{};
    hit.pt = point;
    const int row = SubItemHitTest(&hit);
    // Stored even when no button is hit, so index may be -1 or name a row while the result is
    // None.
    if (index)
        *index = row;
    UploadListItem item;
    CRect rect;
    if (row < 0 || !list->GetPresentation(row, item) || !GetItemRect(row, &rect, LVIR_BOUNDS))
        return Button::None;
    const RowLayout layout = LayoutOf(rect);
    if (StateHasButtons(item.state) && layout.edit.PtInRect(point))
        return Button::Edit;
    if (StateHasButtons(item.state) && sameTeam && layout.upload.PtInRect(point))
        return Button::Upload;
    // Needs no state check: a presentation can be removed while it waits or after it failed, and
    // DrawItem likewise paints this button in every state.
    if (layout.remove.PtInRect(point))
        return Button::Remove;
    return Button::None;
}

void CUploadListCtrl::OnLButtonDown(UINT flags, CPoint point)
{
    // The list control handles the click first, so selection and focus are settled before a
    // command opens a dialog or rebuilds the rows.
    Default();
    int index = -1;
    switch (ButtonAt(point, &index)) {
    case Button::Edit: EditItem(index); break;
    case Button::Upload: {
        CWaitCursor wait;
        if (owner)
            owner->OnUploadPresentation(index);
        break;
    }
    case Button::Remove: RemoveItem(index); break;
    case Button::None: break;
    }
    (void)flags;
}

BOOL CUploadListCtrl::OnSetCursor(CWnd* window, UINT hitTest, UINT message)
{
    CPoint point;
    // The message carries no mouse position, so it is asked for and converted to client
    // coordinates for ButtonAt.
    GetCursorPos(&point);
    ScreenToClient(&point);
    if (hitTest == HTCLIENT && ButtonAt(point) != Button::None) {
        SetCursor(handCursor);
        return TRUE;
    }
    (void)window;
    (void)message;
    return static_cast<BOOL>(Default());
}

void CUploadListCtrl::OnKeyDown(NMHDR* header, LRESULT* result)
{
    *result = 0;
    const int index = GetNextItem(-1, LVNI_SELECTED);
    if (index < 0)
        return;
    const WORD key = reinterpret_cast<NMLVKEYDOWN*>(header)->wVKey;
    UploadListItem item;
    // Delete works in any state, as the remove button does, while Return opens the editor only
    // where the edit button would be shown.
    if (key == VK_DELETE) {
        RemoveItem(index);
    } else if (key == VK_RETURN && list->GetPresentation(index, item) && StateHasButtons(item.state)) {
        EditItem(index);
    }
}

void CUploadListCtrl::EditItem(int index)
{
    // A copy, so cancelling the dialog leaves the list untouched; changes take effect through
    // SetPresentation.
    UploadListItem item;
    if (!list->GetPresentation(index, item))
        return;
    OvantaUsageData::GetInstance().GetImpl()->EventTrack(
        L"Batch Upload", IsPortableMode() ? L"Portable edit pressed" : L"Batch upload edit pressed");
    // An item with a batch source file came from a media file and gets the media dialog; others
    // get the recording dialog.
    CEditPresentationDlg dialog(item.presentation.batchSourceFile.empty() ? IDD_EDIT_RECORDING_DETAILS
                                                                          : IDD_EDIT_MEDIA_DETAILS);
    dialog.title = item.presentation.title;
    dialog.description = item.presentation.description;
    dialog.presenter = item.presenter.fullName;
    if (dialog.DoModal() != IDOK)
        return;
    item.presentation.title = dialog.title;
    // Called straight after the entered title is stored and before the presentation goes back to
    // the list.
    item.presentation.EnsureTitle();
    item.presentation.description = dialog.description;
    list->SetPresentation(index, item.presentation, dialog.presenter);
    Refresh();
}

void CUploadListCtrl::RemoveItem(int index)
{
    // The list may refuse, in which case neither the rows nor the owner hear of it.
    if (!list->RemovePresentation(index))
        return;
    CWaitCursor wait;
    Refresh();
    if (owner)
        owner->OnListChanged();
}

// Returns a picture that the control keeps owning, so callers must not delete it. Without a usable
// thumbnail it falls back to a stock picture chosen by the source's extension.
Gdiplus::Image* CUploadListCtrl::ThumbnailOf(const CPresentation& presentation)
{
    const CString path = Win32::FromUtf8(presentation.GetThumbnailPath());
    auto found = thumbnails.find(path);
    if (found == thumbnails.end()) {
        // The empty entry is stored before loading, so a missing or unreadable thumbnail is not
        // tried again on each repaint. A file that appears later under the same path is not picked
        // up by this cache.
        found = thumbnails.emplace(path, nullptr).first;
        if (!path.IsEmpty() && GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES) {
            Gdiplus::Bitmap bitmap(path);
            const double width = bitmap.GetWidth(), height = bitmap.GetHeight();
            if (bitmap.GetLastStatus() == Gdiplus::Ok && width > 0 && height > 0) {
                const double ratio = width / height;
                // Landscape pictures become 130 wide, others 98 high. 1280 by 720 gives 130 by 73,
                // 720 by 1280 gives 55 by 98, a square 98 by 98. The limit of 1 below covers
                // extreme ratios that would round down to 0.
                const UINT w = width > height ? 130u : static_cast<UINT>(98 * ratio);
                const UINT h = width > height ? static_cast<UINT>(130 / ratio) : 98u;
                found->second.reset(bitmap.GetThumbnailImage(std::max(w, 1u), std::max(h, 1u)));
            }
        }
    }
    if (found->second)
        return found->second.get();
    // The batch source file wins over the first listed file. The reference may bind to a temporary
    // string, whose life it extends to the end of the function.
    const std::string& source =
        !presentation.batchSourceFile.empty() ? presentation.batchSourceFile
                                              : (presentation.files.empty() ? std::string() : presentation.files[0].path);
    return LowerExtensionOf(source) == L".mov" ? movVideo.bitmap : defaultVideo.bitmap;
}

void CUploadListCtrl::DrawImageFitted(CDC& dc, Gdiplus::Image* image, const CRect& box)
{
    if (!image || image->GetWidth() == 0 || image->GetHeight() == 0)
        return;
    SIZE size{static_cast<LONG>(image->GetWidth()), static_cast<LONG>(image->GetHeight())};
    FitSizeIntoRect(RECT(box), size, true);
    // Centres the fitted picture: a size of 100 by 56 in a box of 100 by 80 starts 12 pixels below
    // the top. The black frame follows the picture, not the box.
    const int x = box.left + (box.Width() - size.cx) / 2;
    const int y = box.top + (box.Height() - size.cy) / 2;
    Gdiplus::Graphics graphics(dc.GetSafeHdc());
    graphics.DrawImage(image, x, y, static_cast<INT>(size.cx), static_cast<INT>(size.cy));
    CBrush black;
    black.CreateSolidBrush(RGB(0, 0, 0));
    CRect frame(x, y, x + size.cx, y + size.cy);
    dc.FrameRect(&frame, &black);
}

void CUploadListCtrl::DrawMessage(CDC& dc, const CString& text, COLORREF color, const RowLayout& layout)
{
    dc.SelectObject(&titleFont);
    dc.SetTextColor(color);
    // The first DrawText only measures the wrapped text and changes its rectangle, hence the copy.
    // The second draws it, centred vertically in the text area by that height.
    CRect measured = layout.text;
    dc.DrawText(text, &measured, DT_WORDBREAK | DT_CALCRECT | DT_NOPREFIX);
    CRect area = layout.text;
    area.top = layout.text.top + (layout.text.Height() - measured.Height()) / 2;
    area.bottom = area.top + measured.Height();
    dc.DrawText(text, &area, DT_WORDBREAK | kWordEllipsis);
    // Set back because the file name line drawn next sets no colour of its own and would otherwise
    // come out in the message's colour.
    dc.SetTextColor(GetSysColor(COLOR_BTNTEXT));
}

int CUploadListCtrl::DrawFileNameLine(CDC& dc, const UploadListItem& item, const RowLayout& layout)
{
    const int m = TextUnit();
    dc.SelectObject(&labelFont);
    const CString label = LoadResourceText(IDS_LABEL_FILENAME);
    // Uses the wider of the Filename and Description labels, so that both values start in the same
    // column in a ready row.
    const int valueLeft = layout.text.left + std::max(dc.GetTextExtent(LoadResourceText(IDS_LABEL_DESCRIPTION)).cx,
                                                      dc.GetTextExtent(label).cx);
    CRect labelRect = layout.text;
    dc.DrawText(label, &labelRect, DT_LEFT | DT_BOTTOM | DT_SINGLELINE | DT_NOPREFIX);
    dc.SelectObject(&valueFont);
    // Ends before the edit button's place even in states that do not show that button, so the name
    // stays clear of all three squares.
    CRect valueRect(valueLeft + 2 * m, layout.text.top, layout.edit.left - 2 * m, layout.text.bottom);
    dc.DrawText(FileNameOf(item.presentation.batchSourceFile), &valueRect,
                DT_LEFT | DT_BOTTOM | DT_SINGLELINE | kWordEllipsis);
    return valueLeft;
}

void CUploadListCtrl::DrawRowText(CDC& dc, const UploadListItem& item, const RowLayout& layout)
{
    const int m = TextUnit();
    const CPresentation& presentation = item.presentation;
    auto drawTitle = [&](int rightLimit) {
        dc.SelectObject(&titleFont);
        CRect title(layout.text.left, layout.text.top, rightLimit, layout.text.bottom);
        const int height = dc.DrawText(presentation.title, &title, DT_LEFT | DT_TOP | DT_SINGLELINE | kWordEllipsis);
        // Returns where the next line starts, a quarter of the title height below it: a title 20
        // high ends the block at 25.
        return layout.text.top + height + height / 4;
    };
    switch (item.state) {
    case kUploadStateSaved: {
        int y = drawTitle(layout.text.right);
        // The duration is the last entry of the arrays below, so presentations with a picture file
        // simply stop after two lines.
        const bool withDuration = !CPresentationHelper::HasFileOfType(presentation, kFileTypePicture);
        const UINT labels[] = {IDS_LABEL_PRESENTER, IDS_LABEL_CREATED, IDS_LABEL_DURATION};
        // The sign-in name is preferred; the full name fills in where there is none.
        CString values[3] = {item.presenter.userName.IsEmpty() ? item.presenter.fullName : item.presenter.userName,
                             CreationDateText(presentation.creationdate),
                             CPresentationHelper::FormatApproximateDuration(presentation.duration / 1000)};
        dc.SelectObject(&labelFont);
        int widest = 0;
        // Needs the label font selected beforehand. All three labels are measured, so the values
        // line up in one column whatever their label's length.
        for (UINT label : labels)
            widest = std::max(widest, static_cast<int>(dc.GetTextExtent(LoadResourceText(label)).cx));
        for (int i = 0; i < (withDuration ? 3 : 2); ++i) {
            dc.SelectObject(&labelFont);
            CRect labelRect(layout.text.left, y, layout.text.right, layout.text.bottom);
            const int height = dc.DrawText(LoadResourceText(labels[i]), &labelRect, DT_LEFT | DT_TOP | DT_SINGLELINE);
            dc.SelectObject(&valueFont);
            CRect valueRect(layout.text.left + widest + 2 * m, y, layout.edit.left - 2 * m, layout.text.bottom);
            dc.DrawText(values[i], &valueRect, DT_LEFT | DT_TOP | DT_SINGLELINE | kWordEllipsis);
            y += height + m;
        }
        break;
    }
    case kUploadStateWaiting: {
        dc.SelectObject(&titleFont);
        CRect area = layout.text;
        dc.DrawText(LoadResourceText(IDS_PREPARING_MEDIA), &area, DT_LEFT | DT_VCENTER | DT_SINGLELINE | kWordEllipsis);
        DrawFileNameLine(dc, item, layout);
        break;
    }
    case kUploadStateFailed: {
        CString text;
        // For a failed item the status text is the codec name to insert into the message; without
        // it the general text appears.
        if (!item.statusText.IsEmpty())
            text.Format(LoadResourceText(IDS_CODEC_NOT_ACCEPTED), static_cast<const wchar_t*>(item.statusText));
        else
            text = LoadResourceText(IDS_PROCESSING_FAILED);
        DrawMessage(dc, text, RGB(255, 0, 0), layout);
        DrawFileNameLine(dc, item, layout);
        break;
    }
    case kUploadStateDiskFull:
        DrawMessage(dc, LoadResourceText(IDS_DISK_SPACE), RGB(255, 0, 0), layout);
        DrawFileNameLine(dc, item, layout);
        break;
    case kUploadStateReady: {
        int rightLimit = layout.text.right;
        if (presentation.duration > 0) {
            dc.SelectObject(&titleFont);
            const CString duration = FormatDuration(presentation.duration);
            CRect durationRect = layout.text;
            durationRect.right = layout.remove.right;
            dc.DrawText(duration, &durationRect, DT_RIGHT | DT_TOP | DT_SINGLELINE | DT_NOPREFIX);
            // Keeps the title clear of the duration at the right. The title font must still be
            // selected here, as the extent is measured with it.
            rightLimit = layout.remove.right - m - dc.GetTextExtent(duration).cx;
        }
        const int y = drawTitle(rightLimit) + 2 * m;
        dc.SelectObject(&labelFont);
        const CString label = LoadResourceText(IDS_LABEL_DESCRIPTION);
        CRect labelRect(layout.text.left, y, layout.text.right, layout.text.bottom);
        dc.DrawText(label, &labelRect, DT_LEFT | DT_TOP | DT_SINGLELINE | DT_NOPREFIX);
        const int valueLeft = layout.text.left + std::max(dc.GetTextExtent(label).cx,
                                                          dc.GetTextExtent(LoadResourceText(IDS_LABEL_FILENAME)).cx);
        dc.SelectObject(&valueFont);
        // The description may wrap over several lines, but stops above the button row.
        CRect description(valueLeft + 2 * m, y, layout.text.right - 10 * m, layout.remove.top - m);
        dc.DrawText(presentation.description, &description, DT_LEFT | DT_TOP | DT_WORDBREAK | kWordEllipsis);
        DrawFileNameLine(dc, item, layout);
        break;
    }
    default: break;
    }
}

// Composes the row in memory and copies it in one go, which avoids flicker under the frequent
// repaints. If the list has no item for the row, it comes out blank.
void CUploadListCtrl::DrawItem(LPDRAWITEMSTRUCT draw)
{
    const CRect screenRow(draw->rcItem);
    // Drawn at the top of an off-screen bitmap of the row's size.
    CRect row = screenRow;
    // The copy starts at the bitmap's top: a row from 200 to 300 on screen is drawn from 0 to 100
    // and copied back to 200.
    row.OffsetRect(0, -screenRow.top);
    CRect client;
    GetClientRect(&client);
    CDC* target = CDC::FromHandle(draw->hDC);
    CDC dc;
    CBitmap bitmap;
    dc.CreateCompatibleDC(target);
    bitmap.CreateCompatibleBitmap(target, client.Width(), row.Height());
    CBitmap* oldBitmap = dc.SelectObject(&bitmap);
    CFont* oldFont = dc.GetCurrentFont();
    CRect full(0, row.top, client.Width(), row.bottom);
    dc.FillSolidRect(&full, GetSysColor(COLOR_WINDOW));

    UploadListItem item;
    if (list->GetPresentation(static_cast<int>(draw->itemID), item)) {
        dc.SetBkMode(TRANSPARENT);
        dc.SetTextColor(GetSysColor(COLOR_BTNTEXT));
        const RowLayout layout = LayoutOf(row);
        if (item.state == kUploadStateWaiting) {
            spinner.DrawFrame(&dc, layout.thumbnail);
        } else {
            // The warning picture belongs to failed processing alone; a row that ran out of disk
            // space still shows its thumbnail.
            DrawImageFitted(dc, item.state == kUploadStateFailed ? warning.bitmap : ThumbnailOf(item.presentation),
                            layout.thumbnail);
        }
        DrawRowText(dc, item, layout);
        CRect edge = full;
        dc.DrawEdge(&edge, EDGE_SUNKEN, BF_BOTTOM | BF_FLAT);
        // The focus frame appears only while the list window itself has the keyboard focus, not
        // when a row merely remembers it.
        if ((draw->itemState & ODS_FOCUS) && ::GetFocus() == m_hWnd) {
            // Around the whole row, not only its first column.
            CRect focus(full.left, full.top, full.right, full.bottom - 1);
            dc.DrawFocusRect(&focus);
        }
        // Lives inside this block, so it is destroyed before BitBlt copies the finished row.
        Gdiplus::Graphics graphics(dc.GetSafeHdc());
        auto button = [&](QVXCtrl::QVXGDIPlus::Bitmap& image, const CRect& square) {
            if (image.bitmap)
                graphics.DrawImage(image.bitmap, static_cast<INT>(square.left), static_cast<INT>(square.top),
                               static_cast<INT>(square.Width()), static_cast<INT>(square.Height()));
        };
        if (StateHasButtons(item.state)) {
            // The conditions must match those in ButtonAt, or a button would be visible without
            // reacting, or react without being visible.
            button(editImage, layout.edit);
            if (sameTeam)
                button(uploadImage, layout.upload);
        }
        button(removeImage, layout.remove);
    }
    target->BitBlt(0, screenRow.top, client.Width(), row.Height(), &dc, 0, 0, SRCCOPY);
    // The old objects go back before the bitmap and device context are destroyed, because a bitmap
    // still selected into a context cannot be deleted properly.
    dc.SelectObject(oldFont);
    dc.SelectObject(oldBitmap);
}

void CUploadListCtrl::OnPaint()
{
    CRect first;
    CRect client;
    GetClientRect(&client);
    if (GetItemCount() > 0 && GetItemRect(0, &first, LVIR_BOUNDS) && first.right < client.right) {
        CRect update;
        // A repaint of the column alone would clip what DrawItem paints to its right. The strip
        // covers the same height as the pending update and is added before Default, so one paint
        // handles both.
        if (::GetUpdateRect(m_hWnd, &update, FALSE)) {
            CRect strip(first.right - 1, update.top, client.right, update.bottom);
            InvalidateRect(&strip, FALSE);
        }
    }
    // A scroll bar that appears or goes changes the client width, and with it the button positions
    // in each row, so everything is redrawn.
    const bool shown = (GetStyle() & WS_VSCROLL) != 0;
    if (shown != scrollBarShown) {
        scrollBarShown = shown;
        Invalidate(FALSE);
    }
    Default();
}

BOOL CUploadListCtrl::OnEraseBkgnd(CDC* dc)
{
    CRect client;
    GetClientRect(&client);
    const int count = GetItemCount();
    CRect last;
    // When the rows reach the bottom they cover the background themselves, and erasing first would
    // only flicker. Otherwise the area is filled, including what is left below the last row.
    if (count > 0 && GetItemRect(count - 1, &last, LVIR_BOUNDS) && last.bottom >= client.bottom)
        return TRUE;
    dc->FillSolidRect(&client, GetSysColor(COLOR_WINDOW));
    return TRUE;
}

void CUploadListCtrl::OnTimer(UINT_PTR id)
{
    // Other timer ids go on to the list control, which uses timers of its own.
    if (id == kRepaintTimer)
        Invalidate(TRUE);
    else
        Default();
}
