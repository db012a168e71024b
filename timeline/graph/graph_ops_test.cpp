// The editing-services steps of CDXGraphOps over test doubles: each failing
// call gives its numbered error, the references taken are given back, and
// what the steps hand the timeline.

#include "timeline/graph/des_test_doubles.h"
#include "timeline/graph/dx_graph_ops.h"

#include "platform/com/apartment.h"
#include "platform/com/dispatch.h"
#include "platform/com/variant.h"
#include "platform/des/render/testing/media_types.h"
#include "platform/mmtypes/video_info.h"
#include "platform/win32/guid.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using DesDoubles::Node;

// Handed to the colour steps as the source's class and later compared with the identifier kept by
// the clip's node.
constexpr CLSID kColourSource = Win32::MakeGuid("A5777E8C-101D-44F8-9620-AC5D8888347E");

// Takes the properties a setter puts on it; "Color" is dispatch id 1, as an
// integer.
class PropertyTarget final : public IDispatch {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IDispatch)) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        *object = static_cast<IDispatch*>(this);
        // No reference is counted here, since AddRef and Release keep no count.
        return S_OK;
    }
    // The fixed counts fit an object on the test's stack: Release never deletes it, so the target
    // must outlive whoever holds a pointer to it.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override
    {
        // Accepts one name per call, spelled with exactly this case.
        if (count != 1 || std::wstring(names[0]) != L"Color")
            return DISP_E_UNKNOWNNAME;
        ids[0] = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                                     UINT*) override
    {
        // Takes a property put with a single argument, which is then at rgvarg[0]; a read or a
        // method call on the same id is refused.
        if (id != 1 || !(flags & DISPATCH_PROPERTYPUT) || params->cArgs != 1)
            return DISP_E_MEMBERNOTFOUND;
        CComVariant value;
        // The value may come in another VARIANT type. Text "3368601", for example, would be
        // converted to the integer 0x00336699. If the conversion fails, colour keeps its old value
        // and the caller gets the error.
        const HRESULT hr = VariantChangeType(&value, &params->rgvarg[0], 0, VT_I4);
        if (SUCCEEDED(hr))
            colour = value.lVal;
        return hr;
    }
    // Marks a target that no setter has reached; colours of the form 0x00BBGGRR are never
    // negative.
    LONG colour = -1;
};

class GraphOpsDesTest : public ::testing::Test {
protected:
    // COM stays up for the whole test body: locals of a test are gone before TearDown runs, so
    // their interface pointers are released in time. The fixture's own members are destroyed after
    // TearDown.
    void SetUp() override { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
    void TearDown() override { CoUninitialize(); }

    CTimelineErrorList errors;
    CDXGraphOps ops{&errors};
    DesDoubles::Script script;
};

} // namespace

// Runs each operation once for every call that can fail in the table, against a new scripted
// timeline. The script makes the named call fail, and the row then fixes the result, the error
// codes in order and the return of every reference.
TEST_F(GraphOpsDesTest, EachFailingStepGivesItsNumberedError)
{
    // What each operation is handed: a group (also the composition) and a track.
    struct Fixture {
        // The timeline double is handed to the operations as their IAMTimeline; one group node
        // serves both as the group and, through another interface, as the parent composition.
        DesDoubles::Timeline& timeline;
        Node* group;
        Node* track;
    };
    using Step = std::function<HRESULT(CDXGraphOps&, Fixture&)>;
    const Step createGroup = [](CDXGraphOps& ops, Fixture& f) {
        AM_MEDIA_TYPE type{};
        type.majortype = MEDIATYPE_Video;
        CComPtr<IAMTimelineGroup> group;
        // A start value that is neither expected answer, so the step must write the index in both
        // outcomes: 1 on success, as the loop has already added group 0, and -1 on failure.
        long index = 7;
        const HRESULT hr = ops._DXCreateGroup(&group, &f.timeline, &type, &index);
        EXPECT_EQ(index, SUCCEEDED(hr) ? 1 : -1);
        // Also covers the late failure at GetGroupCount: the group has been added by then, yet the
        // caller must not be given it.
        EXPECT_EQ(group != nullptr, SUCCEEDED(hr));
        return hr;
    };
    const Step createTrack = [](CDXGraphOps& ops, Fixture& f) {
        CComPtr<IAMTimelineTrack> track;
        const HRESULT hr = ops._DXCreateTrack(&f.timeline, static_cast<IAMTimelineComp*>(f.group), &track);
        EXPECT_EQ(track != nullptr, SUCCEEDED(hr));
        return hr;
    };
    const Step colourTrack = [](CDXGraphOps& ops, Fixture& f) {
        return ops.AddColorTrack(static_cast<IAMTimelineComp*>(f.group), &f.timeline, 0, 10000000, kColourSource);
    };
    const Step colourClip = [](CDXGraphOps& ops, Fixture& f) {
        return ops.AddColorSourceClip(static_cast<IAMTimelineTrack*>(f.track), &f.timeline, 0, 10000000, 0x00FF00,
                                      kColourSource);
    };
    // GUID_NULL stands for no source class. The row expects error 206 with no call set to fail, so
    // the operation itself turns the request down.
    const Step colourClipWithoutSource = [](CDXGraphOps& ops, Fixture& f) {
        return ops.AddColorSourceClip(static_cast<IAMTimelineTrack*>(f.track), &f.timeline, 0, 10000000, 0, GUID_NULL);
    };
    const Step videoTracks = [](CDXGraphOps& ops, Fixture& f) {
        CComPtr<IAMTimelineComp> composition;
        long index = 7;
        const HRESULT hr = ops.AddVideoTracks(&f.timeline, &composition, &index, 30, 640, 480);
        EXPECT_EQ(composition != nullptr, SUCCEEDED(hr));
        return hr;
    };
    struct Case {
        const char* step;
        const Step* run;
        // Written as the script logs the call, in some cases with an argument after it:
        // "CreateEmptyNode 128" asks for a group, 2 for a track and 4 for a source.
        const char* failing; // "" for none
        HRESULT result;
        std::vector<int> codes;
    };
    // Two codes mean that an inner step reported first and its caller added its own: a track that
    // cannot be made gives 61, then 43 from the colour track. A failing SrcAdd gives just 73
    // there, the same as for a colour clip alone. An empty list does not mean success:
    // SetOutputFPS and SetPropertySetter fail through the result only.
    const Case cases[] = {
        {"group", &createGroup, "", S_OK, {}},
        {"group", &createGroup, "CreateEmptyNode 128", E_FAIL, {52}},
        {"group", &createGroup, "QueryInterface IAMTimelineGroup", E_FAIL, {53}},
        {"group", &createGroup, "SetMediaType", E_FAIL, {54}},
        {"group", &createGroup, "AddGroup", E_FAIL, {55}},
        {"group", &createGroup, "GetGroupCount", E_FAIL, {56}},
        {"track", &createTrack, "", S_OK, {}},
        {"track", &createTrack, "CreateEmptyNode 2", E_FAIL, {61}},
        {"track", &createTrack, "VTrackInsBefore 0", E_FAIL, {62}},
        {"track", &createTrack, "QueryInterface IAMTimelineTrack", E_FAIL, {63}},
        {"colour track", &colourTrack, "", S_OK, {}},
        {"colour track", &colourTrack, "CreateEmptyNode 2", E_FAIL, {61, 43}},
        {"colour track", &colourTrack, "SrcAdd", E_FAIL, {73}},
        {"colour clip", &colourClip, "", S_OK, {}},
        {"colour clip", &colourClip, "CreateEmptyNode 4", E_FAIL, {40}},
        {"colour clip", &colourClip, "SetSubObjectGUID", E_FAIL, {38}},
        {"colour clip", &colourClip, "SetStartStop", E_FAIL, {70}},
        {"colour clip", &colourClip, "SetStretchMode 0", E_FAIL, {72}},
        {"colour clip", &colourClip, "SrcAdd", E_FAIL, {73}},
        {"colour clip", &colourClip, "SetPropertySetter", E_FAIL, {}},
        {"colour clip without a source", &colourClipWithoutSource, "", E_FAIL, {206}},
        {"video tracks", &videoTracks, "", S_OK, {}},
        {"video tracks", &videoTracks, "CreateEmptyNode 128", E_FAIL, {52, 45}},
        {"video tracks", &videoTracks, "SetOutputFPS", E_FAIL, {}},
        {"video tracks", &videoTracks, "QueryInterface IAMTimelineComp", E_FAIL, {44}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.step) + " failing at \"" + c.failing + "\"");
        CTimelineErrorList list;
        CDXGraphOps caseOps(&list);
        // Lives outside the inner scope because the timeline double works on it and must be
        // destroyed first.
        DesDoubles::Script caseScript;
        {
            DesDoubles::Timeline timeline(caseScript);
            Fixture fixture{timeline, timeline.Make(TIMELINE_MAJOR_TYPE_GROUP), timeline.Make(TIMELINE_MAJOR_TYPE_TRACK)};
            // The set-up comes before the failing call is named, otherwise the "AddGroup" row
            // would fail here and not inside the step. Clearing the log leaves only the step's own
            // calls for the search below.
            timeline.AddGroup(fixture.group);
            caseScript.calls.clear();
            caseScript.failing = c.failing;
            EXPECT_EQ((*c.run)(caseOps, fixture), c.result);
            EXPECT_EQ(DesDoubles::Codes(list), c.codes);
            EXPECT_TRUE(timeline.NoReferenceLeft()) << "a step kept a reference it took";
            // Without this a misspelt or no longer made call could go unnoticed when the step
            // fails for another reason with the same outcome.
            if (*c.failing) {
                EXPECT_NE(std::find(caseScript.calls.begin(), caseScript.calls.end(), c.failing), caseScript.calls.end())
                    << "the failing call was never made";
            }
        }
    }
}

// Six calls give nine entries, because _DXConnectFilters names its three missing arguments one by
// one under 164 after its own entry under 1, while the others leave a single entry. The two
// creating operations answer E_FAIL where the rest answer E_INVALIDARG.
TEST_F(GraphOpsDesTest, NullArgumentsNameTheOperationAndEachMissingPart)
{
    DesDoubles::Timeline timeline(script);
    IPin* pin = nullptr;
    EXPECT_EQ(ops._DXFindPin(nullptr, PINDIR_INPUT, &pin, 0), E_INVALIDARG);
    EXPECT_EQ(ops._DXConnectFilters(nullptr, nullptr, nullptr, 0, FALSE), E_INVALIDARG);
    EXPECT_EQ(ops.DXConnectPinToFilter(nullptr, nullptr, nullptr, 0, FALSE), E_INVALIDARG);
    EXPECT_EQ(ops._DXAttachFilterBlocker(nullptr, nullptr), E_INVALIDARG);
    EXPECT_EQ(ops._DXCreateGroup(nullptr, &timeline, nullptr, nullptr), E_FAIL);
    EXPECT_EQ(ops._DXCreateTrack(&timeline, nullptr, nullptr), E_FAIL);
    const auto entries = DesDoubles::Entries(errors);
    const std::vector<std::pair<int, std::wstring>> expected = {
        {1, L"_DXFindPin"},      {1, L"_DXConnectFilters"}, {164, L"Timeline Graph"}, {164, L"Filter Pin"},
        {164, L"Filter"},        {1, L"DXConnectPinToFilter"}, {1, L"_DXAttachFilterBlocker"},
        {1, L"_DXCreateGroup"}, {1, L"_DXCreateTrack"},
    };
    // Stops the test on a different count, since the loop indexes both lists by the same i.
    ASSERT_EQ(entries.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(entries[i].first, expected[i].first) << i;
        const std::wstring& text = entries[i].second;
        const std::wstring& extra = expected[i].second;
        // The size check must come first: for a text shorter than the name the subtraction would
        // wrap round, and compare would throw for a position past the end.
        EXPECT_TRUE(text.size() > extra.size() && text.compare(text.size() - extra.size(), extra.size(), extra) == 0)
            << i << ": the text does not end with the name";
    }
    // The arguments are checked before the timeline is touched, even where a valid one was passed.
    EXPECT_TRUE(script.calls.empty());
}

TEST_F(GraphOpsDesTest, VideoGroupTypeIsRgb32OfTheRoundedRowSize)
{
    DesDoubles::Timeline timeline(script);
    timeline.AddGroup(timeline.Make(TIMELINE_MAJOR_TYPE_GROUP)); // an audio group already there
    CComPtr<IAMTimelineComp> composition;
    long index = -5;
    // The odd width and the negative height, which marks a top-down picture, test the size sums: a
    // row is 321 * 4 = 1284 bytes, already a multiple of four, and the image size uses 240, not
    // -240.
    ASSERT_EQ(ops.AddVideoTracks(&timeline, &composition, &index, 25, 321, -240), S_OK);
    EXPECT_EQ(index, 1);
    ASSERT_EQ(timeline.groups.size(), 2u);
    const Node& group = *timeline.groups[1];
    // Both sides are brought to the same interface, because a node has several bases and their
    // addresses can differ within one object.
    EXPECT_EQ(static_cast<IAMTimelineComp*>(const_cast<Node*>(&group)), composition.p);
    EXPECT_TRUE(IsEqualGUID(group.mediaType.majortype, MEDIATYPE_Video));
    EXPECT_TRUE(IsEqualGUID(group.mediaType.subtype, MEDIASUBTYPE_RGB32));
    EXPECT_TRUE(IsEqualGUID(group.mediaType.formattype, FORMAT_VideoInfo));
    EXPECT_TRUE(group.mediaType.bFixedSizeSamples);
    ASSERT_EQ(group.mediaType.cbFormat, 88u);
    // The bytes kept by the node are checked apart from the length stated in the media type, as
    // the copy below reads from them.
    ASSERT_EQ(group.format.size(), 88u);
    VIDEOINFOHEADER info;
    std::memcpy(&info, group.format.data(), sizeof(info));
    EXPECT_EQ(info.bmiHeader.biSize, 40u);
    EXPECT_EQ(info.bmiHeader.biWidth, 321);
    EXPECT_EQ(info.bmiHeader.biHeight, -240);
    EXPECT_EQ(info.bmiHeader.biPlanes, 1);
    EXPECT_EQ(info.bmiHeader.biBitCount, 32);
    EXPECT_EQ(info.bmiHeader.biSizeImage, 1284u * 240u);
    EXPECT_EQ(group.mediaType.lSampleSize, 1284u * 240u);
    EXPECT_EQ(info.rcSource.right, 0); // the rest stays zero
    EXPECT_EQ(info.AvgTimePerFrame, 0);
    // The rate is given to the group alone; the format's AvgTimePerFrame stays zero.
    EXPECT_DOUBLE_EQ(group.fps, 25.0);
    EXPECT_TRUE(DesDoubles::Codes(errors).empty());
}

TEST_F(GraphOpsDesTest, ColourClipIsAStretchedColourSourceWhoseColourReachesItsTarget)
{
    DesDoubles::Timeline timeline(script);
    Node* track = timeline.Make(TIMELINE_MAJOR_TYPE_TRACK);
    // In units of 100 nanoseconds the clip runs from 0.5 to 2.5 seconds.
    ASSERT_EQ(ops.AddColorSourceClip(static_cast<IAMTimelineTrack*>(track), &timeline, 5000000, 25000000, 0x00336699,
                                     kColourSource),
              S_OK);
    ASSERT_EQ(track->children.size(), 1u);
    const Node& clip = *track->children[0];
    EXPECT_EQ(clip.type, TIMELINE_MAJOR_TYPE_SOURCE);
    EXPECT_TRUE(IsEqualGUID(clip.subObject, kColourSource));
    EXPECT_EQ(clip.start, 5000000);
    EXPECT_EQ(clip.stop, 25000000);
    EXPECT_EQ(clip.stretchMode, RESIZEF_STRETCH);
    ASSERT_TRUE(clip.setter);
    PropertyTarget target;
    // The clip holds its colour in the property setter, so it can be seen only by letting the
    // setter write to an object that has a "Color" property.
    ASSERT_EQ(clip.setter->SetProps(&target, 0), S_OK);
    EXPECT_EQ(target.colour, 0x00336699);
}

TEST(SnapToFrame, SnapsToTheVideoGridAndNeverPastTheLastFrame)
{
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    // Nothing is limited in this case: -5 comes back, while the "negative" row, with a timeline,
    // gives 0.
    EXPECT_EQ(SnapToFrame(-5, nullptr, 100), -5) << "without a timeline t is kept";
    struct Group {
        bool video;
        double fps;
    };
    struct Case {
        const char* what;
        std::vector<Group> groups;
        LONGLONG t, duration, expected;
    };
    // At 29.97 frames a second a frame of 10,000,000 / 29 units ends the
    // last-frame time at frame 30, one of 10,000,000 / 29.97 at frame 31.
    constexpr LONGLONG kDuration = 10515000;
    // At 25 frames a second a frame is 400,000 units. 1,100,000 is 2.75 frames and goes to 3, or
    // 1,200,000. Past the end the limit is the duration less one frame: 10,115,000 is 25.29
    // frames, so frame 25. At 29.97 the truncated rate leaves 10,170,173, or 30.48 frames, giving
    // 30; the full rate leaves about 10,181,333, or 30.51, giving 31. The last two rows would give
    // 10,343,677 or 10,000,000 if the wrong group were chosen.
    const Case cases[] = {
        {"no groups: only the duration limits", {}, 20000000, kDuration, kDuration},
        {"to the nearest frame boundary", {{true, 25}}, 1100000, kDuration, 1200000},
        {"past the end: the start of the last frame", {{true, 25}}, 20000000, kDuration, 10000000},
        {"negative", {{true, 25}}, -5000000, kDuration, 0},
        {"video rate truncated", {{true, 29.97}}, 20000000, kDuration, 10010010},
        {"audio only: its rate as it is", {{false, 29.97}}, 20000000, kDuration, 10343677},
        {"video before audio", {{false, 29.97}, {true, 29.97}}, 20000000, kDuration, 10010010},
        {"the last video group", {{true, 25}, {true, 29.97}}, 20000000, kDuration, 10010010},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Declared inside the loop so that each row starts without groups and the last timeline is
        // released before CoUninitialize.
        CComPtr<IAMTimeline> timeline;
        ASSERT_EQ(CoCreateInstance(CLSID_AMTimeline, nullptr, CLSCTX_INPROC_SERVER, IID_IAMTimeline,
                                   reinterpret_cast<void**>(&timeline)),
                  S_OK);
        for (const Group& g : c.groups) {
            CComPtr<IAMTimelineObj> node;
            ASSERT_EQ(timeline->CreateEmptyNode(&node, TIMELINE_MAJOR_TYPE_GROUP), S_OK);
            CComQIPtr<IAMTimelineGroup> group(node.p);
            AM_MEDIA_TYPE type = g.video ? RenderTesting::VideoType(64, 48) : RenderTesting::AudioType(2, 44100, 16);
            ASSERT_EQ(group->SetMediaType(&type), S_OK);
            // Frees the format block made for this group, once per pass.
            FreeMediaType(type);
            ASSERT_EQ(group->SetOutputFPS(g.fps), S_OK);
            ASSERT_EQ(timeline->AddGroup(node), S_OK);
        }
        EXPECT_EQ(SnapToFrame(c.t, timeline, c.duration), c.expected);
    }
    CoUninitialize();
}
