#pragma once
// Frames of a video format made from a picture: RGB32, RGB24, YUY2, UYVY,
// NV12, I420 and YV12 computed (BT.601 limited range, chroma the average of
// the pixels it covers), MJPG and DV encoded. The converted picture is kept;
// each frame only redraws its stamp.

#include "platform/devices/patterns.h"
#include "platform/win32/errors.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Devices {

enum class Subtype { Rgb32, Rgb24, Yuy2, Uyvy, Nv12, I420, Yv12, Mjpg, Dvsd, Hdv, Unknown };

// "RGB32", "YUY2", "dvsd", ... (case as the subtypes are written); Unknown otherwise.
Subtype SubtypeOf(const std::string& name);
bool IsComputed(Subtype subtype);

struct StreamFormat {
    std::string subtype;
    int width = 0;
    int height = 0;
    std::int64_t avgTimePerFrame = 0;   // 100-ns units
    bool bottomUp = false;              // a negative stride: the last row comes first
};

// The bytes of one frame of a computed format; 0 for others.
std::size_t FrameBytes(const StreamFormat& format);

class FrameMaker {
public:
    // E_NOTIMPL for HDV, unknown subtypes and DV at other than 720 x 480 or
    // 720 x 576; E_INVALIDARG for a size that does not suit the format (odd
    // sides for subsampled chroma, over 32767 a side).
    static HRESULT Create(const StreamFormat& format, std::unique_ptr<FrameMaker>& maker);
    ~FrameMaker();

    // The picture (the format's size) every frame shows from now on.
    void SetPicture(const Bgra& picture);
    // The frame with stamp drawn; out holds it until the next call.
    HRESULT Make(std::uint32_t stamp, std::vector<std::uint8_t>& out);
    // Interleaved DV: 16-bit stereo PCM at 48 kHz that the next frame carries.
    void SetDvAudio(const std::vector<std::int16_t>& samples);
    // Audio samples per channel the DV frame at number carries (0 for
    // others), and the number of its first sample since frame 0.
    int DvAudioSamples(std::uint64_t number) const;
    std::int64_t DvAudioFirstSample(std::uint64_t number) const;

    const StreamFormat& Format() const { return m_format; }

private:
    FrameMaker() = default;
    struct Encoder;

    StreamFormat m_format;
    Subtype m_subtype = Subtype::Unknown;
    Bgra m_picture;
    std::vector<std::uint8_t> m_converted;
    std::unique_ptr<Encoder> m_encoder;
    std::uint64_t m_made = 0;
};

// Converts rect of picture (its even-aligned box for subsampled chroma) into
// a frame buffer of format (FrameBytes long). Computed formats only.
void ConvertRect(const Bgra& picture, const RECT& rect, const StreamFormat& format, std::uint8_t* frame);

// The stamp at (8, 8) of a frame of any format (compressed ones decoded);
// false when it cannot be read.
bool ReadStamp(const std::uint8_t* data, std::size_t size, const StreamFormat& format, std::uint32_t* value);

} // namespace Devices
