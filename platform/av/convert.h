#pragma once
// Picture conversion and scaling (libswscale, bit-exact with accurate
// rounding, so results do not depend on the CPU), and audio resampling and
// sample format conversion (libswresample).

#include "platform/av/holders.h"
#include "platform/win32/errors.h"

#include <cstdint>
#include <memory>

namespace Av {

struct PictureFormat {
    int width = 0, height = 0;
    AVPixelFormat format = AV_PIX_FMT_NONE;
};

class Scaler {
public:
    // Exact: bit-exact and accurately rounded. Fast: libswscale's vector
    // code, rounding to a level or so, for pictures an encoder takes next.
    enum class Precision { Exact, Fast };
    // E_INVALIDARG for an empty size, a size beyond 32767 per side, or a
    // format libswscale cannot read or write.
    static HRESULT Create(const PictureFormat& source, const PictureFormat& target, std::unique_ptr<Scaler>& scaler,
                          Precision precision = Precision::Exact);

    // Planes and strides as libswscale takes them (a negative stride runs
    // bottom-up).
    HRESULT Convert(const std::uint8_t* const source[], const int sourceStride[], std::uint8_t* const target[],
                    const int targetStride[]);
    // Frames of the formats given at creation; target's buffers must exist.
    HRESULT Convert(const AVFrame* source, AVFrame* target);

    // A new frame of the target format with its buffers.
    FramePtr MakeTargetFrame() const;

private:
    Scaler() = default;
    SwsPtr m_context;
    PictureFormat m_source, m_target;
};

struct SoundFormat {
    int sampleRate = 0;
    int channels = 0;
    AVSampleFormat format = AV_SAMPLE_FMT_NONE;
};

class Resampler {
public:
    static HRESULT Create(const SoundFormat& source, const SoundFormat& target, std::unique_ptr<Resampler>& resampler);

    // Converts count source samples per channel (null to flush); *produced
    // is the samples per channel written to target, at most capacity.
    HRESULT Convert(const std::uint8_t* const source[], int count, std::uint8_t* const target[], int capacity,
                    int* produced);
    // The target samples count source samples can give at most.
    int TargetCapacity(int count) const;

private:
    Resampler() = default;
    SwrPtr m_context;
    SoundFormat m_source, m_target;
};

} // namespace Av
