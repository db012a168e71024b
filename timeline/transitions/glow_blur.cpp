// The blur of "Glow": three box passes over the first three bytes, the
// first pass's vertical filter with gain.
#include "timeline/transitions/transition_frame.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace AdvancedTransitions {

namespace {

// Exact floor(n / d) for n * d < 2^32 as a multiplication: n * ceil(2^32 / d) >> 32.
class Divisions {
public:
    explicit Divisions(int window) : m_factors(static_cast<std::size_t>(window) + 1)
    {
        for (int d = 1; d <= window; ++d)
            m_factors[static_cast<std::size_t>(d)] = ((std::uint64_t{1} << 32) + static_cast<std::uint64_t>(d) - 1) /
                                                      static_cast<std::uint64_t>(d);
    }
    std::uint32_t Divide(std::uint32_t n, int d) const
    {
        return static_cast<std::uint32_t>((n * m_factors[static_cast<std::size_t>(d)]) >> 32);
    }

private:
    std::vector<std::uint64_t> m_factors;
};

// The number of line positions within r of i.
inline int WindowCount(int i, int r, int length)
{
    return std::min(i + r, length - 1) - std::max(i - r, 0) + 1;
}

void Horizontal(const Frame& f, BYTE* pixels, int r, std::vector<BYTE>& line)
{
    const Divisions div(2 * r + 1);
    for (int y = 0; y < f.h; ++y) {
        BYTE* row = pixels + static_cast<std::size_t>(y) * f.stride;
        std::memcpy(line.data(), row, f.stride);
        std::uint32_t sum[3] = {};
        for (int x = 0; x <= r; ++x)
            for (int c = 0; c < 3; ++c)
                sum[c] += line[static_cast<std::size_t>(x) * 4 + c];
        for (int x = 0; x < f.w; ++x) {
            const int count = WindowCount(x, r, f.w);
            for (int c = 0; c < 3; ++c)
                row[static_cast<std::size_t>(x) * 4 + c] = static_cast<BYTE>(div.Divide(sum[c], count));
            if (x + r + 1 < f.w)
                for (int c = 0; c < 3; ++c)
                    sum[c] += line[static_cast<std::size_t>(x + r + 1) * 4 + c];
            if (x - r >= 0)
                for (int c = 0; c < 3; ++c)
                    sum[c] -= line[static_cast<std::size_t>(x - r) * 4 + c];
        }
    }
}

// Column sums carried from row to row over a copy of the picture.
void Vertical(const Frame& f, BYTE* pixels, int r, std::uint32_t gain, std::vector<BYTE>& copy,
              std::vector<std::uint32_t>& sums)
{
    const Divisions div(2 * r + 1);
    std::memcpy(copy.data(), pixels, f.Bytes());
    const std::size_t values = static_cast<std::size_t>(f.w) * 4;
    std::fill(sums.begin(), sums.end(), 0u);
    auto addRow = [&](int y, bool add) {
        const BYTE* row = copy.data() + static_cast<std::size_t>(y) * f.stride;
        if (add)
            for (std::size_t i = 0; i < values; ++i)
                sums[i] += row[i];
        else
            for (std::size_t i = 0; i < values; ++i)
                sums[i] -= row[i];
    };
    for (int y = 0; y <= r; ++y)
        addRow(y, true);
    for (int y = 0; y < f.h; ++y) {
        const int count = WindowCount(y, r, f.h);
        BYTE* row = pixels + static_cast<std::size_t>(y) * f.stride;
        for (std::size_t i = 0; i < values; i += 4) {
            for (std::size_t c = 0; c < 3; ++c) {
                std::uint32_t v = div.Divide(sums[i + c], count);
                if (gain != 65536)
                    v = std::min<std::uint32_t>(255, static_cast<std::uint32_t>((std::uint64_t{v} * gain) >> 16));
                row[i + c] = static_cast<BYTE>(v);
            }
        }
        if (y + r + 1 < f.h)
            addRow(y + r + 1, true);
        if (y - r >= 0)
            addRow(y - r, false);
    }
}

} // namespace

void GlowBlur(const Frame& f, BYTE* pixels, int radius, double gain)
{
    if (2 * radius + 1 >= f.w || 2 * radius + 1 >= f.h)
        return;
    const auto gainFixed = static_cast<std::uint32_t>(gain * 65536);
    std::vector<BYTE> line(f.stride);
    std::vector<BYTE> copy(f.Bytes());
    std::vector<std::uint32_t> sums(static_cast<std::size_t>(f.w) * 4);
    for (int pass = 0; pass < 3; ++pass) {
        const int r = (radius + pass) / 3;
        const int window = 2 * r + 1;
        if (window < f.w)
            Horizontal(f, pixels, r, line);
        if (window < f.h)
            Vertical(f, pixels, r, pass == 0 ? gainFixed : 65536, copy, sums);
    }
}

} // namespace AdvancedTransitions
