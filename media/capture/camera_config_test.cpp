// The camera configuration on simulated cameras: the formats chosen for its
// requests through either technology, DV settings, the rotation in the
// profile, copies, and the chosen format set on a camera in a graph.

#include "media/capture/camera_config.h"

#include "media/devices/device_enumerator.h"
#include "media/devices/ds_utils.h"

#include "platform/com/apartment.h"
#include "platform/devices/testing/devices_test_api.h"
#include "platform/dshow/capture/capture.h"
#include "platform/dshow/graph/describe_graph.h"
#include "platform/dshow/graph/filter_registry.h"
#include "platform/mfc/win_app.h"
#include "platform/mmtypes/dshow_guids.h"
#include "platform/mmtypes/system_classes.h"
#include "platform/win32/registry.h"
#include "platform/win32/system_info.h"
#include "platform/win32/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace {

using namespace DunveyDsUtils;

// Frame times count 100 ns units: 10000000 / 15 = 666666.67, rounded up. Dividing back gives
// slightly less than 15, yet the tests compare with exactly 15.0f, so they also pin down that the
// getters round the rate.
constexpr REFERENCE_TIME k15Fps = 666667;

// Handed by address to the configurations under test. A test flips the plain field before it
// builds a configuration, which then asks through the interface.
struct Restrictions : IResolutionRestrictions {
    bool restricted = false;
    bool GetResolutionRestricted() override { return restricted; }
    void SetResolutionRestricted(bool value) override { restricted = value; }
};

// Gives each test its own simulated machine, restriction flag and application object. The static
// helpers use EXPECT rather than ASSERT because gtest's ASSERT macros return without a value and
// so can't stand in a function that returns one.
class CameraConfigTest : public ::testing::Test {
protected:
    // COM has to be up on this thread before the filter classes are registered and before a test
    // creates a graph or filter. The registry key comes last and sends the profile calls of the
    // rotation test to the registry.
    void SetUp() override
    {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        DShow::RegisterGraphClasses();
        DShow::RegisterCaptureFilters();
        // UseMachine answers with an error text, empty when the camera list was accepted. A
        // failure here skips the test body, but gtest still runs TearDown, so the COM calls stay
        // paired.
        ASSERT_EQ(Devices::Test::UseMachine(Devices::Test::ReadFileText(std::string(VORLANE_CAPTURE_TESTDATA) +
                                                                        "/cameras.xml")),
                  "");
        app.SetRegistryKey(L"Vorlane");
    }
    // Undoes the Windows version that one test reports, even when that test stops early at an
    // ASSERT. Configurations and COM pointers are locals of the test bodies, so they are gone
    // before CoUninitialize.
    void TearDown() override
    {
        Win32::ResetReportedWindowsVersion();
        CoUninitialize();
    }

    // The probed record of the camera of that name.
    static CSystemDevice Camera(const wchar_t* name)
    {
        // Linear search by friendly name; the first match wins. With no match the failure is
        // recorded but not fatal, and the test goes on with an empty record, so an ASSERT on
        // SetDevice or on the device type usually follows.
        CDeviceEnumeratorDirectShow enumerator;
        DeviceVector devices;
        enumerator.GetVideoDevices(devices, true, true, false, false, false);
        for (const CSystemDevice& device : devices)
            if (device.m_strFriendlyName == name)
                return device;
        ADD_FAILURE() << "no camera " << Win32::ToUtf8(name);
        return {};
    }
    static std::pair<int, int> Size(const ICameraConfig& config, bool main = true)
    {
        // Starting at -1 exposes a getter that reports success without writing: the pair would
        // then match no expected size.
        int w = -1, h = -1;
        EXPECT_TRUE(config.GetFrameSize(&w, &h, main));
        return {w, h};
    }
    static float Rate(const ICameraConfig& config, bool main = true)
    {
        float fps = -1;
        EXPECT_TRUE(config.GetFrameRate(&fps, main));
        return fps;
    }
    static CComPtr<IMFMediaType> MfType(const ICameraConfig& config, bool main = true)
    {
        // GetMFMediaType hands over a reference that the smart pointer releases. Callers compare
        // the raw pointers to tell the same object from an equal copy.
        CComPtr<IMFMediaType> type;
        EXPECT_EQ(config.GetMFMediaType(&type, main), S_OK);
        return type;
    }

    // Configurations keep the address of this member, so it has to outlive them; it does, as they
    // are local to the test bodies.
    Restrictions restrictions;
    CWinApp app{L"CameraConfigTest"};
};

// Before a device is set, the request getters and the chosen-format getters must disagree:
// requests have default rates, while everything about a chosen format fails.
TEST_F(CameraConfigTest, AFreshConfigurationHasRequestsButNoFormat)
{
    CCameraConfig config(&restrictions);
    int w = 0, h = 0;
    EXPECT_FALSE(config.GetRequestedFrameSize(&w, &h, true)) << "any shape";
    float fps = 0;
    ASSERT_TRUE(config.GetRequestedFrameRate(&fps, true));
    // The two roles start with different rates, 10 for main and 15 for the other, so a mix-up of
    // the flag shows.
    EXPECT_EQ(fps, 10.0f);
    ASSERT_TRUE(config.GetRequestedFrameRate(&fps, false));
    EXPECT_EQ(fps, 15.0f);
    CComPtr<IMFMediaType> type;
    EXPECT_EQ(config.GetMFMediaType(&type, true), E_UNEXPECTED);
    EXPECT_EQ(config.GetMFMediaType(&type, false), E_UNEXPECTED);
    CMediaType chosen;
    EXPECT_FALSE(config.GetMediaType(&chosen, true));
    EXPECT_FALSE(config.GetFrameSize(&w, &h, true));
    // Seeded with 7 to prove that a failing GetFrameRate writes 0 instead of leaving the caller's
    // value.
    fps = 7;
    EXPECT_FALSE(config.GetFrameRate(&fps, true));
    EXPECT_EQ(fps, 0.0f);
    EXPECT_EQ(config.GetFrameRateTolerance(), 1000000);
    EXPECT_EQ(config.GetDevice()->m_nDeviceType, 0u);

    // Stored without a device; nothing is chosen.
    config.SetYuy2Format(640, 480, &k15Fps);
    ASSERT_TRUE(config.GetRequestedFrameSize(&w, &h, false));
    // Packs both sides into one number, 640 * 10000 + 480 = 6400480, so a single check covers
    // them. It is unambiguous while the height stays below 10000.
    EXPECT_EQ(w * 10000 + h, 6400480);
    // 640 * 480 = 307200. SetYuy2Format fills the area and aspect of both roles, which is why one
    // check reads the main field and the next the Pip field.
    EXPECT_EQ(config.m_nMainArea, 307200u);
    EXPECT_DOUBLE_EQ(config.m_dPipAspect, 4.0 / 3.0);
    ASSERT_TRUE(config.GetRequestedFrameRate(&fps, true));
    EXPECT_EQ(fps, 15.0f);
    // A stored request alone yields no media type; that takes a device whose formats were probed.
    EXPECT_EQ(config.GetMFMediaType(&type, true), E_UNEXPECTED);

    // A side of 0 asks for no shape instead of dividing by it.
    config.SetYuy2Format(640, 0, &k15Fps);
    EXPECT_FALSE(config.GetRequestedFrameSize(&w, &h, true));
    const REFERENCE_TIME none = 0;
    config.SetYuy2Format(640, 480, &none);
    // A requested time of 0 still succeeds and reports a rate of 0. This differs from a chosen
    // type with no time per frame, where GetFrameRate fails, as a later test shows.
    ASSERT_TRUE(config.GetRequestedFrameRate(&fps, true));
    EXPECT_EQ(fps, 0.0f) << "no time per frame, no rate";
}

// Runs one request per row against the named camera and checks size, rate and type object for both
// roles. Every request asks for 15 fps, so the rate column shows what the camera gives instead.
TEST_F(CameraConfigTest, FormatsAreChosenAmongTheMediaFoundationTypesOfTheCamera)
{
    // The first four fields are the request and its restriction; the last three are the expected
    // choice. The two Odd Camera rows differ in the flag alone: 642x480 is nearest to 640x480, but
    // with restriction the choice moves to 800x600.
    struct Case {
        const wchar_t* camera;
        UINT width, height;
        bool restricted;
        int chosenWidth, chosenHeight;
        float rate;
    } cases[] = {
        {L"Wide Camera", 640, 480, false, 640, 480, 30},   // faster than asked is kept
        {L"Wide Camera", 1280, 720, false, 1280, 720, 30},
        {L"Slow Camera", 640, 480, false, 640, 480, 10},   // the fastest there is
        {L"Odd Camera", 640, 480, false, 642, 480, 30},
        {L"Odd Camera", 640, 480, true, 800, 600, 30},     // never 642 restricted
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << Win32::ToUtf8(c.camera) << " " << c.width << "x" << c.height
                                        << (c.restricted ? " restricted" : ""));
        // Set before the configuration exists, so the flag has the row's value whenever the
        // configuration asks for it. A new configuration per row also keeps an earlier choice from
        // leaking in.
        restrictions.restricted = c.restricted;
        CCameraConfig config(&restrictions);
        const CSystemDevice camera = Camera(c.camera);
        ASSERT_TRUE(config.SetDevice(&camera));
        config.SetYuy2Format(c.width, c.height, &k15Fps);
        // SetYuy2Format gives both roles the same request, so they must reach the same choice.
        for (bool main : {true, false}) {
            EXPECT_EQ(Size(config, main), std::make_pair(c.chosenWidth, c.chosenHeight));
            EXPECT_EQ(Rate(config, main), c.rate);
            // Compares addresses: the getter must return the stored type, not one rebuilt from the
            // DirectShow type.
            EXPECT_EQ(MfType(config, main).p, (main ? config.m_pMainMFType : config.m_pPipMFType).p)
                << "the Media Foundation type itself";
        }
    }
}

// The camera offers equal sizes in several subtypes, so size can't decide. The requests go from no
// subtype, through one that loses to RGB32, to one that is honoured.
TEST_F(CameraConfigTest, EqualSizesGoToRgb32UnlessAnotherSubtypeIsAsked)
{
    // Without the GPU's subtypes, which would favour RGB32 anyway.
    Win32::SetReportedWindowsVersion(6, 1, 7601);
    CCameraConfig config(&restrictions);
    const CSystemDevice camera = Camera(L"RGB Camera");
    ASSERT_TRUE(config.SetDevice(&camera));
    // Reads the main type afresh at each call, so the same lambda serves after every new request.
    auto subtype = [&] {
        CMediaType chosen;
        EXPECT_TRUE(config.GetMediaType(&chosen, true));
        return chosen.subtype;
    };
    const UINT area = 307200;
    config.SetRequestedAreas(&area, &k15Fps, &area, &k15Fps);
    EXPECT_TRUE(IsEqualGUID(subtype(), MEDIASUBTYPE_RGB32)) << "by area";
    config.SetYuy2Format(640, 480, &k15Fps);
    EXPECT_TRUE(IsEqualGUID(subtype(), MEDIASUBTYPE_RGB32)) << "by shape, YUY2 asked";
    const REFERENCE_TIME fps30 = 333333;
    // Area and shape stay as before, 307200 at 4:3, so the move from RGB32 to RGB24 can't come
    // from the size. The frame time does change, to 30 fps.
    config.SetRequestedFormats(area, &MFVideoFormat_RGB24, &fps30, area, &MFVideoFormat_RGB24, &fps30, true,
                               4.0 / 3.0, 4.0 / 3.0);
    EXPECT_TRUE(IsEqualGUID(subtype(), MEDIASUBTYPE_RGB24)) << "RGB24 asked";
}

// With nothing uncompressed on offer, the configuration makes up an RGB24 type whose size follows
// the requested area and whose rate is the requested one.
TEST_F(CameraConfigTest, ACameraWithoutUsableFormatsGetsTheDefaultRgbType)
{
    CCameraConfig config(&restrictions);
    const CSystemDevice camera = Camera(L"MJPG Camera");
    ASSERT_TRUE(config.SetDevice(&camera));
    EXPECT_FALSE(config.m_pMainMFType) << "Media Foundation offered nothing uncompressed";
    // One pixel below 640x480, which has 307200, so the size must be picked by closeness and not
    // by an exact match.
    UINT area = 307199;
    config.SetRequestedAreas(&area, &k15Fps, &area, &k15Fps);
    CMediaType chosen;
    ASSERT_TRUE(config.GetMediaType(&chosen, true));
    EXPECT_TRUE(IsEqualGUID(chosen.subtype, MEDIASUBTYPE_RGB24));
    // Three bytes per pixel: 640 * 3 = 1920 bytes a row, times 480 rows = 921600.
    EXPECT_EQ(chosen.lSampleSize, 921600u) << "stride 1920";
    EXPECT_EQ(Size(config), std::make_pair(640, 480));
    EXPECT_EQ(Rate(config), 15.0f);
    // Exactly halfway between 640x480 (307200) and 800x600 (480000), 86400 from each. The tie must
    // go to the larger size.
    area = 393600;
    config.SetRequestedAreas(&area, &k15Fps, &area, &k15Fps);
    EXPECT_EQ(Size(config, false), std::make_pair(800, 600));
    UINT32 w = 0, h = 0;
    // A Media Foundation type is available here although the camera supplied none after SetDevice;
    // its size must agree with the made-up DirectShow type.
    ASSERT_EQ(MFGetAttributeSize(MfType(config, false), MF_MT_FRAME_SIZE, &w, &h), S_OK);
    EXPECT_EQ(w * 10000 + h, 8000600u);
}

// DV devices are described by a rate and a resolution number instead of a media type. The second
// half gives the same configuration an HDV device and checks that the refusal also drops the DV
// camera set before.
TEST_F(CameraConfigTest, DvCamcordersGetDecoderSettingsAndHdvOnesAreRefused)
{
    CCameraConfig config(&restrictions);
    const CSystemDevice dv = Camera(L"DV Camera");
    ASSERT_TRUE(dv.m_nDeviceType & kDeviceDv);
    ASSERT_TRUE(config.SetDevice(&dv));
    // The areas sit on the borders between neighbouring sizes. Between 180x120 (21600) and 360x240
    // (86400) the midpoint is 54000, which goes to the smaller, and 54001 to the larger. The
    // midpoint 216000 goes up to 720x480, but 13440, midway between 88x60 and 180x120, goes down.
    // Ties therefore have no common direction, and a plain nearest-size rule would break a row.
    struct Case {
        UINT area;
        int resolution, width, height;
    } cases[] = {{54000, 1002, 180, 120}, {54001, 1001, 360, 240}, {216000, 1000, 720, 480}, {13440, 1003, 88, 60}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.area);
        config.SetRequestedAreas(&c.area, &k15Fps, &c.area, &k15Fps);
        float fps = 0;
        int resolution = 0;
        ASSERT_TRUE(config.GetDvSettings(&fps, &resolution, true));
        EXPECT_EQ(resolution, c.resolution);
        EXPECT_EQ(fps, 15.0f);
        EXPECT_EQ(Size(config), std::make_pair(c.width, c.height));
        EXPECT_EQ(Rate(config, false), 15.0f);
    }
    CComPtr<IMFMediaType> type;
    EXPECT_EQ(config.GetMFMediaType(&type, true), E_UNEXPECTED) << "no media type for DV";
    CComPtr<IGraphBuilder> graph;
    graph.CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER);
    CComPtr<IBaseFilter> filter;
    filter.CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER);
    // Passing the address of the raw member avoids CComPtr's own operator&, which asserts in debug
    // builds that the pointer is empty.
    EXPECT_FALSE(config.ApplyFormatToFilter(&graph.p, &filter.p, true));

    const CSystemDevice hdv = Camera(L"HDV Camera");
    ASSERT_TRUE(hdv.m_nDeviceType & kDeviceHdv);
    EXPECT_FALSE(config.SetDevice(&hdv));
    EXPECT_EQ(config.GetDevice()->m_nDeviceType, 0u) << "reset";
    float fps = 0;
    int resolution = 0;
    // Would still succeed if the refused device had left the earlier DV camera in place.
    EXPECT_FALSE(config.GetDvSettings(&fps, &resolution, true));
}

// Takes one camera through open, busy and unplugged, with a capture filter in between. The record
// is read once at the start, so later stages test how SetDevice copes with a record that no longer
// matches the machine.
TEST_F(CameraConfigTest, DirectShowServesWhatMediaFoundationCannotOpen)
{
    const CSystemDevice wide = Camera(L"Wide Camera");
    {
        // The baseline: while the camera is free, both roles hold Media Foundation types. The
        // block ends this configuration before the camera is made busy.
        CCameraConfig config(&restrictions);
        ASSERT_TRUE(config.SetDevice(&wide));
        EXPECT_TRUE(config.m_pMainMFType && config.m_pPipMFType);
    }
    // Another program holds the camera: only DirectShow lists its formats.
    ASSERT_EQ(Devices::Test::SetBusy("wide", true), S_OK);
    {
        CCameraConfig config(&restrictions);
        ASSERT_TRUE(config.SetDevice(&wide));
        EXPECT_FALSE(config.m_pMainMFType || config.m_pPipMFType);
        config.SetYuy2Format(640, 480, &k15Fps);
        EXPECT_EQ(Size(config), std::make_pair(640, 480));
        // The same request on the free camera gives 30, as the table test above shows. Here 15
        // proves that the choice came through DirectShow.
        EXPECT_EQ(Rate(config), 15.0f) << "the request's time per frame in the DirectShow type";
    }
    ASSERT_EQ(Devices::Test::SetBusy("wide", false), S_OK);
    // A capture filter has no Media Foundation link.
    {
        CCameraConfig config(&restrictions);
        const CSystemDevice filter = Camera(L"Capture Filter");
        // Tests for equality rather than a bit, so no other device flag may be set on the record.
        ASSERT_EQ(filter.m_nDeviceType, kDeviceVideoName);
        ASSERT_TRUE(config.SetDevice(&filter));
        EXPECT_FALSE(config.m_pMainMFType);
        EXPECT_EQ(Size(config, false), std::make_pair(640, 480));
    }
    // Gone: refused and reset.
    ASSERT_EQ(Devices::Test::Unplug("wide"), S_OK);
    CCameraConfig config(&restrictions);
    EXPECT_FALSE(config.SetDevice(&wide));
    EXPECT_FALSE(config.IsDeviceValid());
}

// Shows that the request acts as the key to the probe: repeating it keeps the chosen type, and
// changing it looks at the camera again.
TEST_F(CameraConfigTest, AnUnchangedRequestOpensNothingAndAChangedOneProbesAgain)
{
    CCameraConfig config(&restrictions);
    const CSystemDevice wide = Camera(L"Wide Camera");
    ASSERT_TRUE(config.SetDevice(&wide));
    config.SetYuy2Format(640, 480, &k15Fps);
    // Holding a reference keeps this object alive, so its address can't be reused by a new type
    // and the pointer comparison below is conclusive.
    const CComPtr<IMFMediaType> first = MfType(config);
    ASSERT_TRUE(first);

    // Busy from now on: a new probe would go through DirectShow and its graph.
    ASSERT_EQ(Devices::Test::SetBusy("wide", true), S_OK);
    // Starts after the camera is busy, so the journal covers just the calls made by the two
    // requests below.
    DShow::Testing::StartJournal();
    config.SetYuy2Format(640, 480, &k15Fps);
    EXPECT_TRUE(DShow::Testing::TakeJournal().empty());
    // An empty journal alone could hide a probe that failed early; the same type object shows that
    // the choice itself was kept.
    EXPECT_EQ(MfType(config).p, first.p);

    config.SetYuy2Format(1280, 720, &k15Fps);
    const std::vector<std::string> journal = DShow::Testing::TakeJournal();
    DShow::Testing::StopJournal();
    // rfind with position 0 is a prefix test, so whatever follows the camera's name in the journal
    // line doesn't matter.
    EXPECT_TRUE(std::any_of(journal.begin(), journal.end(),
                            [](const std::string& line) { return line.rfind("AddFilter Wide Camera", 0) == 0; }));
    EXPECT_EQ(Size(config), std::make_pair(1280, 720));
    // The failed Media Foundation probe left none of its types beside the DirectShow ones.
    EXPECT_FALSE(config.m_pMainMFType || config.m_pPipMFType);
    UINT32 n = 0, d = 0;
    ASSERT_EQ(MFGetAttributeRatio(MfType(config), MF_MT_FRAME_RATE, &n, &d), S_OK);
    // Integer division: a raw 10000000 / 666667 would give 14, so this passes only if the stored
    // ratio is at least 15.
    EXPECT_EQ(n / d, 15u);
}

// Changes and then destroys the original after cloning. The clone must keep its size, rotation,
// device, tolerance and media type, so it needs its own references and not borrowed ones.
TEST_F(CameraConfigTest, ACloneIsIndependentOfItsOriginal)
{
    // On the heap so that it can be destroyed in the middle of the test.
    auto original = std::make_unique<CCameraConfig>(&restrictions);
    const CSystemDevice wide = Camera(L"Wide Camera");
    ASSERT_TRUE(original->SetDevice(&wide));
    original->SetYuy2Format(640, 480, &k15Fps);
    // Differs from the default of 1000000, so the last check can tell a copied value from a fresh
    // one.
    original->m_rtFrameRateTolerance = -1000000;
    // Clone returns a raw pointer that the caller owns.
    std::unique_ptr<ICameraConfig> clone(original->Clone());
    ASSERT_TRUE(clone);
    const CComPtr<IMFMediaType> shared = MfType(*clone);

    original->SetYuy2Format(1280, 720, &k15Fps);
    original->SetRotateFlip(2);
    EXPECT_EQ(Size(*original), std::make_pair(1280, 720));
    original.reset();

    EXPECT_EQ(Size(*clone), std::make_pair(640, 480));
    EXPECT_EQ(clone->GetRotateFlip(), 0);
    EXPECT_TRUE(*clone->GetDevice() == wide);
    EXPECT_EQ(MfType(*clone).p, shared.p);
    EXPECT_EQ(static_cast<CCameraConfig*>(clone.get())->GetFrameRateTolerance(), -1000000);
}

// Writes format blocks straight into the main DirectShow type, bypassing the chooser, to test how
// the getters read them. The device is set first, and a bad block must make them fail even though
// the camera's Media Foundation type was found.
TEST_F(CameraConfigTest, ChosenTypesWithShortBlocksOrUpsideDownBitmapsAreReadSafely)
{
    CCameraConfig config(&restrictions);
    const CSystemDevice wide = Camera(L"Wide Camera");
    ASSERT_TRUE(config.SetDevice(&wide));
    VIDEOINFOHEADER info{};
    info.AvgTimePerFrame = 333333;
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = 640;
    // A negative height marks a top-down bitmap; the getter must report 480, not -480.
    info.bmiHeader.biHeight = -480;
    config.m_mtMain.SetFormat(reinterpret_cast<const BYTE*>(&info), sizeof info);
    EXPECT_EQ(Size(config), std::make_pair(640, 480));
    EXPECT_EQ(Rate(config), 30.0f);
    // One byte short of the 88 bytes of a VIDEOINFOHEADER. The getters must check the block's
    // length before reading, and both must fail, even for fields that lie within the 87 bytes.
    config.m_mtMain.SetFormat(reinterpret_cast<const BYTE*>(&info), 87);
    float fps = 1;
    int w = 0, h = 0;
    EXPECT_FALSE(config.GetFrameRate(&fps, true));
    EXPECT_FALSE(config.GetFrameSize(&w, &h, true));
    info.AvgTimePerFrame = 0;
    config.m_mtMain.SetFormat(reinterpret_cast<const BYTE*>(&info), sizeof info);
    EXPECT_FALSE(config.GetFrameRate(&fps, true)) << "no time per frame";
}

// Saves, reloads, range-checks and finally omits the section. Each configuration lives in its own
// scope because saving happens as it is destroyed, and the profile is read after that.
TEST_F(CameraConfigTest, TheRotationIsKeptPerDeviceInTheProfile)
{
    // A capture filter's record has no device path, so its section names a key.
    const CSystemDevice filter = Camera(L"Capture Filter");
    const wchar_t* section = L"Cameras";
    {
        CCameraConfig config(&restrictions, section);
        ASSERT_TRUE(config.SetDevice(&filter));
        EXPECT_EQ(config.GetRotateFlip(), 0);
        EXPECT_TRUE(config.SetRotateFlip(3));
    }
    // The default of -1 would show up if nothing had been written.
    EXPECT_EQ(app.GetProfileInt(section, L"RotateFlipType", -1), 3u) << "saved as the configuration ends";
    // Loads through a new configuration each time, so the result comes from the profile and not
    // from a value still in memory.
    auto loaded = [&] {
        CCameraConfig config(&restrictions, section);
        EXPECT_TRUE(config.SetDevice(&filter));
        return config.GetRotateFlip();
    };
    EXPECT_EQ(loaded(), 3);
    // 8 and -1 lie just outside the accepted range and fall back to 0; 7 is the highest value that
    // is kept.
    for (int stored : {8, -1, 7}) {
        ASSERT_TRUE(app.WriteProfileInt(section, L"RotateFlipType", stored));
        EXPECT_EQ(loaded(), stored == 7 ? 7 : 0) << stored;
    }
    // The value of another device is not taken.
    ASSERT_TRUE(app.WriteProfileString(section, L"FriendlyName", L"Other Filter"));
    // 5 is in range, so getting 0 back can only be due to the friendly name that no longer
    // matches.
    ASSERT_TRUE(app.WriteProfileInt(section, L"RotateFlipType", 5));
    EXPECT_EQ(loaded(), 0);

    // Without a section nothing is read or written.
    HKEY key = app.GetAppRegistryKey();
    ASSERT_NE(key, nullptr);
    // With no subkey named, this deletes everything below the key but leaves the key itself,
    // giving an empty start for the count below.
    RegDeleteTree(key, nullptr);
    RegCloseKey(key);
    {
        // The inner scope ends the configuration before the key is counted, so a save on
        // destruction would be caught.
        CCameraConfig config(&restrictions);
        ASSERT_TRUE(config.SetDevice(&filter));
        config.SetRotateFlip(5);
        EXPECT_EQ(config.GetRotateFlip(), 5);
    }
    key = app.GetAppRegistryKey();
    DWORD subKeys = 0, values = 0;
    RegQueryInfoKey(key, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values, nullptr, nullptr, nullptr,
                    nullptr);
    RegCloseKey(key);
    // Both counts are unsigned, so the sum is 0 only when there are neither subkeys nor values.
    EXPECT_EQ(subKeys + values, 0u);
}

// --- the chosen format on a camera in a graph -------------------------------------------

// Frames the grabber saw, and a wait for a count of them.
class FrameSink : public ISampleGrabberCB {
public:
    // The bytes are copied because a sample's buffer returns to its allocator and is reused once
    // the callback is done.
    struct Frame {
        REFERENCE_TIME start = 0, stop = 0;
        std::vector<BYTE> bytes;
    };
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_ISampleGrabberCB)) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        *object = static_cast<ISampleGrabberCB*>(this);
        return S_OK;
    }
    // Fixed counts: the sink lives on the test's stack and reference counting must not delete it.
    // In return, the grabber has to let go of it before the test function ends.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    // Runs on the graph's streaming thread. The frame is copied before the lock is taken, so a
    // waiting test is held up only for the move into the list.
    HRESULT STDMETHODCALLTYPE SampleCB(double, IMediaSample* sample) override
    {
        Frame frame;
        sample->GetTime(&frame.start, &frame.stop);
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        frame.bytes.assign(data, data + sample->GetActualDataLength());
        std::lock_guard lock(m_lock);
        m_frames.push_back(std::move(frame));
        m_arrived.notify_all();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE BufferCB(double, BYTE*, LONG) override { return S_OK; }

    // Returns a copy made under the lock. The predicate also covers frames that came before the
    // wait and spurious wake-ups. After 30 seconds it returns what there is, so a stalled graph
    // fails the caller's count instead of hanging.
    std::vector<Frame> WaitFor(size_t count)
    {
        std::unique_lock lock(m_lock);
        m_arrived.wait_for(lock, std::chrono::seconds(30), [&] { return m_frames.size() >= count; });
        return m_frames;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_arrived;
    std::vector<Frame> m_frames;
};

// Gives an empty pointer when the filter has no such pin; the ConnectDirect that receives it then
// fails the test.
CComPtr<IPin> FirstPin(IBaseFilter* filter, PIN_DIRECTION direction)
{
    CComPtr<IPin> pin;
    FindPin(filter, direction, nullptr, false, &pin);
    return pin;
}

// Follows one choice from the request to delivered frames: choose, apply to the filter, connect,
// run on a hand-driven clock, then compare times, sizes and stamps.
TEST_F(CameraConfigTest, TheAppliedFormatReachesTheCameraAndItsFramesInAGraph)
{
    Devices::Test::UseManualClock();
    CCameraConfig config(&restrictions);
    const CSystemDevice camera = Camera(L"Preview Camera");
    ASSERT_TRUE(config.SetDevice(&camera));
    // 20 fps asked of a 30 and 15 fps camera: Media Foundation's choice runs at 30.
    const REFERENCE_TIME fps20 = 500000;
    config.SetYuy2Format(320, 240, &fps20);
    EXPECT_EQ(Rate(config), 30.0f);

    CComPtr<IGraphBuilder> graph;
    ASSERT_EQ(graph.CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER), S_OK);
    CComPtr<IMoniker> moniker;
    ASSERT_EQ(FindDeviceMoniker(camera, &moniker, false), S_OK);
    CComPtr<IBaseFilter> device, grabber, renderer;
    ASSERT_EQ(moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&device)), S_OK);
    ASSERT_EQ(grabber.CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER), S_OK);
    ASSERT_EQ(renderer.CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER), S_OK);
    ASSERT_EQ(graph->AddFilter(device, L"Camera"), S_OK);
    ASSERT_EQ(graph->AddFilter(grabber, L"Grabber"), S_OK);
    ASSERT_EQ(graph->AddFilter(renderer, L"Renderer"), S_OK);

    // Applied while the pins are still unconnected, so the connection made below is negotiated
    // with this format already set.
    ASSERT_TRUE(config.ApplyFormatToFilter(&graph.p, &device.p, true));
    // The DirectShow type now rules: the same rate in both forms.
    EXPECT_EQ(Rate(config), 20.0f);
    UINT32 n = 0, d = 0;
    ASSERT_EQ(MFGetAttributeRatio(MfType(config), MF_MT_FRAME_RATE, &n, &d), S_OK);
    // Multiplies instead of dividing, so any form of the ratio passes, be it 20/1 or
    // 10000000/500000, without rounding hiding an error.
    EXPECT_EQ(n, 20 * d);

    CComPtr<IPin> capture;
    ASSERT_EQ(FindPinByCategory(device, PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE, true, &capture), S_OK);
    // ConnectDirect adds no filters in between, so no converter can change what the camera
    // delivers before the grabber sees it.
    ASSERT_EQ(graph->ConnectDirect(capture, FirstPin(grabber, PINDIR_INPUT), nullptr), S_OK);
    ASSERT_EQ(graph->ConnectDirect(FirstPin(grabber, PINDIR_OUTPUT), FirstPin(renderer, PINDIR_INPUT), nullptr), S_OK);
    FrameSink sink;
    // 0 selects SampleCB, which carries the time stamps; BufferCB stays idle.
    ASSERT_EQ(CComQIPtr<ISampleGrabber>(grabber.p)->SetCallback(&sink, 0), S_OK);
    CComQIPtr<IMediaControl> control(graph.p);
    ASSERT_EQ(control->Run(), S_OK);
    // Each step is 500000 * 100 ns = 50 ms, one frame time. Three steps make four frames, as the
    // first is due at time 0.
    for (int k = 0; k < 3; ++k)
        Devices::Test::Advance(std::chrono::nanoseconds(fps20 * 100));
    const std::vector<FrameSink::Frame> frames = sink.WaitFor(4);
    // Stop first, so that no callback is running, then detach the sink, which would otherwise be
    // destroyed while the grabber still points to it.
    control->Stop();
    CComQIPtr<ISampleGrabber>(grabber.p)->SetCallback(nullptr, 0);

    ASSERT_EQ(frames.size(), 4u);
    const Devices::StreamFormat format{"YUY2", 320, 240, fps20, false};
    for (size_t k = 0; k < frames.size(); ++k) {
        SCOPED_TRACE(k);
        // Expected starts are 0, 500000, 1000000 and 1500000: no gap and no offset from the start
        // of the run.
        EXPECT_EQ(frames[k].start, static_cast<REFERENCE_TIME>(k) * fps20);
        EXPECT_EQ(frames[k].stop - frames[k].start, fps20);
        // YUY2 takes two bytes per pixel, so a frame has 153600 bytes.
        EXPECT_EQ(frames[k].bytes.size(), 320u * 240 * 2);
        std::uint32_t stamp = 0;
        EXPECT_TRUE(Devices::Test::ReadStamp(frames[k].bytes.data(), frames[k].bytes.size(), format, &stamp));
        EXPECT_EQ(stamp, k) << "the camera's grid frames in order";
    }
}

} // namespace
