/*
 * Scales a picture with a bicubic kernel in fixed-point arithmetic and copies or blends it onto a
 * target. BicubicFormats answers which format pairs this handles; BicubicScale does not check them
 * itself, so the question comes first. BicubicScale clips the destination, premultiplies straight
 * alpha and builds one set of taps per axis. It then filters across first when the height grows
 * and down first otherwise, and both orders end in rows of premultiplied B, G, R, A that Store
 * writes. Working buffers belong to the call, so separate calls share no mutable state.
 */
#include "platform/gdi/gdiplus/bicubic_scale.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace Gdiplus::Detail {
namespace {

// A weight of one is 16384, which leaves an int16 room for weights up to almost two.
constexpr int kWeightBits = 14;
constexpr int kOne = 1 << kWeightBits;
// The vertical pass keeps 6 fraction bits for the horizontal one.
constexpr int kMidShift = kWeightBits - 6;
// Removes the 6 fraction bits of the first pass and the 14 of the second weight. Full white
// reaches 16320 * 16384, about 267 million, so a 32-bit sum has room for overshoot.
constexpr int kOutShift = kWeightBits + 6;

using V4 = std::int32_t __attribute__((vector_size(16)));
using V4s = std::int16_t __attribute__((vector_size(8)));

// The kernel is 1 at 0 and 0 at the other whole distances, so an unscaled picture comes through
// unchanged. Between 1 and 2 it is negative, for example -0.0625 at 1.5, which is why filtered
// values can leave 0 to 255 and are clamped later.
double Cubic(double x)
{
    constexpr double a = -0.5;
    x = std::fabs(x);
    if (x < 1)
        return ((a + 2) * x - (a + 3)) * x * x + 1;
    if (x < 2)
        return ((a * x - 5 * a) * x + 8 * a) * x - 4 * a;
    return 0;
}

// The taps of each output pixel along one axis: a window of source pixels
// inside the picture (clamped weights fold onto the edge) and its weights.
struct Taps {
    // Source positions are absolute, while the entry itself counts from the first visible output
    // pixel.
    std::vector<int> first;      // per output
    std::vector<int> count;      // per output
    std::vector<std::int16_t> weights;  // `span` per output
    // The weights of output i start at i * span; those past its count stay 0.
    int span = 0;
};

// Needs in, out and outCount above zero, which the early return in BicubicScale ensures. For 300
// to 100 the scale is 3, the radius 6 and the span 13. Output 0 has its centre at 1 and reaches
// from -4 to 6; the four positions left of the picture fold onto pixel 0, so 7 weights remain.
Taps MakeTaps(int in, int out, int outFirst, int outCount)
{
    Taps taps;
    const double scale = static_cast<double>(in) / out;
    // Shrinking stretches the kernel so that each source pixel contributes; enlarging keeps its
    // natural width.
    const double widen = std::max(1.0, scale);
    const double radius = 2 * widen;
    taps.span = std::min(in, static_cast<int>(std::ceil(radius)) * 2 + 1);
    taps.first.resize(static_cast<std::size_t>(outCount));
    taps.count.resize(static_cast<std::size_t>(outCount));
    taps.weights.assign(static_cast<std::size_t>(outCount) * taps.span, 0);
    std::vector<double> w;
    for (int i = 0; i < outCount; ++i) {
        // Pixel centres sit at half positions, hence the two halves. Adding outFirst gives a
        // clipped picture the same weights as an unclipped one.
        const double centre = (outFirst + i + 0.5) * scale - 0.5;
        // The ends of the kernel are left out, since its value there is 0.
        const int lo = static_cast<int>(std::floor(centre - radius)) + 1;
        const int hi = static_cast<int>(std::ceil(centre + radius)) - 1;
        const int first = std::clamp(lo, 0, in - 1);
        const int last = std::clamp(hi, 0, in - 1);
        const int n = last - first + 1;
        w.assign(static_cast<std::size_t>(n), 0.0);
        double sum = 0;
        for (int j = lo; j <= hi; ++j) {
            const double v = Cubic((j - centre) / widen);
            w[static_cast<std::size_t>(std::clamp(j, first, last) - first)] += v;
            sum += v;
        }
        // The window may be wider than the span only when the picture is narrower.
        const int kept = std::min(n, taps.span);
        std::int16_t* fixed = &taps.weights[static_cast<std::size_t>(i) * taps.span];
        // Rounding each weight alone can leave the total slightly off 16384. The difference goes
        // to the largest weight, where it matters least.
        int total = 0, biggest = 0;
        for (int k = 0; k < kept; ++k) {
            fixed[k] = static_cast<std::int16_t>(std::lround(w[static_cast<std::size_t>(k)] / sum * kOne));
            total += fixed[k];
            if (fixed[k] > fixed[biggest])
                biggest = k;
        }
        // Exactly one in all, so that flat colours stay exact.
        fixed[biggest] = static_cast<std::int16_t>(fixed[biggest] + kOne - total);
        taps.first[static_cast<std::size_t>(i)] = first;
        taps.count[static_cast<std::size_t>(i)] = kept;
    }
    return taps;
}

std::uint8_t Clamp8(std::int32_t v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }

// One output row from the vertically filtered row `mid` (four channels of
// 6 fraction bits): premultiplied B, G, R, A.
[[gnu::always_inline]] inline void Horizontal(const std::int16_t* mid, const Taps& taps, int count, bool opaque, std::uint8_t* out)
{
    for (int x = 0; x < count; ++x) {
        const std::int16_t* w = &taps.weights[static_cast<std::size_t>(x) * taps.span];
        const std::int16_t* p = mid + static_cast<std::ptrdiff_t>(taps.first[static_cast<std::size_t>(x)]) * 4;
        const int n = taps.count[static_cast<std::size_t>(x)];
        // Starting at half of the divisor makes the later shift round to nearest.
        V4 acc = {1 << (kOutShift - 1), 1 << (kOutShift - 1), 1 << (kOutShift - 1), 1 << (kOutShift - 1)};
        for (int k = 0; k < n; ++k, p += 4) {
            V4s s;
            // Loads one pixel of four 16-bit values; memcpy puts no alignment demand on the
            // address.
            std::memcpy(&s, p, sizeof s);
            acc += __builtin_convertvector(s, V4) * w[k];
        }
        acc >>= kOutShift;
        const std::uint8_t a = opaque ? 255 : Clamp8(acc[3]);
        // Overshoot could lift a colour above its alpha, which a premultiplied pixel must not
        // have.
        out[4 * x + 0] = std::min(Clamp8(acc[0]), a);
        out[4 * x + 1] = std::min(Clamp8(acc[1]), a);
        out[4 * x + 2] = std::min(Clamp8(acc[2]), a);
        out[4 * x + 3] = a;
    }
}

// One source row filtered horizontally into 4 channels of 6 fraction bits
// (alpha 255 for 3-channel rows).
template <int Channels>
[[gnu::always_inline]] inline void HorizontalBytes(const std::uint8_t* in, const Taps& taps, int count, std::int16_t* mid)
{
    for (int x = 0; x < count; ++x) {
        const std::int16_t* w = &taps.weights[static_cast<std::size_t>(x) * taps.span];
        const std::uint8_t* p = in + static_cast<std::ptrdiff_t>(taps.first[static_cast<std::size_t>(x)]) * Channels;
        const int n = taps.count[static_cast<std::size_t>(x)];
        V4 acc = {1 << (kMidShift - 1), 1 << (kMidShift - 1), 1 << (kMidShift - 1), 1 << (kMidShift - 1)};
        for (int k = 0; k < n; ++k, p += Channels)
            acc += V4{p[0], p[1], p[2], Channels == 4 ? p[3] : 255} * w[k];
        // Shifting by 8 of the 14 weight bits leaves 6: a flat 255 gives 255 * 16384 >> 8 = 16320,
        // which is 255 * 64. The clamp below keeps overshoot within an int16.
        acc >>= kMidShift;
        for (int c = 0; c < 4; ++c)
            mid[4 * x + c] = static_cast<std::int16_t>(std::clamp(acc[c], -32768, 32767));
    }
}

// Premultiplied pixel to straight, as the other conversions round.
std::uint32_t Straight(std::uint32_t a, std::uint32_t c) { return a ? std::min<std::uint32_t>(255, (c * 255 + a / 2) / a) : 0; }

// Puts one row of premultiplied pixels onto the target row.
[[gnu::always_inline]] inline void Store(const std::uint8_t* px, int count, PixelFormat target, bool sourceCopy, std::uint8_t* out)
{
    for (int x = 0; x < count; ++x, px += 4, out += 4) {
        std::uint32_t b = px[0], g = px[1], r = px[2], a = px[3];
        // An opaque pixel, or a plain copy, replaces the target without reading it.
        if (!sourceCopy && a != 255) {
            // Over the target, premultiplied.
            std::uint32_t db = out[0], dg = out[1], dr = out[2], da = target == PixelFormat32bppRGB ? 255 : out[3];
            // This target stores straight colours, so they are premultiplied before the sum; the
            // other two formats can be used as they are.
            if (target == PixelFormat32bppARGB) {
                db = (db * da + 127) / 255, dg = (dg * da + 127) / 255, dr = (dr * da + 127) / 255;
            }
            // Taken from the source alpha before a changes below. With a = 128 over an opaque
            // target, inv is 127 and the new alpha is 128 + 127 = 255.
            const std::uint32_t inv = 255 - a;
            b += (db * inv + 127) / 255, g += (dg * inv + 127) / 255, r += (dr * inv + 127) / 255;
            a += (da * inv + 127) / 255;
            // A stored target colour above its own alpha would otherwise carry into the result.
            b = std::min(b, a), g = std::min(g, a), r = std::min(r, a);
        }
        if (target == PixelFormat32bppRGB) {
            // Without alpha the pixel is as if drawn over black.
            out[0] = static_cast<std::uint8_t>(b), out[1] = static_cast<std::uint8_t>(g),
            out[2] = static_cast<std::uint8_t>(r), out[3] = 0xFF;
        } else if (target == PixelFormat32bppARGB) {
            // Undoes the premultiplication with rounding: alpha 128 and colour 64 give (64 * 255 +
            // 64) / 128 = 128. Alpha 0 gives 0 and avoids the division.
            out[0] = static_cast<std::uint8_t>(Straight(a, b)), out[1] = static_cast<std::uint8_t>(Straight(a, g));
            out[2] = static_cast<std::uint8_t>(Straight(a, r)), out[3] = static_cast<std::uint8_t>(a);
        } else {
            out[0] = static_cast<std::uint8_t>(b), out[1] = static_cast<std::uint8_t>(g),
            out[2] = static_cast<std::uint8_t>(r), out[3] = static_cast<std::uint8_t>(a);
        }
    }
}

} // namespace

bool BicubicFormats(PixelFormat source, PixelFormat target)
{
    const bool in = source == PixelFormat24bppRGB || source == PixelFormat32bppRGB || source == PixelFormat32bppARGB ||
                    source == PixelFormat32bppPARGB;
    // 24bppRGB can be read but not written, because Store steps 4 bytes per target pixel.
    const bool out = target == PixelFormat32bppRGB || target == PixelFormat32bppARGB || target == PixelFormat32bppPARGB;
    return in && out;
}

// AVX2 where the processor has it, chosen at load.
__attribute__((target_clones("avx2", "default"))) void BicubicScale(const PixelPlane& source, const PixelPlane& target, const Rect& dest, bool sourceCopy)
{
    // The part of dest on the target.
    const int x0 = std::max(dest.X, 0), y0 = std::max(dest.Y, 0);
    const int x1 = std::min(dest.X + dest.Width, target.width), y1 = std::min(dest.Y + dest.Height, target.height);
    // An empty picture or one wholly off the target leaves the target as it is. Past this point
    // the taps have at least one output and no division by zero.
    if (x0 >= x1 || y0 >= y1 || source.width <= 0 || source.height <= 0 || dest.Width <= 0 || dest.Height <= 0)
        return;
    const int outW = x1 - x0, outH = y1 - y0;
    const int channels = source.format == PixelFormat24bppRGB ? 3 : 4;
    // The fourth byte of 32bppRGB carries no alpha, so it is ignored and 255 is used.
    const bool opaque = source.format == PixelFormat24bppRGB || source.format == PixelFormat32bppRGB;

    // Straight alpha is premultiplied once, up front.
    std::vector<std::uint8_t> premultiplied;
    // From here on top and stride describe the pixels to read, either the caller's or the
    // premultiplied copy. The stride is signed, so bottom-up pictures work too.
    const std::uint8_t* top = source.scan0;
    std::ptrdiff_t stride = source.stride;
    // Filtering straight colours would let the colour hidden in transparent pixels bleed into
    // their neighbours.
    if (source.format == PixelFormat32bppARGB) {
        premultiplied.resize(static_cast<std::size_t>(source.width) * source.height * 4);
        for (int y = 0; y < source.height; ++y) {
            const std::uint8_t* in = source.scan0 + static_cast<std::ptrdiff_t>(y) * source.stride;
            std::uint8_t* o = &premultiplied[static_cast<std::size_t>(y) * source.width * 4];
            for (int x = 0; x < source.width; ++x, in += 4, o += 4) {
                const std::uint32_t a = in[3];
                o[0] = static_cast<std::uint8_t>((in[0] * a + 127) / 255);
                o[1] = static_cast<std::uint8_t>((in[1] * a + 127) / 255);
                o[2] = static_cast<std::uint8_t>((in[2] * a + 127) / 255);
                o[3] = static_cast<std::uint8_t>(a);
            }
        }
        top = premultiplied.data();
        stride = static_cast<std::ptrdiff_t>(source.width) * 4;
    }

    // The scale comes from the full destination size, and only the visible part gets taps.
    // Clipping therefore does not change the pixels that remain.
    const Taps across = MakeTaps(source.width, dest.Width, x0 - dest.X, outW);
    const Taps down = MakeTaps(source.height, dest.Height, y0 - dest.Y, outH);

    // Only the heights decide: 150 to 260 rows comes here, while 150 to 97 and equal heights use
    // the loop at the end.
    if (dest.Height > source.height) {
        // Enlarging downwards: each source row filtered across once, then the
        // output rows from those.
        const int firstRow = down.first.front();
        // The windows move down with the output rows, so the first and last outputs bound the
        // source rows needed. With a clipped destination the others are not filtered.
        const int lastRow = down.first.back() + down.count.back() - 1;
        const std::size_t width4 = static_cast<std::size_t>(outW) * 4;
        std::vector<std::int16_t> across16(static_cast<std::size_t>(lastRow - firstRow + 1) * width4);
        for (int y = firstRow; y <= lastRow; ++y) {
            const std::uint8_t* in = top + static_cast<std::ptrdiff_t>(y) * stride;
            std::int16_t* mid = &across16[static_cast<std::size_t>(y - firstRow) * width4];
            if (channels == 4)
                HorizontalBytes<4>(in, across, outW, mid);
            else
                HorizontalBytes<3>(in, across, outW, mid);
        }
        std::vector<std::int32_t> sum(width4);
        std::vector<std::uint8_t> row(width4);
        for (int y = 0; y < outH; ++y) {
            const std::int16_t* w = &down.weights[static_cast<std::size_t>(y) * down.span];
            const int first = down.first[static_cast<std::size_t>(y)];
            // Half of the final divisor, for rounding, as in Horizontal.
            std::fill(sum.begin(), sum.end(), 1 << (kOutShift - 1));
            for (int k = 0; k < down.count[static_cast<std::size_t>(y)]; ++k) {
                const std::int16_t* mid = &across16[static_cast<std::size_t>(first + k - firstRow) * width4];
                const std::int32_t weight = w[k];
                std::int32_t* a = sum.data();
                for (std::size_t i = 0; i < width4; ++i)
                    a[i] += mid[i] * weight;
            }
            // The same shift, clamp and limit to alpha as at the end of Horizontal, since this
            // pass is the last one here.
            for (std::size_t i = 0; i < width4; i += 4) {
                const std::uint8_t a = opaque ? 255 : Clamp8(sum[i + 3] >> kOutShift);
                row[i + 0] = std::min(Clamp8(sum[i + 0] >> kOutShift), a);
                row[i + 1] = std::min(Clamp8(sum[i + 1] >> kOutShift), a);
                row[i + 2] = std::min(Clamp8(sum[i + 2] >> kOutShift), a);
                row[i + 3] = a;
            }
            std::uint8_t* out = target.scan0 + static_cast<std::ptrdiff_t>(y0 + y) * target.stride + x0 * 4;
            Store(row.data(), outW, target.format, sourceCopy || opaque, out);
        }
        return;
    }

    // One sum per source byte, so the vertical loop is the same for 3 and 4 channels. The whole
    // source width is summed because the taps across index it from column 0.
    const std::size_t rowValues = static_cast<std::size_t>(source.width) * channels;
    std::vector<std::int32_t> acc(rowValues);
    std::vector<std::int16_t> mid(static_cast<std::size_t>(source.width) * 4);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(outW) * 4);

    for (int y = 0; y < outH; ++y) {
        // Vertical first: the horizontal pass then runs on output rows only.
        const std::int16_t* w = &down.weights[static_cast<std::size_t>(y) * down.span];
        const int first = down.first[static_cast<std::size_t>(y)];
        std::fill(acc.begin(), acc.end(), 1 << (kMidShift - 1));
        for (int k = 0; k < down.count[static_cast<std::size_t>(y)]; ++k) {
            const std::uint8_t* in = top + static_cast<std::ptrdiff_t>(first + k) * stride;
            const std::int32_t weight = w[k];
            std::int32_t* a = acc.data();
            for (std::size_t i = 0; i < rowValues; ++i)
                a[i] += in[i] * weight;
        }
        if (channels == 4) {
            for (std::size_t i = 0; i < rowValues; ++i)
                mid[i] = static_cast<std::int16_t>(std::clamp(acc[i] >> kMidShift, -32768, 32767));
        } else {
            // Widened to four channels for the horizontal pass.
            for (std::size_t x = 0; x < static_cast<std::size_t>(source.width); ++x) {
                for (int c = 0; c < 3; ++c)
                    mid[4 * x + c] = static_cast<std::int16_t>(std::clamp(acc[3 * x + c] >> kMidShift, -32768, 32767));
                // Opaque alpha at the scale of the other channels, 16320, the same value a byte of
                // 255 has after the vertical pass.
                mid[4 * x + 3] = 255 << 6;
            }
        }
        Horizontal(mid.data(), across, outW, opaque, row.data());
        // The row is placed by its clipped position, and the signed stride lets the target be
        // bottom-up as well.
        std::uint8_t* out = target.scan0 + static_cast<std::ptrdiff_t>(y0 + y) * target.stride + x0 * 4;
        Store(row.data(), outW, target.format, sourceCopy || opaque, out);
    }
}

} // namespace Gdiplus::Detail
