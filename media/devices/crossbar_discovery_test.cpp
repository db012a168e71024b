// Crossbar discovery on the analog card and a webcam of the devices test machine.

#include "media/devices/crossbar_discovery.h"

#include "media/devices/devices_test_fixture.h"

namespace DevicesTest {
namespace {

using namespace DunveyDsUtils;

// Runs against the devices of the test machine, so the expected pins and counts below describe its
// particular analog card.
class CrossbarDiscoveryTest : public DevicesFixture {
protected:
    // The device path is read from the machine's listing, because matching the crossbar depends on
    // the real path.
    static CSystemDevice Card()
    {
        return {L"Analog Capture", L"", CString(ListingValue("\"Analog Capture\"", "device path").c_str()), nullptr,
                kDeviceVideoPath};
    }
};

TEST_F(CrossbarDiscoveryTest, TheAnalogCardGivesOneRecordPerVideoInput)
{
    DeviceVector routes;
    ASSERT_EQ(ListCrossbarRoutes(Card(), routes), S_OK);
    ASSERT_EQ(routes.size(), 2u);
    // Video output 0 is paired with audio output 1, and line input 2 serves both video inputs.
    // Input 2 gives no record of its own, since its type is in the audio range.
    const struct {
        long vidIn, vidType, audIn, audOut, audType;
    } expected[] = {{0, PhysConn_Video_Composite, 2, 1, PhysConn_Audio_Line},
                    {1, PhysConn_Video_SVideo, 2, 1, PhysConn_Audio_Line}};
    for (size_t i = 0; i < routes.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_NE(routes[i].m_pCrossbar, nullptr);
        const CCrossbar& bar = *routes[i].m_pCrossbar;
        // Both records equal the same card although their video inputs differ, so equality says
        // nothing about the route and each field needs its own check.
        EXPECT_TRUE(routes[i] == Card());
        EXPECT_EQ(bar.m_lXBarVidIn, expected[i].vidIn);
        EXPECT_EQ(bar.m_lXBarVidOut, 0);
        EXPECT_EQ(bar.m_lXBarVidType, expected[i].vidType);
        EXPECT_EQ(bar.m_lXBarAudIn, expected[i].audIn);
        EXPECT_EQ(bar.m_lXBarAudOut, expected[i].audOut);
        EXPECT_EQ(bar.m_lXBarAudType, expected[i].audType);
    }
}

TEST_F(CrossbarDiscoveryTest, AWebcamHasNoCrossbarAndStaysUnchanged)
{
    // Starts with an entry so that the empty check below proves the vector is cleared even when no
    // crossbar exists.
    DeviceVector routes{Card()};
    EXPECT_EQ(ListCrossbarRoutes(Camera(), routes), S_FALSE);
    EXPECT_TRUE(routes.empty());

    DeviceVector list{Camera(), Microphone(), Card()};
    CSystemDevice unusable = Camera();
    unusable.m_nDeviceType |= kDeviceUnusable;
    list.push_back(unusable);
    EXPECT_TRUE(ExpandCrossbarDevices(list)) << "the unusable record is an error";
    // Four records become five: the card turns into two, and the camera, the microphone and the
    // unusable record stay single and in their places.
    ASSERT_EQ(list.size(), 5u);
    EXPECT_TRUE(list[0] == Camera() && !list[0].m_pCrossbar);
    EXPECT_TRUE(list[1] == Microphone());
    EXPECT_TRUE(list[2].m_pCrossbar && list[3].m_pCrossbar);
    EXPECT_TRUE(list[4] == unusable);

    // Without the unusable record nothing fails, as a missing crossbar is no error; one camera
    // plus two routes make three.
    DeviceVector clean{Camera(), Card()};
    EXPECT_FALSE(ExpandCrossbarDevices(clean));
    EXPECT_EQ(clean.size(), 3u);
}

TEST_F(CrossbarDiscoveryTest, PathsMatchTheCrossbarByHardwarePrefixCaseCounting)
{
    CComPtr<IMoniker> moniker;
    ASSERT_TRUE(FindVideoDeviceMonikerByPath(Card().m_strDevicePath, &moniker));
    CComPtr<IBaseFilter> card = Bind(moniker);
    CComPtr<IGraphBuilder> graph = MakeGraph();
    // The card has to be in the graph, both for the direct connection and because
    // FindCrossbarForFilter asks the filter for its graph.
    ASSERT_EQ(graph->AddFilter(card, L"Card"), S_OK);
    CComPtr<IPin> analogIn;
    ASSERT_EQ(FindPinByCategory(card, PINDIR_INPUT, &PIN_CATEGORY_ANALOGVIDEOIN, false, &analogIn), S_OK);

    // The upper-case path names the same hardware but must not match, since the prefix is compared
    // with case.
    CString upper = Card().m_strDevicePath;
    upper.MakeUpper();
    CComPtr<IAMCrossbar> bar;
    EXPECT_EQ(AddSamePathCrossbar(graph, analogIn, upper, &bar), S_FALSE);
    EXPECT_FALSE(bar);
    EXPECT_EQ(AddSamePathCrossbar(graph, analogIn, L"", &bar), E_INVALIDARG);

    // Fewer than three '#': no match by path; found upstream once connected.
    EXPECT_EQ(AddSamePathCrossbar(graph, analogIn, L"\\\\?\\pci#ven_f0f2&dev_0001", &bar), S_FALSE);
    // This call connects the crossbar to the card. The upstream search below relies on it, as its
    // own path has only one '#' and cannot match.
    ASSERT_EQ(AddSamePathCrossbar(graph, analogIn, Card().m_strDevicePath, &bar), S_OK);
    ASSERT_TRUE(bar);
    CComPtr<IAMCrossbar> upstream;
    // An odd start value shows that the function really writes the index.
    LONG output = -5;
    EXPECT_EQ(FindCrossbarForFilter(card, &upstream, &output, L"\\\\?\\pci#short"), S_OK);
    EXPECT_TRUE(upstream);
    EXPECT_EQ(output, 0);

    CComPtr<IPin> pin;
    EXPECT_EQ(GetCrossbarPin(bar, -1, true, &pin), E_FAIL);
    // Pin and index are converted there and back: output 1 must come out as 1 again.
    ASSERT_EQ(GetCrossbarPin(bar, 1, false, &pin), S_OK);
    LONG index = -1;
    EXPECT_EQ(FindCrossbarOutputIndex(bar, &index, pin), S_OK);
    EXPECT_EQ(index, 1);
    // The analog input belongs to the capture filter, so the crossbar's pin list ends without a
    // match.
    EXPECT_EQ(FindCrossbarOutputIndex(bar, &index, analogIn), E_FAIL);

    CCrossbar record;
    EXPECT_EQ(GetRelatedAudioRoute(record, bar, -1), E_FAIL);
    EXPECT_EQ(GetRelatedAudioRoute(record, bar, 0), S_FALSE) << "nothing audio routes to the video output";
    // The record must still have its default after S_FALSE, which shows that a search without a
    // match writes nothing.
    EXPECT_EQ(record.m_lXBarAudIn, -1);
    EXPECT_EQ(GetRelatedAudioRoute(record, bar, 1), S_OK);
    EXPECT_EQ(record.m_lXBarAudIn, 2);
}

} // namespace
} // namespace DevicesTest
