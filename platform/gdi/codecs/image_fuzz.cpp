// libFuzzer target for one image decoder (FUZZ_DECODER names it). The input
// goes to that decoder directly, so it is fuzzed past the signature check,
// then through Decode, and a decoded picture is encoded again.

#include "platform/gdi/codecs/codec_internal.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace Gdi::Codecs;
    const std::span<const std::uint8_t> bytes(data, size);
    Image image;
    if (Detail::FUZZ_DECODER(bytes, image) == DecodeStatus::Ok) {
        for (const Frame& frame : image.frames) {
            if (frame.pixels.size() != static_cast<std::size_t>(frame.width) * static_cast<std::size_t>(frame.height))
                __builtin_trap();
        }
        if (!image.frames.empty() && image.frames[0].pixels.size() <= 4096) {
            std::vector<std::uint8_t> encoded;
            EncodePng(image.frames[0], encoded);
            EncodeBmp(image.frames[0], encoded);
        }
    }
    Decode(bytes, image);
    return 0;
}
