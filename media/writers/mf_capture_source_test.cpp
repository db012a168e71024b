// The Media Foundation capture source on simulated cameras: whether a
// processor is needed and what type the sampler then receives, the pictures
// it turns and mirrors, the strides and sizes of output types, and what a
// sample the processor cannot answer does.

#include "media/writers/mf_capture_source.h"

#include "media/capture/capture_graph_test_fixture.h"

#include "media/mfutils/mf_utils.h"

#include "platform/com/object.h"
#include "platform/mf/video_formats.h"
#include "platform/win32/system_info.h"

#include <cstring>

namespace {

using namespace CaptureGraphTest;

// The tests find these devices by name and SetBusy finds them by id, so both must match what the
// tests pass. RGB32 is listed twice, at 320x240 and 48x48, and DeviceType tells the two apart by
// width. The square one lets a quarter turn keep the frame size, so turned pictures can be
// compared pixel by pixel.
const char* kMachine = R"xml(<devices version="1">
  <usb id="cam" vid="f0d0" pid="0001" serial="01">
    <video mi="00" name="Test Camera" picture="grid">
      <format subtype="NV12" size="320x240" fps="15"/>
      <format subtype="RGB32" size="320x240" fps="15"/>
      <format subtype="RGB24" size="320x240" fps="15"/>
      <format subtype="RGB32" size="48x48" fps="15"/>
      <format subtype="MJPG" size="320x240" fps="15"/>
    </video>
  </usb>
  <usb id="busy" vid="f0d0" pid="0002" serial="02">
    <video mi="00" name="Busy Camera" picture="grid">
      <format subtype="YUY2" size="320x240" fps="15"/>
    </video>
  </usb>
  <usb id="mic" vid="f0d0" pid="0003" serial="03">
    <audio mi="00" name="USB Microphone" formats="44100/2/16" signal="tone 440 -12"/>
  </usb>
</devices>)xml";

// A camera configuration over one of the device's own types.
class FakeCamera : public ICameraConfig {
public:
    FakeCamera(const DunveyDsUtils::CSystemDevice& device, IMFMediaType* type, int rotateFlip)
        : device(device), type(type), rotateFlip(rotateFlip)
    {
    }
    // The copy shares the media type object through its CComPtr but has its own rotateFlip, so a
    // change on one configuration does not reach the other.
    ICameraConfig* Clone() const override { return new FakeCamera(*this); }
    void SetDXGIDeviceManager(IUnknown*) override {}
    const DunveyDsUtils::CSystemDevice* GetDevice() const override { return &device; }
    // Matches the fps="15" of every video format in kMachine; the expected bit rates are worked
    // out from it.
    bool GetFrameRate(float* fps, bool) const override
    {
        *fps = 15;
        return true;
    }
    bool GetFrameSize(int* width, int* height, bool) const override
    {
        UINT32 w = 0, h = 0;
        MFGetAttributeSize(type, MF_MT_FRAME_SIZE, &w, &h);
        *width = static_cast<int>(w);
        *height = static_cast<int>(h);
        return true;
    }
    // The temporary CComPtr adds a reference and Detach passes it on, so the caller owns one
    // reference and the camera keeps its own.
    HRESULT GetMFMediaType(IMFMediaType** out, bool) const override
    {
        *out = CComPtr<IMFMediaType>(type).Detach();
        return S_OK;
    }
    bool GetMediaType(CMediaType*, bool) const override { return false; }
    int GetRotateFlip() const override { return rotateFlip; }
    bool GetRequestedFrameRate(float*, bool) const override { return false; }
    // A requestedWidth of 0 means that no size was asked for, and the outputs are then left
    // untouched.
    bool GetRequestedFrameSize(int* width, int* height, bool) const override
    {
        if (!requestedWidth)
            return false;
        *width = requestedWidth;
        *height = requestedHeight;
        return true;
    }
    bool IsDvDevice() const override { return false; }
    bool SetDevice(const DunveyDsUtils::CSystemDevice*) override { return false; }
    bool SetRotateFlip(int value) override
    {
        rotateFlip = value;
        return true;
    }

    DunveyDsUtils::CSystemDevice device;
    CComPtr<IMFMediaType> type;
    int rotateFlip;
    int requestedWidth = 0, requestedHeight = 0;
};

// Keeps the bytes of every sample delivered.
class Frames : public IMediaSampleListenerMF {
public:
    // Only OnMediaSample records anything, so a frame handed over as raw bytes would leave taken
    // empty and fail the count checks.
    HRESULT OnMediaSampleData(const BYTE*, DWORD, LONGLONG, LONGLONG, IMFMediaType*, DWORD, INT_PTR) override
    {
        return S_OK;
    }
    HRESULT OnMediaSample(IMFSample* sample, IMFMediaType*, DWORD, INT_PTR) override
    {
        CComPtr<IMFMediaBuffer> buffer;
        // A sample may hold several buffers; this gives one covering all of them, so each entry of
        // taken is a whole frame.
        if (FAILED(sample->ConvertToContiguousBuffer(&buffer)))
            return E_FAIL;
        BYTE* data = nullptr;
        DWORD length = 0;
        buffer->Lock(&data, nullptr, &length);
        // The bytes are copied while the buffer is locked, because the pointer from Lock may not
        // be used after Unlock.
        taken.emplace_back(data, data + length);
        buffer->Unlock();
        LONGLONG time = 0;
        sample->GetSampleTime(&time);
        times.push_back(time);
        return S_OK;
    }
    void ErrorNotification(HRESULT, _ErrSeverityMF) override {}

    std::vector<std::vector<BYTE>> taken;
    std::vector<LONGLONG> times;
};

// Forwards to a processor but never has an output ready.
class StarvedProcessor : public Com::UnknownImpl, public IMFTransform {
public:
    // The wrapper holds its own reference to the real processor, which therefore outlives its
    // replacement in the source's processor field.
    StarvedProcessor(IUnknown* outer, IMFTransform* inner) : UnknownImpl(outer), inner(inner) {}
    HRESULT STDMETHODCALLTYPE GetStreamLimits(DWORD* a, DWORD* b, DWORD* c, DWORD* d) override
    {
        return inner->GetStreamLimits(a, b, c, d);
    }
    HRESULT STDMETHODCALLTYPE GetStreamCount(DWORD* a, DWORD* b) override { return inner->GetStreamCount(a, b); }
    HRESULT STDMETHODCALLTYPE GetStreamIDs(DWORD a, DWORD* b, DWORD c, DWORD* d) override
    {
        return inner->GetStreamIDs(a, b, c, d);
    }
    HRESULT STDMETHODCALLTYPE GetInputStreamInfo(DWORD s, MFT_INPUT_STREAM_INFO* i) override
    {
        return inner->GetInputStreamInfo(s, i);
    }
    HRESULT STDMETHODCALLTYPE GetOutputStreamInfo(DWORD s, MFT_OUTPUT_STREAM_INFO* i) override
    {
        return inner->GetOutputStreamInfo(s, i);
    }
    HRESULT STDMETHODCALLTYPE GetAttributes(IMFAttributes** a) override { return inner->GetAttributes(a); }
    HRESULT STDMETHODCALLTYPE GetInputStreamAttributes(DWORD s, IMFAttributes** a) override
    {
        return inner->GetInputStreamAttributes(s, a);
    }
    HRESULT STDMETHODCALLTYPE GetOutputStreamAttributes(DWORD s, IMFAttributes** a) override
    {
        return inner->GetOutputStreamAttributes(s, a);
    }
    HRESULT STDMETHODCALLTYPE DeleteInputStream(DWORD s) override { return inner->DeleteInputStream(s); }
    HRESULT STDMETHODCALLTYPE AddInputStreams(DWORD c, DWORD* i) override { return inner->AddInputStreams(c, i); }
    HRESULT STDMETHODCALLTYPE GetInputAvailableType(DWORD s, DWORD i, IMFMediaType** t) override
    {
        return inner->GetInputAvailableType(s, i, t);
    }
    HRESULT STDMETHODCALLTYPE GetOutputAvailableType(DWORD s, DWORD i, IMFMediaType** t) override
    {
        return inner->GetOutputAvailableType(s, i, t);
    }
    HRESULT STDMETHODCALLTYPE SetInputType(DWORD s, IMFMediaType* t, DWORD f) override
    {
        return inner->SetInputType(s, t, f);
    }
    HRESULT STDMETHODCALLTYPE SetOutputType(DWORD s, IMFMediaType* t, DWORD f) override
    {
        return inner->SetOutputType(s, t, f);
    }
    HRESULT STDMETHODCALLTYPE GetInputCurrentType(DWORD s, IMFMediaType** t) override
    {
        return inner->GetInputCurrentType(s, t);
    }
    HRESULT STDMETHODCALLTYPE GetOutputCurrentType(DWORD s, IMFMediaType** t) override
    {
        return inner->GetOutputCurrentType(s, t);
    }
    HRESULT STDMETHODCALLTYPE GetInputStatus(DWORD s, DWORD* f) override { return inner->GetInputStatus(s, f); }
    HRESULT STDMETHODCALLTYPE GetOutputStatus(DWORD* f) override { return inner->GetOutputStatus(f); }
    HRESULT STDMETHODCALLTYPE SetOutputBounds(LONGLONG a, LONGLONG b) override { return inner->SetOutputBounds(a, b); }
    HRESULT STDMETHODCALLTYPE ProcessEvent(DWORD s, IMFMediaEvent* e) override { return inner->ProcessEvent(s, e); }
    HRESULT STDMETHODCALLTYPE ProcessMessage(MFT_MESSAGE_TYPE m, ULONG_PTR p) override
    {
        return inner->ProcessMessage(m, p);
    }
    // Input really reaches the wrapped processor, so the sample is checked and accepted as usual
    // and only the output side is simulated.
    HRESULT STDMETHODCALLTYPE ProcessInput(DWORD s, IMFSample* sample, DWORD f) override
    {
        return inner->ProcessInput(s, sample, f);
    }
    // A transform gives this code when it cannot produce a picture yet. ProcessSample has to treat
    // it as success without a delivery, not as a failure.
    HRESULT STDMETHODCALLTYPE ProcessOutput(DWORD, DWORD, MFT_OUTPUT_DATA_BUFFER*, DWORD*) override
    {
        return MF_E_TRANSFORM_NEED_MORE_INPUT;
    }

    CComPtr<IMFTransform> inner;

protected:
    void* FindInterface(REFIID iid) override
    {
        // The empty entry ends the table, so further interfaces have to be added before it.
        static constexpr Com::InterfaceEntry table[] = {COM_INTERFACE_ENTRY(StarvedProcessor, IMFTransform), {}};
        return Com::FindInTable(this, table, iid);
    }
};

// Sets only the major type, subtype, frame size and frame rate. Stride, sample size and bit rate
// are left out on purpose of the caller's checks: whatever a test reads back for them was put
// there afterwards.
CComPtr<IMFMediaType> MakeVideoType(REFGUID subtype, UINT32 width, UINT32 height, UINT32 numerator,
                                    UINT32 denominator)
{
    CComPtr<IMFMediaType> type;
    MFCreateMediaType(&type);
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    type->SetGUID(MF_MT_SUBTYPE, subtype);
    MFSetAttributeSize(type, MF_MT_FRAME_SIZE, width, height);
    MFSetAttributeRatio(type, MF_MT_FRAME_RATE, numerator, denominator);
    return type;
}

// The attribute is stored unsigned although a stride is signed; the cast brings back the negative
// value of a bottom-up picture. A result of 0 means the type has no stride attribute.
LONG Stride(IMFMediaType* type) { return static_cast<LONG>(MFGetAttributeUINT32(type, MF_MT_DEFAULT_STRIDE, 0)); }

// A picture of distinct BGRX pixels as a frame of that stride, and back.
std::vector<std::uint32_t> Distinct(UINT32 n)
{
    std::vector<std::uint32_t> pixels(n * n);
    // Each channel depends on i modulo 256, and since 37 is odd the red values alone differ within
    // any run of 256 pixels; after that the pattern repeats. Pixel 1 has red 37, green 61 and blue
    // 82, which gives 0xFF253D52.
    for (UINT32 i = 0; i < n * n; ++i)
        pixels[i] = 0xFF000000u | ((i * 37u) & 0xFF) << 16 | ((i * 11u + 50) & 0xFF) << 8 | ((i * 73u + 9) & 0xFF);
    return pixels;
}
// Only the sign of the stride counts; rows are packed at n * 4 bytes, which needs no padding for
// 4-byte pixels. With n = 48 and a negative stride, picture row 0 goes to byte 47 * 192 = 9024,
// the last row in memory.
std::vector<BYTE> FrameOf(const std::vector<std::uint32_t>& picture, UINT32 n, LONG stride)
{
    std::vector<BYTE> bytes(picture.size() * 4);
    for (UINT32 y = 0; y < n; ++y)
        std::memcpy(&bytes[(stride < 0 ? n - 1 - y : y) * n * 4], &picture[y * n], n * 4);
    return bytes;
}
// The inverse of FrameOf for the same sign of stride. It reads n * n * 4 bytes without checking,
// so the caller must first make sure that the frame is that long.
std::vector<std::uint32_t> PictureOf(const std::vector<BYTE>& bytes, UINT32 n, LONG stride)
{
    std::vector<std::uint32_t> picture(n * n);
    for (UINT32 y = 0; y < n; ++y)
        std::memcpy(&picture[y * n], &bytes[(stride < 0 ? n - 1 - y : y) * n * 4], n * 4);
    return picture;
}

// Times are in units of 100 ns, so 666667 is one frame at 15 fps (10,000,000 / 15, rounded). The
// helper takes an end time rather than a duration, hence the addition to the start time.
CComPtr<IMFSample> SampleOf(const std::vector<BYTE>& bytes, LONGLONG time)
{
    CComPtr<IMFSample> sample;
    EXPECT_EQ(Vorlane::MFUtils::CreateSampleFromData(false, bytes.data(), static_cast<DWORD>(bytes.size()), time,
                                                     time + 666667, &sample, false),
              S_OK);
    return sample;
}

class CaptureSourceTest : public GraphFixture {
protected:
    void SetUp() override
    {
        // Media Foundation has to be running before any source or media type is made, so it starts
        // ahead of the base fixture and, in TearDown, stops after it.
        ASSERT_EQ(MFStartup(MF_VERSION), S_OK);
        GraphFixture::SetUp();
    }
    void TearDown() override
    {
        // Done here as well as in the tests because a failed ASSERT leaves a test early, and a
        // reported version of 6.1 would otherwise carry over into the next one.
        Win32::ResetReportedWindowsVersion();
        GraphFixture::TearDown();
        MFShutdown();
    }
    std::string MachineText() const override { return kMachine; }

    // The camera's own type of that subtype and width.
    static CComPtr<IMFMediaType> DeviceType(const DunveyDsUtils::CSystemDevice& device, REFGUID subtype, UINT32 width)
    {
        // Opens the device itself to read its list of types, so it has to run while the camera is
        // still free.
        CComPtr<IMFMediaSource> source;
        EXPECT_EQ(DunveyDsUtils::CreateMfDeviceSource(device.m_strDevicePath, true, &source), S_OK);
        CComPtr<IMFMediaTypeHandler> handler;
        DWORD count = 0;
        if (!source || FAILED(DunveyDsUtils::GetFirstStreamTypeHandler(source, &handler)) ||
            FAILED(handler->GetMediaTypeCount(&count)))
            return {};
        CComPtr<IMFMediaType> found;
        // Stops at the first match. The width is compared along with the subtype because a camera
        // may offer the same subtype in several sizes.
        for (DWORD i = 0; i < count && !found; ++i) {
            CComPtr<IMFMediaType> type;
            UINT32 w = 0, h = 0;
            if (SUCCEEDED(handler->GetMediaTypeByIndex(i, &type)) &&
                IsEqualGUID(Vorlane::MFUtils::GetSubtype(type), subtype) &&
                SUCCEEDED(MFGetAttributeSize(type, MF_MT_FRAME_SIZE, &w, &h)) && w == width)
                found = type;
        }
        // Shuts the device down before the test opens it through CMFCaptureSource. The type found
        // is held by its own reference and stays usable.
        source->Shutdown();
        EXPECT_TRUE(found) << "no such type";
        return found;
    }
    std::unique_ptr<FakeCamera> MakeCamera(REFGUID subtype, UINT32 width = 320, int rotateFlip = 0,
                                           const wchar_t* name = L"Test Camera")
    {
        const DunveyDsUtils::CSystemDevice device = Device(name);
        return std::make_unique<FakeCamera>(device, DeviceType(device, subtype, width), rotateFlip);
    }
    // The sampler is given a pointer to frames, a fixture member, which therefore outlives every
    // sampler made within a test body.
    std::unique_ptr<CVideoSamplerMF> SamplerFor(const ICameraConfig& camera, DWORD mask)
    {
        return std::make_unique<CVideoSamplerMF>(&camera, true, mask, std::vector<INT_PTR>{1},
                                                 std::vector<IMediaSampleListenerMF*>{&frames});
    }

    Frames frames;
};

TEST_F(CaptureSourceTest, ChoosesTheProcessorAndTheTypeItsSamplerReceives)
{
    struct Case {
        const char* what;
        GUID subtype;
        DWORD mask;
        int rotateFlip;
        bool manager;
        bool processor;
        GUID output;
        LONG stride;
        UINT32 size;
        UINT32 rotation;
    };
    const UINT32 w = 320, h = 240;
    // In these rows mask 0x11 asks for RGB32, 0x09 for RGB24, and 0x01 keeps the camera's subtype.
    // Without a manager, RGB32 made by the processor is bottom-up and its stride negative; with
    // one it is top-down. A quarter turn leaves the stride at the 320 pixel width. The stride and
    // size columns are compared only in rows that expect a processor.
    const Case cases[] = {
        {"NV12 to RGB32 without a manager", MFVideoFormat_NV12, 0x11, 0, false, true, MFVideoFormat_RGB32,
         -4 * 320, w * h * 4, 0},
        {"NV12 to RGB32 with a manager", MFVideoFormat_NV12, 0x11, 0, true, true, MFVideoFormat_RGB32, 4 * 320,
         w * h * 4, 0},
        {"RGB32 asked as RGB32", MFVideoFormat_RGB32, 0x11, 0, true, false, MFVideoFormat_RGB32, 4 * 320,
         w * h * 4, 0},
        {"RGB24 asked as RGB24", MFVideoFormat_RGB24, 0x09, 0, false, false, MFVideoFormat_RGB24, 3 * 320,
         w * h * 3, 0},
        {"RGB32 turned", MFVideoFormat_RGB32, 0x11, 1, false, true, MFVideoFormat_RGB32, -4 * 320, w * h * 4, 90},
        {"NV12 turned keeps its luma stride", MFVideoFormat_NV12, 0x01, 1, false, true, MFVideoFormat_NV12, 320,
         w * h * 3 / 2, 90},
        {"NV12 as it comes", MFVideoFormat_NV12, 0x01, 0, false, false, MFVideoFormat_NV12, 320, w * h * 3 / 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Whether the source gets a device manager is steered by the reported Windows version:
        // Open is passed none here, and with version 6.1 reported it ends up without one, as the
        // check on deviceManager below shows.
        if (c.manager)
            Win32::ResetReportedWindowsVersion();
        else
            Win32::SetReportedWindowsVersion(6, 1, 7601);
        auto camera = MakeCamera(c.subtype, w, c.rotateFlip);
        auto sampler = SamplerFor(*camera, c.mask);
        // Declared after the camera and the sampler so that it is destroyed first; the source
        // keeps a plain pointer to a sampler it does not own.
        CMFCaptureSource source;
        // Starts as true so that the check below shows Open really wrote false.
        bool took = true;
        ASSERT_TRUE(source.Open(sampler.get(), nullptr, &took));
        EXPECT_FALSE(took) << "the processor takes no device manager";
        EXPECT_EQ(source.deviceManager != nullptr, c.manager);
        ASSERT_TRUE(source.outputType);
        EXPECT_EQ(source.processor != nullptr, c.processor);
        EXPECT_TRUE(IsEqualGUID(Vorlane::MFUtils::GetSubtype(source.outputType), c.output));
        EXPECT_EQ(MFGetAttributeUINT32(source.captureType, MF_MT_VIDEO_ROTATION, 0), c.rotation);
        if (!c.processor) {
            // Without a processor the two fields hold the same object, so a change to one type
            // changes the other. Its stride and sizes are whatever the camera reported, hence no
            // further checks.
            EXPECT_EQ(source.outputType.p, source.captureType.p);
            continue;
        }
        EXPECT_EQ(Stride(source.outputType), c.stride);
        EXPECT_EQ(MFGetAttributeUINT32(source.outputType, MF_MT_SAMPLE_SIZE, 0), c.size);
        // 15 frames of size bytes each: for the turned NV12, 320 * 240 * 3 / 2 = 115200 bytes, so
        // 15 * 115200 * 8 = 13,824,000 bits a second. This holds because none of these rows is
        // padded.
        EXPECT_EQ(MFGetAttributeUINT32(source.outputType, MF_MT_AVG_BITRATE, 0), 15 * c.size * 8);
        EXPECT_EQ(MFGetAttributeUINT32(source.outputType, MF_MT_VIDEO_ROTATION, 0), 0u)
            << "the processor's pictures come out turned";
    }
}

TEST_F(CaptureSourceTest, TurnsAndMirrorsThePicture)
{
    const UINT32 n = 48;
    const std::vector<std::uint32_t> picture = Distinct(n);
    // A clockwise quarter turn: source row y becomes column n - 1 - y. The top left pixel, index
    // 0, moves to index 47, the top right corner.
    auto turned = [&](const std::vector<std::uint32_t>& p) {
        std::vector<std::uint32_t> out(p.size());
        for (UINT32 y = 0; y < n; ++y)
            for (UINT32 x = 0; x < n; ++x)
                out[x * n + (n - 1 - y)] = p[y * n + x];
        return out;
    };
    auto mirrored = [&](const std::vector<std::uint32_t>& p, bool horizontal) {
        std::vector<std::uint32_t> out(p.size());
        for (UINT32 y = 0; y < n; ++y)
            for (UINT32 x = 0; x < n; ++x)
                out[y * n + x] = horizontal ? p[y * n + (n - 1 - x)] : p[(n - 1 - y) * n + x];
        return out;
    };
    struct Case {
        int rotateFlip;
        std::vector<std::uint32_t> expected;
    };
    // Value 1 turns by 90 degrees, 4 swaps left and right, and 6 swaps top and bottom. Value 0
    // needs no processor and checks that the frame passes through unchanged.
    const Case cases[] = {{0, picture}, {1, turned(picture)}, {4, mirrored(picture, true)},
                          {6, mirrored(picture, false)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rotateFlip);
        // frames is shared by all rounds of the loop, and the count of exactly one below depends
        // on starting empty.
        frames.taken.clear();
        auto camera = MakeCamera(MFVideoFormat_RGB32, n, c.rotateFlip);
        auto sampler = SamplerFor(*camera, 0x11);
        CMFCaptureSource source;
        ASSERT_TRUE(source.Open(sampler.get(), nullptr, nullptr));
        EXPECT_EQ(source.processor != nullptr, c.rotateFlip != 0);
        // The input is laid out by the capture type's stride and the result read back by the
        // output type's, as the two may differ in row order. A type without a stride is taken as
        // top-down, 4 * 48 = 192 bytes a row.
        const LONG in = Stride(source.captureType) ? Stride(source.captureType) : 4 * n;
        ASSERT_EQ(source.ProcessSample(SampleOf(FrameOf(picture, n, in), 5000)), S_OK);
        ASSERT_EQ(frames.taken.size(), 1u);
        ASSERT_EQ(frames.taken[0].size(), n * n * 4);
        const LONG out = Stride(source.outputType) ? Stride(source.outputType) : 4 * n;
        EXPECT_EQ(PictureOf(frames.taken[0], n, out), c.expected);
        EXPECT_EQ(source.lastSampleTime, 5000);
        EXPECT_EQ(source.lastSampleDuration, 666667);
    }
}

TEST_F(CaptureSourceTest, AFrameOfTheWrongSizeFailsAndTheNextOneStillComesThrough)
{
    const UINT32 n = 48;
    // The rotation is there to force a processor, since RGB32 asked as RGB32 would otherwise go
    // straight to the sampler.
    auto camera = MakeCamera(MFVideoFormat_RGB32, n, 1);
    auto sampler = SamplerFor(*camera, 0x11);
    CMFCaptureSource source;
    ASSERT_TRUE(source.Open(sampler.get(), nullptr, nullptr));
    ASSERT_TRUE(source.processor);
    const std::vector<BYTE> frame = FrameOf(Distinct(n), n, 4 * n);
    // One pixel short: 9212 bytes instead of 48 * 48 * 4 = 9216. The failure must not leave the
    // processor in a state that makes it refuse the complete frame that follows.
    EXPECT_TRUE(FAILED(source.ProcessSample(SampleOf(std::vector<BYTE>(frame.begin(), frame.end() - 4), 0))));
    EXPECT_TRUE(frames.taken.empty());
    EXPECT_EQ(source.ProcessSample(SampleOf(frame, 666667)), S_OK);
    EXPECT_EQ(frames.taken.size(), 1u);
}

TEST_F(CaptureSourceTest, AProcessorThatNeedsMoreInputDeliversNothing)
{
    auto camera = MakeCamera(MFVideoFormat_NV12, 320, 0);
    auto sampler = SamplerFor(*camera, 0x11);
    CMFCaptureSource source;
    ASSERT_TRUE(source.Open(sampler.get(), nullptr, nullptr));
    ASSERT_TRUE(source.processor);
    IMFTransform* starved = nullptr;
    ASSERT_EQ(Com::CreateInstance<StarvedProcessor>(&starved, source.processor.p), S_OK);
    // Attach takes over the reference from CreateInstance without adding one and releases the
    // source's hold on the real processor, which lives on inside the wrapper.
    source.processor.Attach(starved);
    // NV12 takes 12 bits a pixel, so a full frame is 115200 bytes. The length has to be right for
    // the input to be accepted; the content plays no part.
    const std::vector<BYTE> frame(320 * 240 * 3 / 2, 0x80);
    EXPECT_EQ(source.ProcessSample(SampleOf(frame, 1000)), S_OK);
    EXPECT_TRUE(frames.taken.empty());
    // The sample's time is 1000, so a 0 here shows that the field is updated only on delivery.
    EXPECT_EQ(source.lastSampleTime, 0) << "nothing was delivered";
}

TEST_F(CaptureSourceTest, OpensOnceAndNotABusyCamera)
{
    auto camera = MakeCamera(MFVideoFormat_NV12);
    auto sampler = SamplerFor(*camera, 0x11);
    CMFCaptureSource source;
    ASSERT_TRUE(source.Open(sampler.get(), nullptr, nullptr));
    // The recorded sampler makes the second call fail, and it must do so before touching what the
    // first one set up.
    EXPECT_FALSE(source.Open(sampler.get(), nullptr, nullptr));
    EXPECT_TRUE(source.processor) << "the first opening stays";

    auto busy = MakeCamera(MFVideoFormat_YUY2, 320, 0, L"Busy Camera");
    // Must come after MakeCamera, which opens the device to look up its type and would fail on a
    // busy one.
    ASSERT_EQ(Devices::Test::SetBusy("busy", true), S_OK);
    auto busySampler = SamplerFor(*busy, 0x01);
    CMFCaptureSource other;
    EXPECT_FALSE(other.Open(busySampler.get(), nullptr, nullptr));
    EXPECT_FALSE(other.mediaSource);
}

TEST_F(CaptureSourceTest, ATurnedSubtypeOutsideTheTableHasNoOutputType)
{
    // Mask 0x01 keeps MJPG while the turn calls for a processor, so an output type has to be built
    // for a subtype that bitsPerPixel lacks. That makes Open fail as a whole.
    auto camera = MakeCamera(MFVideoFormat_MJPG, 320, 1);
    auto sampler = SamplerFor(*camera, 0x01);
    CMFCaptureSource source;
    EXPECT_FALSE(source.Open(sampler.get(), nullptr, nullptr));
    EXPECT_FALSE(source.outputType);
    EXPECT_FALSE(source.processor);
    EXPECT_EQ(source.SetStrideAndSizes(MakeVideoType(MFVideoFormat_MJPG, 320, 240, 15, 1)), E_INVALIDARG);
}

TEST_F(CaptureSourceTest, StridesAndSizesComeFromTheStoredLayout)
{
    struct Case {
        const char* what;
        GUID subtype;
        UINT32 width, height, numerator, denominator;
        bool manager;
        LONG stride;
        UINT32 size;
        UINT32 bitRate; // 0: none set
    };
    // Strides and sizes follow the stored rows, while bit rates count visible pixels only. RGB24
    // at 322 wide needs 966 bytes a row, padded to 968: the sample is 968 * 2 = 1936 bytes, yet
    // the bit rate uses 322 * 2 * 24 bits a frame. P010 uses 2 bytes per luma sample, so 1280
    // pixels give 2560. Y41P falls back on its table entry: 320 * 12 / 8 = 480.
    const Case cases[] = {
        {"P010 stores 16-bit luma", MFVideoFormat_P010, 1280, 720, 30, 1, true, 2560, 1280 * 720 * 3,
         30u * 1280 * 720 * 24},
        {"NV12 has its luma stride", MFVideoFormat_NV12, 640, 480, 30, 1, false, 640, 640 * 480 * 3 / 2,
         30u * 640 * 480 * 12},
        {"RGB24 rows are padded and bottom-up", MFVideoFormat_RGB24, 322, 2, 15, 1, false, -968, 968 * 2,
         15u * 322 * 2 * 24},
        {"RGB32 with a manager is top-down", MFVideoFormat_RGB32, 320, 240, 15, 1, true, 1280, 320 * 240 * 4,
         15u * 320 * 240 * 32},
        {"a rate of 0 gives no bit rate", MFVideoFormat_YUY2, 320, 240, 0, 1, false, 640, 320 * 240 * 2, 0},
        {"less than a frame a second", MFVideoFormat_YUY2, 320, 240, 1, 2, false, 640, 320 * 240 * 2, 0},
        {"a table subtype of unknown layout", MFVideoFormat_Y41P, 320, 240, 15, 1, false, 480, 320 * 240 * 12 / 8,
         15u * 320 * 240 * 12},
    };
    // Never opened: SetStrideAndSizes needs just the bitsPerPixel table, which is there after
    // construction, and deviceManager, which the loop sets directly.
    CMFCaptureSource source;
    CComPtr<IMFDXGIDeviceManager> manager;
    UINT token = 0;
    // No Direct3D device is attached to the manager; its mere presence decides the row order.
    ASSERT_EQ(MFCreateDXGIDeviceManager(&token, &manager), S_OK);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        source.deviceManager = c.manager ? manager.p : nullptr;
        CComPtr<IMFMediaType> type = MakeVideoType(c.subtype, c.width, c.height, c.numerator, c.denominator);
        // A stale value, so that the rows expecting 0 show it being cleared when no bit rate can
        // be given, rather than left standing.
        type->SetUINT32(MF_MT_AVG_BITRATE, 12345);
        ASSERT_EQ(source.SetStrideAndSizes(type), S_OK);
        EXPECT_EQ(Stride(type), c.stride);
        EXPECT_EQ(MFGetAttributeUINT32(type, MF_MT_SAMPLE_SIZE, 0), c.size);
        EXPECT_EQ(MFGetAttributeUINT32(type, MF_MT_AVG_BITRATE, 0), c.bitRate);
    }
    CComPtr<IMFMediaType> audio;
    MFCreateMediaType(&audio);
    audio->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
    // NV12 is in the table, so it is not the subtype that gets this type refused.
    audio->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_NV12);
    EXPECT_EQ(source.SetStrideAndSizes(audio), E_INVALIDARG);
    EXPECT_EQ(source.SetStrideAndSizes(MakeVideoType(MFVideoFormat_H264, 320, 240, 15, 1)), E_INVALIDARG);
}

TEST_F(CaptureSourceTest, AMicrophoneGetsItsWaveFormatAndNoProcessor)
{
    auto config = Audio(L"USB Microphone");
    // Block align is 2 channels * 16 bits / 8 = 4 bytes, and 44100 * 4 = 176400 bytes a second.
    // The rate, channels and bits match the one format the simulated microphone offers.
    WAVEFORMATEX format{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
    ASSERT_TRUE(config->SetWaveFormat(&format));
    auto sampler = std::make_unique<CAudioSamplerMF>(config.get(), 1, std::vector<INT_PTR>{1},
                                                     std::vector<IMediaSampleListenerMF*>{&frames});
    CMFCaptureSource source;
    // SetUp returns S_OK even when the device fails, so the fields checked next are the real
    // evidence of success.
    EXPECT_EQ(source.SetUp(sampler.get()), S_OK);
    ASSERT_TRUE(source.mediaSource);
    ASSERT_TRUE(source.captureType);
    EXPECT_EQ(MFGetAttributeUINT32(source.captureType, MF_MT_AUDIO_SAMPLES_PER_SECOND, 0), 44100u);
    EXPECT_EQ(source.outputType.p, source.captureType.p);
    EXPECT_FALSE(source.processor);
    EXPECT_FALSE(source.ReconfigureProcessor());
}

TEST_F(CaptureSourceTest, ARotationChangeMakesAProcessor)
{
    auto camera = MakeCamera(MFVideoFormat_RGB32, 320, 0);
    auto sampler = SamplerFor(*camera, 0x11);
    CMFCaptureSource source;
    ASSERT_TRUE(source.Open(sampler.get(), nullptr, nullptr));
    EXPECT_FALSE(source.processor);
    // Set through the sampler's configuration, which is where the source looks, and not on the
    // camera object above. Nothing changes in the source until ReconfigureProcessor is called.
    ASSERT_TRUE(sampler->GetCameraConfig()->SetRotateFlip(3));
    EXPECT_TRUE(source.ReconfigureProcessor());
    ASSERT_TRUE(source.processor);
    EXPECT_EQ(MFGetAttributeUINT32(source.captureType, MF_MT_VIDEO_ROTATION, 0), 270u);
    ASSERT_TRUE(sampler->GetCameraConfig()->SetRotateFlip(0));
    EXPECT_TRUE(source.ReconfigureProcessor());
    EXPECT_FALSE(source.processor);
    // With the processor gone the sampler receives the camera's pictures as they are, so a
    // leftover 270 would announce a turn that no longer applies.
    EXPECT_EQ(MFGetAttributeUINT32(source.outputType, MF_MT_VIDEO_ROTATION, 0), 0u) << "no angle is left behind";
}

} // namespace
