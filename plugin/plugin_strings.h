#pragma once
// The plug-in's string table.

#include "platform/win32/cstring.h"
#include "platform/win32/types.h"

inline constexpr UINT IDS_UPLOAD_AND_DECIDE_LATER = 8011;
inline constexpr UINT IDS_DEFAULT_LANGUAGE_CODE = 10329;
inline constexpr UINT IDS_UNABLE_TO_LAUNCH_BROWSER = 10334;

// Registers the table for module (null: the main program). Idempotent.
void RegisterPluginStrings(HINSTANCE module);

// The text of id from the current resource module (else the main program).
CString PluginString(UINT id);
