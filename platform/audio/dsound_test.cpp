/*
 * Checks the DirectSound capture list against a machine described in XML. Collect turns each
 * callback into one line of text, and ListingLine cuts the matching line out of the device
 * module's identity listing, so GUIDs and names are compared without being written down here. The
 * test then unplugs a microphone and expects its card to leave the list.
 */
#include "platform/audio/dsound.h"

#include "platform/devices/identities.h"
#include "platform/devices/testing/devices_test_api.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Card c1 records through its own wave-in line, and usb through the microphone that names it as
// its card. Card play has neither, so it must not be listed.
const char* kMachine = R"xml(<devices version="1">
  <usb id="cam" vid="f0f0" pid="0001">
    <audio mi="02" name="Microphone (Cam)" card="usb" formats="44100/2/16" signal="silence"/>
  </usb>
  <card id="c1" name="Onboard Sound With A Rather Long Name Indeed">
    <line dst="wavein" type="microphone" name="Microphone"/>
  </card>
  <card id="play" name="Playback Only">
    <line dst="speakers" type="speakers" name="Speakers"/>
  </card>
  <card id="usb" name="Camera Audio">
    <line dst="speakers" type="speakers" name="Speakers"/>
  </card>
</devices>)xml";

BOOL Collect(LPGUID guid, LPCWSTR description, LPCWSTR, LPVOID context)
{
    const std::wstring d = description;
    // The primary driver comes with a null GUID, which becomes the word "null" in the line.
    const std::wstring g = guid ? Devices::GuidText(*guid) : std::wstring();
    std::string line = guid ? "{" + std::string(g.begin(), g.end()) + "} " : std::string("null ");
    line += std::string(d.begin(), d.end());
    static_cast<std::vector<std::string>*>(context)->push_back(line);
    return TRUE;
}

std::string ListingLine(const std::string& listing, const std::string& card)
{
    const std::size_t at = listing.find(card + " (card");
    const std::size_t ds = listing.find("  directsound: ", at);
    // 15 is the length of "  directsound: ", so the result runs from just after that label to the
    // end of its line.
    return listing.substr(ds + 15, listing.find('\n', ds) - ds - 15);
}

TEST(DirectSoundCapture, ListsThePrimaryDriverThenEachRecordingCard)
{
    ASSERT_EQ(Devices::Test::UseMachine(kMachine), "");
    std::vector<std::string> list;
    ASSERT_EQ(DirectSoundCaptureEnumerateW(Collect, &list), DS_OK);
    const std::string listing = Devices::Test::IdentityListing();
    ASSERT_EQ(list.size(), 3u) << listing;
    EXPECT_EQ(list[0], "null Primary Sound Capture Driver");
    EXPECT_EQ(list[1], ListingLine(listing, "c1"));
    // This name has 44 characters, more than the 31 a wave device name can hold, so it shows that
    // the name is not cut.
    EXPECT_EQ(list[1].substr(list[1].find(' ') + 1), "Onboard Sound With A Rather Long Name Indeed");
    EXPECT_EQ(list[2], ListingLine(listing, "usb"));

    ASSERT_EQ(Devices::Test::Unplug("cam"), S_OK);
    list.clear();
    ASSERT_EQ(DirectSoundCaptureEnumerateW(Collect, &list), DS_OK);
    EXPECT_EQ(list.size(), 2u) << "without its microphone the camera's card does not record";
    EXPECT_EQ(DirectSoundCaptureEnumerateW(nullptr, nullptr), E_INVALIDARG);
}

} // namespace
