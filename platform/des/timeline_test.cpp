/*
 * Exercises the editing timeline through its COM interfaces and checks the plan that
 * Des::TimelinePlan::Snapshot takes from it. The fixture enters a multithreaded apartment and
 * creates a timeline for each test; its helpers make empty nodes, configure them and insert them,
 * so a tree grows from group to track to source. Tests then either look at the HRESULT of an edit
 * or take a plan and ask which sources are active or shown at a time. Times are in 100 ns units.
 * Later tests cover reference counts, calls made from inside a setter's AddRef, time mapping, and
 * edits running beside reads.
 */
#include "platform/des/timeline_plan.h"

#include "platform/com/activation.h"
#include "platform/com/apartment.h"
#include "platform/com/bstr.h"
#include "platform/com/memory.h"
#include "platform/mmtypes/dshow_guids.h"
#include "platform/mmtypes/video_info.h"
#include "platform/mmtypes/wave_format.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <limits>
#include <memory>
#include <thread>

namespace {

// Stored on a source and compared again in the plan; no object of this class is created here.
constexpr GUID kColourSource = Win32::MakeGuid("{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}");

// An RGB32 type as the timeline helpers build it.
AM_MEDIA_TYPE VideoType(LONG width, LONG height, ULONG formatBytes = sizeof(VIDEOINFOHEADER))
{
    AM_MEDIA_TYPE type{};
    type.majortype = MEDIATYPE_Video;
    type.subtype = MEDIASUBTYPE_RGB32;
    type.bFixedSizeSamples = TRUE;
    type.formattype = FORMAT_VideoInfo;
    type.cbFormat = formatBytes;
    // The block has room for a whole VIDEOINFOHEADER even when formatBytes is smaller, so the
    // writes below stay in bounds while cbFormat still declares the short size. With formatBytes
    // 87, 88 bytes are allocated. CoTaskMemAlloc matches the release done by FreeMediaType.
    type.pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(std::max<ULONG>(formatBytes, sizeof(VIDEOINFOHEADER))));
    std::memset(type.pbFormat, 0, std::max<ULONG>(formatBytes, sizeof(VIDEOINFOHEADER)));
    auto* info = reinterpret_cast<VIDEOINFOHEADER*>(type.pbFormat);
    info->bmiHeader.biSize = 40;
    info->bmiHeader.biWidth = width;
    info->bmiHeader.biHeight = height;
    info->bmiHeader.biPlanes = 1;
    info->bmiHeader.biBitCount = 32;
    // The height is widened before its sign is dropped, because the most negative LONG has no
    // positive counterpart in 32 bits. For 640 by -480 this gives 640 * 4 * 480 = 1228800. The
    // DWORD product wraps for extreme sizes, which the tests of refused types accept.
    type.lSampleSize = info->bmiHeader.biSizeImage = static_cast<DWORD>(width) * 4 * static_cast<DWORD>(std::llabs(static_cast<long long>(height)));
    return type;
}

// With align 0 the block alignment is derived: 2 channels of 16 bits give 2 * 16 / 8 = 4, and at
// 44100 Hz 176400 bytes a second. Another align goes in unchecked, and the byte rate follows it,
// so a test can build a type that contradicts itself. The caller frees the format block.
AM_MEDIA_TYPE AudioType(WORD channels, DWORD rate, WORD bits, WORD align = 0)
{
    AM_MEDIA_TYPE type{};
    type.majortype = MEDIATYPE_Audio;
    type.subtype = MEDIASUBTYPE_PCM;
    type.formattype = FORMAT_WaveFormatEx;
    type.cbFormat = sizeof(WAVEFORMATEX);
    type.pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(sizeof(WAVEFORMATEX)));
    auto* wave = reinterpret_cast<WAVEFORMATEX*>(type.pbFormat);
    *wave = {};
    wave->wFormatTag = WAVE_FORMAT_PCM;
    wave->nChannels = channels;
    wave->nSamplesPerSec = rate;
    wave->wBitsPerSample = bits;
    wave->nBlockAlign = align ? align : static_cast<WORD>(channels * bits / 8);
    wave->nAvgBytesPerSec = rate * wave->nBlockAlign;
    return type;
}

// Helpers that return a value check with EXPECT, since gtest's ASSERT macros work only in
// functions returning void. A failed helper therefore records its failure and carries on, possibly
// with a null pointer.
class TimelineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The multithreaded apartment lets the tests that start threads use the same interface
        // pointers there without marshalling. SUCCEEDED also accepts S_FALSE, returned when the
        // thread was already initialised.
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        ASSERT_EQ(timeline.CoCreateInstance(CLSID_AMTimeline, nullptr, CLSCTX_INPROC_SERVER), S_OK);
    }

    // The node belongs to the fixture's timeline but has no place in its tree until it is
    // inserted.
    CComPtr<IAMTimelineObj> Node(TIMELINE_MAJOR_TYPE type)
    {
        CComPtr<IAMTimelineObj> node;
        EXPECT_EQ(timeline->CreateEmptyNode(&node, type), S_OK);
        return node;
    }

    // A group of this type added to the timeline; its composition.
    CComPtr<IAMTimelineComp> Group(AM_MEDIA_TYPE type, double fps = 0)
    {
        CComPtr<IAMTimelineObj> node = Node(TIMELINE_MAJOR_TYPE_GROUP);
        CComQIPtr<IAMTimelineGroup> group(node.p);
        EXPECT_EQ(group->SetMediaType(&type), S_OK);
        // Takes over the caller's format block and frees it once the group has been given the
        // type, so an argument passed to this helper must not be used or freed again.
        FreeMediaType(type);
        // An fps of 0 leaves the group at its default rate.
        if (fps > 0) {
            EXPECT_EQ(group->SetOutputFPS(fps), S_OK);
        }
        EXPECT_EQ(timeline->AddGroup(node), S_OK);
        // The group and its root composition are two interfaces of one node, so this is a query
        // and not a second object.
        return CComQIPtr<IAMTimelineComp>(node.p);
    }

    // Priority is the position to insert at, counted from the bottom layer, which is 0.
    CComPtr<IAMTimelineTrack> Track(IAMTimelineComp* into, long priority)
    {
        CComPtr<IAMTimelineObj> node = Node(TIMELINE_MAJOR_TYPE_TRACK);
        EXPECT_EQ(into->VTrackInsBefore(node, priority), S_OK);
        return CComQIPtr<IAMTimelineTrack>(node.p);
    }

    // Returns the result of SrcAdd instead of checking it, so a test can expect a refusal. The
    // times are set first because SrcAdd compares them with the sources already on the track.
    HRESULT Source(IAMTimelineTrack* track, REFERENCE_TIME start, REFERENCE_TIME stop, const wchar_t* name)
    {
        CComPtr<IAMTimelineObj> node = Node(TIMELINE_MAJOR_TYPE_SOURCE);
        CComQIPtr<IAMTimelineSrc> source(node.p);
        EXPECT_EQ(node->SetStartStop(start, stop), S_OK);
        EXPECT_EQ(source->SetMediaName(CComBSTR(name)), S_OK);
        return track->SrcAdd(node);
    }

    // The plan is shared and const: tests hold it while they read references into its groups.
    std::shared_ptr<const Des::TimelinePlan> Plan()
    {
        std::shared_ptr<const Des::TimelinePlan> plan;
        EXPECT_EQ(Des::TimelinePlan::Snapshot(timeline, plan), S_OK);
        return plan;
    }

    void TearDown() override
    {
        // The timeline must go before CoUninitialize; left to the member's destructor, it would be
        // released after the apartment was closed. When a test has already released or detached
        // it, the pointer is null and this does nothing.
        timeline.Release();
        CoUninitialize();
    }

    CComPtr<IAMTimeline> timeline;
};

// The editing helpers' build sequence, step by step.
TEST_F(TimelineTest, BuildsGroupsTracksAndColourClipsTheWayTheHelpersDo)
{
    CComPtr<IAMTimelineObj> groupNode = Node(TIMELINE_MAJOR_TYPE_GROUP);
    CComQIPtr<IAMTimelineGroup> group(groupNode.p);
    ASSERT_TRUE(group);
    AM_MEDIA_TYPE type = VideoType(640, 480);
    ASSERT_EQ(group->SetMediaType(&type), S_OK);
    FreeMediaType(type);
    ASSERT_EQ(timeline->AddGroup(groupNode), S_OK);
    long count = 0;
    ASSERT_EQ(timeline->GetGroupCount(&count), S_OK);
    EXPECT_EQ(count, 1);
    // The rate is set after AddGroup here, while the Group helper sets it before; both orders have
    // to work.
    ASSERT_EQ(group->SetOutputFPS(29.97), S_OK);
    CComQIPtr<IAMTimelineComp> composition(groupNode.p);
    ASSERT_TRUE(composition);

    // A colour track: a track at priority 0 with one source.
    CComPtr<IAMTimelineTrack> track = Track(composition, 0);
    CComPtr<IAMTimelineObj> sourceNode = Node(TIMELINE_MAJOR_TYPE_SOURCE);
    CComQIPtr<IAMTimelineSrc> source(sourceNode.p);
    ASSERT_EQ(sourceNode->SetSubObjectGUID(kColourSource), S_OK);
    ASSERT_EQ(sourceNode->SetStartStop(0, 50000000), S_OK);
    ASSERT_EQ(source->SetStretchMode(RESIZEF_STRETCH), S_OK);
    ASSERT_EQ(track->SrcAdd(sourceNode), S_OK);
    CComPtr<IPropertySetter> setter;
    ASSERT_EQ(setter.CoCreateInstance(CLSID_PropertySetter, nullptr, CLSCTX_INPROC_SERVER), S_OK);
    // The name is a BSTR this test allocates, and it frees it itself after AddProp has returned.
    DEXTER_PARAM param{SysAllocString(L"Color"), 0, 1};
    DEXTER_VALUE value{};
    value.v.vt = VT_I4;
    value.v.lVal = 0x0000FF;
    value.dwInterp = DEXTERF_JUMP;
    ASSERT_EQ(setter->AddProp(param, &value), S_OK);
    SysFreeString(param.Name);
    ASSERT_EQ(sourceNode->SetPropertySetter(setter), S_OK);

    // A second video group and a PCM group.
    Group(VideoType(320, -240), 25);
    CComPtr<IAMTimelineComp> audio = Group(AudioType(2, 44100, 16));
    // At 7 s this outlasts the 5 s colour clip, so the timeline's duration below must come from
    // the longest group, not the first one.
    ASSERT_EQ(Source(Track(audio, 0), 0, 70000000, L"talk.wav"), S_OK);

    ASSERT_EQ(timeline->GetGroupCount(&count), S_OK);
    EXPECT_EQ(count, 3);
    REFERENCE_TIME duration = 0;
    ASSERT_EQ(timeline->GetDuration(&duration), S_OK);
    EXPECT_EQ(duration, 70000000);

    for (long i = 0; i < count; ++i) {
        CComPtr<IAMTimelineObj> node;
        ASSERT_EQ(timeline->GetGroup(&node, i), S_OK);
        AM_MEDIA_TYPE copy{};
        ASSERT_EQ(CComQIPtr<IAMTimelineGroup>(node.p)->GetMediaType(&copy), S_OK);
        // Groups come back in the order they were added: indexes 0 and 1 are video, 2 is audio.
        EXPECT_EQ(IsEqualGUID(copy.majortype, MEDIATYPE_Video), i < 2) << i;
        FreeMediaType(copy);
    }
    CComPtr<IAMTimelineObj> none;
    EXPECT_EQ(timeline->GetGroup(&none, 3), E_INVALIDARG);

    long tracks = 0;
    ASSERT_EQ(composition->VTrackGetCount(&tracks), S_OK);
    EXPECT_EQ(tracks, 1);
    // Frame 10 at 29.97 fps begins at about 3336670, so start is 100 units past it and snaps back
    // to it. The stop of 3 is nearest to frame 0.
    REFERENCE_TIME start = 10000000 / 29.97 * 10 + 100, stop = 3;
    ASSERT_EQ(sourceNode->FixTimes(&start, &stop), S_OK);
    EXPECT_EQ(start, 3336670);
    EXPECT_EQ(stop, 0);
    CComPtr<IPropertySetter> back;
    ASSERT_EQ(sourceNode->GetPropertySetter(&back), S_OK);
    EXPECT_EQ(back.p, setter.p);

    auto plan = Plan();
    ASSERT_EQ(plan->groups.size(), 3u);
    EXPECT_TRUE(plan->groups[0]->isVideo);
    EXPECT_EQ(plan->groups[0]->grid.Rate(), 29.97);
    ASSERT_EQ(plan->groups[0]->sources.size(), 1u);
    EXPECT_TRUE(IsEqualGUID(plan->groups[0]->sources[0].subObject, kColourSource));
    EXPECT_EQ(plan->groups[0]->sources[0].propertySetter.p, setter.p);
    EXPECT_EQ(plan->groups[1]->grid.Rate(), 25);
    EXPECT_FALSE(plan->groups[2]->isVideo);
    EXPECT_EQ(plan->groups[2]->sources[0].name, L"talk.wav");
    // An audio group has active sources but no shown one: at time 0 ShownAt gives null while
    // ActiveAt finds the one clip.
    EXPECT_EQ(plan->groups[2]->ShownAt(0), nullptr);
    EXPECT_EQ(plan->groups[2]->ActiveAt(0).size(), 1u);
    EXPECT_EQ(plan->duration, 70000000);
}

// Each new track at priority 0 goes under the older ones; -1 goes on top.
TEST_F(TimelineTest, TheTopmostActiveLayerIsShown)
{
    CComPtr<IAMTimelineComp> group = Group(VideoType(64, 48));
    CComPtr<IAMTimelineTrack> older = Track(group, 0);
    // Inserting at 0 pushes the older track up a layer, so from 50 to 100, where both have a
    // source, the older one is shown.
    CComPtr<IAMTimelineTrack> newer = Track(group, 0);
    ASSERT_EQ(Source(older, 0, 100, L"older"), S_OK);
    ASSERT_EQ(Source(newer, 50, 200, L"newer"), S_OK);
    // A nested composition placed on top, holding one track.
    CComPtr<IAMTimelineObj> nestedNode = Node(TIMELINE_MAJOR_TYPE_COMPOSITE);
    ASSERT_EQ(group->VTrackInsBefore(nestedNode, -1), S_OK);
    CComQIPtr<IAMTimelineComp> nested(nestedNode.p);
    ASSERT_EQ(Source(Track(nested, -1), 300, 400, L"nested"), S_OK);
    // And a track under everything, with a gap in it.
    CComPtr<IAMTimelineTrack> bottom = Track(group, 0);
    ASSERT_EQ(Source(bottom, 150, 250, L"bottom-a"), S_OK);
    ASSERT_EQ(Source(bottom, 350, 500, L"bottom-b"), S_OK);

    auto plan = Plan();
    // A reference into the plan, valid while the plan pointer above is held.
    const Des::PlanGroup& g = *plan->groups.at(0);
    const struct {
        REFERENCE_TIME t;
        const wchar_t* shown; // null: black
        size_t active;
    } cases[] = {
        {0, L"older", 1},   {75, L"older", 2},     {100, L"newer", 1},  {199, L"newer", 2},
        {200, L"bottom-a", 1}, {250, nullptr, 0}, {300, L"nested", 1}, {399, L"nested", 2},
        {400, L"bottom-b", 1}, {500, nullptr, 0}, {-1, nullptr, 0},
    };
    // Intervals include their start and exclude their stop. At 199 both newer and bottom-a are
    // active and newer lies higher; at 200 newer has ended and bottom-a is shown alone. At 399
    // nested covers bottom-b, which takes over at 400.
    for (const auto& c : cases) {
        const Des::PlanSource* shown = g.ShownAt(c.t);
        if (c.shown) {
            ASSERT_NE(shown, nullptr) << c.t;
            EXPECT_EQ(shown->name, c.shown) << c.t;
        } else {
            EXPECT_EQ(shown, nullptr) << c.t;
        }
        EXPECT_EQ(g.ActiveAt(c.t).size(), c.active) << c.t;
    }
    EXPECT_EQ(g.duration, 500);

    long count = 0;
    ASSERT_EQ(group->VTrackGetCount(&count), S_OK);
    // From the bottom the layers are bottom, newer, older and the nested composition. The track
    // inside the nested composition is not counted.
    EXPECT_EQ(count, 4);
    // -1 is the one negative value with a meaning, and 5 lies beyond the end of a stack of four.
    for (long priority : {-2L, 5L, 100L}) {
        CComPtr<IAMTimelineObj> track = Node(TIMELINE_MAJOR_TYPE_TRACK);
        EXPECT_EQ(group->VTrackInsBefore(track, priority), E_INVALIDARG) << priority;
    }
    // Starts at a value that cannot pass the check, so the call has to write it. The older track
    // began at 0 and was pushed up twice, by newer and by bottom.
    long priority = -1;
    ASSERT_EQ(CComQIPtr<IAMTimelineVirtualTrack>(older.p)->TrackGetPriority(&priority), S_OK);
    EXPECT_EQ(priority, 2);
}

TEST_F(TimelineTest, RefusesMisplacedNodesOverlapsAndBadTimes)
{
    CComPtr<IAMTimelineComp> group = Group(VideoType(64, 48));
    CComPtr<IAMTimelineTrack> track = Track(group, 0);
    ASSERT_EQ(Source(track, 0, 100, L"a"), S_OK);
    // Shares just the unit from 99 to 100 with the first source, which is enough to be refused; a
    // source starting exactly at 100 is accepted.
    EXPECT_EQ(Source(track, 99, 150, L"overlapping"), E_INVALIDARG);
    ASSERT_EQ(Source(track, 100, 150, L"touching"), S_OK);

    // A placed node cannot be placed again, nor a composition inside itself.
    CComQIPtr<IAMTimelineObj> trackNode(track.p);
    EXPECT_EQ(group->VTrackInsBefore(trackNode, -1), E_INVALIDARG);
    CComPtr<IAMTimelineObj> outer = Node(TIMELINE_MAJOR_TYPE_COMPOSITE);
    CComQIPtr<IAMTimelineComp> outerComp(outer.p);
    CComPtr<IAMTimelineObj> inner = Node(TIMELINE_MAJOR_TYPE_COMPOSITE);
    ASSERT_EQ(outerComp->VTrackInsBefore(inner, 0), S_OK);
    // The outer composition has not been placed anywhere, so the refusal comes from the cycle it
    // would close and not from the rule on placed nodes.
    EXPECT_EQ(CComQIPtr<IAMTimelineComp>(inner.p)->VTrackInsBefore(outer, 0), E_INVALIDARG);
    EXPECT_EQ(outerComp->VTrackInsBefore(outer, 0), E_INVALIDARG);
    // Sources and groups are not tracks; nodes of another timeline are refused.
    EXPECT_EQ(group->VTrackInsBefore(Node(TIMELINE_MAJOR_TYPE_SOURCE), 0), E_INVALIDARG);
    EXPECT_EQ(group->VTrackInsBefore(Node(TIMELINE_MAJOR_TYPE_GROUP), 0), E_INVALIDARG);
    CComPtr<IAMTimeline> other;
    ASSERT_EQ(other.CoCreateInstance(CLSID_AMTimeline), S_OK);
    CComPtr<IAMTimelineObj> foreign;
    ASSERT_EQ(other->CreateEmptyNode(&foreign, TIMELINE_MAJOR_TYPE_TRACK), S_OK);
    EXPECT_EQ(group->VTrackInsBefore(foreign, 0), E_INVALIDARG);
    // The group was already added by the helper, so adding it again breaks the same rule as
    // placing a track twice.
    EXPECT_EQ(timeline->AddGroup(CComQIPtr<IAMTimelineObj>(group.p)), E_INVALIDARG);

    // Moving a placed source onto another one is refused.
    CComPtr<IAMTimelineObj> moved = Node(TIMELINE_MAJOR_TYPE_SOURCE);
    ASSERT_EQ(moved->SetStartStop(200, 300), S_OK);
    ASSERT_EQ(track->SrcAdd(moved), S_OK);
    // 120 falls inside the source from 100 to 150. Starting at 150 merely touches it, so the next
    // move succeeds, and its own old interval from 200 to 300 does not count as an overlap.
    EXPECT_EQ(moved->SetStartStop(120, 300), E_INVALIDARG);
    EXPECT_EQ(moved->SetStartStop(150, 310), S_OK);

    CComPtr<IAMTimelineObj> node = Node(TIMELINE_MAJOR_TYPE_SOURCE);
    CComQIPtr<IAMTimelineSrc> source(node.p);
    EXPECT_EQ(node->SetStartStop(10, 9), E_INVALIDARG);
    // Empty intervals are valid, both here and for the media times below; only a stop before its
    // start is refused.
    EXPECT_EQ(node->SetStartStop(10, 10), S_OK);
    EXPECT_EQ(source->SetMediaTimes(-1, 10), E_INVALIDARG);
    EXPECT_EQ(source->SetMediaTimes(10, 9), E_INVALIDARG);
    EXPECT_EQ(source->SetMediaTimes(10, 10), S_OK);
    EXPECT_EQ(source->SetStretchMode(4), E_INVALIDARG);
    REFERENCE_TIME t = 5;
    // Snapping needs the frame rate of the group above the node, and this node has not been
    // placed. With both pointers null the answer is E_POINTER, even though the node still has no
    // group.
    EXPECT_EQ(node->FixTimes(&t, nullptr), E_UNEXPECTED);
    EXPECT_EQ(node->FixTimes(nullptr, nullptr), E_POINTER);
    CComPtr<IAMTimelineObj> transition;
    EXPECT_EQ(timeline->CreateEmptyNode(&transition, TIMELINE_MAJOR_TYPE_TRANSITION), E_NOTIMPL);
    // A refused node type must leave the out pointer null.
    EXPECT_EQ(transition.p, nullptr);
}

TEST_F(TimelineTest, GroupsTakeOnlySoundRgb32AndPcmTypes)
{
    // One byte short of a VIDEOINFOHEADER.
    auto shortFormat = VideoType(64, 48, 87);
    AM_MEDIA_TYPE yuv = VideoType(64, 48);
    yuv.subtype = MEDIASUBTYPE_YUY2;
    // Two 16-bit channels need an alignment of 4, so 2 is inconsistent.
    auto wrongAlign = AudioType(2, 44100, 16, 2);
    // The rows sit on both sides of the limits: a side of 32767 passes and 32768 fails, while
    // 20000 by 20000 has acceptable sides but too many pixels. The array takes shallow copies of
    // the types built above, so their format blocks are freed once, in the loop.
    const struct {
        const char* what;
        AM_MEDIA_TYPE type;
        HRESULT expected;
    } cases[] = {
        {"bottom-up video", VideoType(640, 480), S_OK},
        {"top-down video", VideoType(640, -480), S_OK},
        {"largest side", VideoType(32767, 2), S_OK},
        {"short format block", shortFormat, E_INVALIDARG},
        {"zero width", VideoType(0, 480), E_INVALIDARG},
        {"zero height", VideoType(640, 0), E_INVALIDARG},
        {"side too long", VideoType(32768, 2), E_INVALIDARG},
        {"too many pixels", VideoType(20000, 20000), E_INVALIDARG},
        {"most negative height", VideoType(640, std::numeric_limits<LONG>::min()), E_INVALIDARG},
        {"not RGB32", yuv, E_INVALIDARG},
        {"mono 8-bit", AudioType(1, 8000, 8), S_OK},
        {"8 channels at 192 kHz", AudioType(8, 192000, 16), S_OK},
        {"24-bit", AudioType(2, 48000, 24), E_INVALIDARG},
        {"9 channels", AudioType(9, 48000, 16), E_INVALIDARG},
        {"7999 Hz", AudioType(1, 7999, 16), E_INVALIDARG},
        {"inconsistent alignment", wrongAlign, E_INVALIDARG},
    };
    // Each row is copied because SetMediaType and FreeMediaType need a type that is not const. The
    // row in the array then points to a freed block and must not be used again.
    for (auto c : cases) {
        CComPtr<IAMTimelineObj> node = Node(TIMELINE_MAJOR_TYPE_GROUP);
        CComQIPtr<IAMTimelineGroup> group(node.p);
        EXPECT_EQ(group->SetMediaType(&c.type), c.expected) << c.what;
        AM_MEDIA_TYPE back{};
        // A refused type must not stay behind: GetMediaType succeeds just when SetMediaType did.
        EXPECT_EQ(SUCCEEDED(group->GetMediaType(&back)), c.expected == S_OK) << c.what;
        if (c.expected == S_OK) {
            EXPECT_NE(back.pbFormat, c.type.pbFormat) << c.what; // a copy of its own
            EXPECT_EQ(std::memcmp(back.pbFormat, c.type.pbFormat, c.type.cbFormat), 0) << c.what;
        }
        FreeMediaType(back);
        FreeMediaType(c.type);
    }
    CComPtr<IAMTimelineObj> node = Node(TIMELINE_MAJOR_TYPE_GROUP);
    CComQIPtr<IAMTimelineGroup> group(node.p);
    double fps = 0;
    ASSERT_EQ(group->GetOutputFPS(&fps), S_OK);
    // The rate of a group that was never given one.
    EXPECT_EQ(fps, 15);
    // NaN compares false with everything, so a plain test for rates at or below zero would let it
    // through.
    for (double bad : {0.0, -25.0, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()})
        EXPECT_EQ(group->SetOutputFPS(bad), E_INVALIDARG) << bad;
    EXPECT_EQ(group->SetMediaType(nullptr), E_POINTER);
}

// Every reference the tree holds goes when the timeline goes; a node kept
// by the caller outlives it and stays usable.
TEST_F(TimelineTest, ReleasingTheTimelineReleasesWhatItHolds)
{
    CComPtr<IPropertySetter> setter;
    ASSERT_EQ(setter.CoCreateInstance(CLSID_PropertySetter), S_OK);
    CComPtr<IAMTimelineObj> kept = Node(TIMELINE_MAJOR_TYPE_SOURCE);
    {
        // The inner scope drops the group, track and plan references before the timeline is
        // released, so that release is what takes the tree down.
        CComPtr<IAMTimelineComp> group = Group(VideoType(64, 48), 25);
        CComPtr<IAMTimelineTrack> track = Track(group, 0);
        ASSERT_EQ(kept->SetStartStop(0, 10), S_OK);
        ASSERT_EQ(kept->SetPropertySetter(setter), S_OK);
        ASSERT_EQ(track->SrcAdd(kept), S_OK);
        std::shared_ptr<const Des::TimelinePlan> plan = Plan();
        // AddRef returns the new count, so each AddRef and Release pair reads the number of
        // holders without changing it.
        EXPECT_EQ(setter.p->AddRef(), 4u); // ours, the source's, the plan's, this one
        setter.p->Release();
        REFERENCE_TIME t = 1;
        EXPECT_EQ(kept->FixTimes(&t, nullptr), S_OK);
    }
    timeline.Release();
    // One less than before: the plan went with the scope, while the kept source still holds its
    // setter.
    EXPECT_EQ(setter.p->AddRef(), 3u); // ours, the kept source's, this one
    setter.p->Release();
    REFERENCE_TIME t = 1;
    // A source does not keep its group alive, so snapping fails as it does for a node never
    // placed, yet the node's own times can still be set.
    EXPECT_EQ(kept->FixTimes(&t, nullptr), E_UNEXPECTED); // its group is gone
    EXPECT_EQ(kept->SetStartStop(5, 20), S_OK);
    kept.Release();
    // Releasing the last reference to the source drops its setter too, leaving ours and this one.
    EXPECT_EQ(setter.p->AddRef(), 2u);
    setter.p->Release();
}

// A setter that reads the timeline from its AddRef, as one that keeps its
// source's times may. It deletes itself with its last reference.
class TimelineReadingSetter final : public IPropertySetter {
public:
    // The count starts at 1, held by whoever made the object, who must release it after handing it
    // on.
    explicit TimelineReadingSetter(IAMTimelineObj* source) : m_source(source) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, Com::IidOf<IPropertySetter>()))
            return E_NOINTERFACE;
        *out = static_cast<IPropertySetter*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override
    {
        // The read comes before the count is raised. It calls back into the timeline, so it would
        // block if the caller held the timeline's lock. m_reading is tested first, so once reading
        // has stopped the source pointer is not touched.
        REFERENCE_TIME start = 0, stop = 0;
        if (m_reading && SUCCEEDED(m_source->GetStartStop(&start, &stop)))
            ++reads;
        return ++m_count;
    }
    ULONG STDMETHODCALLTYPE Release() override
    {
        // The new count is kept in a local because the member is gone after the delete.
        const ULONG left = --m_count;
        if (left == 0)
            delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE AddProp(DEXTER_PARAM, DEXTER_VALUE*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetProps(IUnknown*, REFERENCE_TIME) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ClearProps() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE CloneProps(IPropertySetter**, REFERENCE_TIME, REFERENCE_TIME) override
    {
        return E_NOTIMPL;
    }

    // Reads from AddRef only while the source is alive.
    void StopReading() { m_reading = false; }
    // Atomic because AddRef runs on the test's reader thread as well as on the main one.
    std::atomic<int> reads{0};

private:
    IAMTimelineObj* m_source; // not held: the source holds this setter
    std::atomic<bool> m_reading{true};
    std::atomic<ULONG> m_count{1};
};

// Handing out and planning a setter never calls it under the timeline's
// lock: one that reads the timeline from its AddRef is served at once.
TEST_F(TimelineTest, ASetterThatReadsTheTimelineFromItsAddRefIsHandedOutAndPlanned)
{
    CComPtr<IAMTimelineComp> group = Group(VideoType(64, 48), 25);
    CComPtr<IAMTimelineTrack> track = Track(group, 0);
    CComPtr<IAMTimelineObj> source = Node(TIMELINE_MAJOR_TYPE_SOURCE);
    ASSERT_EQ(source->SetStartStop(0, 10), S_OK);
    ASSERT_EQ(track->SrcAdd(source), S_OK);
    auto* setter = new TimelineReadingSetter(source);
    ASSERT_EQ(source->SetPropertySetter(setter), S_OK);
    // Gives up the creator's reference. From here the source keeps the setter alive, so the raw
    // pointer stays usable below.
    setter->Release();

    // On a thread of its own, so that a deadlock fails the test instead of hanging it.
    std::promise<void> served;
    CComPtr<IPropertySetter> back;
    std::shared_ptr<const Des::TimelinePlan> plan;
    // The lambda writes its results through references to locals, and the main thread reads them
    // only after the join.
    std::thread reader([&] {
        EXPECT_EQ(source->GetPropertySetter(&back), S_OK);
        plan = Plan();
        served.set_value();
    });
    if (served.get_future().wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        // The reader holds the lock for ever: leave every object to the process's end.
        reader.detach();
        // Detaching keeps the destructors here, and the fixture's TearDown, from releasing objects
        // whose lock may never be given up.
        group.Detach(), track.Detach(), source.Detach(), timeline.Detach();
        FAIL() << "the setter's AddRef was called under the timeline lock";
    }
    reader.join();
    EXPECT_EQ(back.p, static_cast<IPropertySetter*>(setter));
    ASSERT_EQ(plan->groups.size(), 1u);
    ASSERT_EQ(plan->groups[0]->sources.size(), 1u);
    EXPECT_EQ(plan->groups[0]->sources[0].propertySetter.p, static_cast<IPropertySetter*>(setter));
    // A lower bound, since extra AddRef calls inside the timeline do no harm.
    EXPECT_GE(setter->reads.load(), 3); // set, handed out, planned
    // From here on, references taken while the objects are torn down no longer reach the source,
    // which the setter does not hold.
    setter->StopReading();
}

TEST(TimelinePlanSource, MapsTimelineTimesToMediaTimesWithoutOverflow)
{
    Des::PlanSource source;
    source.start = 1000;
    source.stop = 3000;
    source.mediaStart = 500;
    source.mediaStop = 4500; // twice as fast
    EXPECT_EQ(source.MediaTimeAt(1000), 500);
    // Halfway through the source: 1000 of 2000 timeline units map to 2000 of 4000 media units, and
    // adding mediaStart 500 gives 2500.
    EXPECT_EQ(source.MediaTimeAt(2000), 2500);
    // The offset 2^60 times the media length 2^62 is 2^122, far beyond 64 bits, though the result
    // of 2^61 + 500 fits. Multiplying first in 64 bits would break this.
    source.stop = source.start + (REFERENCE_TIME{1} << 61);
    source.mediaStop = source.mediaStart + (REFERENCE_TIME{1} << 62);
    EXPECT_EQ(source.MediaTimeAt(source.start + (REFERENCE_TIME{1} << 60)), 500 + (REFERENCE_TIME{1} << 61));
    source.mediaStop = source.mediaStart; // a still frame
    // With a media length of zero, any offset maps to mediaStart.
    EXPECT_EQ(source.MediaTimeAt(source.start + 12345), 500);
}

TEST(TimelinePlanSnapshot, RefusesForeignObjects)
{
    std::shared_ptr<const Des::TimelinePlan> plan;
    EXPECT_EQ(Des::TimelinePlan::Snapshot(nullptr, plan), E_POINTER);
}

// One thread builds and drops timelines while another reads a shared
// group's rate and snaps times.
TEST_F(TimelineTest, ReadersAndBuildersRunTogether)
{
    CComPtr<IAMTimelineComp> group = Group(VideoType(64, 48), 30);
    CComQIPtr<IAMTimelineObj> groupNode(group.p);
    CComQIPtr<IAMTimelineGroup> groupRate(group.p);
    std::atomic<bool> stop{false};
    // Works on two trees: timelines of its own, dropped at the end of each pass, and the shared
    // group, which gains an empty track each time while the main thread reads it.
    std::thread builder([&] {
        for (int i = 0; i < 200; ++i) {
            CComPtr<IAMTimeline> other;
            ASSERT_EQ(other.CoCreateInstance(CLSID_AMTimeline), S_OK);
            CComPtr<IAMTimelineObj> node;
            ASSERT_EQ(other->CreateEmptyNode(&node, TIMELINE_MAJOR_TYPE_GROUP), S_OK);
            ASSERT_EQ(other->AddGroup(node), S_OK);
            CComPtr<IAMTimelineObj> track = Node(TIMELINE_MAJOR_TYPE_TRACK);
            ASSERT_EQ(group->VTrackInsBefore(track, 0), S_OK);
            // Even passes set 25 and odd ones 30, and the group began at 30, so a reader can meet
            // no other rate.
            ASSERT_EQ(groupRate->SetOutputFPS(i % 2 ? 30 : 25), S_OK);
        }
        stop = true;
    });
    while (!stop) {
        double fps = 0;
        ASSERT_EQ(groupRate->GetOutputFPS(&fps), S_OK);
        REFERENCE_TIME t = 200000;
        ASSERT_EQ(groupNode->FixTimes(&t, nullptr), S_OK);
        // 200000 is 0.6 of a frame at 30 fps and rounds up to 333333; at 25 fps it is exactly half
        // a frame and goes up to 400000. Another value would mean a rate was seen half changed.
        EXPECT_TRUE(t == 333333 || t == 400000) << t;
        // Takes a snapshot while tracks are being inserted; the helper checks that it succeeds.
        Plan();
    }
    // The builder uses locals of this test by reference, so it must end before they do.
    builder.join();
}

} // namespace
