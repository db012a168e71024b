#pragma once
// Templates and strings of the lost-audio, first-time connection and
// profile chooser dialogs.

#include "platform/win32/cstring.h"
#include "platform/win32/types.h"

inline constexpr UINT IDD_LOST_AUDIO_UI = 678;
inline constexpr UINT IDD_FIRST_TIME_CONNECTION = 688;
inline constexpr UINT IDD_PORTABLE_CHOOSE_PROFILE = 408;

// Lost-audio dialog.
inline constexpr int IDC_LOST_AUDIO_ICON = 2120;
inline constexpr int IDC_LOST_AUDIO_SOLUTIONS_LABEL = 2112;
inline constexpr int IDC_LOST_AUDIO_SOLUTIONS = 2113;
inline constexpr int IDC_LOST_AUDIO_MESSAGE = 2124;
inline constexpr int IDC_LOST_AUDIO_DONT_SHOW = 2126;

// First-time connection dialog.
inline constexpr int IDC_FIRST_TIME_SPINNER = 2134;
inline constexpr int IDC_FIRST_TIME_CONNECTING = 2135;
inline constexpr int IDC_FIRST_TIME_FAILED = 2136;
inline constexpr int IDC_FIRST_TIME_TRY_AGAIN = 2137;
inline constexpr int IDC_FIRST_TIME_EXIT = 2138;

// Pictures (own artwork).
inline constexpr UINT IDI_LOST_AUDIO = 685;
inline constexpr UINT IDP_FIRST_TIME_LOGO = 689;

inline constexpr UINT IDS_PROFILE_REQUIRED_TEXT = 221;
inline constexpr UINT IDS_PROFILE_REQUIRED_CAPTION = 243;
inline constexpr UINT IDS_FIRST_TIME_CONNECTING = 623;
inline constexpr UINT IDS_FIRST_TIME_FAILED = 624;
inline constexpr UINT IDS_LOST_AUDIO_DEVICE_LOST = 26296;

// Idempotent; also run when the library is loaded.
void RegisterFrameDialogsResources();
// The registered string, empty when there is none.
CString LoadFrameDialogsString(UINT id);
