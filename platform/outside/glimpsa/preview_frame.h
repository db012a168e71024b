#pragma once
// Turns a camera sample into the picture a preview window shows: BGRA at the
// window's client size, the source scaled to fit with its aspect ratio kept
// and centred on black.

#include "platform/mf/mfobjects.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Av {
class Scaler;
}

namespace Vorlane::Glimpsa {

// B, G, R, A bytes a pixel (0xAARRGGBB as a number), top row first, rows packed.
struct PreviewFrame {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
};

// Why a sample shows nothing.
enum class SampleFault {
    None,
    NoSample,       // no sample or no media type
    NoBuffer,       // no buffer, or none that can be read
    UnknownSubtype, // no subtype, or one not shown here
    NoFrameSize,
    BadFrameSize,   // a side of 0 or above 16384
    BadStride,      // rows shorter than the picture's
    ShortBuffer,    // fewer bytes than the picture needs
    ConversionFailed,
    Count
};
const char* SampleFaultText(SampleFault fault);

// The largest side a sample may have.
inline constexpr UINT32 kMaxSampleSide = 16384;

class PreviewConverter {
public:
    PreviewConverter();
    ~PreviewConverter();
    PreviewConverter(const PreviewConverter&) = delete;
    PreviewConverter& operator=(const PreviewConverter&) = delete;

    // Draws sample into out at width x height; out is left as it was on a fault.
    SampleFault Convert(IMFSample* sample, IMFMediaType* type, int width, int height, PreviewFrame& out);

private:
    struct Key {
        int format, width, height, fitWidth, fitHeight;
        bool operator==(const Key&) const = default;
    };
    std::unique_ptr<Av::Scaler> m_scaler;
    Key m_key{};
};

} // namespace Vorlane::Glimpsa
