// Seeds of media_device_change_fuzz: every notice the device layer sends a
// window registered for all classes while the fuzz machine's devices are
// plugged in and removed, and a short one, one without the end of its name
// and one of another device type.

#include "media/manager/media_device_change_fuzz_input.h"

#include "platform/devices/testing/devices_test_api.h"
#include "platform/devices/testing/notice_window.h"
#include "testing/fuzz_seeds.h"

#include <mutex>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    const auto folder = Vorlane::Testing::SeedFolder(argc, argv);
    if (folder.empty() || !Devices::Test::UseMachine(DeviceChangeFuzz::kMachine).empty())
        return 1;
    std::mutex lock;
    std::vector<std::string> notices;
    {
        Devices::Test::NoticeWindow window({}, [&](WPARAM event, const DEV_BROADCAST_HDR* header) {
            if (header && (event == DBT_DEVICEARRIVAL || event == DBT_DEVICEREMOVECOMPLETE)) {
                std::lock_guard guard(lock);
                notices.push_back(DeviceChangeFuzz::Encode(event == DBT_DEVICEARRIVAL, header));
            }
        });
        for (const char* id : {"generic", "dv1"})
            if (FAILED(Devices::Test::Plug(id)))
                return 1;
        for (const char* id : {"mic2", "cam", "generic"})
            if (FAILED(Devices::Test::Unplug(id)))
                return 1;
    }
    if (notices.empty())
        return 1;
    for (std::size_t i = 0; i < notices.size(); ++i)
        if (!Vorlane::Testing::WriteSeed(folder, "notice" + std::to_string(i), notices[i]))
            return 1;
    // The first camera-class notice, cut before its name ends and relabelled.
    std::string named = notices.front();
    std::string unended = named.substr(0, named.size() - sizeof(wchar_t));
    std::string other = named;
    other[1 + 4] = 3;   // dbch_devicetype: a port
    const DEV_BROADCAST_HDR shortHeader{sizeof(DEV_BROADCAST_HDR), DBT_DEVTYP_DEVICEINTERFACE, 0};
    return Vorlane::Testing::WriteSeed(folder, "unended", unended) &&
                   Vorlane::Testing::WriteSeed(folder, "other_type", other) &&
                   Vorlane::Testing::WriteSeed(folder, "short", DeviceChangeFuzz::Encode(true, &shortHeader))
               ? 0
               : 1;
}
