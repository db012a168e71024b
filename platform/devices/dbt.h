#pragma once
// Device-change notification: the broadcast structures WM_DEVICECHANGE
// carries and the registration of windows for device-interface notices.

#include "platform/ui/ui_types.h"
#include "platform/win32/guid.h"
#include "platform/win32/types.h"

#define DBT_DEVNODES_CHANGED 0x0007u
#define DBT_DEVICEARRIVAL 0x8000u
#define DBT_DEVICEREMOVECOMPLETE 0x8004u
#define DBT_DEVTYP_DEVICEINTERFACE 0x00000005u

#define DEVICE_NOTIFY_WINDOW_HANDLE 0x00000000u
#define DEVICE_NOTIFY_ALL_INTERFACE_CLASSES 0x00000004u

struct DEV_BROADCAST_HDR {
    DWORD dbch_size;
    DWORD dbch_devicetype;
    DWORD dbch_reserved;
};
using PDEV_BROADCAST_HDR = DEV_BROADCAST_HDR*;

// dbcc_size counts the whole block, name and its NUL included.
struct DEV_BROADCAST_DEVICEINTERFACE_W {
    DWORD dbcc_size;
    DWORD dbcc_devicetype;
    DWORD dbcc_reserved;
    GUID dbcc_classguid;
    wchar_t dbcc_name[1];
};
using PDEV_BROADCAST_DEVICEINTERFACE_W = DEV_BROADCAST_DEVICEINTERFACE_W*;
using DEV_BROADCAST_DEVICEINTERFACE = DEV_BROADCAST_DEVICEINTERFACE_W;

using HDEVNOTIFY = void*;

// recipient is a window (DEVICE_NOTIFY_WINDOW_HANDLE); filter a
// DEV_BROADCAST_DEVICEINTERFACE_W naming one class, or any class with
// DEVICE_NOTIFY_ALL_INTERFACE_CLASSES. Null with ERROR_INVALID_PARAMETER for a
// short dbcc_size or another device type, ERROR_INVALID_WINDOW_HANDLE for a
// window that is not there.
HDEVNOTIFY RegisterDeviceNotificationW(HANDLE recipient, LPVOID filter, DWORD flags);
inline HDEVNOTIFY RegisterDeviceNotification(HANDLE recipient, LPVOID filter, DWORD flags)
{
    return RegisterDeviceNotificationW(recipient, filter, flags);
}
// No notice reaches the window once this returns.
BOOL UnregisterDeviceNotification(HDEVNOTIFY handle);
