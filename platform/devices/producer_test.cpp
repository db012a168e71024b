/*
 * Checks that frames made in several stream formats can be read back, and that streams deliver
 * them on time, in order and with the right ending. The format tests turn a made frame back into
 * BGRA with FFmpeg's libraries and compare it with a picture rendered directly, so an independent
 * reader judges the bytes. Most stream tests open a device of a small described machine, start a
 * producer into a recording sink, advance a manual clock and compare what the sink noted with the
 * exact expected sequence. The last test sets no manual clock and lets frames fall overdue.
 */
#include "platform/devices/pace.h"
#include "platform/devices/producer.h"
#include "platform/devices/testing/devices_test_api.h"

#include "platform/av/holders.h"
#include "platform/gdi/codecs/image_decode.h"
#include "platform/win32/time.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

namespace {

using namespace Devices;
using namespace std::chrono_literals;

// In units of 100 ns. A fifteenth of a second is 666666.67 units; rounded up, frame 15 falls at
// 10000005, just past one second, so advancing the clock by exactly one second yields frames 0 to
// 14.
constexpr std::int64_t k15Fps = 666667;

// The camera lists no NV12 format, which the refusal test relies on, and the hdv device is there
// so that starting a stream on it can be refused.
const char* kMachine = R"xml(<devices version="1">
  <usb id="cam" vid="f0f0" pid="0001">
    <video mi="00" name="Cam" picture="grid">
      <format subtype="YUY2" size="320x240" fps="15"/>
      <format subtype="RGB24" size="322x240" fps="15"/>
    </video>
  </usb>
  <dv id="dv1" name="DV"/>
  <hdv id="hdv1" name="HDV"/>
</devices>)xml";

// The grid with frame number's stamp, as BGRA.
Bgra Expected(int width, int height, std::uint32_t number)
{
    // The stamp is drawn last because rendering the picture after it would paint over it. No
    // subsampling or compression touches this image, so it serves as the reference.
    Bgra p;
    p.Resize(width, height);
    RenderPicture(Picture{}, {}, 0, 0, 0, p);
    DrawStamp(p, kStampX, kStampY, number);
    return p;
}

// A frame of a computed format as BGRA through libswscale.
Bgra ThroughSwscale(const std::vector<std::uint8_t>& frame, const StreamFormat& f)
{
    // The plane layout is worked out here from the format alone, without asking the frame maker,
    // so a wrong offset, stride or row order in a made frame shows up as a difference.
    const int w = f.width, h = f.height;
    const std::uint8_t* planes[4] = {};
    int strides[4] = {};
    AVPixelFormat pix = AV_PIX_FMT_NONE;
    const std::uint8_t* base = frame.data();
    const std::size_t luma = static_cast<std::size_t>(w) * h;
    // Row 0 of a plane stored last-first starts at its last row, with a negative stride.
    auto plane = [&](int i, std::size_t offset, int stride, int rows) {
        // For a bottom-up NV12 frame of 320 x 240, plane 0 starts at 239 * 320 = 76480 and plane 1
        // at 76800 + 119 * 320 = 114880, both with stride -320.
        planes[i] = base + offset + (f.bottomUp ? static_cast<std::size_t>(rows - 1) * stride : 0);
        strides[i] = f.bottomUp ? -stride : stride;
    };
    const Subtype s = SubtypeOf(f.subtype);
    switch (s) {
    case Subtype::Rgb32: pix = AV_PIX_FMT_BGR0; plane(0, 0, w * 4, h); break;
    // Rows are padded to a multiple of four bytes: at width 322 the pixels take 966 bytes and the
    // stride is 968. A width of 320 gives 960 and would not exercise the padding.
    case Subtype::Rgb24: pix = AV_PIX_FMT_BGR24; plane(0, 0, (w * 3 + 3) & ~3, h); break;
    case Subtype::Yuy2: pix = AV_PIX_FMT_YUYV422; plane(0, 0, w * 2, h); break;
    case Subtype::Uyvy: pix = AV_PIX_FMT_UYVY422; plane(0, 0, w * 2, h); break;
    case Subtype::Nv12: pix = AV_PIX_FMT_NV12; plane(0, 0, w, h); plane(1, luma, w, h / 2); break;
    case Subtype::I420:
    case Subtype::Yv12: {
        pix = AV_PIX_FMT_YUV420P;
        plane(0, 0, w, h);
        const bool swap = s == Subtype::Yv12;
        // Both formats store two quarter-size planes behind the luma, but YV12 puts V first. At
        // 320 x 240 they start at 76800 and 96000; planes[1] must be U and planes[2] V whichever
        // comes first in memory.
        plane(swap ? 2 : 1, luma, w / 2, h / 2);
        plane(swap ? 1 : 2, luma + luma / 4, w / 2, h / 2);
        break;
    }
    default: break;
    }
    Bgra out;
    out.Resize(w, h);
    // Width and height stay the same, so only the colour conversion can change pixels. Point
    // sampling, full chroma and the accurate, bit-exact flags keep swscale's own rounding small
    // enough for the tight limits of the tests.
    SwsContext* sws = sws_getContext(w, h, pix, w, h, AV_PIX_FMT_BGRA, SWS_POINT | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP | SWS_ACCURATE_RND | SWS_BITEXACT,
                                     nullptr, nullptr, nullptr);
    std::uint8_t* dst[4] = {out.bytes.data()};
    int dstStride[4] = {w * 4};
    sws_scale(sws, planes, strides, 0, h, dst, dstStride);
    sws_freeContext(sws);
    return out;
}

// A compressed frame decoded by FFmpeg, as BGRA.
Bgra ThroughDecoder(const std::vector<std::uint8_t>& bytes, AVCodecID id)
{
    Bgra out;
    const AVCodec* codec = avcodec_find_decoder(id);
    Av::CodecContextPtr c(avcodec_alloc_context3(codec));
    Av::PacketPtr packet = Av::MakePacket();
    Av::FramePtr frame = Av::MakeFrame();
    // av_new_packet also allocates the zeroed padding that FFmpeg decoders may read beyond the
    // data, which the caller's vector does not offer. That is why the bytes are copied instead of
    // pointed to.
    if (avcodec_open2(c.get(), codec, nullptr) < 0 || av_new_packet(packet.get(), static_cast<int>(bytes.size())) < 0)
        return out;
    std::memcpy(packet->data, bytes.data(), bytes.size());
    // One packet has to give one whole picture. A failure returns the image without a size, which
    // Compare then reports as the largest difference.
    if (avcodec_send_packet(c.get(), packet.get()) < 0 || avcodec_receive_frame(c.get(), frame.get()) < 0)
        return out;
    out.Resize(frame->width, frame->height);
    // The source format comes from the decoded frame and not from a constant, since MJPEG and the
    // DV variants decode to different chroma layouts.
    SwsContext* sws = sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                     frame->width, frame->height, AV_PIX_FMT_BGRA, SWS_BICUBIC | SWS_ACCURATE_RND,
                                     nullptr, nullptr, nullptr);
    std::uint8_t* dst[4] = {out.bytes.data()};
    int dstStride[4] = {frame->width * 4};
    sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, dstStride);
    sws_freeContext(sws);
    return out;
}

// Differences per colour channel, from 0 to 255 for images of equal size.
struct Difference {
    int largest = 0;
    double mean = 0;
};

// Images of different size count as 256, one more than two 8-bit channels can differ, so they fail
// each limit used here. Alpha is left out because formats without it need not reproduce it.
Difference Compare(const Bgra& a, const Bgra& b)
{
    Difference d;
    if (a.width != b.width || a.height != b.height) {
        d.largest = 256;
        d.mean = 256;
        return d;
    }
    double sum = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            for (int c = 0; c < 3; ++c) {
                const int e = std::abs(a.Pixel(x, y)[c] - b.Pixel(x, y)[c]);
                d.largest = std::max(d.largest, e);
                sum += e;
            }
    d.mean = sum / (3.0 * a.width * a.height);
    return d;
}

// Each case runs the whole path: make a frame, read it back through FFmpeg, compare it with the
// reference, then read the number from the raw frame bytes.
TEST(VideoFormats, GridFramesReadBackByFfmpegWithTheirStamps)
{
    struct Case {
        const char* subtype;
        int width, height;
        bool bottomUp;
        int largest;    // per channel, or -1
        double mean;    // or -1
    };
    // RGB must come back exactly; the subsampled formats may be off by 3 in a channel. The lossy
    // MJPG and dvsd are held to a mean of 4 instead, as single pixels near sharp edges can stray
    // much further.
    const Case cases[] = {
        {"RGB32", 320, 240, false, 0, -1}, {"RGB32", 320, 240, true, 0, -1}, {"RGB24", 322, 240, false, 0, -1},
        {"RGB24", 322, 240, true, 0, -1},  {"YUY2", 320, 240, false, 3, -1}, {"UYVY", 320, 240, false, 3, -1},
        {"NV12", 320, 240, false, 3, -1},  {"NV12", 320, 240, true, 3, -1},  {"I420", 320, 240, false, 3, -1},
        {"YV12", 320, 240, false, 3, -1},  {"MJPG", 640, 480, false, -1, 4}, {"dvsd", 720, 480, false, -1, 4},
        {"dvsd", 720, 576, false, -1, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.subtype) + (c.bottomUp ? " bottom-up " : " ") + std::to_string(c.width) + "x" +
                     std::to_string(c.height));
        const StreamFormat f{c.subtype, c.width, c.height, k15Fps, c.bottomUp};
        std::unique_ptr<FrameMaker> maker;
        ASSERT_EQ(FrameMaker::Create(f, maker), S_OK);
        Bgra grid;
        grid.Resize(c.width, c.height);
        RenderPicture(Picture{}, {}, 0, 0, 0, grid);
        // The picture is set once without a stamp, and each Make adds its own number. Digits left
        // over from the previous number would therefore show in the comparison.
        maker->SetPicture(grid);
        // Zero, a number with both its highest and lowest bit set, and an ordinary one: a stamp
        // that lost the top bit or treated the number as signed would not match.
        for (std::uint32_t number : {0u, 0x8000'0001u, 1234567u}) {
            std::vector<std::uint8_t> frame;
            ASSERT_EQ(maker->Make(number, frame), S_OK);
            const Subtype s = SubtypeOf(c.subtype);
            const Bgra seen = IsComputed(s) ? ThroughSwscale(frame, f)
                                            : ThroughDecoder(frame, s == Subtype::Mjpg ? AV_CODEC_ID_MJPEG
                                                                                       : AV_CODEC_ID_DVVIDEO);
            const Difference d = Compare(seen, Expected(c.width, c.height, number));
            if (c.largest >= 0) {
                EXPECT_LE(d.largest, c.largest) << number;
            }
            if (c.mean >= 0) {
                EXPECT_LE(d.mean, c.mean) << number;
            }
            std::uint32_t stamp = 0;
            EXPECT_TRUE(ReadStamp(frame.data(), frame.size(), f, &stamp));
            EXPECT_EQ(stamp, number);
        }
    }
}

TEST(Pictures, ImagesAreDecodedAndScaledAndBadOnesShowBlack)
{
    // 2 x 2 quadrants, scaled to 64 x 48: each quadrant keeps its colour away from the seams.
    Gdi::Codecs::Frame quads;
    quads.width = 2;
    quads.height = 2;
    quads.pixels = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFFFFu};
    std::vector<std::uint8_t> png;
    ASSERT_TRUE(Gdi::Codecs::EncodePng(quads, png));
    const auto folder = Vorlane::Testing::CurrentRoot();
    Vorlane::Testing::WriteFile(folder / "quads.png", std::string(png.begin(), png.end()));
    // The first 20 bytes hold the PNG signature and only part of the header chunk, so the file
    // exists and looks like a PNG but cannot be decoded.
    Vorlane::Testing::WriteFile(folder / "broken.png", std::string(png.begin(), png.begin() + 20));
    Picture image;
    image.type = Picture::Type::Image;
    image.file = "quads.png";
    Bgra out;
    out.Resize(64, 48);
    RenderPicture(image, folder, 0, 0, 0, out);
    // In 64 x 48 the seams lie at x = 32 and y = 24. The points sit 4 pixels inside the corners,
    // where blending between quadrants does not reach.
    const struct {
        int x, y;
        std::uint32_t rgb;
    } points[] = {{4, 4, 0xFF0000u}, {60, 4, 0x00FF00u}, {4, 44, 0x0000FFu}, {60, 44, 0xFFFFFFu}};
    for (const auto& p : points) {
        const std::uint8_t* px = out.Pixel(p.x, p.y);
        // Pixels are stored as B, G, R, A, so red is byte 2. For the top left point the bytes 0,
        // 0, 255 give 0xFF0000.
        const std::uint32_t got = (static_cast<std::uint32_t>(px[2]) << 16) | (px[1] << 8) | px[0];
        EXPECT_EQ(got, p.rgb) << p.x << "," << p.y;
    }
    for (const char* bad : {"broken.png", "missing.png"}) {
        image.file = bad;
        out.Resize(16, 16);
        // A coloured pixel is set beforehand, so that a render which fails and leaves the buffer
        // untouched is not mistaken for one that painted it black.
        out.Set(3, 3, 0x123456);
        RenderPicture(image, folder, 0, 0, 0, out);
        EXPECT_EQ(out.Pixel(3, 3)[0] | out.Pixel(3, 3)[1] | out.Pixel(3, 3)[2], 0) << bad;
    }
}

TEST(VideoFormats, InterleavedDvFramesCarryTheirAudioForFfprobe)
{
    const StreamFormat f{"dvsd", 720, 576, 400000, false};
    std::unique_ptr<FrameMaker> maker;
    ASSERT_EQ(FrameMaker::Create(f, maker), S_OK);
    const auto path = Vorlane::Testing::CurrentRoot() / "frames.dv";
    std::FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(out);
    for (std::uint32_t n = 0; n < 5; ++n) {
        // Interleaved stereo: two values for each sample the frame is to carry. The count is asked
        // for per frame because NTSC frames do not all hold the same number.
        std::vector<std::int16_t> pcm(static_cast<std::size_t>(maker->DvAudioSamples(n)) * 2, 1000);
        maker->SetDvAudio(pcm);
        std::vector<std::uint8_t> frame;
        ASSERT_EQ(maker->Make(n, frame), S_OK);
        EXPECT_EQ(frame.size(), 144000u) << "one PAL DIF frame";
        std::fwrite(frame.data(), 1, frame.size(), out);
    }
    // Closing the file flushes it, so ffprobe sees all five frames.
    std::fclose(out);
    const std::string command = std::string(VORLANE_FFPROBE) +
                                " -v error -show_entries stream=codec_name,sample_rate,channels -of csv=p=0 " +
                                path.string();
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_TRUE(pipe);
    std::string text;
    char buffer[512];
    std::size_t got;
    // The output is read to its end before the pipe is closed; a single read may return only part
    // of it.
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        text.append(buffer, got);
    ::pclose(pipe);
    EXPECT_NE(text.find("dvvideo"), std::string::npos) << text;
    EXPECT_NE(text.find("pcm_s16le,48000,2"), std::string::npos) << text;

    // Where each frame's sound starts: 1920 samples a PAL frame, 8008 every five NTSC frames.
    std::unique_ptr<FrameMaker> ntsc;
    ASSERT_EQ(FrameMaker::Create(StreamFormat{"dvsd", 720, 480, 333667, false}, ntsc), S_OK);
    // At 48000 Hz a 25 fps frame lasts 1920 samples. An NTSC frame lasts 1601.6, which is whole
    // only over five frames, so frame 12 starts after two groups of five plus the first two frames
    // of the next: 16016 + 1600 + 1602 = 19218.
    EXPECT_EQ(maker->DvAudioFirstSample(7), 7 * 1920);
    EXPECT_EQ(ntsc->DvAudioFirstSample(5), 8008);
    EXPECT_EQ(ntsc->DvAudioFirstSample(12), 2 * 8008 + 1600 + 1602);
}

TEST(VideoFormats, FormatsThatCannotStreamAreRefused)
{
    // E_NOTIMPL stands for a kind of stream that is not made, including dvsd in a size that is not
    // a DV one; E_INVALIDARG for a bad shape: an odd NV12 width, no width, too large a width or no
    // frame interval.
    const struct {
        StreamFormat format;
        HRESULT expected;
    } cases[] = {
        {{"HDV", 1440, 1080, k15Fps, false}, E_NOTIMPL},  {{"H264", 640, 480, k15Fps, false}, E_NOTIMPL},
        {{"dvsd", 640, 480, k15Fps, false}, E_NOTIMPL},   {{"NV12", 321, 240, k15Fps, false}, E_INVALIDARG},
        {{"YUY2", 0, 240, k15Fps, false}, E_INVALIDARG},  {{"RGB32", 40000, 8, k15Fps, false}, E_INVALIDARG},
        {{"RGB32", 64, 64, 0, false}, E_INVALIDARG},
    };
    for (const auto& c : cases) {
        std::unique_ptr<FrameMaker> maker;
        EXPECT_EQ(FrameMaker::Create(c.format, maker), c.expected) << c.format.subtype << " " << c.format.width;
        EXPECT_FALSE(maker);
    }
}

// Records what a stream delivers.
class Recorder : public VideoSink {
public:
    struct Entry {
        std::string what;   // "frame", "end", "fail", "fatal", "lost"
        std::uint64_t number = 0;
        std::int64_t time = 0;
        std::uint32_t stamp = 0;
        HRESULT status = S_OK;
    };
    // Set both fields before the stream starts: the callbacks read them without the lock, and the
    // stamp can only be found with the right format.
    StreamFormat format;
    std::function<void(const VideoFrame&)> onFrame;

    void OnFrame(const VideoFrame& f) override
    {
        Entry e{"frame", f.number, f.time};
        ReadStamp(f.data, f.size, format, &e.stamp);
        // The entry is added before the hook runs, so a frame whose hook stops the stream is still
        // recorded. The lock is released by then, which lets the hook or another thread call
        // Entries meanwhile.
        Add(e);
        if (onFrame)
            onFrame(f);
    }
    void OnEndOfStream() override { Add(Entry{"end"}); }
    void OnFailure(HRESULT status, bool fatal) override { Add(Entry{fatal ? "fatal" : "fail", 0, 0, 0, status}); }
    void OnLost() override { Add(Entry{"lost"}); }

    // Returns a copy taken under the lock, so a test can walk it while the stream goes on adding.
    std::vector<Entry> Entries()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_entries;
    }
    std::vector<std::string> Kinds()
    {
        std::vector<std::string> out;
        for (const Entry& e : Entries())
            out.push_back(e.what == "frame" ? "frame " + std::to_string(e.number) : e.what);
        return out;
    }
    // Measures real time, not the media clock, so it also works while a manual clock stands still.
    // It compares the bare kind: "frame" matches any frame, whereas "frame 0" as Kinds writes it
    // matches none.
    bool WaitFor(const std::string& what, int timeoutMs = 5000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end) {
            for (const Entry& e : Entries())
                if (e.what == what)
                    return true;
            std::this_thread::sleep_for(2ms);
        }
        return false;
    }

private:
    void Add(const Entry& e)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.push_back(e);
    }
    std::mutex m_mutex;
    std::vector<Entry> m_entries;
};

class VideoProducerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(Devices::Test::UseMachine(kMachine), "");
        // The clock is made manual before any stream starts, so nothing comes due until a test
        // advances it.
        Devices::Test::UseManualClock();
        ASSERT_EQ(Open("cam", m_handle), S_OK);
        m_sink.format = m_format;
    }
    HRESULT Start()
    {
        // Read just before the start. As the manual clock stands still in between, this is also
        // the time of frame 0.
        m_t0 = Win32::MediaClockNow();
        return VideoProducer::Start(m_handle, m_format, &m_sink, m_producer);
    }

    StreamFormat m_format{"YUY2", 320, 240, k15Fps, false};
    DeviceHandlePtr m_handle;
    Recorder m_sink;
    // Declared after the sink and the handle, so it is destroyed before them and the sink outlives
    // the stream that calls it.
    std::unique_ptr<VideoProducer> m_producer;
    std::int64_t m_t0 = 0;
};

TEST_F(VideoProducerTest, FramesComeDueOnTheMediaClockWithTheirNumbersStamped)
{
    ASSERT_EQ(Start(), S_OK);
    Devices::Test::Advance(1s);
    auto entries = m_sink.Entries();
    ASSERT_EQ(entries.size(), 15u) << "frames 0 to 14 are due within the first second";
    for (std::size_t n = 0; n < entries.size(); ++n) {
        EXPECT_EQ(entries[n].number, n);
        EXPECT_EQ(entries[n].stamp, n);
        EXPECT_EQ(entries[n].time, m_t0 + static_cast<std::int64_t>(n) * k15Fps);
    }
    // Frame 15 is due 0.5 microseconds after the full second, so one more millisecond brings
    // exactly that frame.
    Devices::Test::Advance(1ms);
    entries = m_sink.Entries();
    ASSERT_EQ(entries.size(), 16u);
    EXPECT_EQ(entries.back().time, m_t0 + 15 * k15Fps);
    m_producer->Stop();
    EXPECT_EQ(Devices::Test::StreamCounts("cam:00").frames, 16u);
    EXPECT_EQ(Devices::Test::StreamCounts("cam:00").dropped, 0u);
}

TEST_F(VideoProducerTest, EndsAndFailedReadsReachTheSinkInOrder)
{
    ASSERT_EQ(Start(), S_OK);
    Devices::Test::Advance(0ns);   // frame 0 is due at the start
    // The failure and the end are both set up before the clock moves. Three intervals then give
    // the non-fatal failure first, after which the stream still goes on to its end; nothing may
    // follow that.
    Devices::Test::FailNextRead("cam", E_FAIL, false);
    Devices::Test::EndStream("cam:00");
    Devices::Test::Advance(std::chrono::nanoseconds(3 * k15Fps * 100));
    EXPECT_EQ(m_sink.Kinds(), (std::vector<std::string>{"frame 0", "fail", "end"}));

    Recorder second;
    second.format = m_format;
    std::unique_ptr<VideoProducer> p;
    ASSERT_EQ(VideoProducer::Start(m_handle, m_format, &second, p), S_OK);
    Devices::Test::Advance(0ns);
    Devices::Test::FailNextRead("cam:00", HRESULT_FROM_WIN32(ERROR_GEN_FAILURE), true);
    // A full second would hold many more frames, so the list also proves that a fatal failure is
    // the last thing delivered.
    Devices::Test::Advance(1s);
    EXPECT_EQ(second.Kinds(), (std::vector<std::string>{"frame 0", "fatal"}));
    EXPECT_EQ(second.Entries().back().status, HRESULT_FROM_WIN32(ERROR_GEN_FAILURE));
}

TEST_F(VideoProducerTest, SinkMayStopItsStreamFromItsCallback)
{
    // The hook needs m_producer only at frame 2, which comes due while the clock advances, after
    // Start has filled it in. Stop called there must not wait for the callback it is called from.
    m_sink.onFrame = [this](const VideoFrame& f) {
        if (f.number == 2)
            m_producer->Stop();
    };
    ASSERT_EQ(Start(), S_OK);
    Devices::Test::Advance(1s);
    EXPECT_EQ(m_sink.Kinds(), (std::vector<std::string>{"frame 0", "frame 1", "frame 2"}));
    m_producer.reset();
}

TEST_F(VideoProducerTest, UnplugEndsTheStreamAsLost)
{
    ASSERT_EQ(Start(), S_OK);
    Devices::Test::Advance(0ns);
    ASSERT_EQ(Devices::Test::Unplug("cam"), S_OK);
    // The loss arrives without the clock moving, so it is awaited in real time. The later advance
    // shows that no frame follows it.
    EXPECT_TRUE(m_sink.WaitFor("lost"));
    Devices::Test::Advance(1s);
    EXPECT_EQ(m_sink.Kinds(), (std::vector<std::string>{"frame 0", "lost"}));
    std::unique_ptr<VideoProducer> again;
    EXPECT_EQ(VideoProducer::Start(m_handle, m_format, &m_sink, again), HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED));
}

TEST_F(VideoProducerTest, DvCamerasStreamInterleavedFrames)
{
    DeviceHandlePtr dv;
    ASSERT_EQ(Open("dv1", dv), S_OK);
    const StreamFormat f{"dvsd", 720, 480, 333667, false};
    Recorder sink;
    sink.format = f;
    std::unique_ptr<VideoProducer> p;
    ASSERT_EQ(VideoProducer::Start(dv, f, &sink, p), S_OK);
    // Advancing by exactly one interval gives two frames, because a frame whose time equals the
    // clock's counts as due.
    Devices::Test::Advance(std::chrono::nanoseconds(333667 * 100));
    const auto entries = sink.Entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].stamp, 1u);
}

TEST_F(VideoProducerTest, RefusesWhatTheDeviceCannotStream)
{
    std::unique_ptr<VideoProducer> p;
    // The format itself can be made, as the read-back test shows; it is refused here because the
    // camera does not list it.
    EXPECT_EQ(VideoProducer::Start(m_handle, StreamFormat{"NV12", 320, 240, k15Fps, false}, &m_sink, p), E_INVALIDARG);
    EXPECT_EQ(VideoProducer::Start(m_handle, m_format, nullptr, p), E_POINTER);
    DeviceHandlePtr hdv;
    ASSERT_EQ(Open("hdv1", hdv), S_OK);
    EXPECT_EQ(VideoProducer::Start(hdv, StreamFormat{"HDV", 1440, 1080, k15Fps, false}, &m_sink, p), E_NOTIMPL);
    EXPECT_FALSE(p);
}

TEST(PacedThreads, AdvanceWaitsForWhatIsDueAndNamesOneThatHangs)
{
    Devices::Test::UseManualClock();
    std::atomic<int> done{0};
    // Created before the thread starts, so the clock already knows of the worker and an advance
    // cannot finish before the worker's first wait.
    Pace worker("wave-in test");
    const std::int64_t start = Win32::MediaClockNow();
    std::thread thread([&] {
        std::int64_t due = start + 100000;   // every 10 ms
        while (worker.WaitUntil(due) == Pace::Wait::Due) {
            std::this_thread::sleep_for(1ms);   // work that takes real time
            ++done;
            due += 100000;
        }
    });
    std::string hung;
    // 1000000 units are 100 ms, so the worker is due at 10, 20 and so on up to 100 ms. Its next
    // wait, for 110 ms, is what lets the advance settle.
    EXPECT_TRUE(Detail::AdvanceAndSettle(1000000, 5000, &hung)) << hung;
    EXPECT_EQ(done.load(), 10) << "each 10 ms of the 100 ms done before Advance returns";

    Pace stuck("stuck thread");   // registered, never waits
    EXPECT_FALSE(Detail::AdvanceAndSettle(100000, 100, &hung));
    EXPECT_EQ(hung, "stuck thread");
    // Once finished, the stuck one no longer holds up an advance, and the same step succeeds with
    // only the worker to wait for.
    stuck.Finish();
    EXPECT_TRUE(Detail::AdvanceAndSettle(100000, 5000, &hung));
    // Stopping makes WaitUntil return something other than Due, which ends the loop; without it
    // the join would wait forever.
    worker.Stop();
    thread.join();
}

TEST(VideoProducerRealTime, OverdueFramesDropAndTheNumbersShowTheGap)
{
    ASSERT_EQ(Devices::Test::UseMachine(kMachine), "");
    DeviceHandlePtr handle;
    ASSERT_EQ(Open("cam", handle), S_OK);
    const StreamFormat f{"YUY2", 320, 240, 100000, false};   // 100 fps
    Recorder sink;
    sink.format = f;
    std::atomic<bool> slow{true};
    sink.onFrame = [&](const VideoFrame&) {
        // Only the first frame is slow: exchange returns true once. At 10 ms a frame, 80 ms cover
        // about eight, of which the test asks for a gap of just five to allow for uneven
        // scheduling.
        if (slow.exchange(false))
            std::this_thread::sleep_for(80ms);
    };
    std::unique_ptr<VideoProducer> p;
    ASSERT_EQ(VideoProducer::Start(handle, f, &sink, p), S_OK);
    for (int i = 0; i < 200 && sink.Entries().size() < 2; ++i)
        std::this_thread::sleep_for(10ms);
    p->Stop();
    const auto entries = sink.Entries();
    ASSERT_GE(entries.size(), 2u);
    EXPECT_GE(entries[1].number, entries[0].number + 5) << "frames due while the sink was busy are dropped";
    // The stamp follows the frame's number, not the count of frames delivered, so a receiver can
    // see the gap in the picture itself.
    EXPECT_EQ(entries[1].stamp, entries[1].number);
    EXPECT_GE(Devices::Test::StreamCounts("cam:00").dropped, 3u);
}

} // namespace
