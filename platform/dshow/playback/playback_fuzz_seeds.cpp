// Seeds of platform_dshow_playback_fuzz: tiny MP4, WMV and WAV files from
// ffmpeg, and an AVI of qvx2 frames and IMA ADPCM from our writer.

#include "platform/dshow/playback/wave_chunks_testing.h"
#include "platform/outside/qvx2/qvx2_frames.h"
#include "platform/vfw/avi_writer.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

bool Ffmpeg(const std::string& arguments, const std::filesystem::path& out)
{
    const std::string command = std::string(VORLANE_FFMPEG) + " -nostdin -v error -y " + arguments + " '" + out.string() + "'";
    return std::system(command.c_str()) == 0;
}

bool WriteQvx2Avi(const std::filesystem::path& path, const std::filesystem::path& adpcm)
{
    std::ifstream in(adpcm, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    std::vector<std::uint8_t> format, data;
    if (!PlaybackTesting::ReadWaveChunks(bytes, format, data))
        return false;
    const BITMAPINFOHEADER picture = Vfw::RgbFormat(16, 8, 24);
    Qvx2::Encoder encoder;
    if (encoder.Begin(picture) != ICERR_OK)
        return false;
    BITMAPINFOHEADER compressed = picture;
    compressed.biCompression = Qvx2::kHandler;
    Vfw::AviWriter writer;
    if (writer.Create(path) != S_OK || writer.AddVideoStream(compressed, Qvx2::kHandler, 15, 1) != S_OK ||
        writer.AddAudioStream(*reinterpret_cast<const WAVEFORMATEX*>(format.data())) != S_OK)
        return false;
    const std::size_t block = reinterpret_cast<const WAVEFORMATEX*>(format.data())->nBlockAlign;
    std::vector<std::uint8_t> dib(picture.biSizeImage), frame(Qvx2::MaxFrameSize(picture));
    for (int i = 0; i < 4; ++i) {
        for (std::size_t p = 0; p < dib.size(); ++p)
            dib[p] = static_cast<std::uint8_t>(p * 3 + i * 40);
        std::size_t size = 0;
        bool key = false;
        if (encoder.Compress(dib.data(), i == 0, frame.data(), &size, &key) != ICERR_OK ||
            writer.WriteVideoFrame(frame.data(), static_cast<DWORD>(size), key) != S_OK)
            return false;
        if (block && data.size() >= block * (i + 1))
            writer.WriteAudio(&data[block * i], static_cast<DWORD>(block));
    }
    return writer.Close() == S_OK;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    const std::filesystem::path folder(argv[1]);
    std::filesystem::create_directories(folder);
    const std::filesystem::path adpcm = folder.parent_path() / "playback_fuzz_adpcm.wav";
    const bool made =
        Ffmpeg("-f lavfi -i testsrc=size=32x24:rate=15:duration=0.2 -f lavfi -i sine=duration=0.2 -c:v libx264 "
               "-profile:v main -pix_fmt yuv420p -c:a aac -shortest -f mp4",
               folder / "movie.mp4") &&
        Ffmpeg("-f lavfi -i testsrc=size=32x24:rate=15:duration=0.2 -f lavfi -i sine=duration=0.2 -c:v wmv2 -c:a wmav2 "
               "-ar 22050 -shortest -f asf",
               folder / "lecture.wmv") &&
        Ffmpeg("-f lavfi -i sine=duration=0.05 -c:a pcm_s16le -f wav", folder / "tone.wav") &&
        Ffmpeg("-f lavfi -i sine=duration=0.3 -ac 1 -ar 11025 -c:a adpcm_ima_wav -f wav", adpcm) &&
        WriteQvx2Avi(folder / "screen.avi", adpcm);
    std::filesystem::remove(adpcm);
    return made ? 0 : 1;
}
