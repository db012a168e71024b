#include "timeline/engine/output_geometry.h"

#include "timeline/filters/pip_track_mixer.h"
#include "timeline/transitions/transition_effect.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

CClipInfo Clip(REFERENCE_TIME start, REFERENCE_TIME stop, int width, int height)
{
    CClipInfo clip;
    clip.start = start;
    clip.stop = stop;
    clip.destRect = RECT{0, 0, width, height};
    clip.sourceRect = RECT{0, 0, width, height};
    return clip;
}

std::unique_ptr<CTransitionInfo> Between(REFERENCE_TIME start, REFERENCE_TIME stop, const wchar_t* effect)
{
    auto t = std::make_unique<CTransitionInfo>();
    t->start = start;
    t->stop = stop;
    t->effect = effect;
    t->kind = CTransitionInfo::kBetween;
    return t;
}

} // namespace

TEST(OutputGeometry, TrackSizesFollowTheModelsSettingsAndLimits)
{
    struct Case {
        const char* what;
        int clipWidth, clipHeight;
        int width, height, maxScale, maxWidth, maxHeight, maxFrameSize;
        BOOL limits;
        LONG expectedWidth, expectedHeight;
    };
    const Case cases[] = {
        {"frame size limit", 2560, 1440, -1, -1, -1, -1, -1, 9000000, TRUE, 2000, 1125},
        {"within the limit", 1920, 1080, -1, -1, -1, -1, -1, 9000000, TRUE, 1920, 1080},
        {"limit not applied", 2560, 1440, -1, -1, -1, -1, -1, 9000000, FALSE, 2560, 1440},
        {"width only", 1920, 1080, 640, -1, -1, -1, -1, -1, TRUE, 640, 360},
        {"width under a scale", 1920, 1080, 640, -1, 25, -1, -1, -1, TRUE, 480, 270},
        {"height only", 1920, 1080, -1, 540, -1, -1, -1, -1, TRUE, 960, 540},
        {"both given", 1920, 1080, 800, 800, -1, -1, -1, -1, TRUE, 800, 800},
        {"maximum box", 1920, 1080, -1, -1, -1, 960, 960, -1, TRUE, 960, 540},
        {"maximum width", 1920, 1080, -1, -1, -1, 1280, -1, -1, TRUE, 1280, 720},
        {"maximum height", 1920, 1080, -1, -1, -1, -1, 360, -1, TRUE, 640, 360},
        {"no clip size", 0, 0, -1, -1, -1, -1, -1, -1, TRUE, 320, 240},
        {"beyond the largest side", 40000, 20000, -1, -1, -1, -1, -1, -1, TRUE, 8192, 4096},
        {"large height given", 1920, 1080, -1, 20000, -1, -1, -1, -1, TRUE, 8192, 4608},
        {"huge frame under a limit", 8192, 8192, -1, -1, -1, -1, -1, 1000, TRUE, 15, 15},
    };
    for (const Case& c : cases) {
        CTimelineModel model;
        model.GetVideoTrack(0)->clips.push_back(Clip(0, 10000000, c.clipWidth, c.clipHeight));
        model.videoProperties.width = c.width;
        model.videoProperties.height = c.height;
        model.videoProperties.maxscale = c.maxScale;
        model.videoProperties.maxwidth = c.maxWidth;
        model.videoProperties.maxheight = c.maxHeight;
        model.videoProperties.maxframesize = c.maxFrameSize;
        const SIZE size = GetTrackOutputSize(model, 0, c.limits);
        EXPECT_EQ(size.cx, c.expectedWidth) << c.what;
        EXPECT_EQ(size.cy, c.expectedHeight) << c.what;
    }
}

TEST(OutputGeometry, EmptyFirstTrackTakesTheNextTrackWithClipsAndOutsideIndexesAreZero)
{
    CTimelineModel model;
    model.GetVideoTrack(0);
    model.GetVideoTrack(1);
    model.GetVideoTrack(2)->clips.push_back(Clip(0, 10, 640, 480));
    SIZE size = GetTrackOutputSize(model, 0, TRUE);
    EXPECT_EQ(size.cx, 640);
    EXPECT_EQ(size.cy, 480);
    size = GetTrackOutputSize(model, 3, TRUE);
    EXPECT_EQ(size.cx, 0);
    EXPECT_EQ(size.cy, 0);
    size = GetTrackOutputSize(model, -1, TRUE);
    EXPECT_EQ(size.cx, 0);
    EXPECT_DOUBLE_EQ(GetMaxFrameSizeScale(model, 100000, 100000), 1.0);
    model.videoProperties.maxframesize = 9000000;
    EXPECT_NEAR(GetMaxFrameSizeScale(model, 2560, 1440), 0.7812, 1e-4);
    EXPECT_NEAR(GetMaxFrameSizeScale(model, 100000, 100000), std::sqrt(9000000.0 / 4e10), 1e-9);
}

TEST(OutputGeometry, MainVideoRectLetterboxesTheClipAtTheTime)
{
    CTimelineModel model;
    model.videoProperties.width = 1280;
    model.videoProperties.height = 720;
    CClipInfo first = Clip(0, 100, 1280, 720);
    first.sourceRect = RECT{0, 0, 640, 640};
    model.GetVideoTrack(0)->clips.push_back(std::move(first));
    RECT r = FitMainVideoRect(model, 50);
    EXPECT_EQ(r.left, 320);
    EXPECT_EQ(r.top, 40);
    EXPECT_EQ(r.right, 960);
    EXPECT_EQ(r.bottom, 680);
    r = FitMainVideoRect(model, 100); // after the last clip: the whole output
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.right, 1280);
    EXPECT_EQ(r.bottom, 720);

    std::vector<CVideoTrackSize> boxes(2);
    boxes[0].time = 0;
    boxes[1].time = 200;
    model.videoProperties.maxframesize = 1280 * 720;
    UpdatePipBoxes(model, boxes);
    EXPECT_NEAR(boxes[0].scale, 0.5, 1e-9);
    EXPECT_EQ(boxes[0].frameRect.left, 140); // 1280x720 limited to 640x360, content 360x360
    EXPECT_EQ(boxes[1].frameRect.right, 640);
}

TEST(OutputGeometry, PipMixerGetsTransitionsMarkersAndBoxes)
{
    struct Case {
        const char* what;
        bool cameraBoundary;  // a camera clip ends inside the transition
        bool cameraMatches;   // ... with the same transition
        INT_PTR transitions;
    };
    const Case cases[] = {
        {"camera untouched", false, false, 1},
        {"camera follows", true, true, 1},
        {"drop", true, false, 0},
    };
    for (const Case& c : cases) {
        CTimelineModel model;
        CVideoTrackInfo* screen = model.GetVideoTrack(0);
        screen->firstGroup = 0;
        screen->secondGroup = 1;
        screen->clips.push_back(Clip(0, 20000000, 1280, 720));
        screen->clips.back().betweenTransition = Between(10000000, 20000000, L"Fade");
        screen->clips.push_back(Clip(10000000, 40000000, 1280, 720));
        CVideoTrackInfo* camera = model.GetVideoTrack(1);
        camera->firstGroup = 2;
        camera->secondGroup = 3;
        camera->boxes.resize(1);
        if (c.cameraBoundary) {
            camera->clips.push_back(Clip(0, 15000000, 320, 240));
            if (c.cameraMatches)
                camera->clips.back().betweenTransition = Between(10000000, 20000000, L"Fade");
            camera->clips.push_back(Clip(10000000, 40000000, 320, 240));
        } else {
            camera->clips.push_back(Clip(0, 40000000, 320, 240));
        }
        CPIPTrackMixer mixer(FALSE);
        mixer.AddRef();
        model.pipMixer = &mixer;
        ConfigurePipMixer(model, nullptr);
        ASSERT_EQ(mixer.TransitionCount(), c.transitions) << c.what;
        if (c.transitions) {
            const CPIPTrackMixer::ENTIREVIDEOTRANS& t = mixer.TransitionAt(0);
            EXPECT_EQ(t.from, 0);
            EXPECT_EQ(t.to, 1);
            EXPECT_EQ(t.start, 10000000);
            EXPECT_EQ(t.stop, 20000000);
            EXPECT_EQ(t.fromOverlays.GetSize(), c.cameraMatches ? 1 : 0) << c.what;
            if (c.cameraMatches) {
                EXPECT_EQ(t.fromOverlays[0], 2);
                EXPECT_EQ(t.toOverlays[0], 3);
            }
        }
        // Snap markers: leaving at the stop on the current lane, entering at the start on the other.
        ASSERT_GE(mixer.MarkerCount(), 2);
        EXPECT_EQ(mixer.MarkerAt(0).first, 0);
        EXPECT_EQ(mixer.MarkerAt(0).second->inFlag, 0);
        EXPECT_EQ(mixer.MarkerAt(0).second->start, 20000000);
        EXPECT_EQ(mixer.MarkerAt(1).first, 1);
        EXPECT_EQ(mixer.MarkerAt(1).second->inFlag, 1);
        EXPECT_EQ(mixer.MarkerAt(1).second->start, 10000000);
        ASSERT_NE(mixer.InputBoxes(2), nullptr);
        EXPECT_EQ(mixer.InputBoxes(2)->GetSize(), 1);
        EXPECT_EQ(mixer.InputBoxes(3)->GetSize(), 1);
        model.pipMixer = nullptr;
    }
}

TEST(OutputGeometry, WithoutVelmoraTheColourCannotBeSet)
{
    // The test program's folder holds no Velmora.
    EXPECT_EQ(LoadVelmoraModule(), nullptr);
    EXPECT_EQ(SetSmoothScaleBackgroundColor(0x0000FF00), E_FAIL);
    EXPECT_EQ(SetSmoothScaleBackgroundColor(0x0000FF00), E_FAIL);
}
