#pragma once
// The ids of the add-in's resource library: strings and bitmaps.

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
};

// The caption of the add-in's own dialogs and message boxes (string 134).
inline constexpr wchar_t kAddinDialogTitle[] = L"Vorlane Ovanta Recorder Add-In for Microsoft PowerPoint";
inline constexpr wchar_t kUploadAndDecideLater[] = L"Upload and Decide Later";
inline constexpr wchar_t kResourceLibraryName[] = L"OvantaPowerPointAddinRes.dll";

} // namespace Addin
