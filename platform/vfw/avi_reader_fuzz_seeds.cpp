// Seeds of vfw_avi_reader_fuzz: small files of our writer, whole and cut.

#include "platform/vfw/avi_writer.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    const std::filesystem::path folder(argv[1]);
    std::filesystem::create_directories(folder);
    // One seed has raw video interleaved with audio, the other a compressed stream alone, so both
    // video chunk types and both stream counts occur.
    struct Seed {
        const char* name;
        DWORD compression;
        bool audio;
        int frames;
    } seeds[] = {{"rgb_pcm", BI_RGB, true, 3}, {"qvx2_only", MAKEFOURCC('q', 'v', 'x', '2'), false, 2}};
    for (const Seed& seed : seeds) {
        const auto path = folder / (std::string(seed.name) + ".avi");
        Vfw::AviWriter writer;
        BITMAPINFOHEADER format = Vfw::RgbFormat(4, 2, 24);
        format.biCompression = seed.compression;
        if (writer.Create(path) != S_OK || writer.AddVideoStream(format, seed.compression, 15, 1) != S_OK)
            return 1;
        // 8000 samples of 2 bytes, mono, make 16000 bytes per second and blocks of 2.
        WAVEFORMATEX wave{WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};
        if (seed.audio && writer.AddAudioStream(wave) != S_OK)
            return 1;
        std::vector<std::uint8_t> frame(format.biSizeImage, 0x42);
        frame[0] = 1;
        frame[1] = 1;
        // Only the first frame is a key. The 8 audio bytes are 4 whole blocks, as WriteAudio()
        // demands. A failed file write is not checked here because Close() then fails too.
        for (int i = 0; i < seed.frames; ++i) {
            writer.WriteVideoFrame(frame.data(), static_cast<DWORD>(frame.size()), i == 0);
            if (seed.audio)
                writer.WriteAudio(frame.data(), 8);
        }
        // Close() appends idx1 and patches the sizes, so the file can be read back as a whole one
        // only after it.
        if (writer.Close() != S_OK)
            return 1;
        // The same file cut in the index and in the last chunk.
        std::ifstream in(path, std::ios::binary);
        const std::vector<char> bytes(std::istreambuf_iterator<char>(in), {});
        // idx1 takes 8 bytes and 16 per entry. Cutting 10 bytes breaks its last entry. Cutting 40
        // removes exactly the idx1 of qvx2_only (8 + 2 * 16), while rgb_pcm with 6 entries (104
        // bytes) keeps the start of its own.
        for (std::size_t cut : {bytes.size() - 10, bytes.size() - 40}) {
            std::ofstream out(folder / (std::string(seed.name) + "_cut" + std::to_string(cut) + ".avi"), std::ios::binary);
            out.write(bytes.data(), static_cast<std::streamsize>(cut));
        }
    }
    return 0;
}
