// The profile as the capture stores it: after a prepare, and for other
// profile texts and compression tables.

#include "recording/engine/engine_test_support.h"
#include "recording/engine/recording_profile.h"

#include "platform/audio/msacm.h"
#include "platform/audio/testing/audio_test_api.h"
#include "platform/outside/qvxrec3/qvxrec3_testing.h"

namespace EngineTesting {
namespace {

using RecordingProfile = EngineTest;

// Uses EXPECT_TRUE because the ASSERT macros need a function that returns void; after a failure
// the caller goes on with whatever options holds.
Qvxrec3::Options Stored(HBRSOCAPTURE h)
{
    Qvxrec3::Options options;
    EXPECT_TRUE(Qvxrec3::Testing::StoredOptions(h, options));
    return options;
}

TEST_F(RecordingProfile, APreparedCaptureHoldsTheBuiltInProfileAndTheMonitor)
{
    // Goes through the engine instead of calling ApplyRecordingProfile, so the options below also
    // show what Prepare itself sets, such as the rectangle and the buffer length, for which the
    // profile has no element.
    ASSERT_TRUE(engine->Prepare(kRecordingNormal, false));
    const Qvxrec3::Options o = Stored(LastCapture());
    EXPECT_EQ(o.rateNum, 15u);
    EXPECT_EQ(o.rateDen, 1u);
    EXPECT_EQ(o.rateUnit, 1u);
    EXPECT_EQ(o.keyFrameRate, 100u);
    EXPECT_EQ(o.codec, 0x32787671u) << "'qvx2'";
    EXPECT_TRUE(o.as24Bit);
    EXPECT_TRUE(o.layeredWindows);
    EXPECT_TRUE(o.hideRectangle);
    EXPECT_FALSE(o.startPaused);
    EXPECT_EQ(o.bufferMs, 100u);
    EXPECT_EQ(o.output, 1u);
    EXPECT_EQ(o.rect.right - o.rect.left, 320);
    EXPECT_EQ(o.rect.bottom - o.rect.top, 240);
    const WAVEFORMATEX& mic = o.microphoneFormat.Wave();
    EXPECT_EQ(mic.wFormatTag, WAVE_FORMAT_IMA_ADPCM);
    EXPECT_EQ(mic.nSamplesPerSec, 22050u);
    EXPECT_EQ(mic.nChannels, 1);
    EXPECT_EQ(mic.wBitsPerSample, 4);
    EXPECT_EQ(mic.nAvgBytesPerSec, 11100u);
    const WAVEFORMATEX& system = o.systemFormat.Wave();
    // The system sound ends up as plain PCM, unlike the microphone, although both requests name
    // the same codec.
    EXPECT_EQ(system.wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(system.nSamplesPerSec, 22050u);
    EXPECT_EQ(system.nChannels, 1);
    EXPECT_EQ(system.wBitsPerSample, 16);
    EXPECT_TRUE(o.microphone);
    EXPECT_EQ(o.device, 0u);
}

TEST_F(RecordingProfile, NoMicrophoneRecordsNone)
{
    engine->SetAudioCaptureDevice(-1);
    ASSERT_TRUE(engine->Prepare(kRecordingNormal, false));
    EXPECT_FALSE(Stored(LastCapture()).microphone);
}

// Builds a short profile in which just the codec and the audio switch vary. It leaves out
// screenKeyFrameRate, and its audio values equal the built-in ones, so a row's audio result
// depends on the switch and the installed codecs.
CString Profile(const std::wstring& codec, const std::wstring& audioEnable)
{
    return CString((L"<recordingProfile><pcSettings><screenCodecType>" + codec +
                    L"</screenCodecType><screenFrameRate>10</screenFrameRate><audioEnable>" + audioEnable +
                    L"</audioEnable><audioCodec>IMA ADPCM</audioCodec><audioSampleRate>22050</audioSampleRate>"
                    L"<audioNumChannels>1</audioNumChannels><audioBitRate>11100</audioBitRate>"
                    L"<audioBitDepth>4</audioBitDepth></pcSettings></recordingProfile>")
                       .c_str());
}

TEST_F(RecordingProfile, OtherTextsAndTables)
{
    struct Case {
        const char* name;
        CString profile;
        std::vector<Audio::Test::AcmDriver> table;
        DWORD codec;          // 'abcd' when the profile sets none
        bool microphone;
        WORD micTag;          // WAVE_FORMAT_PCM: the capture's default kept
        int bits;             // the engine's microphone bits afterwards
    };
    // Set on each capture before the profile is applied, so a codec that was left alone can be
    // told from one that was written.
    const DWORD abcd = 'a' | 'b' << 8 | 'c' << 16 | 'd' << 24;
    // Offers nothing but PCM, so the search for IMA ADPCM finds no format. The rows with an empty
    // table do find one, so an empty table stands for the usual drivers.
    const std::vector<Audio::Test::AcmDriver> noCodec = {
        {L"PCM Converter", ACMDRIVERDETAILS_SUPPORTF_CONVERTER, {WAVE_FORMAT_PCM}}};
    const Case cases[] = {
        {"built-in", CString(BuiltInRecordingProfile()), {}, 0x32787671, true, WAVE_FORMAT_IMA_ADPCM, 4},
        {"another codec", Profile(L"MSVC", L"1"), {}, 'M' | 'S' << 8 | 'V' << 16 | 'C' << 24, true,
         WAVE_FORMAT_IMA_ADPCM, 4},
        {"a codec of two letters sets none", Profile(L"ab", L"1"), {}, abcd, true, WAVE_FORMAT_IMA_ADPCM, 4},
        {"an empty codec sets none", Profile(L"", L"1"), {}, abcd, true, WAVE_FORMAT_IMA_ADPCM, 4},
        {"audio off", Profile(L"qvx2", L"0"), {}, 0x32787671, false, WAVE_FORMAT_PCM, 16},
        {"audio off by any other text", Profile(L"qvx2", L"yes"), {}, 0x32787671, false, WAVE_FORMAT_PCM, 16},
        {"no codec installed", Profile(L"qvx2", L"1"), noCodec, 0x32787671, true, WAVE_FORMAT_PCM, 16},
        {"not a profile", CString(L"<recordingProfile"), {}, abcd, true, WAVE_FORMAT_PCM, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Audio::Test::UseAcmTable(c.table);
        // A new capture for each row keeps one row's settings from showing up in the next.
        HBRSOCAPTURE h = BrsoCreateCaptureW();
        ASSERT_TRUE(BrsoSetAviVideoCodec(h, abcd));
        // A value that no row's codec produces: the IMA ADPCM format found has 4 bits, so 16
        // afterwards means that the function left it alone.
        int bits = 16;
        ApplyRecordingProfileText(h, c.profile, bits);
        const Qvxrec3::Options o = Stored(h);
        EXPECT_EQ(o.codec, c.codec);
        EXPECT_EQ(o.microphone, c.microphone);
        EXPECT_EQ(o.microphoneFormat.Wave().wFormatTag, c.micTag);
        EXPECT_EQ(bits, c.bits);
        // In these rows the function returned before the system-sound step, so that format must
        // still equal a default-constructed one.
        if (c.micTag == WAVE_FORMAT_PCM) {
            EXPECT_EQ(o.systemFormat.Bytes(), Qvxrec3::AudioFormat().Bytes()) << "no system sound format set";
        }
        BrsoDestroyCapture(h);
    }
    // Puts the usual drivers back for the tests that follow.
    Audio::Test::UseAcmTable({});
}

} // namespace
} // namespace EngineTesting
