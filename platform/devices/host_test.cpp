// The host's machine read from a private PulseAudio daemon.

#include "platform/devices/host.h"

#include "platform/devices/devices.h"
#include "platform/devices/producer.h"
#include "platform/devices/pulse.h"
#include "platform/devices/testing/scripted_camera.h"
#include "platform/devices/v4l2_kernel.h"
#include "testing/pulse_daemon.h"
#include "testing/temp_root.h"
#include "testing/xvfb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdio>

namespace {

using Vorlane::Testing::PulseDaemon;
using namespace Devices;

// Parses the generated text and follows its links from source to card to line, then compares it
// with the text from a newly started server.
TEST(HostMachine, ListsTheServersSourcesWithTheSameIdentitiesEachTime)
{
    Vorlane::Testing::TempRoot root;
    PulseDaemon daemon;
    ASSERT_TRUE(daemon.Running()) << daemon.Error();
    std::string xml, again, why;
    ASSERT_TRUE(HostMachineXml(xml, why)) << why;
    Machine m;
    ASSERT_TRUE(ParseMachine(xml, m, why)) << why << "\n" << xml;
    const Device* sine = nullptr;
    const Device* system = nullptr;
    // Picks the devices by the Pulse source they record, since their ids are hashes that the test
    // does not know beforehand.
    for (const Device& d : m.devices) {
        if (d.kind == Kind::Usb && d.functions.at(0).signal.source == PulseDaemon::kSine)
            sine = &d;
        if (d.kind == Kind::Loopback && d.signal.source == std::string(PulseDaemon::kSink) + ".monitor")
            system = &d;
    }
    ASSERT_TRUE(sine) << xml;
    ASSERT_TRUE(system) << xml;
    EXPECT_EQ(sine->functions[0].signal.type, Signal::Type::Pulse);
    EXPECT_FALSE(sine->serial.empty());
    // The system sound's card plays to the sink whose monitor it records.
    const Device* speakers = nullptr;
    // The loopback names its card by id; the speakers line is on that card.
    for (const Device& d : m.devices)
        if (d.kind == Kind::Card && d.id == system->card)
            speakers = &d;
    ASSERT_TRUE(speakers) << xml;
    ASSERT_EQ(speakers->lines.size(), 1u) << xml;
    EXPECT_EQ(speakers->lines[0].dst, "speakers");
    EXPECT_EQ(speakers->lines[0].sink, PulseDaemon::kSink);
    EXPECT_TRUE(speakers->lines[0].hasVolume);
    for (const Device& d : m.devices)
        if (d.kind == Kind::Card && d.id == sine->functions[0].card) {
            ASSERT_FALSE(d.lines.empty());
            EXPECT_EQ(d.lines[0].sink, "") << "a microphone's card plays to no sink";
        }

    // A second start of the server gives the same machine; devctl prints it.
    daemon.Stop();
    // A new daemon with the same sources. Comparing whole texts checks ids, serials and order at
    // once.
    PulseDaemon second;
    ASSERT_TRUE(second.Running()) << second.Error();
    ASSERT_TRUE(HostMachineXml(again, why)) << why;
    EXPECT_EQ(again, xml);
    std::string printed;
    // Runs the command line tool against the second daemon; its output has to equal the text byte
    // for byte.
    EXPECT_EQ(second.Run({VORLANE_DEVCTL, "host"}, &printed), 0);
    EXPECT_EQ(printed, xml);
}

// The host's cameras and monitors: (id, serial or rect) of each, by kind.
struct Seen {
    std::vector<std::string> cameras;    // "id serial name device"
    std::vector<std::string> monitors;   // "id rect primary name"
};

// Reduces the XML to one comparable line per camera and monitor. A parse failure is only an
// EXPECT, so the caller then goes on with whatever was parsed.
Seen CamerasAndMonitors(const std::string& xml)
{
    Machine m;
    std::string why;
    EXPECT_TRUE(ParseMachine(xml, m, why)) << why << "\n" << xml;
    Seen seen;
    for (const Device& d : m.devices) {
        if (d.kind == Kind::Usb && d.functions.at(0).picture.type == Picture::Type::V4l2)
            seen.cameras.push_back(d.id + " " + d.serial + " " + std::string(d.functions[0].name.begin(), d.functions[0].name.end()) +
                                   " " + d.functions[0].picture.device);
        if (d.kind == Kind::Monitor)
            seen.monitors.push_back(d.id + " " + std::to_string(d.rect.left) + "," + std::to_string(d.rect.top) + "," +
                                    std::to_string(d.rect.right) + "," + std::to_string(d.rect.bottom) +
                                    (d.primary ? " primary " : " ") + std::string(d.name.begin(), d.name.end()));
    }
    // Sorted so that two starts compare equal even if the display lists its monitors in another
    // order.
    std::sort(seen.monitors.begin(), seen.monitors.end());
    return seen;
}

// Looks for part anywhere in a line, so callers can leave out the hashed id at its start.
bool Holds(const std::vector<std::string>& lines, const std::string& part)
{
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

// Compares identities across a restart of the display and a move of the camera to another node,
// then changes the bus info to see that the identity does change with it.
TEST(HostMachine, ListsCaptureNodesAndTheDisplaysMonitorsWithTheSameIdentitiesEachStart)
{
    Vorlane::Testing::TempRoot root;
    PulseDaemon daemon;
    ASSERT_TRUE(daemon.Running()) << daemon.Error();
    // Two monitors side by side, given by their edges: the second runs from 1280 to 1920 and is
    // 640 wide.
    const std::vector<RECT> layout = {{0, 0, 1280, 1080}, {1280, 0, 1920, 1080}};
    auto camera = std::make_shared<Devices::Test::ScriptedCamera>("/dev/video7");
    camera->card = "Desk Camera";
    camera->modes = {{V4l2::kYuyv, 640, 480, {{1, 30}}}};
    // Installs the scripted camera for the whole process, so the test has to take it out again at
    // the end.
    V4l2::Detail::UseKernel(camera);

    Seen first;
    {
        // This server lives only to the end of the block, so the one created after it is a real
        // second start.
        Vorlane::Testing::XvfbServer x;
        ASSERT_TRUE(x.Running()) << x.Error();
        Vorlane::Testing::XClient client(x.Display());
        // Index 1 makes the second monitor primary, which the expectations on VORLANE-2 below
        // depend on.
        ASSERT_TRUE(client.SetMonitors(layout, 1));
        ::setenv("DISPLAY", x.Display().c_str(), 1);
        std::string xml, why;
        ASSERT_TRUE(HostMachineXml(xml, why)) << why;
        first = CamerasAndMonitors(xml);
        ASSERT_EQ(first.cameras.size(), 1u) << xml;
        EXPECT_NE(first.cameras[0].find(" Desk Camera /dev/video7"), std::string::npos) << first.cameras[0];
        ASSERT_EQ(first.monitors.size(), 2u) << xml;
        EXPECT_TRUE(Holds(first.monitors, " 0,0,1280,1080 VORLANE-1")) << xml;
        EXPECT_TRUE(Holds(first.monitors, " 1280,0,1920,1080 primary VORLANE-2")) << xml;

        // devctl prints the machine it finds (no scripted camera in its process).
        V4l2::Detail::UseKernel(nullptr);
        std::string printed, own;
        ASSERT_TRUE(HostMachineXml(own, why)) << why;
        EXPECT_EQ(daemon.Run({VORLANE_DEVCTL, "host"}, &printed), 0);
        EXPECT_EQ(printed, own);
        // Only the monitors are compared with the first run, because the camera was taken out for
        // this step.
        EXPECT_EQ(CamerasAndMonitors(printed).monitors, first.monitors);
        V4l2::Detail::UseKernel(camera);
    }

    // Another start of the display, and the camera on another node: the same identities.
    camera->path = "/dev/video2";
    Vorlane::Testing::XvfbServer x;
    ASSERT_TRUE(x.Running()) << x.Error();
    Vorlane::Testing::XClient client(x.Display());
    ASSERT_TRUE(client.SetMonitors(layout, 1));
    ::setenv("DISPLAY", x.Display().c_str(), 1);
    std::string xml, why;
    ASSERT_TRUE(HostMachineXml(xml, why)) << why;
    const Seen second = CamerasAndMonitors(xml);
    EXPECT_EQ(second.monitors, first.monitors);
    ASSERT_EQ(second.cameras.size(), 1u);
    // Cuts a line before the camera's name, leaving id and serial. The device path at the end is
    // meant to differ between the two runs.
    const auto identity = [](const std::string& line) { return line.substr(0, line.find(" Desk")); };
    EXPECT_EQ(identity(second.cameras[0]), identity(first.cameras[0]));

    // A camera on another port is another camera.
    camera->busInfo = "usb-0000:00:14.0-4";
    ASSERT_TRUE(HostMachineXml(xml, why)) << why;
    const Seen moved = CamerasAndMonitors(xml);
    ASSERT_EQ(moved.cameras.size(), 1u);
    EXPECT_NE(identity(moved.cameras[0]), identity(first.cameras[0]));
    // Takes the camera out and clears DISPLAY, so that later tests in this process do not find
    // them.
    V4l2::Detail::UseKernel(nullptr);
    ::unsetenv("DISPLAY");
}

// Follows a camera from the host machine's description through opening and starting it to one
// delivered frame.
TEST(HostMachine, TheHostsCameraOffersTheNodesFormatsAndStreams)
{
    Vorlane::Testing::TempRoot root;
    PulseDaemon daemon;
    ASSERT_TRUE(daemon.Running()) << daemon.Error();
    auto camera = std::make_shared<Devices::Test::ScriptedCamera>("/dev/video3");
    // One compressed and one raw mode. The MJPG mode is expected back as YUY2 at 1280, and the raw
    // mode keeps both of its rates, 30 and 15.
    camera->modes = {{V4l2::kMjpg, 1280, 720, {{1, 30}}}, {V4l2::kYuyv, 640, 480, {{1, 30}, {1, 15}}}};
    V4l2::Detail::UseKernel(camera);
    ::unsetenv("DISPLAY");
    ::setenv("VORLANE_DEVICES", "host", 1);
    const Device* found = nullptr;
    // Searches by picture type, because the machine also holds the daemon's sound devices and the
    // camera's id is a hash.
    for (const Device& d : CurrentMachine().devices)
        if (!d.functions.empty() && d.functions[0].picture.type == Picture::Type::V4l2)
            found = &d;
    ::setenv("VORLANE_DEVICES", "embedded", 1);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->functions[0].picture.device, "/dev/video3");
    const std::vector<VideoFormat>& formats = found->functions[0].videoFormats;
    ASSERT_EQ(formats.size(), 2u);
    EXPECT_EQ(formats[0].subtype + " " + std::to_string(formats[0].width), "YUY2 1280");
    EXPECT_EQ(formats[1].fps, (std::vector<int>{30, 15}));

    DeviceHandlePtr handle;
    ASSERT_EQ(Open(found->id, handle), S_OK);
    // Counts frames under a mutex so that OnFrame may run on another thread than the test's.
    struct Sink : VideoSink {
        std::mutex mutex;
        std::condition_variable changed;
        std::size_t frames = 0;
        void OnFrame(const VideoFrame&) override
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++frames;
            changed.notify_all();
        }
    } sink;
    std::unique_ptr<VideoProducer> producer;
    // 333333 units of 100 ns are a thirtieth of a second, which matches the node's 640 x 480 mode
    // at 30 frames.
    ASSERT_EQ(VideoProducer::Start(handle, StreamFormat{"YUY2", 640, 480, 333333, false}, &sink, producer), S_OK);
    camera->PushFilled(0x50, camera->MonotonicNow(), 0);
    std::unique_lock<std::mutex> lock(sink.mutex);
    // The predicate is checked before waiting, so a frame that came in before the lock was taken
    // is not missed.
    EXPECT_TRUE(sink.changed.wait_for(lock, std::chrono::seconds(10), [&] { return sink.frames == 1; }));
    // Released before the producer goes away: an OnFrame still waiting for the mutex could
    // otherwise hold up the shutdown.
    lock.unlock();
    producer.reset();
    V4l2::Detail::UseKernel(nullptr);
}

// The direct call reports the missing server, while CurrentMachine, asked for the host, falls back
// to the default machine; the equal hashes show it.
TEST(HostMachine, NoServerIsAnErrorAndTheBuiltInMachineStands)
{
    Vorlane::Testing::TempRoot root;
    ::setenv("PULSE_SERVER", "unix:/nonexistent/native", 1);
    std::string xml, why;
    EXPECT_FALSE(HostMachineXml(xml, why));
    EXPECT_FALSE(why.empty());
    ::setenv("VORLANE_DEVICES", "host", 1);
    EXPECT_EQ(CurrentMachine().sha256, DefaultMachine().sha256);
    EXPECT_TRUE(CurrentMachine().Find("mic"));
    ::setenv("VORLANE_DEVICES", "embedded", 1);
    ::unsetenv("PULSE_SERVER");
}

} // namespace
