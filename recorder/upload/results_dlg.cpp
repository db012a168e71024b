/*
 * Shows the outcome of a submission and, where there is one, the link to follow it up.
 * OnInitDialog either shows a settled state at once or shows "connecting" and starts a timer. Each
 * tick asks the communicator for the link until one arrives or the limit passes; then
 * FinishPolling stops the timer and ShowState fills in text, picture and button, or opens the link
 * and closes. link must be set before ShowState, because SetRichText writes it into the text. The
 * strings and the dialog template have to be registered before the dialog is created.
 */
#include "recorder/upload/results_dlg.h"

#include "recorder/upload/uploader_communicator_interface.h"

#include "recorder/app/shared/results_layout.h"
#include "platform/mfc/data_exchange.h"
#include "platform/mfc/dc.h"
#include "platform/mfc/message_map.h"
#include "platform/mfc/message_map_wm.h"
#include "platform/ui/resources/dialog_statements.h"
#include "platform/ui/sys_colors.h"
#include "platform/shell/launch.h"
#include "platform/win32/resources.h"
#include "platform/win32/text.h"
#include "recorder/app/shared/main_frame_interface.h"
#include "recorder/app/shared/resource_text.h"
#include "recorder/app/shared/web_url.h"

#include <log4cxx/logger.h>

#include <mutex>

namespace {

// The logger is made on first use rather than during static initialisation, whose order across
// source files is not fixed.
log4cxx::LoggerPtr ResultsDlgLog()
{
    static log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("CResultsDlg");
    return logger;
}

// The same ids are used by the dialog template, the message map and the subclassing in
// OnInitDialog, so a change has to reach all three.
enum : int {
    IDC_VIEW_NOW = 1147,
    IDC_IMAGE_AREA = 1111,
    IDC_COPY = 1148,
    IDC_MAIN_TEXT = 1112,
    IDC_CONNECTING_IMAGE_AREA = 1113,
    IDC_CONNECTING_TEXT = 1114,
    IDC_LINK_EDIT = 2130,
};

enum : UINT {
    IDS_RESULTS_SUBMITTED = 395,
    IDS_RESULTS_OFFLINE = 394,
    IDS_RESULTS_HOST_NOTIFIED = 396,
    IDS_RESULTS_NEEDS_PROFILE = 397,
    IDS_RESULTS_PROCESSING = 398,
    IDS_RESULTS_OK = 401,
    IDS_RESULTS_SUBMITTED_MANY = 622,
    IDS_RESULTS_SAVED_TO_DEVICE = 625,
    IDS_RESULTS_COPY_TIP = 626,
    IDS_RESULTS_CONNECTING = 627,
};

enum : UINT { IDB_RESULTS_SUBMITTED = 302, IDB_RESULTS_DEVICE = 320, IDB_RESULTS_OFFLINE = 403, IDB_RESULTS_CONNECTING = 404 };

constexpr UINT_PTR kPollTimer = 0;
constexpr int kPollIntervalMs = 100;
// The time grows by 100 per tick, so it is 6000 on the 60th tick, still below the limit, and 6100
// on the 61st, which gives up. That makes 60 polls in about six seconds.
constexpr int kPollLimitMs = 6001;

struct StateLook {
    UINT text;
    UINT image;
};

// Connecting and the open-link state have no case here because ShowState deals with them before it
// asks. Any state without a case gets the plain "being processed" text.
StateLook LookOf(ResultsState state)
{
    switch (state) {
    case ResultsSubmittedCheckStatus:
    case ResultsListSubmittedOne:
        return {IDS_RESULTS_SUBMITTED, IDB_RESULTS_SUBMITTED};
    case ResultsSavedToDevice:
        return {IDS_RESULTS_SAVED_TO_DEVICE, IDB_RESULTS_DEVICE};
    case ResultsOffline:
        return {IDS_RESULTS_OFFLINE, IDB_RESULTS_OFFLINE};
    case ResultsHostNotified:
        return {IDS_RESULTS_HOST_NOTIFIED, IDB_RESULTS_SUBMITTED};
    case ResultsNeedsProfile:
        return {IDS_RESULTS_NEEDS_PROFILE, IDB_RESULTS_SUBMITTED};
    case ResultsListSubmittedMany:
        return {IDS_RESULTS_SUBMITTED_MANY, IDB_RESULTS_SUBMITTED};
    // The text chosen here has no <LINK> in it, which suits states that are reached without a
    // link.
    case ResultsLinkTimedOut:
    case ResultsSubmittedBatch:
    default:
        return {IDS_RESULTS_PROCESSING, IDB_RESULTS_SUBMITTED};
    }
}

// Registers the resources while the program starts. The comma expression throws away the void
// result and yields a value for the constant to hold.
[[maybe_unused]] const bool g_registered = (RegisterResultsDialogResources(), true);

} // namespace

// Can be called again at any time, from any thread; the work is done once and later calls do
// nothing.
void RegisterResultsDialogResources()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // The long entries are RTF, and "<LINK>" in three of them is replaced by SetRichText just
        // before display. The placeholder has to stay spelled exactly like that, or the link would
        // lead nowhere. The OK and tooltip entries are plain text.
        Win32::RegisterStringTable(nullptr, {
            {IDS_RESULTS_CONNECTING, LR"({\rtf1\ansi\ansicpg1252\deff0\nouicompat\deflang1033{\fonttbl{\f0\fnil\fcharset0 Calibri;}}{\*\generator Riched20 6.3.9600}\viewkind4\uc1 \pard\sa200\sl276\slmult1\qc\b\f0\fs28\lang9 Connecting to server\fs24\par})"},
            {IDS_RESULTS_OFFLINE, LR"({\rtf1\ansi\ansicpg1252\deff0\nouicompat\deflang1033{\fonttbl{\f0\fnil\fcharset0 Calibri;}}{\*\generator Riched20 6.3.9600}\viewkind4\uc1 \pard\sa200\sl240\slmult1\f0\fs28\lang9 Your presentation was \b successfully saved!\fs24\par\b0\fs22 You're currently offline, and your presentation will upload the next time your computer is online.\par})"},
            {IDS_RESULTS_SUBMITTED, LR"({\rtf1\ansi\ansicpg1252\deff0\nouicompat\deflang1033{\fonttbl{\f0\fnil\fcharset0 Calibri;}}{\colortbl ;\red0\green77\blue187;\red0\green0\blue255;}{\*\generator Riched20 6.3.9600}\viewkind4\uc1 \pard\sa200\sl240\slmult1\f0\fs28\lang9 Your presentation was \b successfully submitted \b0 and is being processed.\fs24\par{\cf1\fs22{\field{\*\fldinst{HYPERLINK "<LINK>"}}{\fldrslt{\ul\cf2\cf2\ul Check the status}}}}\cf1\f0\fs22  \cf0 of your presentation now.\par})"},
            {IDS_RESULTS_HOST_NOTIFIED, LR"({\rtf1\ansi\ansicpg1252\deff0\nouicompat\deflang1033{\fonttbl{\f0\fnil\fcharset0 Calibri;}}{\*\generator Riched20 6.3.9600}\viewkind4\uc1 \pard\sa200\sl240\slmult1\f0\fs28\lang9 Your presentation was \b successfully submitted.\fs24\par\b0\fs22 We will let your host know that your presentation is ready to be processed.\par})"},
            {IDS_RESULTS_NEEDS_PROFILE, LR"({\rtf1\ansi\ansicpg1252\deff0\nouicompat\deflang1033{\fonttbl{\f0\fnil\fcharset0 Calibri;}}{\colortbl ;\red0\green77\blue187;\red0\green0\blue255;}{\*\generator Riched20 6.3.9600}\viewkind4\uc1 \pard\sa200\sl240\slmult1\f0\fs28\lang9 Your presentation was \b successfully submitted\b0 , but won't be processed until it is assigned a profile.\b\fs24\par{\cf1\b0\fs22{\field{\*\fldinst{HYPERLINK "<LINK>"}}{\fldrslt{\ul\cf2\cf2\ul Assign a profile}}}}\cf1\b0\f0\fs22  \cf0 now or complete this step at a later time.\par})"},
            {IDS_RESULTS_PROCESSING, LR"({\rtf1\ansi\ansicpg1252\deff0\nouicompat\deflang1033{\fonttbl{\f0\fnil\fcharset0 Calibri;}}{\colortbl ;\red3\green206\blue133;}{\*\generator Riched20 6.3.9600}\viewkind4\uc1 \pard\sa200\sl240\slmult1\f0\fs28\lang9 Your presentation was \b successfully submitted\cf1\b0  \cf0 and is being processed.\b\fs24\par})"},
            {IDS_RESULTS_SUBMITTED_MANY, LR"({\rtf1\ansi\ansicpg1252\deff0\nouicompat\deflang1033{\fonttbl{\f0\fnil\fcharset0 Calibri;}}{\colortbl ;\red3\green206\blue133;\red0\green77\blue187;\red0\green0\blue255;}{\*\generator Riched20 6.3.9600}\viewkind4\uc1 \pard\sa200\sl240\slmult1\f0\fs28\lang9 Your presentations were \b successfully submitted\cf1\b0  \cf0 and are being processed.\b\fs24\par{\cf2\b0\fs22{\field{\*\fldinst{HYPERLINK "<LINK>"}}{\fldrslt{\ul\cf3\cf3\ul Check the status}}}}\cf2\b0\f0\fs22  \cf0 of your presentations now.\par})"},
            {IDS_RESULTS_SAVED_TO_DEVICE, LR"({\rtf1\ansi\ansicpg1252\deff0\nouicompat\deflang1033{\fonttbl{\f0\fnil\fcharset0 Calibri;}}{\*\generator Riched20 6.3.9600}\viewkind4\uc1 \pard\sa200\sl240\slmult1\f0\fs28\lang9 Your presentation was \b successfully saved \b0 to your external device.\fs24\par\fs22 Your presentation can be submitted from the Upload List if you are connected to the server.\fs20\par})"},
            {IDS_RESULTS_OK, L"OK"},
            {IDS_RESULTS_COPY_TIP, L"Copy link to clipboard"},
        });
        // Static, so the template lives on after this lambda has returned.
        static const Ui::DialogResource dialog(
            IDD_RESULTS,
            DIALOGEX(0, 0, 264, 142)
                .STYLE(DS_SETFONT | DS_MODALFRAME | DS_FIXEDSYS | WS_POPUP | WS_CAPTION | WS_SYSMENU)
                .CAPTION(L"")
                .FONT(8, L"MS Shell Dlg")
                .Controls({
                    CONTROL(L"View now", IDC_VIEW_NOW, L"Button", BS_OWNERDRAW | WS_TABSTOP, 51, 112, 58, 17),
                    LTEXT(L"", IDC_IMAGE_AREA, 7, 8, 250, 34, NOT(WS_VISIBLE)),
                    CONTROL(L"Copy", IDC_COPY, L"Button", BS_OWNERDRAW | WS_TABSTOP, 116, 112, 45, 17),
                    LTEXT(L"", IDC_MAIN_TEXT, 7, 41, 250, 61, 0, WS_EX_TRANSPARENT),
                    LTEXT(L"", IDC_CONNECTING_IMAGE_AREA, 40, 28, 180, 48, NOT(WS_VISIBLE)),
                    LTEXT(L"", IDC_CONNECTING_TEXT, 9, 81, 231, 17, 0, WS_EX_TRANSPARENT),
                    EDITTEXT(IDC_LINK_EDIT, 14, 76, 222, 14, ES_AUTOHSCROLL),
                }));
    });
}

BEGIN_MESSAGE_MAP(CResultsDlg, CDialog)
    ON_WM_ERASEBKGND()
    ON_WM_PAINT()
    ON_WM_CTLCOLOR()
    ON_WM_TIMER()
    ON_BN_CLICKED(IDC_VIEW_NOW, &CResultsDlg::OnViewNow)
    ON_EN_SETFOCUS(IDC_LINK_EDIT, &CResultsDlg::OnLinkEditFocus)
END_MESSAGE_MAP()

CResultsDlg::CResultsDlg(IMainFrame* frame, ResultsState state, const wchar_t* key)
    : CDialog(IDD_RESULTS, nullptr), frame(frame), state(state), key(key ? key : L"")
{
    // Made here and not in OnInitDialog, since controls can ask for their background through
    // OnCtlColor as soon as they are created.
    whiteBrush.CreateSolidBrush(RGB(255, 255, 255));
    viewNowButton.pressedColor = 0x393DC3;
    viewNowButton.normalColor = 0x2529AF;
    viewNowButton.backgroundColor = 0xFFFFFF;
    copyButton.pressedColor = 0x575757;
    copyButton.normalColor = 0x434343;
    copyButton.backgroundColor = 0xFFFFFF;
}

BOOL CResultsDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    // The controls exist only after the base class has run, so the subclassing has to follow it.
    viewNowButton.SubclassDlgItem(IDC_VIEW_NOW, this);
    copyButton.SubclassDlgItem(IDC_COPY, this);
    linkEdit.SubclassDlgItem(IDC_LINK_EDIT, this);
    // A failure here is logged and the dialog still opens. SetRichText later finds no window and
    // leaves the text out.
    if (!mainText.CreateFromPlaceholder(GetDlgItem(IDC_MAIN_TEXT)))
        LOG4CXX_ERROR(ResultsDlgLog(), "OnInitDialog(): The main text could not be made");
    if (!connectingText.CreateFromPlaceholder(GetDlgItem(IDC_CONNECTING_TEXT)))
        LOG4CXX_ERROR(ResultsDlgLog(), "OnInitDialog(): The connecting text could not be made");
    // The size is in tenths of a point, so 120 is 12 points. The edit control does not take over
    // the font, so the member has to live as long as the control uses it.
    if (font.CreatePointFont(120, L"Calibri"))
        linkEdit.SetFont(&font);
    // All three start hidden; ShowState brings the button back once there is something to confirm.
    viewNowButton.ShowWindow(SW_HIDE);
    copyButton.ShowWindow(SW_HIDE);
    linkEdit.ShowWindow(SW_HIDE);
    // These four states need nothing from the uploader and are shown straight away. Any other
    // state depends on a link, so the dialog starts as "connecting" while the member state keeps
    // the real one for the poll.
    switch (state) {
    case ResultsSavedToDevice:
    case ResultsOffline:
    case ResultsHostNotified:
    case ResultsSubmittedBatch:
        ShowState(state);
        break;
    default:
        ShowState(ResultsConnecting);
        SetTimer(kPollTimer, kPollIntervalMs, nullptr);
        break;
    }
    // Without a tooltip the dialog still works; PreTranslateMessage tests the handle before it
    // uses it.
    if (toolTip.Create(this)) {
        toolTip.AddTool(&copyButton, IDS_RESULTS_COPY_TIP);
        toolTip.Activate(TRUE);
    }
    // TRUE leaves it to Windows to put the focus on the first control that can take it.
    return TRUE;
}

BOOL CResultsDlg::PreTranslateMessage(MSG* msg)
{
    // The tooltip learns of mouse moves over the button only through relayed messages. The check
    // covers messages that arrive before it is created or after its creation failed.
    if (toolTip.GetSafeHwnd())
        toolTip.RelayEvent(msg);
    return CDialog::PreTranslateMessage(msg);
}

void CResultsDlg::OnTimer(UINT_PTR id)
{
    if (id == kPollTimer)
        PollPresentationUrl();
}

// Handles one tick. It either returns with the timer still running, to try again on the next tick,
// or settles state and link and calls FinishPolling.
void CResultsDlg::PollPresentationUrl()
{
    // Counts ticks, not the clock. Timer messages are delivered late when the thread is busy, so
    // the real wait can be longer.
    pollingTime += kPollIntervalMs;
    if (pollingTime >= kPollLimitMs) {
        state = ResultsLinkTimedOut;
        FinishPolling();
        return;
    }
    // A missing frame or communicator is not an error; the ticks go on until the limit is reached.
    IUploaderCommunicator* communicator = frame ? frame->GetUploaderCommunicator() : nullptr;
    if (!communicator)
        return;
    // The two list states link to the user's page of presentations and not to a single one, so
    // they skip this query.
    if (state != ResultsListSubmittedOne && state != ResultsListSubmittedMany) {
        CString found;
        bool fromCloud = false;
        if (!communicator->GetPresentationUrl(key, found, fromCloud))
            return;
        // Only a web address counts as the presentation's link.
        if (!IsWebUrl(found)) {
            // The timer keeps running after this, so a later poll may still bring a usable link;
            // if none does, the limit ends the wait.
            LOG4CXX_WARN(ResultsDlgLog(), "PollPresentationUrl(): The uploader's link is not http(s); it is not used");
            return;
        }
        // Stored only after the check, since ShowState may pass link straight to ShellExecuteW.
        link = found;
        // Otherwise state stays as it was, and its text offers the link instead of opening it at
        // once.
        if (fromCloud)
            state = ResultsOpenLink;
        FinishPolling();
        return;
    }
    const CString endpoint = communicator->GetLastEndpoint();
    if (!endpoint.IsEmpty() && communicator->IsEndpointAvailable()) {
        const int slash = endpoint.ReverseFind(L'/');
        link = (slash >= 0 ? endpoint.Left(slash + 1) : CString()) + L"UserPresentations.aspx";
    } else {
        // For a list state this is decided on the first tick that has a communicator; there is no
        // second try.
        state = ResultsOffline;
    }
    FinishPolling();
}

void CResultsDlg::FinishPolling()
{
    // Stopped first, so that no further tick polls while the final state is shown or the dialog is
    // closing.
    KillTimer(kPollTimer);
    ShowState(state);
    // Comes last, when the outcome has been shown. link is the dialog's own string, so clearing
    // the communicator's entries does not touch it.
    if (IUploaderCommunicator* communicator = frame ? frame->GetUploaderCommunicator() : nullptr)
        communicator->ClearPresentationUrls();
}

// Shows the state it is given, which need not be the member: during polling "connecting" is on
// screen while state still says what kind of submission this is. It can run twice in one dialog,
// so it first puts the controls back to a common start.
void CResultsDlg::ShowState(ResultsState shown)
{
    connectingText.ShowWindow(SW_HIDE);
    mainText.ShowWindow(SW_SHOW);
    linkEdit.ShowWindow(SW_HIDE);
    bool showButton = true;
    if (shown == ResultsConnecting) {
        SetRichText(connectingText, IDS_RESULTS_CONNECTING);
        image.LoadPng(IDB_RESULTS_CONNECTING);
        connectingText.ShowWindow(SW_SHOW);
        mainText.ShowWindow(SW_HIDE);
        // There is nothing to confirm while the poll runs, so the button stays hidden.
        showButton = false;
    } else if (shown == ResultsOpenLink) {
        // Keeps OnPaint from drawing a picture while the dialog goes away.
        closing = true;
        // EndDialog only marks the modal loop to end, so the lines after it still run and the link
        // is opened. The return then skips the work on buttons and repainting.
        EndDialog(IDOK);
        ShellExecuteW(nullptr, L"open", link, nullptr, nullptr, SW_SHOWNORMAL);
        return;
    } else {
        const StateLook look = LookOf(shown);
        SetRichText(mainText, look.text);
        image.LoadPng(look.image);
        // Replaces the "View now" of the template, as the button does no more than close the
        // dialog.
        viewNowButton.SetWindowText(LoadResourceText(IDS_RESULTS_OK));
        // Both states use the short text of a single paragraph, so its control is moved down. 300
        // twips are 15 points, at 20 twips to the point.
        if (shown == ResultsLinkTimedOut || shown == ResultsSubmittedBatch) {
            LowerTopByTwips(m_hWnd, mainText.GetSafeHwnd(), 300);
        }
    }
    if (showButton)
        viewNowButton.ShowWindow(SW_SHOW);
    CenterButtons();
    // The picture is drawn in OnPaint, so a new one appears only after a repaint.
    Invalidate(TRUE);
}

void CResultsDlg::SetRichText(CNewRichEditControl& richEdit, UINT stringId)
{
    // The control may not have been made in OnInitDialog; the dialog then shows without this text.
    if (!richEdit.GetSafeHwnd())
        return;
    CString text = LoadResourceText(stringId);
    // Braces and backslashes control RTF, so the link is escaped before it goes into the field.
    // Texts without the placeholder pass unchanged.
    text.Replace(L"<LINK>", EscapeLinkForRtf(link));
    const std::string bytes = Win32::ToUtf8(text);
    SETTEXTEX how{ST_SELECTION, 1200};
    // SendMessage returns only after the control has handled the text, so the local buffer and
    // structure live long enough.
    richEdit.SendMessage(EM_SETTEXTEX, reinterpret_cast<WPARAM>(&how), reinterpret_cast<LPARAM>(bytes.c_str()));
}

void CResultsDlg::CenterButtons()
{
    CenterButtonRow(m_hWnd, viewNowButton.GetSafeHwnd(), copyButton.GetSafeHwnd(), false);
}

// Closes the dialog and opens nothing; a link is opened from ShowState.
void CResultsDlg::OnViewNow()
{
    EndDialog(IDOK);
}

void CResultsDlg::OnLinkEditFocus()
{
    // Posted rather than sent, so the selection is made after the control has finished with the
    // focus change and, on a click, is less likely to be undone by it. 0 and -1 select the whole
    // text.
    linkEdit.PostMessage(EM_SETSEL, 0, -1);
}

BOOL CResultsDlg::OnEraseBkgnd(CDC* dc)
{
    CRect client;
    GetClientRect(&client);
    // White like the brush in OnCtlColor, so the controls do not stand out from the dialog.
    dc->FillSolidRect(&client, RGB(255, 255, 255));
    // TRUE tells Windows that the background is done, so it does not paint its own over it.
    return TRUE;
}

void CResultsDlg::OnPaint()
{
    // Made before the closing check on purpose: its constructor and destructor validate the
    // window, and without them Windows would go on sending WM_PAINT.
    CPaintDC paint(this);
    if (closing)
        return;
    DrawResultsPicture(paint.GetSafeHdc(), m_hWnd, connectingText.GetSafeHwnd(), IDC_CONNECTING_IMAGE_AREA,
                       IDC_IMAGE_AREA, image.bitmap);
}

// Gives every control the same white background, whatever its kind.
HBRUSH CResultsDlg::OnCtlColor(CDC* dc, CWnd*, UINT)
{
    dc->SetBkColor(RGB(255, 255, 255));
    // The member keeps ownership of the brush, as Windows does not delete the one returned here;
    // it has to last as long as the controls are painted.
    return static_cast<HBRUSH>(whiteBrush.GetSafeHandle());
}

