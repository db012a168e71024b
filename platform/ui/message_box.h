#pragma once
// Message boxes on any thread, with or without an owner. The box is a real
// window running a modal loop (its owner disabled meanwhile, sends served).
// Answers come from the test API's responder when one is set; a service
// (Ui::SetServiceMode) or, with no one to ask on the headless display, any box
// without a responder is logged and answers its default button.

#include "platform/ui/ui_types.h"

#define MB_OK 0x00000000u
#define MB_OKCANCEL 0x00000001u
#define MB_ABORTRETRYIGNORE 0x00000002u
#define MB_YESNOCANCEL 0x00000003u
#define MB_YESNO 0x00000004u
#define MB_RETRYCANCEL 0x00000005u
#define MB_CANCELTRYCONTINUE 0x00000006u
#define MB_ICONHAND 0x00000010u
#define MB_ICONSTOP MB_ICONHAND
#define MB_ICONERROR MB_ICONHAND
#define MB_ICONQUESTION 0x00000020u
#define MB_ICONEXCLAMATION 0x00000030u
#define MB_ICONWARNING MB_ICONEXCLAMATION
#define MB_ICONASTERISK 0x00000040u
#define MB_ICONINFORMATION MB_ICONASTERISK
#define MB_USERICON 0x00000080u
#define MB_DEFBUTTON1 0x00000000u
#define MB_DEFBUTTON2 0x00000100u
#define MB_DEFBUTTON3 0x00000200u
#define MB_DEFBUTTON4 0x00000300u
#define MB_APPLMODAL 0x00000000u
#define MB_SYSTEMMODAL 0x00001000u
#define MB_TASKMODAL 0x00002000u
#define MB_HELP 0x00004000u
#define MB_NOFOCUS 0x00008000u
#define MB_SETFOREGROUND 0x00010000u
#define MB_DEFAULT_DESKTOP_ONLY 0x00020000u
#define MB_TOPMOST 0x00040000u
#define MB_RIGHT 0x00080000u
#define MB_RTLREADING 0x00100000u
#define MB_SERVICE_NOTIFICATION 0x00200000u
#define MB_TYPEMASK 0x0000000Fu
#define MB_ICONMASK 0x000000F0u
#define MB_DEFMASK 0x00000F00u
#define MB_MODEMASK 0x00003000u
#define MB_MISCMASK 0x0000C000u

// The button chosen (IDOK, IDCANCEL, ...); 0 with ERROR_INVALID_PARAMETER for
// an unknown type or an owner that is no window. caption null: "Error".
// Escape answers IDCANCEL where the box has a Cancel button (or only OK).
int MessageBox(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);
inline int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type)
{
    return MessageBox(owner, text, caption, type);
}
int MessageBoxEx(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type, WORD languageId);
inline int MessageBoxExW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type, WORD languageId)
{
    return MessageBoxEx(owner, text, caption, type, languageId);
}
BOOL MessageBeep(UINT type);

namespace Ui {
// Whether this process runs as a service: its boxes never wait for anyone.
void SetServiceMode(bool service);
bool IsServiceMode();
// The buttons of a box type in order, with their ids; empty for an unknown type.
int MessageBoxButtons(UINT type, int* ids /* at least 4 */);
} // namespace Ui
