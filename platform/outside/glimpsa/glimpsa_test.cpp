/*
 * Tests a preview that draws video samples into a window owned by another thread. The usual path
 * is to create the preview on the user-interface thread, hand it samples and media types from the
 * test's or a reader's thread, wait until the window's thread is idle and compare rendered pixels.
 * The samples come from a simulated camera with a manual clock, from pictures built in memory, or
 * from a Direct3D allocator. The later tests hold that thread up, release the preview or destroy
 * the window while frames keep arriving. Media Foundation runs from SetUp to TearDown.
 */
#include "platform/outside/glimpsa/glimpsa_window.h"

#include "platform/outside/glimpsa/glimpsa_test_support.h"

#include "platform/com/object.h"
#include "platform/devices/devices.h"
#include "platform/devices/identities.h"
#include "platform/devices/patterns.h"
#include "platform/devices/testing/devices_test_api.h"
#include "platform/mf/capture/mfidl.h"
#include "platform/mf/video/dxgi_manager.h"
#include "platform/mmtypes/mf_guids.h"
#include "platform/ui/ui.h"
#include "platform/win32/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>

using namespace GlimpsaTest;
using namespace std::chrono_literals;
using Vorlane::Glimpsa::GlimpsaWindow;

namespace {

// The client size expected of the preview's window. It is 4:3, so a 640x480 picture fills it
// without bars.
constexpr int kWidth = 200;
constexpr int kHeight = 150;

// Waits for the window's thread before rendering, so that work queued there by a preceding
// PreviewSample is done and not missed.
Ui::Test::Image Shown(UiThread& ui)
{
    EXPECT_TRUE(ui.Idle());
    return Ui::Test::RenderWindow(ui.child);
}

std::uint32_t PixelAt(const Ui::Test::Image& image, int x, int y)
{
    // Drops the highest byte, so comparisons look at the colour and not at the alpha value. A
    // position beyond the pixel list throws instead of reading past it.
    return image.pixels.at(static_cast<std::size_t>(y) * image.width + x) & 0xFFFFFF;
}

// The picture's top colour in the window's upper part and its bottom colour
// in the lower part, at each column.
void ExpectTopAndBottom(const Ui::Test::Image& image, const TestPicture& picture, int tolerance,
                        std::initializer_list<int> columns)
{
    // Rows 30 and 120 of 150 lie well away from the middle at row 75, where scaling may blend the
    // two colours.
    for (int x : columns) {
        EXPECT_TRUE(Near(PixelAt(image, x, 30), picture.top, tolerance)) << std::hex << PixelAt(image, x, 30);
        EXPECT_TRUE(Near(PixelAt(image, x, 120), picture.bottom, tolerance)) << std::hex << PixelAt(image, x, 120);
    }
}

// The creation has to run on the thread that owns the windows, so it goes through Invoke; the
// lambda fills a local, which is read after Invoke returns. The result is null when the creation
// is refused.
std::shared_ptr<GlimpsaWindow> CreateOn(UiThread& ui, HWND target, HWND sizeWindow,
                                        Vorlane::MFUtils::IDXGIDeviceSettings* settings = nullptr)
{
    std::shared_ptr<GlimpsaWindow> preview;
    ui.Invoke([&] { preview = GlimpsaWindow::CreateInstance(target, sizeWindow, settings); });
    return preview;
}

class GlimpsaTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running.
    void SetUp() override { ASSERT_EQ(S_OK, MFStartup(MF_VERSION)); }
    void TearDown() override
    {
        // The preview goes before the thread whose window it draws on, and both go before Media
        // Foundation is shut down.
        preview.reset();
        host.reset();
        MFShutdown();
    }
    // The user-interface thread with a preview of its child window.
    void Open()
    {
        host = std::make_unique<UiThread>();
        preview = CreateOn(*host, host->child, host->child);
        ASSERT_TRUE(preview);
    }

    std::unique_ptr<UiThread> host;
    std::shared_ptr<GlimpsaWindow> preview;
};

// --- the camera ----------------------------------------------------------------

const char* kMachine = R"xml(<devices version="1">
  <usb id="cam" vid="f0f0" pid="0001" serial="5a1b">
    <video mi="00" name="Test Camera" picture="grid">
      <format subtype="YUY2" size="640x480" fps="15"/>
      <format subtype="NV12" size="640x480" fps="15"/>
      <format subtype="RGB32" size="640x480" fps="15"/>
      <format subtype="NV12" size="640x360" fps="15"/>
    </video>
  </usb>
</devices>)xml";

// Hands every sample of the reader to the preview on the reader's thread.
class PreviewFeeder : public Com::UnknownImpl, public IMFSourceReaderCallback {
public:
    explicit PreviewFeeder(IUnknown* outer) : UnknownImpl(outer) {}

    HRESULT STDMETHODCALLTYPE OnReadSample(HRESULT status, DWORD, DWORD, LONGLONG, IMFSample* sample) override
    {
        // Reads the atomic pointer once, so the test for null and the call below use the same
        // value even if the test clears it in between.
        GlimpsaWindow* shown = preview;
        if (SUCCEEDED(status) && sample && shown) {
            shown->PreviewSample(sample, type);
            // The lock is taken after the frame was handed over. A count of 1 therefore means that
            // the preview already has the frame, and a slow preview does not hold up a thread
            // asking for the count.
            std::lock_guard lock(m_lock);
            ++delivered;
            threads.push_back(std::this_thread::get_id());
        }
        // Wakes the waiter for failed reads as well; its condition decides whether that was
        // enough. No further sample is asked for here, so one ReadSample gives one callback.
        m_changed.notify_all();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnFlush(DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnEvent(DWORD, IMFMediaEvent*) override { return S_OK; }

    int Delivered()
    {
        std::lock_guard lock(m_lock);
        return delivered;
    }
    bool WaitDelivered(int count)
    {
        std::unique_lock lock(m_lock);
        // The condition is tested before waiting too, so a frame that came earlier is not missed.
        // After 5 seconds without enough frames the result is false.
        return m_changed.wait_for(lock, 5s, [&] { return delivered >= count; });
    }

    // Set by the test's thread and read on the reader's. The pointer owns nothing, so the test
    // must clear it before the preview goes.
    std::atomic<GlimpsaWindow*> preview{nullptr};
    // Filled before the first ReadSample and not changed afterwards, which is why it is read
    // without the lock.
    CComPtr<IMFMediaType> type;
    int delivered = 0;
    std::vector<std::thread::id> threads;

protected:
    void* FindInterface(REFIID iid) override
    {
        // The empty entry ends the table. The reader has to find the callback interface through
        // it.
        static constexpr Com::InterfaceEntry table[] = {COM_INTERFACE_ENTRY(PreviewFeeder, IMFSourceReaderCallback),
                                                        {}};
        return Com::FindInTable(this, table, iid);
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
};

CComPtr<IMFMediaSource> OpenCamera()
{
    // "cam" is the id in kMachine, so that machine must be in use before this is called. Its first
    // function is the video one.
    const Devices::Device* device = Devices::CurrentMachine().Find("cam");
    const std::wstring link = Devices::MediaFoundationLink(*device, device->functions.at(0));
    CComPtr<IMFAttributes> attributes;
    // Both attributes are needed: the first says that the source is a video capture device, the
    // second which one. The 2 is just the initial room.
    MFCreateAttributes(&attributes, 2);
    attributes->SetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE, MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID);
    attributes->SetString(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK, link.c_str());
    CComPtr<IMFMediaSource> source;
    EXPECT_EQ(S_OK, MFCreateDeviceSource(attributes, &source));
    return source;
}

// The camera's native type of that subtype and size.
CComPtr<IMFMediaType> NativeType(IMFSourceReader* reader, REFGUID subtype, UINT32 width, UINT32 height)
{
    // The loop has no upper bound of its own: it ends when the reader refuses an index past its
    // last type, and the result is then empty.
    for (DWORD index = 0;; ++index) {
        CComPtr<IMFMediaType> type;
        if (FAILED(reader->GetNativeMediaType(0, index, &type)))
            return {};
        GUID found{};
        UINT32 w = 0, h = 0;
        type->GetGUID(MF_MT_SUBTYPE, &found);
        MFGetAttributeSize(type, MF_MT_FRAME_SIZE, &w, &h);
        if (IsEqualGUID(found, subtype) && w == width && h == height)
            return type;
    }
}

TEST_F(GlimpsaTest, CameraFramesAreScaledIntoTheWindowKeepingTheirShape)
{
    // The call returns an error text, so an empty string means that the machine was accepted.
    ASSERT_EQ("", Devices::Test::UseMachine(kMachine));
    // Time stands still until the test advances it, so frames do not depend on how fast the test
    // runs.
    Devices::Test::UseManualClock();
    Open();
    UiThread& ui = *host;

    struct Case {
        const char* what;
        GUID subtype;
        UINT32 width, height;
    };
    const Case cases[] = {
        {"YUY2 640x480", MFVideoFormat_YUY2, 640, 480},
        {"NV12 640x480", MFVideoFormat_NV12, 640, 480},
        {"RGB32 640x480", MFVideoFormat_RGB32, 640, 480},
        {"NV12 640x360, with bars", MFVideoFormat_NV12, 640, 360},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CComPtr<IMFMediaSource> camera = OpenCamera();
        ASSERT_TRUE(camera);
        IMFSourceReaderCallback* made = nullptr;
        ASSERT_EQ(S_OK, Com::CreateInstance<PreviewFeeder>(&made));
        CComPtr<PreviewFeeder> feeder;
        // Attach takes over the reference that CreateInstance gave, without adding another; a
        // plain assignment would leave one too many.
        feeder.Attach(static_cast<PreviewFeeder*>(made));
        CComPtr<IMFAttributes> attributes;
        MFCreateAttributes(&attributes, 1);
        // With a callback set the reader works asynchronously, and that is why ReadSample below is
        // given null for all its results.
        attributes->SetUnknown(MF_SOURCE_READER_ASYNC_CALLBACK, static_cast<IMFSourceReaderCallback*>(feeder.p));
        CComPtr<IMFSourceReader> reader;
        ASSERT_EQ(S_OK, MFCreateSourceReaderFromMediaSource(camera, attributes, &reader));
        CComPtr<IMFMediaType> type = NativeType(reader, c.subtype, c.width, c.height);
        ASSERT_TRUE(type);
        ASSERT_EQ(S_OK, reader->SetCurrentMediaType(0, nullptr, type));
        // Must come before ReadSample: the callback passes this type on with the sample.
        ASSERT_EQ(S_OK, reader->GetCurrentMediaType(0, &feeder->type));
        feeder->preview = preview.get();

        ASSERT_EQ(S_OK, reader->ReadSample(0, 0, nullptr, nullptr, nullptr, nullptr));
        // At 15 frames a second a frame takes about 66.7 ms, so a step of 70 ms passes at least
        // one frame time. The loop ends with the first delivery or after 20 steps.
        for (int step = 0; step < 20 && !feeder->Delivered(); ++step) {
            Devices::Test::Advance(70ms);
            MediaFoundation::CaptureTest::WaitReaderIdle(reader, 5000);
        }
        ASSERT_TRUE(feeder->WaitDelivered(1));
        // Shows that the preview was really fed from another thread and not from the one running
        // the test.
        EXPECT_NE(std::this_thread::get_id(), feeder->threads.at(0));
        // Only an idle reader has no callback under way, so the raw pointer can be cleared and the
        // reader released afterwards.
        ASSERT_TRUE(MediaFoundation::CaptureTest::WaitReaderIdle(reader, 5000));
        feeder->preview = nullptr;
        reader.Release();
        camera->Shutdown();

        const Ui::Test::Image image = Shown(ui);
        ASSERT_EQ(kWidth, image.width);
        ASSERT_EQ(kHeight, image.height);
        // The picture's place: the whole width, its height by its shape, centred.
        const int fitHeight = static_cast<int>(std::lround(double(c.height) * kWidth / c.width));
        const int top = (kHeight - fitHeight) / 2;
        const double scale = double(c.width) / kWidth;
        int checked = 0;
        // Samples every seventh row and column, keeping 2 pixels away from the picture's edges,
        // where it may blend with the bars.
        for (int ty = top + 2; ty < top + fitHeight - 2; ty += 7) {
            for (int tx = 2; tx < kWidth - 2; tx += 7) {
                // Maps pixel centres onto pixel centres, hence the two halves. With a scale of
                // 3.2, column 100 gives 100.5 * 3.2 - 0.5 = 321.1, so source column 321 is
                // expected there.
                const double sx = (tx + 0.5) * scale - 0.5;
                const double sy = (ty - top + 0.5) * scale - 0.5;
                // Away from the frame stamp and from where the grid's codes wrap.
                if ((sx < 56 && sy < 40) || std::fmod(sx + 6, 256) < 12 || std::fmod(sy + 6, 256) < 12)
                    continue;
                // The skipped places lie within 6 source pixels of a multiple of 256, such as sx
                // from 250 up to 262, where neighbouring colours jump and scaling would mix them.
                const std::uint32_t expected = Devices::GridColor(int(std::lround(sx)), int(std::lround(sy)));
                EXPECT_TRUE(Near(PixelAt(image, tx, ty), RgbOf(expected), 3))
                    << "at " << tx << "," << ty << ": " << std::hex << PixelAt(image, tx, ty) << " for " << expected;
                ++checked;
            }
        }
        // Guards against a loop that skips nearly everything and so passes without a check. A full
        // picture offers 21 rows of 28 columns, 588 points, before the skips.
        EXPECT_GT(checked, 200);
        // Black bars above and below a wider picture.
        for (int ty = 0; ty < top; ++ty) {
            // Runs only for the 16:9 case: rows 0 to 17 and, mirrored, 149 down to 132. The 4:3
            // cases have top 0 and no bars.
            EXPECT_EQ(0u, PixelAt(image, 100, ty)) << ty;
            EXPECT_EQ(0u, PixelAt(image, 100, kHeight - 1 - ty)) << ty;
        }
    }
}

// --- formats, strides and sizes ------------------------------------------------

TEST_F(GlimpsaTest, EachFormatAndStrideIsDrawnTheRightWayUp)
{
    Open();
    UiThread& ui = *host;
    struct Case {
        const char* what;
        TestPicture picture;
        int tolerance;
    };
    // A negative stride is Media Foundation's mark for rows stored from the bottom up, so the
    // bottom-up cases set the flag together with a stride below zero.
    auto picture = [](GUID subtype, UINT32 width, int pitch, std::optional<INT32> stride, bool bottomUp) {
        TestPicture s;
        s.subtype = subtype;
        s.width = width;
        s.pitch = pitch;
        s.strideAttribute = stride;
        s.bottomUp = bottomUp;
        return s;
    };
    // The padded rows are longer than their pixels need: 64 pixels of YUY2 take 128 bytes and get
    // 160, of RGB32 256 and get 300. RGB24 with 62 pixels takes 186 bytes, padded to 188. The YUV
    // cases get a wider tolerance for the rounding of the colour conversion.
    const Case cases[] = {
        {"YUY2", picture(MFVideoFormat_YUY2, 64, 0, std::nullopt, false), 4},
        {"YUY2 with padded rows", picture(MFVideoFormat_YUY2, 64, 160, 160, false), 4},
        {"NV12", picture(MFVideoFormat_NV12, 64, 0, std::nullopt, false), 4},
        {"NV12 with padded rows", picture(MFVideoFormat_NV12, 64, 96, 96, false), 4},
        {"I420", picture(MFVideoFormat_I420, 64, 0, std::nullopt, false), 4},
        {"I420 with padded rows", picture(MFVideoFormat_I420, 64, 80, 80, false), 4},
        {"RGB24 of a width padded to 4 bytes", picture(MFVideoFormat_RGB24, 62, 0, std::nullopt, false), 1},
        {"RGB24 bottom-up", picture(MFVideoFormat_RGB24, 64, 192, -192, true), 1},
        {"RGB32", picture(MFVideoFormat_RGB32, 64, 0, std::nullopt, false), 1},
        {"RGB32 bottom-up", picture(MFVideoFormat_RGB32, 64, 256, -256, true), 1},
        {"RGB32 with padded rows", picture(MFVideoFormat_RGB32, 64, 300, 300, false), 1},
        {"ARGB32 shown opaque", picture(MFVideoFormat_ARGB32, 64, 0, 256, false), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        preview->PreviewSample(MakeSample(c.picture), MakeType(c.picture));
        const Ui::Test::Image image = Shown(ui);
        ASSERT_EQ(kWidth, image.width);
        // The columns lie near both edges and in the middle, so a picture that covers only part of
        // the width is noticed.
        ExpectTopAndBottom(image, c.picture, c.tolerance, {5, 100, 194});
        // The next case starts from black.
        TestPicture black = c.picture;
        // Without the black frame a case that draws nothing would keep the colours of the case
        // before it and pass.
        black.top = black.bottom = {0, 0, 0};
        preview->PreviewSample(MakeSample(black), MakeType(black));
    }
}

TEST_F(GlimpsaTest, BlackBeforeTheFirstFrameThenEachFrameFillsTheCurrentSize)
{
    Open();
    UiThread& ui = *host;
    Ui::Test::Image image = Shown(ui);
    ASSERT_EQ(kWidth, image.width);
    // Before any frame the whole window must be black, not the window's own background.
    EXPECT_EQ(0, Ui::Test::CountDifferentPixels(image, Ui::Test::Image{kWidth, kHeight,
                                                                         std::vector<std::uint32_t>(kWidth * kHeight, 0)}));

    TestPicture picture;
    picture.subtype = MFVideoFormat_RGB32;
    preview->PreviewSample(MakeSample(picture), MakeType(picture));
    image = Shown(ui);
    // The outermost corners already carry the picture, so it fills the window without a border.
    EXPECT_TRUE(Near(PixelAt(image, 0, 0), picture.top, 1));
    EXPECT_TRUE(Near(PixelAt(image, kWidth - 1, kHeight - 1), picture.bottom, 1));

    // Wider and lower: the 4:3 picture now has bars left and right.
    ui.Invoke([&] { SetWindowPos(ui.child, nullptr, 0, 0, 300, 100, SWP_NOMOVE | SWP_NOZORDER); });
    preview->PreviewSample(MakeSample(picture), MakeType(picture));
    image = Shown(ui);
    ASSERT_EQ(300, image.width);
    ASSERT_EQ(100, image.height);
    // At 100 rows the 4:3 picture is 133 columns wide and left is 83, so it covers columns 83 to
    // 215. Columns 81 and 217 must be black, 85 and 213 coloured.
    const int fitWidth = 133, left = (300 - fitWidth) / 2;
    EXPECT_EQ(0u, PixelAt(image, left - 2, 50));
    EXPECT_EQ(0u, PixelAt(image, left + fitWidth + 1, 50));
    EXPECT_TRUE(Near(PixelAt(image, left + 2, 2), picture.top, 1));
    EXPECT_TRUE(Near(PixelAt(image, left + fitWidth - 3, 97), picture.bottom, 1));

    // The size comes from the size window, not the target.
    std::shared_ptr<GlimpsaWindow> sized = CreateOn(ui, ui.child, ui.parent);
    ASSERT_TRUE(sized);
    // Gives up the first preview of the same window, so what is drawn from here on comes from the
    // new one.
    preview.reset();
    sized->PreviewSample(MakeSample(picture), MakeType(picture));
    image = Shown(ui);
    ASSERT_EQ(300, image.width);
    // 400 x 300 shrunk into 300 x 100 as the window stretches the picture.
    EXPECT_TRUE(Near(PixelAt(image, 150, 20), picture.top, 1));
}

TEST_F(GlimpsaTest, MalformedSamplesAreDroppedAndTheLastFrameStays)
{
    Open();
    UiThread& ui = *host;
    TestPicture good;
    good.subtype = MFVideoFormat_RGB32;
    good.top = good.bottom = {200, 40, 10};
    preview->PreviewSample(MakeSample(good), MakeType(good));
    // The reference for the cases below: each must leave exactly these pixels.
    const Ui::Test::Image before = Shown(ui);
    ASSERT_TRUE(Near(PixelAt(before, 100, 75), good.top, 1));

    TestPicture bad = good;
    // Green, so a malformed sample that is drawn after all cannot look like the reddish frame
    // before it.
    bad.top = bad.bottom = {0, 255, 0};
    DWORD size = 0;
    // Also reports the picture's size in bytes, from which the short sample below is made.
    CComPtr<IMFSample> full = MakeSample(bad, &size);

    CComPtr<IMFSample> empty;
    MFCreateSample(&empty);
    CComPtr<IMFSample> shortSample = MakeSample(bad);
    {
        CComPtr<IMFMediaBuffer> buffer;
        shortSample->GetBufferByIndex(0, &buffer);
        buffer->SetCurrentLength(size - 1);
    }
    // Starts from a valid type and changes one attribute, so each case fails for a single reason.
    auto typeWith = [&](std::function<void(IMFMediaType*)> change) {
        CComPtr<IMFMediaType> type = MakeType(bad);
        change(type);
        return type;
    };
    struct Case {
        const char* what;
        IMFSample* sample;
        CComPtr<IMFMediaType> type;
    };
    // A row of 64 RGB32 pixels takes 256 bytes. A stride of 252 cannot hold it, 260 would read
    // past the end of the last rows, and 49 rows need 256 bytes more than the buffer has.
    const Case cases[] = {
        {"no sample", nullptr, MakeType(bad)},
        {"no media type", full, nullptr},
        {"no buffer", empty, MakeType(bad)},
        {"one byte short", shortSample, MakeType(bad)},
        {"a stride longer than the buffer allows", full, typeWith([](IMFMediaType* t) { t->SetUINT32(MF_MT_DEFAULT_STRIDE, 260); })},
        {"a stride shorter than a row", full, typeWith([](IMFMediaType* t) { t->SetUINT32(MF_MT_DEFAULT_STRIDE, 252); })},
        {"a width of 0", full, typeWith([](IMFMediaType* t) { MFSetAttributeSize(t, MF_MT_FRAME_SIZE, 0, 48); })},
        {"a height above 16384", full, typeWith([](IMFMediaType* t) { MFSetAttributeSize(t, MF_MT_FRAME_SIZE, 1, 16385); })},
        {"no frame size", full, typeWith([](IMFMediaType* t) { t->DeleteItem(MF_MT_FRAME_SIZE); })},
        {"no subtype", full, typeWith([](IMFMediaType* t) { t->DeleteItem(MF_MT_SUBTYPE); })},
        {"a compressed subtype", full, typeWith([](IMFMediaType* t) { t->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_H264); })},
        {"a bigger size than the bytes", full, typeWith([](IMFMediaType* t) { MFSetAttributeSize(t, MF_MT_FRAME_SIZE, 64, 49); })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Also called with a null sample and a null type, which must be ignored like the other
        // cases.
        preview->PreviewSample(c.sample, c.type);
        const Ui::Test::Image after = Shown(ui);
        EXPECT_EQ(0, Ui::Test::CountDifferentPixels(before, after));
    }
    // The same bytes with their own type still show.
    preview->PreviewSample(full, MakeType(bad));
    // Shows that the preview was still drawing, so the unchanged pictures above come from refused
    // samples.
    EXPECT_TRUE(Near(PixelAt(Shown(ui), 100, 75), bad.top, 1));
}

// A picture buffer's own pitch wins over the type's stride, which here is wrong
// in sign or size (read by it, each picture would be flipped or refused).
TEST_F(GlimpsaTest, APictureBuffersPaddedPitchIsHonoured)
{
    Open();
    UiThread& ui = *host;
    // Sets no pitch: the buffer made by MakePictureSample has its own, and the stride given here
    // goes into the media type alone.
    auto picture = [](GUID subtype, UINT32 width, std::optional<INT32> stride, bool bottomUp) {
        TestPicture s;
        s.subtype = subtype;
        s.width = width;
        s.strideAttribute = stride;
        s.bottomUp = bottomUp;
        return s;
    };
    struct Case {
        const char* what;
        TestPicture picture;
        int tolerance;
    };
    // Here the stride contradicts the buffer on purpose. RGB24 gets +188 for rows stored
    // bottom-up, RGB32 gets -248 (62 * 4) for rows stored top-down, and the YUV types claim longer
    // rows than 60 pixels need.
    const Case cases[] = {
        {"RGB24 bottom-up, typed top-down", picture(MFVideoFormat_RGB24, 62, 188, true), 1},
        {"RGB32 top-down, typed bottom-up", picture(MFVideoFormat_RGB32, 62, -248, false), 1},
        {"YUY2 typed with a longer stride", picture(MFVideoFormat_YUY2, 60, 256, false), 4},
        {"NV12 typed with a longer stride", picture(MFVideoFormat_NV12, 60, 96, false), 4},
        {"I420 typed with a longer stride", picture(MFVideoFormat_I420, 60, 128, false), 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CComPtr<IMFSample> sample = MakePictureSample(c.picture);
        ASSERT_TRUE(sample);
        preview->PreviewSample(sample, MakeType(c.picture));
        const Ui::Test::Image image = Shown(ui);
        // A picture of 60 x 48 grows to 150 rows and 187.5 columns, which leaves bars of about 6
        // columns at each side; 10 and 189 lie inside the picture.
        ExpectTopAndBottom(image, c.picture, c.tolerance, {10, 100, 189}); // between the bars of 60 columns
        TestPicture black = c.picture;
        black.top = black.bottom = {0, 0, 0};
        preview->PreviewSample(MakePictureSample(black), MakeType(black));
    }

    // A type with more rows than the buffer holds is dropped, bottom-up or not.
    TestPicture good = picture(MFVideoFormat_RGB32, 64, std::nullopt, false);
    // A good RGB32 frame is shown first, so the refused RGB24 samples have something to leave
    // untouched.
    preview->PreviewSample(MakePictureSample(good), MakeType(good));
    const Ui::Test::Image before = Shown(ui);
    ASSERT_TRUE(Near(PixelAt(before, 100, 30), good.top, 1));
    for (bool bottomUp : {false, true}) {
        SCOPED_TRACE(bottomUp ? "bottom-up" : "top-down");
        TestPicture taller = picture(MFVideoFormat_RGB24, 64, std::nullopt, bottomUp);
        taller.top = taller.bottom = {0, 255, 0};
        CComPtr<IMFMediaType> type = MakeType(taller);
        // Changes the type only, after it was made: it now claims 49 rows, one more than the
        // picture buffer has.
        MFSetAttributeSize(type, MF_MT_FRAME_SIZE, 64, 49);
        preview->PreviewSample(MakePictureSample(taller), type);
        EXPECT_EQ(0, Ui::Test::CountDifferentPixels(before, Shown(ui)));
    }
}

TEST_F(GlimpsaTest, AllocatorSamplesAreReadFromHostMemory)
{
    Open();
    UiThread& ui = *host;
    CComPtr<ID3D11Device> device;
    ASSERT_EQ(S_OK, D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                                      &device, nullptr, nullptr));
    UINT token = 0;
    CComPtr<IMFDXGIDeviceManager> manager;
    ASSERT_EQ(S_OK, MFCreateDXGIDeviceManager(&token, &manager));
    // The token from the manager's creation is needed to give it the device. The allocator gets
    // the manager before it is initialized, so that its samples are textures of this device.
    ASSERT_EQ(S_OK, manager->ResetDevice(device, token));
    CComPtr<IMFVideoSampleAllocatorEx> allocator;
    ASSERT_EQ(S_OK, MFCreateVideoSampleAllocatorEx(IID_PPV_ARGS(&allocator)));
    ASSERT_EQ(S_OK, allocator->SetDirectXManager(manager));
    TestPicture picture;
    picture.subtype = MFVideoFormat_NV12;
    picture.top = {20, 200, 40};
    CComPtr<IMFMediaType> type = MakeType(picture);
    // One sample to begin with and at most two.
    ASSERT_EQ(S_OK, allocator->InitializeSampleAllocatorEx(1, 2, nullptr, type));
    CComPtr<IMFSample> sample;
    ASSERT_EQ(S_OK, allocator->AllocateSample(&sample));

    // The picture's bytes, copied into the texture's buffer.
    CComPtr<IMFMediaBuffer> source, texture;
    MakeSample(picture)->GetBufferByIndex(0, &source);
    ASSERT_EQ(S_OK, sample->GetBufferByIndex(0, &texture));
    CComPtr<IMFDXGIBuffer> marker;
    // Makes sure that the buffer is a texture's; with an ordinary memory buffer the test would
    // pass without testing its subject.
    ASSERT_EQ(S_OK, texture->QueryInterface(IID_PPV_ARGS(&marker)));
    BYTE *from = nullptr, *to = nullptr;
    DWORD length = 0, room = 0;
    source->Lock(&from, nullptr, &length);
    texture->Lock(&to, &room, nullptr);
    // The room is the buffer's full size, so the copy below cannot run past its end.
    ASSERT_GE(room, length);
    std::memcpy(to, from, length);
    texture->Unlock();
    source->Unlock();
    // Writing through the pointer does not change the buffer's length, so the number of valid
    // bytes is set by hand.
    ASSERT_EQ(S_OK, texture->SetCurrentLength(length));

    preview->PreviewSample(sample, type);
    const Ui::Test::Image image = Shown(ui);
    EXPECT_TRUE(Near(PixelAt(image, 100, 30), picture.top, 4)) << std::hex << PixelAt(image, 100, 30);
    EXPECT_TRUE(Near(PixelAt(image, 100, 120), picture.bottom, 4)) << std::hex << PixelAt(image, 100, 120);
}

// --- threads and lifetime ------------------------------------------------------

TEST_F(GlimpsaTest, PreviewSampleReturnsWhileTheUiThreadIsBlocked)
{
    Open();
    UiThread& ui = *host;
    // A manual-reset event that starts unsignalled, so the window's thread waits until the test
    // lets it go.
    HANDLE release = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    std::atomic<bool> blocked{false};
    // Must be Post: Invoke would wait for a function that itself waits for this test. The captured
    // locals live until the thread has gone on.
    ui.Post([&] {
        blocked = true;
        WaitForSingleObject(release, INFINITE);
    });
    // The calls may start only once the thread is really held, or they could pass while it is
    // still free.
    while (!blocked)
        std::this_thread::sleep_for(1ms);

    TestPicture picture;
    picture.subtype = MFVideoFormat_NV12;
    // Runs on its own thread so that a call that waits for the window shows as a timeout after 10
    // seconds and not as a test that hangs.
    auto call = std::async(std::launch::async, [&] {
        for (int i = 0; i < 5; ++i)
            preview->PreviewSample(MakeSample(picture), MakeType(picture));
    });
    EXPECT_EQ(std::future_status::ready, call.wait_for(10s));
    // Comes before the second wait: calls that depend on the window's thread could not end
    // otherwise. The check above is not fatal, so this line is reached even when it fails.
    SetEvent(release);
    call.wait();
    EXPECT_TRUE(Near(PixelAt(Shown(ui), 100, 30), picture.top, 4));
    CloseHandle(release);
}

TEST_F(GlimpsaTest, ReleasingOnAnotherThreadWhileFramesArriveIsSafe)
{
    // Does not use Open, since the fixture's preview would keep an object of its own on the window
    // through all rounds.
    host = std::make_unique<UiThread>();
    UiThread& ui = *host;
    TestPicture picture;
    picture.subtype = MFVideoFormat_YUY2;
    CComPtr<IMFSample> sample = MakeSample(picture);
    CComPtr<IMFMediaType> type = MakeType(picture);
    for (int round = 0; round < 10; ++round) {
        // A new object for the same window each round, as a host re-creating it does.
        std::shared_ptr<GlimpsaWindow> made = CreateOn(ui, ui.child, ui.child);
        ASSERT_TRUE(made);
        std::atomic<bool> stop{false};
        // The thread gets its own reference by copy; the lambda is mutable so that it can give it
        // up.
        std::thread feeder([held = made, &stop, &sample, &type]() mutable {
            while (!stop)
                held->PreviewSample(sample, type);
            // The last reference goes on this thread, while the window paints.
            held.reset();
        });
        // Twenty immediate repaints run on the window's thread while the feeder delivers frames
        // and drops its reference. Post lets the test go on meanwhile.
        ui.Post([&] {
            for (int i = 0; i < 20; ++i) {
                InvalidateRect(ui.child, nullptr, FALSE);
                UpdateWindow(ui.child);
            }
        });
        std::this_thread::sleep_for(5ms);
        // The test's reference goes first and the stop comes after it, so the last one is the
        // feeder's and the object ends on that thread.
        made.reset();
        stop = true;
        feeder.join();
    }
    // Released: the window is painted by its own procedure again.
    ASSERT_TRUE(ui.Idle());
    ui.Invoke([&] { InvalidateRect(ui.child, nullptr, TRUE); });
    // This grey is the window's own painting, so no trace of the ten released previews is left in
    // it.
    EXPECT_EQ(0x808080u, PixelAt(Shown(ui), 100, 75));
}

TEST_F(GlimpsaTest, DestroyingTheWindowWhileFramesArriveIsSafe)
{
    Open();
    UiThread& ui = *host;
    TestPicture picture;
    picture.subtype = MFVideoFormat_I420;
    CComPtr<IMFSample> sample = MakeSample(picture);
    CComPtr<IMFMediaType> type = MakeType(picture);
    std::atomic<bool> stop{false};
    std::atomic<int> calls{0};
    std::thread feeder([&] {
        while (!stop) {
            preview->PreviewSample(sample, type);
            ++calls;
        }
    });
    // Five calls prove that the feeder is running, so the window is destroyed in the middle of the
    // stream.
    while (calls < 5)
        std::this_thread::sleep_for(1ms);
    // A window can be destroyed only by the thread that created it.
    ui.Invoke([&] { DestroyWindow(ui.child); });
    // Waits for five more calls after the destruction, which shows that they still return when the
    // window is gone.
    const int atDestroy = calls;
    while (calls < atDestroy + 5)
        std::this_thread::sleep_for(1ms);
    stop = true;
    feeder.join();
    EXPECT_FALSE(IsWindow(ui.child));
    // Gone: the object does nothing, and goes on the test's thread.
    preview->PreviewSample(sample, type);
    preview.reset();
    EXPECT_TRUE(ui.Idle());
}

// Device settings that fail the test when anything asks them.
class UntouchableSettings : public Vorlane::MFUtils::IDXGIDeviceSettings {
public:
    HRESULT GetDXGIDeviceManager(IMFDXGIDeviceManager**) override
    {
        // Records the failure without leaving the method, so a result still has to be returned.
        ADD_FAILURE() << "the device manager was asked for";
        return E_FAIL;
    }
    HRESULT GetD3D11Device(ID3D11Device**) override
    {
        ADD_FAILURE() << "the device was asked for";
        return E_FAIL;
    }
};

TEST_F(GlimpsaTest, CreationNeedsLiveWindowsOnTheirOwnThreadAndKeepsNoSettings)
{
    host = std::make_unique<UiThread>();
    UiThread& ui = *host;
    HWND dead = nullptr;
    ui.Invoke([&] {
        // Made and destroyed at once to get a handle that is not null but no longer names a
        // window.
        dead = CreateWindowEx(0, L"GlimpsaTestHost", L"", WS_CHILD, 0, 0, 10, 10, ui.parent, nullptr, nullptr,
                              nullptr);
        DestroyWindow(dead);
    });
    struct Case {
        const char* what;
        HWND target, sizeWindow;
    };
    const Case cases[] = {
        {"no target", nullptr, ui.child},
        {"no size window", ui.child, nullptr},
        {"a dead target", dead, ui.child},
        {"a dead size window", ui.child, dead},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // CreateOn runs on the right thread, so the refusal comes from the handles and not from
        // the caller.
        EXPECT_FALSE(CreateOn(ui, c.target, c.sizeWindow));
    }
    // Off the window's thread.
    EXPECT_FALSE(GlimpsaWindow::CreateInstance(ui.child, ui.child, nullptr));

    auto settings = std::make_unique<UntouchableSettings>();
    // The settings are passed in but must not be asked for a device, neither now nor while the
    // frame below is drawn.
    preview = CreateOn(ui, ui.child, ui.child, settings.get());
    ASSERT_TRUE(preview);
    settings.reset(); // its owner may go first
    TestPicture picture;
    picture.subtype = MFVideoFormat_RGB24;
    preview->PreviewSample(MakeSample(picture), MakeType(picture));
    // The settings are gone by now, so a preview that had kept and used their pointer would touch
    // a deleted object here.
    EXPECT_TRUE(Near(PixelAt(Shown(ui), 100, 120), picture.bottom, 1));
}

} // namespace
