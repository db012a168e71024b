#pragma once
// Every name the system reports for a device follows by rule from devices.xml:
// bus paths, DirectShow device paths, Media Foundation links, crossbar and
// wave-in interface paths, endpoint ids, setup instance ids, class keys and
// sound-card indexes. Ids and hex fields are checked when the file is read,
// so no name of a device adds '#' or '\' to a path or key.

#include "platform/devices/model.h"

#include "platform/win32/guid.h"

#include <string>

namespace Devices {

// Interface classes, as they appear in paths (lower case, no braces).
inline constexpr const wchar_t* kCaptureClass = L"65e8773d-8f56-11d0-a3b9-00a0c9223196";
inline constexpr const wchar_t* kVideoClass = L"6994ad05-93ef-11d0-a3cc-00a0c9223196";
inline constexpr const wchar_t* kAudioClass = L"6994ad04-93ef-11d0-a3cc-00a0c9223196";
inline constexpr const wchar_t* kCameraClass = L"e5323777-f976-4f5b-9b55-b94699c46e44";
inline constexpr const wchar_t* kCrossbarClass = L"a799a801-a46d-11d0-a18c-00a02401dcd4";
inline constexpr const wchar_t* kUsbDeviceClass = L"a5dcbf10-6530-11d2-901f-00c04fb951ed";

// Name-based (SHA-1) GUID of text in this layer's namespace.
GUID NameGuid(const std::string& text);
// Lower case, without braces.
std::wstring GuidText(const GUID& guid);

// The bus path of a function: "usb#vid_f0f0&pid_0001&mi_00#7&1a2b3c4d&0&0000".
std::wstring BusPath(const Device& device, const Function& function);
// "\\?\" bus "#{" cls "}\global".
std::wstring InterfacePath(const std::wstring& bus, const wchar_t* cls);
// DirectShow DevicePath; empty for filter and vfw devices.
std::wstring DevicePath(const Device& device, const Function& function);
std::wstring MediaFoundationLink(const Device& device, const Function& function);
std::wstring CrossbarPath(const Device& device);
std::wstring WaveInInterface(const Device& device, const Function& function);
std::wstring EndpointId(const Device& device, const Function& function);
// Setup instance id: the bus path in upper case with '\' for '#'.
std::wstring InstanceId(const Device& device, const Function& function);
// A usb device's parent node: "USB\VID_F0F0&PID_0001\5A1B" and its interface path.
std::wstring UsbParentInstanceId(const Device& device);
std::wstring UsbParentInterface(const Device& device);
GUID SetupClass(const Function& function);
// The mixer's product name and a wave-in device's name, cut to 31 units.
std::wstring MixerName(const Device& card);
std::wstring WaveInName(const Function& function);
// DirectSound: the card's full name and this GUID.
GUID DirectSoundGuid(const Device& card);
// The function's video vendor and product ids, hashed when the file gives none.
std::string VendorId(const Device& device);
std::string ProductId(const Device& device);

} // namespace Devices
