#pragma once
// The frame's and the toolbar's texts.

#include "platform/win32/cstring.h"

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

// Registered with the program's strings when the library loads.
void RegisterFrameStrings();
CString LoadFrameString(UINT id);
