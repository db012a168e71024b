/*
 * Runs DumpMediaType against real Media Foundation types and a fake attribute store, and compares
 * what reaches the debugger. Dump captures the debug output around one call, checks the result
 * code and returns the text as UTF-8. One test compares a rich video and audio type with a golden
 * file, a table covers odd values, failures and the length limit, and the last looks at the
 * separate messages that make up a line.
 */
#include "media/mfutils/media_type_dump.h"

#include "media/mfutils/fake_attributes.h"
#include "media/mfutils/mf_utils.h"
#include "platform/com/comptr.h"
#include "platform/win32/debug_output.h"
#include "platform/win32/text.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace Vorlane::MFUtils;
using Vorlane::MFUtils::Testing::FakeAttributes;

namespace {

// A key no table names.
constexpr GUID kUnknownKey = Win32::MakeGuid("{0E1D2C3B-4A59-6877-8695-A4B3C2D1E0F0}");

std::string Narrow(const std::wstring& text) { return Win32::ToUtf8(text); }

std::string ReadGolden(const char* name)
{
    // Opened in binary mode so that line ends compare byte for byte. A missing file yields an
    // empty string, which fails the comparison.
    std::ifstream in(std::string(VORLANE_MFUTILS_TESTDATA) + "/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Builds the 16 bytes of an aperture blob. The fraction comes before the whole part, as in
// MFOffset, so the arguments follow the structure's member order.
std::vector<UINT8> Area(WORD fractX, SHORT x, WORD fractY, SHORT y, LONG width, LONG height)
{
    const MFVideoArea area{{fractX, x}, {fractY, y}, {width, height}};
    std::vector<UINT8> bytes(sizeof area);
    std::memcpy(bytes.data(), &area, sizeof area);
    return bytes;
}

std::string Dump(IMFAttributes* attributes, HRESULT expected = S_OK)
{
    // The capture must exist before the dump starts, and its text is read before it goes out of
    // scope.
    Win32::DebugOutputCapture capture;
    // EXPECT rather than ASSERT: the text is still returned after a wrong result, so the caller's
    // comparison reports as well.
    EXPECT_EQ(DumpMediaType(attributes), expected);
    return Narrow(capture.Text());
}

TEST(DumpMediaType, WritesVideoAndAudioTypesAsTheGoldenFileHasThem)
{
    CComPtr<IMFMediaType> video;
    ASSERT_EQ(CreateVideoMediaType(1280, 720, 30, 1, MFVideoFormat_YUY2, &video), S_OK);
    // Half and quarter fractions are exact in binary: the offsets come out as 2.5 and -2.75, the
    // second showing that the fraction is added to a negative whole part.
    const std::vector<UINT8> geometric = Area(0x8000, 2, 0x4000, -3, 1276, 714);
    video->SetBlob(MF_MT_GEOMETRIC_APERTURE, geometric.data(), static_cast<UINT32>(geometric.size()));
    const std::vector<UINT8> minimum = Area(0, 0, 0, 0, 1280, 720);
    video->SetBlob(MF_MT_MINIMUM_DISPLAY_APERTURE, minimum.data(), static_cast<UINT32>(minimum.size()));
    video->SetUINT32(MF_MT_DEFAULT_STRIDE, 2560);
    video->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, 1);
    // Not a ratio key, so the 64-bit value has to print as one number, under the key's registry
    // form.
    video->SetUINT64(kUnknownKey, 12345678901234ull);
    video->SetDouble(MF_MT_AUDIO_FLOAT_SAMPLES_PER_SECOND, 29.97);
    // The directives must come out literally; used as a format they would read arguments that do
    // not exist.
    video->SetString(MF_LOW_LATENCY, L"Front camera %s %n");
    CComPtr<IMFMediaType> unknownValue;
    ASSERT_EQ(MFCreateMediaType(&unknownValue), S_OK);
    video->SetUnknown(MF_SINK_WRITER_ASYNC_CALLBACK, unknownValue);

    CComPtr<IMFMediaType> audio;
    // Four bytes per frame over two channels make 16 bits per sample.
    ASSERT_EQ(CreateAudioMediaType(4, 2, 44100, MFAudioFormat_AAC, &audio), S_OK);
    audio->SetUINT32(MF_MT_AAC_PAYLOAD_TYPE, 0);
    const UINT8 config[] = {0x12, 0x10};
    audio->SetBlob(MF_MT_USER_DATA, config, sizeof config);
    audio->SetGUID(kUnknownKey, MFTranscodeContainerType_MPEG4);

    const std::string text = Dump(video) + "--\n" + Dump(audio);
    EXPECT_EQ(text, ReadGolden("media_types.golden"));
    // Spelled out here as well, so a golden file regenerated from wrong output cannot hide a
    // broken frame size.
    EXPECT_NE(text.find("\tMF_MT_FRAME_SIZE\t1280 x 720\n"), std::string::npos);
}

TEST(DumpMediaType, OddStoresAndValues)
{
    struct Case {
        const char* what;
        void (*fill)(FakeAttributes&);
        HRESULT result;
        std::string text;
    };
    const Case cases[] = {
        {"an empty store", [](FakeAttributes&) {}, S_OK, "Empty\n"},
        {"a variant type no store holds",
         [](FakeAttributes& a) { a.AddOddType(MF_MT_SUBTYPE, VT_I2); },
         S_OK, "\tMF_MT_SUBTYPE\tUnexpected attribute type (vt = 2)\n"},
        {"a frame size that is no 64-bit value",
         [](FakeAttributes& a) { a.AddUInt32(MF_MT_FRAME_SIZE, 7); },
         S_OK, "\tMF_MT_FRAME_SIZE\t7\n"},
        {"an aperture of 15 bytes ends the dump",
         [](FakeAttributes& a) {
             a.AddUInt32(MF_MT_DEFAULT_STRIDE, 4);
             // One byte short of the 16 an area needs. The stride written before it stays, while
             // neither the aperture's name nor the sample size after it appears.
             a.AddBlob(MF_MT_PAN_SCAN_APERTURE, std::vector<UINT8>(15, 0));
             a.AddUInt32(MF_MT_SAMPLE_SIZE, 8);
         },
         MF_E_BUFFERTOOSMALL, "\tMF_MT_DEFAULT_STRIDE\t4\n"},
        {"a failing read ends the dump",
         [](FakeAttributes& a) {
             a.AddUInt32(MF_MT_SAMPLE_SIZE, 8);
             // The read itself reports the failure, so not even the name of this attribute is
             // written.
             a.Add(MF_MT_SUBTYPE, PROPVARIANT{}, E_OUTOFMEMORY);
             a.AddUInt32(MF_MT_DEFAULT_STRIDE, 4);
         },
         E_OUTOFMEMORY, "\tMF_MT_SAMPLE_SIZE\t8\n"},
        {"format directives in a string are text",
         [](FakeAttributes& a) { a.AddString(kUnknownKey, L"%s%n%d%%"); },
         S_OK, "\t{0E1D2C3B-4A59-6877-8695-A4B3C2D1E0F0}\t%s%n%d%%\n"},
        {"a string of 259 characters fits",
         [](FakeAttributes& a) { a.AddString(MF_MT_SUBTYPE, std::wstring(259, L'x').c_str()); },
         S_OK, "\tMF_MT_SUBTYPE\t" + std::string(259, 'x') + "\n"},
        {"a string of 260 characters is left out",
         [](FakeAttributes& a) { a.AddString(MF_MT_SUBTYPE, std::wstring(260, L'x').c_str()); },
         S_OK, "\tMF_MT_SUBTYPE\t\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CComPtr<IMFAttributes> store;
        FakeAttributes* fake = FakeAttributes::Create();
        // Attach takes over the reference without adding one, so the store is released at the end
        // of each pass; the raw pointer is used only while it lives.
        store.Attach(fake);
        c.fill(*fake);
        EXPECT_EQ(Dump(store, c.result), c.text);
    }
    EXPECT_EQ(DumpMediaType(nullptr), E_POINTER);
}

TEST(DumpMediaType, NameValueAndLineEndAreSeparateMessages)
{
    CComPtr<IMFMediaType> type;
    ASSERT_EQ(MFCreateMediaType(&type), S_OK);
    MFSetAttributeSize(type, MF_MT_FRAME_SIZE, 640, 480);
    Win32::DebugOutputCapture capture;
    ASSERT_EQ(DumpMediaType(type), S_OK);
    // Checks the message boundaries, which the joined text of the other tests cannot show.
    EXPECT_EQ(capture.Messages(), (std::vector<std::wstring>{L"\tMF_MT_FRAME_SIZE\t", L"640 x 480", L"\n"}));
}

} // namespace
