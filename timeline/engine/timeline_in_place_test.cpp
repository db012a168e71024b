// A text applied in place: when the derived class says no rebuild is
// needed, the graph and the own filters stay, the text box shows its new
// text in the next picture, and the graph is sought again to where it was.

#include "timeline/engine/timeline_test_support.h"

#include "timeline/effects/video_effects_filter.h"
#include "timeline/filters/pip_track_mixer.h"

#include "platform/win32/text.h"

#include <gtest/gtest.h>

#include <cstring>

namespace EngineTesting {
namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
// The text box, in pixels from the top left.
constexpr RECT kBox{16, 16, 304, 96};

CString Production(const wchar_t* text)
{
    CString production;
    production.Format(L"<slide color=\"#203040\" start=\"0\" stop=\"20000000\"><textbox left=\"%d\" top=\"%d\" "
                      L"right=\"%d\" bottom=\"%d\" style=\"big\">%s</textbox></slide>"
                      L"<objectstyle name=\"big\" color=\"#FFFFFF\" fontsize=\"40\"/>",
                      static_cast<int>(kBox.left), static_cast<int>(kBox.top), static_cast<int>(kBox.right),
                      static_cast<int>(kBox.bottom), text);
    return production;
}

// Pixels of a bottom-up RGB32 picture that differ between a and b, inside and outside the box.
void Differences(const std::vector<BYTE>& a, const std::vector<BYTE>& b, int& inside, int& outside)
{
    inside = outside = 0;
    ASSERT_EQ(a.size(), static_cast<std::size_t>(kWidth * kHeight * 4));
    ASSERT_EQ(b.size(), a.size());
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const std::size_t at = (static_cast<std::size_t>(kHeight - 1 - y) * kWidth + x) * 4;
            const bool differs = std::memcmp(&a[at], &b[at], 3) != 0;
            const bool inBox = x >= kBox.left && x < kBox.right && y >= kBox.top && y < kBox.bottom;
            (inBox ? inside : outside) += differs;
        }
}

TEST(EngineInPlace, WithoutARebuildTheFiltersStayTheNewTextShowsAndThePositionsAreSoughtAgain)
{
    ASSERT_EQ(SetUpProgram(), "");
    TestTimeline timeline(Renderers::Collecting);
    timeline.rebuildAnswer = 0;
    timeline.SetTimelineXml(Production(L"AAAA"), FALSE);
    ASSERT_TRUE(timeline.WaitOutcomes(1));
    ASSERT_EQ(timeline.Outcomes(), (std::vector<std::string>{"applied 1"})) << "nothing to update at first";
    CComPtr<IGraphBuilder> graph = timeline.Graph();
    ASSERT_TRUE(graph);
    CVideoTrackInfo& track = *timeline.Model()->videoTracks[0];
    ASSERT_TRUE(track.effectsFilters[0]);
    CVideoEffectsFilter* effects[2] = {track.effectsFilters[0], track.effectsFilters[1]};
    CPIPTrackMixer* mixer = timeline.Model()->pipMixer;
    CVideoEffectsFilter* main = timeline.Model()->mainEffectsFilter;
    CollectingRenderer* renderer = timeline.videoRenderer;

    // Paused one second in: the renderer holds that picture.
    CComQIPtr<IMediaControl> control(graph.p);
    CComQIPtr<IMediaSeeking> seeking(graph.p);
    CComQIPtr<IMediaFilter>(graph.p)->SetSyncSource(nullptr);
    LONGLONG position = kSecond;
    ASSERT_EQ(seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
    ASSERT_TRUE(SUCCEEDED(control->Pause()));
    ASSERT_TRUE(renderer->WaitPosters(1));
    const std::vector<BYTE> before = renderer->Posters().back().bytes;
    LONGLONG current = 0, stop = 0;
    ASSERT_EQ(seeking->GetPositions(&current, &stop), S_OK);

    timeline.SetTimelineXml(Production(L"BBBB"), FALSE);
    ASSERT_TRUE(timeline.WaitOutcomes(2));
    ASSERT_EQ(timeline.Outcomes()[1], "applied 0");
    EXPECT_EQ(timeline.Graph(), graph);
    EXPECT_EQ(timeline.Model()->videoTracks[0]->effectsFilters[0], effects[0]);
    EXPECT_EQ(timeline.Model()->videoTracks[0]->effectsFilters[1], effects[1]);
    EXPECT_EQ(timeline.Model()->pipMixer, mixer);
    EXPECT_EQ(timeline.Model()->mainEffectsFilter, main);
    EXPECT_EQ(timeline.videoRenderer, renderer);

    // The seek again shows the change in the picture at the same place.
    ASSERT_TRUE(renderer->WaitPosters(1));
    const std::vector<BYTE> after = renderer->Posters().back().bytes;
    int inside = 0, outside = 0;
    Differences(before, after, inside, outside);
    EXPECT_GT(inside, 50) << "the text box shows its new text";
    EXPECT_EQ(outside, 0);
    LONGLONG currentAfter = 0, stopAfter = 0;
    ASSERT_EQ(seeking->GetPositions(&currentAfter, &stopAfter), S_OK);
    EXPECT_EQ(currentAfter, current);
    EXPECT_EQ(stopAfter, stop);
    control->Stop();
    EXPECT_TRUE(timeline.ErrorCalls().empty());
}

} // namespace
} // namespace EngineTesting
