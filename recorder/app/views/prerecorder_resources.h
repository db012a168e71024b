#pragma once
// The start page's dialog template, strings and picture ids, registered with
// the module that links them.

#include "platform/win32/cstring.h"
#include "platform/win32/types.h"

inline constexpr UINT IDD_PRERECORDER_VIEW = 196;

// Controls of the template besides the details fields.
inline constexpr int IDC_DETAILS_GROUP = 1006;
inline constexpr int IDC_PREVIEW_GROUP = 1005;
inline constexpr int IDC_AUDIO_GROUP = 1015;
inline constexpr int IDC_MONITOR_SELECTOR = 1134;
inline constexpr int IDC_LEVEL_METER_PLACE = 1021;
inline constexpr int IDC_MICROPHONE_PICTURE = 20005;
inline constexpr int IDC_GAIN_BUTTON = 1140;
inline constexpr int IDC_VOLUME_SLIDER = 1050;
inline constexpr int IDC_TEST_BUTTON = 1132;
inline constexpr int IDC_RECORD_BUTTON = 1008;
// The level meter the audio controller makes over the placeholder.
inline constexpr UINT IDC_START_LEVEL_METER = 20242;

// The batch upload command.
inline constexpr UINT ID_UPLOAD_MEDIA = 32893;

inline constexpr UINT IDS_AUDIO_INPUT_LEVEL = 127;
inline constexpr UINT IDS_RECORDING_PREVIEW = 129;
inline constexpr UINT IDS_TIP_SELECT_DISPLAY = 130;
inline constexpr UINT IDS_PRESENTATION_DETAILS = 131;
inline constexpr UINT IDS_LOW_SPACE_WARNING = 210;
inline constexpr UINT IDS_LOW_DISK_SPACE = 212;
inline constexpr UINT IDS_TOO_LITTLE_SPACE = 213;
inline constexpr UINT IDS_TIP_RECORD = 241;
inline constexpr UINT IDS_TIP_TEST = 242;
inline constexpr UINT IDS_TIP_ENABLE_AUTO_ADJUST = 368;
inline constexpr UINT IDS_TIP_DISABLE_AUTO_ADJUST = 369;

// Button pictures (PNG): normal, hover, pressed; the normal one also stands
// for disabled.
inline constexpr UINT IDB_TEST_NORMAL = 416;
inline constexpr UINT IDB_TEST_HOVER = 420;
inline constexpr UINT IDB_TEST_PRESSED = 424;
inline constexpr UINT IDB_RECORD_NORMAL = 428;
inline constexpr UINT IDB_RECORD_HOVER = 432;
inline constexpr UINT IDB_RECORD_PRESSED = 436;
// The automatic gain switch: its disabled look, then off and on.
inline constexpr UINT IDB_GAIN_DISABLED = 361;
inline constexpr UINT IDB_GAIN_OFF_NORMAL = 362;
inline constexpr UINT IDB_GAIN_OFF_HOVER = 363;
inline constexpr UINT IDB_GAIN_OFF_PRESSED = 364;
inline constexpr UINT IDB_GAIN_ON_HOVER = 365;
inline constexpr UINT IDB_GAIN_ON_NORMAL = 366;
inline constexpr UINT IDB_GAIN_ON_PRESSED = 367;
// The microphone picture (bitmap).
inline constexpr const wchar_t* IDB_MICROPHONEPRE_PICT = L"IDB_MICROPHONEPRE_PICT";

// Idempotent; also run when the library is loaded.
void RegisterPrerecorderResources();
// The registered string, empty when there is none.
CString LoadPrerecorderString(UINT id);
