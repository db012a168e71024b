#pragma once
// The recording page's dialog template, strings and picture ids, registered
// with the module that links them.

#include "platform/win32/cstring.h"
#include "platform/win32/types.h"

inline constexpr UINT IDD_PERSISTENT_RECORDER_VIEW = 20020;

inline constexpr int IDC_ELAPSED_TIME = 20107;
inline constexpr int IDC_PAUSE_BUTTON = 20008;
inline constexpr int IDC_STOP_BUTTON = 20009;
inline constexpr int IDC_RECORDING_METER_PLACE = 20012;
inline constexpr int IDC_RECORDING_SLIDER = 20006;
inline constexpr int IDC_RECORDING_MICROPHONE = 20005;
inline constexpr int IDC_MICROPHONE_GAIN_ON = 26289;
inline constexpr int IDC_MICROPHONE_GAIN_OFF = 26290;
inline constexpr int IDC_DRIVE_PICTURE = 2107;
inline constexpr int IDC_REMOVABLE_DRIVE_PICTURE = 2108;
inline constexpr int IDC_FREE_SPACE_PLACE = 20080;
inline constexpr int IDC_FREE_SPACE_TEXT = 20081;
// The level meter over its placeholder, and the free-space gauge.
inline constexpr UINT IDC_RECORDING_LEVEL_METER = 20242;
inline constexpr UINT IDC_FREE_SPACE_GAUGE = 5;

inline constexpr UINT IDS_STOPPED = 20056;
inline constexpr UINT IDS_RESUME = 20093;
inline constexpr UINT IDS_PAUSE = 20094;
inline constexpr UINT IDS_TITLE_PAUSED = 20105;
inline constexpr UINT IDS_TITLE_RECORDING = 20106;
// Texts of the page without a number elsewhere.
inline constexpr UINT IDS_CANNOT_PAUSE_DURING_TEST = 20095;
inline constexpr UINT IDS_STOP = 20097;
inline constexpr UINT IDS_VOLUME = 20098;
inline constexpr UINT IDS_GB_FREE = 20099;
inline constexpr UINT IDS_DEVICE_UNAVAILABLE = 20100;

// Button pictures (PNG): disabled, normal, hover, pressed.
inline constexpr UINT IDB_PAUSE_DISABLED = 20025;
inline constexpr UINT IDB_PAUSE_HOVER = 20026;
inline constexpr UINT IDB_PAUSE_NORMAL = 20027;
inline constexpr UINT IDB_PAUSE_PRESSED = 20028;
inline constexpr UINT IDB_RESUME_DISABLED = 20029;
inline constexpr UINT IDB_RESUME_HOVER = 20030;
inline constexpr UINT IDB_RESUME_NORMAL = 20031;
inline constexpr UINT IDB_RESUME_PRESSED = 20033;
inline constexpr UINT IDB_STOP_DISABLED = 20034;
inline constexpr UINT IDB_STOP_HOVER = 20035;
inline constexpr UINT IDB_STOP_NORMAL = 20036;
inline constexpr UINT IDB_STOP_PRESSED = 20037;
// Bitmaps of the pictures.
inline constexpr const wchar_t* IDB_MICROPHONE_PICT = L"IDB_MICROPHONE_PICT";
inline constexpr const wchar_t* IDB_MICROPHONE_AGC_ON = L"IDB_MICROPHONE_AGC_ON";
inline constexpr const wchar_t* IDB_MICROPHONE_AGC_OFF = L"IDB_MICROPHONE_AGC_OFF";
inline constexpr UINT IDB_REMOVABLE_DRIVE = 664;
inline constexpr UINT IDB_DRIVE = 665;

// Idempotent; also run when the library is loaded.
void RegisterPersistentRecorderResources();
// The registered string, empty when there is none.
CString LoadPersistentRecorderString(UINT id);
