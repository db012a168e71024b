// The effects filter in a graph: which frames are drawn, where, and with what.
#include "timeline/effects/effects_test_graph.h"

#include "timeline/cursor/cursor_test_files.h"

#include "platform/com/apartment.h"
#include "platform/com/comptr.h"
#include "platform/des/des.h"
#include "platform/ui/test_api.h"
#include "platform/win32/text.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

namespace {

using namespace EffectsTest;

// For markup put together as std::string because it holds a path; the result goes to Effect as the
// element text.
CString Wide(const std::string& text)
{
    return Win32::FromUtf8(text);
}

// The caller owns the effect. With start and stop left at -1 the times come from the element's own
// attributes; the cursor and streaming tests pass times here instead and write none in the markup.
// A failed creation is reported with its markup, but null is still returned, because a function
// with a result cannot use ASSERT.
CVideoEffect* Effect(const wchar_t* name, const CString& element, REFERENCE_TIME start = -1, REFERENCE_TIME stop = -1)
{
    int track = 0;
    CVideoEffect* effect = CreateVideoEffect(name, element, track, start, stop);
    EXPECT_NE(effect, nullptr) << Win32::ToUtf8(element);
    return effect;
}

// Owns the effects handed to a filter, as a model's track does.
struct Effects {
    // The filter works on clones, so the originals may be deleted while the graph still exists.
    ~Effects()
    {
        for (INT_PTR i = 0; i < list.GetSize(); ++i)
            delete list[i];
    }
    // Takes over the effect; the destructor deletes it.
    Effects& Add(CVideoEffect* effect)
    {
        list.Add(effect);
        return *this;
    }
    CArray<CVideoEffect*> list;
};

// Where frame differs from the picture under it: the bounds and the count.
struct Changes {
    // The bounds are inclusive and start inside out. On an unchanged frame left stays kWidth and
    // right stays -1, so checks such as left >= 10 and right < 210 pass with nothing drawn. A test
    // of the bounds therefore has to look at count as well.
    int count = 0;
    int left = kWidth, top = kHeight, right = -1, bottom = -1;
};
// Frame must hold the full kWidth x kHeight picture, since all its pixels are read. The picture it
// is measured against is painted anew for frame n, so a wrong n shows up as changes.
Changes Compare(const std::vector<BYTE>& frame, std::int64_t n)
{
    const std::vector<BYTE> original = PaintedFrame(n);
    Changes changes;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            if (std::memcmp(At(frame, x, y), At(original, x, y), 4) != 0) {
                ++changes.count;
                changes.left = std::min(changes.left, x);
                changes.top = std::min(changes.top, y);
                changes.right = std::max(changes.right, x);
                changes.bottom = std::max(changes.bottom, y);
            }
    return changes;
}

// Keeps GDI+ running for the whole test, apart from the start the filter makes for itself, because
// the tests also create effects outside the filter.
class EffectsFilter : public testing::Test {
protected:
    void SetUp() override
    {
        Gdiplus::GdiplusStartupInput input;
        ASSERT_EQ(Gdiplus::GdiplusStartup(&m_token, &input, nullptr), Gdiplus::Ok);
    }
    // Runs after the test body has returned, so the graph and the effects declared there are
    // already destroyed when GDI+ stops.
    void TearDown() override { Gdiplus::GdiplusShutdown(m_token); }
    ULONG_PTR m_token = 0;
};

TEST_F(EffectsFilter, DrawsATextBoxInsideItsBoxFromItsStartToTheFrameBeforeItsStop)
{
    // At 15 frames a second 80 frames reach beyond the stop: frame 74 starts at about 4.93 s and
    // is drawn, frame 75 starts at 5 s exactly and is not, and four more follow it.
    EffectsGraph graph(80);
    Effects effects;
    effects.Add(Effect(L"textbox", L"<textbox left=10 top=20 right=210 bottom=70 start=0 stop=50000000 "
                                   L"style=Title>Hello</textbox>"));
    CObjectStyleMap styles;
    CObjectStyle& title = styles[L"Title"];
    title.font.lfHeight = 40;
    title.color = RGB(255, 255, 255);
    graph.filter->SetStyles(styles);
    graph.filter->SetEffects(effects.list);

    const std::vector<FrameRecorder::Frame> frames = graph.Play();
    ASSERT_EQ(frames.size(), 80u);
    for (std::int64_t n = 0; n < 80; ++n) {
        SCOPED_TRACE(testing::Message() << "frame " << n);
        // Drawing happens in the sample itself and must leave its time stamp alone.
        EXPECT_EQ(frames[n].start, FrameStart(n));
        const Changes changes = Compare(frames[n].bytes, n);
        if (n >= 75) {
            // From 5 s on (the stop included) the frame is the source's, byte for byte.
            EXPECT_EQ(frames[n].bytes, PaintedFrame(n));
            continue;
        }
        // The exact number of pixels depends on the font that is found, so this is a loose lower
        // bound. It also makes the four bounds below mean something.
        EXPECT_GT(changes.count, 100);
        EXPECT_GE(changes.left, 10);
        EXPECT_GE(changes.top, 20);
        // Right is the last changed column, so it has to stay below the box's right edge, which is
        // itself outside the box.
        EXPECT_LT(changes.right, 210);
        EXPECT_LT(changes.bottom, 70);
        // The style's colour: white strokes.
        int white = 0;
        for (int y = 20; y < 70; ++y)
            for (int x = 10; x < 210; ++x) {
                const BYTE* p = At(frames[n].bytes, x, y);
                // The comparison adds 0 or 1. Pixels at the strokes' smoothed edges are mixed with
                // the picture and do not count, so the limit below is lower than that for all
                // changes.
                white += p[0] == 255 && p[1] == 255 && p[2] == 255;
            }
        EXPECT_GT(white, 50);
    }
    // The same text in every drawn frame.
    EXPECT_EQ(Compare(frames[0].bytes, 0).count, Compare(frames[74].bytes, 74).count);
}

// SetStyles is not called here, so the name Title finds nothing. The text must still appear,
// inside the box and with black strokes, instead of being dropped.
TEST_F(EffectsFilter, DrawsTheTextInTheDefaultStyleWhenTheModelHasNoSuchStyle)
{
    EffectsGraph graph(1);
    Effects effects;
    effects.Add(Effect(L"textbox", L"<textbox left=10 top=20 right=210 bottom=70 start=0 stop=50000000 "
                                   L"style=Title>Hello</textbox>"));
    graph.filter->SetEffects(effects.list);
    const std::vector<FrameRecorder::Frame> frames = graph.Play();
    ASSERT_EQ(frames.size(), 1u);
    const Changes changes = Compare(frames[0].bytes, 0);
    EXPECT_GT(changes.count, 20);
    EXPECT_GE(changes.left, 10);
    EXPECT_LT(changes.right, 210);
    int black = 0;
    for (int y = 20; y < 70; ++y)
        for (int x = 10; x < 210; ++x) {
            const BYTE* p = At(frames[0].bytes, x, y);
            black += p[0] == 0 && p[1] == 0 && p[2] == 0;
        }
    EXPECT_GT(black, 10);
}

// The scale applies to the rectangle's coordinates: (40, 60) to (240, 180) at 0.5 becomes (20, 30)
// to (120, 90), which is 100 wide and 60 high.
TEST_F(EffectsFilter, DrawsRectanglesAtTheOutputScale)
{
    EffectsGraph graph(2);
    Effects effects;
    effects.Add(Effect(L"rectangle", L"<rectangle left=40 top=60 right=240 bottom=180 start=0 stop=10000000 "
                                     L"style=\"Box\"/>"));
    CObjectStyleMap styles;
    styles[L"Box"].bordercolor = RGB(255, 0, 0);
    styles[L"Box"].borderwidth = 2;
    graph.filter->SetStyles(styles);
    graph.filter->SetEffects(effects.list);
    // Set after the effects, so the scale has to reach effects the filter already holds.
    graph.filter->SetScale(0.5);
    const std::vector<FrameRecorder::Frame> frames = graph.Play();
    ASSERT_EQ(frames.size(), 2u);
    const std::vector<BYTE>& frame = frames[0].bytes;
    // The outline of (20, 30, 100, 60): red on its sides, nothing far from them.
    const Changes changes = Compare(frame, 0);
    // The limits lie two pixels outside the scaled outline on all four sides, which leaves room
    // for the border's width.
    EXPECT_GE(changes.left, 18);
    EXPECT_GE(changes.top, 28);
    EXPECT_LE(changes.right, 122);
    EXPECT_LE(changes.bottom, 92);
    // The middles of the left, right, top and bottom sides, in that order.
    for (const auto& [x, y] : {std::pair{20, 60}, {120, 60}, {70, 30}, {70, 90}}) {
        const BYTE* p = At(frame, x, y);
        // Pixels are stored as blue, green, red, so index 2 is the red byte.
        EXPECT_EQ(p[2], 255) << x << "," << y;
        EXPECT_EQ(p[1], 0) << x << "," << y;
        EXPECT_EQ(p[0], 0) << x << "," << y;
    }
    const std::vector<BYTE> original = PaintedFrame(0);
    // The centre shows that the rectangle is not filled. The other three points are the middles of
    // the left, right and top sides as they would lie without the scale, so a second, unscaled
    // outline would be found.
    for (const auto& [x, y] : {std::pair{70, 60}, {40, 120}, {240, 120}, {140, 60}})
        EXPECT_EQ(std::memcmp(At(frame, x, y), At(original, x, y), 4), 0) << x << "," << y;
}

TEST_F(EffectsFilter, TurnsAnImageOnceAndKeepsItTurnedAfterAStyleChange)
{
    // A 4 x 2 picture with a red marker at its top-left; turned by 90 degrees
    // clockwise it is 2 x 4 with the marker at its top-right.
    Ui::Test::Image image;
    image.width = 4;
    image.height = 2;
    // Pixels are 0xRRGGBB here: seven stay blue, and the first, at the top-left, becomes red on
    // the next line.
    image.pixels.assign(8, 0x0000FF);
    image.pixels[0] = 0xFF0000;
    const std::string path = CursorTest::Root() + "/marker.png";
    ASSERT_TRUE(Ui::Test::SavePng(image, path));

    EffectsGraph graph(3);
    Effects effects;
    // The box is 40 x 80, the shape of the turned 2 x 4 picture, so a source pixel covers a cell
    // of 20 x 20. The marker's cell runs from (120, 40) to (140, 60), which puts its centre at
    // (130, 50).
    effects.Add(Effect(L"imageoverlay", Wide("<imageoverlay src=\"" + path +
                                             "\" left=100 top=40 right=140 bottom=120 start=0 stop=10000000 "
                                             "style=\"Turned\"/>")));
    CObjectStyleMap styles;
    styles[L"Turned"].rotation = 90;
    graph.filter->SetStyles(styles);
    graph.filter->SetEffects(effects.list);

    // Cells of 20 x 20 pixels, smoothed at their edges: the marker's centre
    // and the other top corner's.
    auto expectTurned = [&](const std::vector<BYTE>& frame) {
        // Limits instead of exact values, because scaling up blends neighbouring cells into each
        // other.
        auto red = [&](int x, int y) { return At(frame, x, y)[2] > 200 && At(frame, x, y)[0] < 50; };
        auto blue = [&](int x, int y) { return At(frame, x, y)[0] > 200 && At(frame, x, y)[2] < 50; };
        EXPECT_TRUE(red(130, 50));
        EXPECT_TRUE(blue(110, 50));
        EXPECT_TRUE(blue(130, 110));
    };
    std::vector<FrameRecorder::Frame> frames = graph.Play();
    ASSERT_EQ(frames.size(), 3u);
    for (const auto& frame : frames)
        expectTurned(frame.bytes);

    // SetEffects is not called again, so the filter keeps the clones whose image is already
    // turned. If the new style turned the image afresh or once more, the marker would leave the
    // top-right cell.
    styles[L"Turned"].rotation = 180;
    graph.filter->SetStyles(styles);
    frames = graph.Play();
    // The recorder keeps the frames of the first run, so the second run's are numbers 3 to 5.
    ASSERT_EQ(frames.size(), 6u);
    for (std::size_t i = 3; i < 6; ++i)
        expectTurned(frames[i].bytes);
}

// The cursor's own time counts from the effect's start, not from the start of the timeline. Frame
// 30 is at 2 s and the effect starts at 2 s, so the record of 0 ms applies. Taken as timeline
// time, 2000 ms would select the position (200, 200) instead.
TEST_F(EffectsFilter, PaintsTheRecordedCursorOfTheFrameTimeSinceTheEffectStart)
{
    // The cursor records' fixture: at 0 ms the position (100, 50) less the pan
    // (40, 20) and icon 7's hot spot (3, 2) puts the icon at (57, 28).
    constexpr int kIconW = 5, kIconH = 4;
    auto iconPixel = [](int x, int y) -> std::uint32_t {
        // One transparent pixel at the top-right corner. The icon's bounds stay 5 x 4 all the
        // same, because the other pixels of that row and of that column are opaque.
        if (x == kIconW - 1 && y == 0)
            return 0;
        // Red grows with x and green with y, so no two opaque pixels are alike and a shifted or
        // mirrored icon cannot pass.
        return 0xFF000000u | static_cast<std::uint32_t>(0x10 + x) << 16 | static_cast<std::uint32_t>(0x20 + y) << 8 |
               0x99;
    };
    const std::string folder = CursorTest::Root() + "/icons/";
    std::filesystem::create_directories(folder);
    CursorTest::WriteFile(folder + "cursor7.ico", CursorTest::IconFile(kIconW, kIconH, iconPixel));
    const std::string data = CursorTest::Root() + "/cursor.dat";
    using CursorTest::Join;
    using CursorTest::Record;
    // Pan, icon and position come in separate blocks, and the second argument equals the number of
    // records in the block. The records later than 0 ms differ from the first ones, so picking a
    // wrong time moves or changes the icon.
    CursorTest::WriteFile(data, CursorTest::CursorFile()
                                    .Block(1, 1, Record(0, {40, 20, 0, 0}))
                                    .Block(3, 2, Join({Record(0, {7, 3, 2}), Record(3000, {5, 0, 0})}))
                                    .Block(200, 3,
                                           Join({Record(0, {100, 50}), Record(1000, {41, 21}),
                                                 Record(2000, {200, 200})}))
                                    .bytes);

    // Thirty frames before the effect's start at 2 s and two after it.
    EffectsGraph graph(32);
    Effects effects;
    effects.Add(Effect(L"brsocursor",
                       Wide("<brsocursor src=\"" + data + "\" cursordirectory=\"" + folder + "\"/>"),
                       2 * kSecond, 10 * kSecond));
    graph.filter->SetEffects(effects.list);
    const std::vector<FrameRecorder::Frame> frames = graph.Play();
    ASSERT_EQ(frames.size(), 32u);
    // Before the effect starts nothing is drawn.
    for (std::int64_t n = 0; n < 30; ++n)
        EXPECT_EQ(frames[n].bytes, PaintedFrame(n)) << n;
    // Frame 30 starts at 2 s: the record of 0 ms.
    const std::vector<BYTE>& frame = frames[30].bytes;
    const Changes changes = Compare(frame, 30);
    // The bounds are exact here, because the icon is painted at its own size without smoothing.
    EXPECT_EQ(changes.left, 57);
    EXPECT_EQ(changes.top, 28);
    EXPECT_EQ(changes.right, 57 + kIconW - 1);
    EXPECT_EQ(changes.bottom, 28 + kIconH - 1);
    for (int y = 0; y < kIconH; ++y)
        for (int x = 0; x < kIconW; ++x) {
            const std::uint32_t c = iconPixel(x, y);
            // The transparent pixel has no colour of its own to compare.
            if (c == 0)
                continue;
            const BYTE* p = At(frame, 57 + x, 28 + y);
            EXPECT_EQ(p[0], c & 0xFF) << x << "," << y;
            EXPECT_EQ(p[1], (c >> 8) & 0xFF) << x << "," << y;
            EXPECT_EQ(p[2], (c >> 16) & 0xFF) << x << "," << y;
        }
}

// A journal effect records the calls made to it and leaves the pixels alone, so this checks both
// when effects are called and that being called does not by itself alter a frame.
TEST_F(EffectsFilter, LeavesFramesWithoutAnActiveEffectUntouchedAndUndrawn)
{
    // Shared, so that the calls reach this journal although the filter draws with a clone of the
    // effect.
    auto journal = std::make_shared<JournalEffect::Journal>();
    for (const REFERENCE_TIME segmentStart : {REFERENCE_TIME{0}, 3 * kSecond}) {
        SCOPED_TRACE(testing::Message() << "segment start " << segmentStart);
        // Both rounds write to the same journal, so it starts empty for the second.
        journal->calls.clear();
        EffectsGraph graph(80);
        graph.source->segmentStart = segmentStart;
        Effects effects;
        effects.Add(new JournalEffect(3 * kSecond, 4 * kSecond, journal));
        graph.filter->SetEffects(effects.list);
        const std::vector<FrameRecorder::Frame> frames = graph.Play();
        ASSERT_EQ(frames.size(), 80u);
        std::vector<std::string> expected;
        for (std::int64_t n = 0; n < 80; ++n) {
            EXPECT_EQ(frames[n].bytes, PaintedFrame(n)) << n;
            // Effect times are the sample's time plus the segment start.
            const REFERENCE_TIME t = FrameStart(n) + segmentStart;
            // The stop is included: with segment start 0 the calls come for frames 45 to 60, and
            // with 3 s for frames 0 to 15, sixteen frames in both rounds. A text box, by contrast,
            // paints nothing at its stop.
            if (t >= 3 * kSecond && t <= 4 * kSecond) {
                // DrawRaw comes before Draw within a frame, and both get the timeline time.
                expected.push_back("DrawRaw " + std::to_string(t));
                expected.push_back("Draw " + std::to_string(t));
            }
        }
        EXPECT_EQ(journal->Calls(), expected);
    }
}

// SetEffects is not called at all, so the filter runs in the state its constructor leaves.
TEST_F(EffectsFilter, PassesEveryFrameUndrawnWithoutEffects)
{
    EffectsGraph graph(5);
    const std::vector<FrameRecorder::Frame> frames = graph.Play();
    ASSERT_EQ(frames.size(), 5u);
    for (std::int64_t n = 0; n < 5; ++n)
        EXPECT_EQ(frames[n].bytes, PaintedFrame(n));
}

TEST_F(EffectsFilter, SnapsEffectTimesToTheGroupsFrameGrid)
{
    // The inner block makes the interface pointers release their objects before CoUninitialize
    // runs.
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    {
        CComPtr<IAMTimeline> timeline;
        ASSERT_EQ(timeline.CoCreateInstance(CLSID_AMTimeline, nullptr, CLSCTX_INPROC_SERVER), S_OK);
        CComPtr<IAMTimelineObj> group;
        ASSERT_EQ(timeline->CreateEmptyNode(&group, TIMELINE_MAJOR_TYPE_GROUP), S_OK);
        // The same rate as the graph's frames. On this grid 3.01 s is 45.15 frames and 3.03 s is
        // 45.45, so both times land on frame 45.
        ASSERT_EQ(CComQIPtr<IAMTimelineGroup>(group.p)->SetOutputFPS(15), S_OK);

        auto journal = std::make_shared<JournalEffect::Journal>();
        EffectsGraph graph(50);
        Effects effects;
        // 3.01 s and 3.03 s snap to frame 45 (3 s): only that frame is active.
        effects.Add(new JournalEffect(30100000, 30300000, journal));
        // FixTimes works on the filter's clones, so the effects have to be handed over first.
        graph.filter->SetEffects(effects.list);
        // A null group must neither crash nor disturb the times that the next call snaps.
        graph.filter->FixTimes(nullptr);
        graph.filter->FixTimes(group);
        graph.Play();
        // Start and stop are now equal, and the frame at that time is still drawn because the stop
        // is included.
        EXPECT_EQ(journal->Calls(), (std::vector<std::string>{"DrawRaw 30000000", "Draw 30000000"}));
    }
    CoUninitialize();
}

TEST_F(EffectsFilter, AcceptsOnlyRgb32VideoWithAVideoInfoHeader)
{
    HRESULT hr = S_OK;
    auto* filter = new CVideoEffectsFilter(L"effects", &hr);
    // A new filter starts with a reference count of 0. This takes the one reference, and
    // NonDelegatingRelease at the end deletes the filter, so there is no delete.
    filter->NonDelegatingAddRef();
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(filter->CheckInputType(nullptr), E_POINTER);
    const CMediaType good = FrameType();
    EXPECT_EQ(filter->CheckInputType(&good), S_OK);
    // Each of the three types differs from the good one in a single GUID, so a refusal can have no
    // other cause.
    CMediaType rgb24 = good;
    rgb24.SetSubtype(&MEDIASUBTYPE_RGB24);
    CMediaType noFormat = good;
    noFormat.SetFormatType(&FORMAT_None);
    CMediaType audio = good;
    audio.SetType(&MEDIATYPE_Audio);
    for (const CMediaType* type : {&rgb24, &noFormat, &audio})
        EXPECT_EQ(filter->CheckInputType(type), E_INVALIDARG);
    // The pin was not connected; the call must succeed even so.
    EXPECT_EQ(filter->BreakConnect(PINDIR_INPUT), S_OK);
    filter->NonDelegatingRelease();
}

TEST_F(EffectsFilter, PassesFramesThatDoNotFitTheirPictureUndrawn)
{
    // Full, empty, one byte short: only the full frames are drawn.
    EffectsGraph graph(8);
    // Frames 0, 3, 4 and 7 are full, 1 and 5 are empty, and 2 and 6 lack their last byte.
    graph.source->length = [](std::int64_t n) -> LONG {
        switch (n % 4) {
        case 1:
            return 0;
        case 2:
            return kFrameBytes - 1;
        default:
            return kFrameBytes;
        }
    };
    Effects effects;
    // The effect lasts 10 s and so covers all eight frames; whether one is drawn depends on its
    // length alone.
    effects.Add(Effect(L"rectangle", L"<rectangle left=10 top=10 right=100 bottom=100 start=0 stop=100000000/>"));
    graph.filter->SetEffects(effects.list);
    const std::vector<FrameRecorder::Frame> frames = graph.Play();
    ASSERT_EQ(frames.size(), 8u);
    for (std::int64_t n = 0; n < 8; ++n) {
        SCOPED_TRACE(testing::Message() << "frame " << n);
        const std::vector<BYTE> original = PaintedFrame(n);
        if (n % 4 == 1 || n % 4 == 2) {
            // The size is checked first, since Compare would read past the end of a short frame.
            // The bytes that are there must equal the source's, and the frame must arrive instead
            // of stopping the stream.
            ASSERT_EQ(frames[n].bytes.size(), n % 4 == 1 ? 0u : static_cast<std::size_t>(kFrameBytes - 1));
            EXPECT_TRUE(std::equal(frames[n].bytes.begin(), frames[n].bytes.end(), original.begin()));
        } else {
            EXPECT_GT(Compare(frames[n].bytes, n).count, 0);
        }
    }
}

TEST_F(EffectsFilter, PassesFramesOfAHeaderThatIsNotTheirsUndrawn)
{
    // Headers the GUIDs accept but no 32-bit picture fits.
    for (const auto& [width, height, bits] : {std::tuple<LONG, LONG, WORD>{kWidth, kHeight, 24}, {kWidth * 2, kHeight, 32},
                                              {0, kHeight, 32}, {kWidth, 0, 32}, {-kWidth, kHeight, 32}}) {
        SCOPED_TRACE(testing::Message() << width << "x" << height << "x" << bits);
        // The header varies while the source still delivers its usual frames. With 24 bits or a
        // zero side the described picture would take no more bytes than the sample has, so a check
        // of the length alone would let it through.
        EffectsGraph graph(2, FrameType(width, height, bits));
        Effects effects;
        effects.Add(Effect(L"rectangle", L"<rectangle left=10 top=10 right=100 bottom=100 start=0 stop=100000000/>"));
        graph.filter->SetEffects(effects.list);
        const std::vector<FrameRecorder::Frame> frames = graph.Play();
        ASSERT_EQ(frames.size(), 2u);
        for (std::int64_t n = 0; n < 2; ++n)
            EXPECT_EQ(frames[n].bytes, PaintedFrame(n));
    }
}

// Plays while another thread keeps replacing effects, styles, scale and times. What a frame shows
// depends on timing, so no pixels are checked, just that all the frames arrive.
TEST_F(EffectsFilter, ChangesWhileStreamingNeverMeetAFrameHalfWay)
{
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    {
        CComPtr<IAMTimeline> timeline;
        ASSERT_EQ(timeline.CoCreateInstance(CLSID_AMTimeline, nullptr, CLSCTX_INPROC_SERVER), S_OK);
        CComPtr<IAMTimelineObj> group;
        ASSERT_EQ(timeline->CreateEmptyNode(&group, TIMELINE_MAJOR_TYPE_GROUP), S_OK);
        ASSERT_EQ(CComQIPtr<IAMTimelineGroup>(group.p)->SetOutputFPS(15), S_OK);

        EffectsGraph graph(150);
        Effects effects;
        effects.Add(Effect(L"textbox", L"<textbox left=10 top=20 right=210 bottom=70 style=Title>Hello</textbox>", 0,
                           100 * kSecond));
        effects.Add(Effect(L"rectangle", L"<rectangle left=5 top=5 right=300 bottom=200/>", 0, 100 * kSecond));
        CObjectStyleMap styles;
        styles[L"Title"].color = RGB(255, 255, 0);
        // Set before the changer starts, so the filter has effects from the first frame on.
        graph.filter->SetEffects(effects.list);

        std::atomic<bool> done{false};
        // After this point the changer alone touches styles and effects until it is joined; the
        // playing thread reaches them through the filter's copies.
        std::thread changer([&] {
            for (int i = 0; !done; ++i) {
                graph.filter->SetEffects(effects.list);
                styles[L"Title"].font.lfHeight = 10 + i % 30;
                graph.filter->SetStyles(styles);
                // Cycles through 0.5, 0.75 and 1.0.
                graph.filter->SetScale(0.5 + (i % 3) * 0.25);
                graph.filter->FixTimes(group);
                std::this_thread::yield();
            }
        });
        const std::vector<FrameRecorder::Frame> frames = graph.Play();
        done = true;
        // The changer uses the graph, the effects and the styles by reference, so it has to end
        // before the block destroys them.
        changer.join();
        EXPECT_EQ(frames.size(), 150u);
    }
    CoUninitialize();
}

} // namespace
