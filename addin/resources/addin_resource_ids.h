#pragma once
// The ids of the add-in's resource library: strings, bitmaps, pictures,
// its icon and its dialog templates.

#include "platform/win32/types.h"

namespace Addin {

// String and bitmap ids of the resource library.
enum AddinResourceId : UINT {
    IDS_TOOLBAR_NAME = 113,
    IDS_STOP_TAG = 115,
    IDS_RECORDER_BUSY = 119,
    IDS_SETTINGS_TOOLTIP = 129,
    IDS_DIALOG_CAPTION = 134,
    IDS_RECORD_TAG = 154,
    IDS_SETTINGS_TAG = 155,
    IDS_RECORD_TOOLTIP = 156,
    IDS_ADVISE_FAILED = 157,
    IDS_NO_SHOW_WINDOW = 158,
    IDS_NO_HOTKEY = 170,
    IDS_RECORD_CAPTION = 185,
    IDS_STOP_CAPTION = 186,
    IDS_SETTINGS_CAPTION = 190,
    IDS_PROFILES_CAPTION = 194,
    IDS_LOGIN_CAPTION = 216,
    IDS_LOGOUT_CAPTION = 217,
    IDS_LOGIN_TAG = 218,
    IDS_LOGOUT_TAG = 219,
    IDS_PROFILES_TAG = 220,
    IDS_PROFILES_TOOLTIP = 221,
    IDS_SAME_HOTKEYS = 341,
    IDS_RECORD_HOTKEY_FAILED = 342,
    IDS_STOP_HOTKEY_FAILED = 343,
    IDS_RECORD_TOOLTIP_AUTO_ON = 346,
    IDS_RECORD_TOOLTIP_AUTO_OFF = 347,
    IDS_RECORDER_REFUSED = 380,
    IDS_PROFILE_PROMPT = 381,

    IDB_RECORD = 231,
    IDB_RECORD_MASK = 232,
    IDB_SETTINGS_MASK = 225,
    IDB_SETTINGS = 226,
    IDB_STOP = 350,
    IDB_STOP_MASK = 351,
    IDB_LOGIN = 367,
    IDB_LOGIN_MASK = 368,
    IDB_LOGOUT = 376,
    IDB_LOGOUT_MASK = 377,

    // The auto-adjust button's "PNG" pictures: off (normal, hover, pressed),
    // on (hover, normal, pressed) and the disabled look both share.
    IDP_AUTO_ADJUST_DISABLED = 382,
    IDP_AUTO_ADJUST_OFF = 383,
    IDP_AUTO_ADJUST_OFF_HOVER = 384,
    IDP_AUTO_ADJUST_OFF_PRESSED = 385,
    IDP_AUTO_ADJUST_ON_HOVER = 386,
    IDP_AUTO_ADJUST_ON = 387,
    IDP_AUTO_ADJUST_ON_PRESSED = 388,

    IDI_ADDIN = 246,

    IDD_CONTINUE_RECORDING = 355,
    IDD_RECORD_CONFIRMATION = 368,
    IDD_ADDIN_SETTINGS = 370,
};

// Control ids of the three dialog templates.
enum AddinControlId : int {
    // The continue-recording dialog (IDOK keeps recording, IDCANCEL stops).
    IDC_CONTINUE_REMEMBER = 357,

    // The record confirmation dialog.
    IDC_CONFIRM_RECORD = 365,
    IDC_CONFIRM_DO_NOT_RECORD = 366,
    IDC_CONFIRM_AUTO_RECORD = 367,
    IDC_CONFIRM_SYSTEM_AUDIO = 383,

    // Both audio dialogs.
    IDC_AUDIO_DEVICE = 342,
    IDC_AUTO_ADJUST = 107,
    IDC_LEVEL_PLACEHOLDER = 1021,
    IDC_VOLUME_SLIDER = 1050,
    IDC_LEVEL_METER = 20242,

    // The settings dialog.
    IDC_RECORD_KEY = 110,
    IDC_RECORD_CTRL = 120,
    IDC_RECORD_SHIFT = 130,
    IDC_RECORD_ALT = 140,
    IDC_STOP_KEY = 111,
    IDC_STOP_CTRL = 122,
    IDC_STOP_SHIFT = 132,
    IDC_STOP_ALT = 142,
    IDC_SETTINGS_AUTO_RECORD = 367,
    IDC_END_ASK = 368,
    IDC_END_STOP = 370,
    IDC_END_KEEP = 371,
    IDC_SETTINGS_SYSTEM_AUDIO = 382,
};

// The continue dialog's result when the add-in closed it (IDIGNORE).
inline constexpr int kContinueDialogClosedByAddin = 5;
// Sent to the open continue dialog to close it with kContinueDialogClosedByAddin.
inline constexpr UINT WM_CLOSE_CONTINUE_DIALOG = 0x0401;
// Posted to the open record confirmation or settings dialog when the
// recorder's state changed: the auto-adjust button follows the recorder.
inline constexpr UINT WM_RECORDER_STATE_CHANGED = 0x800A;

// The caption of the add-in's own dialogs and message boxes (string 134).
inline constexpr wchar_t kAddinDialogTitle[] = L"Vorlane Ovanta Recorder Add-In for Microsoft PowerPoint";
inline constexpr wchar_t kUploadAndDecideLater[] = L"Upload and Decide Later";
inline constexpr wchar_t kResourceLibraryName[] = L"OvantaPowerPointAddinRes.dll";

} // namespace Addin
