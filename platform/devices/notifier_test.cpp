/*
 * Plugs and unplugs a described camera and checks which device notices reach registered windows,
 * in what order and how soon. Expected lines are built from the current machine's own paths and
 * compared with the windows' logs. A change returns only after its notices are sent, so those can
 * be read at once, while the posted devnodes message has to be waited for. The tests share one
 * machine: a test that does not load it starts from the state left by the tests before it. A
 * spawned child checks how the notifier thread ends.
 */
#include "platform/devices/dbt.h"
#include "platform/devices/devices.h"
#include "platform/devices/identities.h"
#include "platform/devices/testing/devices_test_api.h"
#include "platform/devices/testing/notice_window.h"

#include "platform/mmtypes/device_guids.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/window.h"
#include "platform/win32/errors.h"
#include "platform/win32/text.h"
#include "testing/child_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <unistd.h>

namespace {

using namespace Devices;
using Devices::Test::ClassText;
using Devices::Test::NoticeWindow;

// The microphone records through card c1, so it goes when either the camera or the card is
// unplugged.
const char* kCameraWithMicrophone = R"xml(<devices version="1">
  <usb id="cam" vid="f0f0" pid="0001" serial="5a1b">
    <video mi="00" name="Test Camera"><format subtype="YUY2" size="640x480" fps="30"/></video>
    <audio mi="02" name="Microphone (Test Camera)" card="c1"/>
  </usb>
  <card id="c1" name="Test Audio"/>
</devices>)xml";

std::string Line(const char* event, const GUID& cls, const std::wstring& name)
{
    return std::string(event) + " " + ClassText(cls) + " " + Win32::ToUtf8(name);
}

// Indexes matter to the callers: 0 is the usb parent, 1 to 3 the camera's interfaces, 4 and 5 the
// microphone's. It also works while "cam" is unplugged, since the machine keeps describing absent
// devices, but the machine must have a "cam".
std::vector<std::string> CameraArrival()
{
    const Device& d = *CurrentMachine().Find("cam");
    const std::wstring video = BusPath(d, d.functions[0]);
    const std::wstring audio = BusPath(d, d.functions[1]);
    return {Line("arrival", GUID_DEVINTERFACE_USB_DEVICE, UsbParentInterface(d)),
            Line("arrival", KSCATEGORY_CAPTURE, InterfacePath(video, kCaptureClass)),
            Line("arrival", KSCATEGORY_VIDEO, InterfacePath(video, kVideoClass)),
            Line("arrival", KSCATEGORY_VIDEO_CAMERA, InterfacePath(video, kCameraClass)),
            Line("arrival", KSCATEGORY_AUDIO, InterfacePath(audio, kAudioClass)),
            Line("arrival", KSCATEGORY_CAPTURE, InterfacePath(audio, kCaptureClass))};
}

std::vector<std::string> Reversed(std::vector<std::string> lines, const char* event)
{
    std::reverse(lines.begin(), lines.end());
    // Swaps only the word before the first space: "arrival X Y" becomes "removal X Y". The event
    // word itself must therefore hold no space.
    for (std::string& l : lines)
        l = event + l.substr(l.find(' '));
    return lines;
}

TEST(DeviceNotices, PlugAndUnplugSendInterfacesInOrderAndRemoveInReverse)
{
    ASSERT_EQ(Devices::Test::UseMachine(kCameraWithMicrophone), "");
    NoticeWindow window({});
    NoticeWindow top({false, true, {}});
    ASSERT_EQ(Devices::Test::Unplug("cam"), S_OK);
    const std::vector<std::string> arrival = CameraArrival();
    EXPECT_EQ(window.Log(), Reversed(arrival, "removal")) << "sent before Unplug returned";
    window.Clear();
    ASSERT_EQ(Devices::Test::Plug("cam"), S_OK);
    EXPECT_EQ(window.Log(), arrival);
    EXPECT_EQ(Devices::Test::Plug("cam"), S_FALSE);
    // Two changes of six notices and one devnodes message each make 14 lines. The second Plug
    // changed nothing and must add none.
    ASSERT_TRUE(top.WaitFor(arrival.size() * 2 + 2));
    std::vector<std::string> expected = Reversed(arrival, "removal");
    expected.push_back("devnodes");
    expected.insert(expected.end(), arrival.begin(), arrival.end());
    expected.push_back("devnodes");
    EXPECT_EQ(top.Log(), expected) << "top-level windows get DBT_DEVNODES_CHANGED after each change";
    const std::vector<std::string> messageOnly = window.Log();
    EXPECT_EQ(std::count(messageOnly.begin(), messageOnly.end(), "devnodes"), 0) << "not message-only ones";
}

TEST(DeviceNotices, CardChangeTellsItsMicrophonesWithTheirUsbParent)
{
    ASSERT_EQ(Devices::Test::UseMachine(kCameraWithMicrophone), "");
    NoticeWindow window({});
    ASSERT_EQ(Devices::Test::Unplug("c1"), S_OK);
    const std::vector<std::string> a = CameraArrival();
    // The usb parent is announced as removed although the camera's video function stays, and it
    // comes last: a[5], a[4], a[0].
    EXPECT_EQ(window.Log(), Reversed({a[0], a[4], a[5]}, "removal"));
}

TEST(DeviceNotices, OneClassRegistrationGetsOnlyThatClassAndNothingAfterUnregistering)
{
    NoticeWindow capture({true, false, KSCATEGORY_CAPTURE});
    ASSERT_EQ(Devices::Test::Unplug("cam"), S_OK);
    const std::vector<std::string> log = capture.Log();
    // The camera has two capture interfaces, but c1 is still unplugged from the test before, so
    // only the video function's is left to be removed.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find(ClassText(KSCATEGORY_CAPTURE)), std::string::npos);
    capture.Unregister();
    ASSERT_EQ(Devices::Test::Plug("cam"), S_OK);
    EXPECT_EQ(capture.Log().size(), 1u);
}

TEST(DeviceNotices, RegistrationRefusesShortFiltersOtherTypesAndMissingWindows)
{
    NoticeWindow window({true, true, {}, false});
    struct Case {
        DWORD size;
        DWORD type;
        DWORD flags;
        HWND window;
        DWORD error;
    };
    const DWORD full = sizeof(DEV_BROADCAST_DEVICEINTERFACE_W);
    // Each case has one thing wrong, so the error tells which check refused it. A size of 8 ends
    // before dbcc_name, which starts at byte 28; the last case passes the filter checks and fails
    // on the window alone.
    const std::vector<Case> cases = {
        {8, DBT_DEVTYP_DEVICEINTERFACE, DEVICE_NOTIFY_ALL_INTERFACE_CLASSES, window.Window(), ERROR_INVALID_PARAMETER},
        {full, 2, DEVICE_NOTIFY_ALL_INTERFACE_CLASSES, window.Window(), ERROR_INVALID_PARAMETER},
        {full, DBT_DEVTYP_DEVICEINTERFACE, 1, window.Window(), ERROR_INVALID_PARAMETER},
        {full, DBT_DEVTYP_DEVICEINTERFACE, 0, reinterpret_cast<HWND>(0x4444), ERROR_INVALID_WINDOW_HANDLE},
    };
    for (const Case& c : cases) {
        DEV_BROADCAST_DEVICEINTERFACE_W filter{};
        filter.dbcc_size = c.size;
        filter.dbcc_devicetype = c.type;
        // Three cases expect the same error, so one left over from the case before must not count
        // as this one's.
        SetLastError(0);
        EXPECT_EQ(RegisterDeviceNotificationW(c.window, &filter, c.flags), nullptr);
        EXPECT_EQ(GetLastError(), c.error);
    }
    EXPECT_EQ(RegisterDeviceNotificationW(window.Window(), nullptr, 0), nullptr);
    // Handles are given out from 0x5000 upwards, so this one cannot belong to a registration.
    EXPECT_FALSE(UnregisterDeviceNotification(reinterpret_cast<HDEVNOTIFY>(0x1234)));
}

// The window's own thread plugs: the sends to its window run while it waits,
// and its handler may look at the devices meanwhile.
LRESULT OwnThreadProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_DEVICECHANGE && wParam == DBT_DEVICEARRIVAL) {
        SetWindowLongPtrW(window, GWLP_USERDATA, GetWindowLongPtrW(window, GWLP_USERDATA) + 1);
        // Runs inside the Plug call that waits on this same thread; a device lock held over that
        // wait would block here.
        Devices::IsPresent("cam");
        return TRUE;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// Without serving sends during the wait, the first notice would run into its time-out and the
// window would be skipped for the rest of the change. The count of 4 relies on c1 still being
// unplugged, which leaves out the microphone's two interfaces.
TEST(DeviceNotices, PlugOnTheWindowsThreadServesItsSends)
{
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = OwnThreadProcedure;
    wc.lpszClassName = L"OwnThreadNotices";
    ASSERT_TRUE(RegisterClassExW(&wc));
    HWND window = CreateWindowExW(0, L"OwnThreadNotices", L"", 0, 0, 0, 10, 10, HWND_MESSAGE, nullptr, nullptr, nullptr);
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    HDEVNOTIFY notify = RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_ALL_INTERFACE_CLASSES);
    ASSERT_NE(notify, nullptr);
    ASSERT_EQ(Devices::Test::Unplug("cam"), S_OK);
    ASSERT_EQ(Devices::Test::Plug("cam"), S_OK);
    EXPECT_EQ(GetWindowLongPtrW(window, GWLP_USERDATA), 4) << "the usb parent and three camera interfaces";
    UnregisterDeviceNotification(notify);
    DestroyWindow(window);
}

TEST(DeviceNotices, AWindowThatDoesNotAnswerDelaysAChangeOnceAndItsLateNoticeReadsALiveBlock)
{
    std::string lateName;
    std::atomic<int> calls{0};
    NoticeWindow slow({}, [&](WPARAM, const DEV_BROADCAST_HDR* header) {
        if (calls++ == 0) {
            // Longer than the 5000 ms send time-out, so the name below is read about 0.6 s after
            // the sender gave up. The notifier has to keep the block alive until then. Later calls
            // do not sleep.
            std::this_thread::sleep_for(std::chrono::milliseconds(5600));
            const auto* di = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(header);
            lateName = Win32::ToUtf8(di->dbcc_name);
        }
    });
    NoticeWindow other({});
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(Devices::Test::Unplug("cam"), S_OK);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(4900));
    // One time-out takes about 5 s; waiting out all four notices would take about 20 s.
    EXPECT_LT(took, std::chrono::milliseconds(8000)) << "skipped for the rest of the change";
    EXPECT_EQ(other.Log().size(), 4u) << "the others get every notice";
    ASSERT_TRUE(slow.WaitFor(1, 3000));
    const Device& d = *CurrentMachine().Find("cam");
    // Removal runs in reverse, so with the microphone gone the camera class interface comes first
    // and is the one the slow window received.
    EXPECT_EQ(lateName, Win32::ToUtf8(InterfacePath(BusPath(d, d.functions[0]), kCameraClass)));
    EXPECT_EQ(slow.Log().size(), 1u);
    ASSERT_EQ(Devices::Test::Plug("cam"), S_OK);
    // The one late notice plus four arrivals: windows are skipped per batch, not for good.
    EXPECT_EQ(slow.Log().size(), 5u) << "the next change reaches it again";
}

// The notifier thread, as it runs a lost-device callback.
std::atomic<pid_t> g_notifierThread{0};

// At exit, once the exit handlers of the devices have run: 3 when the
// notifier thread is still there.
void ExitWithoutTheNotifierThread()
{
    // The kernel lists a thread here only while it lives. _exit sets the status the parent sees
    // without running further exit handlers.
    if (std::filesystem::exists("/proc/self/task/" + std::to_string(g_notifierThread.load())))
        ::_exit(3);
}

// Loses an opened camera, then ends while its notifier has run.
int NotifiedChildMain(const std::vector<std::string>&)
{
    // Registered first, so that it runs after every exit handler the devices register.
    std::atexit(ExitWithoutTheNotifierThread);
    if (!Devices::Test::UseMachine(kCameraWithMicrophone).empty())
        return 1;
    NoticeWindow window({});
    DeviceHandlePtr camera;
    // The lost callback runs on the notifier thread ahead of the notices, so it records that
    // thread's id before Unplug returns.
    if (Devices::Open("cam", camera, [] { g_notifierThread = ::gettid(); }) != S_OK)
        return 2;
    // An id of 0 would mean the callback never ran, and the check at exit would prove nothing.
    // Status 3 is left to that check.
    if (Devices::Test::Unplug("cam") != S_OK || window.Log().empty() || g_notifierThread == 0)
        return 4;
    return 0;
}

const Vorlane::Testing::ChildMainRegistration g_notifiedChild("notified-child", NotifiedChildMain);

// Needs a process of its own, because exit handlers run only when a process ends.
TEST(DeviceNotices, TheNotifierThreadEndsBeforeTheProcessDoes)
{
    EXPECT_EQ(Vorlane::Testing::RunSpawnedChild("notified-child"), 0);
}

} // namespace
