/*
 * Exercises the device runtime from outside: opens, holds, loss callbacks, window notices and the
 * journal, with devctl or a forked child as the other process. Changes made by devctl arrive
 * through the shared state, either by the watcher, which the tests await with a NoticeWindow, or
 * by a Sync, which Open also does first. The tests count on a fresh runtime and state: UseMachine
 * is refused after the first use, journal numbers start at 1 and the camera starts plugged in.
 */
#include "platform/devices/devices.h"
#include "platform/devices/testing/devices_test_api.h"
#include "platform/devices/testing/notice_window.h"

#include "platform/mmtypes/device_guids.h"
#include "platform/win32/errors.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace Devices;

constexpr HRESULT kNotConnected = HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED);
constexpr HRESULT kSharing = HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION);

std::string Read(const std::string& path) { return Devices::Test::ReadFileText(path); }

// Runs devctl with the test's root; its exit code and output.
int Devctl(const std::string& args, std::string* output = nullptr)
{
    FILE* pipe = ::popen((std::string(VORLANE_DEVCTL) + " " + args + " 2>/dev/null").c_str(), "r");
    if (!pipe)
        return -1;
    std::string text;
    char buffer[4096];
    std::size_t n;
    // Reads to the end before pclose, so devctl is not cut off while it is still printing.
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        text.append(buffer, n);
    const int status = ::pclose(pipe);
    if (output)
        *output = text;
    // A devctl ended by a signal gives -1, like one that could not be started, so neither passes
    // for an exit code.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(DeviceIdentities, ListingOfEveryKindMatchesTheGoldenFileInProcessAndInDevctl)
{
    // Also writes devices.xml into the root, which is how devctl below comes to list the same
    // machine.
    ASSERT_EQ(Devices::Test::UseMachine(Read(VORLANE_DEVICES_EVERY_KIND)), "");
    const std::string golden = Read(VORLANE_DEVICES_GOLDEN);
    EXPECT_EQ(Devices::Test::IdentityListing(), golden);
    std::string printed;
    EXPECT_EQ(Devctl("list", &printed), 0);
    EXPECT_EQ(printed, golden);
}

TEST(DeviceRuntime, RefusedMachineLeavesTheBuiltInOneWithTheReason)
{
    const std::string error = Devices::Test::UseMachine("<devices version=\"1\"><usb id=\"a\" bogus=\"1\"/></devices>");
    EXPECT_NE(error.find("line 1: unknown attribute 'bogus'"), std::string::npos) << error;
    EXPECT_TRUE(CurrentMachine().Find("cam"));
    // CurrentMachine above has made the runtime, so even a good text comes too late now.
    EXPECT_EQ(Devices::Test::UseMachine(DefaultMachineXml()), "the device model is already in use");
}

TEST(DeviceRuntime, OpensFailAsBusyFailedOrAbsentAndJournalTellsEachChange)
{
    struct Step {
        const char* what;
        std::function<HRESULT()> change;
        const char* name;
        HRESULT expected;
    };
    // The steps build on one another, as the state carries over. S_FALSE stands for a step that
    // changes nothing and still passes the SUCCEEDED check; the second busy step turns it into
    // S_OK so that an actual change would fail there.
    const std::vector<Step> steps = {
        {"present", [] { return S_FALSE; }, "cam", S_OK},
        {"by function", [] { return S_FALSE; }, "cam:00", S_OK},
        {"unknown function", [] { return S_FALSE; }, "cam:07", kNotConnected},
        {"unknown device", [] { return S_FALSE; }, "nothing", kNotConnected},
        {"busy", [] { return Devices::Test::SetBusy("cam", true); }, "cam", kSharing},
        {"busy again changes nothing", [] { return Devices::Test::SetBusy("cam", true) == S_FALSE ? S_OK : E_FAIL; }, "cam", kSharing},
        {"idle", [] { return Devices::Test::SetBusy("cam", false); }, "cam", S_OK},
        {"fail", [] { return Devices::Test::FailOpen("cam", E_OUTOFMEMORY); }, "cam", E_OUTOFMEMORY},
        {"fail off", [] { return Devices::Test::FailOpen("cam", S_OK); }, "cam", S_OK},
        {"unplugged", [] { return Devices::Test::Unplug("cam"); }, "cam", kNotConnected},
        {"card gone takes the microphone", [] { return Devices::Test::Unplug("c1"); }, "mic", kNotConnected},
        {"card back", [] { return Devices::Test::Plug("c1"); }, "mic:00", S_OK},
    };
    for (const Step& s : steps) {
        EXPECT_TRUE(SUCCEEDED(s.change())) << s.what;
        DeviceHandlePtr h;
        EXPECT_EQ(Open(s.name, h), s.expected) << s.what;
        EXPECT_EQ(h != nullptr, s.expected == S_OK) << s.what;
    }
    EXPECT_EQ(Devices::Test::Plug("nothing"), E_INVALIDARG);
    // Twelve steps leave seven entries: opens, the repeated busy and the plug of an unknown id use
    // up no number.
    EXPECT_EQ(Devices::Test::Journal(), (std::vector<std::string>{"1 busy cam", "2 idle cam", "3 fail cam 0x8007000e",
                                                         "4 nofail cam", "5 unplug cam", "6 unplug c1", "7 plug c1"}));
}

TEST(DeviceRuntime, UnplugLosesHandlesForGoodAndTellsBeforeTheNotices)
{
    Devices::Test::NoticeWindow window({});
    // 999 tells a callback that never ran from one that ran before the first notice, which stores
    // 0.
    std::atomic<std::size_t> noticesAtLoss{999};
    DeviceHandlePtr h;
    ASSERT_EQ(Open("cam", h, [&] { noticesAtLoss = window.Log().size(); }), S_OK);
    ASSERT_EQ(h->Hold(), S_OK);
    // Unplug waits for its deliveries, so the checks can follow without waiting for the window.
    ASSERT_EQ(Devices::Test::Unplug("cam"), S_OK);
    EXPECT_TRUE(h->IsLost());
    EXPECT_FALSE(h->IsHeld());
    EXPECT_EQ(noticesAtLoss.load(), 0u);
    EXPECT_EQ(h->Hold(), kNotConnected);
    ASSERT_EQ(Devices::Test::Plug("cam"), S_OK);
    EXPECT_TRUE(h->IsLost()) << "a plug does not bring an old handle back";
    DeviceHandlePtr again;
    EXPECT_EQ(Open("cam", again), S_OK);
}

TEST(DeviceRuntime, OneHolderStreamsAVideoFunctionAtATime)
{
    DeviceHandlePtr a, b, mic1, mic2;
    ASSERT_EQ(Open("cam", a), S_OK);
    ASSERT_EQ(Open("cam", b), S_OK) << "opening alone does not make a device busy";
    EXPECT_EQ(a->Hold(), S_OK);
    // Both handles are in this process; the hold file is opened once for each, so the locks still
    // exclude each other.
    EXPECT_EQ(b->Hold(), kSharing);
    a->Release();
    EXPECT_EQ(b->Hold(), S_OK);
    // Destroys the handle without a Release, so it is the destructor that has to free the lock.
    b.reset();
    EXPECT_EQ(a->Hold(), S_OK) << "closing frees the hold";
    ASSERT_EQ(Open("mic", mic1), S_OK);
    ASSERT_EQ(Open("mic", mic2), S_OK);
    EXPECT_EQ(mic1->Hold(), S_OK);
    EXPECT_EQ(mic2->Hold(), S_OK) << "audio is shared";
}

TEST(DeviceRuntime, ChildProcessesUnplugBusyAndHoldForTheParent)
{
    Devices::Test::NoticeWindow window({});
    std::atomic<bool> lost{false};
    DeviceHandlePtr h;
    ASSERT_EQ(Open("cam", h, [&] { lost = true; }), S_OK);

    ASSERT_EQ(Devctl("unplug cam"), 0);
    // Nothing here calls Sync, so the change can come in only through the watcher.
    ASSERT_TRUE(window.WaitFor(4, 3000)) << "the watcher replays the child's change";
    EXPECT_TRUE(lost.load());
    EXPECT_TRUE(h->IsLost());
    EXPECT_EQ(window.Log().front().rfind("removal ", 0), 0u);

    ASSERT_EQ(Devctl("plug cam"), 0);
    ASSERT_EQ(Devctl("busy cam on"), 0);
    // Open drops the old, lost handle before it looks at the device, and its own Sync brings in
    // the flag.
    EXPECT_EQ(Open("cam", h), kSharing) << "the next open sees the child's flag";
    ASSERT_EQ(Devctl("busy cam off"), 0);
    ASSERT_EQ(Open("cam", h), S_OK);

    // A child's hold refuses the parent's until the child ends.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        // Open finds that the runtime belongs to the parent and builds a new one for the child,
        // with its own watcher.
        DeviceHandlePtr mine;
        const bool held = Open("cam", mine) == S_OK && mine->Hold() == S_OK;
        char c = held ? 1 : 0;
        (void)!::write(ready[1], &c, 1);
        ::sleep(1);
        ::_exit(held ? 0 : 1);
    }
    char c = 0;
    // Waits until the child has reported its hold, so the attempt below falls into the second
    // during which the child sleeps.
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 1);
    EXPECT_EQ(h->Hold(), kSharing);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(h->Hold(), S_OK) << "the holder's exit frees it";
    ::close(ready[0]);
    ::close(ready[1]);
}

TEST(DeviceRuntime, ChangesFromAnotherProcessArriveOneByOne)
{
    // With this filter a plug or an unplug of the camera gives one notice, so three changes make
    // three.
    Devices::Test::NoticeWindow window({true, false, GUID_DEVINTERFACE_USB_DEVICE});
    ASSERT_EQ(Devctl("unplug cam"), 0);
    ASSERT_EQ(Devctl("plug cam"), 0);
    ASSERT_EQ(Devctl("unplug cam"), 0);
    ASSERT_TRUE(window.WaitFor(3, 3000));
    // Comparing just the first and last states would show a single removal; the arrival in between
    // proves that the journal was replayed.
    const std::vector<std::string> log = window.Log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].rfind("removal", 0), 0u);
    EXPECT_EQ(log[1].rfind("arrival", 0), 0u);
    EXPECT_EQ(log[2].rfind("removal", 0), 0u);
    EXPECT_FALSE(IsPresent("cam"));
}

TEST(Devctl, ExitCodesTellUsageUnknownIdsAndChanges)
{
    // The second "unplug cam" still exits with 0, since a change already made is no error.
    // 0x00000001 is refused because it is a success code, which cannot serve as a failure.
    const std::vector<std::pair<std::string, int>> cases = {
        {"", 2}, {"dance", 2}, {"plug", 2}, {"plug nothing", 2}, {"busy cam maybe", 2},
        {"fail cam 12", 2}, {"fail cam 0x00000001", 2}, {"fail cam 0x80004005", 0}, {"fail cam off", 0},
        {"unplug cam", 0}, {"unplug cam", 0}, {"list extra", 2},
    };
    for (const auto& [args, code] : cases)
        EXPECT_EQ(Devctl(args), code) << args;
    // IsPresent does not sync by itself, and the watcher may not have seen devctl's last change
    // yet.
    Sync();
    EXPECT_FALSE(IsPresent("cam"));
}

} // namespace
