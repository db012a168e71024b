#pragma once
// The selectors' and overlays' dialog templates and strings, registered with
// the module that links them.

#include "platform/win32/cstring.h"
#include "platform/win32/types.h"

inline constexpr UINT IDD_SELECTION_DLG = 20096;
inline constexpr UINT IDD_SELECTOR_BACKGROUND = 668;
inline constexpr UINT IDD_OVERLAY_SELECTED = 20101;
inline constexpr UINT IDD_SELECTED_MINI_BOX = 20102;
inline constexpr UINT IDC_SELECTED_MINI_BOX_TEXT = 20103;

inline constexpr UINT IDS_SELECT_DISPLAY_TITLE = 605;
inline constexpr UINT IDS_SELECT_CAMERA_TITLE = 613;
inline constexpr UINT IDS_DO_NOT_RECORD_CAMERA = 614;
inline constexpr UINT IDS_CAMERA_IN_USE_MARK = 615;
inline constexpr UINT IDS_NO_PREVIEW_AVAILABLE = 616;
inline constexpr UINT IDS_SELECT_DISPLAY_TO_RECORD = 617;
inline constexpr UINT IDS_CAMERA_IN_USE_TEXT = 618;
inline constexpr UINT IDS_CAMERA_IN_USE_CAPTION = 619;
inline constexpr UINT IDS_LOADING = 620;

// PNG of the desktop image's placeholder picture.
inline constexpr UINT IDB_DESKTOP_PLACEHOLDER_PNG = 666;

// Idempotent; also run when the library is loaded.
void RegisterDialogsResources();
// The registered string, empty when there is none.
CString LoadDialogsString(UINT id);
