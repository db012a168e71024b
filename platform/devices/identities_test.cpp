/*
 * Checks the identity rules from XML to finished name: one small machine is parsed, and the names
 * derived from it are compared with expected text, both where the file gives the ids and where
 * hashes replace them.
 */
#include "platform/devices/identities.h"

#include <gtest/gtest.h>

namespace {

using namespace Devices;

TEST(DeviceIdentityRules, FollowTheFileAndHashWhatItLeavesOut)
{
    Machine m;
    std::string error;
    ASSERT_TRUE(ParseMachine(R"(<devices version="1">
      <usb id="a" vid="F0F0" pid="0001" serial="Ab12"><video mi="00" name="A"/><audio mi="03" name="M"/></usb>
      <usb id="b"><video mi="00" name="B"/></usb>
      <analog id="c" name="C"/>
      <card id="k" name="A Card Whose Name Is Longer Than Thirty-One" product="Mixer"/>
      </devices>)",
                             m, error))
        << error;
    const Device& a = m.devices[0];
    // The fixed start is 30 characters long and 8 hash digits follow, so the tail begins at 38.
    // The digits themselves are left unchecked.
    EXPECT_EQ(BusPath(a, a.functions[1]).substr(0, 30), L"usb#vid_f0f0&pid_0001&mi_03#7&");
    EXPECT_EQ(BusPath(a, a.functions[1]).substr(38), L"&0&0003");
    // The serial "Ab12" becomes upper case in the instance id and lower case in the interface
    // path.
    EXPECT_EQ(UsbParentInstanceId(a), L"USB\\VID_F0F0&PID_0001\\AB12");
    EXPECT_EQ(UsbParentInterface(a), L"\\\\?\\usb#vid_f0f0&pid_0001#ab12#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");
    EXPECT_EQ(EndpointId(a, a.functions[1]).substr(0, 18), L"{0.0.1.00000000}.{");
    EXPECT_TRUE(EndpointId(a, a.functions[0]).empty());
    // Without vid and pid the bus path is still stable and well-formed.
    const Device& b = m.devices[1];
    const std::wstring bus = BusPath(b, b.functions[0]);
    EXPECT_EQ(bus, BusPath(b, b.functions[0]));
    EXPECT_EQ(bus.find(L'\\'), std::wstring::npos);
    // The two '#' enclose the hardware part, so hashed ids must not bring in another.
    EXPECT_EQ(std::count(bus.begin(), bus.end(), L'#'), 2);
    EXPECT_NE(bus, BusPath(a, a.functions[0]));
    EXPECT_EQ(InstanceId(b, b.functions[0]).find(L'#'), std::wstring::npos);
    EXPECT_EQ(BusPath(m.devices[2], m.devices[2].functions[0]).substr(0, 8), L"pci#ven_");
    EXPECT_EQ(MixerName(m.devices[3]), L"Mixer");
    Device longName = m.devices[3];
    longName.product.clear();
    // Without a product the mixer falls back to the card's name, whose characters take one unit
    // each, so the cut lands on exactly 31.
    EXPECT_EQ(MixerName(longName).size(), 31u);
    EXPECT_FALSE(IsEqualGUID(DirectSoundGuid(m.devices[3]), NameGuid("other")));
    // The GUID depends on the card's id alone, so neither its name nor its product affects it.
    EXPECT_TRUE(IsEqualGUID(DirectSoundGuid(m.devices[3]), NameGuid("k")));
}

} // namespace
