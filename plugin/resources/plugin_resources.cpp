/*
 * Builds the plug-in's dialog templates and message texts in code, hands them over under their
 * resource ids, and finds the header picture's path. The templates belong to the process and are
 * made once, while the string table is handed over on each call for the module the caller names.
 * The results messages are rich text joined from one shared head and a body. One of them holds the
 * mark <LINK>, which the results dialog replaces before it shows the text.
 */
#include "plugin/resources/plugin_resources.h"

#include "platform/ui/resources/dialog_statements.h"
#include "platform/win32/module.h"
#include "platform/win32/resources.h"

#include <algorithm>
#include <mutex>

namespace {

// DS_SETFONT with DS_FIXEDSYS is the pair Win32 calls DS_SHELLFONT, which goes with the "MS Shell
// Dlg" face the templates name. Change the style and the FONT statements together.
constexpr DWORD kDialogStyle = DS_SETFONT | DS_MODALFRAME | DS_FIXEDSYS | WS_POPUP | WS_CAPTION | WS_SYSMENU;
constexpr wchar_t kCaption[] = L"Vorlane Ovanta";

// The connection status texts no code shows, below the visible area.
Ui::DialogItem ConnectedTo(int top) { return LTEXT(L"Connected to ", IDC_PLUGIN_CONNECTED_TO, 7, top, 46, 8, NOT(WS_VISIBLE)); }
// Starts at 53, where the 46 units of the "Connected to " text from 7 end. SS_NOTIFY makes the
// static control send its clicks to the dialog.
Ui::DialogItem Scheme(int top)
{
    return LTEXT(L"https://", IDC_PLUGIN_CONNECTION_SCHEME, 53, top, 40, 8, SS_NOTIFY | NOT(WS_VISIBLE));
}
// One row below the other two status texts: with top 170 it lies at 180.
Ui::DialogItem Offline(int top) { return LTEXT(L"Offline", IDC_PLUGIN_OFFLINE, 7, top + 10, 40, 8, NOT(WS_VISIBLE)); }
// Reserves the upper 36 units across the dialog, so width must be the dialog's own. Controls below
// have to start after 36; the topmost ones are at 50, 46 and 80.
Ui::DialogItem Header(int width)
{
    return CONTROL(L"", IDC_PLUGIN_HEADER, WC_STATIC, SS_BLACKFRAME | NOT(WS_VISIBLE), 0, 0, width, 36);
}

// The objects are static so that they live on after this function returns. It must run through the
// once flag in RegisterPluginResources.
void RegisterTemplates()
{
    // The dialog is 160 high, so the status texts at 170 fall outside it. The right edge is
    // shared: the fields end at 14 + 181 = 195, as does Cancel at 145 + 50.
    static const Ui::DialogResource login(
        IDD_PLUGIN_LOGIN, DIALOGEX(0, 0, 209, 160)
                              .STYLE(kDialogStyle)
                              .CAPTION(kCaption)
                              .FONT(8, L"MS Shell Dlg")
                              .Controls({
                                  LTEXT(L"&Username:", IDC_LOGIN_USERNAME_LABEL, 14, 50, 80, 8),
                                  EDITTEXT(IDC_LOGIN_USERNAME, 14, 60, 181, 14, ES_AUTOHSCROLL),
                                  LTEXT(L"&Password:", IDC_LOGIN_PASSWORD_LABEL, 14, 82, 80, 8),
                                  EDITTEXT(IDC_LOGIN_PASSWORD, 14, 92, 181, 14, ES_PASSWORD | ES_AUTOHSCROLL),
                                  DEFPUSHBUTTON(L"&Log In ", IDOK, 90, 136, 50, 14),
                                  PUSHBUTTON(L"&Cancel", IDCANCEL, 145, 136, 50, 14),
                                  LTEXT(L"Watch Video", IDC_LOGIN_TUTORIAL, 14, 139, 60, 8, SS_NOTIFY | NOT(WS_VISIBLE)),
                                  Header(209),
                                  ConnectedTo(170),
                                  Scheme(170),
                                  Offline(170),
                              }));
    // Title, description and the 720p box start disabled, so code has to enable them before the
    // user can type. Submit is the default button but has its own id, so Enter arrives as
    // IDC_PROFILE_SUBMIT and not as IDOK. In the description Enter starts a new line instead,
    // through ES_WANTRETURN. The list's height of 100 includes its dropped-down part.
    static const Ui::DialogResource profile(
        IDD_PLUGIN_PROFILE_SELECT,
        DIALOGEX(0, 0, 196, 212)
            .STYLE(kDialogStyle)
            .CAPTION(kCaption)
            .FONT(8, L"MS Shell Dlg")
            .Controls({
                LTEXT(L"Profile:", IDC_PROFILE_LABEL, 10, 46, 80, 8),
                COMBOBOX(IDC_PROFILE_LIST, 10, 56, 176, 100, CBS_DROPDOWNLIST | WS_VSCROLL),
                LTEXT(L"&Title:", IDC_PROFILE_TITLE_LABEL, 10, 76, 80, 8),
                EDITTEXT(IDC_PROFILE_TITLE, 10, 86, 176, 14, ES_AUTOHSCROLL | WS_DISABLED),
                LTEXT(L"&Description:", IDC_PROFILE_DESCRIPTION_LABEL, 10, 106, 80, 8),
                EDITTEXT(IDC_PROFILE_DESCRIPTION, 10, 116, 176, 40,
                         ES_MULTILINE | ES_WANTRETURN | ES_AUTOVSCROLL | WS_VSCROLL | WS_DISABLED),
                AUTOCHECKBOX(L"Send as 720p (recommended resolution)", IDC_PROFILE_SEND_AS_720P, 10, 160, 176, 10,
                             WS_DISABLED),
                DEFPUSHBUTTON(L"&Submit", IDC_PROFILE_SUBMIT, 82, 176, 50, 14),
                PUSHBUTTON(L"&Cancel", IDCANCEL, 136, 176, 50, 14),
                LTEXT(L"Account: ", IDC_PROFILE_ACCOUNT_LABEL, 10, 197, 32, 8),
                LTEXT(L"Username placeholder", IDC_PROFILE_ACCOUNT, 42, 197, 90, 8, SS_ENDELLIPSIS),
                PUSHBUTTON(L"&Log out", IDC_PROFILE_LOG_OUT, 136, 194, 50, 14),
                Header(196),
                ConnectedTo(222),
                Scheme(222),
                Offline(222),
            }));
    // The two message frames are placeholders that CResultsDlg turns into rich edit views, and the
    // two hidden image frames are handed by id to the drawing of the picture. The connecting
    // message (66 to 90) lies inside the area of the other message (52 to 96), so only one of the
    // two views may be visible at a time.
    static const Ui::DialogResource results(
        IDD_PLUGIN_RESULTS,
        DIALOGEX(0, 0, 264, 142)
            .STYLE(kDialogStyle)
            .CAPTION(L"")
            .FONT(8, L"MS Shell Dlg")
            .Controls({
                CONTROL(L"View now", IDC_RESULTS_VIEW, WC_BUTTON, BS_OWNERDRAW | WS_TABSTOP, 80, 120, 50, 16),
                CONTROL(L"Copy", IDC_RESULTS_COPY, WC_BUTTON, BS_OWNERDRAW | WS_TABSTOP, 134, 120, 50, 16),
                CONTROL(L"", IDC_RESULTS_IMAGE, WC_STATIC, SS_BLACKFRAME | NOT(WS_VISIBLE), 7, 7, 250, 40),
                CONTROL(L"", IDC_RESULTS_CONNECTING_IMAGE, WC_STATIC, SS_BLACKFRAME | NOT(WS_VISIBLE), 7, 20, 250, 40),
                CONTROL(L"", IDC_RESULTS_MESSAGE, WC_STATIC, SS_BLACKFRAME, 14, 52, 236, 44, WS_EX_TRANSPARENT),
                CONTROL(L"", IDC_RESULTS_CONNECTING_MESSAGE, WC_STATIC, SS_BLACKFRAME, 14, 66, 236, 24,
                        WS_EX_TRANSPARENT),
                EDITTEXT(IDC_RESULTS_LINK, 14, 100, 236, 14, ES_AUTOHSCROLL),
            }));
    // The text is centred in the dialog: 7 units are left on either side, as 7 + 195 = 202 of 209.
    static const Ui::DialogResource preparing(
        IDD_PLUGIN_PREPARING, DIALOGEX(0, 0, 209, 146)
                                  .STYLE(kDialogStyle)
                                  .CAPTION(kCaption)
                                  .FONT(8, L"MS Shell Dlg")
                                  .Controls({
                                      CTEXT(L"Preparing...", IDC_PREPARING_TEXT, 7, 80, 195, 10),
                                      Header(209),
                                  }));
}

// The three results messages: Calibri, sizes in half points.
constexpr wchar_t kRtfHead[] =
    LR"({\rtf1\ansi\ansicpg1252\deff0{\fonttbl{\f0\fnil\fcharset0 Calibri;}}{\colortbl ;\red0\green0\blue255;})";

} // namespace

void RegisterPluginResources(HINSTANCE module)
{
    // A second thread that calls during the first registration waits here until the templates are
    // complete.
    static std::once_flag once;
    std::call_once(once, RegisterTemplates);
    // The head leaves its outer RTF group open, so each body has to end with the closing brace.
    // The texts are static, which keeps the pointers given to the string table below valid after
    // this call.
    static const CString connecting =
        CString(kRtfHead) + LR"(\viewkind4\uc1\pard\sa200\sl276\slmult1\qc\b\f0\fs28 Connecting to server\par})";
    // Of the two blanks after \b0 the first ends the control word and only the second is shown.
    // With one blank the words would run together.
    static const CString submitted = CString(kRtfHead) +
        LR"(\viewkind4\uc1\pard\sa200\sl240\slmult1\f0\fs28 Your presentation was \b successfully submitted\b0  and is being processed.\par})";
    // The mark stands inside the quotes of the HYPERLINK instruction, while the reader sees only
    // "Check the status", coloured by entry 1 of the head's colour table. \cf0 returns to the
    // default colour. The second paragraph is smaller: \fs22 is 11 points against 14 for \fs28.
    static const CString submittedWithLink = CString(kRtfHead) +
        LR"(\viewkind4\uc1\pard\sa200\sl240\slmult1\f0\fs28 Your presentation was \b successfully submitted\b0  and is being processed.\par)"
        LR"(\fs22{\field{\*\fldinst{HYPERLINK "<LINK>"}}{\fldrslt{\ul\cf1 Check the status}}}\ulnone\cf0  of your presentation now.\par})";
    static const CString handoffFailed = CString(kRtfHead) +
        LR"(\viewkind4\uc1\pard\sa200\sl240\slmult1\f0\fs28 Your presentation \b could not be handed to the uploader\b0 .\par)"
        LR"(\fs22 Please try again.\par})";
    // The text for invalid characters has one %s, to be filled by whoever formats it. The last
    // entry is a set of single characters and not a message, so its line breaks count as members.
    Win32::RegisterStringTable(module, {
        {IDS_NO_CONNECTION, L"No connection available."},
        {IDS_REQUIRED, L"Required"},
        {IDS_TOO_MANY_LOGIN_ATTEMPTS,
         L"Your account has been locked due to too many failed log in attempts.\r\n\r\nPlease wait a few minutes before "
         L"trying to log in again. If you have not recently attempted to log in, please contact your Vorlane Ovanta "
         L"administrator."},
        {IDS_SUBMIT_TIP, L"Send presentation to the Vorlane Ovanta Server."},
        {IDS_PLUGIN_CAPTION, L"Vorlane Plugin"},
        {IDS_INVALID_ACCESS_LEVEL, L"Invalid access level.  Please use a presenter account."},
        {IDS_SELECT_A_PROFILE, L"Select a profile..."},
        {IDS_CREDENTIALS_REQUIRED, L"A username and password are required to log in."},
        {IDS_INVALID_CREDENTIALS, L"Invalid username or password."},
        {IDS_INVALID_CHARACTERS, L"The following characters are invalid:\n %s"},
        {IDS_ACCOUNT_LOCKED, L"This presenter account has been locked by an administrator."},
        {IDS_INVALID_CHARACTER_ENTERED, L"Invalid character entered"},
        {IDS_RESULTS_CONNECTING, connecting.GetString()},
        {IDS_RESULTS_SUBMITTED_WITH_LINK, submittedWithLink.GetString()},
        {IDS_RESULTS_SUBMITTED, submitted.GetString()},
        {IDS_RESULTS_VIEW_NOW, L"View Now"},
        {IDS_RESULTS_OK, L"OK"},
        {IDS_RESULTS_COPY_TIP, L"Copy link to clipboard"},
        {IDS_RESULTS_HANDOFF_FAILED, handoffFailed.GetString()},
        {IDS_INVALID_NAME_CHARACTERS, L"?*<>/|\"\n\r"},
    });
}

// Asks for the module that holds this function's own address, so inside the plug-in the answer is
// the plug-in's folder and not that of the host program.
CString HeaderImagePath()
{
    wchar_t path[MAX_PATH + 1] = {};
    const HMODULE module = Win32::ModuleFromAddress(reinterpret_cast<const void*>(&HeaderImagePath));
    // A path that does not fit is cut and reported with the buffer's size, 261, which the next
    // check refuses. A path of 260 characters still fits with its terminator.
    const DWORD length = module ? GetModuleFileNameW(module, path, MAX_PATH + 1) : 0;
    if (length == 0 || length > MAX_PATH)
        return CString();
    CString folder(path);
    // ReverseFind gives -1 for a separator that does not occur, so the larger result is the last
    // separator of either kind. Both missing leaves -1.
    const int cut = std::max(folder.ReverseFind(L'/'), folder.ReverseFind(L'\\'));
    if (cut < 0)
        return CString();
    return folder.Left(cut + 1) + kHeaderImageFileName;
}
