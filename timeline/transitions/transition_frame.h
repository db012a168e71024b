#pragma once
// Shared pieces of the transition routines: the frame geometry, the random
// table and the blend weight.

#include "timeline/transitions/advanced_transition.h"

#include <cstddef>
#include <cstdint>

namespace AdvancedTransitions {

struct Frame {
    int w = 0;          // pixels per row
    int h = 0;          // rows (the header's height without its sign)
    std::size_t stride; // bytes per row, 4w

    std::size_t Bytes() const { return stride * static_cast<std::size_t>(h); }
};

// 20011 values of the C runtime's rand() from its default seed.
constexpr int kRandomTableSize = 20011;
const std::uint16_t* RandomTable();

constexpr std::uint32_t kBlendOne = 1u << 24;

// (h X + (2^24 - h) Y) >> 24 for each of the four bytes.
inline void BlendPixel(std::uint32_t h, const BYTE* x, const BYTE* y, BYTE* out)
{
    const std::uint32_t g = kBlendOne - h;
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<BYTE>((h * x[i] + g * y[i]) >> 24);
}

// Rendering routines, one per name.
void Spiral(double p, const Frame& frame, std::int32_t*& cursor);
void Iris(double p, const Frame& frame, std::int32_t*& cursor);
void RadialWipe(double p, const Frame& frame, std::int32_t*& cursor);
void ZigZag(double p, const Frame& frame, std::int32_t*& cursor);
void RandomBars(double p, const Frame& frame, std::int32_t*& cursor);
void Wheel(double p, const Frame& frame, std::int32_t*& cursor);
void Strips(double p, const Frame& frame, std::int32_t*& cursor);
void Blinds(double p, const Frame& frame, std::int32_t*& cursor);
void CheckerBoard(double p, const Frame& frame, std::int32_t*& cursor);
void Wipe(double p, const Frame& frame, std::int32_t*& cursor);
void Barn(double p, const Frame& frame, std::int32_t*& cursor);

void Fade(double p, const Frame& frame, const BYTE* a, BYTE* output, int flag);
void FadeThruBlack(double p, const Frame& frame, const BYTE* a, BYTE* output, int flag);
void Stretch(double p, const Frame& frame, const BYTE* a, BYTE* output, int flag);
void GradientWipe(double p, const Frame& frame, const BYTE* a, BYTE* output, int flag);
void Slide(double p, const Frame& frame, const BYTE* a, BYTE* output, int flag);
void Pixelate(double p, const Frame& frame, const BYTE* a, BYTE* output, int flag);
void RandomDissolve(double p, const Frame& frame, const BYTE* a, BYTE* output, int flag);
void Glow(double p, const Frame& frame, const BYTE* a, BYTE* output, int flag);

void CubeRotate(double p, const Frame& frame, const BYTE* a, const BYTE* b, BYTE* output, int flag);
void SimpleFold(double p, const Frame& frame, const BYTE* a, const BYTE* b, BYTE* output, int flag);
void PageTurn(double p, const Frame& frame, const BYTE* a, const BYTE* b, BYTE* output, int flag);
void PageRoll(double p, const Frame& frame, const BYTE* a, const BYTE* b, BYTE* output, int flag);
void Flip(double p, const Frame& frame, const BYTE* a, const BYTE* b, BYTE* output, int flag);

// Box blur with gain, used by "Glow"; exposed for its tests.
void GlowBlur(const Frame& frame, BYTE* pixels, int radius, double gain);

} // namespace AdvancedTransitions
