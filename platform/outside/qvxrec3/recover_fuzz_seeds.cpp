// Seeds of qvxrec3_recover_fuzz: a recording's temporary files as the engine
// writes them (a screen AVI through the AVI writer, an IMA ADPCM microphone
// WAV through the engine's own encoder and WAV writer), whole, killed before
// the index, torn inside the frames, and with the sound cut in its header,
// each pair laid out as the target reads it: a byte that places the split,
// the screen file, the microphone file.

#include "platform/outside/qvxrec3/audio_format.h"
#include "platform/outside/qvxrec3/files.h"
#include "platform/outside/qvxrec3/ima_adpcm.h"
#include "platform/vfw/avi_writer.h"
#include "testing/fuzz_seeds.h"

#include <cmath>
#include <string>
#include <vector>

namespace {

using Vorlane::Testing::ReadSeedFile;
using Vorlane::Testing::WriteSeed;

std::vector<std::uint8_t> ScreenFile(const std::filesystem::path& path, const Qvxrec3::AudioFormat& sound,
                                     const std::vector<std::uint8_t>& blocks)
{
    Vfw::AviWriter writer;
    const BITMAPINFOHEADER format = Vfw::RgbFormat(8, 4, 24);
    if (writer.Create(path) != S_OK || writer.AddVideoStream(format, BI_RGB, 15, 1) != S_OK ||
        writer.AddAudioStream(sound.Wave()) != S_OK)
        return {};
    std::vector<std::uint8_t> frame(format.biSizeImage);
    for (int i = 0; i < 4; ++i) {
        for (std::size_t p = 0; p < frame.size(); ++p)
            frame[p] = static_cast<std::uint8_t>(p * 7 + i * 31);
        writer.WriteVideoFrame(frame.data(), static_cast<DWORD>(frame.size()), i == 0);
        const std::size_t block = sound.BlockAlign();
        if (blocks.size() >= block * (i + 1))
            writer.WriteAudio(&blocks[block * i], static_cast<DWORD>(block));
    }
    if (writer.Close() != S_OK)
        return {};
    return ReadSeedFile(path);
}

std::vector<std::uint8_t> MicrophoneFile(const std::filesystem::path& path, const Qvxrec3::AudioFormat& sound,
                                         std::vector<std::uint8_t>& blocks)
{
    std::vector<std::int16_t> tone(sound.Rate() / 5);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<std::int16_t>(8000 * std::sin(2 * 3.14159265 * 1000 * i / sound.Rate()));
    Qvxrec3::AudioEncoder encoder(sound);
    encoder.Add(tone.data(), tone.size(), blocks);
    encoder.Flush(blocks);
    Qvxrec3::WaveWriter writer;
    if (writer.Create(path, sound, false) != 0 || writer.Write(blocks.data(), blocks.size()) != 0 ||
        writer.Close() != 0)
        return {};
    return ReadSeedFile(path);
}

// The target's input for a pair: the first byte chooses where the screen
// file ends, the microphone file padded so the split falls exactly there.
std::vector<std::uint8_t> Pair(const std::vector<std::uint8_t>& screen, std::vector<std::uint8_t> microphone)
{
    const std::size_t a = screen.size();
    std::size_t selector = 255;
    if (!microphone.empty())
        selector = a ? std::max<std::size_t>(1, 255 * a / (a + microphone.size())) : 0;
    if (selector) {
        const std::size_t total = (255 * a + selector - 1) / selector;
        if (total > a + microphone.size())
            microphone.resize(total - a, 0);
    }
    std::vector<std::uint8_t> bytes;
    bytes.reserve(1 + screen.size() + microphone.size());
    bytes.push_back(static_cast<std::uint8_t>(selector));
    bytes.insert(bytes.end(), screen.begin(), screen.end());
    bytes.insert(bytes.end(), microphone.begin(), microphone.end());
    return bytes;
}

std::size_t Find(const std::vector<std::uint8_t>& bytes, const char* tag)
{
    const std::string text(bytes.begin(), bytes.end());
    const std::size_t at = text.rfind(tag);
    return at == std::string::npos ? bytes.size() : at;
}

} // namespace

int main(int argc, char** argv)
{
    const auto folder = Vorlane::Testing::SeedFolder(argc, argv);
    if (folder.empty())
        return 2;
    // IMA ADPCM 22050 Hz mono in 256-byte blocks, as the engine records.
    IMAADPCMWAVEFORMAT ima{};
    ima.wfx = WAVEFORMATEX{WAVE_FORMAT_IMA_ADPCM, 1, 22050, 0, 256, 4, 2};
    ima.wSamplesPerBlock = static_cast<WORD>(Qvxrec3::ImaSamplesPerBlock(256, 1));
    ima.wfx.nAvgBytesPerSec = 22050 * 256 / ima.wSamplesPerBlock;
    Qvxrec3::AudioFormat sound;
    if (Qvxrec3::AudioFormat::FromRecord(&ima.wfx, sound) != 0)
        return 1;
    std::vector<std::uint8_t> blocks;
    const auto microphone = MicrophoneFile(folder.parent_path() / "recover_seed_mic.wav", sound, blocks);
    const auto screen = ScreenFile(folder.parent_path() / "recover_seed_screen.avi", sound, blocks);
    std::filesystem::remove(folder.parent_path() / "recover_seed_mic.wav");
    std::filesystem::remove(folder.parent_path() / "recover_seed_screen.avi");
    if (screen.empty() || microphone.empty())
        return 1;
    const std::size_t index = Find(screen, "idx1");
    const std::size_t movi = Find(screen, "movi");
    auto cut = [](const std::vector<std::uint8_t>& bytes, std::size_t size) {
        return std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + std::min(size, bytes.size()));
    };
    bool ok = WriteSeed(folder, "whole", Pair(screen, microphone));
    ok &= WriteSeed(folder, "killed-before-index", Pair(cut(screen, index), microphone));
    ok &= WriteSeed(folder, "torn-frame", Pair(cut(screen, movi + 40), microphone));
    ok &= WriteSeed(folder, "sound-cut-in-header", Pair(screen, cut(microphone, 30)));
    ok &= WriteSeed(folder, "no-sound", Pair(screen, {}));
    return ok ? 0 : 1;
}
