/*
 * Gives the numeric ids for the frame's and toolbar's texts, with one function that registers the
 * texts and one that loads a text by id. A new text needs both an id here and a row in the table
 * in frame_strings.cpp.
 */
#pragma once
// The frame's and the toolbar's texts.

#include "platform/win32/cstring.h"

// The numbers have gaps and follow no order, but no two are equal. Check both groups before adding
// one, since the id is the key of the text.
#define IDS_TIP_CAMERA 166
#define IDS_TIP_AUDIO 171
#define IDS_LOG_OUT 188
#define IDS_HOTKEYS_HINT 190
#define IDS_TIP_HELP 191
#define IDS_TIP_UPLOAD_LIST 192
#define IDS_TIP_UPDATE 193
#define IDS_LOG_IN 313
#define IDS_TIP_UPLOAD_MEDIA 320
#define IDS_BUTTON_UPLOAD_LIST 379
#define IDS_BUTTON_AUDIO 380
#define IDS_BUTTON_SETTINGS 381
#define IDS_BUTTON_CAMERA 382
#define IDS_BUTTON_UPLOAD_MEDIA 383
#define IDS_BUTTON_HELP 384
#define IDS_BUTTON_UPDATE 385
#define IDS_BUTTON_STATUS 387
#define IDS_TIP_STATUS 388

// The window title, the tray menu, the commands and closing.
#define IDS_TITLE_RECORDER 132
#define IDS_TRAY_HIDE_RECORDER 135
#define IDS_TRAY_SHOW_RECORDER 136
#define IDS_TRAY_RESUME 138
#define IDS_NO_CAMERAS_CAPTION 144
#define IDS_NO_CAMERAS_TEXT 147
#define IDS_TITLE_PORTABLE 179
#define IDS_TITLE_PORTABLE_REVIEW 180
#define IDS_DELETE_PRESENTATION_CAPTION 187
#define IDS_DELETE_PRESENTATION_TEXT 194
#define IDS_TITLE_REVIEW 195
#define IDS_TRAY_PAUSE 198
#define IDS_NOT_LOGGED_IN 205
#define IDS_STILL_RECORDING_TEXT 244
#define IDS_STILL_RECORDING_CAPTION 245
#define IDS_GUEST_SUFFIX 323
#define IDS_SELF_HOSTED 411
#define IDS_NO_AUDIO_DEVICE 20079
#define IDS_TIP_PAUSED 20076
#define IDS_TIP_RECORDING 20077

// Registered with the program's strings when the library loads.
void RegisterFrameStrings();
// Registers the table first if that has not happened yet, so callers need no set-up call.
CString LoadFrameString(UINT id);
