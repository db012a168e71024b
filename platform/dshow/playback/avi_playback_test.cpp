// AVI files through the AVI splitter: qvx2 video through the AVI
// decompressor, IMA ADPCM and PCM audio, seeking, stop positions, read
// errors and damaged files.

#include "platform/dshow/playback/playback_test_fixture.h"
#include "platform/dshow/playback/wave_chunks_testing.h"
#include "platform/vfw/avi_writer.h"
#include "platform/vfw/vfw_test_media.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace PlaybackTesting;

// Plays generated AVI files through real filter graphs and checks what the renderer shows and how
// playback ends. The files hold pictures that can be computed again from their frame number, so a
// shown frame is identified by comparing pixels rather than by trusting timestamps. Tests write a
// file, add it as the graph's source, build the rest through the splitter, then run, seek or
// damage it. The shared size and count fix the expected numbers: 45 frames at 15 per second last 3
// seconds. Tests that loop over cases release graph and source after each one.
constexpr int kAviWidth = 96, kAviHeight = 64, kAviFrames = 45;

// kAviFrames qvx2 frames at 15/1 (a key frame every keyInterval) and 3 s
// of IMA ADPCM, a chunk of audio after each frame.
void WriteQvx2AdpcmAvi(const fs::path& path, int keyInterval)
{
    const fs::path wave = path.parent_path() / "adpcm.wav";
    ASSERT_TRUE(MakeMedia(wave, "-f lavfi -i sine=frequency=440:duration=3 -ac 1 -ar 22050 -c:a adpcm_ima_wav -f wav"));
    std::vector<std::uint8_t> format, data;
    ASSERT_TRUE(ReadWaveChunks(VfwTesting::FileBytes(wave), format, data));
    ASSERT_GE(format.size(), sizeof(WAVEFORMATEX));
    const std::vector<VfwTesting::Qvx2Frame> frames = VfwTesting::CompressScreen(kAviWidth, kAviHeight, kAviFrames, keyInterval);
    ASSERT_EQ(frames.size(), static_cast<std::size_t>(kAviFrames));
    WAVEFORMATEX waveFormat{};
    std::memcpy(&waveFormat, format.data(), sizeof waveFormat);
    const std::size_t block = waveFormat.nBlockAlign;
    // Audio is written in whole blocks, so a partial block at the end of the data is left out.
    const std::size_t blocks = data.size() / block;
    Vfw::AviWriter writer;
    ASSERT_EQ(writer.Create(path), S_OK);
    BITMAPINFOHEADER video = Vfw::RgbFormat(kAviWidth, kAviHeight, 24);
    // The header is built as 24-bit RGB and then renamed to the codec's FourCC; size and depth
    // still describe the decoded picture.
    video.biCompression = MAKEFOURCC('q', 'v', 'x', '2');
    ASSERT_EQ(writer.AddVideoStream(video, MAKEFOURCC('q', 'v', 'x', '2'), 15, 1), S_OK);
    // The whole format block is passed, not the waveFormat copy, because ADPCM keeps extra bytes
    // after the WAVEFORMATEX.
    ASSERT_EQ(writer.AddAudioStream(*reinterpret_cast<const WAVEFORMATEX*>(format.data())), S_OK);
    std::size_t written = 0;
    for (int i = 0; i < kAviFrames; ++i) {
        const VfwTesting::Qvx2Frame& frame = frames[static_cast<std::size_t>(i)];
        ASSERT_EQ(writer.WriteVideoFrame(frame.bytes.data(), static_cast<DWORD>(frame.bytes.size()), frame.key), S_OK);
        // The target is computed from the total rather than added up, so rounding does not build
        // up. With 100 blocks the targets run 2, 4, 6, 8, 11, and after the last frame the target
        // is exactly 100.
        const std::size_t until = blocks * static_cast<std::size_t>(i + 1) / kAviFrames;
        if (until > written) {
            ASSERT_EQ(writer.WriteAudio(&data[written * block], static_cast<DWORD>((until - written) * block)), S_OK);
        }
        written = until;
    }
    ASSERT_EQ(writer.Close(), S_OK);
}

// Whether a shown RGB32 top-down frame is the source's 24-bit bottom-up picture.
bool IsSourcePicture(const std::vector<std::uint8_t>& shown, int frame)
{
    // The comparison is exact, with no tolerance, so it holds only if decoding and colour
    // conversion lose nothing.
    const std::vector<std::uint8_t> picture = VfwTesting::ScreenPicture(kAviWidth, kAviHeight, 24, frame);
    if (shown.size() != static_cast<std::size_t>(kAviWidth) * kAviHeight * 4)
        return false;
    // Rows of the 24-bit picture are padded to 4 bytes; at 96 pixels that is 288 bytes with no
    // padding. Shown row 0 is compared with picture row 63, and the fourth byte of each RGB32
    // pixel is ignored.
    const int stride = (kAviWidth * 3 + 3) / 4 * 4;
    for (int y = 0; y < kAviHeight; ++y)
        for (int x = 0; x < kAviWidth; ++x)
            for (int c = 0; c < 3; ++c)
                if (shown[(static_cast<std::size_t>(y) * kAviWidth + x) * 4 + c] !=
                    picture[static_cast<std::size_t>(kAviHeight - 1 - y) * stride + x * 3 + c])
                    return false;
    return true;
}

// Adds the qvx2 codec to the playback fixture, since the decompressor finds only installed codecs,
// and a way to tell which source frame is on show.
class AviPlaybackTest : public PlaybackTest {
protected:
    void SetUp() override
    {
        PlaybackTest::SetUp();
        ASSERT_TRUE(VfwTesting::InstallQvx2());
    }

    // The frame the renderer shows now; -1 when it is none of the source's.
    int ShownFrame()
    {
        std::vector<std::uint8_t> frame;
        int width = 0, height = 0;
        long shown = 0;
        if (!DShow::Testing::LastRenderedFrame(FindRenderer(), frame, width, height, shown))
            return -1;
        // Tries the frames in order, so the lowest matching number is returned. No rendered frame
        // and a picture that matches none both give -1.
        for (int i = 0; i < kAviFrames; ++i)
            if (IsSourcePicture(frame, i))
                return i;
        return -1;
    }
};

TEST_F(AviPlaybackTest, AviFilesPlayEveryFrameOfEveryStreamToTheEnd)
{
    // The filter column proves the route: qvx2 must pass through the decompressor, while RGB24
    // needs only a colour conversion.
    const struct {
        const char* name;
        bool qvx2;
        const char* filter; // in the graph between the splitter and the renderer
    } cases[] = {
        {"qvx2 and IMA ADPCM", true, "AVI Decompressor"},
        {"RGB24 and PCM", false, "Color Space Converter"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = Root() / "lecture.avi";
        if (c.qvx2)
            WriteQvx2AdpcmAvi(path, 10);
        else
            VfwTesting::WriteRgbPcmAvi(path, kAviWidth, kAviHeight, kAviFrames);
        ASSERT_EQ(AddSource(path), S_OK);
        EXPECT_EQ(BuildThroughSplitter(CLSID_AviSplitter), 2);
        CComPtr<IPin> first;
        EXPECT_EQ(FirstPin(source, PINDIR_OUTPUT)->ConnectedTo(&first), S_OK);
        const std::string description = DShow::Testing::DescribeGraph(graph);
        EXPECT_NE(description.find(c.filter), std::string::npos) << description;
        EXPECT_NE(description.find("Stream 01"), std::string::npos) << description;

        LONGLONG duration = 0;
        EXPECT_EQ(As<IMediaSeeking>(graph)->GetDuration(&duration), S_OK);
        // 45 frames at 15 per second are 30000000 units of 100 ns, or 3 seconds.
        EXPECT_EQ(duration, kAviFrames * 10000000LL / 15);
        LONG code = 0;
        RunToCompletion(code);
        EXPECT_EQ(code, EC_COMPLETE) << description;

        const std::map<std::string, std::string> probe = VfwTesting::Probe(path);
        std::vector<std::uint8_t> frame;
        int width = 0, height = 0;
        long shown = 0;
        ASSERT_TRUE(DShow::Testing::LastRenderedFrame(FindRenderer(), frame, width, height, shown));
        // The number of frames shown must equal the packets counted in the file's first stream, so
        // a dropped or repeated frame fails here even if the last picture is right.
        EXPECT_EQ(std::to_string(shown), probe.at("0.nb_read_packets"));
        EXPECT_TRUE(IsSourcePicture(frame, kAviFrames - 1));
        source.Release();
        graph.Release();
    }
}

TEST_F(AviPlaybackTest, ASeekShowsTheFrameAtItsTimeAndAStopPositionEndsThere)
{
    const fs::path path = Root() / "seek.avi";
    // Frame 30 is no key frame: the seek decodes from frame 28 on.
    WriteQvx2AdpcmAvi(path, 7);
    // At 15 frames per second, 2 s is the start of frame 30. A stop at 2.5 s falls inside frame
    // 37, which starts at 2.467 s and is still shown. A stop at 1 s is exactly where frame 15
    // starts, so 14 is the last. A start at 10 s lies past the 3 s file: no frame is checked, but
    // playback must still complete.
    const struct {
        REFERENCE_TIME start, stop; // stop 0: none
        int paused;                 // the frame shown after the seek; -1 none
        int last;                   // the last frame shown when playing on
    } cases[] = {
        {20000000, 0, 30, kAviFrames - 1},
        {20000000, 25000000, 30, 37},
        {0, 10000000, 0, 14},
        {100000000, 0, -1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        SCOPED_TRACE(c.stop);
        ASSERT_EQ(AddSource(path), S_OK);
        ASSERT_EQ(BuildThroughSplitter(CLSID_AviSplitter), 2);
        // Without a clock the renderer does not wait for each frame's time, so the cases run
        // faster than real time.
        ASSERT_EQ(As<IMediaFilter>(graph)->SetSyncSource(nullptr), S_OK);
        CComPtr<IMediaControl> control = As<IMediaControl>(graph);
        ASSERT_TRUE(SUCCEEDED(control->Pause()));
        OAFilterState state;
        // Pausing may finish later than the call returns; GetState waits up to 5 s for it, so that
        // the seek meets a paused graph.
        control->GetState(5000, &state);
        // SetPositions takes pointers to values it may change, so it gets copies of the constant
        // table entries.
        REFERENCE_TIME start = c.start, stop = c.stop;
        ASSERT_EQ(As<IMediaSeeking>(graph)->SetPositions(&start, AM_SEEKING_AbsolutePositioning, &stop,
                                                         c.stop ? AM_SEEKING_AbsolutePositioning : AM_SEEKING_NoPositioning),
                  S_OK);
        control->GetState(5000, &state);
        // The new frame may arrive after SetPositions has returned, so the check is repeated until
        // it holds or the wait gives up.
        if (c.paused >= 0) {
            EXPECT_TRUE(DShow::Testing::WaitFor([&] { return ShownFrame() == c.paused; })) << ShownFrame();
        }
        ASSERT_TRUE(SUCCEEDED(control->Run()));
        LONG code = 0;
        EXPECT_EQ(As<IMediaEvent>(graph)->WaitForCompletion(20000, &code), S_OK);
        EXPECT_EQ(code, EC_COMPLETE);
        control->Stop();
        if (c.last >= 0) {
            // Read after Stop, when no further frame can replace the last one shown.
            EXPECT_EQ(ShownFrame(), c.last);
        }
        source.Release();
        graph.Release();
    }
}

TEST_F(AviPlaybackTest, AReadErrorAbortsPlaybackWithTheError)
{
    const fs::path path = Root() / "cut.avi";
    VfwTesting::WriteRgbPcmAvi(path, kAviWidth, kAviHeight, kAviFrames);
    ASSERT_EQ(AddSource(path), S_OK);
    ASSERT_EQ(BuildThroughSplitter(CLSID_AviSplitter), 2);
    // The source took the length at Load; reads past the new end fail.
    fs::resize_file(path, fs::file_size(path) / 3);
    // With no clock the graph comes to the missing data quickly, well within the 20 s allowed.
    ASSERT_EQ(As<IMediaFilter>(graph)->SetSyncSource(nullptr), S_OK);
    ASSERT_TRUE(SUCCEEDED(As<IMediaControl>(graph)->Run()));
    LONG code = 0;
    EXPECT_EQ(As<IMediaEvent>(graph)->WaitForCompletion(20000, &code), S_OK);
    // The end must be reported as an abort; EC_COMPLETE would pass a cut file off as one played to
    // its end.
    EXPECT_EQ(code, EC_ERRORABORT);
    As<IMediaControl>(graph)->Stop();
}

// Offset of the first occurrence of text in bytes, from from.
std::size_t Find(const std::vector<std::uint8_t>& bytes, const char* text, std::size_t from = 0)
{
    const std::size_t length = std::strlen(text);
    // The bound is written as a sum because bytes.size() - length would wrap round to a huge
    // number when the bytes are shorter than the text.
    for (std::size_t i = from; i + length <= bytes.size(); ++i)
        if (std::memcmp(&bytes[i], text, length) == 0)
            return i;
    ADD_FAILURE() << text << " not found";
    return 0;
}

// Writes in the machine's byte order, which on Windows is the little-endian order RIFF uses. The
// caller must leave four bytes from at on.
void Put32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) { std::memcpy(&bytes[at], &value, 4); }

TEST_F(AviPlaybackTest, DamagedAviFilesFailToConnectOrPlayWhatIsWhole)
{
    const fs::path good = Root() / "good.avi";
    VfwTesting::WriteRgbPcmAvi(good, kAviWidth, kAviHeight, kAviFrames);
    const std::vector<std::uint8_t> bytes = VfwTesting::FileBytes(good);
    // Adding 8 skips the chunk's name and its 4-byte size, so both offsets point at the format
    // data. The second search starts inside the first strf and so finds the next one, the audio's,
    // as the video stream comes first in the file.
    const std::size_t videoFormat = Find(bytes, "strf") + 8, audioFormat = Find(bytes, "strf", videoFormat) + 8;
    // Points at the first 16-byte index entry: name, flags, then the chunk's offset at 8 and its
    // size at 12, the two fields patched below.
    const std::size_t index = Find(bytes, "idx1") + 8;
    // Works on a fresh copy each time, so the damage of one case does not carry over into the
    // next.
    auto patched = [&](auto change) {
        std::vector<std::uint8_t> copy = bytes;
        change(copy);
        return copy;
    };
    // The patches hit known fields: videoFormat + 0 is biSize and + 4 is biWidth; audioFormat - 4
    // is the chunk's size and + 12 is nBlockAlign. One unusable video format costs only that
    // stream, leaving 1 pin; with both formats unusable the connection fails.
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        HRESULT connect; // S_OK: connects, then plays to the end
        int pins;
    } cases[] = {
        {"a RIFF header only", {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'A', 'V', 'I', ' '}, VFW_E_INVALID_FILE_FORMAT, 0},
        {"an index pointing past the end",
         patched([&](auto& b) { Put32(b, index + 8, 0x7FFFFF00u); }), S_OK, 2},
        {"an index of huge chunks", patched([&](auto& b) { Put32(b, index + 12, 0x7FFFFF00u); }), S_OK, 2},
        {"a bitmap header longer than its strf", patched([&](auto& b) { Put32(b, videoFormat, 4096); }), S_OK, 1},
        {"oversized dimensions", patched([&](auto& b) { Put32(b, videoFormat + 4, 40000); }), S_OK, 1},
        {"a wave format's chunk cut short", patched([&](auto& b) { Put32(b, audioFormat - 4, 8); }),
         VFW_E_INVALID_FILE_FORMAT, 0},
        {"a wave format's extra size past its chunk",
         patched([&](auto& b) {
             // The two bytes at 16 are cbSize, set here to 65535, far more than the chunk holds.
             b[audioFormat + 16] = 0xFF;
             b[audioFormat + 17] = 0xFF;
         }),
         S_OK, 2},
        {"no stream the splitter can type",
         patched([&](auto& b) {
             // Spoils both streams at once: the video as in the case above, and the audio by a
             // zero nBlockAlign, along with the wBitsPerSample beside it.
             Put32(b, videoFormat, 4096);
             Put32(b, audioFormat + 12, 0);
         }),
         VFW_E_UNSUPPORTED_STREAM, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = Root() / "bad.avi";
        WriteBytes(path, c.bytes);
        ASSERT_EQ(AddSource(path), S_OK);
        CComPtr<IBaseFilter> splitter = Create<IBaseFilter>(CLSID_AviSplitter);
        graph->AddFilter(splitter, L"Splitter");
        // The splitter is connected by hand first, so that the exact error code and the number of
        // output pins can be seen.
        const HRESULT hr = graph->ConnectDirect(FirstPin(source, PINDIR_OUTPUT), FirstPin(splitter, PINDIR_INPUT), nullptr);
        EXPECT_EQ(hr, c.connect) << std::hex << hr;
        if (SUCCEEDED(hr)) {
            CComPtr<IEnumPins> pins;
            splitter->EnumPins(&pins);
            int outputs = -1; // the input
            // The pin is released before the next round because Next writes into the pointer
            // without releasing what it held. A splitter with three pins counts from -1 to 2.
            for (CComPtr<IPin> pin; pins->Next(1, &pin, nullptr) == S_OK; pin.Release())
                ++outputs;
            EXPECT_EQ(outputs, c.pins);
            // Playback starts from a new graph and source, as the first splitter was connected
            // only to look at its pins.
            graph.Release();
            source.Release();
            ASSERT_EQ(AddSource(path), S_OK);
            BuildThroughSplitter(CLSID_AviSplitter);
            LONG code = 0;
            RunToCompletion(code);
            // A damaged index or format must not turn into an error at run time: what could be
            // connected plays to a normal end.
            EXPECT_EQ(code, EC_COMPLETE);
        }
        source.Release();
        graph.Release();
    }
}

} // namespace
