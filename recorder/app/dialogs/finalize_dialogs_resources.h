/*
 * Gives the progress dialog and the title dialogs one set of ids for their templates, controls and
 * strings, with one call that registers the resources and another that loads a string by its id.
 */
#pragma once
// Templates and strings of the finalize-progress and title dialogs.

#include "platform/win32/cstring.h"
#include "platform/win32/types.h"

inline constexpr UINT IDD_FINALIZE_PROGRESS = 255;
inline constexpr UINT IDD_SET_PRESENTER_AND_TITLE = 409;
inline constexpr UINT IDD_SET_PROFILE_AND_TITLE = 308;

inline constexpr int IDC_FINALIZE_PROGRESS_BAR = 1099;
inline constexpr int IDC_FINALIZE_PROGRESS_TEXT = 1100;
inline constexpr int IDC_TITLE_DIALOG_PROMPT = 1201;

inline constexpr UINT IDS_FINALIZING_RECORDING = 170;
inline constexpr UINT IDS_ENTER_TITLE_PROMPT = 175;
inline constexpr UINT IDS_ENTER_A_TITLE = 219;
inline constexpr UINT IDS_TITLE_REQUIRED = 220;
inline constexpr UINT IDS_CHOOSE_A_PROFILE = 221;
inline constexpr UINT IDS_ENTER_TITLE_CAPTION = 229;
inline constexpr UINT IDS_PROFILE_REQUIRED = 243;
inline constexpr UINT IDS_ENTER_A_PRESENTER = 247;
inline constexpr UINT IDS_PRESENTER_REQUIRED = 248;

inline constexpr UINT IDI_RECORDER_SMALL = 128;

// The progress dialog calls this while it works out the template id for its base class, so the
// template is registered before CDialog is constructed.
void RegisterFinalizeDialogsResources();
CString LoadFinalizeDialogsString(UINT id);
