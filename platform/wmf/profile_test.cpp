/*
 * Exercises profile loading, stream editing and the writer's codec check through the COM
 * interfaces that applications use. Input comes from the camera profile on disk, from the built-in
 * system profiles and from small XML texts that Document, VideoStream and AudioStream put
 * together. StreamType reads a stream's media type back, so the tests can look into its format
 * block. Each test makes its own manager or loads its own profile, so their order does not matter.
 */
#include "platform/com/comptr.h"
#include "platform/mf/file/media_test_support.h"
#include "platform/win32/text.h"
#include "platform/wmf/wmv_test_support.h"

#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace {

using WmvTesting::LoadProfileFile;

// Owns the buffer that GetMediaType fills. The 64-bit elements give the alignment that the
// pointers in WM_MEDIA_TYPE need. pbFormat points into this same buffer: moving the object keeps
// it valid, as the heap block stays, but a copy would still point at the original's bytes.
struct MediaType {
    std::vector<std::uint64_t> bytes;
    WM_MEDIA_TYPE* Get() { return reinterpret_cast<WM_MEDIA_TYPE*>(bytes.data()); }
};

// Fetches a stream's type the way an application does, by asking for the size and then for the
// data, and checks the short-buffer answer on the way.
MediaType StreamType(IWMProfile* profile, DWORD index)
{
    CComPtr<IWMStreamConfig> config;
    CComPtr<IWMMediaProps> props;
    EXPECT_EQ(profile->GetStream(index, &config), S_OK);
    EXPECT_EQ(config.QueryInterface(&props), S_OK);
    DWORD size = 0;
    EXPECT_EQ(props->GetMediaType(nullptr, &size), S_OK);
    MediaType type;
    // Rounds up to whole 8-byte elements: 106 bytes need (106 + 7) / 8 = 14 elements, which hold
    // 112.
    type.bytes.resize((size + 7) / 8);
    // One byte too few is the tightest case that has to fail. The call must then put the full size
    // back into small.
    DWORD small = size - 1;
    EXPECT_EQ(props->GetMediaType(type.Get(), &small), HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(small, size);
    EXPECT_EQ(props->GetMediaType(type.Get(), &size), S_OK);
    return type;
}

TEST(Profiles, TheCameraProfileHasWmv2AtTheCamerasSizeAndWmaStereo)
{
    CComPtr<IWMProfile> profile;
    ASSERT_EQ(LoadProfileFile(WmvTesting::CameraProfilePath(), &profile), S_OK);
    DWORD count = 0;
    ASSERT_EQ(profile->GetStreamCount(&count), S_OK);
    ASSERT_EQ(count, 2u);

    MediaType audio = StreamType(profile, 0);
    EXPECT_TRUE(IsEqualGUID(audio.Get()->majortype, WMMEDIATYPE_Audio));
    EXPECT_TRUE(IsEqualGUID(audio.Get()->subtype, WMMEDIASUBTYPE_WMAudioV2));
    ASSERT_TRUE(IsEqualGUID(audio.Get()->formattype, WMFORMAT_WaveFormatEx));
    const auto* wave = reinterpret_cast<const WAVEFORMATEX*>(audio.Get()->pbFormat);
    // The same format tag that AudioStream's callers write in decimal as 353.
    EXPECT_EQ(wave->wFormatTag, 0x161);
    EXPECT_EQ(wave->nSamplesPerSec, 44100u);
    EXPECT_EQ(wave->nChannels, 2);

    MediaType video = StreamType(profile, 1);
    EXPECT_TRUE(IsEqualGUID(video.Get()->subtype, WMMEDIASUBTYPE_WMV2));
    ASSERT_TRUE(IsEqualGUID(video.Get()->formattype, WMFORMAT_VideoInfo));
    const auto* header = reinterpret_cast<const VIDEOINFOHEADER*>(video.Get()->pbFormat);
    // The camera profile leaves the picture size open as 0 x 0; the next test fills it in through
    // AdjustVideoSize.
    EXPECT_EQ(header->bmiHeader.biWidth, 0);
    EXPECT_EQ(header->bmiHeader.biHeight, 0);
    // In units of 100 ns, about 15 frames per second.
    EXPECT_EQ(header->AvgTimePerFrame, 666667);
    EXPECT_EQ(header->bmiHeader.biCompression, WMMEDIASUBTYPE_WMV2.Data1);

    DWORD rates[2] = {};
    for (DWORD i = 0; i < 2; ++i) {
        CComPtr<IWMStreamConfig> config;
        profile->GetStream(i, &config);
        config->GetBitrate(&rates[i]);
    }
    EXPECT_EQ(rates[0], 64000u);
    EXPECT_EQ(rates[1], 300000u);

    // Names answer size queries; a short buffer says how much it needs.
    DWORD length = 0;
    ASSERT_EQ(profile->GetName(nullptr, &length), S_OK);
    // The reported length counts the terminating NUL, so the vector can be read as a C string
    // further down.
    std::vector<WCHAR> name(length);
    DWORD shortLength = length - 1;
    EXPECT_EQ(profile->GetName(name.data(), &shortLength), HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(shortLength, length);
    ASSERT_EQ(profile->GetName(name.data(), &length), S_OK);
    EXPECT_EQ(std::wstring(name.data()), L"Ovanta Camera Video and Audio CBR");
}

TEST(Profiles, ReconfigStreamReplacesTheStreamOfItsNumber)
{
    CComPtr<IWMProfile> profile;
    ASSERT_EQ(LoadProfileFile(WmvTesting::CameraProfilePath(), &profile), S_OK);
    WmvTesting::AdjustVideoSize(profile, 320, 240);
    // GetStream hands out copies, so the new size shows up here only if it was really stored back
    // in the profile.
    MediaType video = StreamType(profile, 1);
    const auto* header = reinterpret_cast<const VIDEOINFOHEADER*>(video.Get()->pbFormat);
    EXPECT_EQ(header->bmiHeader.biWidth, 320);
    EXPECT_EQ(header->bmiHeader.biHeight, 240);
    EXPECT_EQ(header->rcTarget.right, 320);
    // A size the profile fixes is kept.
    WmvTesting::AdjustVideoSize(profile, 640, 480);
    // Fetched again because the type read before is a snapshot and would show 320 in any case.
    MediaType again = StreamType(profile, 1);
    EXPECT_EQ(reinterpret_cast<const VIDEOINFOHEADER*>(again.Get()->pbFormat)->bmiHeader.biWidth, 320);
}

TEST(Profiles, SystemProfilesAreListedUnderEveryVersion)
{
    CComPtr<IWMProfileManager> manager;
    ASSERT_EQ(WMCreateProfileManager(&manager), S_OK);
    CComPtr<IWMProfileManager2> manager2;
    ASSERT_EQ(manager.QueryInterface(&manager2), S_OK);
    // The version must affect neither the number of system profiles nor whether the writer takes
    // them.
    for (WMT_VERSION version : {WMT_VER_4_0, WMT_VER_7_0, WMT_VER_8_0, WMT_VER_9_0}) {
        ASSERT_EQ(manager2->SetSystemProfileVersion(version), S_OK);
        DWORD count = 0;
        ASSERT_EQ(manager2->GetSystemProfileCount(&count), S_OK);
        EXPECT_EQ(count, 2u);
        for (DWORD i = 0; i < count; ++i) {
            CComPtr<IWMProfile> profile;
            ASSERT_EQ(manager2->LoadSystemProfile(i, &profile), S_OK);
            CComPtr<IWMWriter> writer;
            WMCreateWriter(nullptr, &writer);
            EXPECT_EQ(writer->SetProfile(profile), S_OK) << "system profiles are written with our encoders";
        }
    }
    // Lies between the accepted versions 4 and 7, so a mere range check would let it through.
    EXPECT_EQ(manager2->SetSystemProfileVersion(static_cast<WMT_VERSION>(0x00050000)), E_INVALIDARG);
}

// Wraps stream elements in a root element. The version 589824 is 0x00090000, that is WMT_VER_9_0.
// rootAttributes goes directly behind the name attribute, so it has to begin with a space.
std::wstring Document(const std::wstring& streams, const std::wstring& rootAttributes = L"")
{
    return L"<profile version=\"589824\" name=\"test\"" + rootAttributes + L">" + streams + L"</profile>";
}

// Takes its values as text, so that tests can pass numbers that are out of range or no numbers at
// all. The subtype is fixed to WMV2; compression changes only bicompression.
std::wstring VideoStream(const std::wstring& number, const std::wstring& compression, const std::wstring& width)
{
    return L"<streamconfig majortype=\"{73646976-0000-0010-8000-00AA00389B71}\" streamnumber=\"" + number +
           L"\" bitrate=\"300000\"><wmmediatype subtype=\"{32564D57-0000-0010-8000-00AA00389B71}\">"
           L"<videoinfoheader avgtimeperframe=\"666667\"><bitmapinfoheader biwidth=\"" +
           width + L"\" biheight=\"240\" bibitcount=\"24\" bicompression=\"" + compression +
           L"\"/></videoinfoheader></wmmediatype></streamconfig>";
}

// The stream number and the subtype are fixed, so cases differ only in the attributes of the
// waveformatex element.
std::wstring AudioStream(const std::wstring& waveAttributes)
{
    return L"<streamconfig majortype=\"{73647561-0000-0010-8000-00AA00389B71}\" streamnumber=\"1\" bitrate=\"64000\">"
           L"<wmmediatype subtype=\"{00000161-0000-0010-8000-00AA00389B71}\"><waveformatex " +
           waveAttributes + L"/></wmmediatype></streamconfig>";
}

TEST(Profiles, MalformedDocumentsAreRefused)
{
    // Seventeen streams numbered 1 to 17: the numbers are valid and distinct, so the refusal must
    // come from the count.
    std::wstring many;
    for (int i = 1; i <= 17; ++i)
        many += VideoStream(std::to_wstring(i), L"WMV2", L"320");
    // Sixteen elements inside the root make seventeen levels, one more than the limit.
    std::wstring deep = L"<profile>";
    for (int i = 0; i < 16; ++i)
        deep += L"<a>";
    for (int i = 0; i < 16; ++i)
        deep += L"</a>";
    deep += L"</profile>";
    // The last case has 1048576 characters inside one XML comment, so the markup around it takes
    // the text past 1 << 20.
    const struct {
        const char* name;
        std::wstring text;
    } cases[] = {
        {"not XML", L"profile version=1"},
        {"unclosed", L"<profile><streamconfig>"},
        {"another root", L"<settings/>"},
        {"stream number 0", Document(VideoStream(L"0", L"WMV2", L"320"))},
        {"stream number 64", Document(VideoStream(L"64", L"WMV2", L"320"))},
        {"two streams of one number", Document(VideoStream(L"2", L"WMV2", L"320") + VideoStream(L"2", L"WMV2", L"320"))},
        {"width over 8192", Document(VideoStream(L"2", L"WMV2", L"9000"))},
        {"negative width", Document(VideoStream(L"2", L"WMV2", L"-320"))},
        {"width not a number", Document(VideoStream(L"2", L"WMV2", L"wide"))},
        {"seventeen streams", Document(many)},
        {"nested past 16", deep},
        {"nine channels", Document(AudioStream(L"wFormatTag=\"353\" nChannels=\"9\" nSamplesPerSec=\"44100\""))},
        {"rate 0", Document(AudioStream(L"wFormatTag=\"353\" nChannels=\"2\" nSamplesPerSec=\"0\""))},
        {"odd codec data", Document(AudioStream(L"wFormatTag=\"353\" codecdata=\"ABC\""))},
        {"codec data not hex", Document(AudioStream(L"wFormatTag=\"353\" codecdata=\"ZZ\""))},
        {"bad GUID", L"<profile><streamconfig majortype=\"{73646976-0000}\" streamnumber=\"1\"/></profile>"},
        {"no media type", L"<profile><streamconfig majortype=\"{73646976-0000-0010-8000-00AA00389B71}\" "
                          L"streamnumber=\"1\"/></profile>"},
        {"over 1 MiB", Document(L"<!--" + std::wstring(1 << 20, L'x') + L"-->")},
    };
    CComPtr<IWMProfileManager> manager;
    ASSERT_EQ(WMCreateProfileManager(&manager), S_OK);
    // Every case must give exactly E_INVALIDARG and leave the pointer null, so that a caller can
    // rely on either sign of failure.
    for (const auto& entry : cases) {
        CComPtr<IWMProfile> profile;
        EXPECT_EQ(manager->LoadProfileByData(entry.text.c_str(), &profile), E_INVALIDARG) << entry.name;
        EXPECT_FALSE(profile) << entry.name;
    }
    // Unknown elements and attributes are passed over; a byte-order mark is skipped.
    CComPtr<IWMProfile> profile;
    const std::wstring tolerated = L"\xFEFF" + Document(L"<unknown a=\"1\"/>" + VideoStream(L"2", L"WMV2", L"320"),
                                                        L" storageformat=\"1\" future=\"yes\"");
    EXPECT_EQ(manager->LoadProfileByData(tolerated.c_str(), &profile), S_OK);
}

// Overwrites random characters of a real profile. Either outcome is fine, but the result must be
// S_OK with a profile or E_INVALIDARG without one.
TEST(Profiles, DamagedCameraProfilesLoadOrAreRefused)
{
    const std::vector<std::uint8_t> bytes = MediaTesting::ReadBytes(WmvTesting::CameraProfilePath());
    const std::wstring text = Win32::FromUtf16LeBytes(bytes.data(), bytes.size()).GetString();
    CComPtr<IWMProfileManager> manager;
    ASSERT_EQ(WMCreateProfileManager(&manager), S_OK);
    // A fixed seed gives the same damage on each run, so a failure can be reproduced.
    std::mt19937 random(11);
    for (int run = 0; run < 300; ++run) {
        std::wstring damaged = text;
        // Makes one to four changes: run 0 makes one, run 3 makes four, run 4 one again.
        for (int change = 0; change < 1 + run % 4; ++change) {
            const std::size_t at = random() % damaged.size();
            static const wchar_t kJunk[] = L"<>\"/=-9x{}0 ";
            // The size is taken less one to leave out the literal's terminating NUL, which would
            // cut the text short instead of damaging it.
            damaged[at] = kJunk[random() % (std::size(kJunk) - 1)];
        }
        CComPtr<IWMProfile> profile;
        const HRESULT hr = manager->LoadProfileByData(damaged.c_str(), &profile);
        EXPECT_TRUE(hr == S_OK || hr == E_INVALIDARG) << std::hex << hr;
        EXPECT_EQ(SUCCEEDED(hr), static_cast<bool>(profile));
    }
}

// Loading and writing are judged apart: every text here has to load, and only SetProfile may turn
// the codec down. The WMV3 stream is spelled out because VideoStream always carries the WMV2
// subtype.
TEST(Profiles, TheWriterRefusesCodecsItCannotWrite)
{
    CComPtr<IWMProfileManager> manager;
    ASSERT_EQ(WMCreateProfileManager(&manager), S_OK);
    const struct {
        std::wstring text;
        HRESULT expected;
    } cases[] = {
        {Document(VideoStream(L"2", L"WMV2", L"320")), S_OK},
        {Document(VideoStream(L"2", L"WMV1", L"320")), S_OK},
        {Document(L"<streamconfig majortype=\"{73646976-0000-0010-8000-00AA00389B71}\" streamnumber=\"2\">"
                  L"<wmmediatype subtype=\"{33564D57-0000-0010-8000-00AA00389B71}\"><videoinfoheader>"
                  L"<bitmapinfoheader biwidth=\"320\" biheight=\"240\" bicompression=\"WMV3\"/></videoinfoheader>"
                  L"</wmmediatype></streamconfig>"),
         HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED)},
        {Document(AudioStream(L"wFormatTag=\"352\" nChannels=\"2\" nSamplesPerSec=\"44100\"")), S_OK},
        {Document(AudioStream(L"wFormatTag=\"354\" nChannels=\"2\" nSamplesPerSec=\"44100\"")),
         HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED)},
    };
    for (const auto& entry : cases) {
        CComPtr<IWMProfile> profile;
        // An assertion, since the writer's answer would mean nothing for a profile that did not
        // load.
        ASSERT_EQ(manager->LoadProfileByData(entry.text.c_str(), &profile), S_OK);
        CComPtr<IWMWriter> writer;
        ASSERT_EQ(WMCreateWriter(nullptr, &writer), S_OK);
        // The document is printed on failure because the cases have no names.
        EXPECT_EQ(writer->SetProfile(profile), entry.expected) << Win32::ToUtf8(entry.text);
    }
}

} // namespace
