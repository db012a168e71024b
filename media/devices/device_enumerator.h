#pragma once
// Lists of the capture devices present on the machine, through the system
// device enumerator's categories or through Media Foundation's capture
// sources, and the factory that picks one kind by Windows version and switch.
// Enumerators keep no device list between calls.

#include "media/devices/system_device.h"

#include "platform/win32/guid.h"
#include "platform/win32/sync.h"

#include <mutex>

struct IDeviceEnumerator {
    virtual ~IDeviceEnumerator() = default;
    // Display names filled in; with expand, video records replaced by their
    // crossbar routes. True when route discovery failed for some device.
    virtual bool PostProcess(DunveyDsUtils::DeviceVector& devices, bool expandCrossbars) = 0;
    // Appends the audio capture devices; videos (none: listed here) adds the
    // video records that deliver sound.
    virtual bool GetAudioDevices(DunveyDsUtils::DeviceVector& out, const DunveyDsUtils::DeviceVector* videos) = 0;
    virtual bool GetVideoDevices(DunveyDsUtils::DeviceVector& out, bool fillDisplayNames, bool keepHdv,
                                 bool dropUnusable, bool dropGeneric, bool skipProbing) = 0;
    // Empties out first. Kind 0 video, 1 audio (2 both with Media Foundation).
    virtual bool GetDevicesOfKind(DunveyDsUtils::DeviceVector& out, int kind, bool flag1, bool flag2) = 0;
};

class CDeviceEnumeratorDirectShow : public IDeviceEnumerator {
public:
    bool PostProcess(DunveyDsUtils::DeviceVector& devices, bool expandCrossbars) override;
    bool GetAudioDevices(DunveyDsUtils::DeviceVector& out, const DunveyDsUtils::DeviceVector* videos) override;
    bool GetVideoDevices(DunveyDsUtils::DeviceVector& out, bool fillDisplayNames, bool keepHdv, bool dropUnusable,
                         bool dropGeneric, bool skipProbing) override;
    // flag1: read the imaging class registry's names; flag2: skip probing.
    bool GetDevicesOfKind(DunveyDsUtils::DeviceVector& out, int kind, bool readClassRegistry,
                          bool skipProbing) override;
    // Appends the devices of one category; true when out is not empty (or
    // the category is empty).
    virtual bool EnumerateCategory(DunveyDsUtils::DeviceVector& out, REFCLSID category, bool readClassRegistry,
                                   bool skipProbing);

private:
    // Whether no other thread is inside; left again at once.
    bool NotBusy();

    CCriticalSection m_lock;
};

class CDeviceEnumeratorMediaFoundation : public IDeviceEnumerator {
public:
    bool PostProcess(DunveyDsUtils::DeviceVector& devices, bool expandCrossbars) override;
    bool GetAudioDevices(DunveyDsUtils::DeviceVector& out, const DunveyDsUtils::DeviceVector* videos) override;
    bool GetVideoDevices(DunveyDsUtils::DeviceVector& out, bool fillDisplayNames, bool keepHdv, bool dropUnusable,
                         bool dropGeneric, bool skipProbing) override;
    // flag1: fill display names; flag2: skip probing.
    bool GetDevicesOfKind(DunveyDsUtils::DeviceVector& out, int kind, bool fillDisplayNames,
                          bool skipProbing) override;

private:
    std::mutex m_mutex;
};

// Media Foundation when (Windows newer than 7) differs from useOtherKind and
// the switch AllowMfDeviceDiscovery is on, else DirectShow; null when out of
// memory. The caller deletes it.
IDeviceEnumerator* CreateDeviceEnumerator(bool useOtherKind);

// The DirectShow devices of the category whose device path equals
// interfaceName ignoring case, probed; true when one was appended.
bool GetDevicesForInterface(DunveyDsUtils::DeviceArray& out, const CString& interfaceName, bool audio);

// A record named "USB Video Device" (ignoring case) that is neither a DV
// camcorder nor a video device with its own sound.
bool IsGenericUsbCamera(const DunveyDsUtils::CSystemDevice& device);

// A camera's Media Foundation link as its DirectShow device path: the first
// camera interface class in it becomes the capture interface class.
CString DevicePathFromCameraLink(const CString& link);
