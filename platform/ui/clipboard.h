#pragma once
// The clipboard, per process and text only: CF_UNICODETEXT, with CF_TEXT
// (UTF-8) made from it on request. Data are global memory blocks
// (platform/win32/global_memory.h) that the clipboard owns once set.

#include "platform/ui/ui_types.h"
#include "platform/win32/global_memory.h"

#define CF_TEXT 1
#define CF_UNICODETEXT 13

// FALSE with ERROR_ACCESS_DENIED while another thread has it open.
BOOL OpenClipboard(HWND owner);
BOOL CloseClipboard();
// Needs the clipboard open (else ERROR_CLIPBOARD_NOT_OPEN); the opener becomes the owner.
BOOL EmptyClipboard();
// Only CF_TEXT and CF_UNICODETEXT; the block's text is taken up to its NUL.
HANDLE SetClipboardData(UINT format, HANDLE data);
// A block the clipboard keeps owning; null when the format is absent.
HANDLE GetClipboardData(UINT format);
BOOL IsClipboardFormatAvailable(UINT format);
int CountClipboardFormats();
HWND GetClipboardOwner();
HWND GetOpenClipboardWindow();
