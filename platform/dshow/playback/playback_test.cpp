// Files played through graphs that intelligent connect builds.

#include "platform/dshow/playback/playback_test_fixture.h"
#include "platform/win32/registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace {

using namespace PlaybackTesting;

// Every case is written to the same name with a neutral extension, so only the bytes can decide
// the subtype. GUID_NULL is the expected answer for content the source doesn't recognise; loading
// it still succeeds.
TEST_F(PlaybackTest, TheSourceNamesTheStreamTypeOfAFile)
{
    auto bytesOf = [](const std::string& text) { return std::vector<std::uint8_t>(text.begin(), text.end()); };
    // The explicit length of 8 keeps the zero bytes, at which a plain C string would end. The
    // little-endian size 4 counts just the form name that follows, so the file is 12 bytes long.
    auto riff = [&](const char* form) { return bytesOf(std::string("RIFF\x04\0\0\0", 8) + form); };
    // A big-endian size of 8 and a four-letter name: a box that is nothing but its own header.
    auto box = [&](const char* name) { return bytesOf(std::string("\0\0\0\x08", 4) + name); };
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        GUID subtype;
    } cases[] = {
        {"avi", riff("AVI "), MEDIASUBTYPE_Avi},
        {"wave", riff("WAVE"), MEDIASUBTYPE_WAVE},
        {"riff of another form", riff("CDXA"), GUID_NULL},
        {"asf", {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C, 1},
         MEDIASUBTYPE_Asf},
        {"ftyp", box("ftyp"), MEDIASUBTYPE_MP4},
        {"moov", box("moov"), MEDIASUBTYPE_MP4},
        {"mdat", box("mdat"), MEDIASUBTYPE_MP4},
        {"free", box("free"), MEDIASUBTYPE_MP4},
        {"wide", box("wide"), MEDIASUBTYPE_MP4},
        {"text", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}, GUID_NULL},
        {"shorter than a box", {0, 0, 0}, GUID_NULL},
        {"empty", {}, GUID_NULL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = Root() / "sniffed.bin";
        WriteBytes(path, c.bytes);
        ASSERT_EQ(AddSource(path), S_OK);
        LPWSTR name = nullptr;
        AM_MEDIA_TYPE type{};
        // The name and the type's format block are allocated for the caller, hence the two frees
        // below.
        ASSERT_EQ(As<IFileSourceFilter>(source)->GetCurFile(&name, &type), S_OK);
        EXPECT_EQ(std::wstring(name), path.wstring());
        EXPECT_TRUE(IsEqualGUID(type.majortype, MEDIATYPE_Stream));
        EXPECT_TRUE(IsEqualGUID(type.subtype, c.subtype));
        CoTaskMemFree(name);
        FreeMediaType(type);
        // Source and graph are let go before the next round writes other bytes to the same path
        // and adds a new source.
        source.Release();
        graph.Release();
    }
}

TEST_F(PlaybackTest, ACallersTypeWinsAndAMissingFileIsNotFound)
{
    const fs::path path = Root() / "named.avi";
    // Name and content both say AVI, so an MP4 subtype can only come from the type handed to Load.
    std::vector<std::uint8_t> avi = {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'A', 'V', 'I', ' '};
    WriteBytes(path, avi);
    CComPtr<IBaseFilter> filter = Create<IBaseFilter>(CLSID_AsyncReader);
    ASSERT_TRUE(filter);
    CMediaType named(&MEDIATYPE_Stream);
    named.SetSubtype(&MEDIASUBTYPE_MP4);
    ASSERT_EQ(As<IFileSourceFilter>(filter)->Load(path.wstring().c_str(), &named), S_OK);
    AM_MEDIA_TYPE type{};
    LPWSTR name = nullptr;
    ASSERT_EQ(As<IFileSourceFilter>(filter)->GetCurFile(&name, &type), S_OK);
    EXPECT_TRUE(IsEqualGUID(type.subtype, MEDIASUBTYPE_MP4));
    CoTaskMemFree(name);
    FreeMediaType(type);

    CComPtr<IBaseFilter> missing = Create<IBaseFilter>(CLSID_AsyncReader);
    EXPECT_EQ(As<IFileSourceFilter>(missing)->Load((Root() / "absent.mp4").wstring().c_str(), nullptr),
              HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    // A failed Load leaves the source without an output pin, so there is nothing a graph could
    // connect.
    EXPECT_EQ(FirstPin(missing, PINDIR_OUTPUT), nullptr);
}

TEST_F(PlaybackTest, AnMp4RendersIntoTheVideoRendererFrameForFrame)
{
    const fs::path path = Root() / "movie.mp4";
    ASSERT_EQ(AvTesting::WriteTestMovie(path), S_OK);
    ASSERT_EQ(AddSource(path), S_OK);
    LONG code = 0;
    PlayToCompletion(code);
    EXPECT_EQ(code, EC_COMPLETE);

    CComPtr<IBaseFilter> renderer = FindRenderer();
    ASSERT_TRUE(renderer);
    std::vector<std::uint8_t> frame;
    int width = 0, height = 0;
    long shown = 0;
    ASSERT_TRUE(DShow::Testing::LastRenderedFrame(renderer, frame, width, height, shown)) << description;
    const std::map<std::string, std::string> probe = AvTesting::Probe(path);
    // The renderer's count is held against the file's own frame count for stream 0, so a dropped
    // or repeated frame shows up even when the last picture is right.
    EXPECT_EQ(std::to_string(shown), probe.at("0.nb_frames"));
    EXPECT_EQ(width, AvTesting::kWidth);
    EXPECT_EQ(height, AvTesting::kHeight);
    // Each test frame carries its number in the picture. Numbers start at 0, so the last of
    // kFrames frames reads kFrames - 1; a row of RGB32 is width * 4 bytes.
    EXPECT_EQ(AvTesting::ReadNumber(frame.data(), width * 4), AvTesting::kFrames - 1);

    LONG videoWidth = 0, videoHeight = 0;
    EXPECT_EQ(As<IBasicVideo>(renderer)->GetVideoSize(&videoWidth, &videoHeight), S_OK);
    EXPECT_EQ(videoWidth, AvTesting::kWidth);
}

TEST_F(PlaybackTest, MediaFilesPlayToTheEndWithEveryFrame)
{
    // Null arguments stand for the kit's own movie. The pin count is the number of streams the
    // splitter should offer: two for picture with sound, one for sound alone.
    const struct {
        const char* name;
        const char* arguments;
        int pins;
    } cases[] = {
        {"movie.mp4", nullptr, 2},
        {"lecture.wmv",
         "-f lavfi -i testsrc=size=96x64:rate=15:duration=1 -f lavfi -i sine=frequency=440:duration=1 "
         "-c:v wmv2 -c:a wmav2 -ar 44100 -f asf",
         2},
        {"tone.wav", "-f lavfi -i sine=frequency=440:duration=0.5 -c:a pcm_s16le -f wav", 1},
        {"tone.m4a", "-f lavfi -i sine=frequency=440:duration=0.5 -ac 6 -c:a aac -f mp4", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = Root() / c.name;
        ASSERT_TRUE(MakeFile(path, c.arguments));
        ASSERT_EQ(AddSource(path), S_OK);
        EXPECT_EQ(BuildThroughSplitter(), c.pins) << DShow::Testing::DescribeGraph(graph);
        LONG code = 0;
        RunToCompletion(code);
        EXPECT_EQ(code, EC_COMPLETE) << DShow::Testing::DescribeGraph(graph);
        const long frames = CountVideoFrames(path);
        // Sound files have no video frames and so no video renderer to ask; for them the
        // completion event is the whole check.
        if (frames > 0) {
            std::vector<std::uint8_t> frame;
            int width = 0, height = 0;
            long shown = 0;
            ASSERT_TRUE(DShow::Testing::LastRenderedFrame(FindRenderer(), frame, width, height, shown));
            EXPECT_EQ(shown, frames);
        }
        source.Release();
        graph.Release();
    }
}

// The decoder's native I420 through the colour converter gives the bytes the
// decoder's own RGB32 conversion gives.
TEST_F(PlaybackTest, TheConverterTurnsTheDecodersNativePicturesIntoTheSameRgb32)
{
    const fs::path path = Root() / "movie.mp4";
    ASSERT_EQ(AvTesting::WriteTestMovie(path), S_OK);
    // Plays the file and gives the last RGB32 picture, empty if no decoded pin was found. It uses
    // EXPECT throughout because an ASSERT can't return from a lambda that has a value to return.
    auto lastFrame = [&](bool throughConverter) {
        std::vector<std::uint8_t> frame;
        CComPtr<IPin> decoded = DecodedVideo(path);
        if (!decoded)
            return frame;
        if (throughConverter) {
            CComPtr<IEnumMediaTypes> types;
            decoded->EnumMediaTypes(&types);
            AM_MEDIA_TYPE* native = nullptr;
            ULONG fetched = 0;
            // The first type a pin enumerates is the one it prefers, which for the decoder must be
            // I420.
            EXPECT_EQ(types->Next(1, &native, &fetched), S_OK);
            EXPECT_TRUE(IsEqualGUID(native->subtype, MEDIASUBTYPE_I420));
            CComPtr<IBaseFilter> converter = Create<IBaseFilter>(CLSID_Colour);
            graph->AddFilter(converter, L"Converter");
            // Naming the type pins the connection to I420. Left open, the two filters could agree
            // on another one and the converter would have no such conversion to do.
            EXPECT_EQ(graph->ConnectDirect(decoded, FirstPin(converter, PINDIR_INPUT), native), S_OK);
            DeleteMediaType(native);
            // From here on decoded is the converter's output, so both ways are rendered by the
            // same code.
            decoded = FirstPin(converter, PINDIR_OUTPUT);
        }
        EXPECT_EQ(graph->Render(decoded), S_OK);
        LONG code = 0;
        RunToCompletion(code);
        EXPECT_EQ(code, EC_COMPLETE) << DShow::Testing::DescribeGraph(graph);
        int width = 0, height = 0;
        long shown = 0;
        EXPECT_TRUE(DShow::Testing::LastRenderedFrame(FindRenderer(), frame, width, height, shown));
        EXPECT_EQ(shown, AvTesting::kFrames);
        if (throughConverter) {
            // Proves that the picture did pass through the converter and the graph was not built
            // around it.
            EXPECT_NE(DShow::Testing::DescribeGraph(graph).find("Converter"), std::string::npos);
        }
        source.Release();
        graph.Release();
        return frame;
    };
    const std::vector<std::uint8_t> direct = lastFrame(false);
    const std::vector<std::uint8_t> converted = lastFrame(true);
    // Two runs that both failed would give two empty, equal frames; this check keeps that from
    // passing.
    ASSERT_FALSE(direct.empty());
    EXPECT_TRUE(direct == converted);
}

// Every decoded picture, in the decoder's native layout, equals FFmpeg's own
// decoding of the file.
TEST_F(PlaybackTest, TheDecodersFramesAreFfmpegsFrames)
{
    // The sizes matter: H.264 codes whole blocks of 16 lines, so 88 lines are decoded as 96 and 8
    // are cropped, while 256x144 fits exactly.
    const struct {
        const char* name;
        const char* arguments; // null: the kit's H.264 movie
    } cases[] = {
        {"movie.mp4", nullptr},
        {"lecture.wmv", "-f lavfi -i testsrc=size=96x64:rate=15:duration=1 -c:v wmv2 -f asf"},
        {"cropped.mp4", "-f lavfi -i testsrc=size=128x88:rate=15:duration=1 -c:v libx264 -pix_fmt yuv420p -f mp4"},
        {"moving.mp4", "-f lavfi -i testsrc2=size=256x144:rate=30:duration=1 -c:v libx264 -pix_fmt yuv420p -f mp4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = Root() / c.name;
        ASSERT_TRUE(MakeFile(path, c.arguments));
        CComPtr<IPin> decoded = DecodedVideo(path);
        ASSERT_TRUE(decoded);
        // The sink takes I420 only, so the decoder has to deliver its pictures without a
        // conversion to RGB.
        DShow::Testing::Held<PictureSink> sink(MEDIASUBTYPE_I420);
        graph->AddFilter(sink.Filter(), L"Sink");
        ASSERT_EQ(graph->Connect(decoded, sink.Pin(0)), S_OK);
        LONG code = 0;
        RunToCompletion(code);
        EXPECT_EQ(code, EC_COMPLETE);
        const fs::path raw = Root() / "frames.raw";
        // Raw yuv420p has its Y, U and V planes in the order of I420 with no gaps between frames,
        // so the two can be compared byte for byte. A 96x64 frame is 96 * 64 * 3 / 2 = 9216 bytes,
        // and the WMV's 15 frames make 138240.
        ASSERT_TRUE(MakeMedia(raw, "-i '" + path.string() + "' -map 0:v -pix_fmt yuv420p -f rawvideo"));
        const std::vector<std::uint8_t> expected = AvTesting::ReadBytes(raw);
        EXPECT_EQ(sink->count, CountVideoFrames(path));
        EXPECT_EQ(sink->all.size(), expected.size());
        // Compared inside EXPECT_TRUE so that a mismatch doesn't print both films; the count and
        // size checks before it tell whether frames are missing or merely differ.
        EXPECT_TRUE(sink->all == expected);
        source.Release();
        graph.Release();
    }
}

// Holds an I420 sample while the next three come (one at a time: the
// decoder's other sample goes on), counts the held ones whose bytes changed
// meanwhile and the buffers the samples pointed to.
class HoldingSink : public CBaseRenderer {
public:
    HoldingSink() : CBaseRenderer(DShow::Testing::kTestClsid, L"Holding Sink", nullptr, &m_hr) {}
    // A sample still held here would otherwise never go back to its allocator.
    ~HoldingSink() override { Drop(); }

    HRESULT CheckMediaType(const CMediaType* type) override
    {
        return IsEqualGUID(*type->Subtype(), MEDIASUBTYPE_I420) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT DoRenderSample(IMediaSample* sample) override
    {
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        buffers.insert(data);
        ++count;
        // The counter moves only while a sample is held. Sample 1 is kept, 2 and 3 raise it to 1
        // and 2 and return, and 4 raises it to 3: sample 1 is checked and let go, and 4 is held in
        // its place. So every third sample is held.
        if (m_held && ++m_since < 3)
            return S_OK;
        Drop();
        // The bytes are copied at the moment the sample is taken; Drop later compares the buffer
        // with this copy.
        m_bytes.assign(data, data + sample->GetActualDataLength());
        m_held = sample;
        // The extra reference outlasts this call and keeps the sample from returning to the
        // allocator, so a correct decoder can't write into its buffer.
        m_held->AddRef();
        m_since = 0;
        return S_OK;
    }
    // Checks the held sample against its copy, then releases it. The comparison must come first,
    // since after the release the buffer may be filled anew. With nothing held it does nothing, so
    // the test and the destructor can both call it.
    void Drop()
    {
        if (!m_held)
            return;
        BYTE* data = nullptr;
        m_held->GetPointer(&data);
        if (!std::equal(m_bytes.begin(), m_bytes.end(), data))
            ++changed;
        m_held->Release();
        m_held = nullptr;
    }

    // Distinct addresses only: copies into a small pool repeat a few, while pictures handed on
    // show as many as the decoder uses.
    std::set<BYTE*> buffers;
    long count = 0, changed = 0;

private:
    HRESULT m_hr = S_OK;
    IMediaSample* m_held = nullptr;
    int m_since = 0;
    std::vector<std::uint8_t> m_bytes;
};

// Pictures whose planes lie as a sample's are handed on as they are, the
// others copied into the decoder's own samples; either way a picture held
// downstream stays as it was while the decoder goes on.
TEST_F(PlaybackTest, DecodedPicturesHeldDownstreamStayWhileTheDecoderGoesOn)
{
    const struct {
        const char* name;
        const char* arguments; // null: the kit's H.264 movie
        // Whether the decoder's own picture memory should travel downstream; it selects the
        // expectation on the number of buffers below.
        bool handedOn;
    } cases[] = {
        {"movie.mp4", nullptr, true},
        {"cropped.mp4", "-f lavfi -i testsrc=size=128x88:rate=30:duration=1 -c:v libx264 -pix_fmt yuv420p -f mp4",
         false},
        {"lecture.wmv", "-f lavfi -i testsrc=size=128x96:rate=30:duration=1 -c:v wmv2 -f asf", false},
    };
    for (int threads : {1, 4}) {
        // Set before the graph is built, so that the decoder made for it works with this count.
        DShow::Testing::SetVideoDecoderThreads(threads);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(threads));
            const fs::path path = Root() / c.name;
            // The first thread count makes the files and the second finds them, so both decode the
            // same bytes.
            ASSERT_TRUE(fs::exists(path) || MakeFile(path, c.arguments));
            CComPtr<IPin> decoded = DecodedVideo(path);
            ASSERT_TRUE(decoded);
            DShow::Testing::Held<HoldingSink> sink;
            graph->AddFilter(sink.Filter(), L"Sink");
            ASSERT_EQ(graph->Connect(decoded, sink.Pin(0)), S_OK);
            LONG code = 0;
            RunToCompletion(code);
            EXPECT_EQ(code, EC_COMPLETE);
            // The last held sample has had no successor to trigger its check. It has to be dropped
            // before changed is read, and before the graph and its allocators go.
            sink->Drop();
            EXPECT_EQ(sink->count, CountVideoFrames(path));
            EXPECT_EQ(sink->changed, 0);
            // Copies go to the decoder's two samples; four threads decode
            // into more pictures than that.
            if (!c.handedOn) {
                // With one thread, the number of buffers of handed-on pictures is left open: a
                // decoder may then manage with two.
                EXPECT_LE(sink->buffers.size(), 2u);
            } else if (threads == 4) {
                EXPECT_GT(sink->buffers.size(), 2u);
            }
            source.Release();
            graph.Release();
        }
    }
    // The setting belongs to the process and not to the graph, so later tests would inherit the
    // four threads; 0 means automatic.
    DShow::Testing::SetVideoDecoderThreads(0);
}

TEST_F(PlaybackTest, ASeekWhilePausedShowsTheFrameAtItsTimeAndPlaysOnFromThere)
{
    const fs::path path = Root() / "movie.mp4";
    ASSERT_EQ(AvTesting::WriteTestMovie(path), S_OK);
    const struct {
        // In units of 100 ns: 5000000 is half a second, where the middle frame is due, and
        // 100000000 is ten seconds, past the movie's end.
        REFERENCE_TIME target;
        int frameShown; // -1: none, the seek passes the end
    } cases[] = {
        {5000000, AvTesting::kFrames / 2},
        {0, 0},
        {100000000, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        CComPtr<IPin> decoded = DecodedVideo(path);
        ASSERT_TRUE(decoded);
        ASSERT_EQ(graph->Render(decoded), S_OK);
        ASSERT_EQ(As<IMediaFilter>(graph)->SetSyncSource(nullptr), S_OK);
        CComPtr<IMediaControl> control = As<IMediaControl>(graph);
        ASSERT_TRUE(SUCCEEDED(control->Pause()));
        OAFilterState state;
        // Pausing completes asynchronously. This waits up to five seconds for the graph to settle,
        // so the seek meets a graph that is really paused; the same call after the seek waits for
        // it to settle again.
        control->GetState(5000, &state);
        // SetPositions takes a pointer it may write through, so it gets a copy and the table stays
        // constant.
        REFERENCE_TIME target = c.target;
        ASSERT_EQ(As<IMediaSeeking>(graph)->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr,
                                                         AM_SEEKING_NoPositioning),
                  S_OK);
        control->GetState(5000, &state);
        std::vector<std::uint8_t> frame;
        int width = 0, height = 0;
        long shown = 0;
        if (c.frameShown >= 0) {
            // The frame from before the seek may still be the last one rendered, so the picture is
            // polled until it carries the wanted number.
            ASSERT_TRUE(DShow::Testing::WaitFor([&] {
                return DShow::Testing::LastRenderedFrame(FindRenderer(), frame, width, height, shown) &&
                       AvTesting::ReadNumber(frame.data(), width * 4) == c.frameShown;
            }));
        }
        ASSERT_TRUE(SUCCEEDED(control->Run()));
        LONG code = 0;
        // Even the seek past the end, which shows no frame, must finish with EC_COMPLETE and not
        // leave the graph waiting.
        EXPECT_EQ(As<IMediaEvent>(graph)->WaitForCompletion(20000, &code), S_OK);
        EXPECT_EQ(code, EC_COMPLETE);
        control->Stop();
        if (c.frameShown >= 0) {
            ASSERT_TRUE(DShow::Testing::LastRenderedFrame(FindRenderer(), frame, width, height, shown));
            // Having played on from the target, the graph must end on the movie's last frame,
            // wherever it started.
            EXPECT_EQ(AvTesting::ReadNumber(frame.data(), width * 4), AvTesting::kFrames - 1);
        }
        source.Release();
        graph.Release();
    }
}

TEST_F(PlaybackTest, BadFilesFailToRenderOrEndEarly)
{
    const fs::path good = Root() / "good.mp4";
    ASSERT_EQ(AvTesting::WriteTestMovie(good), S_OK);
    const std::vector<std::uint8_t> bytes = AvTesting::ReadBytes(good);
    auto flipped = bytes;
    // Bytes 64, 71, 78 and so on are changed, and XOR with a nonzero value alters each one. The
    // first 64 stay as they are, so the start of the file still reads as MP4 and the damage meets
    // the later stages.
    for (std::size_t i = 64; i < flipped.size(); i += 7)
        flipped[i] ^= 0x5A;
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        // True doesn't demand that the file plays: Render may still refuse it, but a graph that
        // does get built has to come to an end.
        bool mayPlay;
    } cases[] = {
        {"empty", {}, false},
        {"a box header only", {0, 0, 0, 8, 'f', 't', 'y', 'p'}, false},
        {"cut in half", std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(bytes.size() / 2)), true},
        {"flipped bytes", flipped, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = Root() / "bad.mp4";
        WriteBytes(path, c.bytes);
        // Even the empty file loads; the refusal is expected only from Render.
        ASSERT_EQ(AddSource(path), S_OK);
        const HRESULT hr = graph->Render(FirstPin(source, PINDIR_OUTPUT));
        if (!c.mayPlay) {
            EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
        } else if (SUCCEEDED(hr)) {
            As<IMediaFilter>(graph)->SetSyncSource(nullptr);
            ASSERT_TRUE(SUCCEEDED(As<IMediaControl>(graph)->Run()));
            LONG code = 0;
            // The event code is left unchecked because stopping with an error is as good as
            // completing; what fails the test is a graph that hasn't ended after 20 seconds.
            EXPECT_EQ(As<IMediaEvent>(graph)->WaitForCompletion(20000, &code), S_OK);
            As<IMediaControl>(graph)->Stop();
        }
        source.Release();
        graph.Release();
    }
}

TEST_F(PlaybackTest, TheMixingRenderersAreTakenOnlyByClassAndTakeOnlyRgb32)
{
    DShow::FilterCandidate candidate;
    ASSERT_TRUE(DShow::FindFilterCandidate(CLSID_VideoMixingRenderer9, candidate));
    // Intelligent connect passes over filters of this merit, so the renderer gets into a graph
    // only when someone creates it by its class.
    EXPECT_EQ(candidate.merit, static_cast<DWORD>(MERIT_DO_NOT_USE));
    CComPtr<IBaseFilter> renderer = Create<IBaseFilter>(CLSID_VideoMixingRenderer9);
    ASSERT_TRUE(renderer);
    CComPtr<IPin> input = FirstPin(renderer, PINDIR_INPUT);
    CMediaType yuy2(&MEDIATYPE_Video);
    yuy2.SetSubtype(&MEDIASUBTYPE_YUY2);
    // QueryAccept says no with S_FALSE, which is a success code; a test with FAILED would miss the
    // refusal.
    EXPECT_EQ(input->QueryAccept(&yuy2), S_FALSE);
    LONG width = 0, height = 0;
    // The size comes from the connection, so asking before there is one is an error; the same call
    // succeeds after the run below.
    EXPECT_EQ(As<IBasicVideo>(renderer)->GetVideoSize(&width, &height), VFW_E_NOT_CONNECTED);

    // Connected by hand, it tells the graph once, at its first frame, that
    // its device is set.
    const fs::path path = Root() / "movie.mp4";
    ASSERT_EQ(AvTesting::WriteTestMovie(path), S_OK);
    CComPtr<IPin> decoded = DecodedVideo(path);
    ASSERT_TRUE(decoded);
    graph->AddFilter(renderer, L"Mixer");
    ASSERT_EQ(graph->Connect(decoded, input), S_OK);
    LONG code = 0;
    RunToCompletion(code);
    EXPECT_EQ(code, EC_COMPLETE);
    int deviceSet = 0;
    LONG event = 0;
    LONG_PTR param1 = 0, param2 = 0;
    // A timeout of 0 makes GetEvent return at once when the queue is empty, which ends the loop.
    // Each event fetched has to be given back through FreeEventParams, whatever its code.
    while (As<IMediaEvent>(graph)->GetEvent(&event, &param1, &param2, 0) == S_OK) {
        deviceSet += event == EC_VMR_RENDERDEVICE_SET;
        As<IMediaEvent>(graph)->FreeEventParams(event, param1, param2);
    }
    // Exactly one: a notice sent with every frame would fail here as surely as none at all.
    EXPECT_EQ(deviceSet, 1);
    EXPECT_EQ(As<IBasicVideo>(renderer)->GetVideoSize(&width, &height), S_OK);
    EXPECT_EQ(width, AvTesting::kWidth);
}

TEST_F(PlaybackTest, TheSoundRendererIsMadeByItsClassOnlyAndSoundPlaysOutInANullRendererOnAnotherClock)
{
    static constexpr GUID kSoundRenderer = Win32::MakeGuid("79376820-07D0-11CF-A24D-0020AFD79767");
    CComPtr<IBaseFilter> sound;
    EXPECT_EQ(CoCreateInstance(kSoundRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               reinterpret_cast<void**>(&sound)),
              S_OK);
    // Intelligent connect leaves it out: a rendered stream's sound goes where the graph's builder puts it.
    DShow::FilterCandidate candidate;
    ASSERT_TRUE(DShow::FindFilterCandidate(kSoundRenderer, candidate));
    EXPECT_EQ(candidate.merit, static_cast<DWORD>(MERIT_DO_NOT_USE));

    // Half a second of sound, paced by the system clock, ends in about that time.
    const fs::path path = Root() / "tone.wav";
    ASSERT_TRUE(MakeFile(path, "-f lavfi -i sine=frequency=440:duration=0.5 -c:a pcm_s16le -f wav"));
    ASSERT_EQ(AddSource(path), S_OK);
    ASSERT_EQ(BuildThroughSplitter(), 1);
    CComPtr<IReferenceClock> clock = Create<IReferenceClock>(CLSID_SystemClock);
    ASSERT_TRUE(clock);
    // The clock is set by hand because the sound ends in a null renderer, which has no device to
    // set the pace and merely waits for each sample's time.
    ASSERT_EQ(As<IMediaFilter>(graph)->SetSyncSource(clock), S_OK);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(SUCCEEDED(As<IMediaControl>(graph)->Run()));
    LONG code = 0;
    EXPECT_EQ(As<IMediaEvent>(graph)->WaitForCompletion(10000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // The tone lasts 500 ms and 100 ms are allowed for an early end. Without a clock the graph
    // would run as fast as it can decode and finish well before this.
    EXPECT_GE(elapsed, std::chrono::milliseconds(400));
    As<IMediaControl>(graph)->Stop();
}

} // namespace

TEST(PlaybackRegistration, TheAviExtensionKeyNamesTheFileSourceUntilTakenAway)
{
    DShow::RegisterPlaybackFilters();
    // Gives the error of the open or of the query, whichever fails first. If the key can't be
    // opened, text keeps its former value, so only the return code tells that the key is gone.
    auto sourceFilter = [](HKEY root, const wchar_t* path, std::wstring& text) {
        HKEY key = nullptr;
        LONG rc = RegOpenKeyExW(root, path, 0, KEY_READ, &key);
        if (rc != ERROR_SUCCESS)
            return rc;
        // Zeroed because a registry string needn't be stored with its terminator; the braced class
        // id takes 38 of the 64 characters.
        wchar_t buffer[64] = {};
        DWORD type = 0;
        DWORD size = sizeof buffer;
        rc = RegQueryValueExW(key, L"Source Filter", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
        RegCloseKey(key);
        text = type == REG_SZ ? buffer : L"";
        return rc;
    };
    std::wstring text;
    EXPECT_EQ(sourceFilter(HKEY_CLASSES_ROOT, L"Media Type\\Extensions\\.avi", text), ERROR_SUCCESS);
    EXPECT_EQ(text, L"{E436EBB5-524F-11CE-9F53-0020AF0BA770}");
    // The classes root is a view that includes this machine-wide branch, and key names ignore
    // case, so another path and spelling must reach the same key.
    EXPECT_EQ(sourceFilter(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Classes\\Media Type\\Extensions\\.AVI", text), ERROR_SUCCESS);
    HKEY key = nullptr;
    // The key can be read but not opened for writing; as the open fails, there is no handle to
    // close.
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Classes\\Media Type\\Extensions\\.avi", 0, KEY_WRITE, &key),
              ERROR_ACCESS_DENIED);

    DShow::RemoveAviExtensionKey();
    EXPECT_EQ(sourceFilter(HKEY_CLASSES_ROOT, L"Media Type\\Extensions\\.avi", text), ERROR_FILE_NOT_FOUND);
    // Registering again must bring the key back, which also leaves the process registered for
    // whatever runs after this test.
    DShow::RegisterPlaybackFilters();
    EXPECT_EQ(sourceFilter(HKEY_CLASSES_ROOT, L"Media Type\\Extensions\\.avi", text), ERROR_SUCCESS);
}
