/*
 * Gives the numbers that tie the post-recording page's template and texts to the code using them.
 * The template and string table are registered under these numbers, and the page finds its
 * controls and messages by the same ones, so a changed value reaches both sides through this
 * header.
 */
#pragma once
// The post-recording page's dialog template, control identifiers and strings.

#include "platform/win32/cstring.h"
#include "platform/win32/types.h"

inline constexpr UINT IDD_POST_RECORDER = 147;
// The template's size in dialog units.
inline constexpr int kPostRecorderWidthDlu = 320;
// The preview and the template take their width from the constant above. The lowest buttons end at
// 324 + 20 = 344, which leaves 6 units below them.
inline constexpr int kPostRecorderHeightDlu = 350;

inline constexpr int IDC_POST_PREVIEW = 1078;
// A trackbar in the template that reserves the strip under the preview.
inline constexpr int IDC_POST_TRIM_PLACEHOLDER = 1018;
inline constexpr int IDC_POST_PLAY_PAUSE = 1129;
inline constexpr int IDC_POST_SKIP_BACK = 1024;
inline constexpr int IDC_POST_SKIP_FORWARD = 1026;
// This button and the next two are hidden at first; OnTrimming shows them and OnTrimReset hides
// them again.
inline constexpr int IDC_POST_TRIM_START = 1104;
inline constexpr int IDC_POST_TRIM_RESET = 1105;
inline constexpr int IDC_POST_TRIM_END = 1106;
inline constexpr int IDC_POST_TRIMMING = 1079;
inline constexpr int IDC_POST_VOLUME_PICTURE = 1066;
inline constexpr int IDC_POST_VOLUME_SLIDER = 1065;
inline constexpr int IDC_POST_DETAILS_GROUP = 1056;
// Created hidden, unlike the Submit and Discard buttons, which use IDOK and IDCANCEL and so have
// no number here.
inline constexpr int IDC_POST_CLOSE = 1045;

inline constexpr UINT IDS_POST_DETAILS_TITLE = 131;
inline constexpr UINT IDS_POST_NO_CAMERA_SELECTED = 139;
inline constexpr UINT IDS_POST_CLOSE = 146;
inline constexpr UINT IDS_POST_TIP_TRIMMING = 154;
inline constexpr UINT IDS_POST_TIP_END = 155;
inline constexpr UINT IDS_POST_TIP_RESET = 156;
inline constexpr UINT IDS_POST_TIP_START = 157;
inline constexpr UINT IDS_POST_TIP_PLAY = 158;
inline constexpr UINT IDS_POST_TIP_BACK = 159;
inline constexpr UINT IDS_POST_TIP_FORWARD = 160;
inline constexpr UINT IDS_POST_TIP_PAUSE = 161;
inline constexpr UINT IDS_POST_SAVE = 165;
inline constexpr UINT IDS_POST_TIP_SUBMIT = 167;
inline constexpr UINT IDS_POST_TIP_SAVE = 168;
inline constexpr UINT IDS_POST_TIP_DISCARD = 169;
inline constexpr UINT IDS_POST_PARTIAL_TEXT = 215;
inline constexpr UINT IDS_POST_PARTIAL_CAPTION = 217;
inline constexpr UINT IDS_POST_SUBMIT = 410;
// Submitting, saving to the portable drive and discarding.
inline constexpr UINT IDS_POST_COPYING_TO_PORTABLE = 163;
inline constexpr UINT IDS_POST_DRIVE_REMOVED = 164;
inline constexpr UINT IDS_POST_DELETE_CAPTION = 187;
inline constexpr UINT IDS_POST_DELETE_TEXT = 194;
inline constexpr UINT IDS_POST_TRIM_OVER_HALF = 218;
inline constexpr UINT IDS_POST_PORTABLE_SAVE_FAILED_TEXT = 251;
inline constexpr UINT IDS_POST_PORTABLE_SAVE_FAILED_CAPTION = 252;
inline constexpr UINT IDS_POST_TRIM_CUTS_ALL = 347;
// %s: the folder the recordings are written to.
inline constexpr UINT IDS_POST_SUBMIT_FAILED = 606;
// The recording's files give no timeline.
inline constexpr UINT IDS_POST_NO_TIMELINE_TEXT = 20171;
inline constexpr UINT IDS_POST_NO_TIMELINE_CAPTION = 20172;

// The round buttons' icons and the playback buttons' pictures.
inline constexpr UINT IDB_POST_SUBMIT_ICON = 319;
inline constexpr UINT IDB_POST_SAVE_ICON = 162;
inline constexpr UINT IDB_POST_DISCARD_ICON = 309;
inline constexpr UINT IDB_POST_TRIMMING_ICON = 310;
inline constexpr UINT IDB_POST_TRIMMING_ICON_DISABLED = 317;

void RegisterPostRecorderResources();
// Registers the resources itself when needed, so callers need no earlier set-up.
CString LoadPostRecorderString(UINT id);
