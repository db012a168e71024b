#pragma once
// Keyboard accelerator tables: compiled into a module as RT_ACCELERATOR
// resources (Ui::AcceleratorResource) or made at run time, and
// TranslateAccelerator, which turns a matching key message into WM_COMMAND
// (HIWORD(wParam) 1) sent to a window.
//
// The resource is the table as Windows stores it: 8-byte entries of flags,
// key, command and padding, the last one flagged 0x80.

#include "platform/ui/ui_types.h"
#include "platform/win32/types.h"

#include <initializer_list>
#include <vector>

struct HACCEL__;
using HACCEL = HACCEL__*;

// ACCEL flags: a virtual-key entry (else a character) and its modifiers.
#define FVIRTKEY 0x01
#define FNOINVERT 0x02
#define FSHIFT 0x04
#define FCONTROL 0x08
#define FALT 0x10

struct ACCEL {
    BYTE fVirt;
    WORD key;
    WORD cmd;
};
using LPACCEL = ACCEL*;

// Null with ERROR_RESOURCE_NAME_NOT_FOUND when the module has no such table.
// A table loaded twice is the same handle; it lives as long as the process.
HACCEL LoadAcceleratorsW(HINSTANCE module, LPCWSTR name);
inline HACCEL LoadAccelerators(HINSTANCE module, LPCWSTR name) { return LoadAcceleratorsW(module, name); }
HACCEL CreateAcceleratorTableW(const ACCEL* entries, int count);
inline HACCEL CreateAcceleratorTable(const ACCEL* entries, int count) { return CreateAcceleratorTableW(entries, count); }
// Only tables made by CreateAcceleratorTable are freed.
BOOL DestroyAcceleratorTable(HACCEL table);
// The entries (all of them with a null or too small buffer); 0 for an unknown table.
int CopyAcceleratorTableW(HACCEL table, ACCEL* entries, int count);
inline int CopyAcceleratorTable(HACCEL table, ACCEL* entries, int count)
{
    return CopyAcceleratorTableW(table, entries, count);
}
// WM_KEYDOWN / WM_SYSKEYDOWN match virtual-key entries with exactly their
// modifiers (GetKeyState of Shift, Control and Alt); WM_CHAR / WM_SYSCHAR
// match character entries (Alt for WM_SYSCHAR). The first match sends
// WM_COMMAND to window and gives TRUE.
int TranslateAcceleratorW(HWND window, HACCEL table, const MSG* message);
inline int TranslateAccelerator(HWND window, HACCEL table, const MSG* message)
{
    return TranslateAcceleratorW(window, table, message);
}

namespace Ui {

// A static object of this type compiles a table into the module that holds
// it, under the id, for LoadAccelerators(module, MAKEINTRESOURCE(id)).
class AcceleratorResource {
public:
    AcceleratorResource(UINT id, std::initializer_list<ACCEL> entries);
    AcceleratorResource(const AcceleratorResource&) = delete;
    AcceleratorResource& operator=(const AcceleratorResource&) = delete;

private:
    std::vector<unsigned char> m_bytes;
};

} // namespace Ui
