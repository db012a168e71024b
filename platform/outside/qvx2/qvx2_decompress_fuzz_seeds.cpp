// Seeds of qvx2_decompress_fuzz: key and delta frames of the encoder for a
// few formats, in the target's input layout.

#include "platform/outside/qvx2/qvx2_frames.h"
#include "platform/outside/qvx2/qvx2_fuzz_input.h"

#include <filesystem>
#include <fstream>
#include <string>

// Writes one seed file per format into the folder given as the only argument. Each holds the raw
// head bytes followed by four frames from one encoder, each behind its length. It returns 2 for
// wrong usage and 1 if the encoder fails.
int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    const std::filesystem::path folder(argv[1]);
    std::filesystem::create_directories(folder);
    const std::uint8_t formats[][3] = {{7, 3, 0}, {15, 0x80 | 7, 1}, {0, 0, 0}};
    for (const auto& f : formats) {
        const BITMAPINFOHEADER input = Qvx2::FuzzPictureFormat(f);
        Qvx2::Encoder encoder;
        if (encoder.Begin(input) != ICERR_OK)
            return 1;
        std::string seed(reinterpret_cast<const char*>(f), Qvx2::kFuzzHeadSize);
        std::vector<std::uint8_t> dib(Qvx2::DibSize(input)), frame(Qvx2::MaxFrameSize(input));
        for (int i = 0; i < 4; ++i) {
            // Every seventh byte also depends on i, so successive frames differ in few places:
            // byte 14 is 2 in frame 0 and 5 in frame 3.
            for (std::size_t b = 0; b < dib.size(); ++b)
                dib[b] = static_cast<std::uint8_t>(b / 5 + (b % 7 == 0 ? i : 0));
            std::size_t size = 0;
            // The third frame is requested as a key frame. A size above 0xFFFF would not fit the
            // two-byte prefix.
            if (encoder.Compress(dib.data(), i == 2, frame.data(), &size, nullptr) != ICERR_OK || size > 0xFFFF)
                return 1;
            // Low byte first, as the target reads it: 300 becomes 2C 01.
            seed += static_cast<char>(size & 0xFF);
            seed += static_cast<char>(size >> 8);
            seed.append(reinterpret_cast<const char*>(frame.data()), size);
        }
        std::ofstream(folder / ("frames_" + std::to_string(input.biWidth) + ".bin"), std::ios::binary) << seed;
    }
    return 0;
}
