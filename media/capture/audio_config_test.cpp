// The audio configuration: its device, and wave formats named by the
// compression codecs of the audio compressor category.

#include "media/capture/audio_config.h"

#include "platform/audio/testing/audio_test_api.h"
#include "platform/com/apartment.h"
#include "platform/com/property_bag.h"
#include "platform/com/variant.h"
#include "platform/devices/testing/devices_test_api.h"
#include "platform/dshow/capture/capture.h"
#include "platform/dshow/graph/filter_registry.h"
#include "platform/mmtypes/device_guids.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace DunveyDsUtils;

constexpr WORD kMpegLayer3 = 0x55;

// Runs each test against the default test machine with COM started. A test first sets its own
// codec table, since CodecName and SetWaveFormat both look codecs up in the audio compressor
// category.
class AudioConfigTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        DShow::RegisterGraphClasses();
        DShow::RegisterCaptureFilters();
        ASSERT_EQ(Devices::Test::UseMachine(Devices::DefaultMachineXml()), "");
    }
    void TearDown() override
    {
        // Empties the codec table while COM is still initialised, so the codecs of one test don't
        // reach the next.
        Audio::Test::UseAcmTable({});
        CoUninitialize();
    }

    // The FriendlyName the category lists for the codec whose AcmId is tag.
    static CString CodecName(WORD tag)
    {
        // Looks the name up through the system device enumerator instead of writing it into the
        // test, so an expected name follows whatever the category lists for the codec.
        CComPtr<ICreateDevEnum> devices;
        CComPtr<IEnumMoniker> list;
        EXPECT_EQ(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                   reinterpret_cast<void**>(&devices)),
                  S_OK);
        EXPECT_EQ(devices->CreateClassEnumerator(CLSID_AudioCompressorCategory, &list, 0), S_OK);
        // The moniker is released between rounds because Next writes a new pointer into it and
        // would lose the old reference. The check of list covers an empty category, for which
        // CreateClassEnumerator gives S_FALSE and no enumerator.
        for (CComPtr<IMoniker> moniker; list && list->Next(1, &moniker, nullptr) == S_OK; moniker.Release()) {
            CComPtr<IPropertyBag> bag;
            moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag));
            CComVariant id, name;
            if (bag && SUCCEEDED(bag->Read(L"AcmId", &id, nullptr)) && id.vt == VT_I4 && id.lVal == tag &&
                SUCCEEDED(bag->Read(L"FriendlyName", &name, nullptr)))
                return name.bstrVal;
        }
        // A text that is no codec name in these tables, so a codec missing from the category makes
        // the comparison fail.
        return L"(none)";
    }
    // A format of exactly its own size on the heap, so that a read past it shows.
    static std::vector<BYTE> Format(WORD tag, WORD channels, DWORD rate, WORD bits, WORD extra)
    {
        // For PCM the extra bytes are left out although cbSize below still announces them:
        // Format(WAVE_FORMAT_PCM, 2, 44100, 16, 99) gives 18 bytes with a cbSize of 99.
        std::vector<BYTE> bytes(sizeof(WAVEFORMATEX) + (tag == WAVE_FORMAT_PCM ? 0 : extra));
        WAVEFORMATEX format{};
        format.wFormatTag = tag;
        format.nChannels = channels;
        format.nSamplesPerSec = rate;
        format.wBitsPerSample = bits;
        // Two channels of 16 bits give 2 * 16 / 8 = 4 bytes a block, and at 44100 Hz 176400 bytes
        // a second. With 0 bits, as for the MP3 formats here, both fields are 0.
        format.nBlockAlign = static_cast<WORD>(channels * bits / 8);
        format.nAvgBytesPerSec = rate * format.nBlockAlign;
        format.cbSize = extra;
        std::memcpy(bytes.data(), &format, sizeof format);
        // The extension gets a different value in each byte, 0xB2 at index 18 up to 0xBD at index
        // 29 for 12 extra bytes, so a copy that loses or shifts them fails the memcmp.
        for (size_t i = sizeof format; i < bytes.size(); ++i)
            bytes[i] = static_cast<BYTE>(0xA0 + i);
        return bytes;
    }
    // The pointer looks into the vector and is good only as long as that lives; a temporary vector
    // lasts until the end of the full expression.
    static const WAVEFORMATEX* As(const std::vector<BYTE>& bytes)
    {
        return reinterpret_cast<const WAVEFORMATEX*>(bytes.data());
    }
};

// Sets a PCM format, an MP3 format, one of an unlisted tag and null on the same object, so each
// step also shows what the previous one left behind.
TEST_F(AudioConfigTest, AFormatIsKeptWithItsCodecsNameAndOnlyItsOwnBytes)
{
    Audio::Test::UseAcmTable({{L"PCM Converter", 0, {WAVE_FORMAT_PCM}}, {L"MPEG Layer-3", 0, {kMpegLayer3}}});
    CAudioConfig config;
    EXPECT_EQ(config.m_strFormatName, L"") << "the program has no string 20001";
    EXPECT_TRUE(config.GetForceAudioOption());
    EXPECT_EQ(config.GetWaveFormat(), nullptr);

    // The cbSize of 99 is a trap: following it would read far past the 18 bytes there are.
    const std::vector<BYTE> pcm = Format(WAVE_FORMAT_PCM, 2, 44100, 16, 99);
    ASSERT_TRUE(config.SetWaveFormat(As(pcm)));
    ASSERT_NE(config.GetWaveFormat(), nullptr);
    EXPECT_EQ(std::memcmp(config.GetWaveFormat(), pcm.data(), 18), 0) << "18 bytes, cbSize not followed";
    EXPECT_EQ(config.GetWaveFormat()->nBlockAlign, 4);
    EXPECT_EQ(config.GetWaveFormat()->nAvgBytesPerSec, 176400u);
    EXPECT_EQ(config.m_strFormatName, CodecName(WAVE_FORMAT_PCM));

    // 18 bytes of structure and 12 of extension make the 30 bytes that must all be copied.
    const std::vector<BYTE> mp3 = Format(kMpegLayer3, 2, 44100, 0, 12);
    ASSERT_EQ(mp3.size(), 30u);
    ASSERT_TRUE(config.SetWaveFormat(As(mp3)));
    EXPECT_EQ(std::memcmp(config.GetWaveFormat(), mp3.data(), 30), 0);
    EXPECT_EQ(config.m_strFormatName, CodecName(kMpegLayer3));
    EXPECT_NE(config.m_strFormatName, CodecName(WAVE_FORMAT_PCM));

    // No codec of that tag: no format, the name as it was.
    const std::vector<BYTE> unknown = Format(0x1234, 1, 8000, 8, 2);
    EXPECT_FALSE(config.SetWaveFormat(As(unknown)));
    EXPECT_EQ(config.GetWaveFormat(), nullptr);
    EXPECT_EQ(config.m_strFormatName, CodecName(kMpegLayer3));
    EXPECT_FALSE(config.SetWaveFormat(nullptr));
}

TEST_F(AudioConfigTest, ACloneOwnsItsCopyAndResetFreesTheFormat)
{
    // PCM stands second here and first in the other test, so finding a codec can't rest on its
    // position.
    Audio::Test::UseAcmTable({{L"MPEG Layer-3", 0, {kMpegLayer3}}, {L"PCM Converter", 0, {WAVE_FORMAT_PCM}}});
    CAudioConfig config;
    const CSystemDevice microphone(L"Microphone (Test Audio)", L"", L"", nullptr, kDeviceAudio);
    ASSERT_TRUE(config.SetDevice(&microphone));
    const std::vector<BYTE> mp3 = Format(kMpegLayer3, 1, 22050, 0, 12);
    ASSERT_TRUE(config.SetWaveFormat(As(mp3)));
    config.m_bForceAudioOption = false;

    std::unique_ptr<IAudioConfig> clone(config.Clone());
    ASSERT_TRUE(clone);
    ASSERT_NE(clone->GetWaveFormat(), nullptr);
    EXPECT_NE(clone->GetWaveFormat(), config.GetWaveFormat());
    EXPECT_EQ(std::memcmp(clone->GetWaveFormat(), mp3.data(), mp3.size()), 0);
    EXPECT_FALSE(clone->GetForceAudioOption());
    EXPECT_EQ(clone->GetDeviceName(), L"Microphone (Test Audio)");
    EXPECT_TRUE(clone->IsDeviceValid());

    // The source vector is gone after this statement, so the configuration must hold its own
    // bytes. Replacing and then resetting its format must leave the clone's MP3 format alone.
    ASSERT_TRUE(config.SetWaveFormat(As(Format(WAVE_FORMAT_PCM, 2, 48000, 16, 0))));
    EXPECT_TRUE(config.Reset());
    EXPECT_EQ(config.GetWaveFormat(), nullptr);
    EXPECT_TRUE(config.GetForceAudioOption());
    EXPECT_FALSE(config.IsDeviceValid());
    EXPECT_EQ(clone->GetWaveFormat()->wFormatTag, kMpegLayer3) << "the clone's own copy";
    EXPECT_EQ(clone->GetWaveFormat()->nSamplesPerSec, 22050u);

    // A microphone that is not there resets the configuration.
    ASSERT_TRUE(config.SetWaveFormat(As(mp3)));
    // The clone is given the absent device while the original has just received a format again:
    // the failure must clear the clone and leave the original's format in place.
    const CSystemDevice gone(L"No Such Microphone", L"", L"", nullptr, kDeviceAudio);
    EXPECT_FALSE(clone->SetDevice(&gone));
    EXPECT_EQ(clone->GetWaveFormat(), nullptr);
    EXPECT_FALSE(clone->IsDeviceValid());
    EXPECT_NE(config.GetWaveFormat(), nullptr);
}

} // namespace
