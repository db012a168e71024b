// The video track mixer in a graph: pairing of secondary frames with each
// primary frame, the hold for late inputs, state changes during the hold,
// types, buffers, copy and in-place mixing, and frames of the wrong size.

#include "platform/com/memory.h"
#include "timeline/filters/mixer_test_fixture.h"

using namespace FiltersTest;

namespace {

// One row of the table: the secondary's frames go in first, in this order, followed by a single
// primary frame.
struct PairingCase {
    const char* name;
    std::vector<Frame> secondary; // fill = index + 1 unless given
    bool secondaryEnds;
    REFERENCE_TIME primaryStart;
    int expected; // index into secondary, -1 an empty entry
};

class VideoTrackMixerPairingTest : public VideoTrackMixerTest, public ::testing::WithParamInterface<PairingCase> {};

TEST_P(VideoTrackMixerPairingTest, PairsThePrimaryFrameWithTheSecondaryFrameOfItsMoment)
{
    const PairingCase& c = GetParam();
    Build();
    ASSERT_EQ(control->Run(), S_OK);
    for (const Frame& frame : c.secondary)
        Secondary().Push(frame);
    if (c.secondaryEnds)
        Secondary().PushEndOfStream();
    // The ring must be settled before the primary frame arrives; otherwise the result would depend
    // on which thread came first.
    ASSERT_TRUE(Secondary().WaitDelivered(c.secondary.size()));
    Primary().Push(PrimaryFrame(c.primaryStart));
    ASSERT_TRUE(mixer->WaitForCalls(1));
    const MixCall call = mixer->Calls()[0];
    // One entry for the primary and eight for secondaries, connected or not.
    ASSERT_EQ(call.inputs.size(), 9u);
    EXPECT_EQ(call.inputs[0].start, c.primaryStart);
    EXPECT_EQ(call.inputs[0].fill, 0x11);
    const MixedEntry& paired = call.inputs[1];
    if (c.expected < 0) {
        EXPECT_FALSE(paired.present);
        return;
    }
    ASSERT_TRUE(paired.present);
    // Start and fill are both checked: the fill tells apart frames with equal starts, and shows
    // that times and pictures moved through the ring together.
    EXPECT_EQ(paired.start, c.secondary[c.expected].start);
    EXPECT_EQ(paired.stop, c.secondary[c.expected].stop);
    EXPECT_EQ(paired.fill, c.secondary[c.expected].fill);
    EXPECT_TRUE(paired.uniform);
    for (size_t i = 2; i < call.inputs.size(); ++i)
        EXPECT_FALSE(call.inputs[i].present) << i;
}

std::vector<Frame> ThirtyFps(std::initializer_list<REFERENCE_TIME> starts)
{
    std::vector<Frame> frames;
    // The size is read before the frame is added, so the first frame is filled with 1, the second
    // with 2.
    for (REFERENCE_TIME start : starts)
        frames.push_back(SecondaryFrame(start, static_cast<BYTE>(frames.size() + 1)));
    return frames;
}

// For 666666, the frame at 700000 wins with a difference of 33334. Of seven frames those at 0 and
// 100000 have left the ring, so a primary at 0 gets 200000, index 2. Two frames at 500000 tie, and
// index 1 sits in the newer slot. The frame without duration still counts, since its stop is not
// 0. The rows that end the stream have nothing within the window: the end stops the wait, and
// either the oldest frame or the later one at 1400000 serves.
INSTANTIATE_TEST_SUITE_P(
    Table, VideoTrackMixerPairingTest,
    ::testing::Values(
        PairingCase{"ExactStart", ThirtyFps({0, 333333, 666666, 999999}), false, 666666, 2},
        PairingCase{"UpToAFrameLater", ThirtyFps({0, 333333, 700000, 1033333}), false, 666666, 2},
        PairingCase{"AllEarlierTakesTheOldest", ThirtyFps({0, 333333, 666666}), true, 1333332, 0},
        PairingCase{"OnlyTheNewestFiveAreKept",
                    ThirtyFps({0, 100000, 200000, 300000, 400000, 500000, 600000}), false, 0, 2},
        PairingCase{"EqualStartsTakeTheNewer", ThirtyFps({500000, 500000}), false, 400000, 1},
        PairingCase{"ASecondaryWithoutDuration", {Frame{500000, 500000, 7}}, false, 400000, 0},
        PairingCase{"AtEndOfStreamALaterFrameServes", ThirtyFps({1400000}), true, 666666, 0}),
    [](const ::testing::TestParamInfo<PairingCase>& info) { return std::string(info.param.name); });

// One row: whether the graph has a clock, and how long a primary frame may be held in that case.
struct HoldCase {
    const char* name;
    bool clock;
    DWORD hold; // milliseconds
};

class VideoTrackMixerHoldTest : public VideoTrackMixerTest, public ::testing::WithParamInterface<HoldCase> {};

TEST_P(VideoTrackMixerHoldTest, HoldsEachPrimaryFrameForASilentSecondaryUpToItsTime)
{
    const HoldCase& c = GetParam();
    MixerOptions options;
    options.clock = c.clock;
    Build(options);
    ASSERT_EQ(control->Run(), S_OK);

    // Still held a millisecond before the time: a frame arriving now is paired.
    const REFERENCE_TIME first = 1000;
    Primary().Push(PrimaryFrame(first));
    // The hold is counted from the tick at which Receive took the frame, so the ticks may be
    // advanced only after it has arrived.
    ASSERT_TRUE(PrimaryArrived(first));
    // Leaves one millisecond, for instance 2999 of 3000, so a limit shorter than the row states
    // would mix the frame without its partner.
    Win32::AdvanceTicks(std::chrono::milliseconds(c.hold - 1));
    Secondary().Push(SecondaryFrame(first, 0x21));
    ASSERT_TRUE(mixer->WaitForCalls(1));
    ASSERT_TRUE(mixer->Calls()[0].inputs[1].present);
    EXPECT_EQ(mixer->Calls()[0].inputs[1].fill, 0x21);

    // No frame for the next one: mixed once the time is up, with what the ring holds.
    const REFERENCE_TIME second = first + 5 * kPrimaryFrame;
    Primary().Push(PrimaryFrame(second));
    ASSERT_TRUE(PrimaryArrived(second));
    // Receive starts the hold afresh for this frame, so the full time is needed again.
    Win32::AdvanceTicks(std::chrono::milliseconds(c.hold));
    ASSERT_TRUE(mixer->WaitForCalls(2));
    const MixCall call = mixer->Calls()[1];
    EXPECT_EQ(call.inputs[0].start, second);
    // The ring's one frame is earlier than the primary, and PickEntry falls back to the oldest it
    // has.
    EXPECT_EQ(call.inputs[1].fill, 0x21);
}

INSTANTIATE_TEST_SUITE_P(Table, VideoTrackMixerHoldTest,
                         ::testing::Values(HoldCase{"WithAClock", true, 3000}, HoldCase{"WithoutAClock", false, 10000}),
                         [](const ::testing::TestParamInfo<HoldCase>& info) { return std::string(info.param.name); });

// Neither pass advances the ticks, so the hold cannot run out by itself: what ends it is the stop
// in one pass and the secondary's frame in the other.
TEST_F(VideoTrackMixerTest, StopDuringTheHoldDropsThatFrameAtOnceWhileRunFromThePauseKeepsIt)
{
    for (const bool stop : {true, false}) {
        SCOPED_TRACE(stop ? "stop" : "run");
        Build();
        ASSERT_EQ(stop ? control->Run() : control->Pause(), S_OK);
        // Not 0, so the check of the mix time below can tell a kept value from a cleared one.
        const REFERENCE_TIME held = 2 * kSecond;
        Primary().Push(PrimaryFrame(held, 0x12));
        ASSERT_TRUE(PrimaryArrived(held));
        if (stop) {
            // The graph stops the sources after the mixer: their threads are back.
            ASSERT_EQ(control->Stop(), S_OK);
            EXPECT_TRUE(mixer->Calls().empty());
        } else {
            // The graph runs a paused graph while the first primary frame
            // still waits for a late secondary: that frame is the first
            // picture and must come out, mixed with the secondary's.
            ASSERT_EQ(control->Run(), S_OK);
            // Going from pause to run must neither reset the moment being held nor let the frame
            // out unmixed.
            EXPECT_EQ(mixer->MixTime(), held);
            EXPECT_TRUE(mixer->Calls().empty());
            const REFERENCE_TIME next = held + kPrimaryFrame;
            // The first of these ends the hold. The second waits in the ring for the next primary
            // frame; the first primary still gets 0x21, whose difference is 0 against one frame
            // for 0x22.
            Secondary().Push(SecondaryFrame(held, 0x21));
            Secondary().Push(SecondaryFrame(next, 0x22));
            ASSERT_TRUE(mixer->WaitForCalls(1));
            Primary().Push(PrimaryFrame(next, 0x13));
            ASSERT_TRUE(mixer->WaitForCalls(2));
            // A sample reaches the sink after its mix call was recorded, so waiting for the calls
            // alone would be too early.
            ASSERT_TRUE(sink->WaitForCount(2));
            const std::vector<MixCall> calls = mixer->Calls();
            EXPECT_EQ(calls[0].inputs[0].start, held);
            EXPECT_EQ(calls[0].inputs[0].fill, 0x12);
            EXPECT_EQ(calls[0].inputs[1].fill, 0x21);
            EXPECT_EQ(calls[1].inputs[0].start, next);
            EXPECT_EQ(calls[1].inputs[1].fill, 0x22);
            const std::vector<Received> samples = sink->Samples();
            EXPECT_EQ(samples[0].start, held);
            EXPECT_EQ(samples[1].start, next);
        }
    }
}

// A primary frame whose start equals its stop gives no frame length to derive the window from. The
// test places one secondary frame on either side of one second.
TEST_F(VideoTrackMixerTest, ZeroLengthPrimaryLooksOneSecondAhead)
{
    Build();
    ASSERT_EQ(control->Run(), S_OK);
    const REFERENCE_TIME t = 1000;
    // It starts 1.1 seconds after t. If it fell within the window, the mix would happen at once
    // and show 0x31.
    Secondary().Push(SecondaryFrame(t + 11 * kSecond / 10, 0x31)); // beyond the window
    ASSERT_TRUE(Secondary().WaitDelivered(1));
    Primary().Push(Frame{t, t, 0x11});
    // The second secondary frame has to come while the primary is being held, which shows that the
    // first one did not end the wait.
    ASSERT_TRUE(PrimaryArrived(t));
    Secondary().Push(SecondaryFrame(t + 9 * kSecond / 10, 0x32)); // within it
    ASSERT_TRUE(mixer->WaitForCalls(1));
    // Both frames are in the ring by now, and the one 0.9 seconds away is nearer than the one at
    // 1.1.
    EXPECT_EQ(mixer->Calls()[0].inputs[1].fill, 0x32);
}

// No ticks are advanced here, so a hold for inputs that are not connected would keep the samples
// from arriving.
TEST_F(VideoTrackMixerTest, OnlyThePrimaryConnectedMixesAtOnceWithNineEntries)
{
    MixerOptions options;
    options.secondaries = 0;
    Build(options);
    ASSERT_EQ(control->Run(), S_OK);
    for (int i = 0; i < 3; ++i)
        Primary().Push(PrimaryFrame(i * kPrimaryFrame, static_cast<BYTE>(i + 1)));
    ASSERT_TRUE(sink->WaitForCount(3));
    const std::vector<MixCall> calls = mixer->Calls();
    ASSERT_EQ(calls.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(calls[i].inputs.size(), 9u);
        EXPECT_EQ(calls[i].inputs[0].start, i * kPrimaryFrame);
        // Unconnected inputs keep their place in the list as empty entries, so an index stands for
        // the same input throughout.
        for (size_t j = 1; j < 9; ++j)
            EXPECT_FALSE(calls[i].inputs[j].present);
    }
    // Times stay the primary's, in place.
    const std::vector<Received> samples = sink->Samples();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(samples[i].start, i * kPrimaryFrame);
        EXPECT_EQ(samples[i].stop, i * kPrimaryFrame + kPrimaryFrame);
    }
}

// Runs the same pair of frames through both modes. Times and bytes must come out alike; what
// differs is whether the output sample is the primary's own.
TEST_F(VideoTrackMixerTest, CopyModeMixesIntoANewSampleAndInPlaceIntoThePrimary)
{
    for (const BOOL copy : {TRUE, FALSE}) {
        SCOPED_TRACE(copy ? "copy" : "in place");
        MixerOptions options;
        options.copyMode = copy;
        Build(options);
        ASSERT_EQ(control->Run(), S_OK);
        Secondary().Push(SecondaryFrame(0, 0x41));
        Primary().Push(PrimaryFrame(0, 0x11));
        ASSERT_TRUE(sink->WaitForCount(1));
        const MixCall call = mixer->Calls()[0];
        EXPECT_EQ(call.outputIsPrimary, !copy);
        EXPECT_EQ(call.outputStart, 0);
        const Received sample = sink->Samples()[0];
        EXPECT_EQ(sample.start, 0);
        EXPECT_EQ(sample.stop, kPrimaryFrame);
        ASSERT_EQ(sample.bytes.size(), static_cast<size_t>(kPictureBytes));
        // 0xAB is neither the primary's 0x11 nor the secondary's 0x41, so it must have been
        // written during mixing, over the whole picture in both modes.
        EXPECT_TRUE(std::all_of(sample.bytes.begin(), sample.bytes.end(), [](BYTE b) { return b == 0xAB; }));
    }
}

// Works through the pins step by step without the Build helper, because the order of the
// connections is itself under test.
TEST_F(VideoTrackMixerTest, PinsTypesAndConnectionOrder)
{
    graph = MakeGraph();
    mixer = new RecordingMixer(FALSE);
    mixerFilter = static_cast<IBaseFilter*>(mixer);
    // The output is pin 0 and the nine inputs are pins 1 to 9, which makes 10 the first index out
    // of range.
    EXPECT_EQ(mixer->GetPinCount(), 10);
    EXPECT_EQ(mixer->GetPin(-1), nullptr);
    EXPECT_EQ(mixer->GetPin(10), nullptr);
    // The count of inputs starts at 0 although ten pins are reported: input pins come into being
    // when they are asked for, and fetching pins 1 and 2 brings it to 2.
    EXPECT_EQ(mixer->InputCount(), 0);
    IPin* output = PinOf(mixerFilter, 0);
    IPin* first = PinOf(mixerFilter, 1);
    IPin* second = PinOf(mixerFilter, 2);
    EXPECT_EQ(mixer->InputCount(), 2);
    LPWSTR id = nullptr;
    ASSERT_EQ(output->QueryId(&id), S_OK);
    EXPECT_STREQ(id, L"Out");
    // QueryId allocates the string, and freeing it falls to the caller.
    CoTaskMemFree(id);
    ASSERT_EQ(second->QueryId(&id), S_OK);
    EXPECT_STREQ(id, L"In");
    CoTaskMemFree(id);

    // Every input takes RGB32 described by a VIDEOINFOHEADER of a usable size only.
    CMediaType yuy2 = VideoType(kWidth, kHeight);
    yuy2.SetSubtype(&MEDIASUBTYPE_YUY2);
    CMediaType noFormat(&MEDIATYPE_Video);
    noFormat.SetSubtype(&MEDIASUBTYPE_RGB32);
    const CMediaType empty = VideoType(0, kHeight);
    const CMediaType bottomUp = VideoType(kWidth, kHeight);
    // A negative height marks rows stored from the top down; the inputs take both directions.
    const CMediaType topDown = VideoType(kWidth, -kHeight);
    for (IPin* input : {first, second}) {
        EXPECT_EQ(input->QueryAccept(&bottomUp), S_OK);
        EXPECT_EQ(input->QueryAccept(&topDown), S_OK);
        // QueryAccept reports a refusal as S_FALSE, not as an error code.
        EXPECT_EQ(input->QueryAccept(&yuy2), S_FALSE);
        EXPECT_EQ(input->QueryAccept(&noFormat), S_FALSE);
        EXPECT_EQ(input->QueryAccept(&empty), S_FALSE);
    }
    EXPECT_EQ(output->QueryAccept(&bottomUp), S_OK);
    EXPECT_EQ(output->QueryAccept(&yuy2), S_FALSE);
    IEnumMediaTypes* types = nullptr;
    EXPECT_EQ(output->EnumMediaTypes(&types), VFW_E_NOT_CONNECTED);

    // The output connects only after the first input.
    sink = new CollectingSink(MEDIATYPE_Video);
    sinkFilter = static_cast<IBaseFilter*>(sink);
    primary = new ScriptedSource(VideoType(kWidth, kHeight));
    primaryFilter = static_cast<IBaseFilter*>(primary);
    ASSERT_EQ(graph->AddFilter(mixerFilter, L"Mixer"), S_OK);
    ASSERT_EQ(graph->AddFilter(sinkFilter, L"Sink"), S_OK);
    ASSERT_EQ(graph->AddFilter(primaryFilter, L"Primary"), S_OK);
    // A complete type is passed so that the result is that of the output's CheckConnect. Without
    // one the pin would go through its list of types, which it cannot supply yet.
    EXPECT_EQ(graph->ConnectDirect(output, PinOf(sinkFilter, 0), &bottomUp), E_UNEXPECTED);
    ASSERT_EQ(graph->ConnectDirect(PinOf(primaryFilter, 0), first, nullptr), S_OK);
    ASSERT_EQ(output->EnumMediaTypes(&types), S_OK);
    AM_MEDIA_TYPE* offered = nullptr;
    ASSERT_EQ(types->Next(1, &offered, nullptr), S_OK);
    // The type offered is the one of the source before the first input, handed through unchanged.
    EXPECT_TRUE(CMediaType(*offered) == bottomUp);
    DeleteMediaType(offered);
    types->Release();
    // No type is named this time: the output finds one in the list it now gets from upstream.
    ASSERT_EQ(graph->ConnectDirect(output, PinOf(sinkFilter, 0), nullptr), S_OK);
    CMediaType connected;
    ASSERT_EQ(output->ConnectionMediaType(&connected), S_OK);
    EXPECT_TRUE(connected == bottomUp);
    // Upstream, the mixer and downstream share the downstream allocator.
    EXPECT_EQ(mixer->Input(0)->Allocator(), mixer->Output()->Allocator());
    EXPECT_EQ(primary->stream->Allocator(), mixer->Output()->Allocator());
}

// An allocator that grants one buffer fewer than asked.
class StingyAllocator : public CMemAllocator {
public:
    StingyAllocator() : CMemAllocator(L"stingy allocator", nullptr, nullptr) {}
    STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override
    {
        ALLOCATOR_PROPERTIES fewer = *request;
        // A request for four buffers is granted as three, and the call still succeeds. Only a
        // comparison with the granted count reveals it; the lower bound keeps the count from going
        // negative.
        fewer.cBuffers = std::max<LONG>(0, fewer.cBuffers - 1);
        return CMemAllocator::SetProperties(&fewer, actual);
    }
};

// The sizes asked of the allocator are those of the first input's allocator: four buffers of one
// picture. The same request then goes to an allocator that grants less, and to a mixer with
// nothing connected.
TEST_F(VideoTrackMixerTest, DecideBufferSizeTakesTheFirstInputsBuffers)
{
    MixerOptions options;
    options.secondaries = 0;
    Build(options);
    CComPtr<IMemAllocator> allocator;
    ASSERT_EQ(CreateMemoryAllocator(&allocator), S_OK);
    ALLOCATOR_PROPERTIES request{};
    ASSERT_EQ(mixer->DecideBufferSize(allocator, &request), S_OK);
    ALLOCATOR_PROPERTIES granted{};
    allocator->GetProperties(&granted);
    EXPECT_EQ(granted.cBuffers, 4);
    EXPECT_EQ(granted.cbBuffer, kPictureBytes);

    // Objects of the base classes start with a count of 0, so the smart pointer takes the first
    // reference and its release destroys the allocator.
    CComPtr<IMemAllocator> stingy(static_cast<IMemAllocator*>(new StingyAllocator));
    request = {};
    EXPECT_EQ(mixer->DecideBufferSize(stingy, &request), E_FAIL);

    // An unconnected first input asks for one buffer of one byte.
    RecordingMixer* alone = new RecordingMixer(FALSE);
    // This mixer joins no graph, so the smart pointer alone keeps it alive.
    CComPtr<IBaseFilter> aloneFilter(static_cast<IBaseFilter*>(alone));
    CComPtr<IMemAllocator> small;
    ASSERT_EQ(CreateMemoryAllocator(&small), S_OK);
    request = {};
    EXPECT_EQ(alone->DecideBufferSize(small, &request), E_FAIL); // no input pin yet
    // Asking for pin 1 creates the first input, and that is the difference between the failure
    // above and the success below.
    alone->GetPin(1);
    request = {};
    ASSERT_EQ(alone->DecideBufferSize(small, &request), S_OK);
    small->GetProperties(&granted);
    EXPECT_EQ(granted.cBuffers, 1);
    EXPECT_EQ(granted.cbBuffer, 1);
}

// One row: the secondary's type, the frames it sends, and the fill expected beside a primary frame
// at primaryStart.
struct SizeCase {
    const char* name;
    CMediaType type;
    std::vector<Frame> frames;
    REFERENCE_TIME primaryStart;
    BYTE expectedFill;
};

class VideoTrackMixerFrameSizeTest : public VideoTrackMixerTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(VideoTrackMixerFrameSizeTest, ReadsAndWritesWholePicturesOnly)
{
    const SizeCase& c = GetParam();
    MixerOptions options;
    options.secondaryType = c.type;
    // Twice the picture, so that the frames which are too long fit into the source's buffers.
    options.secondaryBufferBytes = 2 * kPictureBytes;
    Build(options);
    ASSERT_EQ(control->Run(), S_OK);
    for (const Frame& frame : c.frames)
        Secondary().Push(frame);
    // With the stream ended, the primary takes what the ring holds instead of waiting for frames
    // that will not come.
    Secondary().PushEndOfStream();
    ASSERT_TRUE(Secondary().WaitDelivered(c.frames.size()));
    Primary().Push(PrimaryFrame(c.primaryStart));
    ASSERT_TRUE(mixer->WaitForCalls(1));
    const MixedEntry entry = mixer->Calls()[0].inputs[1];
    ASSERT_TRUE(entry.present);
    EXPECT_EQ(entry.fill, c.expectedFill);
    // Bytes spilled over from a neighbouring slot would show up as a second fill value within the
    // picture.
    EXPECT_TRUE(entry.uniform);
}

// In the rows with a longer frame, fill 4 has moved to slot 1 when fill 3 is written to slot 0, so
// 1000 bytes too many would land at the start of fill 4. Asking for time 0 examines the neighbour,
// asking for kSecondaryFrame the cut frame itself. Half the width and half the height make a
// quarter of the bytes, and the slots must follow that size and not the primary's.
INSTANTIATE_TEST_SUITE_P(
    Table, VideoTrackMixerFrameSizeTest,
    ::testing::Values(
        // A shorter frame is dropped: the earlier one is still there.
        SizeCase{"ShorterFrameIsDropped", VideoType(kWidth, kHeight),
                 {SecondaryFrame(0, 1), SecondaryFrame(0, 2, kPictureBytes - 100)}, 0, 1},
        // A longer frame fills its slot and no more: the frame before it is intact.
        SizeCase{"LongerFrameIsCutToItsSlot", VideoType(kWidth, kHeight),
                 {SecondaryFrame(0, 4), SecondaryFrame(kSecondaryFrame, 3, kPictureBytes + 1000)}, 0, 4},
        SizeCase{"LongerFrameIsKept", VideoType(kWidth, kHeight),
                 {SecondaryFrame(0, 4), SecondaryFrame(kSecondaryFrame, 3, kPictureBytes + 1000)}, kSecondaryFrame,
                 3},
        // A smaller picture than the primary's has slots of its own size.
        SizeCase{"SmallerPicture", VideoType(kWidth / 2, kHeight / 2),
                 {SecondaryFrame(0, 5, kPictureBytes / 4), SecondaryFrame(kSecondaryFrame, 6, kPictureBytes / 4)}, 0,
                 5}),
    [](const ::testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.name); });

// Pin 2 is the second input, hence a secondary. The source offers YUY2, and the connection has to
// fail there, before a frame of that type could reach the ring.
TEST_F(VideoTrackMixerTest, SecondaryInputRefusesOtherTypesWhenConnecting)
{
    MixerOptions options;
    options.secondaries = 0;
    Build(options);
    CMediaType yuy2 = VideoType(kWidth, kHeight);
    yuy2.SetSubtype(&MEDIASUBTYPE_YUY2);
    auto* other = new ScriptedSource(yuy2);
    CComPtr<IBaseFilter> otherFilter(static_cast<IBaseFilter*>(other));
    ASSERT_EQ(graph->AddFilter(otherFilter, L"Other"), S_OK);
    EXPECT_TRUE(FAILED(graph->ConnectDirect(PinOf(otherFilter, 0), PinOf(mixerFilter, 2), nullptr)));
}

TEST_F(VideoTrackMixerTest, ShortPrimaryFramesAreDroppedNotMixed)
{
    MixerOptions options;
    options.secondaries = 0;
    Build(options);
    ASSERT_EQ(control->Run(), S_OK);
    // Half a picture. Receive still answers S_OK for it, so the source goes on to the next frame.
    Primary().Push(Frame{0, kPrimaryFrame, 1, kPictureBytes / 2});
    Primary().Push(PrimaryFrame(kPrimaryFrame, 2));
    ASSERT_TRUE(sink->WaitForCount(1));
    // Both frames must have been delivered before the calls are counted, or a late mix of the
    // short one could go unnoticed.
    ASSERT_TRUE(Primary().WaitDelivered(2));
    ASSERT_EQ(mixer->Calls().size(), 1u);
    EXPECT_EQ(mixer->Calls()[0].inputs[0].fill, 2);
    EXPECT_TRUE(mixer->Calls()[0].inputs[0].uniform);
}

} // namespace
