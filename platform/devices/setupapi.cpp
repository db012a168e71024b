/*
 * Builds lists of device nodes from the current machine and answers setup API queries about them.
 * SetupDiGetClassDevsW filters the machine's devices into a vector and stores it in a process-wide
 * table, whose key is returned as the handle. SetupDiEnumDeviceInfo turns an index into a DevInst,
 * and the two property calls use that number to find the same node again. Since nodes are copied
 * into the table, later plugging or unplugging leaves an existing list alone. A list stays in the
 * table until SetupDiDestroyDeviceInfoList removes it, and a mutex guards each access.
 */
#include "platform/devices/setupapi.h"

#include "platform/devices/devices.h"
#include "platform/devices/identities.h"
#include "platform/win32/errors.h"
#include "platform/win32/registry.h"

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr GUID kUsbClass = Win32::MakeGuid("36FC9E60-C465-11CF-8056-444553540000");

// What the queries can report of one device node, held by value so that it does not depend on the
// machine after the list is made.
struct Node {
    std::wstring instanceId;
    GUID cls;
    std::wstring className;
    std::wstring description;
};

class Lists {
public:
    static Lists& Get()
    {
        static Lists lists;
        return lists;
    }
    HDEVINFO Add(std::vector<Node> nodes)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Handles are plain numbers, not pointers: 0x7000, then 0x7010, and so on. They are not
        // handed out again, so a destroyed handle is not mistaken for a newer list.
        const std::uintptr_t value = m_next;
        m_next += 16;
        m_lists.emplace(value, std::move(nodes));
        return reinterpret_cast<HDEVINFO>(value);
    }
    // False has two meanings, told apart by known: the list does not exist, or the index is past
    // its end. The node is copied under the lock, so removing the list afterwards does not affect
    // the caller.
    bool Find(HDEVINFO list, DWORD index, Node& node, bool& known)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_lists.find(reinterpret_cast<std::uintptr_t>(list));
        known = it != m_lists.end();
        if (!known || index >= it->second.size())
            return false;
        node = it->second[index];
        return true;
    }
    bool Remove(HDEVINFO list)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // False for a handle that is not in the table, including one already removed.
        return m_lists.erase(reinterpret_cast<std::uintptr_t>(list)) != 0;
    }

private:
    std::mutex m_mutex;
    std::map<std::uintptr_t, std::vector<Node>> m_lists;
    std::uintptr_t m_next = 0x7000;
};

std::wstring Braced(const GUID& g)
{
    // A braced GUID is 38 characters and a NUL, 39 in all, which fits.
    wchar_t buffer[40];
    StringFromGUID2(g, buffer, 40);
    return buffer;
}

// The node a devinfo data names: its DevInst counts from 1 in the list.
bool Lookup(HDEVINFO list, PSP_DEVINFO_DATA data, Node& node)
{
    bool known = false;
    // DevInst 0 is turned away here because subtracting 1 from it below would wrap to the largest
    // DWORD.
    if (!data || data->cbSize != sizeof(SP_DEVINFO_DATA) || data->DevInst == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (!Lists::Get().Find(list, data->DevInst - 1, node, known)) {
        SetLastError(known ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return false;
    }
    return true;
}

// Sizes are in characters with the NUL. The needed size is written before the buffer is checked,
// so a call with a null buffer fails but still tells how much to allocate.
BOOL CopyOut(const std::wstring& text, LPWSTR buffer, DWORD size, LPDWORD required)
{
    const DWORD need = static_cast<DWORD>(text.size() + 1);
    if (required)
        *required = need;
    if (!buffer || size < need) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(buffer, text.c_str(), need * sizeof(wchar_t));
    return TRUE;
}

} // namespace

HDEVINFO SetupDiGetClassDevsW(const GUID* classGuid, LPCWSTR, HWND, DWORD flags)
{
    // Refused before the machine is looked at; past this point a null classGuid implies
    // DIGCF_ALLCLASSES.
    if ((flags & DIGCF_DEVICEINTERFACE) || (!classGuid && !(flags & DIGCF_ALLCLASSES))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    using namespace Devices;
    Sync();
    const bool presentOnly = (flags & DIGCF_PRESENT) != 0;
    std::vector<Node> nodes;
    auto add = [&](Node node) {
        // The flag is tested first, which keeps a null classGuid from being dereferenced.
        if ((flags & DIGCF_ALLCLASSES) || IsEqualGUID(*classGuid, node.cls))
            nodes.push_back(std::move(node));
    };
    for (const Device& d : CurrentMachine().devices) {
        // These kinds get no setup node, neither for the device nor for its functions.
        if (d.kind == Kind::Card || d.kind == Kind::Loopback || d.kind == Kind::Monitor)
            continue;
        if (presentOnly && !IsPresent(d.id))
            continue;
        // A USB device adds a parent node ahead of its functions: one with video and audio gives
        // three nodes when all classes are listed. A request for the image class passes over the
        // parent.
        if (d.kind == Kind::Usb)
            add({UsbParentInstanceId(d), kUsbClass, L"USB", L"USB Composite Device"});
        for (const Function& f : d.functions) {
            // A device can be present while one of its functions is not, so functions are tested
            // on their own.
            if (presentOnly && !IsFunctionPresent(d, f))
                continue;
            const bool video = f.medium == Medium::Video;
            add({InstanceId(d, f), SetupClass(f), video ? L"Image" : L"MEDIA", f.name});
        }
    }
    // An empty result still gets a valid handle; the caller learns of it from the first
    // enumeration and must destroy the list all the same.
    return Lists::Get().Add(std::move(nodes));
}

BOOL SetupDiEnumDeviceInfo(HDEVINFO list, DWORD index, PSP_DEVINFO_DATA data)
{
    if (!data || data->cbSize != sizeof(SP_DEVINFO_DATA)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Node node;
    bool known = false;
    if (!Lists::Get().Find(list, index, node, known)) {
        SetLastError(known ? ERROR_NO_MORE_ITEMS : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    data->ClassGuid = node.cls;
    // Counted from 1, the form Lookup expects: index 0 becomes DevInst 1, and Lookup subtracts the
    // 1 again.
    data->DevInst = index + 1;
    data->Reserved = 0;
    return TRUE;
}

BOOL SetupDiGetDeviceInstanceIdW(HDEVINFO list, PSP_DEVINFO_DATA data, LPWSTR buffer, DWORD size, LPDWORD required)
{
    Node node;
    if (!Lookup(list, data, node))
        return FALSE;
    return CopyOut(node.instanceId, buffer, size, required);
}

BOOL SetupDiGetDeviceRegistryPropertyW(HDEVINFO list, PSP_DEVINFO_DATA data, DWORD property, LPDWORD type,
                                       LPBYTE buffer, DWORD size, LPDWORD required)
{
    Node node;
    if (!Lookup(list, data, node))
        return FALSE;
    std::wstring text;
    switch (property) {
    case SPDRP_CLASSGUID: text = Braced(node.cls); break;
    case SPDRP_CLASS: text = node.className; break;
    // Both properties give the same text, as a node keeps one description.
    case SPDRP_DEVICEDESC:
    case SPDRP_FRIENDLYNAME: text = node.description; break;
    // Leaves before type and required are written, so the caller's variables keep their old
    // values.
    default: SetLastError(ERROR_INVALID_DATA); return FALSE;
    }
    if (type)
        *type = REG_SZ;
    // In bytes here, unlike the instance id call: "USB" needs 4 characters with the NUL, times the
    // size of wchar_t.
    const DWORD need = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
    if (required)
        *required = need;
    if (!buffer || size < need) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(buffer, text.c_str(), need);
    return TRUE;
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO list)
{
    // Destroying a list twice fails the second time with ERROR_INVALID_HANDLE.
    if (!Lists::Get().Remove(list)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}
