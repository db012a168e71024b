/*
 * Hands the finished files to the uploader through the controller and shows how that went.
 * OnInitDialog queues the calls; each finished call comes back as a WM_PLUGIN_CALL_DONE message
 * whose record OnCallDone passes to ResultsProgress. The step this returns is carried out by
 * Apply, which may queue another question for the link or have ShowState lay out the new state.
 * The state and the link live in ResultsProgress alone, and the button handlers read them from
 * there.
 */
#include "plugin/results_dlg.h"

#include "plugin/call_thread.h"
#include "plugin/controller.h"
#include "plugin/resources/plugin_resources.h"
#include "plugin/window_text.h"

#include "platform/mfc/dc.h"
#include "platform/mfc/message_map.h"
#include "platform/mfc/message_map_wm.h"
#include "platform/outside/editorhost/plugin_host.h"
#include "platform/shell/launch.h"
#include "platform/ui/clipboard.h"
#include "platform/win32/global_memory.h"
#include "platform/win32/text.h"
#include "platform/win32/time.h"
#include "recorder/app/shared/results_layout.h"
#include "recorder/app/shared/new_rich_edit_control.h"
#include "recorder/app/shared/web_url.h"

#include <log4cxx/logger.h>

#include <cstring>

namespace YarbekPlugin {

namespace {

log4cxx::LoggerPtr ResultsDlgLog()
{
    static const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("CResultsDlg");
    return logger;
}

constexpr COLORREF kWhite = RGB(255, 255, 255);
// A twip is 1/1440 inch, so 300 are 20 pixels at 96 DPI.
constexpr int kNoLinkDropTwips = 300;

// A failed load is not reported: the text is then empty, which SetRichText takes as missing.
CString LoadText(UINT id)
{
    CString text;
    text.LoadString(id);
    return text;
}

} // namespace

CResultsDlg::GdiplusSession::GdiplusSession()
{
    Gdiplus::GdiplusStartupInput input;
    if (Gdiplus::GdiplusStartup(&token, &input, nullptr) != Gdiplus::Ok) {
        // Zero marks a session that did not start, so the destructor makes no shutdown call
        // without a matching startup.
        token = 0;
        LOG4CXX_ERROR(ResultsDlgLog(), "GdiplusSession(): GDI+ did not start; the dialog shows no picture.");
    }
}

CResultsDlg::GdiplusSession::~GdiplusSession()
{
    if (token)
        Gdiplus::GdiplusShutdown(token);
}

// Finished calls arrive as window messages, so their handler runs on the dialog's thread like the
// clicks and the painting, and the handlers use progress without a lock.
BEGIN_MESSAGE_MAP(CResultsDlg, CBaseDlg)
    ON_WM_ERASEBKGND()
    ON_WM_PAINT()
    ON_WM_CTLCOLOR()
    ON_BN_CLICKED(IDC_RESULTS_VIEW, &CResultsDlg::OnViewNow)
    ON_BN_CLICKED(IDC_RESULTS_COPY, &CResultsDlg::OnCopy)
    ON_EN_SETFOCUS(IDC_RESULTS_LINK, &CResultsDlg::OnLinkSetFocus)
    ON_MESSAGE(WM_PLUGIN_CALL_DONE, &CResultsDlg::OnCallDone)
END_MESSAGE_MAP()

CResultsDlg::CResultsDlg(Controller* controller, const CStringArray* files, IPluginHost* host, CWnd* parent)
    : CBaseDlg(IDD_PLUGIN_RESULTS, controller, parent), files(files), host(host), progress(GetTickCount())
{
    // Made before the window exists, because OnCtlColor hands it out as soon as controls are
    // drawn.
    whiteBrush.CreateSolidBrush(kWhite);
    // A pressed button is its normal colour with 20 added to each channel: 175, 41, 37 becomes
    // 195, 61, 57.
    viewButton.pressedColor = RGB(195, 61, 57);
    viewButton.normalColor = RGB(175, 41, 37);
    viewButton.backgroundColor = kWhite;
    copyButton.pressedColor = RGB(87, 87, 87);
    copyButton.normalColor = RGB(67, 67, 67);
    copyButton.backgroundColor = kWhite;
}

CResultsDlg::~CResultsDlg() = default;

// Attaches the controls first, since ShowState already writes to them, then queues the calls. The
// progress made in the constructor serves only for this first display and is replaced once the
// calls are queued.
BOOL CResultsDlg::OnInitDialog()
{
    CBaseDlg::OnInitDialog();
    viewButton.SubclassDlgItem(IDC_RESULTS_VIEW, this);
    copyButton.SubclassDlgItem(IDC_RESULTS_COPY, this);
    linkEdit.SubclassDlgItem(IDC_RESULTS_LINK, this);
    // A view that could not be made does not stop the dialog: SetRichText passes over a view
    // without a window.
    if (!messageView.CreateFromPlaceholder(GetDlgItem(IDC_RESULTS_MESSAGE)))
        LOG4CXX_ERROR(ResultsDlgLog(), "OnInitDialog(): the message view could not be made.");
    if (!connectingView.CreateFromPlaceholder(GetDlgItem(IDC_RESULTS_CONNECTING_MESSAGE)))
        LOG4CXX_ERROR(ResultsDlgLog(), "OnInitDialog(): the connecting view could not be made.");
    // The size is in tenths of a point, so 120 is 12 points. The font is a member because the edit
    // control uses it without owning it.
    if (linkFont.CreatePointFont(120, L"Calibri"))
        linkEdit.SetFont(&linkFont);
    // ShowState has calls that show these buttons but none that hide them, so they must be hidden
    // before it first runs.
    copyButton.ShowWindow(SW_HIDE);
    viewButton.ShowWindow(SW_HIDE);
    ShowState();
    if (m_controller) {
        // Stands in for a null file list; static, so the reference passed on outlives this block.
        static const CStringArray none;
        m_controller->SubmitUpload(files ? *files : none);
        m_controller->QueueCall(std::make_unique<CallRestartUploadsRecord>());
        // The first question passes FALSE; the repeated ones in Apply pass TRUE.
        m_controller->QueueGetPresentationUrl(FALSE);
    }
    // The link is waited for from now on.
    progress = ResultsProgress(GetTickCount());
    toolTip = std::make_unique<CToolTipCtrl>();
    if (toolTip->Create(this)) {
        toolTip->AddTool(&copyButton, IDS_RESULTS_COPY_TIP);
        toolTip->Activate(TRUE);
    }
    return TRUE;
}

BOOL CResultsDlg::PreTranslateMessage(MSG* msg)
{
    // The tooltip learns of mouse moves over the button only through this relay. The handle check
    // covers messages that come before OnInitDialog and a failed Create.
    if (toolTip && toolTip->GetSafeHwnd())
        toolTip->RelayEvent(msg);
    return CDialog::PreTranslateMessage(msg);
}

LRESULT CResultsDlg::OnCallDone(WPARAM wParam, LPARAM)
{
    // The message carries ownership of the record. Taking it here first frees it on every way out,
    // also for kinds that are not handled, so the sender must not touch it after posting.
    std::unique_ptr<IBaseCalls> record(reinterpret_cast<IBaseCalls*>(wParam));
    if (!record)
        return 0;
    switch (record->kind) {
    case CallUpload:
        Apply(progress.OnUploadDone(record->result));
        break;
    case CallGetPresentationUrl: {
        // The cast rests on kind alone: a record with this kind must be of this type.
        const auto& answer = static_cast<const CallGetPresentationUrlRecord&>(*record);
        Apply(progress.OnPresentationUrl(answer.url, answer.fromCloud != 0, GetTickCount()));
        break;
    }
    default:
        break; // the user name string goes with its record
    }
    return 1;
}

// The clearing is queued ahead of the next question, so keep that order.
void CResultsDlg::Apply(const ResultsProgress::Step& step)
{
    // The editor is told once at most, and without a host reportedDone stays false.
    if (step.reportDone && host && !reportedDone) {
        host->SetProgress(100.0f);
        reportedDone = true;
    }
    if (m_controller && step.clearUrls)
        m_controller->QueueClearPresentationUrls();
    if (m_controller && step.pollAgain)
        m_controller->QueueGetPresentationUrl(TRUE);
    // Not done for every step, because showing the link state again would select the link and take
    // the focus anew.
    if (step.stateChanged)
        ShowState();
}

void CResultsDlg::ShowState()
{
    const int state = progress.GetState();
    // Sets a common starting point, with only the message view visible; the branches below change
    // what their state needs.
    connectingView.ShowWindow(SW_HIDE);
    messageView.ShowWindow(SW_SHOW);
    linkEdit.ShowWindow(SW_HIDE);
    if (state == ResultsProgress::Connecting) {
        SetRichText(connectingView, progress.MessageId());
        stateImage.LoadPng(progress.PictureId());
        connectingView.ShowWindow(SW_SHOW);
        messageView.ShowWindow(SW_HIDE);
    } else {
        SetRichText(messageView, progress.MessageId());
        stateImage.LoadPng(progress.PictureId());
        viewButton.SetWindowText(LoadText(progress.MainButtonTextId()));
        if (state == ResultsProgress::LinkFromCloud) {
            copyButton.ShowWindow(SW_SHOW);
            linkEdit.SetWindowText(progress.Link());
            linkEdit.ShowWindow(SW_SHOW);
            // Selects the whole link and gives it the focus, so the user can copy it from the
            // keyboard at once.
            linkEdit.SetSel(0, -1);
            linkEdit.SendMessage(EM_SCROLLCARET, 0, 0);
            linkEdit.SetFocus();
        } else if (state == ResultsProgress::NoLink && !progress.HandoffFailed()) {
            // The failure's second paragraph needs the view's whole height.
            LowerTopByTwips(m_hWnd, messageView.GetSafeHwnd(), kNoLinkDropTwips);
        }
        viewButton.ShowWindow(SW_SHOW);
    }
    // Comes after the state's changes, and the full redraw erases the previous state's picture.
    CenterButtons();
    Invalidate(TRUE);
}

void CResultsDlg::SetRichText(CNewRichEditControl& view, UINT stringId)
{
    if (!view.GetSafeHwnd())
        return;
    const CString text = LoadText(stringId);
    if (text.IsEmpty()) {
        LOG4CXX_ERROR(ResultsDlgLog(), "SetRichText(): no text " << stringId << "; the view stays as it was.");
        return;
    }
    // The text becomes bytes before the link is put in, so the mark and the link are both handled
    // as UTF-8.
    CStringA bytes(Win32::ToUtf8(text).c_str());
    // The link goes into a quoted RTF field: escaped for both.
    ReplaceLinkPlaceholder(bytes, Win32::ToUtf8(EscapeLinkForRtf(progress.Link())).c_str());
    SETTEXTEX how{ST_SELECTION, 1200};
    view.SendMessage(EM_SETTEXTEX, reinterpret_cast<WPARAM>(&how), reinterpret_cast<LPARAM>(bytes.GetString()));
}

void CResultsDlg::CenterButtons()
{
    // The last argument is true in just the state in which ShowState shows the copy button, so
    // otherwise the main button is centred alone.
    CenterButtonRow(m_hWnd, viewButton.GetSafeHwnd(), copyButton.GetSafeHwnd(),
                    progress.GetState() == ResultsProgress::LinkFromCloud);
}

void CResultsDlg::OnViewNow()
{
    const CString& link = progress.Link();
    // "open" would also start programs or local files, so only a web address is passed on. In the
    // other states the button just closes the dialog.
    if (progress.GetState() == ResultsProgress::LinkFromCloud && !link.IsEmpty() && IsWebUrl(link))
        ShellExecuteW(nullptr, L"open", link, nullptr, nullptr, SW_SHOWNORMAL);
    EndDialog(IDOK);
}

void CResultsDlg::OnCopy()
{
    const CString& link = progress.Link();
    // One more character for the terminator: a link of 10 characters takes 22 bytes where wchar_t
    // has two.
    const SIZE_T bytes = (static_cast<SIZE_T>(link.GetLength()) + 1) * sizeof(wchar_t);
    // The clipboard requires movable memory. The zero fill supplies the terminator, which the copy
    // below leaves out.
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
    void* target = memory ? GlobalLock(memory) : nullptr;
    if (!target) {
        if (memory)
            GlobalFree(memory);
        MessageBox(L"Could not copy to the clipboard", nullptr, MB_ICONWARNING);
        return;
    }
    std::memcpy(target, link.GetString(), static_cast<std::size_t>(link.GetLength()) * sizeof(wchar_t));
    GlobalUnlock(memory);
    if (!::OpenClipboard(m_hWnd)) {
        GlobalFree(memory);
        LOG4CXX_WARN(ResultsDlgLog(), "OnCopy(): the clipboard could not be opened.");
        MessageBox(L"Could not copy to the clipboard", nullptr, MB_ICONWARNING);
        return;
    }
    // Emptying makes this window the clipboard's owner and has to come before the data is set.
    EmptyClipboard();
    // On success the system owns the memory and it must not be freed here; only a refused block is
    // still ours.
    if (!SetClipboardData(CF_UNICODETEXT, memory))
        GlobalFree(memory);
    CloseClipboard();
    EndDialog(IDOK);
}

void CResultsDlg::OnLinkSetFocus()
{
    // Posted and not sent, so the selection is made after the edit control has finished its own
    // handling of the focus or click, which could otherwise undo it.
    linkEdit.PostMessage(EM_SETSEL, 0, -1);
}

BOOL CResultsDlg::OnEraseBkgnd(CDC* dc)
{
    CRect client;
    GetClientRect(&client);
    dc->FillSolidRect(&client, kWhite);
    // Tells Windows that the background is done, so the default erase does not paint over the
    // white.
    return TRUE;
}

void CResultsDlg::OnPaint()
{
    CPaintDC paint(this);
    DrawResultsPicture(paint.GetSafeHdc(), m_hWnd, connectingView.GetSafeHwnd(), IDC_RESULTS_CONNECTING_IMAGE,
                       IDC_RESULTS_IMAGE, stateImage.bitmap);
}

HBRUSH CResultsDlg::OnCtlColor(CDC* dc, CWnd*, UINT)
{
    // The text background has to match the brush, or the letters would stand in boxes of another
    // colour. The brush remains the dialog's property; Windows does not delete it.
    dc->SetBkColor(kWhite);
    return static_cast<HBRUSH>(whiteBrush.GetSafeHandle());
}

} // namespace YarbekPlugin
