// The blur of "Glow": three box passes over the first three bytes, the
// first pass's vertical filter with gain.
#include "timeline/transitions/transition_frame.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace AdvancedTransitions {

namespace {

// floor(n / d) as (n * ceil(2^k / d)) >> k, one factor per window length.
// With k = 23 this is exact in 32 bits for sums of at most d bytes while
// 255 d^2 < 2^23, that is d <= 181; longer windows use 64 bits and k = 32.
class Divisions {
public:
    explicit Divisions(int window) : m_shift(window <= kMaxShortWindow ? 23 : 32), m_factors(window + 1)
    {
        // The factor is rounded up because a rounded-down one falls short on exact multiples: for
        // d = 3 and k = 23 it is 2796203, and 9 * 2796203 >> 23 gives 3, while 2796202 would give
        // 2. Entry 0 is unused, as a window holds at least one position.
        for (int d = 1; d <= window; ++d)
            m_factors[d] = ((std::uint64_t{1} << m_shift) + static_cast<std::uint64_t>(d) - 1) / static_cast<std::uint64_t>(d);
    }
    bool Short() const { return m_shift == 23; }
    // Meant for short windows only: with k = 32 the factor for d = 1 is 2^32, which does not fit
    // the return type.
    std::uint32_t Factor(int d) const { return static_cast<std::uint32_t>(m_factors[d]); }
    std::uint32_t Divide(std::uint32_t n, int d) const
    {
        if (Short())
            return (n * static_cast<std::uint32_t>(m_factors[d])) >> 23;
        return static_cast<std::uint32_t>((n * m_factors[d]) >> 32);
    }

private:
    static constexpr int kMaxShortWindow = 181;
    int m_shift;
    std::vector<std::uint64_t> m_factors;
};

// The number of line positions within r of i.
inline int WindowCount(int i, int r, int length)
{
    // The window is cut off at both ends of the line: for i = 0, r = 2 and length 10 it covers
    // positions 0 to 2, so the count is 3.
    return std::min(i + r, length - 1) - std::max(i - r, 0) + 1;
}

// A box filter along one line of length values of 4 bytes at a distance of
// step bytes: source and target may not overlap.
inline void Line(const BYTE* source, BYTE* target, std::size_t step, int length, int r, const Divisions& div,
                 std::uint32_t gain)
{
    std::uint32_t sum[3] = {};
    // The sums start as the window of position 0, which reads up to position r; the line must
    // therefore be longer than r.
    for (int i = 0; i <= r; ++i)
        for (int c = 0; c < 3; ++c)
            sum[c] += source[static_cast<std::size_t>(i) * step + c];
    auto put = [&](int i, int count) {
        BYTE* out = target + static_cast<std::size_t>(i) * step;
        for (int c = 0; c < 3; ++c) {
            std::uint32_t v = div.Divide(sum[c], count);
            // The gain is 16.16 fixed point, so 65536 means 1 and needs no work. Other gains are
            // multiplied in 64 bits and capped at 255 before the value is cut to a byte.
            if (gain != 65536)
                v = std::min<std::uint32_t>(255, static_cast<std::uint32_t>((std::uint64_t{v} * gain) >> 16));
            out[c] = static_cast<BYTE>(v);
        }
    };
    // Takes the sums from position i to i + 1: the value entering at i + r + 1 is added and the
    // one leaving at i - r subtracted, each only if it lies on the line. It must follow put(i),
    // which needs the sums of i.
    auto move = [&](int i) {
        if (i + r + 1 < length)
            for (int c = 0; c < 3; ++c)
                sum[c] += source[static_cast<std::size_t>(i + r + 1) * step + c];
        if (i - r >= 0)
            for (int c = 0; c < 3; ++c)
                sum[c] -= source[static_cast<std::size_t>(i - r) * step + c];
    };
    const int window = 2 * r + 1;
    // interiorTo is exclusive and leaves out the last whole window, since moving on from there
    // would read past the line. With length 10 and r = 2 the interior is 2 to 6; position 7 falls
    // to the last loop, where WindowCount still gives 5.
    const int interiorFrom = r, interiorTo = length - r - 1; // positions with the whole window inside
    int i = 0;
    for (; i < std::min(interiorFrom, length); ++i) {
        put(i, WindowCount(i, r, length));
        move(i);
    }
    if (div.Short() && gain == 65536) {
        // The interior: a whole window, one factor, sums in registers.
        const std::uint32_t factor = div.Factor(window);
        std::uint32_t s0 = sum[0], s1 = sum[1], s2 = sum[2];
        for (; i < interiorTo; ++i) {
            BYTE* out = target + static_cast<std::size_t>(i) * step;
            out[0] = static_cast<BYTE>((s0 * factor) >> 23);
            out[1] = static_cast<BYTE>((s1 * factor) >> 23);
            out[2] = static_cast<BYTE>((s2 * factor) >> 23);
            const BYTE* in = source + static_cast<std::size_t>(i + r + 1) * step;
            const BYTE* outgoing = source + static_cast<std::size_t>(i - r) * step;
            // The difference may be negative and wrap around, but unsigned arithmetic brings the
            // sum back to the right value.
            s0 += static_cast<std::uint32_t>(in[0]) - outgoing[0];
            s1 += static_cast<std::uint32_t>(in[1]) - outgoing[1];
            s2 += static_cast<std::uint32_t>(in[2]) - outgoing[2];
        }
        // The closing loop continues from these sums, so the local copies have to be written back.
        sum[0] = s0;
        sum[1] = s1;
        sum[2] = s2;
    }
    // Serves long windows and gains other than 1; after the fast loop i has already reached
    // interiorTo and nothing is left to do here.
    for (; i < interiorTo; ++i) {
        put(i, window);
        const BYTE* in = source + static_cast<std::size_t>(i + r + 1) * step;
        const BYTE* outgoing = source + static_cast<std::size_t>(i - r) * step;
        for (int c = 0; c < 3; ++c)
            sum[c] += static_cast<std::uint32_t>(in[c]) - outgoing[c];
    }
    for (; i < length; ++i) {
        put(i, WindowCount(i, r, length));
        move(i);
    }
}

void Horizontal(const Frame& f, BYTE* pixels, int r, BYTE* line)
{
    const Divisions div(2 * r + 1);
    for (int y = 0; y < f.h; ++y) {
        BYTE* row = pixels + static_cast<std::size_t>(y) * f.stride;
        // Line may not read what it has already written, so it reads from a copy and writes into
        // the row itself. The fourth byte of each pixel is never written and keeps its value.
        std::memcpy(line, row, f.stride);
        Line(line, row, 4, f.w, r, div, 65536);
    }
}

// Column sums carried from row to row; the rows still to be subtracted are
// kept in a ring, as the output overwrites them.
void Vertical(const Frame& f, BYTE* pixels, int r, std::uint32_t gain, BYTE* ring, std::uint32_t* sums)
{
    const Divisions div(2 * r + 1);
    const std::size_t values = static_cast<std::size_t>(f.w) * 4;
    // Row y and the r rows above it must be available in their old state. With r = 2 there are
    // three slots: row 5 takes slot 2 from row 2, which was subtracted after row 4, while row 3 is
    // still in slot 0.
    const std::size_t ringRows = static_cast<std::size_t>(r) + 1;
    auto row = [&](int y) { return pixels + static_cast<std::size_t>(y) * f.stride; };
    auto kept = [&](int y) { return ring + (static_cast<std::size_t>(y) % ringRows) * f.stride; };
    std::fill(sums, sums + values, 0u);
    // As in Line, the sums begin with the window of row 0, so the picture must have more than r
    // rows. The fourth bytes are summed too but never written out.
    for (int y = 0; y <= r; ++y)
        for (std::size_t i = 0; i < values; ++i)
            sums[i] += row(y)[i];
    for (int y = 0; y < f.h; ++y) {
        // The row has to be saved before the output below overwrites it.
        std::memcpy(kept(y), row(y), f.stride);
        const int count = WindowCount(y, r, f.h);
        BYTE* out = row(y);
        if (div.Short() && gain < (1u << 24)) {
            // v * gain stays below 2^32 for v <= 255.
            const std::uint32_t factor = div.Factor(count);
            if (gain == 65536) {
                for (std::size_t i = 0; i < values; i += 4)
                    for (std::size_t c = 0; c < 3; ++c)
                        out[i + c] = static_cast<BYTE>((sums[i + c] * factor) >> 23);
            } else {
                for (std::size_t i = 0; i < values; i += 4)
                    for (std::size_t c = 0; c < 3; ++c)
                        out[i + c] = static_cast<BYTE>(std::min<std::uint32_t>(255, (((sums[i + c] * factor) >> 23) * gain) >> 16));
            }
        } else {
            // Long windows and gains of 256 or more take this path, where the products need 64
            // bits.
            for (std::size_t i = 0; i < values; i += 4)
                for (std::size_t c = 0; c < 3; ++c) {
                    std::uint32_t v = div.Divide(sums[i + c], count);
                    if (gain != 65536)
                        v = std::min<std::uint32_t>(255, static_cast<std::uint32_t>((std::uint64_t{v} * gain) >> 16));
                    out[i + c] = static_cast<BYTE>(v);
                }
        }
        // The entering row lies below y and is still unblurred in the picture; the leaving one may
        // be overwritten already and comes from the ring.
        const BYTE* in = y + r + 1 < f.h ? row(y + r + 1) : nullptr;
        const BYTE* outgoing = y - r >= 0 ? kept(y - r) : nullptr;
        if (in != nullptr && outgoing != nullptr) {
            for (std::size_t i = 0; i < values; ++i)
                sums[i] += static_cast<std::uint32_t>(in[i]) - outgoing[i];
        } else if (in != nullptr) {
            for (std::size_t i = 0; i < values; ++i)
                sums[i] += in[i];
        } else if (outgoing != nullptr) {
            for (std::size_t i = 0; i < values; ++i)
                sums[i] -= outgoing[i];
        }
    }
}

} // namespace

// Blurs the pixels in place. A negative radius, or a window not smaller than both width and
// height, leaves the picture unchanged, gain included. At radius 0 every box is a single pixel and
// only the gain acts.
void GlowBlur(const Frame& f, BYTE* pixels, int radius, double gain)
{
    if (radius < 0 || 2 * radius + 1 >= f.w || 2 * radius + 1 >= f.h)
        return;
    const auto gainFixed = static_cast<std::uint32_t>(gain * 65536);
    // This is the radius of the last pass, the largest of the three, so one ring is big enough for
    // all of them.
    const int largest = (radius + 2) / 3;
    std::unique_ptr<BYTE[]> line(new BYTE[f.stride]);
    std::unique_ptr<BYTE[]> ring(new BYTE[f.stride * (static_cast<std::size_t>(largest) + 1)]);
    std::unique_ptr<std::uint32_t[]> sums(new std::uint32_t[static_cast<std::size_t>(f.w) * 4]);
    for (int pass = 0; pass < 3; ++pass) {
        // The three radii add up to radius: 7 gives 2, 2 and 3.
        const int r = (radius + pass) / 3;
        const int window = 2 * r + 1;
        if (window < f.w)
            Horizontal(f, pixels, r, line.get());
        // The gain is applied once, in the first pass, so the later passes also smooth the values
        // it capped at 255.
        if (window < f.h)
            Vertical(f, pixels, r, pass == 0 ? gainFixed : 65536, ring.get(), sums.get());
    }
}

} // namespace AdvancedTransitions
