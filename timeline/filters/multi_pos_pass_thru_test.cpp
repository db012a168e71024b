// Seeking on the video track mixer's output: what reaches which upstream
// filter, and what a seek does to the rings and to a held primary frame.

#include "timeline/filters/mixer_test_fixture.h"

#include <algorithm>

using namespace FiltersTest;

namespace {

bool Has(const std::vector<std::string>& calls, const std::string& call)
{
    return std::find(calls.begin(), calls.end(), call) != calls.end();
}

TEST_F(VideoTrackMixerTest, SeekingWaitsForAConnectedInputAndAsksTheFirstForPositions)
{
    auto* lone = new RecordingMixer(FALSE);
    CComPtr<IBaseFilter> loneFilter(static_cast<IBaseFilter*>(lone));
    IMediaSeeking* seeking = nullptr;
    EXPECT_EQ(PinOf(loneFilter, 0)->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking)), E_POINTER);
    EXPECT_EQ(seeking, nullptr);

    Build();
    CComPtr<IMediaSeeking> mixerSeeking = OutputAs<IMediaSeeking>();
    ASSERT_TRUE(mixerSeeking);
    LONGLONG duration = 0;
    EXPECT_EQ(mixerSeeking->GetDuration(&duration), S_OK);
    EXPECT_EQ(duration, 60 * kSecond);
    EXPECT_TRUE(Has(Primary().Seeking().Calls(), "GetDuration"));
    EXPECT_FALSE(Has(Secondary().Seeking().Calls(), "GetDuration"));
    EXPECT_EQ(mixerSeeking->SetTimeFormat(&TIME_FORMAT_MEDIA_TIME), S_OK);
    EXPECT_TRUE(Has(Primary().Seeking().Calls(), "SetTimeFormat"));
    EXPECT_TRUE(Has(Secondary().Seeking().Calls(), "SetTimeFormat"));
}

TEST_F(VideoTrackMixerTest, RateZeroIsRefusedWithoutAskingUpstream)
{
    Build();
    CComPtr<IMediaSeeking> seeking = OutputAs<IMediaSeeking>();
    CComPtr<IMediaPosition> position = OutputAs<IMediaPosition>();
    ASSERT_TRUE(seeking && position);
    EXPECT_EQ(seeking->SetRate(0.0), E_INVALIDARG);
    EXPECT_EQ(position->put_Rate(0.0), E_INVALIDARG);
    EXPECT_TRUE(Primary().Seeking().Calls().empty());
    EXPECT_TRUE(Secondary().Seeking().Calls().empty());
    EXPECT_EQ(seeking->SetRate(2.0), S_OK);
    EXPECT_EQ(Primary().Seeking().Calls(), std::vector<std::string>{"SetRate 2"});
    EXPECT_TRUE(Secondary().Seeking().Calls().empty());
}

TEST_F(VideoTrackMixerTest, PutCurrentPositionReachesOnlyTheReferenceInput)
{
    Build();
    ASSERT_EQ(control->Run(), S_OK);
    Secondary().Push(SecondaryFrame(0, 0x51));
    ASSERT_TRUE(Secondary().WaitDelivered(1));

    CComPtr<IMediaPosition> position = OutputAs<IMediaPosition>();
    ASSERT_TRUE(position);
    EXPECT_EQ(position->put_CurrentPosition(3.0), S_OK);
    EXPECT_EQ(Primary().Seeking().Calls(), std::vector<std::string>{"put_CurrentPosition 3"});
    EXPECT_TRUE(Secondary().Seeking().Calls().empty());

    // The ring is kept and times are not moved: the frame at 0 pairs at once.
    Primary().Push(PrimaryFrame(0));
    ASSERT_TRUE(mixer->WaitForCalls(1));
    EXPECT_EQ(mixer->Calls()[0].inputs[0].start, 0);
    EXPECT_EQ(mixer->Calls()[0].inputs[1].fill, 0x51);
}

TEST_F(VideoTrackMixerTest, SetPositionsSeeksEveryInputFreesTheRingsAndWakesTheHeldPrimary)
{
    MixerOptions options;
    options.secondaries = 2;
    Build(options);
    ASSERT_EQ(control->Run(), S_OK);
    // Frames at 1 s, and a primary frame at 5 s held for want of frames near it.
    for (size_t i = 0; i < 2; ++i) {
        Secondary(i).Push(SecondaryFrame(kSecond, static_cast<BYTE>(0x61 + 0x10 * i)));
        ASSERT_TRUE(Secondary(i).WaitDelivered(1));
    }
    Primary().Push(PrimaryFrame(5 * kSecond));
    ASSERT_TRUE(PrimaryArrived(5 * kSecond));

    CComPtr<IMediaSeeking> seeking = OutputAs<IMediaSeeking>();
    ASSERT_TRUE(seeking);
    LONGLONG start = kSecond;
    ASSERT_EQ(seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
    const std::vector<std::string> sought{"SetPositions 10000000"};
    EXPECT_EQ(Primary().Seeking().Calls(), sought);
    EXPECT_EQ(Secondary(0).Seeking().Calls(), sought);
    EXPECT_EQ(Secondary(1).Seeking().Calls(), sought);
    // The held frame was dropped: its delivery is over, without the hold's time passing.
    ASSERT_TRUE(Primary().WaitDelivered(1));
    EXPECT_TRUE(mixer->Calls().empty());

    // Times now count from the seek. Had the old frames at 1 s stayed, they
    // would be the ones paired with the first primary frame (at 1 s too).
    Primary().Push(PrimaryFrame(0));
    for (size_t i = 0; i < 2; ++i)
        Secondary(i).Push(SecondaryFrame(kSecondaryFrame, static_cast<BYTE>(0x62 + 0x10 * i)));
    ASSERT_TRUE(mixer->WaitForCalls(1));
    const MixCall call = mixer->Calls()[0];
    EXPECT_EQ(call.inputs[0].start, kSecond);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(call.inputs[1 + i].start, kSecond + kSecondaryFrame) << i;
        EXPECT_EQ(call.inputs[1 + i].fill, 0x62 + 0x10 * i) << i;
    }
    ASSERT_TRUE(sink->WaitForCount(1));
    EXPECT_EQ(sink->Samples()[0].start, 0); // delivered with the primary's own times
}

TEST_F(VideoTrackMixerTest, ASeekDoesNotWaitForFramesTheMixerHolds)
{
    Build();
    Primary().restartOnSeek = true;
    Secondary().restartOnSeek = true;
    ASSERT_EQ(control->Run(), S_OK);
    // A primary frame at 0 waits for a secondary frame near it. Five secondary
    // frames from 2 s fill the ring; the sixth is more than five frames ahead
    // of the primary and waits for it.
    Primary().Push(PrimaryFrame(0));
    ASSERT_TRUE(PrimaryArrived(0));
    for (int i = 0; i < 6; ++i)
        Secondary().Push(SecondaryFrame(2 * kSecond + i * kSecondaryFrame, static_cast<BYTE>(i + 1)));
    ASSERT_TRUE(Secondary().WaitDelivered(5));
    ASSERT_TRUE(Secondary().WaitDelivering(6));

    // A source flushes and waits for its streaming thread, which is in the
    // mixer: first the secondary's alone (its ring stays), then both through
    // the mixer, to 0, which leaves the held frame's time as it was.
    LONGLONG start = 0;
    ASSERT_EQ(Secondary().Seeking().SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr,
                                                 AM_SEEKING_NoPositioning),
              S_OK);
    CComPtr<IMediaSeeking> seeking = OutputAs<IMediaSeeking>();
    ASSERT_TRUE(seeking);
    ASSERT_EQ(seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
    EXPECT_TRUE(mixer->Calls().empty());
    const std::vector<std::string> journal = sink->Journal();
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "Flush"), 3);

    // Delivery starts again.
    Secondary().Push(SecondaryFrame(0, 0x71));
    Primary().Push(PrimaryFrame(0));
    ASSERT_TRUE(mixer->WaitForCalls(1));
    EXPECT_EQ(mixer->Calls()[0].inputs[0].start, 0);
    EXPECT_EQ(mixer->Calls()[0].inputs[1].fill, 0x71);
}

TEST_F(VideoTrackMixerTest, SetPositionsStopsAtAnInputWithoutUpstreamSeeking)
{
    MixerOptions options;
    options.secondaries = 2;
    options.seekableSecondaries = false;
    Build(options);
    CComPtr<IMediaSeeking> seeking = OutputAs<IMediaSeeking>();
    ASSERT_TRUE(seeking);
    LONGLONG start = 2 * kSecond;
    EXPECT_EQ(seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning),
              E_NOTIMPL);
    EXPECT_EQ(Primary().Seeking().Calls(), std::vector<std::string>{"SetPositions 20000000"});
    EXPECT_EQ(seeking->SetTimeFormat(&TIME_FORMAT_MEDIA_TIME), E_NOTIMPL);
}

} // namespace
