// The host's machine read from a private PulseAudio daemon.

#include "platform/devices/host.h"

#include "platform/devices/devices.h"
#include "testing/pulse_daemon.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

using Vorlane::Testing::PulseDaemon;
using namespace Devices;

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

    // A second start of the server gives the same machine; devctl prints it.
    daemon.Stop();
    PulseDaemon second;
    ASSERT_TRUE(second.Running()) << second.Error();
    ASSERT_TRUE(HostMachineXml(again, why)) << why;
    EXPECT_EQ(again, xml);
    std::string printed;
    EXPECT_EQ(second.Run({VORLANE_DEVCTL, "host"}, &printed), 0);
    EXPECT_EQ(printed, xml);
}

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
    ::unsetenv("VORLANE_DEVICES");
    ::unsetenv("PULSE_SERVER");
}

} // namespace
