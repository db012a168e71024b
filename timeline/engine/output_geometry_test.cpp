/*
 * Checks the output geometry functions against small hand-built models: track sizes, the main
 * video's rectangle, the overlay mixer's transitions and markers, and the snapping of times to a
 * group's frame rate. A probe effect records its clones, so that a test can read what an effects
 * filter holds. Times are in units of 100 ns. The mixer tests lend a local mixer to the model and
 * take the pointer back before the mixer goes out of scope. Only the snapping test needs COM and a
 * real timeline.
 */
#include "timeline/engine/output_geometry.h"

#include "timeline/effects/video_effects_filter.h"
#include "timeline/filters/pip_track_mixer.h"
#include "timeline/transitions/transition_effect.h"

#include "platform/com/apartment.h"
#include "platform/com/comptr.h"
#include "platform/des/render/testing/media_types.h"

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

// An effect whose clones, made by the effects filters, can be looked at.
class ProbeEffect : public CVideoEffect {
public:
    // The vector belongs to the test and is shared by reference with the clones, so it must still
    // exist whenever one of them is cloned. The pointers in it own nothing.
    explicit ProbeEffect(std::vector<ProbeEffect*>& clones) : m_clones(clones) {}
    CVideoEffect* Clone() const override
    {
        auto* clone = new ProbeEffect(m_clones);
        CopyTo(*clone);
        m_clones.push_back(clone);
        return clone;
    }
    BOOL SetParameters(const CString&, int&, REFERENCE_TIME, REFERENCE_TIME) override { return TRUE; }

private:
    std::vector<ProbeEffect*>& m_clones;
};

// An effects filter holding one probe effect from 1.13 s to 3.93 s, counted by the model.
CVideoEffectsFilter* ProbedFilter(std::vector<ProbeEffect*>& clones, IBaseFilter*& counted)
{
    // Returns the plain pointer and puts the same object into counted with one reference, which
    // the model's interface member then holds.
    HRESULT hr = S_OK;
    auto* filter = new CVideoEffectsFilter(L"effects", &hr);
    counted = filter;
    counted->AddRef();
    // This effect dies when the function returns, so what the filter goes on using is the clone
    // recorded in the vector, not this object.
    ProbeEffect effect(clones);
    effect.m_start = 11300000;
    effect.m_stop = 39300000;
    CArray<CVideoEffect*> effects;
    effects.Add(&effect);
    filter->SetEffects(effects);
    return filter;
}

} // namespace

TEST(OutputGeometry, TrackSizesFollowTheModelsSettingsAndLimits)
{
    // A value of -1 leaves that setting out. maxScale is a percentage of the clip's size, and
    // maxFrameSize counts bytes at four to the pixel.
    struct Case {
        const char* what;
        int clipWidth, clipHeight;
        int width, height, maxScale, maxWidth, maxHeight, maxFrameSize;
        BOOL limits;
        LONG expectedWidth, expectedHeight;
    };
    // The frame size limit works by area: 2560 x 1440 x 4 is 14745600 bytes, and the root of
    // 9000000 / 14745600 is 0.78125, giving 2000 x 1125. Under a scale of 25 the width of 640
    // gives way to a quarter of 1920, which is 480. In the last row the root of 1000 / 4 is 15.8
    // and is cut to 15, since 16 x 16 x 4 would be 1024 bytes.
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
    // Called only so that tracks 0 and 1 exist without clips; track 2 is then the first with a
    // size to offer, and index 3 lies just past the end.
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
    // 100000 x 100000 x 4 is 4e10, more than a 32-bit int holds, so the product has to be formed
    // in a wider type. The factor comes to 0.015.
    EXPECT_NEAR(GetMaxFrameSizeScale(model, 100000, 100000), std::sqrt(9000000.0 / 4e10), 1e-9);
}

TEST(OutputGeometry, MainVideoRectLetterboxesTheClipAtTheTime)
{
    CTimelineModel model;
    model.videoProperties.width = 1280;
    model.videoProperties.height = 720;
    CClipInfo first = Clip(0, 100, 1280, 720);
    // A square source in a wide output: 640 x 640 fits without scaling, so it is centred with
    // (1280 - 640) / 2 = 320 at the sides and (720 - 640) / 2 = 40 above and below.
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
    // 921600 bytes is a quarter of what 1280 x 720 needs at four bytes a pixel, so the sides are
    // halved.
    model.videoProperties.maxframesize = 1280 * 720;
    UpdatePipBoxes(model, boxes);
    // The source is fitted anew into the limited output, not halved from the rectangle above: it
    // shrinks to the height of 360, and (640 - 360) / 2 gives 140, where halving would give 160.
    // The second box lies after the clip and gets the whole output.
    EXPECT_NEAR(boxes[0].scale, 0.5, 1e-9);
    EXPECT_EQ(boxes[0].frameRect.left, 140); // 1280x720 limited to 640x360, content 360x360
    EXPECT_EQ(boxes[1].frameRect.right, 640);
}

// A screen transition reaches the mixer as a transition of the whole picture only if the camera
// does not change clips during it, or changes with the same transition.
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
        // The mixer is a local object, so it takes a reference of its own; a balanced Release by
        // another holder then cannot bring the count to zero.
        mixer.AddRef();
        model.pipMixer = &mixer;
        // Without a timeline there is no frame rate to snap to, and the expected times are the
        // clips' own.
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
        // Checked in the drop row too: the markers follow from the screen's clips even when no
        // whole-picture transition was added.
        EXPECT_EQ(mixer.MarkerAt(0).first, 0);
        EXPECT_EQ(mixer.MarkerAt(0).second->inFlag, 0);
        EXPECT_EQ(mixer.MarkerAt(0).second->start, 20000000);
        EXPECT_EQ(mixer.MarkerAt(1).first, 1);
        EXPECT_EQ(mixer.MarkerAt(1).second->inFlag, 1);
        EXPECT_EQ(mixer.MarkerAt(1).second->start, 10000000);
        ASSERT_NE(mixer.InputBoxes(2), nullptr);
        EXPECT_EQ(mixer.InputBoxes(2)->GetSize(), 1);
        EXPECT_EQ(mixer.InputBoxes(3)->GetSize(), 1);
        // The mixer is destroyed before the model, being declared later, so the model must not
        // keep the pointer.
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

TEST(OutputGeometry, EffectsAndMixerTimesSnapToTheFirstVideoGroupAndEffectsTakeTheScale)
{
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    CComPtr<IAMTimeline> timeline;
    ASSERT_EQ(CoCreateInstance(CLSID_AMTimeline, nullptr, CLSCTX_INPROC_SERVER, IID_IAMTimeline,
                               reinterpret_cast<void**>(&timeline)),
              S_OK);
    // Two rates, so that using the wrong group gives a different time. At 25 a frame lasts 400000
    // units: 39300000 is 98.25 frames and snaps to 98, which is 39200000.
    for (const double fps : {10.0, 25.0}) { // group 1 is the screen's
        CComPtr<IAMTimelineObj> node;
        ASSERT_EQ(timeline->CreateEmptyNode(&node, TIMELINE_MAJOR_TYPE_GROUP), S_OK);
        AM_MEDIA_TYPE type = RenderTesting::VideoType(64, 48);
        CComQIPtr<IAMTimelineGroup>(node.p)->SetMediaType(&type);
        FreeMediaType(type);
        CComQIPtr<IAMTimelineGroup>(node.p)->SetOutputFPS(fps);
        ASSERT_EQ(timeline->AddGroup(node), S_OK);
    }
    for (const bool withGroup : {true, false}) {
        SCOPED_TRACE(withGroup ? "with a video group" : "without one");
        CTimelineModel model;
        model.videoProperties.maxframesize = 9000000;
        CVideoTrackInfo* screen = model.GetVideoTrack(0);
        screen->clips.push_back(Clip(0, 50000000, 2560, 1440));
        // -1 stands for no group, and then neither the times nor the scale may change, although
        // maxframesize is set.
        screen->firstGroup = withGroup ? 1 : -1;
        CVideoTrackInfo* camera = model.GetVideoTrack(1);
        std::vector<ProbeEffect*> clones;
        model.mainEffectsFilter = ProbedFilter(clones, model.mainEffectsFilterInterface);
        for (int i = 0; i < 2; ++i)
            camera->effectsFilters[i] = ProbedFilter(clones, camera->effectsFilterInterfaces[i]);
        CPIPTrackMixer mixer(FALSE);
        mixer.AddRef();
        model.pipMixer = &mixer;
        mixer.AddInputTransition(2, TRUE, L"snap", 11300000, 11300000);
        CArray<CVideoTrackSize> boxes;
        boxes.Add(CVideoTrackSize());
        boxes[0].time = 23300000;
        mixer.SetInputBoxes(2, boxes);
        mixer.AddTransition(L"Fade", 11300000, 39300000, CArray<int>(), CArray<int>());

        UpdateEffectsOutputScale(model, timeline);
        // One clone from each of the three filters: the update changes the effects they already
        // hold and makes no further clones.
        ASSERT_EQ(clones.size(), 3u);
        for (const ProbeEffect* clone : clones) {
            // On the grid of 25 frames a second (10 would give 11000000).
            EXPECT_EQ(clone->m_start, withGroup ? 11200000 : 11300000);
            EXPECT_EQ(clone->m_stop, withGroup ? 39200000 : 39300000);
            EXPECT_DOUBLE_EQ(clone->m_scale, withGroup ? 0.78125 : 1.0); // 2560 x 1440 within 9,000,000 bytes
        }
        EXPECT_EQ(mixer.MarkerAt(0).second->start, withGroup ? 11200000 : 11300000);
        EXPECT_EQ((*mixer.InputBoxes(2))[0].time, withGroup ? 23200000 : 23300000);
        EXPECT_EQ(mixer.TransitionAt(0).start, 11300000) << "whole-picture transitions are snapped when added";
        model.pipMixer = nullptr;
    }
    // The timeline must go before COM is closed; left to its destructor it would be released after
    // CoUninitialize.
    timeline.Release();
    CoUninitialize();
}

TEST(OutputGeometry, AClipsOwnTransitionsMatchOnItsOwnLaneThoughItAlsoPassesToItsSuccessor)
{
    CTimelineModel model;
    CVideoTrackInfo* screen = model.GetVideoTrack(0);
    screen->firstGroup = 0;
    screen->secondGroup = 1;
    screen->clips.push_back(Clip(0, 20000000, 1280, 720));
    screen->clips.back().betweenTransition = Between(10000000, 20000000, L"Fade");
    screen->clips.push_back(Clip(10000000, 60000000, 1280, 720));
    // The camera's first clip fades in with the screen's transition and later
    // passes to its second clip.
    CVideoTrackInfo* camera = model.GetVideoTrack(1);
    camera->firstGroup = 2;
    camera->secondGroup = 3;
    // This clip lies on lane 2 and its successor on lane 3. The screen's Fade must match this
    // clip's own fade-in, so lane 2 is the one entering, although the same clip also takes part in
    // the later Wipe.
    camera->clips.push_back(Clip(10000000, 40000000, 320, 240));
    camera->clips.back().transitionIn = Between(10000000, 20000000, L"Fade");
    camera->clips.back().betweenTransition = Between(30000000, 40000000, L"Wipe");
    camera->clips.push_back(Clip(30000000, 60000000, 320, 240));
    CPIPTrackMixer mixer(FALSE);
    mixer.AddRef();
    model.pipMixer = &mixer;
    ConfigurePipMixer(model, nullptr);
    ASSERT_EQ(mixer.TransitionCount(), 1);
    const CPIPTrackMixer::ENTIREVIDEOTRANS& t = mixer.TransitionAt(0);
    EXPECT_EQ(t.fromOverlays.GetSize(), 0);
    ASSERT_EQ(t.toOverlays.GetSize(), 1);
    EXPECT_EQ(t.toOverlays[0], 2) << "the fading clip's lane";
    model.pipMixer = nullptr;
}
