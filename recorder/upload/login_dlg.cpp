/*
 * Runs the sign-in dialog, in which presenters and guests share one window and two pairs of edits
 * swap places. OnLogIn checks the fields, copies them into the worker and starts a thread, which
 * runs the sign-in and posts WM_LOGIN_FINISHED, so the controls are handled on the dialog's own
 * thread. OnLoginFinished joins that thread before it reads the results, then closes the dialog or
 * passes the code to OnBadLogin. While the spinner is visible, OK and Cancel are ignored. After a
 * success, CopyResultTo hands over the login.
 */
#include "recorder/upload/login_dlg.h"

#include "recorder/upload/cached_login.h"
#include "recorder/upload/sign_in_notices.h"
#include "recorder/upload/uploader_communicator_interface.h"

#include "foundation/controls/mem_dc.h"
#include "foundation/settings/app_locations.h"
#include "platform/mfc/data_exchange.h"
#include "platform/mfc/dc.h"
#include "platform/mfc/message_map.h"
#include "platform/mfc/message_map_wm.h"
#include "platform/ui/controls/syslink.h"
#include "platform/ui/resources/dialog_statements.h"
#include "platform/win32/resources.h"
#include "recorder/app/shared/server_pages.h"
#include "recorder/app/shared/resource_text.h"

#include <log4cxx/logger.h>

#include <mutex>

namespace {

log4cxx::LoggerPtr LoginDlgLog()
{
    static log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("CLoginDlg");
    return logger;
}

// The template, the message map and the data exchange below all refer to the controls by these
// ids, so they have to change together.
enum : int {
    IDC_USERNAME_LABEL = 1007,
    IDC_USERNAME = 1125,
    IDC_PASSWORD_LABEL = 1028,
    IDC_PASSWORD = 1127,
    IDC_GUEST_NAME_LABEL = 1035,
    IDC_GUEST_NAME = 1023,
    IDC_GUEST_OF_LABEL = 1009,
    IDC_GUEST_OF = 1029,
    IDC_REMEMBER_ME = 1042,
    IDC_FORGOT_PASSWORD = 1041,
    IDC_PRESENTER = 1031,
    IDC_GUEST = 1033,
    IDC_LOGIN_SPINNER = 21003,
};

enum : UINT {
    IDS_SIGN_IN_TIP = 176,
    IDS_GUEST_TIP = 177,
    IDS_UNABLE_TO_LOG_IN = 181,
    IDS_ACCOUNT_LOCKED_TEXT = 172,
    IDS_INVALID_ACCESS_LEVEL = 137,
    IDS_INVALID_EMAIL_TEXT = 162,
    IDS_ACCOUNT_LOCKED = 246,
    IDS_SUBMIT = 312,
    IDS_LOG_IN = 313,
    IDS_INVALID_CREDENTIALS = 314,
    IDS_GUEST_OF_HINT = 316,
    IDS_INVALID_EMAIL = 326,
    IDS_CREDENTIALS_MISSING = 327,
    IDS_UNABLE_TO_SIGN_IN_USER = 328,
    IDS_OFFLINE_FORGOT_PASSWORD = 329,
    IDS_UNTRUSTED_CERTIFICATE = 346,
    IDS_GUEST_NAME_MISSING = 353,
    IDS_UNABLE_TO_SIGN_IN_GUEST = 354,
    IDS_NOT_ON_PORTABLE = 358,
    IDS_LOGGING_IN = 390,
    IDS_TOO_MANY_ATTEMPTS = 370,
};

// A COLORREF stores blue above green above red, but with three equal channels this is the same
// grey as the 0xFFEDEDED that OnPaint fills with.
constexpr COLORREF kBackground = 0xEDEDED;

// Registers the texts and the template during static initialisation, before any dialog is
// constructed in main. The comma expression only supplies a value to initialise the constant with.
[[maybe_unused]] const bool g_registered = (RegisterLoginDialogResources(), true);

} // namespace

void RegisterLoginDialogResources()
{
    // The flag makes further calls do nothing, so code may call this explicitly although the
    // initialiser above has already run it.
    static std::once_flag once;
    std::call_once(once, [] {
        Win32::RegisterStringTable(nullptr, {
            {IDS_INVALID_ACCESS_LEVEL, L"Invalid Access Level.  Please use a presenter account or record as a guest."},
            {IDS_INVALID_EMAIL_TEXT, L"Your email address is not valid."},
            {IDS_ACCOUNT_LOCKED_TEXT,
             L"This presenter account has been locked by an administrator. You may still record as a guest."},
            {IDS_SIGN_IN_TIP, L"Log in and record as a registered user"},
            {IDS_GUEST_TIP, L"Record as a guest without logging in to an account"},
            {IDS_UNABLE_TO_LOG_IN, L"Unable to Log In"},
            {IDS_ACCOUNT_LOCKED, L"Account Locked"},
            {IDS_SUBMIT, L"&Submit"},
            {IDS_LOG_IN, L"&Log In"},
            {IDS_INVALID_CREDENTIALS, L"You must enter a valid username and password to log in. Please try again or "
                                      L"log in as a guest."},
            {IDS_GUEST_OF_HINT, L"Email of account holder (leave blank if unknown)"},
            {IDS_INVALID_EMAIL, L"Invalid email address."},
            {IDS_CREDENTIALS_MISSING,
             L"You must enter your username and password to log in. If you do not have a username or forgot your "
             L"password, click Guest to log in as a guest presenter."},
            {IDS_UNABLE_TO_SIGN_IN_USER, L"Unable to Sign in User"},
            {IDS_OFFLINE_FORGOT_PASSWORD, L"Vorlane Ovanta Recorder is offline and cannot process your request for a "
                                          L"new password. You can still record by logging in as a guest."},
            {IDS_UNTRUSTED_CERTIFICATE,
             L"The SSL certificate of the server cannot be verified.  Vorlane Ovanta Recorder will not send your "
             L"username and password to an untrusted server.  Please contact your administrator."},
            {IDS_GUEST_NAME_MISSING, L"Your name is required."},
            {IDS_UNABLE_TO_SIGN_IN_GUEST, L"Unable to sign in guest."},
            {IDS_NOT_ON_PORTABLE,
             L"User not found on portable recorder.\r\n\r\nTo store your credentials on the portable recorder, "
             L"connect the device to a computer with the desktop Vorlane Ovanta Recorder installed. Run the portable "
             L"recorder and log in. When you log in, your credentials and profiles are saved and will be available "
             L"for recording when offline."},
            {IDS_TOO_MANY_ATTEMPTS,
             L"Your account has been locked due to too many failed log in attempts.\r\n\r\nPlease wait a few minutes "
             L"before trying to log in again. If you have not recently attempted to log in, please contact your "
             L"administrator."},
            {IDS_LOGGING_IN, L"Logging In..."},
        });
        // Static, so the template outlives this call. The guest controls start hidden, and their
        // positions here are provisional: ReplaceControl moves them onto the presenter's controls
        // when the mode changes.
        static const Ui::DialogResource dialog(
            IDD_LOGIN,
            DIALOGEX(0, 0, 265, 214)
                .STYLE(DS_SETFONT | DS_MODALFRAME | DS_FIXEDSYS | WS_POPUP | WS_CAPTION | WS_SYSMENU)
                .CAPTION(L"Vorlane Ovanta Recorder Login")
                .FONT(8, L"MS Shell Dlg")
                .Controls({
                    LTEXT(L"&Username", IDC_USERNAME_LABEL, 27, 95, 43, 8),
                    EDITTEXT(IDC_USERNAME, 27, 105, 211, 14, ES_AUTOHSCROLL),
                    LTEXT(L"Pass&word", IDC_PASSWORD_LABEL, 27, 127, 43, 8),
                    EDITTEXT(IDC_PASSWORD, 27, 137, 211, 14, ES_PASSWORD | ES_AUTOHSCROLL),
                    LTEXT(L"Your &name", IDC_GUEST_NAME_LABEL, 7, 169, 35, 8, NOT(WS_VISIBLE)),
                    EDITTEXT(IDC_GUEST_NAME, 7, 7, 40, 14, ES_AUTOHSCROLL | NOT(WS_VISIBLE)),
                    LTEXT(L"Guest &of", IDC_GUEST_OF_LABEL, 7, 181, 47, 8, NOT(WS_VISIBLE)),
                    EDITTEXT(IDC_GUEST_OF, 62, 7, 40, 14, ES_AUTOHSCROLL | NOT(WS_VISIBLE)),
                    AUTOCHECKBOX(L"&Keep me logged in (session limit: 14 days)", IDC_REMEMBER_ME, 27, 161, 153, 10),
                    CONTROL(L"<a>&Forgot password</a>", IDC_FORGOT_PASSWORD, WC_LINK, WS_TABSTOP, 184, 161, 60, 14),
                    DEFPUSHBUTTON(L"&Log In", IDOK, 145, 186, 50, 14),
                    PUSHBUTTON(L"&Cancel", IDCANCEL, 200, 186, 50, 14),
                    CONTROL(L"&Presenter", IDC_PRESENTER, L"Button", BS_OWNERDRAW | WS_TABSTOP, 74, 63, 50, 14),
                    CONTROL(L"&Guest", IDC_GUEST, L"Button", BS_OWNERDRAW | WS_TABSTOP, 131, 63, 52, 14),
                    LTEXT(L"Wait Spinner", IDC_LOGIN_SPINNER, 124, 15, 54, 15, NOT(WS_VISIBLE)),
                }));
    });
}

// The link reports a mouse click as NM_CLICK and the Enter key as NM_RETURN, so both are mapped to
// the same handler. Leaving the "Guest of" edit runs UpdateGuestOfHint directly.
BEGIN_MESSAGE_MAP(CLoginDlg, CDialog)
    ON_BN_CLICKED(IDC_GUEST, &CLoginDlg::SwitchToGuest)
    ON_BN_CLICKED(IDC_PRESENTER, &CLoginDlg::SwitchToPresenter)
    ON_NOTIFY(NM_CLICK, IDC_FORGOT_PASSWORD, &CLoginDlg::OnForgotPassword)
    ON_NOTIFY(NM_RETURN, IDC_FORGOT_PASSWORD, &CLoginDlg::OnForgotPassword)
    ON_EN_SETFOCUS(IDC_GUEST_OF, &CLoginDlg::OnGuestOfSetFocus)
    ON_EN_KILLFOCUS(IDC_GUEST_OF, &CLoginDlg::UpdateGuestOfHint)
    ON_WM_CTLCOLOR()
    ON_WM_PAINT()
    ON_MESSAGE(WM_LOGIN_FINISHED, &CLoginDlg::OnLoginFinished)
END_MESSAGE_MAP()

CLoginDlg::CLoginDlg(CWnd* parent, IMainFrame* frame, IUploaderCommunicator* communicator, bool sameTeam)
    : CDialog(IDD_LOGIN, parent), frame(frame), communicator(communicator), sameTeam(sameTeam),
      worker(*communicator, sameTeam)
{
    // The brushes are members because OnCtlColor returns their handles, and the system goes on
    // using them after the handler has returned.
    panelBrush.CreateSolidBrush(panelColor);
    windowBrush.CreateSolidBrush(GetSysColor(COLOR_WINDOW));
    backgroundImage.LoadPng(IDB_LOGIN_BACKGROUND);
}

CLoginDlg::~CLoginDlg()
{
    // Destroying a std::thread that is still joinable terminates the program, and the thread uses
    // this object's worker and window handle.
    JoinWorker();
}

void CLoginDlg::DoDataExchange(CDataExchange* dx)
{
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_USERNAME, userNameEdit);
    DDX_Control(dx, IDC_PASSWORD, passwordEdit);
    DDX_Control(dx, IDC_GUEST_NAME, guestNameEdit);
    DDX_Control(dx, IDC_GUEST_OF, guestOfEdit);
    DDX_Control(dx, IDC_USERNAME_LABEL, userNameLabel);
    DDX_Control(dx, IDC_PASSWORD_LABEL, passwordLabel);
    DDX_Control(dx, IDC_GUEST_NAME_LABEL, guestNameLabel);
    DDX_Control(dx, IDC_GUEST_OF_LABEL, guestOfLabel);
    DDX_Control(dx, IDC_PRESENTER, presenterButton);
    DDX_Control(dx, IDC_GUEST, guestButton);
    DDX_Control(dx, IDOK, logInButton);
    DDX_Control(dx, IDCANCEL, cancelButton);
    DDX_Control(dx, IDC_LOGIN_SPINNER, spinner);
    // UpdateData(TRUE) copies the edits into these four members. While the hint is displayed,
    // guestOf receives the hint text as well, and OnLogIn has to remove it.
    DDX_Text(dx, IDC_USERNAME, userName);
    DDX_Text(dx, IDC_PASSWORD, password);
    DDX_Text(dx, IDC_GUEST_NAME, guestName);
    DDX_Text(dx, IDC_GUEST_OF, guestOf);
}

BOOL CLoginDlg::OnInitDialog()
{
    // The base call runs the data exchange that attaches the control members; before it they have
    // no windows to work on.
    CDialog::OnInitDialog();
    // Owner-drawn buttons keep no check state of their own, so the code has to keep the pair
    // exclusive, here and in both switch methods.
    guestButton.SetChecked(isGuest ? 1 : 0);
    presenterButton.SetChecked(isGuest ? 0 : 1);
    // If the tooltip window cannot be created, the dialog simply works without tips.
    if (toolTip.Create(this)) {
        toolTip.AddTool(&guestButton, IDS_GUEST_TIP);
        toolTip.AddTool(&presenterButton, IDS_SIGN_IN_TIP);
        toolTip.Activate(TRUE);
    }
    spinner.caption = LoadResourceText(IDS_LOGGING_IN);
    spinner.fontStyle = 1;
    spinner.fontSize = 16;
    spinner.background = kBackground;
    if (IsPortableMode())
        if (CWnd* remember = GetDlgItem(IDC_REMEMBER_ME))
            remember->ShowWindow(SW_HIDE);
    return TRUE;
}

BOOL CLoginDlg::PreTranslateMessage(MSG* msg)
{
    // The tooltip sees mouse messages only when they are relayed to it. The handle is checked
    // because messages can arrive before OnInitDialog has created the window, or after its
    // creation failed.
    if (toolTip.GetSafeHwnd())
        toolTip.RelayEvent(msg);
    return CDialog::PreTranslateMessage(msg);
}

// Meant for use after a successful sign-in, since fullName, email and authCode are taken over from
// the worker only then. For a guest the user name and password are emptied, so that nothing of an
// earlier login stays in the target.
void CLoginDlg::CopyResultTo(CCachedLogin& login) const
{
    if (isGuest) {
        login.fullName = guestName;
        login.email = guestOf;
        login.userName.Empty();
        login.password.Empty();
    } else {
        // Trimmed, as the sign-in used them.
        login.userName = userName;
        login.userName.Trim();
        login.password = password;
        login.password.Trim();
        login.fullName = fullName;
        login.email = email;
    }
    login.authCode = authCode;
    login.isGuest = isGuest;
    login.passwordTyped = !isGuest;
}

// Puts one control at the top left corner of another and swaps their visibility. The hidden
// control keeps its place, which is what makes switching back work. Edits take over the size of
// the one they replace; labels keep their own, because their captions differ in length.
void CLoginDlg::ReplaceControl(CWnd& from, CWnd& to, bool sameSize)
{
    CRect place;
    from.GetWindowRect(&place);
    // GetWindowRect gives screen coordinates, while MoveWindow expects a child's position relative
    // to its parent's client area.
    ScreenToClient(&place);
    CRect own;
    to.GetWindowRect(&own);
    const int width = sameSize ? place.Width() : own.Width();
    const int height = sameSize ? place.Height() : own.Height();
    to.MoveWindow(place.left, place.top, width, height);
    from.ShowWindow(SW_HIDE);
    to.ShowWindow(SW_SHOW);
}

void CLoginDlg::SwitchToGuest()
{
    // Choosing the mode that is already active leaves the fields and the focus alone.
    if (isGuest)
        return;
    isGuest = true;
    guestButton.SetChecked(1);
    presenterButton.SetChecked(0);
    ReplaceControl(userNameEdit, guestNameEdit, true);
    ReplaceControl(passwordEdit, guestOfEdit, true);
    ReplaceControl(userNameLabel, guestNameLabel, false);
    ReplaceControl(passwordLabel, guestOfLabel, false);
    if (CWnd* link = GetDlgItem(IDC_FORGOT_PASSWORD))
        link->ShowWindow(SW_HIDE);
    logInButton.SetWindowText(LoadResourceText(IDS_SUBMIT));
    guestNameEdit.SetFocus();
    // SwitchToPresenter empties the field but leaves the flag set, so the hint is written again
    // here. An address that the user typed has the flag cleared and stays.
    if (guestOfShowsHint)
        UpdateGuestOfHint();
}

void CLoginDlg::SwitchToPresenter()
{
    if (!isGuest)
        return;
    isGuest = false;
    guestButton.SetChecked(0);
    presenterButton.SetChecked(1);
    // Only the hint is removed; a typed address is kept for the next switch to guest.
    if (guestOfShowsHint)
        guestOfEdit.SetWindowText(L"");
    ReplaceControl(guestNameEdit, userNameEdit, true);
    ReplaceControl(guestOfEdit, passwordEdit, true);
    ReplaceControl(guestNameLabel, userNameLabel, false);
    ReplaceControl(guestOfLabel, passwordLabel, false);
    if (CWnd* link = GetDlgItem(IDC_FORGOT_PASSWORD))
        link->ShowWindow(SW_SHOW);
    logInButton.SetWindowText(LoadResourceText(IDS_LOG_IN));
    userNameEdit.SetFocus();
}

// Shows the hint if the field is empty and records that in the flag. The hint must be out of the
// field before this is called: its text would count as typed, and the flag would be cleared.
// OnGuestOfSetFocus sees to that before the focus can leave again.
void CLoginDlg::UpdateGuestOfHint()
{
    CString text;
    guestOfEdit.GetWindowText(text);
    guestOfShowsHint = text.IsEmpty();
    if (guestOfShowsHint)
        guestOfEdit.SetWindowText(LoadResourceText(IDS_GUEST_OF_HINT));
}

void CLoginDlg::OnGuestOfSetFocus()
{
    if (!guestOfShowsHint)
        return;
    guestOfEdit.SetWindowText(L"");
    guestOfShowsHint = false;
}

// The spinner's visibility is the only record of a running sign-in, so showing or hiding it
// elsewhere than in ShowWaiting would upset OnLogIn and OnCancel. The handle check covers calls
// before the control is attached.
bool CLoginDlg::IsWaiting() const
{
    return spinner.GetSafeHwnd() && spinner.IsWindowVisible();
}

// Does not call the base, which would close the dialog at once. Closing is left to
// OnLoginFinished.
void CLoginDlg::OnOK()
{
    OnLogIn();
}

void CLoginDlg::OnLogIn()
{
    // Enter still arrives here while the Log In button is hidden, and must not start a second
    // sign-in.
    if (IsWaiting())
        return;
    UpdateData(TRUE);
    if (isGuest) {
        CString name;
        guestNameEdit.GetWindowText(name);
        if (name.IsEmpty()) {
            MessageBox(LoadResourceText(IDS_GUEST_NAME_MISSING), LoadResourceText(IDS_UNABLE_TO_SIGN_IN_GUEST), MB_ICONEXCLAMATION);
            guestNameEdit.SetFocus();
            return;
        }
        // UpdateData has just read the hint into guestOf as if it were an address.
        if (guestOfShowsHint) {
            guestOf.Empty();
            // The field is emptied as well, because CDialog::OnOK reads the edits again after a
            // successful sign-in and would bring the hint back.
            guestOfEdit.SetWindowText(L"");
        } else {
            CString field;
            guestOfEdit.GetWindowText(field);
            if (IsInvalidEmailAddress(field)) {
                MessageBox(LoadResourceText(IDS_INVALID_EMAIL_TEXT), LoadResourceText(IDS_INVALID_EMAIL), MB_ICONEXCLAMATION);
                guestOfEdit.SetFocus();
                return;
            }
            guestOf.Trim();
        }
    } else {
        // Trimmed copies serve the test alone, so a name of nothing but spaces counts as missing
        // while the members keep what was typed.
        CString trimmedName = userName, trimmedPassword = password;
        trimmedName.Trim();
        trimmedPassword.Trim();
        if (trimmedName.IsEmpty() || trimmedPassword.IsEmpty()) {
            MessageBox(LoadResourceText(IDS_CREDENTIALS_MISSING), LoadResourceText(IDS_UNABLE_TO_SIGN_IN_USER), MB_ICONEXCLAMATION);
            userNameEdit.SetFocus();
            return;
        }
    }
    // The worker receives its input before the thread starts, so the thread never has to read a
    // control.
    worker.isGuest = isGuest;
    // A portable copy never remembers a sign-in.
    worker.rememberMe = !IsPortableMode() && IsDlgButtonChecked(IDC_REMEMBER_ME) == BST_CHECKED;
    worker.userName = userName;
    worker.password = password;
    worker.guestName = guestName;
    worker.guestOf = guestOf;
    ShowWaiting(true);
    // Assigning to a std::thread that is still joinable terminates the program. OnLoginFinished
    // has normally joined the previous one, and then this returns at once.
    JoinWorker();
    loginThread = std::thread(&CLoginDlg::LoginThreadProc, this);
}

// Runs on the worker thread. The result is posted, not sent: OnLoginFinished joins this thread, so
// with SendMessage each would wait for the other for ever.
void CLoginDlg::LoginThreadProc()
{
    const int result = worker._TryLogin();
    lastResult = result;
    ::PostMessage(m_hWnd, WM_LOGIN_FINISHED, static_cast<WPARAM>(result), 0);
}

// A thread that was never started or has been joined already is not joinable, so this may be
// called at any time and repeatedly from the dialog's thread.
void CLoginDlg::JoinWorker()
{
    if (loginThread.joinable())
        loginThread.join();
}

void CLoginDlg::ShowModeEdits(bool show)
{
    const int command = show ? SW_SHOW : SW_HIDE;
    // Touches only the pair of the current mode; the other pair has to stay hidden, as both occupy
    // the same place.
    if (isGuest) {
        guestNameEdit.ShowWindow(command);
        guestOfEdit.ShowWindow(command);
    } else {
        userNameEdit.ShowWindow(command);
        passwordEdit.ShowWindow(command);
    }
}

void CLoginDlg::ShowWaiting(bool waiting)
{
    CWnd* remember = GetDlgItem(IDC_REMEMBER_ME);
    CWnd* link = GetDlgItem(IDC_FORGOT_PASSWORD);
    if (waiting) {
        CRect client, top, bottom;
        GetClientRect(&client);
        presenterButton.GetWindowRect(&top);
        ScreenToClient(&top);
        logInButton.GetWindowRect(&bottom);
        ScreenToClient(&bottom);
        // The spinner takes the full width from the top of the Presenter button to the bottom of
        // Log In. In the template's units that is 63 to 186 + 14 = 200, a height of 137.
        spinner.MoveWindow(0, top.top, client.Width(), bottom.bottom - top.top);
        // Without a callback the timer messages go to the spinner's own window. The timer is
        // stopped again when the waiting ends.
        spinner.SetTimer(IDT_WAIT_SPINNER, WAIT_SPINNER_INTERVAL_MS, nullptr);
        // Takes the close box away during the sign-in; SWP_FRAMECHANGED makes the caption redraw
        // to show it.
        ModifyStyle(WS_SYSMENU, 0, SWP_FRAMECHANGED);
        spinner.ShowWindow(SW_SHOW);
        logInButton.ShowWindow(SW_HIDE);
        cancelButton.ShowWindow(SW_HIDE);
        // A portable copy never shows the box.
        if (remember && !IsPortableMode())
            remember->ShowWindow(SW_HIDE);
        if (link)
            link->EnableWindow(FALSE);
        ShowModeEdits(false);
    } else {
        spinner.KillTimer(IDT_WAIT_SPINNER);
        ModifyStyle(0, WS_SYSMENU, SWP_FRAMECHANGED);
        spinner.ShowWindow(SW_HIDE);
        logInButton.ShowWindow(SW_SHOW);
        cancelButton.ShowWindow(SW_SHOW);
        if (remember && !IsPortableMode())
            remember->ShowWindow(SW_SHOW);
        if (link)
            link->EnableWindow(TRUE);
        ShowModeEdits(true);
    }
}

// Handles the worker's message on the dialog's thread. Posting was the thread's last step, so the
// join is short, and after it the worker's fields can be read without a lock.
LRESULT CLoginDlg::OnLoginFinished(WPARAM wParam, LPARAM)
{
    JoinWorker();
    // The cast back to int restores a negative code as well: -1 travels as a WPARAM with all bits
    // set and becomes -1 again.
    const int code = static_cast<int>(wParam);
    if (code == kLoginSucceeded) {
        fullName = worker.fullName;
        email = worker.email;
        authCode = worker.authCode;
        // Calls the base directly, since this class's OnOK would start another sign-in.
        CDialog::OnOK();
        return 0;
    }
    // The controls return first, so that the dialog is in its normal state behind the message box.
    ShowWaiting(false);
    OnBadLogin(code);
    return 0;
}

// Turns a failure code into a caption and a text. The two defaults below hold unless a case
// replaces them, so code 6 only logs, and an unknown code gives the same message as wrong
// credentials.
void CLoginDlg::OnBadLogin(int code)
{
    passwordEdit.SetWindowText(L"");
    passwordEdit.SetFocus();
    UINT caption = IDS_UNABLE_TO_LOG_IN;
    UINT text = IDS_INVALID_CREDENTIALS;
    bool selectUserName = false;
    switch (code) {
    case 6:
        LOG4CXX_ERROR(LoginDlgLog(), "OnBadLogin(): Failed to login because invalid credentials were entered");
        break;
    case 8:
        LOG4CXX_ERROR(LoginDlgLog(), "OnBadLogin(): Failed to login because the presenter's account is locked by an "
                                "administrator");
        caption = IDS_ACCOUNT_LOCKED;
        text = IDS_ACCOUNT_LOCKED_TEXT;
        selectUserName = true;
        break;
    case 12:
        LOG4CXX_ERROR(LoginDlgLog(), "OnBadLogin(): Failed to login because the credentials given were not for a "
                                "presenter user");
        text = IDS_INVALID_ACCESS_LEVEL;
        selectUserName = true;
        break;
    case 13:
        LOG4CXX_ERROR(LoginDlgLog(), "OnBadLogin(): Failed to login because the presenter's account is locked from too "
                                "many login attempts");
        caption = IDS_ACCOUNT_LOCKED;
        text = IDS_TOO_MANY_ATTEMPTS;
        break;
    case kLoginNotCachedPortable:
        LOG4CXX_ERROR(LoginDlgLog(), "OnBadLogin(): Failed to login because presenter was not cached in portable recorder");
        text = IDS_NOT_ON_PORTABLE;
        break;
    case kLoginNotCachedInstalled: {
        LOG4CXX_ERROR(LoginDlgLog(), "OnBadLogin(): Failed to login because presenter was not cached in the installed "
                                "recorder");
        CUnableLoginDlg notice(this, communicator);
        notice.DoModal();
        // This notice takes the place of the message box, so the common end of the method is
        // skipped.
        return;
    }
    default:
        // The order matters: the certificate is asked about only after the uploader has answered,
        // so that a silent uploader is not reported as an untrusted server. Other codes never
        // reach these two calls.
        if (code == kLoginNoAnswer && communicator->IsUploaderAlive() &&
            !communicator->IsDefaultEndpointSslCertificateValid()) {
            LOG4CXX_ERROR(LoginDlgLog(), "OnBadLogin(): Failed to login because the endpoint's SSL certificate cannot be "
                                    "verified");
            text = IDS_UNTRUSTED_CERTIFICATE;
        } else {
            LOG4CXX_ERROR(LoginDlgLog(), "OnBadLogin(): Failed to login with unknown error code " << code);
        }
        break;
    }
    // Set for codes 8 and 12, which concern the account and not the password. The range 0 to -1
    // selects the whole user name.
    if (selectUserName) {
        userNameEdit.SendMessage(EM_SETSEL, 0, -1);
        userNameEdit.SendMessage(EM_SCROLLCARET);
    }
    MessageBox(LoadResourceText(text), LoadResourceText(caption), MB_ICONEXCLAMATION);
}

void CLoginDlg::OnForgotPassword(NMHDR*, LRESULT* result)
{
    // An empty endpoint is treated as being offline: there is no server whose page could be
    // opened, so a message appears instead.
    const CString endpoint = communicator->GetLastEndpoint();
    if (!endpoint.IsEmpty())
        OpenForgotPasswordPage(endpoint);
    else
        MessageBox(LoadResourceText(IDS_OFFLINE_FORGOT_PASSWORD), nullptr, MB_OK);
    if (result)
        *result = 0;
}

// Esc arrives here too, even while the Cancel button is hidden.
void CLoginDlg::OnCancel()
{
    // A sign-in under way ends only with the worker's message.
    if (IsWaiting())
        return;
    CDialog::OnCancel();
}

void CLoginDlg::OnPaint()
{
    CPaintDC paint(this);
    CRect client;
    GetClientRect(&client);
    QVXCtrl::CMemDC memory(&paint, &client);
    // Declared after the memory context and therefore destroyed before it, so GDI+ has let go of
    // the context when that is cleaned up.
    Gdiplus::Graphics graphics(memory.GetSafeHdc());
    Gdiplus::SolidBrush fill(Gdiplus::Color(0xFFEDEDED));
    graphics.FillRectangle(&fill, client.left, client.top, client.Width(), client.Height());
    Gdiplus::Bitmap* image = backgroundImage.bitmap;
    // Without the picture the plain grey fill remains.
    if (!image)
        return;
    const int imageWidth = static_cast<int>(image->GetWidth());
    const int imageHeight = static_cast<int>(image->GetHeight());
    int width = imageWidth;
    // A picture within 4 pixels of the client width is drawn unscaled; any other is fitted to the
    // width. In a client 400 wide, 397 stays 397, while 390 x 300 becomes 400 wide and 300 * 400 /
    // 390 = 307 high.
    if (std::abs(imageWidth - client.Width()) > 4)
        width = client.Width();
    // Multiplied as long long so that the product cannot overflow an int. The test for a zero
    // width avoids a division by zero.
    const int height = imageWidth > 0 ? static_cast<int>(static_cast<long long>(imageHeight) * width / imageWidth)
                                      : client.Height();
    const int x = (client.Width() - width) / 2;
    // A picture taller than the client starts at the top and loses its lower part; a shorter one
    // is centred: 307 in 350 starts at 21.
    const int y = height >= client.Height() ? 0 : (client.Height() - height) / 2;
    graphics.DrawImage(image, Gdiplus::Rect(x, y, width, height));
}

// Chooses the brush behind each control. The handles stay the property of the dialog's members,
// and the caller must not delete them.
HBRUSH CLoginDlg::OnCtlColor(CDC* dc, CWnd* control, UINT kind)
{
    if (!control)
        return static_cast<HBRUSH>(panelBrush.GetSafeHandle());
    // MFC numbers the control kinds from WM_CTLCOLORMSGBOX, so this difference is 1, the kind of
    // an edit.
    if (kind == WM_CTLCOLOREDIT - WM_CTLCOLORMSGBOX) {
        // Grey marks the hint as a prompt; once the flag is cleared, typed text gets the normal
        // colour.
        if (control->GetDlgCtrlID() == IDC_GUEST_OF && guestOfShowsHint)
            dc->SetTextColor(GetSysColor(COLOR_GRAYTEXT));
        return static_cast<HBRUSH>(windowBrush.GetSafeHandle());
    }
    switch (control->GetDlgCtrlID()) {
    case IDC_USERNAME_LABEL:
    case IDC_PASSWORD_LABEL:
    case IDC_GUEST_NAME_LABEL:
    case IDC_GUEST_OF_LABEL:
    case IDC_REMEMBER_ME:
    case IDC_FORGOT_PASSWORD:
        // The brush fills only the area around the text; the cells behind the letters use this
        // colour, so the two have to match.
        dc->SetBkColor(panelColor);
        break;
    default:
        break;
    }
    return static_cast<HBRUSH>(panelBrush.GetSafeHandle());
}
