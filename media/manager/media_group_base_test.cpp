// What both kinds of group share, shown on the DirectShow group: the
// listeners a delivery mask chooses, the compressed samples through the
// compressor's output sampler, the one-camera rule, devices in use, output
// types and the sampler summary the writer reads while sources go.

#include "media/manager/group_test_fixture.h"

#include "media/writers/file_writer_manager.h"

#include "testing/temp_root.h"

#include <atomic>
#include <thread>

namespace {

using namespace GroupTest;
using CaptureGraphTest::Keeper;
using CaptureGraphTest::Received;

// The two helpers here drive the manual clock and sort what a listener received. The tests take
// their groups, cameras and microphones from the shared fixture.
class GroupBaseTest : public GroupFixture {
protected:
    // One step is 666667 units of 100 ns, about 66.7 ms or one frame at 15 frames a second. Twenty
    // steps therefore move the clock by about 1.33 s.
    static void AdvanceFrames(int count)
    {
        for (int k = 0; k < count; ++k)
            Devices::Test::Advance(std::chrono::nanoseconds(666667 * 100));
    }
};

// In these tests kind 1 marks an uncompressed sample and kind 2 a compressed one, so a count above
// zero tells whether that path delivered anything.
size_t CountKind(const std::vector<Received>& received, DWORD kind)
{
    return static_cast<size_t>(
        std::count_if(received.begin(), received.end(), [kind](const Received& r) { return r.kind == kind; }));
}

// Runs one camera per mask from adding to stopping. The wiring is checked before the start, and
// the delivery afterwards from what the listener kept.
TEST_F(GroupBaseTest, TheMaskChoosesTheListenersAndCompressedSamplesComeThroughTheCompressor)
{
    Devices::Test::UseManualClock();
    struct Case {
        DWORD mask;
        bool uncompressed, compressed;
    };
    // Bit 1 asks for uncompressed samples and bit 2 for compressed ones, so mask 3 takes both
    // paths at once.
    for (const Case& c : {Case{1, true, false}, Case{2, false, true}, Case{3, true, true}}) {
        SCOPED_TRACE(c.mask);
        Keeper listener;
        auto group = MakeGroup();
        auto camera = SmallCamera();
        ASSERT_TRUE(group->AddVideoSource(1, camera.get(), true, c.mask, 42, &listener, nullptr, nullptr));
        CMediaSamplerMF* sampler = group->Sampler(1);
        ASSERT_NE(sampler, nullptr);
        // Holds for mask 2 as well: the writer and the compressor are fed by this sampler,
        // whatever the caller asked for.
        EXPECT_TRUE(sampler->m_dwMask & kUncompressedDelivery);

        // The writer first, then the group for the compressor, then the caller.
        std::vector<IMediaSampleListenerMF*> order{dynamic_cast<IMediaSampleListenerMF*>(group->GetFileWriterManager())};
        if (c.compressed)
            order.push_back(static_cast<IMediaSampleListenerMF*>(group.get()));
        if (c.uncompressed)
            order.push_back(&listener);
        // The whole list is compared, so an extra listener or a changed order fails too. With mask
        // 2 the caller is absent here, because its samples come from the compressor's output.
        EXPECT_EQ(sampler->m_listeners, order);
        ASSERT_EQ(sampler->m_cookies.size(), order.size());
        // Cookies run parallel to listeners. The caller's listener was added last, so its 42 must
        // be last as well.
        if (c.uncompressed) {
            EXPECT_EQ(sampler->m_cookies.back(), 42);
        }

        CMediaType output;
        EXPECT_EQ(group->GetOutputMediaType(1, &output), c.compressed);
        if (c.compressed) {
            EXPECT_EQ(output.subtype, MEDIASUBTYPE_H264);
        }

        ASSERT_TRUE(group->Start());
        AdvanceFrames(20);
        // Samples may reach the listener after the clock call has returned, so the test waits for
        // one before it stops the group.
        if (c.uncompressed)
            listener.WaitUntil([&](const std::vector<Received>& r) { return CountKind(r, 1) > 0; });
        // The encoder gives its last pictures when the group stops.
        EXPECT_TRUE(group->Stop());
        // For mask 1 the condition holds at once, and the checks below then see that no compressed
        // sample came.
        const std::vector<Received> got = listener.WaitUntil(
            [&](const std::vector<Received>& r) { return !c.compressed || CountKind(r, 2) > 0; });
        EXPECT_EQ(CountKind(got, 1) > 0, c.uncompressed);
        EXPECT_EQ(CountKind(got, 2) > 0, c.compressed);
        // The caller's cookie must come back on both paths, including the one through the
        // compressor.
        for (const Received& r : got)
            EXPECT_EQ(r.cookie, 42);
        if (c.uncompressed && c.compressed) {
            // Finds the first compressed sample. If it were the very first one received, the
            // compressor would have overtaken the raw delivery.
            const auto firstKind2 = std::find_if(got.begin(), got.end(), [](const Received& r) { return r.kind == 2; });
            EXPECT_NE(firstKind2, got.begin()) << "the uncompressed samples come first";
        }
    }
}

// The same two calls are made with the permission off and on. A refused second camera must leave
// the first one in place, so the count is 1 and not 0.
TEST_F(GroupBaseTest, ASecondVideoSourceNeedsTheGroupToAllowIt)
{
    for (bool allowed : {false, true}) {
        SCOPED_TRACE(allowed);
        auto group = MakeGroup(allowed);
        group->makeGraph = [] { return new FakeGraph; };
        auto camera = SmallCamera();
        ASSERT_TRUE(group->AddVideoSource(1, camera.get(), true, 0, 0, nullptr, nullptr, nullptr));
        EXPECT_EQ(group->AddVideoSource(2, camera.get(), false, 0, 0, nullptr, nullptr, nullptr), allowed);
        EXPECT_EQ(group->GetSourceCount(), allowed ? 2 : 1);
        EXPECT_TRUE(group->HasVideoSource());
        EXPECT_FALSE(group->HasAudioSource());
    }
}

// A copied record counts as the same device while its fields match. Giving the copy a crossbar,
// which the group's own record lacks, makes the two unequal.
TEST_F(GroupBaseTest, DevicesInUseAreFoundByRecordEqualityAndCrossbars)
{
    auto group = MakeGroup();
    group->makeGraph = [] { return new FakeGraph; };
    auto camera = SmallCamera();
    ASSERT_TRUE(group->AddVideoSource(1, camera.get(), true, 0, 0, nullptr, nullptr, nullptr));
    const DunveyDsUtils::CSystemDevice* own = group->Sampler(1)->GetDevice();
    EXPECT_TRUE(group->UsesDevice(*own));
    DunveyDsUtils::CSystemDevice copy(*camera->GetDevice());
    EXPECT_TRUE(group->UsesDevice(copy));
    DunveyDsUtils::CCrossbar crossbar;
    crossbar.m_strFriendlyName = L"Crossbar";
    crossbar.m_nDeviceType = DunveyDsUtils::kDeviceCrossbar;
    ASSERT_TRUE(copy.SetCrossbar(crossbar));
    EXPECT_FALSE(group->UsesDevice(copy)) << "a crossbar on one side only";
    EXPECT_FALSE(group->UsesDevice(Device(L"USB Microphone", true)));
}

// Mask 1 sets up no compressor, so both output queries fail, as they do for a null pointer or the
// unknown id 5. The source's own type can still be read.
TEST_F(GroupBaseTest, OutputTypesExistOnlyForCompressedSources)
{
    auto group = MakeGroup();
    auto camera = SmallCamera();
    ASSERT_TRUE(group->AddVideoSource(1, camera.get(), true, 1, 0, nullptr, nullptr, nullptr));
    CMediaType type;
    IQvxMediaTypeInfo* info = nullptr;
    EXPECT_FALSE(group->GetOutputMediaType(1, &type));
    EXPECT_FALSE(group->GetOutputMediaInfo(1, &info));
    EXPECT_FALSE(group->GetOutputMediaInfo(1, nullptr));
    EXPECT_FALSE(group->GetOutputMediaType(5, &type));
    EXPECT_TRUE(group->GetSourceMediaType(1, &type));
    EXPECT_EQ(type.subtype, MEDIASUBTYPE_RGB32) << "the group asks for 32-bit colour";
}

// A second thread keeps reading the summary while a microphone is removed, so a half-updated state
// would show up as a failed expectation.
TEST_F(GroupBaseTest, TheSamplerSummaryFollowsRemovalsWhileTheWriterAsks)
{
    Devices::Test::UseManualClock();
    auto group = MakeGroup();
    auto camera = SmallCamera();
    auto microphone = Microphone(L"Microphone (Group Camera)");
    auto second = Microphone(L"USB Microphone");
    ASSERT_TRUE(group->AddVideoSource(1, camera.get(), true, 0, 0, nullptr, nullptr, nullptr));
    ASSERT_TRUE(group->AddAudioSource(2, microphone.get(), 0, 0, nullptr, nullptr));
    ASSERT_TRUE(group->AddAudioSource(3, second.get(), 0, 0, nullptr, nullptr));
    // The camera and the first microphone share a graph. The second microphone needs its own,
    // which is why its loss can leave the others running.
    EXPECT_EQ(group->GraphCount(), 2u);
    ASSERT_TRUE(group->Start());
    const std::filesystem::path file = Vorlane::Testing::CurrentRoot() / "summary.mp4";
    ASSERT_TRUE(group->StartWriter(CString(Win32::WideFromUtf8(file.string()).c_str()), kMp4WriterType, false));

    std::atomic<bool> done{false};
    std::atomic<long> asked{0};
    std::thread reader([&] {
        ISamplerStatus* status = group.get();
        while (!done) {
            const int count = status->GetSourceCount();
            // The summary may go from 3 sources to 2 but show nothing between or below. The camera
            // and its microphone stay, so the other three answers must hold throughout.
            EXPECT_TRUE(count == 2 || count == 3);
            EXPECT_TRUE(status->HasVideoSource());
            EXPECT_TRUE(status->HasAudioSource());
            EXPECT_TRUE(status->HasSources());
            ++asked;
        }
    });
    AdvanceFrames(5);
    ASSERT_EQ(Devices::Test::Unplug("mic2"), S_OK);
    // The record names the camera although the USB microphone was unplugged. The group ignores
    // both arguments and goes by a fresh device listing.
    group->OnMediaSourceRemoved(Device(L"Group Camera"), 1);
    AdvanceFrames(5);
    done = true;
    reader.join();
    // Guards against a reader that never got to run, which would let the test pass without having
    // asked anything.
    EXPECT_GT(asked.load(), 0);
    EXPECT_EQ(group->GetSourceCount(), 2);
    EXPECT_TRUE(group->HasAudioSource()) << "the camera's microphone is left";
    EXPECT_EQ(group->GraphCount(), 1u);
    EXPECT_TRUE(group->Stop());
}

} // namespace
