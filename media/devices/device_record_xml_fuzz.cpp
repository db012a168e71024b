// libFuzzer target for a device record's XML form read back: any text read
// as a record either fails and leaves nothing of it (at most the unusable
// mark), or gives a record that writes, reads back equal and copies equal;
// the same for a crossbar read on its own.

#include "media/devices/system_device.h"

#include "platform/win32/text.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

using namespace DunveyDsUtils;

void Check(bool holds)
{
    if (!holds)
        std::abort();
}

bool SameChain(const CCrossbar* a, const CCrossbar* b)
{
    return (!a && !b) || (a && b && *a == *b);
}

void ReadDevice(const CString& text)
{
    CSystemDevice device(L"Before", L"d", L"p", nullptr, kDeviceAudio | kDeviceUnusable);
    CCrossbar before;
    before.m_pUpstream = new CCrossbar();
    device.SetCrossbar(before);
    if (!device.ReadXml(text, L"Device")) {
        Check(!device.m_pCrossbar && device.m_strDisplayName.IsEmpty() && device.m_strFriendlyName.IsEmpty() &&
              device.m_strDescription.IsEmpty() && device.m_strDevicePath.IsEmpty() &&
              (device.m_nDeviceType & ~kDeviceUnusable) == 0);
        return;
    }
    CString body;
    Check(device.WriteXml(body));
    CSystemDevice again;
    Check(again.ReadXml(CString(L"<Device>") + body + L"</Device>", L"Device"));
    Check(again == device && SameChain(again.m_pCrossbar, device.m_pCrossbar) &&
          again.m_lAnalogVideoDecodeType == device.m_lAnalogVideoDecodeType);
    const CSystemDevice copy(device);
    Check(copy == device && SameChain(copy.m_pCrossbar, device.m_pCrossbar));
    Check(copy.IsSameDevice(device, true, true));
}

void ReadCrossbar(const CString& text)
{
    CCrossbar bar;
    if (!bar.ReadXml(text, L"CrossBar")) {
        Check(!bar.m_pUpstream && bar.m_strFriendlyName.IsEmpty() && bar.m_nDeviceType == 0 &&
              bar.m_lXBarVidIn == -1 && bar.m_lXBarAudType == -1);
        return;
    }
    CString written;
    Check(bar.WriteXml(written));
    CCrossbar again;
    Check(again.ReadXml(written, L"CrossBar") && again == bar && again.RoutesMatch(bar, true, true));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const CString text = Win32::FromUtf8(std::string_view(reinterpret_cast<const char*>(data), size));
    ReadDevice(text);
    ReadCrossbar(text);
    return 0;
}
