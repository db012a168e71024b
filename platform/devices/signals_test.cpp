/*
 * Checks the simulated sound by rendering PCM through SignalSource and measuring it, with no
 * stored reference bytes. Make builds a source with a fixed seed, Render cuts out a span of frames
 * and Peak reduces it to one number that can be compared with the expected amplitude in either
 * sample width. Script files are written under the current test root, which Make also passes as
 * the folder, so relative names resolve there. The last test also goes through the device model:
 * it loads a machine description first, then asks LoopbackLevel by source name.
 */
#include "platform/devices/signals.h"
#include "platform/devices/producer.h"
#include "platform/devices/testing/devices_test_api.h"

#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

using namespace Devices;

std::vector<std::uint8_t> Render(const SignalSource& s, std::int64_t first, std::size_t frames)
{
    std::vector<std::uint8_t> out(frames * s.Format().channels * (s.Format().bits / 8));
    s.Render(first, frames, out.data());
    return out;
}

// Largest absolute 16-bit sample, or |v - 128| for 8 bit.
int Peak(const std::vector<std::uint8_t>& pcm, WORD bits)
{
    int peak = 0;
    if (bits == 8) {
        for (std::uint8_t v : pcm)
            peak = std::max(peak, std::abs(v - 128));
        return peak;
    }
    for (std::size_t i = 0; i + 1 < pcm.size(); i += 2) {
        std::int16_t v;
        std::memcpy(&v, &pcm[i], 2);
        // Widened to int first, since the absolute value of -32768 does not fit 16 bits.
        peak = std::max(peak, std::abs(static_cast<int>(v)));
    }
    return peak;
}

std::unique_ptr<SignalSource> Make(const Signal& signal, const PcmFormat& format)
{
    std::unique_ptr<SignalSource> s;
    EXPECT_EQ(SignalSource::Create(signal, "mic:00", format, Vorlane::Testing::CurrentRoot(), s), S_OK);
    return s;
}

TEST(AudioSignals, ToneHasItsFrequencyAndPeak)
{
    Signal tone;
    tone.type = Signal::Type::Tone;
    tone.hz = 1000;
    tone.db = -6;
    auto s = Make(tone, PcmFormat{48000, 1, 16});
    const auto pcm = Render(*s, 0, 48000);
    int crossings = 0;
    std::int16_t last = 0;
    for (std::size_t i = 0; i < pcm.size(); i += 2) {
        std::int16_t v;
        std::memcpy(&v, &pcm[i], 2);
        // One rising crossing per period. The start at sample 0 has no negative value before it
        // and is not counted, hence the tolerance of 1.
        if (last < 0 && v >= 0)
            ++crossings;
        last = v;
    }
    EXPECT_NEAR(crossings, 1000, 1);
    EXPECT_NEAR(Peak(pcm, 16), 32767 * std::pow(10.0, -6 / 20.0), 2);
}

TEST(AudioSignals, SameTimeGivesSameBytesWhateverTheBufferSplit)
{
    const Signal::Type types[] = {Signal::Type::Tone, Signal::Type::Noise, Signal::Type::Level};
    for (Signal::Type type : types)
        for (const PcmFormat& f : {PcmFormat{44100, 2, 16}, PcmFormat{22050, 1, 8}, PcmFormat{48000, 6, 16}}) {
            Signal signal;
            signal.type = type;
            signal.hz = 440;
            signal.db = -3;
            signal.levels = {10, 90};
            auto s = Make(signal, f);
            // 30000 frames run past the first 500 ms level change at all three rates, the latest
            // being at sample 24000 for 48000 Hz.
            const auto whole = Render(*s, 1000, 30000);
            std::vector<std::uint8_t> pieces;
            std::int64_t at = 1000;
            // The sizes add up to 30000, as the comparison with whole needs.
            for (std::size_t n : {1u, 441u, 7u, 10000u, 19551u}) {
                const auto part = Render(*s, at, n);
                pieces.insert(pieces.end(), part.begin(), part.end());
                at += static_cast<std::int64_t>(n);
            }
            EXPECT_EQ(pieces, whole) << static_cast<int>(type) << " " << f.rate << "/" << f.channels << "/" << f.bits;
        }
}

TEST(AudioSignals, NoiseIsSeededByTheSourceAndSilenceIsZero)
{
    Signal noise;
    noise.type = Signal::Type::Noise;
    noise.db = 0;
    std::unique_ptr<SignalSource> a, b;
    ASSERT_EQ(SignalSource::Create(noise, "one", PcmFormat{8000, 1, 16}, {}, a), S_OK);
    ASSERT_EQ(SignalSource::Create(noise, "two", PcmFormat{8000, 1, 16}, {}, b), S_OK);
    EXPECT_NE(Render(*a, 0, 100), Render(*b, 0, 100));
    std::unique_ptr<SignalSource> again;
    ASSERT_EQ(SignalSource::Create(noise, "one", PcmFormat{8000, 1, 16}, {}, again), S_OK);
    EXPECT_EQ(Render(*a, 0, 100), Render(*again, 0, 100));
    for (WORD bits : {8, 16}) {
        // 8-bit silence is the byte 128, which Peak counts as 0.
        auto silent = Make(Signal{}, PcmFormat{16000, 2, bits});
        EXPECT_EQ(Peak(Render(*silent, 12345, 4000), bits), 0) << bits;
    }
    std::unique_ptr<SignalSource> bad;
    EXPECT_EQ(SignalSource::Create(Signal{}, "x", PcmFormat{44100, 2, 24}, {}, bad), E_INVALIDARG);
    EXPECT_EQ(SignalSource::Create(Signal{}, "x", PcmFormat{44100, 0, 16}, {}, bad), E_INVALIDARG);
}

TEST(AudioSignals, ScriptPeaksAreExactPerBuffer)
{
    Vorlane::Testing::WriteFile(Vorlane::Testing::CurrentRoot() / "peaks.txt",
                                "# quiet, then loud\r\n0 1000\n100 32768\n200 0\n300 16384\n");
    Signal script;
    script.type = Signal::Type::Script;
    script.file = "peaks.txt";
    // In 8 bits 1000 becomes (1000 + 128) / 256 = 4 and 16384 becomes 64. The 128 comes from the
    // negative half, where -32768 gives byte 0; the positive half stops at 127 above the middle.
    const struct {
        WORD bits;
        int peaks[4];   // per 100 ms buffer
    } cases[] = {{16, {1000, 32768, 0, 16384}}, {8, {4, 128, 0, 64}}};
    for (const auto& c : cases) {
        auto s = Make(script, PcmFormat{44100, 2, c.bits});
        // 4410 frames are 100 ms at 44100 Hz, so each buffer starts exactly on a script step and
        // holds 44 full periods of the wave.
        for (int buffer = 0; buffer < 4; ++buffer)
            EXPECT_EQ(Peak(Render(*s, buffer * 4410, 4410), c.bits), c.peaks[buffer]) << c.bits << " " << buffer;
    }
}

TEST(AudioSignals, BadScriptsAreRefusedByLine)
{
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"0 100\n0 200\n", "line 2: times must rise"},
        {"0 100\n50 40000\n", "line 2: peaks are 0 to 32768"},
        {"0 -1\n", "line 1: not 't_ms peak'"},
        {"abc\n", "line 1: not 't_ms peak'"},
        {"0 1 2\n", "line 1: not 't_ms peak'"},
        {"99999999999999999 1\n", "line 1: not 't_ms peak'"},
    };
    // The number in the last case would still fit 64 bits; its 17 digits are refused for their
    // length alone.
    for (const auto& c : cases) {
        std::vector<ScriptStep> steps;
        std::string error;
        EXPECT_FALSE(ParseScript(c.text, steps, error)) << c.text;
        EXPECT_EQ(error, c.error);
        EXPECT_TRUE(steps.empty());
    }
    std::vector<ScriptStep> steps;
    std::string error;
    // Blank lines alone would be accepted, so only the size limit can refuse this text.
    EXPECT_FALSE(ParseScript(std::string(kMaxScriptBytes + 1, '\n'), steps, error));
    // A refused or missing file plays silence.
    Vorlane::Testing::WriteFile(Vorlane::Testing::CurrentRoot() / "bad.txt", "10 5\n5 5\n");
    // bad.txt has one good line before the bad one; its peak of 5 from 10 ms on must not be heard.
    for (const char* file : {"bad.txt", "missing.txt"}) {
        Signal script;
        script.type = Signal::Type::Script;
        script.file = file;
        EXPECT_EQ(Peak(Render(*Make(script, PcmFormat{8000, 1, 16}), 0, 8000), 16), 0) << file;
    }
}

TEST(LoopbackLevel, StepsEvery500Milliseconds)
{
    ASSERT_EQ(Devices::Test::UseMachine(R"xml(<devices version="1">
  <card id="c1" name="Card"/>
  <loopback id="sys" card="c1" signal="level 0 20 60 100"/>
</devices>)xml"),
              "");
    constexpr std::int64_t kHalfSecond = 5000000;
    const int expected[] = {0, 20, 60, 100, 0, 20};
    // Six steps over four levels show the wrap to the first. Each is asked at its first and its
    // last 100-ns unit.
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(LoopbackLevel("sys", i * kHalfSecond), expected[i]) << i;
        EXPECT_EQ(LoopbackLevel("sys", i * kHalfSecond + kHalfSecond - 1), expected[i]) << i;
    }
    EXPECT_EQ(LoopbackLevel("nothing", 0), 0);
    Signal tone;
    tone.type = Signal::Type::Tone;
    tone.db = -6;
    Devices::Test::SetSignal("sys", tone);
    // 100 * 10^(-6 / 20) is about 50.1, rounded to 50.
    EXPECT_EQ(LoopbackLevel("sys", 0), 50);
    ASSERT_EQ(Devices::Test::Unplug("sys"), S_OK);
    EXPECT_EQ(LoopbackLevel("sys", 0), 0);

    // Its PCM: a 440 Hz tone at level/100 of full scale, each level for 500 ms.
    Signal level;
    level.type = Signal::Type::Level;
    level.levels = {0, 20, 60, 100};
    auto s = Make(level, PcmFormat{48000, 2, 16});
    // 24000 frames are 500 ms at 48000 Hz, so each span holds one level. The tolerance covers the
    // whole-number division in the expected value.
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(Peak(Render(*s, i * 24000, 24000), 16), 32767 * level.levels[static_cast<std::size_t>(i)] / 100, 1);
}

} // namespace
