#pragma once
// System-wide hot keys. A combination belongs to one registration among all
// processes of the user (a locked table under <root>/run/); another process,
// or another window, asking for it fails with ERROR_HOTKEY_ALREADY_REGISTERED.
// The combination, when typed, posts WM_HOTKEY (wParam id, lParam
// MAKELPARAM(modifiers, vk)) to the window or, without one, to the thread.

#include "platform/ui/ui_types.h"

#define MOD_ALT 0x0001u
#define MOD_CONTROL 0x0002u
#define MOD_SHIFT 0x0004u
#define MOD_WIN 0x0008u
#define MOD_NOREPEAT 0x4000u

BOOL RegisterHotKey(HWND window, int id, UINT modifiers, UINT virtualKey);
// FALSE with ERROR_HOTKEY_NOT_REGISTERED when (window, id) holds none.
BOOL UnregisterHotKey(HWND window, int id);
