#pragma once
// The setup API's device lists: every device node of the machine with its
// instance id and setup class. A list is a snapshot taken when it is made.

#include "platform/ui/ui_types.h"
#include "platform/win32/guid.h"
#include "platform/win32/types.h"

using HDEVINFO = void*;

struct SP_DEVINFO_DATA {
    DWORD cbSize;
    GUID ClassGuid;
    DWORD DevInst;
    ULONG_PTR Reserved;
};
using PSP_DEVINFO_DATA = SP_DEVINFO_DATA*;

#define DIGCF_DEFAULT 0x00000001u
#define DIGCF_PRESENT 0x00000002u
#define DIGCF_ALLCLASSES 0x00000004u
#define DIGCF_PROFILE 0x00000008u
#define DIGCF_DEVICEINTERFACE 0x00000010u

#define SPDRP_DEVICEDESC 0x00000000u
#define SPDRP_CLASS 0x00000007u
#define SPDRP_CLASSGUID 0x00000008u
#define SPDRP_FRIENDLYNAME 0x0000000Cu

// INVALID_HANDLE_VALUE with ERROR_INVALID_PARAMETER without a class or
// DIGCF_ALLCLASSES, or with DIGCF_DEVICEINTERFACE (not kept here).
HDEVINFO SetupDiGetClassDevsW(const GUID* classGuid, LPCWSTR enumerator, HWND parent, DWORD flags);
inline HDEVINFO SetupDiGetClassDevs(const GUID* classGuid, LPCWSTR enumerator, HWND parent, DWORD flags)
{
    return SetupDiGetClassDevsW(classGuid, enumerator, parent, flags);
}
// FALSE with ERROR_NO_MORE_ITEMS past the end.
BOOL SetupDiEnumDeviceInfo(HDEVINFO list, DWORD index, PSP_DEVINFO_DATA data);
// required gets the size in characters, NUL included; a short buffer fails with
// ERROR_INSUFFICIENT_BUFFER.
BOOL SetupDiGetDeviceInstanceIdW(HDEVINFO list, PSP_DEVINFO_DATA data, LPWSTR buffer, DWORD size, LPDWORD required);
inline BOOL SetupDiGetDeviceInstanceId(HDEVINFO list, PSP_DEVINFO_DATA data, LPWSTR buffer, DWORD size,
                                       LPDWORD required)
{
    return SetupDiGetDeviceInstanceIdW(list, data, buffer, size, required);
}
// SPDRP_CLASSGUID ("{...}"), SPDRP_CLASS, SPDRP_DEVICEDESC and
// SPDRP_FRIENDLYNAME as REG_SZ; sizes in bytes. ERROR_INVALID_DATA for a
// property the device lacks.
BOOL SetupDiGetDeviceRegistryPropertyW(HDEVINFO list, PSP_DEVINFO_DATA data, DWORD property, LPDWORD type,
                                       LPBYTE buffer, DWORD size, LPDWORD required);
inline BOOL SetupDiGetDeviceRegistryProperty(HDEVINFO list, PSP_DEVINFO_DATA data, DWORD property, LPDWORD type,
                                             LPBYTE buffer, DWORD size, LPDWORD required)
{
    return SetupDiGetDeviceRegistryPropertyW(list, data, property, type, buffer, size, required);
}
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO list);
