/*
 * Derives the names and GUIDs under which a device is reported, from nothing but the fields of its
 * Device and Function, so equal input gives equal names and no state is kept. BusPath is the root
 * of most results: InterfacePath wraps it with a class GUID for the various interface paths, and
 * InstanceId recases it. Where a device lacks a vendor id, product id, serial or instance, digits
 * of a name-based GUID of its id stand in.
 */
#include "platform/devices/identities.h"

#include "platform/mmtypes/device_guids.h"
#include "platform/win32/text.h"

#include <uuid/uuid.h>

#include <cwctype>

namespace Devices {
namespace {

// The namespace of this layer's name-based GUIDs.
constexpr uuid_t kNamespace = {0x3f, 0x1c, 0x2a, 0x7e, 0x5d, 0x44, 0x4b, 0x8e,
                               0x9a, 0x61, 0x0c, 0x2f, 0x7d, 0x9e, 0x4b, 0x10};

std::wstring Widen(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

std::wstring Upper(std::wstring text)
{
    for (wchar_t& c : text)
        c = static_cast<wchar_t>(std::towupper(c));
    return text;
}

// The limit counts UTF-16 units, not wchar_t: where wchar_t has 32 bits, a character above 0xFFFF
// counts two. If 30 units are used and such a character follows, the result stops at 30 units
// instead of keeping half a pair.
std::wstring Cut31(const std::wstring& name)
{
    std::wstring out;
    std::size_t units = 0;
    for (wchar_t c : name) {
        const std::size_t n = c > 0xFFFF ? 2 : 1;
        if (units + n > 31)
            break;
        units += n;
        out += c;
    }
    return out;
}

// 8 hex digits of the id's name GUID, from offset.
std::string HashHex(const std::string& id, std::size_t offset, std::size_t count)
{
    // Without its dashes the GUID text has 32 digits. Callers take 0-7 for the instance, 8-11 for
    // the vendor and 12-15 for the product, so the parts do not overlap. Digit 12 is the version
    // of a SHA-1 UUID, so a hashed product id starts with 5.
    const std::wstring text = GuidText(NameGuid(id));
    std::string hex;
    for (wchar_t c : text)
        if (c != L'-')
            hex += static_cast<char>(c);
    return hex.substr(offset, count);
}

std::wstring Instance(const Device& device, const std::string& mi)
{
    // An instance from the file is used as it stands. Otherwise mi ends the derived one: "03"
    // gives "&0&0003", and an empty mi leaves "&0&00".
    if (!device.inst.empty())
        return Widen(device.inst);
    return Widen("7&" + HashHex(device.id, 0, 8) + "&0&00" + mi);
}

} // namespace

GUID NameGuid(const std::string& text)
{
    uuid_t out;
    uuid_generate_sha1(out, kNamespace, text.data(), text.size());
    GUID g{};
    // UUID bytes come most significant first, while Data1 to Data3 are integers in host order.
    // Shifting them together keeps the printed GUID equal to the UUID's usual text: bytes 12 34 56
    // 78 give 0x12345678.
    g.Data1 = (static_cast<DWORD>(out[0]) << 24) | (static_cast<DWORD>(out[1]) << 16) |
              (static_cast<DWORD>(out[2]) << 8) | out[3];
    g.Data2 = static_cast<WORD>((out[4] << 8) | out[5]);
    g.Data3 = static_cast<WORD>((out[6] << 8) | out[7]);
    for (int i = 0; i < 8; ++i)
        g.Data4[i] = out[8 + i];
    return g;
}

std::wstring GuidText(const GUID& guid)
{
    wchar_t buffer[40];
    // The braced text takes 38 characters and a terminator, which fits in 40. Starting at buffer +
    // 1 and taking 36 drops both braces.
    StringFromGUID2(guid, buffer, 40);
    std::wstring text(buffer + 1, 36);
    for (wchar_t& c : text)
        c = static_cast<wchar_t>(std::towlower(c));
    return text;
}

std::string VendorId(const Device& device) { return device.vid.empty() ? HashHex(device.id, 8, 4) : device.vid; }
std::string ProductId(const Device& device) { return device.pid.empty() ? HashHex(device.id, 12, 4) : device.pid; }

// Each path made here has two '#', one before and one after the hardware part, provided the
// instance holds none. Cards, loopbacks and monitors have no bus path and get an empty string.
std::wstring BusPath(const Device& device, const Function& function)
{
    const std::wstring v = Widen(VendorId(device));
    const std::wstring p = Widen(ProductId(device));
    const std::wstring inst = Instance(device, function.mi);
    switch (device.kind) {
    case Kind::Usb:
        return L"usb#vid_" + v + L"&pid_" + p + L"&mi_" + Widen(function.mi) + L"#" + inst;
    case Kind::Dv:
    case Kind::Hdv:
        return L"avc#vid_" + v + L"&pid_" + p + L"#" + inst;
    case Kind::Analog:
        return L"pci#ven_" + v + L"&dev_" + p + L"#" + inst;
    case Kind::Filter:
    case Kind::Vfw:
        return L"root#image#" + inst;
    default:
        return L"";
    }
}

std::wstring InterfacePath(const std::wstring& bus, const wchar_t* cls)
{
    return L"\\\\?\\" + bus + L"#{" + cls + L"}\\global";
}

std::wstring DevicePath(const Device& device, const Function& function)
{
    if (device.kind == Kind::Filter || device.kind == Kind::Vfw)
        return L"";
    return InterfacePath(BusPath(device, function), kCaptureClass);
}

std::wstring MediaFoundationLink(const Device& device, const Function& function)
{
    if (function.medium != Medium::Video || device.kind == Kind::Filter || device.kind == Kind::Vfw)
        return L"";
    return InterfacePath(BusPath(device, function), kCameraClass);
}

std::wstring CrossbarPath(const Device& device)
{
    if (device.kind != Kind::Analog || device.functions.empty())
        return L"";
    return InterfacePath(BusPath(device, device.functions.front()), kCrossbarClass);
}

std::wstring WaveInInterface(const Device& device, const Function& function)
{
    if (function.medium != Medium::Audio)
        return L"";
    return InterfacePath(BusPath(device, function), kAudioClass);
}

std::wstring EndpointId(const Device& device, const Function& function)
{
    if (function.medium != Medium::Audio)
        return L"";
    // Hashing the id together with mi, as in "a:03", gives two microphones of one device different
    // endpoints. An id cannot hold ':', so the hashed text differs from that of a bare id.
    return L"{0.0.1.00000000}.{" + GuidText(NameGuid(device.id + ":" + function.mi)) + L"}";
}

std::wstring InstanceId(const Device& device, const Function& function)
{
    std::wstring id = Upper(BusPath(device, function));
    for (wchar_t& c : id)
        if (c == L'#')
            c = L'\\';
    return id;
}

std::wstring UsbParentInstanceId(const Device& device)
{
    // "#usb" cannot occur in an id, so this hash input differs from the one behind the instance
    // digits. UsbParentInterface derives its serial in the same way, and the two must change
    // together.
    const std::string serial = device.serial.empty() ? HashHex(device.id + "#usb", 0, 8) : device.serial;
    return Upper(L"USB\\VID_" + Widen(VendorId(device)) + L"&PID_" + Widen(ProductId(device)) + L"\\" + Widen(serial));
}

std::wstring UsbParentInterface(const Device& device)
{
    const std::string serial = device.serial.empty() ? HashHex(device.id + "#usb", 0, 8) : device.serial;
    std::wstring lower = Widen(serial);
    for (wchar_t& c : lower)
        c = static_cast<wchar_t>(std::towlower(c));
    // This path has no "\global" ending, so it is put together here and not by InterfacePath.
    return L"\\\\?\\usb#vid_" + Widen(VendorId(device)) + L"&pid_" + Widen(ProductId(device)) + L"#" + lower + L"#{" +
           kUsbDeviceClass + L"}";
}

GUID SetupClass(const Function& function)
{
    return function.medium == Medium::Video ? GUID_DEVCLASS_IMAGE : GUID_DEVCLASS_MEDIA;
}

std::wstring MixerName(const Device& card) { return Cut31(card.product.empty() ? card.name : card.product); }
std::wstring WaveInName(const Function& function) { return Cut31(function.name); }
GUID DirectSoundGuid(const Device& card) { return NameGuid(card.id); }

} // namespace Devices
