#pragma once
// Templates and strings of the recorder's small dialogs: settings, endpoint,
// the two- and three-button boxes and the progress dialog.

#include "platform/win32/cstring.h"
#include "platform/win32/types.h"

inline constexpr UINT IDD_HOTKEY_DLG = 20017;
inline constexpr UINT IDD_ENDPOINT_URL_DLG = 386;
inline constexpr UINT IDD_TWO_BUTTON_MESSAGE_BOX = 20024;
inline constexpr UINT IDD_THREE_BUTTON_MESSAGE_BOX = 20089;
inline constexpr UINT IDD_PROGRESS_DIALOG = 20021;

// Settings dialog.
inline constexpr int IDC_REMEMBER_ME = 20046;
inline constexpr int IDC_RECPAUSE_CTRL = 20015;
inline constexpr int IDC_RECPAUSE_SHIFT = 20022;
inline constexpr int IDC_RECPAUSE_ALT = 20013;
inline constexpr int IDC_RECPAUSE_KEY = 20018;
inline constexpr int IDC_STOP_CTRL = 20016;
inline constexpr int IDC_STOP_SHIFT = 20023;
inline constexpr int IDC_STOP_ALT = 20014;
inline constexpr int IDC_STOP_KEY = 20019;

// Endpoint dialog.
inline constexpr int IDC_ENDPOINT_URL = 1141;
inline constexpr int IDC_IGNORE_SSL_ERRORS = 2129;
inline constexpr int IDC_ENDPOINT_WARNING_ICON = 2139;
inline constexpr int IDC_ENDPOINT_WARNING_TEXT = 2140;

// Message boxes.
inline constexpr int IDC_MESSAGE_BOX_TEXT = 20004;
inline constexpr int IDC_THIRD_BUTTON = 4;

// Progress dialog.
inline constexpr int IDC_PROGRESS_BAR = 20010;
inline constexpr int IDC_PROGRESS_TEXT = 20011;

inline constexpr UINT IDS_HOTKEYS_EQUAL = 20051;
inline constexpr UINT IDS_HOTKEY_NONE = 20052;
inline constexpr UINT IDS_RECOVERING_RECORDING = 20058;
inline constexpr UINT IDS_PREPARING_TO_RECOVER = 20059;
inline constexpr UINT IDS_CANNOT_REGISTER_RECPAUSE = 20060;
inline constexpr UINT IDS_CANNOT_REGISTER_STOP = 20061;
inline constexpr UINT IDS_INVALID_HOTKEY = 20092;

// Idempotent; also run when the library is loaded.
void RegisterSmallDialogsResources();
// The registered string, empty when there is none.
CString LoadSmallDialogsString(UINT id);
