/*
 * Tests the wave formats, the IMA ADPCM encoder and the progress splitter. Records go through
 * AudioFormat::FromRecord and are compared by result code. The encoder is judged from outside: a
 * tone is encoded, written to a WAV file, decoded again and measured for pitch and level.
 */
#include "platform/outside/qvxrec3/audio_format.h"
#include "platform/outside/qvxrec3/files.h"
#include "platform/outside/qvxrec3/ima_adpcm.h"
#include "platform/outside/qvxrec3/qvxrec3_test_support.h"
#include "platform/outside/qvxrec3/render.h"

#include <cmath>
#include <cstdlib>

namespace Qvxrec3Testing {
namespace {

using Qvxrec3::AudioFormat;

// Takes the block size and byte rate as given instead of deriving them, so that inconsistent
// records can be built.
WAVEFORMATEX Pcm(WORD channels, DWORD rate, WORD bits, WORD align, DWORD avg)
{
    WAVEFORMATEX w{};
    w.wFormatTag = WAVE_FORMAT_PCM;
    w.nChannels = channels;
    w.nSamplesPerSec = rate;
    w.wBitsPerSample = bits;
    w.nBlockAlign = align;
    w.nAvgBytesPerSec = avg;
    return w;
}

TEST(AudioFormats, RecordsAreTakenOrRefusedWithTheirCode)
{
    struct Case {
        const char* what;
        IMAADPCMWAVEFORMAT record;
        DWORD code;
    };
    const IMAADPCMWAVEFORMAT ima = *reinterpret_cast<const IMAADPCMWAVEFORMAT*>(ImaFormat());
    // Changes a copy of the good IMA record, so a case differs from it just in the fields it sets.
    auto with = [&](auto change) {
        IMAADPCMWAVEFORMAT r = ima;
        change(r);
        return r;
    };
    // Puts a PCM record into the longer IMA structure, which lets one table hold both kinds.
    auto pcm = [](WAVEFORMATEX w) {
        IMAADPCMWAVEFORMAT r{};
        r.wfx = w;
        return r;
    };
    // The 24-bit case is consistent in itself (3 bytes, 66150 per second), so its sample size is
    // what refuses it. MP3 and AAC give 14 because the tag is checked before the other fields.
    const Case cases[] = {
        {"PCM 22050 mono 16", pcm(Pcm(1, 22050, 16, 2, 44100)), 0},
        {"PCM 44100 stereo 8", pcm(Pcm(2, 44100, 8, 2, 88200)), 0},
        {"PCM with a wrong block", pcm(Pcm(1, 22050, 16, 4, 88200)), 13},
        {"PCM with a wrong rate of bytes", pcm(Pcm(1, 22050, 16, 2, 22050)), 13},
        {"PCM of 24 bits", pcm(Pcm(1, 22050, 24, 3, 66150)), 13},
        {"no channels", pcm(Pcm(0, 22050, 16, 0, 0)), 13},
        {"IMA ADPCM 512-byte blocks", ima, 0},
        {"IMA ADPCM with wrong samples per block", with([](auto& r) { r.wSamplesPerBlock = 1016; }), 13},
        {"IMA ADPCM with a block no run fits", with([](auto& r) { r.wfx.nBlockAlign = 510; }), 13},
        {"IMA ADPCM without its extension", with([](auto& r) { r.wfx.cbSize = 0; }), 13},
        {"IMA ADPCM with a wrong rate of bytes", with([](auto& r) { r.wfx.nAvgBytesPerSec = 44100; }), 13},
        {"MP3", with([](auto& r) { r.wfx.wFormatTag = WAVE_FORMAT_MPEGLAYER3; }), 14},
        {"AAC", with([](auto& r) { r.wfx.wFormatTag = WAVE_FORMAT_RAW_AAC1; }), 14},
    };
    for (const Case& c : cases) {
        AudioFormat f;
        EXPECT_EQ(AudioFormat::FromRecord(&c.record.wfx, f), c.code) << c.what;
    }
    // Starts from a format unlike the default, so the checks below show that null really replaced
    // it.
    AudioFormat f = AudioFormat::Pcm(8000, 2, 16);
    ASSERT_EQ(AudioFormat::FromRecord(nullptr, f), 0u);
    EXPECT_EQ(f.Rate(), 22050u) << "null means PCM 22050 Hz mono 16-bit";
    EXPECT_EQ(f.Channels(), 1);
    EXPECT_FALSE(f.IsIma());
}

// A tone through our IMA ADPCM encoder, in a WAV file that FFmpeg decodes.
TEST(AudioFormats, ImaAdpcmBlocksDecodeInFfmpegToTheTone)
{
    for (WORD channels : {WORD{1}, WORD{2}}) {
        IMAADPCMWAVEFORMAT record = *reinterpret_cast<const IMAADPCMWAVEFORMAT*>(ImaFormat());
        record.wfx.nChannels = channels;
        // Doubling the block for stereo keeps 1017 frames in it. The division rounds the byte rate
        // down, to 11100 for mono, which is within the tolerance of FromRecord.
        record.wfx.nBlockAlign = static_cast<WORD>(512 * channels);
        record.wfx.nAvgBytesPerSec = 22050u * record.wfx.nBlockAlign / 1017;
        AudioFormat format;
        ASSERT_EQ(AudioFormat::FromRecord(&record.wfx, format), 0u);
        // Two seconds, 44100 frames, with the same tone in each channel.
        std::vector<std::int16_t> pcm(22050 * 2 * channels);
        for (std::size_t i = 0; i < pcm.size() / channels; ++i)
            for (WORD c = 0; c < channels; ++c)
                pcm[i * channels + c] =
                    static_cast<std::int16_t>(std::lround(16384 * std::sin(2 * M_PI * 1000.0 * double(i) / 22050)));
        Qvxrec3::AudioEncoder encoder(format);
        std::vector<std::uint8_t> blocks;
        // 1000 frames are fewer than the 1017 of a block, so this call gives no output and the
        // next one must join its samples to them. In total 43 blocks fill up, and Flush pads the
        // last 369 frames to a 44th.
        encoder.Add(pcm.data(), 1000, blocks);
        encoder.Add(pcm.data() + 1000 * channels, pcm.size() / channels - 1000, blocks);
        encoder.Flush(blocks);
        EXPECT_EQ(blocks.size() % format.BlockAlign(), 0u);
        // VORLANE_ROOT must be set, since a path cannot be built from the null that getenv would
        // return.
        const std::filesystem::path file = std::filesystem::path(std::getenv("VORLANE_ROOT")) / "ima.wav";
        Qvxrec3::WaveWriter writer;
        ASSERT_EQ(writer.Create(file, format, true), 0);
        ASSERT_EQ(writer.Write(blocks.data(), blocks.size()), 0);
        ASSERT_EQ(writer.Close(), 0);
        bool ok = false;
        const auto decoded = DecodeSound(file, 22050, ok);
        ASSERT_TRUE(ok);
        // At least the input length, because the padding of the last block is decoded as well.
        EXPECT_GE(decoded.size(), 44100u);
        double hz = 0, db = 0;
        Measure(decoded, 22050, hz, db);
        EXPECT_NEAR(hz, 1000, 1.0) << channels;
        // An amplitude of 16384 is half of full scale, about -6.02 dB; half a decibel is left for
        // the loss of the coding.
        EXPECT_NEAR(db, 20 * std::log10(16384.0 / 32767), 0.5) << channels;
        std::filesystem::remove(file);
    }
}

TEST(RenderProgress, IncrementsTruncateToPercentsThatAddUpToAHundred)
{
    // The last run repeats 0 and 100, which must add nothing to the total.
    const std::vector<std::vector<int>> runs = {
        {100}, {29, 58, 87, 100}, {1, 2, 3, 50, 99, 100}, {33, 66, 99, 100}, {0, 0, 100, 100}};
    for (const auto& run : runs) {
        int total = 0;
        Qvxrec3::ProgressSplitter splitter([&](double v) { total += static_cast<int>(v * 100); });
        for (int p : run)
            splitter.To(p);
        EXPECT_EQ(total, 100);
    }
}

} // namespace
} // namespace Qvxrec3Testing
