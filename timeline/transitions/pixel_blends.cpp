// Pixel blends: each output pixel from A and the output (B on entry), rows in
// memory order, weights in 24-bit fixed point.
#include "timeline/transitions/transition_frame.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace AdvancedTransitions {

namespace {

// Computes or moves pixels in place: the buffer arrives holding B, and each function mixes or
// copies A into it according to the progress p, which leads from A at 0 towards B at 1. Fractions
// become integer weights out of kBlendOne, which one helper applies to whole frames. Pixelate and
// Glow work in two stages, fading first and then reworking the faded frame, so the order of those
// calls matters.
std::uint32_t Weight(double p)
{
    return static_cast<std::uint32_t>(p * static_cast<double>(kBlendOne));
}

// O = blend(h, O, X) over the frame; X null stands for zero bytes.
void FadeWith(std::uint32_t h, const Frame& f, const BYTE* x, BYTE* output)
{
    const std::size_t bytes = f.Bytes();
    // The weights add up to exactly kBlendOne, so a byte equal in both pictures stays unchanged,
    // and the largest sum, 255 * 2^24, still fits in 32 bits. An h above kBlendOne would wrap g.
    const std::uint32_t g = kBlendOne - h;
    if (x == nullptr) {
        for (std::size_t i = 0; i < bytes; ++i)
            output[i] = static_cast<BYTE>((h * output[i]) >> 24);
        return;
    }
    for (std::size_t i = 0; i < bytes; ++i)
        output[i] = static_cast<BYTE>((h * output[i] + g * x[i]) >> 24);
}

} // namespace

void Fade(double p, const Frame& f, const BYTE* a, BYTE* output, int)
{
    FadeWith(Weight(p), f, a, output);
}

void FadeThruBlack(double p, const Frame& f, const BYTE* a, BYTE* output, int)
{
    if (p < 0.5) {
        // B plays no part in this half, so it is cleared and A fades against zero bytes: at p =
        // 0.25 an A byte of 200 becomes 100.
        std::memset(output, 0, f.Bytes());
        FadeWith(Weight(2 * p), f, a, output);
    } else {
        FadeWith(Weight(2 * p - 1), f, nullptr, output);
    }
}

void Slide(double p, const Frame& f, const BYTE* a, BYTE* output, int)
{
    // c counts the columns of A still visible. For w = 5 and p = 0.4 it is 3, so A's columns 2 to
    // 4 land on 0 to 2 while B stays put in 3 and 4.
    const int c = static_cast<int>((1 - p) * f.w);
    if (c <= 0)
        return;
    for (int y = 0; y < f.h; ++y) {
        const std::size_t row = static_cast<std::size_t>(y) * f.stride;
        std::memcpy(output + row, a + row + static_cast<std::size_t>(f.w - c) * 4, static_cast<std::size_t>(c) * 4);
    }
}

void GradientWipe(double p, const Frame& f, const BYTE* a, BYTE* output, int)
{
    const int c = std::clamp(static_cast<int>(f.w * 0.2), 1, 2000);
    // v is the first column of pure A. It travels w + c columns rather than w, so that at p = 1
    // the soft band of c columns has left the frame too.
    const int v = static_cast<int>((f.w + c) * p);
    const std::uint32_t d = kBlendOne / static_cast<std::uint32_t>(c);
    const int softFrom = std::max(v - c, 0);
    const int softTo = std::min(v, f.w);
    // While v < c the band starts left of the frame, so column 0 enters the ramp c - v steps in.
    // With w = 37 and p = 0.1, c is 7, v is 4 and the first weight is 3 * d.
    const std::uint32_t first = v < c ? d * static_cast<std::uint32_t>(c - v) : 0;
    for (int y = 0; y < f.h; ++y) {
        const std::size_t row = static_cast<std::size_t>(y) * f.stride;
        if (v < f.w)
            std::memcpy(output + row + static_cast<std::size_t>(v) * 4, a + row + static_cast<std::size_t>(v) * 4,
                        static_cast<std::size_t>(f.w - v) * 4);
        std::uint32_t hx = first;
        for (int x = softFrom; x < softTo; ++x, hx += d) {
            BYTE* o = output + row + static_cast<std::size_t>(x) * 4;
            BlendPixel(hx, a + row + static_cast<std::size_t>(x) * 4, o, o);
        }
    }
}

void RandomDissolve(double p, const Frame& f, const BYTE* a, BYTE* output, int)
{
    const std::uint16_t* table = RandomTable();
    const auto t = static_cast<std::uint16_t>(static_cast<int>(p * 32767));
    int i = 0;
    for (int y = 0; y < f.h; ++y) {
        const std::size_t row = static_cast<std::size_t>(y) * f.stride;
        for (int x = f.w - 1; x >= 0; --x) {
            // Table values stop at 32767, so at p = 1 nothing exceeds t and B is complete. The
            // index runs on from row to row, which makes the visiting order, right to left, part
            // of the pattern.
            if (t < table[i])
                std::memcpy(output + row + static_cast<std::size_t>(x) * 4, a + row + static_cast<std::size_t>(x) * 4, 4);
            if (++i == kRandomTableSize)
                i = 0;
        }
    }
}

void Stretch(double p, const Frame& f, const BYTE* a, BYTE* output, int)
{
    const std::int64_t w = f.w;
    const std::int64_t half = (w + 1) / 2;
    // Source columns to advance per output column, in 16.16 fixed point; the lower bound on p
    // avoids a division by zero.
    const std::int64_t step = static_cast<std::int64_t>(65536 / std::max(p, 0.001));
    const std::int64_t end = half * 65536;
    const std::int64_t n = half - end / step;
    auto pixel = [](BYTE* row, std::int64_t x) { return row + x * 4; };
    for (int y = 0; y < f.h; ++y) {
        BYTE* row = output + static_cast<std::size_t>(y) * f.stride;
        // Indexes outside the row (half itself on a 1-pixel row) are skipped.
        for (std::int64_t k = 0; k * step < end; ++k) {
            // The copy moves outwards from the middle and reads at or beyond the column it writes,
            // so no source pixel is overwritten before its use. That relies on step being at least
            // 65536, hence p at most 1.
            const std::int64_t to = half - k, from = half - ((k * step) >> 16);
            if (to >= 0 && to < w && from >= 0 && from < w)
                std::memcpy(pixel(row, to), pixel(row, from), 4);
        }
        for (std::int64_t k = 0; k * step < end; ++k) {
            const std::int64_t to = w - half + k, from = w - half + ((k * step) >> 16);
            if (to >= 0 && to < w && from >= 0 && from < w)
                std::memcpy(pixel(row, to), pixel(row, from), 4);
        }
        if (n > 0) {
            const BYTE* source = a + static_cast<std::size_t>(y) * f.stride;
            const std::int64_t count = std::min(n, w);
            std::memcpy(row, source, static_cast<std::size_t>(count) * 4);
            std::memcpy(pixel(row, w - count), source + (w - count) * 4, static_cast<std::size_t>(count) * 4);
        }
    }
}

void Pixelate(double p, const Frame& f, const BYTE* a, BYTE* output, int)
{
    FadeWith(Weight(p), f, a, output);
    // The block side grows from 1 at both ends to 50 at p = 0.5; p = 0.25 gives 25.
    const int n = 1 - static_cast<int>((std::abs(1 - 2 * p) - 1) * 49);
    if (n <= 1)
        return;
    // Blocks placed so that one starts at ((w - n) / 2, (h - n) / 2).
    auto origin = [n](int side) {
        // The start is brought into (-n, 0], so the first block covers the edge and has at least
        // one visible pixel, which keeps count above zero. For side 120 and n = 50, 35 becomes
        // -15.
        int start = ((side - n) / 2) % n;
        return start > 0 ? start - n : start;
    };
    for (int top = origin(f.h); top < f.h; top += n) {
        const int y0 = std::max(top, 0), y1 = std::min(top + n, f.h);
        for (int left = origin(f.w); left < f.w; left += n) {
            const int x0 = std::max(left, 0), x1 = std::min(left + n, f.w);
            std::uint32_t sum[3] = {};
            for (int y = y0; y < y1; ++y) {
                const BYTE* px = output + static_cast<std::size_t>(y) * f.stride + static_cast<std::size_t>(x0) * 4;
                for (int x = x0; x < x1; ++x, px += 4) {
                    sum[0] += px[0];
                    sum[1] += px[1];
                    sum[2] += px[2];
                }
            }
            const std::uint32_t count = static_cast<std::uint32_t>((y1 - y0) * (x1 - x0));
            const BYTE average[4] = {static_cast<BYTE>(sum[0] / count), static_cast<BYTE>(sum[1] / count),
                                     static_cast<BYTE>(sum[2] / count), 0};
            for (int y = y0; y < y1; ++y) {
                BYTE* px = output + static_cast<std::size_t>(y) * f.stride + static_cast<std::size_t>(x0) * 4;
                for (int x = x0; x < x1; ++x, px += 4)
                    std::memcpy(px, average, 4);
            }
        }
    }
}

void Glow(double p, const Frame& f, const BYTE* a, BYTE* output, int)
{
    FadeWith(Weight(p), f, a, output);
    // g peaks at 1 in the middle, for radius 20 and gain 2.5, and is 0 at both ends.
    const double g = 1 - std::abs(2 * p - 1);
    GlowBlur(f, output, static_cast<int>(std::floor(20 * g + 0.5)), 1 + 1.5 * g);
}

} // namespace AdvancedTransitions
