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

inline const BYTE* At(const BYTE* pixels, const Frame& f, int x, int y)
{
    return pixels + static_cast<std::size_t>(y) * f.stride + static_cast<std::size_t>(x) * 4;
}

// Output column l from source column position x; output row y samples source
// row rowStart + y * rowStep, bilinear in 8-bit weights. Rows the column only
// partly covers mix with the output pixel in place of the missing source row.
void DrawColumn(const Frame& f, const BYTE* source, BYTE* output, int l, double x, double rowStart, double rowStep)
{
    const double floorX = std::floor(x);
    if (!(floorX >= -1 && floorX <= f.w - 1))
        return;
    const int x0 = static_cast<int>(floorX);
    const std::uint32_t fx = static_cast<std::uint32_t>((x - floorX) * 256);
    int left = x0, right = x0 + 1;
    if (x0 == -1 || x0 == f.w - 1)
        left = right = x0 == -1 ? 0 : f.w - 1;

    const double start = std::floor(rowStart * 65536), step = std::floor(rowStep * 65536);
    if (!(std::abs(start) < kMaxFixed && std::abs(step) < kMaxFixed))
        return;
    const auto position0 = static_cast<std::int64_t>(start);
    const auto increment = static_cast<std::int64_t>(step);

    const std::uint32_t w00base = 256 - fx;
    for (int y = 0; y < f.h; ++y) {
        const std::int64_t position = position0 + increment * y;
        const std::int64_t y0 = position >> 16;
        if (y0 < -1 || y0 > f.h - 1)
            continue;
        const std::uint32_t fy = static_cast<std::uint32_t>((position >> 8) & 0xFF);
        BYTE* out = output + static_cast<std::size_t>(y) * f.stride + static_cast<std::size_t>(l) * 4;
        const BYTE* p00 = out;
        const BYTE* p01 = out;
        const BYTE* p10 = out;
        const BYTE* p11 = out;
        if (y0 >= 0) {
            p00 = At(source, f, left, static_cast<int>(y0));
            p01 = At(source, f, right, static_cast<int>(y0));
        }
        if (y0 + 1 <= f.h - 1) {
            p10 = At(source, f, left, static_cast<int>(y0 + 1));
            p11 = At(source, f, right, static_cast<int>(y0 + 1));
        }
        const std::uint32_t w00 = w00base * (256 - fy), w01 = fx * (256 - fy), w10 = w00base * fy, w11 = fx * fy;
        BYTE mixed[4];
        for (int c = 0; c < 3; ++c)
            mixed[c] = static_cast<BYTE>((w00 * p00[c] + w01 * p01[c] + w10 * p10[c] + w11 * p11[c]) >> 16);
        mixed[3] = 255;
        std::memcpy(out, mixed, 4);
    }
}

// A column of a picture at depth z, scaled by 1/z about the centre line.
void DrawAtDepth(const Frame& f, const BYTE* source, BYTE* output, int l, double x, double z)
{
    const double centre = f.h / 2;
    DrawColumn(f, source, output, l, x, centre - centre * z, z);
}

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
    for (int l = 0; l < f.w; ++l) {
        const TexColumn& column = columns[static_cast<std::size_t>(l)];
        if (column.u >= 0 && column.u < 1)
            DrawAtDepth(f, a, output, l, f.w * column.u, column.z);
        else if (column.u >= 1 && column.u < 2)
            DrawAtDepth(f, b, output, l, f.w * (column.u - 1), column.z);
    }
}

struct Vec3 {
    double x, y, z;
};
inline double Dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// One face of the cube: corner P (top-left), edges U and V, turned by phi
// about the vertical axis through (0, 0, 1).
void DrawCubeFace(const Frame& f, const BYTE* texture, BYTE* output, double phi)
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
        DrawColumn(f, texture, output, c, column, row0, rowStep);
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
    for (int c = 0; c < f.w; ++c) {
        const double offset = c - hw;
        // A column that the flat turned paper covers takes it, not the
        // cylinder behind it.
        if (!roll) {
            const double E = offset * (Dc - 2 * R) / Dc;
            if (v - L0 <= E && E <= v) {
                DrawAtDepth(f, a, output, c, w + v - L0 - E, (Dc - 2 * R) / Dc);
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
                    DrawAtDepth(f, a, output, c, unrolled, hz / Dc);
                    drawn = true;
                    break;
                }
            }
        }
        if (drawn)
            continue;
        if (c <= hw + v) {
            DrawAtDepth(f, a, output, c, c, 1);
            continue;
        }
        CopyColumnsFrom(f, b, output, c);
        return;
    }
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
    DrawCubeFace(f, a, output, -quarter * p);
    DrawCubeFace(f, b, output, quarter * (1 - p));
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
