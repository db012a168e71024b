// V4L2 cameras against a scripted capture node: what is read from it, the
// format set, the buffers queued, frames checked and stamped, and the device
// that goes away while the model streams it.

#include "platform/devices/v4l2_camera.h"

#include "platform/devices/devices.h"
#include "platform/devices/producer.h"
#include "platform/devices/testing/devices_test_api.h"
#include "platform/devices/testing/notice_window.h"
#include "platform/devices/testing/scripted_camera.h"
#include "platform/devices/v4l2_watch.h"
#include "platform/win32/time.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <linux/videodev2.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

using namespace Devices;
using Devices::Test::ScriptedCamera;
using V4l2::Interval;

// Checks the capture code against a scripted device, from the bottom up: first Probe and Stream
// called directly, then the node watch, then whole machines described in XML with handles and
// producers on top. A stream test usually sets up the camera's behaviour, opens a stream, pushes
// frames with chosen stamps and reads back one result per call to Next. The camera's counters of
// opens, closes, maps and unmaps show whether everything taken was given back. The machine tests
// must put the scripted kernel in place before loading the machine, and they set it back to null
// at their end.
constexpr std::int64_t kMs = 1000000;   // ns

// The modes overlap on purpose, so that the choice between them can be seen: 640x480 has 30 a
// second in both YUYV and MJPG, but 60 in MJPG only, and 1280x720 has 10 in YUYV and 30 in MJPG.
// Tests change the returned camera before opening it.
std::shared_ptr<ScriptedCamera> TypicalCamera()
{
    auto c = std::make_shared<ScriptedCamera>();
    c->modes = {
        {V4l2::kYuyv, 640, 480, {{1, 30}, {1, 15}}},
        {V4l2::kYuyv, 1280, 720, {{1, 10}}},
        {V4l2::kMjpg, 1280, 720, {{1, 30}}},
        {V4l2::kMjpg, 640, 480, {{1, 60}, {1, 30}}},
        {V4l2::kNv12, 320, 240, {{1, 30}}},
    };
    return c;
}

// The frame time is in units of 100 ns and the division drops the remainder: 30 a second gives
// 333333, 60 gives 166666. fps must not be zero. Rows run top down unless a test sets bottomUp
// afterwards.
StreamFormat Format(const char* subtype, int w, int h, int fps) { return {subtype, w, h, 10000000 / fps, false}; }

TEST(V4l2Camera, ReadsTheDevicesFormatsAsTheModelsAndSkipsWhatItCannotUse)
{
    auto c = TypicalCamera();
    c->modes.push_back({V4l2::FourCc('G', 'R', 'E', 'Y'), 640, 480, {{1, 30}}});   // not a format taken
    c->modes.push_back({V4l2::kYuyv, 641, 480, {{1, 30}}});                        // odd width
    // An interval is a fraction of a second, so 0/30 would be no time at all and 1/1000 a thousand
    // frames a second. Only 1/25 may survive, and the size must still be offered with that one
    // rate.
    c->modes.push_back({V4l2::kNv12, 160, 120, {{0, 30}, {1, 1000}, {1, 25}}});    // two impossible rates
    V4l2::Capabilities caps;
    ASSERT_EQ(V4l2::Probe(*c, c->path, caps), S_OK);
    EXPECT_EQ(caps.card, "Scripted Camera");
    EXPECT_EQ(caps.busInfo, "usb-0000:00:14.0-3");
    const std::vector<VideoFormat> offered = V4l2::OfferedFormats(caps);
    struct Want {
        const char* subtype;
        int w, h;
        std::vector<int> fps;
    };
    // MJPG does not appear under its own name; its rates are merged into YUY2 of the same size,
    // highest first and without duplicates. For 640x480, YUYV's 30 and 15 join MJPG's 60 and 30 to
    // make 60, 30, 15. For 1280x720, 10 and 30 make 30, 10.
    const Want wants[] = {{"YUY2", 640, 480, {60, 30, 15}},
                          {"YUY2", 1280, 720, {30, 10}},
                          {"NV12", 320, 240, {30}},
                          {"NV12", 160, 120, {25}}};
    ASSERT_EQ(offered.size(), std::size(wants));
    for (std::size_t i = 0; i < offered.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(offered[i].subtype, wants[i].subtype);
        EXPECT_EQ(offered[i].width, wants[i].w);
        EXPECT_EQ(offered[i].height, wants[i].h);
        EXPECT_EQ(offered[i].fps, wants[i].fps);
    }
    // Probe hands back no descriptor, so it has to close the one it opened itself.
    EXPECT_EQ(c->State().opens, c->State().closes);
}

TEST(V4l2Camera, RefusesPathsOutsideDevAndNodesThatDoNotCapture)
{
    auto c = TypicalCamera();
    // All but the last path break a rule of form. /dev/video9 is well formed but names no node of
    // this camera, so it must give a different code from the malformed ones.
    const struct {
        std::string path;
        HRESULT expected;
    } cases[] = {
        {"/tmp/video0", V4l2::kBadPath},          {"/dev/../etc/passwd", V4l2::kBadPath},
        {"/dev//video7", V4l2::kBadPath},         {"dev/video7", V4l2::kBadPath},
        {"/dev/", V4l2::kBadPath},                {"/dev/video7\n", V4l2::kBadPath},
        {"/dev/./video7", V4l2::kBadPath},        {"/dev/video9", V4l2::kNotConnected},
    };
    // Probe and Stream::Open are two separate ways in, and both must refuse a path with the same
    // code.
    for (const auto& k : cases) {
        SCOPED_TRACE(k.path);
        V4l2::Capabilities caps;
        EXPECT_EQ(V4l2::Probe(*c, k.path, caps), k.expected);
        std::unique_ptr<V4l2::Stream> s;
        EXPECT_EQ(V4l2::Stream::Open(c, k.path, Format("YUY2", 640, 480, 30), s), k.expected);
        EXPECT_FALSE(s);
    }
    // The refusals come before a descriptor is taken: no open was counted for the malformed paths
    // or for the absent node.
    EXPECT_EQ(c->State().opens, 0);

    // The node exists and opens, so only its capability bits can tell that it delivers metadata
    // and not pictures.
    c->capabilities = V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING;   // a camera's second node
    V4l2::Capabilities caps;
    EXPECT_EQ(V4l2::Probe(*c, c->path, caps), V4l2::kNoCapture);
    // Capture alone is not enough: frames are taken through mapped, queued buffers, which a node
    // offering only read and write does not have.
    c->capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_READWRITE;   // no streaming
    EXPECT_EQ(V4l2::Probe(*c, c->path, caps), V4l2::kNoCapture);
    EXPECT_EQ(c->State().opens, c->State().closes);
}

TEST(V4l2Camera, NegotiatesTheDevicesFormatForTheAskedOneAndQueuesEveryBuffer)
{
    // Each row gives the format asked for, the result, and the pixel format and interval the
    // device should end up set to. Rows that are refused leave the last two empty, as they are not
    // looked at.
    const struct {
        StreamFormat asked;
        HRESULT expected;
        std::uint32_t device;
        Interval interval;
    } cases[] = {
        {Format("YUY2", 640, 480, 30), S_OK, V4l2::kYuyv, {1, 30}},
        {Format("YUY2", 640, 480, 15), S_OK, V4l2::kYuyv, {1, 15}},
        // The rate wins over the pixel format: only MJPG gives 60 a second.
        {Format("YUY2", 640, 480, 60), S_OK, V4l2::kMjpg, {1, 60}},
        {Format("YUY2", 1280, 720, 30), S_OK, V4l2::kMjpg, {1, 30}},
        {Format("YUY2", 1280, 720, 10), S_OK, V4l2::kYuyv, {1, 10}},
        {Format("NV12", 320, 240, 30), S_OK, V4l2::kNv12, {1, 30}},
        {Format("RGB24", 640, 480, 15), S_OK, V4l2::kYuyv, {1, 15}},
        // Converting uncompressed pixels wins over decoding JPEG.
        {Format("RGB24", 640, 480, 30), S_OK, V4l2::kYuyv, {1, 30}},
        {Format("I420", 320, 240, 30), S_OK, V4l2::kNv12, {1, 30}},
        {Format("YUY2", 800, 600, 30), E_INVALIDARG, 0, {}},
        {Format("MJPG", 640, 480, 30), E_INVALIDARG, 0, {}},
        {Format("dvsd", 720, 480, 30), E_INVALIDARG, 0, {}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.asked.subtype + " " + std::to_string(k.asked.width) + " " +
                     std::to_string(10000000 / k.asked.avgTimePerFrame));
        auto c = TypicalCamera();
        std::unique_ptr<V4l2::Stream> s;
        ASSERT_EQ(V4l2::Stream::Open(c, c->path, k.asked, s), k.expected);
        if (FAILED(k.expected)) {
            // A refusal for want of a matching mode still has to give back the descriptor.
            EXPECT_EQ(c->State().opens, c->State().closes);
            continue;
        }
        const ScriptedCamera::Seen seen = c->State();
        EXPECT_EQ(seen.format, k.device);
        EXPECT_EQ(seen.width, k.asked.width);
        EXPECT_EQ(seen.height, k.asked.height);
        EXPECT_EQ(seen.interval.numerator, k.interval.numerator);
        EXPECT_EQ(seen.interval.denominator, k.interval.denominator);
        // Each buffer is mapped once and queued once before streaming starts; a buffer left out
        // would never be filled by the driver.
        EXPECT_EQ(seen.maps, static_cast<int>(V4l2::kBufferCount));
        EXPECT_EQ(seen.queued, static_cast<int>(V4l2::kBufferCount));
        EXPECT_TRUE(seen.streaming);
        // The period follows the device's interval in units of 100 ns: 10000000 * 1 / 30 is
        // 333333. The ll suffix keeps the product in 64 bits.
        EXPECT_EQ(s->FramePeriod(), 10000000ll * k.interval.numerator / k.interval.denominator);
        // Destroying the stream is the whole shutdown: it must stop streaming, unmap each buffer
        // and close the descriptor, which the counters below confirm.
        s.reset();
        const ScriptedCamera::Seen after = c->State();
        EXPECT_FALSE(after.streaming);
        EXPECT_EQ(after.unmaps, after.maps);
        EXPECT_EQ(after.closes, after.opens);
    }
}

TEST(V4l2Camera, ADeviceThatLiesAtOpenFailsWithAClearCodeAndLeavesNothingBehind)
{
    // Each row spoils one thing in an otherwise normal camera. The lambdas capture nothing, which
    // is what lets them be stored as plain function pointers. For scale, a 640x480 YUYV frame has
    // rows of 1280 bytes and 614400 bytes in all, so a buffer of 640 * 480 holds just half of it
    // and a row of 640 bytes half a row.
    const struct {
        const char* what;
        void (*lie)(ScriptedCamera&);
        HRESULT expected;
    } cases[] = {
        {"refuses a format it lists", [](ScriptedCamera& c) { c.refuseFormat = true; }, V4l2::kLyingDevice},
        {"changes the size it was set to", [](ScriptedCamera& c) { c.changeFormat = true; }, V4l2::kLyingDevice},
        {"gives zero-sized buffers", [](ScriptedCamera& c) { c.bufferLength = 0; }, V4l2::kLyingDevice},
        {"gives buffers smaller than a frame", [](ScriptedCamera& c) { c.bufferLength = 640 * 480; }, V4l2::kLyingDevice},
        {"announces frames smaller than the format", [](ScriptedCamera& c) { c.sizeImage = 1000; }, V4l2::kLyingDevice},
        {"announces rows shorter than the width", [](ScriptedCamera& c) { c.bytesPerLine = 640; }, V4l2::kLyingDevice},
        {"gives more buffers than any camera has", [](ScriptedCamera& c) { c.buffersGiven = 40; }, V4l2::kLyingDevice},
        {"is busy", [](ScriptedCamera& c) { c.openError = EBUSY; }, V4l2::kBusy},
        {"is not ours to open", [](ScriptedCamera& c) { c.openError = EACCES; }, E_ACCESSDENIED},
        {"is not there", [](ScriptedCamera& c) { c.Unplug(); }, V4l2::kNotConnected},
        // A driver that keeps its own rate still streams.
        {"keeps its frame rate", [](ScriptedCamera& c) { c.refuseInterval = true; }, S_OK},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        auto c = TypicalCamera();
        // The fault has to be in place before Open, since these answers are read while the stream
        // is being set up.
        k.lie(*c);
        std::unique_ptr<V4l2::Stream> s;
        EXPECT_EQ(V4l2::Stream::Open(c, c->path, Format("YUY2", 640, 480, 30), s), k.expected);
        // The out pointer is filled exactly when Open succeeds, so a caller never gets a
        // half-built stream along with an error.
        EXPECT_EQ(static_cast<bool>(s), SUCCEEDED(k.expected));
        // Needed for the row that succeeds, whose mappings and descriptor are still in use until
        // here; for the others it does nothing.
        s.reset();
        const ScriptedCamera::Seen seen = c->State();
        EXPECT_EQ(seen.unmaps, seen.maps);
        EXPECT_EQ(seen.closes, seen.opens);
    }
}

// A YUYV frame whose every row is (row number, column byte), padded rows
// carrying 0xEE past the picture.
std::vector<std::uint8_t> PaddedYuyv(int w, int h, int stride)
{
    // The mask below keeps picture bytes at 0x7F or less, so a filler byte of 0xEE that slips into
    // the output cannot pass for picture. Each row starts 7 higher than the one before, which
    // shows up a row read from the wrong place: byte 2 of row 1 is 7 + 2 = 9. stride must be at
    // least 2 * w.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(stride) * h, 0xEE);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w * 2; ++x)
            bytes[static_cast<std::size_t>(y) * stride + x] = static_cast<std::uint8_t>((y * 7 + x) & 0x7F);
    return bytes;
}

TEST(V4l2Camera, CopiesPaddedRowsIntoTheFormatsOwnLayoutAndRequeuesEachBuffer)
{
    auto c = TypicalCamera();
    // 64 bytes of padding make a device row 1344 bytes, while the output row stays at 1280. A copy
    // of the frame in one piece would drift by 64 bytes with each row.
    c->bytesPerLine = 640 * 2 + 64;
    std::unique_ptr<V4l2::Stream> s;
    ASSERT_EQ(V4l2::Stream::Open(c, c->path, Format("YUY2", 640, 480, 30), s), S_OK);
    const std::vector<std::uint8_t> sent = PaddedYuyv(640, 480, 640 * 2 + 64);
    // More frames than buffers: each one must come back to the driver.
    for (std::uint32_t i = 0; i < 3 * V4l2::kBufferCount; ++i) {
        ScriptedCamera::Frame f;
        f.bytes = sent;
        // Stamps go up by at least 1 ms from frame to frame, because a stream drops a frame whose
        // time does not move on.
        f.stampNs = c->MonotonicNow() - 10 * kMs + i * kMs;
        f.sequence = i;
        c->Push(f);
    }
    for (std::uint32_t i = 0; i < 3 * V4l2::kBufferCount; ++i) {
        V4l2::Stream::Frame frame;
        ASSERT_EQ(s->Next(5000, frame), V4l2::Stream::Result::Frame) << i;
        ASSERT_EQ(frame.size, 640u * 480 * 2);
        // Samples five rows: 0, 97, 194, 291 and 388. The output is indexed in steps of 1280 bytes
        // and the source in steps of 1344.
        for (int y = 0; y < 480; y += 97)
            ASSERT_TRUE(std::equal(frame.data + y * 1280, frame.data + (y + 1) * 1280, sent.data() + y * (1280 + 64)))
                << "row " << y;
        EXPECT_EQ(frame.sequence, i);
        EXPECT_EQ(frame.duration, 333333);
    }
    // One round of queueing at open plus three rounds of returned buffers makes four times the
    // buffer count. It also shows that the last buffer is already back with the driver when Next
    // returns.
    EXPECT_EQ(c->State().queued, static_cast<int>(V4l2::kBufferCount * 4));
    V4l2::Stream::Frame none;
    // With nothing pushed and no time to wait, Next must report a time-out, not an error or an old
    // frame.
    EXPECT_EQ(s->Next(0, none), V4l2::Stream::Result::Timeout);
}

TEST(V4l2Camera, ConvertsTheDevicesPixelsToTheAskedFormat)
{
    // A uniform frame of luma y (chroma neutral) in each device format, asked as another.
    const struct {
        StreamFormat asked;
        std::uint8_t luma;
        std::uint8_t expected;   // every byte of the output (RGB) or its first plane (YUV)
    } cases[] = {
        {Format("RGB24", 640, 480, 15), 235, 255},
        {Format("RGB24", 640, 480, 15), 16, 0},
        {Format("RGB32", 640, 480, 15), 16, 0},
        {Format("NV12", 320, 240, 30), 100, 100},
        {Format("I420", 320, 240, 30), 100, 100},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.asked.subtype + " " + std::to_string(k.luma));
        auto c = TypicalCamera();
        std::unique_ptr<V4l2::Stream> s;
        ASSERT_EQ(V4l2::Stream::Open(c, c->path, k.asked, s), S_OK);
        // The frame has to be built in the layout the device was set to, which need not be the one
        // asked for: RGB24 at 15 a second comes from YUYV.
        const bool yuyv = c->State().format == V4l2::kYuyv;
        const std::size_t pixels = static_cast<std::size_t>(k.asked.width) * k.asked.height;
        ScriptedCamera::Frame f;
        // YUYV alternates luma with chroma, two bytes a pixel, and 128 is the neutral chroma that
        // makes grey.
        if (yuyv)
            for (std::size_t i = 0; i < pixels; ++i)
                f.bytes.insert(f.bytes.end(), {k.luma, 128});
        else {
            // NV12 is a full plane of luma followed by half as many chroma bytes: 320x240 has
            // 76800 and 38400, together 115200.
            f.bytes.assign(pixels, k.luma);
            f.bytes.resize(pixels * 3 / 2, 128);
        }
        f.stampNs = c->MonotonicNow();
        c->Push(f);
        V4l2::Stream::Frame frame;
        ASSERT_EQ(s->Next(5000, frame), V4l2::Stream::Result::Frame);
        ASSERT_EQ(frame.size, FrameBytes(k.asked));
        const bool rgb = k.asked.subtype.rfind("RGB", 0) == 0;
        // In RGB each byte carries the grey value. In the planar formats only the first plane
        // does, and the chroma after it is checked separately.
        const std::size_t checked = rgb ? frame.size : pixels;
        // 331 is a multiple of neither 3 nor 4, so the samples move through each colour channel
        // and do not stay on one.
        for (std::size_t i = 0; i < checked; i += 331) {
            if (k.asked.subtype == "RGB32" && i % 4 == 3)
                continue;   // padding
            ASSERT_NEAR(frame.data[i], k.expected, 2) << "byte " << i;
        }
        // Neutral chroma must stay near 128 whether the planes are interleaved, as in NV12, or
        // separate, as in I420.
        if (!rgb) {
            for (std::size_t i = pixels; i < frame.size; i += 97)
                ASSERT_NEAR(frame.data[i], 128, 1) << "chroma byte " << i;
        }
    }
}

TEST(V4l2Camera, GivesBottomUpFramesWithTheLastRowFirst)
{
    for (const char* subtype : {"RGB24", "RGB32", "YUY2"}) {
        SCOPED_TRACE(subtype);
        auto c = TypicalCamera();
        StreamFormat asked = Format(subtype, 640, 480, 30);
        // Order is a property of the asked format: the device still sends its top row first and
        // the stream turns the picture over. YUY2 is included to show that this also holds when no
        // colour conversion is needed.
        asked.bottomUp = true;
        std::unique_ptr<V4l2::Stream> s;
        ASSERT_EQ(V4l2::Stream::Open(c, c->path, asked, s), S_OK);
        // White above, black below.
        ScriptedCamera::Frame f;
        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 640; ++x)
                f.bytes.insert(f.bytes.end(), {static_cast<std::uint8_t>(y < 240 ? 235 : 16), 128});
        f.stampNs = c->MonotonicNow();
        c->Push(f);
        V4l2::Stream::Frame frame;
        ASSERT_EQ(s->Next(5000, frame), V4l2::Stream::Result::Frame);
        const bool yuv = std::string(subtype) == "YUY2";
        EXPECT_NEAR(frame.data[0], yuv ? 16 : 0, 2);                 // the bottom row first
        // The byte before the last is used because it carries brightness in each of the three
        // formats: the last pixel's luma in YUY2, green in RGB24 and red in RGB32. The very last
        // byte would be chroma in YUY2 and padding in RGB32.
        EXPECT_NEAR(frame.data[frame.size - 2], yuv ? 235 : 255, 2);   // the top row last
    }
}

TEST(V4l2Camera, DecodesMjpgFramesAndDropsThoseThatDoNotDecode)
{
    auto c = TypicalCamera();
    std::unique_ptr<V4l2::Stream> s;
    const StreamFormat asked = Format("YUY2", 1280, 720, 30);
    ASSERT_EQ(V4l2::Stream::Open(c, c->path, asked, s), S_OK);
    // Makes sure that the decoder is really in use: at 1280x720 only MJPG reaches 30 a second, as
    // YUYV stops at 10.
    ASSERT_EQ(c->State().format, V4l2::kMjpg);
    // JPEG frames as a camera sends them, with a stamp to read back.
    StreamFormat jpeg = asked;
    // The maker gets the device's format, while the stream keeps being asked for YUY2, so the
    // frame has to pass through the decoder.
    jpeg.subtype = "MJPG";
    std::unique_ptr<FrameMaker> maker;
    ASSERT_EQ(FrameMaker::Create(jpeg, maker), S_OK);
    Bgra picture;
    picture.Resize(1280, 720);
    RenderPicture(Picture{}, {}, 0, 0, 0, picture);
    maker->SetPicture(picture);
    std::vector<std::uint8_t> good;
    // The number 4711 is drawn into the picture itself, so it can be found again after compression
    // and decoding.
    ASSERT_EQ(maker->Make(4711, good), S_OK);
    const std::int64_t now = c->MonotonicNow();
    ScriptedCamera::Frame junk;
    // Repeated 0x55 has no JPEG start marker, so this frame fails at its first bytes. The one
    // after it begins as a real JPEG but breaks off after 40 bytes.
    junk.bytes.assign(5000, 0x55);
    junk.stampNs = now - 3 * kMs;
    c->Push(junk);
    ScriptedCamera::Frame cut;
    cut.bytes.assign(good.begin(), good.begin() + 40);
    cut.stampNs = now - 2 * kMs;
    c->Push(cut);
    ScriptedCamera::Frame whole;
    whole.bytes = good;
    whole.stampNs = now - 1 * kMs;
    c->Push(whole);
    V4l2::Stream::Frame frame;
    // Each bad frame uses up one call and is reported as Dropped; Next does not skip ahead to the
    // good frame by itself.
    EXPECT_EQ(s->Next(5000, frame), V4l2::Stream::Result::Dropped);
    EXPECT_EQ(s->Next(5000, frame), V4l2::Stream::Result::Dropped);
    ASSERT_EQ(s->Next(5000, frame), V4l2::Stream::Result::Frame);
    ASSERT_EQ(frame.size, 1280u * 720 * 2);
    std::uint32_t stamp = 0;
    // Reading 4711 back shows that the pixels are those of the third frame, in the layout asked
    // for, and not remains of a failed decode.
    ASSERT_TRUE(ReadStamp(frame.data, frame.size, asked, &stamp));
    EXPECT_EQ(stamp, 4711u);
}

TEST(V4l2Camera, StampsFramesWithTheDriversTimeOnTheMediaClockAndDropsTimeGoingBack)
{
    // Stops the media clock from running during the test, so that frame times can be compared
    // exactly and not within a tolerance.
    Win32::SetManualTicks(true);
    auto c = TypicalCamera();
    std::unique_ptr<V4l2::Stream> s;
    ASSERT_EQ(V4l2::Stream::Open(c, c->path, Format("YUY2", 640, 480, 30), s), S_OK);
    const std::int64_t mono = 5000 * 1000 * kMs;   // 5000 s since boot
    c->SetMonotonic(mono);
    const std::int64_t media = Win32::MediaClockNow();
    // A frame's age on the monotonic clock is taken off the media clock's present time: 40 ms is
    // 40000000 ns, or 400000 units of 100 ns, hence media - 400000. Dropped frames do not move the
    // limit: the fifth frame, 5 ms old, is measured against the 7 ms of the second, the last one
    // delivered. A stamp ahead of the clock is held at the present.
    const struct {
        std::int64_t stampNs;
        V4l2::Stream::Result result;
        std::int64_t time;   // media clock, 100 ns
    } cases[] = {
        {mono - 40 * kMs, V4l2::Stream::Result::Frame, media - 400000},
        {mono - 7 * kMs, V4l2::Stream::Result::Frame, media - 70000},
        {mono - 7 * kMs, V4l2::Stream::Result::Dropped, 0},    // the same time again
        {mono - 20 * kMs, V4l2::Stream::Result::Dropped, 0},   // back
        {mono - 5 * kMs, V4l2::Stream::Result::Frame, media - 50000},
        {mono + 900 * kMs, V4l2::Stream::Result::Frame, media},   // in the future: now
    };
    for (const auto& k : cases) {
        ScriptedCamera::Frame f;
        f.bytes.assign(640 * 480 * 2, 0x80);
        f.stampNs = k.stampNs;
        c->Push(f);
    }
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        V4l2::Stream::Frame frame;
        ASSERT_EQ(s->Next(5000, frame), cases[i].result);
        // A dropped frame has no time worth checking; the 0 in its row is only a filler.
        if (cases[i].result == V4l2::Stream::Result::Frame) {
            EXPECT_EQ(frame.time, cases[i].time);
        }
    }
    Win32::SetManualTicks(false);
}

TEST(V4l2Camera, DropsFramesThatDoNotFitTheirBufferAndGoesOn)
{
    const std::size_t frameBytes = 640 * 480 * 2;
    // The second value of a frame is the length the driver claims, the fourth its buffer flags,
    // the sixth the errno of the dequeue and the last the buffer's index; -1 stands where a row
    // does not set a length or an index. The first row claims 4096 bytes more than a whole frame,
    // so trusting the claim would mean reading past the picture. Of the errors, EIO costs one
    // frame, ENODEV means the device is lost, and EINVAL ends in failure.
    const struct {
        const char* what;
        ScriptedCamera::Frame frame;
        V4l2::Stream::Result result;
    } cases[] = {
        {"larger than its buffer", {std::vector<std::uint8_t>(16, 1), std::int64_t(frameBytes) + 4096, 0, 0, 0, 0, -1},
         V4l2::Stream::Result::Dropped},
        {"shorter than a frame", {std::vector<std::uint8_t>(frameBytes / 2, 1), -1, 0, 0, 0, 0, -1},
         V4l2::Stream::Result::Dropped},
        {"flagged bad", {std::vector<std::uint8_t>(frameBytes, 1), -1, 0, V4L2_BUF_FLAG_ERROR, 0, 0, -1},
         V4l2::Stream::Result::Dropped},
        {"in a buffer that does not exist", {std::vector<std::uint8_t>(frameBytes, 1), -1, 0, 0, 0, 0, 9},
         V4l2::Stream::Result::Dropped},
        {"an input error", {{}, -1, 0, 0, 0, EIO, -1}, V4l2::Stream::Result::Dropped},
        {"the device gone", {{}, -1, 0, 0, 0, ENODEV, -1}, V4l2::Stream::Result::Lost},
        {"a call the driver refuses", {{}, -1, 0, 0, 0, EINVAL, -1}, V4l2::Stream::Result::Failed},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        auto c = TypicalCamera();
        std::unique_ptr<V4l2::Stream> s;
        ASSERT_EQ(V4l2::Stream::Open(c, c->path, Format("YUY2", 640, 480, 30), s), S_OK);
        ScriptedCamera::Frame bad = k.frame;
        // The bad frame is stamped 1 ms before the good one, so the good one cannot be dropped for
        // its time and hide what is being tested.
        bad.stampNs = c->MonotonicNow() - 2 * kMs;
        c->Push(bad);
        ScriptedCamera::Frame good;
        good.bytes.assign(frameBytes, 0x42);
        good.stampNs = c->MonotonicNow() - 1 * kMs;
        c->Push(good);
        V4l2::Stream::Frame frame;
        ASSERT_EQ(s->Next(5000, frame), k.result);
        // The result says only that the stream failed; the reason is kept in Status for the caller
        // to pass on.
        if (k.result == V4l2::Stream::Result::Failed) {
            EXPECT_TRUE(FAILED(s->Status()));
        }
        // Only a dropped frame promises that the stream goes on; after Lost or Failed nothing more
        // is read.
        if (k.result != V4l2::Stream::Result::Dropped)
            continue;
        ASSERT_EQ(s->Next(5000, frame), V4l2::Stream::Result::Frame);
        // The bad frames are filled with 1, so 0x42 at both ends shows that the good frame came
        // through whole.
        EXPECT_EQ(frame.data[0], 0x42);
        EXPECT_EQ(frame.data[frameBytes - 1], 0x42);
    }
}

TEST(V4l2Camera, ANodeThatGoesAwayWhileStreamingIsLost)
{
    auto c = TypicalCamera();
    std::unique_ptr<V4l2::Stream> s;
    ASSERT_EQ(V4l2::Stream::Open(c, c->path, Format("YUY2", 640, 480, 30), s), S_OK);
    c->Unplug();
    V4l2::Stream::Frame frame;
    // The loss must be told as Lost, not as a time-out, since a caller would simply try again
    // after a time-out.
    EXPECT_EQ(s->Next(5000, frame), V4l2::Stream::Result::Lost);
}

TEST(V4l2NodeWatch, TellsANodeMissingAtTheFirstLookAndEachThatGoesOrComes)
{
    auto c = TypicalCamera();
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> told;
    // Waits until at least count messages have been told, or gives up after 10 seconds and returns
    // false, so that a watch that stays silent fails the test and does not hang it.
    auto wait = [&](std::size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return told.size() >= count; });
    };
    // Watches one node that is there and one that is not. The list is guarded because the callback
    // may run on another thread than the test. watch is declared after the mutex, the condition
    // and the list, so it is destroyed before the things its callback uses.
    V4l2::NodeWatch watch(c, {c->path, "/dev/video8"}, [&](const std::string& path, bool present) {
        std::lock_guard<std::mutex> lock(mutex);
        told.push_back(path + (present ? " came" : " went"));
        changed.notify_all();
    });
    // The first look must be over before the unplug. Otherwise video7 could already be missing at
    // that look and the order of messages would change.
    ASSERT_TRUE(wait(1));
    c->Unplug();
    V4l2::NodeWatch::Poke();
    ASSERT_TRUE(wait(2));
    c->Plug();
    V4l2::NodeWatch::Poke();
    ASSERT_TRUE(wait(3));
    // The watch is still alive here, so the list is compared under the lock. As the newest local,
    // the lock is released before watch is destroyed.
    std::lock_guard<std::mutex> lock(mutex);
    // The node present at the start is not announced: video7 appears only once it goes.
    EXPECT_EQ(told, (std::vector<std::string>{"/dev/video8 went", "/dev/video7 went", "/dev/video7 came"}));
}

// --- the model streaming a capture node ----------------------------------

class Collector : public VideoSink {
public:
    // Keeps numbers and the first byte but not the data pointer, so nothing here depends on how
    // long the frame's memory lasts. An empty frame records 0 without reading from data.
    void OnFrame(const VideoFrame& f) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        frames.push_back({f.time, f.number, f.discontinuity, f.size, f.size ? f.data[0] : std::uint8_t{0}});
        m_changed.notify_all();
    }
    void OnLost() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        lost = true;
        m_changed.notify_all();
    }
    // Each call overwrites the last: failed holds the fatal flag of the latest failure, not
    // whether one was ever fatal.
    void OnFailure(HRESULT status, bool fatal) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        failure = status;
        failed = fatal;
        m_changed.notify_all();
    }
    // done is called with m_mutex held, so it may read the fields below, but it must not call
    // WaitFor again, as the mutex is not recursive. Returns what done last said, false if 10
    // seconds pass without it coming true.
    bool WaitFor(const std::function<bool()>& done)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), done);
    }

    struct Seen {
        std::int64_t time;
        std::uint64_t number;
        bool discontinuity;
        std::size_t size;
        std::uint8_t first;
    };
    // Written under m_mutex but public, so a test reads these inside WaitFor, or after it once no
    // more frames are due.
    std::vector<Seen> frames;
    bool lost = false;
    bool failed = false;
    HRESULT failure = S_OK;

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
};

// Three cameras for three cases: the first has no format list and a node that exists, the second
// points to a node that the scripted camera does not have, and the third is simulated, with a
// format of its own and no node.
const char* kCameraMachine = R"xml(<devices version="1">
  <usb id="real" vid="046d" pid="0825">
    <video mi="00" name="Real Camera"><picture type="v4l2" device="/dev/video7"/></video>
  </usb>
  <usb id="gone" vid="046d" pid="0827">
    <video mi="00" name="Missing Camera"><picture type="v4l2" device="/dev/video8"/></video>
  </usb>
  <usb id="sim" vid="f0f0" pid="0001">
    <video mi="00" name="Simulated"><format subtype="YUY2" size="320x240" fps="15"/></video>
  </usb>
</devices>)xml";

// The notices of the real camera (its vid and pid in the name), in order.
std::vector<std::string> RealNotices(const Devices::Test::NoticeWindow& window)
{
    std::vector<std::string> out;
    for (const std::string& line : window.Log()) {
        std::string lower = line;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        // Both numbers are needed, because the missing camera shares the vid 046d and differs only
        // in its pid. The comparison ignores case, but the line is returned as it was logged.
        if (lower.find("046d") != std::string::npos && lower.find("0825") != std::string::npos)
            out.push_back(line);
    }
    return out;
}

TEST(V4l2Devices, ACameraOfTheFileStreamsTheNodeAndIsUnpluggedWhenTheNodeGoes)
{
    Vorlane::Testing::TempRoot root;
    auto c = TypicalCamera();
    // Has to come before UseMachine: the real camera lists no formats, so they are read from its
    // node through whichever kernel is current.
    V4l2::Detail::UseKernel(c);
    ASSERT_EQ(Devices::Test::UseMachine(kCameraMachine), "");
    const Device* real = CurrentMachine().Find("real");
    ASSERT_TRUE(real);
    // Formats read from the node.
    ASSERT_EQ(real->functions[0].videoFormats.size(), 3u);
    EXPECT_EQ(real->functions[0].videoFormats[0].subtype, "YUY2");
    // The rate of 60 exists only as MJPG on the node, so finding it under YUY2 shows that the
    // merged list reached the model.
    EXPECT_EQ(real->functions[0].videoFormats[0].fps, (std::vector<int>{60, 30, 15}));
    EXPECT_TRUE(IsPresent("sim"));

    // What an unplug sends, for the node's going to match.
    Devices::Test::NoticeWindow window({});
    // The camera is first unplugged by hand to record which notices that sends. It is then plugged
    // in again, and the count taken after that marks where the notices of the later loss begin.
    ASSERT_EQ(Devices::Test::Unplug("real"), S_OK);
    const std::vector<std::string> unplugged = RealNotices(window);
    ASSERT_FALSE(unplugged.empty());
    ASSERT_EQ(Devices::Test::Plug("real"), S_OK);
    const std::size_t plugged = RealNotices(window).size();

    // Atomic because the callback may run on another thread than the one that checks it.
    std::atomic<bool> toldLost{false};
    DeviceHandlePtr handle;
    ASSERT_EQ(Open("real", handle, [&] { toldLost = true; }), S_OK);
    ASSERT_EQ(handle->Hold(), S_OK);
    DeviceHandlePtr other;
    ASSERT_EQ(Open("real", other), S_OK);
    // Any number of handles could be open, but only one may hold the camera: a second Hold is a
    // sharing violation, though the second Open succeeded.
    EXPECT_EQ(other->Hold(), HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION));

    Collector sink;
    std::unique_ptr<VideoProducer> producer;
    ASSERT_EQ(VideoProducer::Start(handle, Format("YUY2", 640, 480, 30), &sink, producer), S_OK);
    c->PushFilled(0x31, c->MonotonicNow() - 3 * kMs, 10);
    // The last argument is the driver's sequence number: going from 10 to 13 leaves out 11 and 12.
    c->PushFilled(0x32, c->MonotonicNow() - 2 * kMs, 13);   // two frames the driver lost
    ASSERT_TRUE(sink.WaitFor([&] { return sink.frames.size() == 2; }));
    EXPECT_EQ(sink.frames[0].first, 0x31);
    EXPECT_EQ(sink.frames[0].size, 640u * 480 * 2);
    EXPECT_LT(sink.frames[0].time, sink.frames[1].time);
    // Numbers count from the first frame by the driver's sequence, 13 - 10 = 3, so lost frames
    // leave a gap, and the frame after the gap is marked as a discontinuity.
    EXPECT_EQ(sink.frames[1].number, 3u);
    EXPECT_TRUE(sink.frames[1].discontinuity);

    // No Poke follows, unlike after the plug below: the loss has to be noticed while the camera
    // streams.
    c->Unplug();
    ASSERT_TRUE(sink.WaitFor([&] { return sink.lost; }));
    EXPECT_TRUE(handle->IsLost());
    // Losing the device also ends the hold, without a call from the holder. The second handle,
    // which never held the camera, is told of the loss as well.
    EXPECT_FALSE(handle->IsHeld());
    EXPECT_FALSE(IsPresent("real"));
    EXPECT_TRUE(other->IsLost());
    // The same notices as the unplug's, after those of the plug.
    for (std::size_t n = window.Log().size() + 1; RealNotices(window).size() < plugged + unplugged.size() && window.WaitFor(n); ++n) {
    }
    const std::vector<std::string> all = RealNotices(window);
    ASSERT_GE(all.size(), plugged + unplugged.size());
    // Skips the notices of the rehearsal and compares the rest in order, so a node that vanishes
    // must look to a program exactly like a camera unplugged by hand.
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(plugged), all.end()), unplugged);
    EXPECT_TRUE(toldLost.load());   // the handle's owner heard of it before the notices
    producer.reset();

    c->Plug();
    V4l2::NodeWatch::Poke();
    DeviceHandlePtr again;
    // Each pass waits for one more line in the log than before, then looks again. It ends when the
    // camera is present or when a wait gives up, so the Open below reports the failure.
    for (std::size_t n = window.Log().size() + 1; !IsPresent("real") && window.WaitFor(n); ++n) {
    }
    EXPECT_EQ(Open("real", again), S_OK);
    // The node missing from the start is an absent camera; the rest of the machine stands.
    EXPECT_FALSE(IsPresent("gone"));
    // The camera is still described in the machine, so opening it says that it is not connected.
    EXPECT_EQ(Open("gone", again), HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED));
    EXPECT_TRUE(IsPresent("sim"));
    // Null brings back the system's kernel, so later tests do not run against this camera.
    V4l2::Detail::UseKernel(nullptr);
}

TEST(V4l2Devices, AFormatTheFileListsButTheDeviceRefusesFailsTheStart)
{
    Vorlane::Testing::TempRoot root;
    auto c = TypicalCamera();
    // The node still lists its formats but refuses to be set to them, so the fault shows only when
    // streaming starts.
    c->refuseFormat = true;
    V4l2::Detail::UseKernel(c);
    ASSERT_EQ(Devices::Test::UseMachine(R"xml(<devices version="1">
  <usb id="listed" vid="046d" pid="0826">
    <video mi="00" name="Listed Camera">
      <format subtype="YUY2" size="640x480" fps="30"/>
      <picture type="v4l2" device="/dev/video7"/>
    </video>
  </usb>
</devices>)xml"),
              "");
    // The file's formats, not the node's.
    ASSERT_EQ(CurrentMachine().Find("listed")->functions[0].videoFormats.size(), 1u);
    DeviceHandlePtr handle;
    // Opening a handle does not set a format, so it succeeds even on this device.
    ASSERT_EQ(Open("listed", handle), S_OK);
    Collector sink;
    std::unique_ptr<VideoProducer> producer;
    // The code of the capture layer reaches the caller of Start unchanged, and no producer is left
    // behind.
    EXPECT_EQ(VideoProducer::Start(handle, Format("YUY2", 640, 480, 30), &sink, producer), V4l2::kLyingDevice);
    EXPECT_FALSE(producer);
    // A format outside the file's list is refused before the device is asked.
    EXPECT_EQ(VideoProducer::Start(handle, Format("YUY2", 1280, 720, 30), &sink, producer), E_INVALIDARG);
    V4l2::Detail::UseKernel(nullptr);
}

} // namespace
