// Meshes: A and B mapped as textures onto surfaces seen from a camera at
// distance D in front of the picture plane, drawn column by column.
#include "timeline/transitions/transition_frame.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

namespace AdvancedTransitions {

namespace {

constexpr double kD = 2.0;
constexpr double kBackFacingBias = 1e-9;
// Beyond this a 16.16 row position could overflow.
constexpr double kMaxFixed = 1e12;
constexpr double kGrazing = 1e-9;

struct TexPoint {
    double x, z, u;
};

struct TexColumn {
    double z = 999999;
    double u = -1;
    std::int32_t backFacing = 0;
};

inline std::uint32_t Load(const BYTE* pixel)
{
    std::uint32_t value;
    std::memcpy(&value, pixel, 4);
    return value;
}
inline std::uint64_t BlueRed(std::uint32_t pixel)
{
    return (pixel & 0xFFu) | (static_cast<std::uint64_t>(pixel & 0xFF0000u) << 16);
}
inline std::uint32_t Green(std::uint32_t pixel) { return (pixel >> 8) & 0xFFu; }

// Columns to draw, each from a source column position x, output row y
// sampling source row rowStart + y * rowStep, bilinear in 8-bit weights.
// Rows a column only partly covers mix with the output pixel in place of the
// missing source row. Drawn row by row, the columns of a row in the order
// they were added, which is what drawing them one after the other gives.
class Columns {
public:
    Columns(const Frame& f, BYTE* output) : m_frame(f), m_output(output) {}

    void Add(const BYTE* source, int l, double x, double rowStart, double rowStep)
    {
        const double floorX = std::floor(x);
        if (!(floorX >= -1 && floorX <= m_frame.w - 1))
            return;
        const double start = std::floor(rowStart * 65536), step = std::floor(rowStep * 65536);
        if (!(std::abs(start) < kMaxFixed && std::abs(step) < kMaxFixed))
            return;
        Job job;
        job.source = source;
        job.column = l;
        const int x0 = static_cast<int>(floorX);
        job.fx = static_cast<std::uint32_t>((x - floorX) * 256);
        job.left = x0;
        job.right = x0 + 1;
        if (x0 == -1 || x0 == m_frame.w - 1)
            job.left = job.right = x0 == -1 ? 0 : m_frame.w - 1;
        job.position0 = static_cast<std::int64_t>(start);
        job.increment = static_cast<std::int64_t>(step);
        m_jobs.push_back(job);
    }

    // A column of a picture at depth z, scaled by 1/z about the centre line.
    void AddAtDepth(const BYTE* source, int l, double x, double z)
    {
        const double centre = m_frame.h / 2;
        Add(source, l, x, centre - centre * z, z);
    }

    void Draw() const
    {
        const Frame& f = m_frame;
        // Bands of neighbouring columns, row by row: their source rows lie close together.
        for (std::size_t first = 0; first < m_jobs.size(); first += kBand) {
            const std::size_t last = std::min(first + kBand, m_jobs.size());
            for (int y = 0; y < f.h; ++y) {
                BYTE* outRow = m_output + static_cast<std::size_t>(y) * f.stride;
                for (std::size_t j = first; j < last; ++j)
                    DrawPixel(m_jobs[j], y, outRow);
            }
        }
    }

private:
    struct Job {
        const BYTE* source;
        int column;
        int left, right;
        std::uint32_t fx;
        std::int64_t position0, increment;
    };
    static constexpr std::size_t kBand = 32;

    void DrawPixel(const Job& job, int y, BYTE* outRow) const
    {
        const Frame& f = m_frame;
        const std::int64_t position = job.position0 + job.increment * y;
        const std::int64_t y0 = position >> 16;
        if (y0 < -1 || y0 > f.h - 1)
            return;
        const std::uint32_t fy = static_cast<std::uint32_t>((position >> 8) & 0xFF);
        BYTE* out = outRow + static_cast<std::size_t>(job.column) * 4;
        const BYTE* p00 = out;
        const BYTE* p01 = out;
        const BYTE* p10 = out;
        const BYTE* p11 = out;
        if (y0 >= 0) {
            const BYTE* row = job.source + static_cast<std::size_t>(y0) * f.stride;
            p00 = row + static_cast<std::size_t>(job.left) * 4;
            p01 = row + static_cast<std::size_t>(job.right) * 4;
        }
        if (y0 + 1 <= f.h - 1) {
            const BYTE* row = job.source + static_cast<std::size_t>(y0 + 1) * f.stride;
            p10 = row + static_cast<std::size_t>(job.left) * 4;
            p11 = row + static_cast<std::size_t>(job.right) * 4;
        }
        const std::uint32_t gx = 256 - job.fx;
        const std::uint32_t w00 = gx * (256 - fy), w01 = job.fx * (256 - fy), w10 = gx * fy, w11 = job.fx * fy;
        // Blue and red in two 32-bit lanes, green alone: each weighted sum
        // stays below 2^24, so the lanes never carry.
        const std::uint32_t q00 = Load(p00), q01 = Load(p01), q10 = Load(p10), q11 = Load(p11);
        const std::uint64_t br = w00 * BlueRed(q00) + w01 * BlueRed(q01) + w10 * BlueRed(q10) + w11 * BlueRed(q11);
        const std::uint32_t g = w00 * Green(q00) + w01 * Green(q01) + w10 * Green(q10) + w11 * Green(q11);
        const std::uint32_t mixed = static_cast<std::uint32_t>((br >> 16) & 0xFF) | ((g >> 8) & 0xFF00) |
                                    static_cast<std::uint32_t>((br >> 32) & 0xFF0000) | 0xFF000000u;
        std::memcpy(out, &mixed, 4);
    }

    const Frame& m_frame;
    BYTE* m_output;
    std::vector<Job> m_jobs;
};

void DrawSurface(const Frame& f, std::vector<TexPoint> vertices, const BYTE* a, const BYTE* b, BYTE* output)
{
    std::vector<TexColumn> columns(static_cast<std::size_t>(f.w));
    for (TexPoint& v : vertices)
        v.z += kD;
    for (std::size_t k = 0; k + 1 < vertices.size(); ++k) {
        const TexPoint& vk = vertices[k];
        const TexPoint& vj = vertices[k + 1];
        if (!(vj.u > vk.u))
            continue;
        const double sk = (vk.x * kD / vk.z + 1) * 0.5 * f.w;
        const double sj = (vj.x * kD / vj.z + 1) * 0.5 * f.w;
        const std::int32_t backFacing = sk > sj ? 1 : 0;
        const double first = std::max(0.0, std::ceil(std::min(sk, sj)));
        const double last = std::max(sk, sj);
        if (!(first < f.w && std::isfinite(last)))
            continue;
        for (int l = static_cast<int>(first); l < last && l < f.w; ++l) {
            const double bl = (2.0 * l / f.w - 1) / kD;
            const double c = -((vk.z * bl - vk.x) / ((vj.z - vk.z) * bl - (vj.x - vk.x)));
            const double z = (c * (vj.z - vk.z) + vk.z) / kD;
            if (!std::isfinite(z))
                continue; // the ray runs along the segment
            TexColumn& column = columns[static_cast<std::size_t>(l)];
            if (z + (backFacing ? kBackFacingBias : 0) < column.z + (column.backFacing ? kBackFacingBias : 0)) {
                column.z = z;
                column.u = (vj.u - vk.u) * c + vk.u;
                column.backFacing = backFacing;
            }
        }
    }
    Columns drawing(f, output);
    for (int l = 0; l < f.w; ++l) {
        const TexColumn& column = columns[static_cast<std::size_t>(l)];
        if (column.u >= 0 && column.u < 1)
            drawing.AddAtDepth(a, l, f.w * column.u, column.z);
        else if (column.u >= 1 && column.u < 2)
            drawing.AddAtDepth(b, l, f.w * (column.u - 1), column.z);
    }
    drawing.Draw();
}

struct Vec3 {
    double x, y, z;
};
inline double Dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// One face of the cube: corner P (top-left), edges U and V, turned by phi
// about the vertical axis through (0, 0, 1).
void AddCubeFace(const Frame& f, const BYTE* texture, Columns& drawing, double phi)
{
    const double cosPhi = std::cos(phi), sinPhi = std::sin(phi);
    // (-1, -1, 0): x -1 and z -1 relative to the axis.
    const Vec3 P{-1 * cosPhi - (-1) * sinPhi, -1, -1 * sinPhi + (-1) * cosPhi + 1};
    const Vec3 U{2 * cosPhi, 0, 2 * sinPhi};
    const Vec3 V{0, 2, 0};
    Vec3 n{U.y * V.z - U.z * V.y, U.z * V.x - U.x * V.z, U.x * V.y - U.y * V.x};
    const double length = std::sqrt(Dot(n, n));
    n = length > 0 ? Vec3{n.x / length, n.y / length, n.z / length} : Vec3{0, 0, 0};
    const double g0 = Dot(n, Vec3{P.x, P.y, P.z + kD});
    if (!(g0 > 0))
        return;
    const double uu = Dot(U, U), vv = Dot(V, V);
    for (int c = 0; c < f.w; ++c) {
        const double F = 2.0 * c / f.w - 1;
        const double G = Dot(n, Vec3{F, -1, kD});
        const double s = g0 / G; // G = 0 gives no finite position: the column is skipped
        const Vec3 e{F * s - P.x, -s - P.y, kD * s - kD - P.z};
        const double column = Dot(U, e) / uu * f.w;
        const double row0 = Dot(V, e) / vv * f.h;
        const double rowStep = (2.0 / f.h) * s / V.y * f.h;
        drawing.Add(texture, c, column, row0, rowStep);
    }
}

void CopyColumnsFrom(const Frame& f, const BYTE* source, BYTE* output, int first)
{
    const std::size_t bytes = static_cast<std::size_t>(f.w - first) * 4;
    for (int y = 0; y < f.h; ++y) {
        const std::size_t offset = static_cast<std::size_t>(y) * f.stride + static_cast<std::size_t>(first) * 4;
        std::memcpy(output + offset, source + offset, bytes);
    }
}

// The page A curls around a vertical cylinder moving from the right edge to
// beyond the left one; "PageTurn" also lays the turned paper flat in front.
void PageCurl(double p, const Frame& f, const BYTE* a, const BYTE* b, BYTE* output, bool roll)
{
    const double w = f.w;
    const int hw = f.w / 2;
    const double R = 0.08 * w;
    const double Dc = 2 * w;
    const double v = (w - hw) - p * (w + (std::hypot(static_cast<double>(hw), Dc) - hw) * R / Dc);
    const double L0 = (hw - v) - std::numbers::pi * R;
    const double cz = Dc - R;
    Columns drawing(f, output);
    for (int c = 0; c < f.w; ++c) {
        const double offset = c - hw;
        // A column that the flat turned paper covers takes it, not the
        // cylinder behind it.
        if (!roll) {
            const double E = offset * (Dc - 2 * R) / Dc;
            if (v - L0 <= E && E <= v) {
                drawing.AddAtDepth(a, c, w + v - L0 - E, (Dc - 2 * R) / Dc);
                continue;
            }
        }
        const double norm = std::hypot(offset, Dc);
        const double dx = offset / norm, dz = Dc / norm;
        const double k = dx * v + dz * cz;
        const double q = k * k - (v * v + cz * cz) + R * R;
        bool drawn = false;
        // A ray that only grazes the cylinder within rounding misses it: at
        // p = 1 the leftmost ray is tangent by construction and must show B.
        if (q > kGrazing * R * R) {
            const double root = std::sqrt(q);
            for (const double t : {k - root, k + root}) {
                const double hx = t * dx, hz = t * dz;
                double angle = std::atan2(hx - v, hz - cz);
                if (angle < 0)
                    angle += 2 * std::numbers::pi;
                const double unrolled = angle * R + v + hw;
                if (unrolled < w) {
                    drawing.AddAtDepth(a, c, unrolled, hz / Dc);
                    drawn = true;
                    break;
                }
            }
        }
        if (drawn)
            continue;
        if (c <= hw + v) {
            drawing.AddAtDepth(a, c, c, 1);
            continue;
        }
        CopyColumnsFrom(f, b, output, c);
        break;
    }
    drawing.Draw();
}

} // namespace

void SimpleFold(double p, const Frame& f, const BYTE* a, const BYTE* b, BYTE* output, int)
{
    const double theta = std::numbers::pi * p;
    DrawSurface(f,
                {{-1, 1e-9, 0}, {0, 0, 0.5}, {std::cos(theta), -std::sin(theta), 1}, {0, 0, 1.5}, {1, 1e-9, 2}},
                a, b, output);
}

void Flip(double p, const Frame& f, const BYTE* a, const BYTE* b, BYTE* output, int)
{
    const double theta = std::numbers::pi * p;
    const double c = std::cos(theta), s = std::sin(theta);
    if (p <= 0.5)
        DrawSurface(f, {{-c, s, 0}, {c, -s, 1}}, a, b, output);
    else
        DrawSurface(f, {{c, -s, 1}, {-c, s, 2}}, a, b, output);
}

void CubeRotate(double p, const Frame& f, const BYTE* a, const BYTE* b, BYTE* output, int)
{
    const double quarter = std::numbers::pi / 2;
    Columns drawing(f, output);
    AddCubeFace(f, a, drawing, -quarter * p);
    AddCubeFace(f, b, drawing, quarter * (1 - p));
    drawing.Draw();
}

void PageTurn(double p, const Frame& f, const BYTE* a, const BYTE* b, BYTE* output, int)
{
    PageCurl(p, f, a, b, output, false);
}

void PageRoll(double p, const Frame& f, const BYTE* a, const BYTE* b, BYTE* output, int)
{
    PageCurl(p, f, a, b, output, true);
}

} // namespace AdvancedTransitions
