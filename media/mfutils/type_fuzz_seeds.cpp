// Writes the fuzz target's seeds: the types the tests build and dump.

#include "media/mfutils/type_fuzz_input.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

using namespace Vorlane::MFUtils::FuzzInput;

namespace {

std::vector<std::uint8_t> WaveBytes(WAVEFORMATEX format, const std::vector<std::uint8_t>& extra)
{
    std::vector<std::uint8_t> bytes(sizeof format);
    std::memcpy(bytes.data(), &format, sizeof format);
    bytes.insert(bytes.end(), extra.begin(), extra.end());
    return bytes;
}

std::vector<std::uint8_t> Area(WORD fractX, SHORT x, WORD fractY, SHORT y, LONG width, LONG height)
{
    const MFVideoArea area{{fractX, x}, {fractY, y}, {width, height}};
    std::vector<std::uint8_t> bytes(sizeof area);
    std::memcpy(bytes.data(), &area, sizeof area);
    return bytes;
}

constexpr GUID kUnknownKey = Win32::MakeGuid("{0E1D2C3B-4A59-6877-8695-A4B3C2D1E0F0}");

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);
    int written = 0;
    const auto save = [&](const Writer& w) {
        std::ofstream(folder / ("seed-" + std::to_string(++written)), std::ios::binary)
            .write(reinterpret_cast<const char*>(w.bytes.data()), static_cast<std::streamsize>(w.bytes.size()));
    };

    // The 1280x720 YUY2 type with its apertures and odd keys; PCM wave format.
    Writer video;
    video.Wave(WaveBytes({WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 22}, {}));
    video.Build({1280, 720, 30, 1, 0, 4, 2, 48000, 1});
    video.Guid(0, MFMediaType_Video);
    video.Guid(1, MFVideoFormat_YUY2);
    video.UInt64(2, (1280ull << 32) | 720);
    video.UInt64(3, (30ull << 32) | 1);
    video.UInt64(4, (1ull << 32) | 1);
    video.Blob(7, Area(0x8000, 2, 0x4000, -3, 1276, 714));
    video.Blob(8, Area(0, 0, 0, 0, 1280, 720));
    video.UInt32(12, 2560);
    video.UInt64(0xFF, 12345678901234ull, &kUnknownKey);
    video.Double(6, 29.97);
    video.Text(13, u"Front camera %s %n");
    video.Other(13, VT_UNKNOWN);
    save(video);

    // The AAC type; IMA ADPCM wave format with its two extra bytes.
    Writer audio;
    audio.Wave(WaveBytes({WAVE_FORMAT_IMA_ADPCM, 1, 22050, 11100, 512, 4, 2}, {0xF9, 0x03}));
    audio.Build({320, 240, 30, 1, 1, 1, 1, 8000, 0});
    audio.Guid(0, MFMediaType_Audio);
    audio.Guid(1, MFAudioFormat_AAC);
    audio.UInt32(10, 2);
    audio.Blob(11, {0x12, 0x10});
    save(audio);

    // Odd values: a short aperture, a variant type no store holds, a long string.
    Writer odd;
    odd.Wave({});
    odd.Build({});
    odd.Other(1, VT_I2);
    odd.UInt32(2, 7);
    odd.Text(1, std::u16string(260, u'x'));
    odd.Blob(9, std::vector<std::uint8_t>(15, 0));
    save(odd);
    return 0;
}
