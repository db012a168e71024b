// The format search over the compression drivers' table: which request finds
// which format, with the engine's rule and the meter's.
#include "recording/audio/audio_format_request.h"

#include "platform/audio/msacm.h"
#include "platform/audio/testing/audio_test_api.h"

#include <gtest/gtest.h>

namespace {

constexpr DWORD kCodec = ACMDRIVERDETAILS_SUPPORTF_CODEC;
constexpr DWORD kConverter = ACMDRIVERDETAILS_SUPPORTF_CONVERTER;

// One request with the expected outcome; the found fields are compared only when found is true.
struct Case {
    const char* name;
    std::vector<Audio::Test::AcmDriver> table;   // empty: the built-in one
    const wchar_t* codec;
    // The tag is 1 in every row, even where an ADPCM codec is named, because FormatMatches does
    // not compare it.
    WORD tag, channels;
    DWORD rate, bytesPerSecond;
    WORD bits;
    AudioFormatMatch rule;
    bool found;
    // What was found.
    WORD foundTag, foundBits;
    DWORD foundBytesPerSecond;
    WORD foundExtra;
};

class AcmTable : public ::testing::Test {
protected:
    // The table set by UseAcmTable outlasts a test, so the built-in one is put back for the next.
    void TearDown() override { Audio::Test::UseAcmTable({}); }
};

TEST_F(AcmTable, FindsTheFirstFormatThatTheRuleAccepts)
{
    // The first driver lacks PCM, so a PCM-like request must get past its matching tag name and on
    // to the second driver.
    const std::vector<Audio::Test::AcmDriver> twoCodecs = {
        {L"Only IMA", kCodec, {WAVE_FORMAT_IMA_ADPCM}},
        {L"PCM and IMA", kCodec, {WAVE_FORMAT_PCM, WAVE_FORMAT_IMA_ADPCM}},
    };
    // Carries the right tag name and formats, so only the missing codec flag can make the search
    // fail.
    const std::vector<Audio::Test::AcmDriver> converterOnly = {
        {L"PCM Converter", kConverter, {WAVE_FORMAT_PCM, WAVE_FORMAT_IMA_ADPCM}},
    };
    // Mono PCM at 22050 Hz has 22050 * 2 = 44100 bytes per second with 16 bits and 22050 with 8.
    // Several rows give a wrong value for either the bits or the bytes per second, to show which
    // of them decides under each rule. The stereo row asks for 0 bytes per second and is accepted
    // for its 4 bits alone.
    const Case cases[] = {
        {"microphone", {}, L"IMA ADPCM", 1, 1, 22050, 11100, 4, AudioFormatMatch::Engine, true,
         WAVE_FORMAT_IMA_ADPCM, 4, 11100, 2},
        {"microphone by bytes per second, whatever its bits", {}, L"IMA ADPCM", 1, 1, 22050, 11100, 3,
         AudioFormatMatch::Engine, true, WAVE_FORMAT_IMA_ADPCM, 4, 11100, 2},
        {"system sound: PCM listed by the codec", {}, L"IMA ADPCM", 1, 1, 22050, 44100, 16,
         AudioFormatMatch::Engine, true, WAVE_FORMAT_PCM, 16, 44100, 0},
        {"meter, whatever its bits say", {}, L"PCM", 1, 1, 22050, 44100, 8, AudioFormatMatch::Meter, true,
         WAVE_FORMAT_PCM, 16, 44100, 0},
        {"meter wants the bytes per second", {}, L"PCM", 1, 1, 22050, 22000, 16, AudioFormatMatch::Meter, false, 0, 0, 0, 0},
        {"engine with bits that match", {}, L"PCM", 1, 1, 22050, 1, 8, AudioFormatMatch::Engine, true,
         WAVE_FORMAT_PCM, 8, 22050, 0},
        {"no such rate", {}, L"IMA ADPCM", 1, 1, 16000, 11100, 4, AudioFormatMatch::Engine, false, 0, 0, 0, 0},
        {"names are compared exactly", {}, L"ima adpcm", 1, 1, 22050, 11100, 4, AudioFormatMatch::Engine, false, 0, 0, 0, 0},
        {"converters are no codecs", converterOnly, L"IMA ADPCM", 1, 1, 22050, 11100, 4,
         AudioFormatMatch::Engine, false, 0, 0, 0, 0},
        {"the next driver when the first has no match", twoCodecs, L"IMA ADPCM", 1, 1, 22050, 44100, 16,
         AudioFormatMatch::Engine, true, WAVE_FORMAT_PCM, 16, 44100, 0},
        {"stereo", twoCodecs, L"IMA ADPCM", 1, 2, 44100, 0, 4, AudioFormatMatch::Engine, true,
         WAVE_FORMAT_IMA_ADPCM, 4, 44251, 2},
    };
    for (const Case& c : cases) {
        // Names the row in a failure message, since all rows share the same assertions.
        SCOPED_TRACE(c.name);
        Audio::Test::UseAcmTable(c.table);
        AudioFormatRequest request;
        request.codecName = c.codec;
        request.requested.wFormatTag = c.tag;
        request.requested.nChannels = c.channels;
        request.requested.nSamplesPerSec = c.rate;
        request.requested.nAvgBytesPerSec = c.bytesPerSecond;
        request.requested.wBitsPerSample = c.bits;
        // A wrong outcome stops the test here, before the result is read.
        ASSERT_EQ(FindAudioFormat(request, c.rule), c.found);
        if (!c.found) {
            EXPECT_EQ(request.Result(), nullptr);
            continue;
        }
        const WAVEFORMATEX* format = request.Result();
        ASSERT_NE(format, nullptr);
        EXPECT_EQ(format->wFormatTag, c.foundTag);
        // Channels and rate are checked against the request itself, because both rules demand that
        // they are equal.
        EXPECT_EQ(format->nChannels, c.channels);
        EXPECT_EQ(format->nSamplesPerSec, c.rate);
        EXPECT_EQ(format->wBitsPerSample, c.foundBits);
        EXPECT_EQ(format->nAvgBytesPerSec, c.foundBytesPerSecond);
        EXPECT_EQ(format->cbSize, c.foundExtra);
        // The buffer holds the header and exactly the extra bytes: 2 more than the header for the
        // ADPCM rows, none for PCM.
        EXPECT_EQ(request.result.size(), sizeof(WAVEFORMATEX) + c.foundExtra);
    }
}

TEST_F(AcmTable, ASecondSearchForgetsTheFirstResult)
{
    AudioFormatRequest request;
    request.codecName = L"IMA ADPCM";
    // In order: tag, channels, rate, bytes per second, block alignment, bits and extra size. The
    // alignment can stay 0 because the search does not compare it.
    request.requested = WAVEFORMATEX{1, 1, 22050, 11100, 0, 4, 0};
    ASSERT_TRUE(FindAudioFormat(request, AudioFormatMatch::Engine));
    // No format in the table has this rate, so the second search fails with the same request
    // object, which still holds the first result when it begins.
    request.requested.nSamplesPerSec = 12345;
    EXPECT_FALSE(FindAudioFormat(request, AudioFormatMatch::Engine));
    EXPECT_EQ(request.Result(), nullptr);
}

} // namespace
