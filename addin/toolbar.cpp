// The add-in's command bar: its controls, their pictures, the profile list,
// the Record toggle and the buttons' clicks.

#include "addin/powerpoint_addin.h"

#include "addin/addin_com_error.h"
#include "addin/settings_dlg.h"

#include "platform/gdi/picture.h"
#include "platform/mfc/module_state.h"
#include "platform/mfc/win_app.h"
#include "platform/ui/pictures.h"
#include "platform/win32/resources.h"

#include <cwctype>

namespace Addin {

namespace {

// Builds the add-in's command bar through Office automation and answers its clicks.
// CreatePowerPointToolbar adds the controls one after another, keeps them in members, applies the
// saved placement and attaches the events last. AddButton and AddDropdown report a failed COM call
// as a null pointer, so their caller tests only the pointer. The click handlers then work on the
// shared recorder and settings, and catch COM errors themselves so that these do not pass into the
// host.
constexpr LONG kProfileListWidth = 200;
constexpr LONG kSettingsFace = 222;
// Below this major version AddButton does not try the pictures and sets the numbered face instead.
constexpr int kFirstVersionWithPictures = 10;
// Counts the terminating null, so FillDropdown keeps at most 1023 characters of the prompt.
constexpr int kPromptMaxLength = 1024;

// The last two values are the face used when the pictures cannot be set, and whether the button
// shows its icon without the caption.
const ButtonDescription kRecordDescription{IDS_RECORD_CAPTION, IDS_RECORD_TOOLTIP, IDS_RECORD_TAG, IDB_RECORD,
                                           IDB_RECORD_MASK, 281, false};
const ButtonDescription kStopDescription{IDS_STOP_CAPTION, IDS_STOP_CAPTION, IDS_STOP_TAG, IDB_STOP, IDB_STOP_MASK,
                                         1019, false};
const ButtonDescription kLoginDescription{IDS_LOGIN_CAPTION, IDS_LOGIN_CAPTION, IDS_LOGIN_TAG, IDB_LOGIN,
                                          IDB_LOGIN_MASK, 1019, false};
const ButtonDescription kLogoutDescription{IDS_LOGOUT_CAPTION, IDS_LOGOUT_CAPTION, IDS_LOGOUT_TAG, IDB_LOGOUT,
                                           IDB_LOGOUT_MASK, 1019, false};
const ButtonDescription kSettingsDescription{IDS_SETTINGS_CAPTION, IDS_SETTINGS_TOOLTIP, IDS_SETTINGS_TAG,
                                             IDB_SETTINGS, IDB_SETTINGS_MASK, kSettingsFace, true};

// An omitted optional argument in Automation is VT_ERROR with DISP_E_PARAMNOTFOUND. A plain empty
// variant would count as a value that was passed.
CComVariant Missing()
{
    CComVariant missing;
    missing.vt = VT_ERROR;
    missing.scode = DISP_E_PARAMNOTFOUND;
    return missing;
}

// Automation's true is VARIANT_TRUE, which is -1 and not 1, so the bool is mapped and not just
// copied.
CComVariant Flag(bool value)
{
    CComVariant flag;
    flag.vt = VT_BOOL;
    flag.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    return flag;
}

// A picture that owns the bitmap of id from module; null when missing.
CComPtr<IDispatch> PictureOf(HINSTANCE module, UINT id)
{
    CComPtr<IDispatch> picture;
    // Id 0 stands for "no picture" and gives null without a resource lookup.
    if (id == 0)
        return picture;
    HBITMAP bitmap = LoadBitmap(module, MAKEINTRESOURCE(id));
    if (!bitmap)
        return picture;
    PICTDESC description{};
    description.cbSizeofstruct = sizeof description;
    description.picType = PICTYPE_BITMAP;
    description.bmp.hbitmap = bitmap;
    // TRUE hands the bitmap to the picture, which deletes it on its last release. When the call
    // fails nothing has taken it over, so it is deleted here.
    if (FAILED(OleCreatePictureIndirect(&description, IID_IPictureDisp, TRUE, reinterpret_cast<void**>(&picture))))
        DeleteObject(bitmap);
    return picture;
}

} // namespace

// Reads the digits up to the first other character: "16.0" gives 1, then 16, and stops at the dot.
// Null, or text that does not start with a digit, gives 0.
int LeadingVersionNumber(const wchar_t* version)
{
    int number = 0;
    for (const wchar_t* at = version; at && *at >= L'0' && *at <= L'9'; ++at) {
        // Tested before the multiplication, so the result cannot pass 100000 * 10 + 9 = 1000009
        // and the int does not overflow.
        if (number > 100000)
            break;
        number = number * 10 + (*at - L'0');
    }
    return number;
}

bool CPowerPointAddin::CreatePowerPointToolbar()
{
    try {
        CComPtr<Office::CommandBars> bars;
        Com::CheckResult(powerPoint->get_CommandBars(&bars));
        if (!bars)
            return false;
        CComPtr<Office::CommandBar> bar;
        // The missing argument leaves the menu bar option at its default. The true flag makes the
        // bar temporary, so Office drops it when the application closes and it has to be built
        // again in each session.
        Com::CheckResult(bars->Add(CComVariant(LoadAddinString(IDS_TOOLBAR_NAME).GetString()),
                                   CComVariant(static_cast<LONG>(settings.cmdBarPosition)), Missing(), Flag(true), &bar));
        if (!bar)
            return false;
        // The order of these calls is the order on the bar, because each control goes to the end.
        // Record is 1, Stop 2, Login 3, Logout 4, the list 5 and Settings 6, with the hidden Stop
        // button counted. The whole-system test clicks Login by its number, so a control put in
        // earlier would shift it.
        recordButton = AddButton(bar, kRecordDescription);
        if (!recordButton)
            return false;
        stopButton = AddButton(bar, kStopDescription);
        if (!stopButton)
            return false;
        // AddButton makes each button visible, so Stop has to be hidden afterwards.
        Com::CheckResult(stopButton->put_Visible(VARIANT_FALSE));
        loginButton = AddButton(bar, kLoginDescription);
        // Logout is not tried when Login failed, so one test below covers both.
        logoutButton = loginButton ? AddButton(bar, kLogoutDescription) : nullptr;
        if (!loginButton || !logoutButton)
            return false;
        profileList = AddDropdown(bar, IDS_PROFILES_CAPTION, IDS_PROFILES_TOOLTIP, IDS_PROFILES_TAG);
        if (!profileList)
            return false;
        settingsButton = AddButton(bar, kSettingsDescription);
        if (!settingsButton)
            return false;
        // AddButton sets a face only when it could not set the pictures; for this button it is set
        // in either case.
        Com::CheckResult(settingsButton->put_FaceId(kSettingsFace));
        // With default placement the bar stays at the position given to Add and is only shown; the
        // saved coordinates are not used.
        if (settings.useDefaultPlacement) {
            Com::CheckResult(bar->put_Visible(VARIANT_TRUE));
        } else {
            Com::CheckResult(bar->put_Left(settings.cmdBarLeft));
            Com::CheckResult(bar->put_Top(settings.cmdBarTop));
            Com::CheckResult(bar->put_Position(settings.cmdBarPosition));
            Com::CheckResult(bar->put_RowIndex(settings.cmdBarRowIndex));
            // Keeps the low 16 bits, the width of a VARIANT_BOOL. A saved -1 becomes 0xFFFF and
            // then -1, so the bar is shown; 0 hides it.
            const short visible = static_cast<short>(settings.cmdBarVisible & 0xFFFF);
            Com::CheckResult(bar->put_Visible(visible ? VARIANT_TRUE : VARIANT_FALSE));
        }
        Com::CheckResult(bar->put_Enabled(VARIANT_TRUE));
        Com::CheckResult(bar->put_Protection(Office::msoBarNoCustomize));
    } catch (const _com_error& error) {
        ADDIN_TRACE_COM_ERROR(error);
        return false;
    }
    // Comes last, when the control members are set. If it fails the whole creation counts as
    // failed, even though the bar exists.
    return SUCCEEDED(AttachEvents());
}

// Adds one button at the end of the bar and dresses it from d. The version is asked of PowerPoint
// for each button, since it decides between pictures and face.
CComPtr<Office::_CommandBarButton> CPowerPointAddin::AddButton(Office::CommandBar* bar, const ButtonDescription& d)
{
    CComPtr<Office::_CommandBarButton> button;
    try {
        CComPtr<Office::CommandBarControls> controls;
        Com::CheckResult(bar->get_Controls(&controls));
        CComPtr<Office::CommandBarControl> control;
        // The omitted arguments are the id, the parameter and the control to insert before;
        // without the last, the button goes to the end. The final flag is false because it is the
        // bar that is temporary.
        Com::CheckResult(controls->Add(CComVariant(static_cast<LONG>(Office::msoControlButton)), Missing(), Missing(),
                                       Missing(), Flag(false), &control));
        if (!control)
            return nullptr;
        // Add returns the general control interface, while style, face and picture belong to the
        // button interface.
        Com::CheckResult(control->QueryInterface(Com::IidOf<Office::_CommandBarButton>(),
                                                 reinterpret_cast<void**>(&button)));
        Com::CheckResult(button->put_Visible(VARIANT_TRUE));
        Com::CheckResult(button->put_Caption(CComBSTR(LoadAddinString(d.captionId).GetString())));
        Com::CheckResult(button->put_Enabled(VARIANT_TRUE));
        Com::CheckResult(button->put_TooltipText(CComBSTR(LoadAddinString(d.tooltipId).GetString())));
        Com::CheckResult(button->put_Tag(CComBSTR(LoadAddinString(d.tagId).GetString())));
        // The icon-only flag wins over the picture id. Without the flag, a button with a picture
        // id shows icon and caption, and one with id 0 shows the caption alone.
        const LONG style = d.iconOnly ? Office::msoButtonIcon
                                      : (d.pictureId != 0 ? Office::msoButtonIconAndCaption : Office::msoButtonCaption);
        Com::CheckResult(button->put_Style(style));
        CComBSTR version;
        Com::CheckResult(powerPoint->get_Version(&version));
        // The order matters: on version "9.0" the left side is true and SetButtonImage is not
        // called. On "16.0" it is called, and the face is set only if it returns false.
        if (LeadingVersionNumber(version.m_str) < kFirstVersionWithPictures ||
            !SetButtonImage(button, d.pictureId, d.maskId))
            Com::CheckResult(button->put_FaceId(d.faceId));
    } catch (const _com_error& error) {
        ADDIN_TRACE_COM_ERROR(error);
        return nullptr;
    }
    return button;
}

// Works like AddButton, but makes a dropdown and leaves it empty; FillDropdown supplies the
// entries.
CComPtr<Office::_CommandBarComboBox> CPowerPointAddin::AddDropdown(Office::CommandBar* bar, UINT captionId,
                                                                   UINT tooltipId, UINT tagId)
{
    CComPtr<Office::_CommandBarComboBox> combo;
    try {
        CComPtr<Office::CommandBarControls> controls;
        Com::CheckResult(bar->get_Controls(&controls));
        CComPtr<Office::CommandBarControl> control;
        Com::CheckResult(controls->Add(CComVariant(static_cast<LONG>(Office::msoControlDropdown)), Missing(),
                                       Missing(), Missing(), Flag(false), &control));
        if (!control)
            return nullptr;
        Com::CheckResult(control->QueryInterface(Com::IidOf<Office::_CommandBarComboBox>(),
                                                 reinterpret_cast<void**>(&combo)));
        Com::CheckResult(combo->put_Visible(VARIANT_TRUE));
        Com::CheckResult(combo->put_Caption(CComBSTR(LoadAddinString(captionId).GetString())));
        Com::CheckResult(combo->put_Enabled(VARIANT_TRUE));
        Com::CheckResult(combo->put_TooltipText(CComBSTR(LoadAddinString(tooltipId).GetString())));
        Com::CheckResult(combo->put_Tag(CComBSTR(LoadAddinString(tagId).GetString())));
        Com::CheckResult(combo->put_Style(Office::msoComboLabel));
        // The opened list gets the same width as the closed control.
        Com::CheckResult(combo->put_DropDownWidth(kProfileListWidth));
        Com::CheckResult(combo->put_Width(kProfileListWidth));
    } catch (const _com_error& error) {
        ADDIN_TRACE_COM_ERROR(error);
        return nullptr;
    }
    return combo;
}

// False means the caller should use the numbered face. That also covers a failure after the
// picture was set but before its mask was.
bool CPowerPointAddin::SetButtonImage(Office::_CommandBarButton* button, UINT pictureId, UINT maskId)
{
    try {
        // Falls back to MFC's current resource module when the add-in has none of its own.
        HINSTANCE module = AddinResourceModule() ? AddinResourceModule() : AfxGetResourceHandle();
        CComPtr<IDispatch> picture = PictureOf(module, pictureId);
        CComPtr<IDispatch> mask = PictureOf(module, maskId);
        // Both must load before the button is touched, so a missing mask does not leave a picture
        // without one.
        if (!picture || !mask)
            return false;
        Com::CheckResult(button->put_Picture(picture));
        Com::CheckResult(button->put_Mask(mask));
        return true;
    } catch (const _com_error& error) {
        ADDIN_TRACE_COM_ERROR(error);
        return false;
    }
}

// Shows the titles and picks one. Up to two titles leave the user no choice, so the list is
// disabled; from three on it stays enabled behind a prompt.
void CPowerPointAddin::FillDropdown(Office::_CommandBarComboBox* combo, const std::vector<CString>& titles)
{
    try {
        Com::CheckResult(combo->Clear());
        // An earlier fill may have disabled the list, and the branch for three or more titles does
        // not enable it itself.
        Com::CheckResult(combo->put_Enabled(VARIANT_TRUE));
        const auto add = [&](const CString& text) {
            Com::CheckResult(combo->AddItem(CComBSTR(text.GetString()), Missing()));
        };
        switch (titles.size()) {
        case 0:
            ADDIN_TRACE(L"no items, using UaDL");
            add(kUploadAndDecideLater);
            // List positions start at 1, not 0.
            Com::CheckResult(combo->put_ListIndex(1));
            Com::CheckResult(combo->put_Enabled(VARIANT_FALSE));
            break;
        case 1:
            ADDIN_TRACE(FormatMessageText(L"item is %1!s!", titles[0]));
            add(titles[0]);
            Com::CheckResult(combo->put_ListIndex(1));
            Com::CheckResult(combo->put_Enabled(VARIANT_FALSE));
            break;
        case 2:
            ADDIN_TRACE(FormatMessageText(L"2 items: %1!s!, %2!s!", titles[0], titles[1]));
            add(titles[0]);
            add(titles[1]);
            // Prefers the title that is not the decide-later entry. With that entry first, row 2
            // is chosen; with it second, or absent, row 1.
            Com::CheckResult(combo->put_ListIndex(titles[0] == kUploadAndDecideLater ? 2 : 1));
            Com::CheckResult(combo->put_Enabled(VARIANT_FALSE));
            break;
        default: {
            ADDIN_TRACE(FormatMessageText(L"%1!d! items", static_cast<int>(titles.size())));
            CString prompt = LoadAddinString(IDS_PROFILE_PROMPT);
            if (prompt.GetLength() > kPromptMaxLength - 1)
                prompt = prompt.Left(kPromptMaxLength - 1);
            if (!prompt.IsEmpty())
                add(prompt);
            for (const CString& title : titles)
                add(title);
            // Row 1 is the prompt, so three titles make four rows and titles[0] sits in row 2.
            // With an empty prompt no row is added for it, and row 1 is the first title.
            Com::CheckResult(combo->put_ListIndex(1));
            break;
        }
        }
    } catch (const _com_error& error) {
        ADDIN_TRACE_COM_ERROR(error);
    }
}

void CPowerPointAddin::SetRecordToggle(bool on)
{
    try {
        if (recordButton) {
            Com::CheckResult(recordButton->put_State(on ? Office::msoButtonDown : Office::msoButtonUp));
            Com::CheckResult(recordButton->put_TooltipText(
                CComBSTR(LoadAddinString(on ? IDS_RECORD_TOOLTIP_AUTO_ON : IDS_RECORD_TOOLTIP_AUTO_OFF).GetString())));
        }
    } catch (const _com_error& error) {
        ADDIN_TRACE_COM_ERROR(error);
    }
    // Outside the try block, so the setting changes even when there is no button or its update
    // failed.
    settings.autoRecordOnSlideShowStart = on ? 1 : 0;
}

// The button itself holds the current state. A failed read throws to the caller, and the setting
// then stays as it was.
void CPowerPointAddin::ToggleRecord()
{
    LONG state = Office::msoButtonUp;
    if (recordButton)
        Com::CheckResult(recordButton->get_State(&state));
    // Only a raised button turns the toggle on; any other state turns it off.
    SetRecordToggle(state == Office::msoButtonUp);
}

void CPowerPointAddin::OnClickRecordButton(IDispatch*, VARIANT_BOOL*)
{
    // The host calls in from outside, so MFC must be switched to this module's state before
    // resources or dialogs are used. The macro restores the old state on leaving the function. The
    // other click handlers start the same way.
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    try {
        // The click does not start a recording; it flips whether one starts with the slide show.
        // That is refused while the recorder is capturing or paused.
        if (RecorderIsPausedOrCapturing())
            AddinMessageBox(GetPowerPointMainWindow(), IDS_RECORDER_BUSY, MB_OK | MB_ICONEXCLAMATION);
        else
            ToggleRecord();
    } catch (const _com_error& error) {
        ADDIN_TRACE_COM_ERROR(error);
    }
}

void CPowerPointAddin::OnClickSettingsButton(IDispatch*, VARIANT_BOOL*)
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    ADDIN_TRACE(L"settings button clicked");
    try {
        // The dialog edits these copies, so Cancel leaves the settings untouched.
        int autoRecord = settings.autoRecordEachTimePptStarts;
        int stopAtEnd = settings.stopRecordingAtEndOfShow;
        CSettingsDlg dialog(recorder, &autoRecord, &stopAtEnd);
        if (dialog.DoModal() != IDCANCEL) {
            // Takes only 0, 1 or 2. A 3 would be dropped and the old value kept, while the other
            // option is still stored.
            if (stopAtEnd >= 0 && stopAtEnd <= 2)
                settings.stopRecordingAtEndOfShow = stopAtEnd;
            settings.autoRecordEachTimePptStarts = autoRecord;
        }
    } catch (...) {
        // The handler catches everything because MFC throws pointers to its own exception classes,
        // which a _com_error handler would miss.
        ADDIN_TRACE_ERROR(L"Unknown exception caught while attempting to display CSettingsDlg");
        AfxMessageBox(L"Unable to display Vorlane Ovanta Recorder PowerPoint Add-In options.");
    }
}

void CPowerPointAddin::OnClickStopButton(IDispatch*, VARIANT_BOOL*)
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    try {
        // Set before the show is stopped, so code that runs during StopSlideShow already finds it
        // true.
        stopRequested = true;
        StopSlideShow();
        // Asked after the show has ended, so a recording that is no longer active by then is not
        // stopped again.
        if (RecorderIsPausedOrCapturing())
            StopRecording();
        else
            ADDIN_TRACE(L"ignoring stop button click, recorder is not paused|capturing");
    } catch (const _com_error& error) {
        ADDIN_TRACE_COM_ERROR(error);
    }
}

void CPowerPointAddin::OnClickLoginButton(IDispatch*, VARIANT_BOOL*)
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    try {
        ADDIN_TRACE(L"");
        HWND main = GetPowerPointMainWindow();
        // The window handle travels as a 32-bit LONG; Windows keeps handles within 32 significant
        // bits, so 64-bit builds lose nothing.
        if (main && recorder)
            Com::CheckResult<IOvantaRecorder>(
                recorder->Login(static_cast<LONG>(reinterpret_cast<intptr_t>(main))));
    } catch (const _com_error& error) {
        ADDIN_TRACE_COM_ERROR(error);
    }
}

void CPowerPointAddin::OnClickLogoutButton(IDispatch*, VARIANT_BOOL*)
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    try {
        HWND main = GetPowerPointMainWindow();
        if (main) {
            // The result is only traced, not thrown as in the login handler. Without a recorder
            // the trace shows E_FAIL, 0x80004005.
            const HRESULT hr =
                recorder ? recorder->Logout(static_cast<LONG>(reinterpret_cast<intptr_t>(main))) : E_FAIL;
            ADDIN_TRACE(FormatMessageText(L"Logout() returned 0x%1!08X!", static_cast<DWORD>(hr)));
        }
    } catch (const _com_error& error) {
        ADDIN_TRACE_COM_ERROR(error);
    }
}

} // namespace Addin
