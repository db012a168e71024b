// libFuzzer target for the media source manager's device-change handler:
// any bytes as a device notice on a fixed machine either change the lists by
// their rules or are ignored; the lists stay sound and a listener sees each
// record it is told of as one that went into or out of a list.

#include "media/manager/media_device_change_fuzz_input.h"
#include "media/manager/media_source_manager.h"

#include "platform/com/apartment.h"
#include "platform/devices/testing/devices_test_api.h"
#include "platform/dshow/capture/capture.h"
#include "platform/dshow/graph/filter_registry.h"
#include "platform/win32/system_info.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace DunveyDsUtils;

void Check(bool holds)
{
    if (!holds)
        std::abort();
}

struct Listener : IMediaSrcMgrListener {
    void OnMediaSourceArrived(const CSystemDevice& record, int kind) override { Told(record, kind); }
    void OnMediaSourceRemoved(const CSystemDevice& record, int kind) override { Told(record, kind); }
    void OnRecordingSourceChanged(const CSystemDevice&, bool) override { std::abort(); }
    static void Told(const CSystemDevice& record, int kind)
    {
        Check(kind == 1 || kind == 2 || kind == 4 || kind == 8);
        Check(record.m_nDeviceType != 0);
    }
};

class Manager : public CMediaSourceManager {
public:
    void Checked()
    {
        DeviceArray all;
        GetVideoDeviceLists(all, 15);
        for (INT_PTR i = 0; i < all.GetSize(); ++i)
            Check((all[i].m_nDeviceType & kDeviceVideoPath) || !all[i].IsValid());
        GetAudioDeviceLists(all, 7);
        for (INT_PTR i = 0; i < all.GetSize(); ++i)
            Check(all[i].m_nDeviceType != 0);
    }
};

Manager& TheManager()
{
    static Manager* manager = [] {
        Win32::SetReportedWindowsVersion(6, 1, 7601);
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        DShow::RegisterGraphClasses();
        DShow::RegisterCaptureFilters();
        Check(Devices::Test::UseMachine(DeviceChangeFuzz::kMachine).empty());
        auto* made = new Manager;
        made->SetDeviceChangeDelay(0);
        static Listener listener;
        made->AddListener(&listener);
        return made;
    }();
    return *manager;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Manager& manager = TheManager();
    if (size < 1 + sizeof(DEV_BROADCAST_HDR))
        return 0;
    const bool arrived = data[0] & 1;
    // The platform hands the handler a block of at least dbch_size bytes.
    std::vector<std::uint64_t> block((size - 1 + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t) + 1, 0);
    std::memcpy(block.data(), data + 1, size - 1);
    auto* header = reinterpret_cast<DEV_BROADCAST_HDR*>(block.data());
    if (header->dbch_size > size - 1)
        header->dbch_size = static_cast<DWORD>(size - 1);
    manager.OnDeviceChange(arrived, header);
    manager.Checked();
    return 0;
}
