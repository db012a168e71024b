// The format chooser over lists of Media Foundation types, the default RGB
// type and the DV settings.

#include "media/capture/format_chooser.h"

#include "platform/com/apartment.h"
#include "platform/mmtypes/dshow_guids.h"
#include "platform/mmtypes/mf_guids.h"
#include "platform/mmtypes/video_info.h"
#include "platform/win32/system_info.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

using CameraFormat::Request;

// An aggregate with defaults at the end, so a case names only what matters to it: {"YUY2", 640,
// 480} is 30 fps with size and rate present.
struct Format {
    const char* subtype;   // "YUY2", "RGB24", "RGB32", "NV12", "MJPG", "audio"
    UINT32 width, height;
    UINT32 rateNumerator = 30, rateDenominator = 1;
    bool hasRate = true;
    bool hasSize = true;
};

// Any name not listed gives YUY2, so a misspelt name does not fail by itself.
GUID SubtypeOf(const std::string& name)
{
    if (name == "RGB24")
        return MFVideoFormat_RGB24;
    if (name == "RGB32")
        return MFVideoFormat_RGB32;
    if (name == "NV12")
        return MFVideoFormat_NV12;
    if (name == "MJPG")
        return MFVideoFormat_MJPG;
    if (name == "I420")
        return MFVideoFormat_I420;
    return MFVideoFormat_YUY2;
}

std::vector<CComPtr<IMFMediaType>> Types(std::initializer_list<Format> formats)
{
    std::vector<CComPtr<IMFMediaType>> types;
    for (const Format& f : formats) {
        CComPtr<IMFMediaType> type;
        EXPECT_EQ(MFCreateMediaType(&type), S_OK);
        // An audio entry still gets the size and rate attributes, unless the case leaves them out.
        const bool audio = std::string(f.subtype) == "audio";
        type->SetGUID(MF_MT_MAJOR_TYPE, audio ? MFMediaType_Audio : MFMediaType_Video);
        type->SetGUID(MF_MT_SUBTYPE, audio ? MFAudioFormat_PCM : SubtypeOf(f.subtype));
        if (f.hasSize)
            MFSetAttributeSize(type, MF_MT_FRAME_SIZE, f.width, f.height);
        if (f.hasRate)
            MFSetAttributeRatio(type, MF_MT_FRAME_RATE, f.rateNumerator, f.rateDenominator);
        types.push_back(type);
    }
    return types;
}

// Area and aspect come from one size, so 640x480 asks for 307200 pixels at 1.333. The subtype is
// YUY2 unless given, which matters in the tie cases.
Request Shaped(UINT width, UINT height, REFERENCE_TIME frameTime, const GUID& subtype = MFVideoFormat_YUY2)
{
    return {width * height, static_cast<double>(width) / height, frameTime, subtype};
}

// The aspect of -1 selects the choice by area; the time per frame plays no part there.
Request AnyShape(UINT area, const GUID& subtype = GUID_NULL) { return {area, -1.0, 333333, subtype}; }

struct Case {
    const char* what;
    std::vector<CComPtr<IMFMediaType>> types;
    Request request;
    bool restricted;
    bool matchFrameRate;
    // The expected position in types, with -1 for no choice.
    int chosen;
};

// Uses EXPECT, so one failing case does not hide the rest, and prints the case's text to tell them
// apart.
void Expect(const std::vector<Case>& cases)
{
    for (const Case& c : cases)
        EXPECT_EQ(CameraFormat::ChooseFormat(c.types, c.request, MFMediaType_Video, c.restricted, c.matchFrameRate,
                                             nullptr),
                  c.chosen)
            << c.what;
}

// One unit above the 666666 that the chooser computes for 15/1, so a 15 fps type counts as fast
// enough.
constexpr REFERENCE_TIME k15 = 666667;

class ChooserOnWindows10 : public ::testing::Test {
protected:
    // Asks for S_OK exactly: S_FALSE would mean that COM was already started on this thread, for
    // instance by a test that did not balance its call.
    void SetUp() override { ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK); }
    void TearDown() override
    {
        // Takes back the version that ChooserTest sets, so tests on the plain fixture do not run
        // under it.
        Win32::ResetReportedWindowsVersion();
        CoUninitialize();
    }
};

// Windows 7 has no GPU video processor list: subtypes count only by the rules below.
class ChooserTest : public ChooserOnWindows10 {
protected:
    void SetUp() override
    {
        // The base must run first, since overriding SetUp would otherwise leave COM unstarted
        // while TearDown still closes it.
        ChooserOnWindows10::SetUp();
        Win32::SetReportedWindowsVersion(6, 1, 7601);
    }
};

TEST_F(ChooserTest, AShapeRequestTakesTheNearestShapeThenSizeAmongFastEnoughFormats)
{
    // With 666667 asked, a 10 fps type takes 1000000 and survives only when nothing faster is
    // listed. Among 4:3 types the height decides: 720x540 is 60 off and 640x480 is 0, while
    // 720x480 goes earlier for its shape of 1.5. Unrestricted, 642x480 beats 800x600 because its
    // height matches exactly and its shape is only 0.004 away. Restricted, 642 and 482 both leave
    // a remainder of 2 and are dropped.
    Expect({
        {"faster than asked is kept, the other shape goes",
         Types({{"YUY2", 640, 480}, {"YUY2", 1280, 720}}), Shaped(640, 480, k15), false, true, 0},
        {"the wide shape for a wide request", Types({{"YUY2", 640, 480}, {"YUY2", 1280, 720}}),
         Shaped(1280, 720, k15), false, true, 1},
        {"a 10 fps camera keeps its 10 fps formats",
         Types({{"YUY2", 320, 240, 10}, {"YUY2", 640, 480, 10}}), Shaped(640, 480, k15), false, true, 1},
        {"too slow goes when a fast enough one exists",
         Types({{"YUY2", 640, 480, 10}, {"YUY2", 320, 240, 30}}), Shaped(640, 480, k15), false, true, 1},
        {"without rate matching the size decides",
         Types({{"YUY2", 640, 480, 10}, {"YUY2", 320, 240, 30}}), Shaped(640, 480, k15), false, false, 0},
        {"of one shape the nearest size",
         Types({{"YUY2", 640, 480}, {"YUY2", 720, 480}, {"YUY2", 720, 540}}), Shaped(640, 480, k15), false, true, 0},
        {"642 wide is taken unrestricted", Types({{"YUY2", 800, 600}, {"YUY2", 642, 480}}), Shaped(640, 480, k15),
         false, true, 1},
        {"642 wide is never taken restricted", Types({{"YUY2", 642, 480}, {"YUY2", 800, 600}}),
         Shaped(640, 480, k15), true, true, 1},
        {"nothing restricted fits", Types({{"YUY2", 642, 480}, {"YUY2", 640, 482}}), Shaped(640, 480, k15), true,
         true, -1},
    });
}

TEST_F(ChooserTest, EqualSizesGoToTheRequestedSubtypeOrRgb32ThenToTheNearerRate)
{
    // All entries have the same size, so only subtype and rate can decide. The pairs of swapped
    // entries show that the result does not come from list order. Against 666667, 10 fps is 333333
    // too slow and 12 fps 166666, so 12 wins; 30 fps is too fast and does not give way to 10. The
    // last case asks for 666666, the exact time of 15/1, to get a difference of 0.
    Expect({
        {"RGB32 beats RGB24", Types({{"RGB24", 640, 480}, {"RGB32", 640, 480}}), Shaped(640, 480, k15), false, true,
         1},
        {"RGB32 stays before RGB24", Types({{"RGB32", 640, 480}, {"RGB24", 640, 480}}), Shaped(640, 480, k15), false,
         true, 0},
        {"the requested subtype beats RGB32", Types({{"RGB32", 640, 480}, {"YUY2", 640, 480}}),
         Shaped(640, 480, k15), false, true, 1},
        {"the requested subtype stays", Types({{"YUY2", 640, 480}, {"RGB32", 640, 480}}), Shaped(640, 480, k15),
         false, true, 0},
        {"faster than asked: the one nearer the rate",
         Types({{"YUY2", 640, 480, 30}, {"YUY2", 640, 480, 20}}), Shaped(640, 480, k15), false, true, 1},
        {"faster than asked: never one slower than asked",
         Types({{"YUY2", 640, 480, 30}, {"YUY2", 640, 480, 10}}), Shaped(640, 480, k15), false, false, 0},
        {"slower than asked: the faster one", Types({{"YUY2", 640, 480, 10}, {"YUY2", 640, 480, 12}}),
         Shaped(640, 480, k15), false, false, 1},
        {"exactly the rate stays", Types({{"YUY2", 640, 480, 15}, {"YUY2", 640, 480, 20}}),
         Shaped(640, 480, 666666), false, true, 0},
    });
}

TEST_F(ChooserTest, AnAreaRequestTakesTheNearestPixelCountTiesBySubtype)
{
    // 640x480 and 480x640 have the same 307200 pixels, so these pairs tie on distance although
    // their shapes differ, and the subtype rules decide. For 300000 the distances are 223200, 7200
    // and 621600, which makes 640x480 the nearest. Swapped pairs cover both a best that stays and
    // a later entry that takes over.
    Expect({
        {"nearest area", Types({{"YUY2", 320, 240}, {"YUY2", 640, 480}, {"YUY2", 1280, 720}}), AnyShape(300000),
         false, true, 1},
        {"the later requested subtype wins", Types({{"YUY2", 640, 480}, {"YUY2", 480, 640}}),
         AnyShape(307200, MFVideoFormat_YUY2), false, true, 1},
        {"RGB32 stays", Types({{"RGB32", 640, 480}, {"YUY2", 480, 640}}), AnyShape(307200), false, true, 0},
        {"RGB32 comes", Types({{"YUY2", 640, 480}, {"RGB32", 480, 640}}), AnyShape(307200), false, true, 1},
        {"RGB24 stays", Types({{"RGB24", 640, 480}, {"I420", 480, 640}}), AnyShape(307200), false, true, 0},
        {"RGB24 comes", Types({{"I420", 640, 480}, {"RGB24", 480, 640}}), AnyShape(307200), false, true, 1},
        {"RGB32 before RGB24 stays", Types({{"RGB32", 640, 480}, {"RGB24", 480, 640}}), AnyShape(307200), false,
         true, 0},
        {"otherwise the first stays", Types({{"I420", 640, 480}, {"YUY2", 480, 640}}), AnyShape(307200), false, true,
         0},
        {"restricted sides", Types({{"YUY2", 642, 480}, {"YUY2", 320, 240}}), AnyShape(307200), true, true, 1},
        {"an aspect of 0 is any shape", Types({{"YUY2", 320, 240}, {"YUY2", 640, 480}}), {307200, 0.0, k15, GUID_NULL},
         false, true, 1},
    });
}

TEST_F(ChooserTest, TypesWithoutWhatTheRulesNeedAreNoCandidates)
{
    // Each entry but the last fails one rule: compressed, audio, no size attribute, a width of 0.
    // The last, 320x240, is far from the requested size, so it is chosen only if the others are
    // really out.
    std::vector<CComPtr<IMFMediaType>> mixed = Types({{"MJPG", 640, 480}, {"audio", 640, 480}, {"YUY2", 640, 480,
                                                       30, 1, true, false}, {"YUY2", 0, 480}, {"YUY2", 320, 240}});
    // The null goes in front and shifts the rest by one. The expected 5 therefore also proves that
    // the index counts skipped entries.
    mixed.insert(mixed.begin(), CComPtr<IMFMediaType>());
    // The shape cases without a rate end at -1 for a different reason than the empty list: the
    // rate filter keeps both types, and the final pass then skips them. By area the same kind of
    // type is still chosen, since no rate is needed there.
    Expect({
        {"compressed, audio, no size, a side of 0 and null entries", mixed, AnyShape(307200), false, true, 5},
        {"the same by shape", mixed, Shaped(640, 480, k15), false, true, 5},
        {"an empty list", {}, Shaped(640, 480, k15), false, true, -1},
        // A numerator of 0 is no rate: never divided by, and never a shape candidate.
        {"a rate of 0 is no rate", Types({{"YUY2", 640, 480, 0, 1}, {"YUY2", 320, 240, 30, 1}}),
         Shaped(640, 480, k15), false, true, 1},
        {"without rate matching too", Types({{"YUY2", 640, 480, 0, 1}, {"YUY2", 320, 240, 30, 1}}),
         Shaped(640, 480, k15), false, false, 1},
        {"without any rate nothing by shape", Types({{"YUY2", 640, 480, 0, 1}, {"YUY2", 640, 480, 30, 1, false}}),
         Shaped(640, 480, k15), false, true, -1},
        {"but by area", Types({{"YUY2", 640, 480, 0, 1}}), AnyShape(307200), false, true, 0},
        {"a shape of infinity is any shape", Types({{"YUY2", 320, 240}, {"YUY2", 640, 480}}),
         {307200, INFINITY, k15, GUID_NULL}, false, true, 1},
    });
}

// On Windows 10 the GPU video processor's input subtypes come first.
TEST_F(ChooserOnWindows10, SubtypesTheGpuTakesBeatNearerOnes)
{
    // Runs on the base fixture because the Windows 7 version set by ChooserTest would take this
    // preference away. NV12 wins at a quarter of the requested pixels, and at three times as many
    // by area. Between two types the GPU takes, size decides again, and an RGB24 of equal size
    // does not displace the YUY2.
    Expect({
        {"NV12 against a nearer RGB24", Types({{"RGB24", 640, 480}, {"NV12", 320, 240}}), Shaped(640, 480, k15), false,
         true, 1},
        {"by area too", Types({{"RGB24", 640, 480}, {"NV12", 1280, 720}}), AnyShape(307200), false, true, 1},
        {"among them the nearest", Types({{"NV12", 320, 240}, {"YUY2", 640, 480}, {"RGB24", 640, 480}}),
         Shaped(640, 480, k15), false, true, 1},
    });
}

TEST(DefaultType, TheNearestStandardSizeInRgbWithTheRequestedRate)
{
    // Most areas sit exactly on a threshold, and 393599 and 1116159 lie one pixel below one, to
    // fix which side is inclusive. Sample sizes follow from the padded row: 640 pixels at 24 bits
    // take 1920 bytes, times 480 is 921600. YUY2 is not an RGB request and falls back to RGB24.
    struct Case {
        UINT area;
        GUID subtype;
        LONG width, height;
        GUID dsSubtype;
        WORD bits;
        ULONG sampleSize;
    } cases[] = {
        {307199, GUID_NULL, 640, 480, MEDIASUBTYPE_RGB24, 24, 921600},
        {393600, MFVideoFormat_YUY2, 800, 600, MEDIASUBTYPE_RGB24, 24, 1440000},
        {393599, MFVideoFormat_RGB32, 640, 480, MEDIASUBTYPE_RGB32, 32, 1228800},
        {1116160, MFVideoFormat_ARGB32, 1280, 1024, MEDIASUBTYPE_ARGB32, 32, 5242880},
        {1116159, GUID_NULL, 1280, 720, MEDIASUBTYPE_RGB24, 24, 2764800},
        {89088, GUID_NULL, 352, 288, MEDIASUBTYPE_RGB24, 24, 304128},
        {51072, GUID_NULL, 320, 240, MEDIASUBTYPE_RGB24, 24, 230400},
        {22272, GUID_NULL, 176, 144, MEDIASUBTYPE_RGB24, 24, 76032},
        {0, GUID_NULL, 160, 120, MEDIASUBTYPE_RGB24, 24, 57600},
    };
    for (const Case& c : cases) {
        // Puts the area in every failure message of this pass, as the checks below do not name it.
        SCOPED_TRACE(c.area);
        // Starts as an audio type, so the check of the major type shows that the old value was
        // replaced.
        CMediaType type(&MEDIATYPE_Audio);
        // An ASSERT, like the two on the format block below, because the later lines read through
        // pbFormat and need it to be there.
        ASSERT_TRUE(CameraFormat::BuildDefaultMediaType({c.area, -1.0, k15, c.subtype}, type));
        EXPECT_TRUE(IsEqualGUID(type.majortype, MEDIATYPE_Video));
        EXPECT_TRUE(IsEqualGUID(type.subtype, c.dsSubtype));
        EXPECT_TRUE(type.bFixedSizeSamples);
        EXPECT_FALSE(type.bTemporalCompression);
        EXPECT_EQ(type.lSampleSize, c.sampleSize);
        ASSERT_TRUE(IsEqualGUID(type.formattype, FORMAT_VideoInfo));
        // 88 bytes are 48 for the video-info fields and 40 for the bitmap header inside it, the
        // same 40 expected in biSize.
        ASSERT_EQ(type.cbFormat, 88u);
        const auto* info = reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat);
        EXPECT_EQ(info->AvgTimePerFrame, k15);
        EXPECT_EQ(info->bmiHeader.biSize, 40u);
        EXPECT_EQ(info->bmiHeader.biWidth, c.width);
        EXPECT_EQ(info->bmiHeader.biHeight, c.height);
        EXPECT_EQ(info->bmiHeader.biPlanes, 1);
        EXPECT_EQ(info->bmiHeader.biBitCount, c.bits);
        EXPECT_EQ(info->bmiHeader.biCompression, 0u);
        // The chooser does not assign this field or the two after it, so these lines pin that they
        // arrive as 0. Zero is a valid image size for uncompressed RGB; the byte count is in
        // lSampleSize.
        EXPECT_EQ(info->bmiHeader.biSizeImage, 0u);
        EXPECT_EQ(info->rcSource.right, 0);
        EXPECT_EQ(info->dwBitRate, 0u);
    }
}

TEST(DvSettings, ResolutionsFollowTheAreaAndRatesAreRounded)
{
    struct Case {
        UINT area;
        // Areas come in pairs around each limit. 216000 is already full size and 215999 half,
        // whereas 54000 and 13440 still belong to the smaller size and one pixel more moves up.
        int resolution, width, height;
    } cases[] = {{216000, 1000, 720, 480}, {215999, 1001, 360, 240}, {54001, 1001, 360, 240},
                 {54000, 1002, 180, 120},  {13441, 1002, 180, 120},  {13440, 1003, 88, 60},
                 {0, 1003, 88, 60}};
    for (const Case& c : cases) {
        const int resolution = CameraFormat::DvResolutionForArea(c.area);
        EXPECT_EQ(resolution, c.resolution) << c.area;
        int w = 0, h = 0;
        CameraFormat::DvFrameSize(resolution, &w, &h);
        EXPECT_EQ(w, c.width) << c.area;
        EXPECT_EQ(h, c.height) << c.area;
    }
    int w = 0, h = 0;
    CameraFormat::DvFrameSize(0, &w, &h);
    // Checks both sides at once: 88 * 1000 + 60 is 88060.
    EXPECT_EQ(w * 1000 + h, 88060) << "an unknown code is DC";

    // 666666 and 666667 lie on either side of the exact time for 15 fps, and both must give 15.
    // The 1e7f for a time of 1 is exact, since a float holds whole numbers up to 2^24. Zero and
    // negative times give 0 instead of a division.
    const std::pair<REFERENCE_TIME, float> rates[] = {{666667, 15.0f}, {666666, 15.0f}, {1000000, 10.0f},
                                                      {333333, 30.0f}, {400000, 25.0f}, {1, 1e7f},
                                                      {0, 0.0f},       {-333333, 0.0f}};
    for (const auto& [time, rate] : rates)
        EXPECT_EQ(CameraFormat::RoundedFrameRate(time), rate) << time;
}

} // namespace
