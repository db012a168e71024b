// Span masks: each row is written as (skip, take) pairs, skip keeping B and
// take copying A, row r = 0 first.
#include "timeline/transitions/transition_frame.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace AdvancedTransitions {

namespace {

// Turns the progress p into run lengths that say, row by row, which pixels stay B and which are
// copied from A. Each function writes through the caller's cursor and leaves it just past its last
// value; within one mask every row takes the same number of pairs, so a reader can find a row by
// its index. The values of a row add up to the frame width. Simple shapes write their pairs
// directly, while slanted edges go through sorted positions and the checkerboard through a pass
// that trims its runs.
constexpr int kCheckerValues = 18;

inline void Put(std::int32_t*& cursor, std::int32_t v0, std::int32_t v1)
{
    *cursor++ = v0;
    *cursor++ = v1;
}

// Cuts runs that pass the row's end into the next value, carries negative
// ones forward and gives the last value what remains of the row.
void Normalise(std::int32_t* row, int w)
{
    // For w = 24 a shifted checker row starts -2, 0, 2, 2. The -2 moves on through the second
    // value and uses up the third, leaving 0, 0, 0, 2, so the row opens with two pixels of A.
    std::int64_t sum = 0;
    for (int i = 0; i < kCheckerValues - 1; ++i) {
        if (sum + row[i] > w) {
            row[i + 1] += static_cast<std::int32_t>(sum + row[i] - w);
            row[i] = static_cast<std::int32_t>(w - sum);
        }
        if (row[i] < 0) {
            row[i + 1] += row[i];
            row[i] = 0;
        }
        sum += row[i];
    }
    row[kCheckerValues - 1] = static_cast<std::int32_t>(w - sum);
}

// Turns 2n sorted positions into alternating runs: B up to the first, A up
// to the second, and so on, the last A running to w.
void Boundaries(std::int32_t* row, int count, int w)
{
    // The smallest position must clamp to 0, because the first run is the distance between the
    // first two positions. Callers ensure this by including a zero. Positions 0, 0, x, w thus give
    // A up to x and B after it.
    std::sort(row, row + count);
    for (int i = 0; i < count; ++i)
        row[i] = std::clamp(row[i], 0, w);
    for (int i = 0; i + 1 < count; ++i)
        row[i] = row[i + 1] - row[i];
    row[count - 1] = w - row[count - 1];
}

// Halves round upwards on either side of zero: 2.5 gives 3 and -2.5 gives -2.
inline std::int32_t RoundedOffset(double value)
{
    // floor(value + 0.5) with value bounded by the tangent clamp times the height.
    return static_cast<std::int32_t>(std::floor(value + 0.5));
}

} // namespace

void Barn(double p, const Frame& f, std::int32_t*& cursor)
{
    // Rounding down leaves the middle column of an odd width to B even at p = 0: w = 5 gives s =
    // 2.
    const int s = static_cast<int>((1 - p) * f.w * 0.5);
    for (int r = 0; r < f.h; ++r) {
        Put(cursor, 0, s);
        Put(cursor, f.w - 2 * s, s);
    }
}

void Wipe(double p, const Frame& f, std::int32_t*& cursor)
{
    const int s = static_cast<int>(f.w * p);
    for (int r = 0; r < f.h; ++r)
        Put(cursor, s, f.w - s);
}

void Blinds(double p, const Frame& f, std::int32_t*& cursor)
{
    const int band = (f.h + 9) / 10;
    const int c = static_cast<int>(band * p);
    for (int r = 0; r < f.h; ++r) {
        // The comparison includes c, so the first row of each band shows B already at p = 0.
        if (r % band <= c)
            Put(cursor, f.w, 0);
        else
            Put(cursor, 0, f.w);
    }
}

void RandomBars(double p, const Frame& f, std::int32_t*& cursor)
{
    const std::uint16_t* table = RandomTable();
    const auto t = static_cast<std::uint16_t>(static_cast<int>(p * 32767));
    for (int r = 0; r < f.h; ++r) {
        // On equal values the bar takes A, whereas RandomDissolve keeps B.
        if (table[r % kRandomTableSize] >= t)
            Put(cursor, 0, f.w);
        else
            Put(cursor, f.w, 0);
    }
}

void Iris(double p, const Frame& f, std::int32_t*& cursor)
{
    const int c = static_cast<int>(std::max(f.w, f.h) * p * 0.5);
    const int first = f.w / 2 - c;
    const int g = 2 * c + f.w % 2;
    for (int r = 0; r < f.h; ++r) {
        // A negative first means the vertical arm is wider than the frame; testing it here keeps
        // negative lengths out of the pairs below. Both branches write two pairs to keep the rows
        // equally long.
        if (std::abs(r - f.h / 2) < c || first < 0) {
            Put(cursor, 0, 0);
            Put(cursor, f.w, 0);
        } else {
            Put(cursor, 0, first);
            Put(cursor, g, first);
        }
    }
}

void Strips(double p, const Frame& f, std::int32_t*& cursor)
{
    int d = static_cast<int>(f.h / 6.5);
    if (d < 2)
        d = 1;
    const int advance = static_cast<int>((f.h + f.w) * p);
    for (int r = 0; r < f.h; ++r) {
        const int k = static_cast<int>(static_cast<std::int64_t>(r) * d / f.h);
        std::int32_t* row = cursor;
        // The edge lies further right in later strips. At p = 0 it is at or past w, so the row is
        // all A; at p = 1 it is negative and clamps to 0, so the row is all B.
        row[0] = f.h * k / d + f.w - advance;
        row[1] = f.w;
        row[2] = 0;
        row[3] = 0;
        Boundaries(row, 4, f.w);
        cursor += 4;
    }
}

void RadialWipe(double p, const Frame& f, std::int32_t*& cursor)
{
    const double a = std::clamp(p, 1e-8, 0.99999999);
    const double b = std::clamp(-std::tan(2 * std::numbers::pi * a), -10000.0, 10000.0);
    const int m = f.h / 2;
    const bool late = a <= 0.25 || a > 0.75;
    for (int r = 0; r < f.h; ++r) {
        // The half keeps the distance from the centre row off zero, so the sign of xo depends only
        // on the side of the centre and on b.
        const std::int32_t xo = RoundedOffset((r - m - 0.5) * b);
        const bool upper = r <= m;
        std::int32_t* row = cursor;
        row[0] = upper ? f.w / 2 : 0;
        // The slanted edge crosses the rows up to m in the first and last quarter of the turn, and
        // the rows beyond m in the two quarters between.
        row[1] = upper == late ? f.w / 2 + xo : 0;
        row[2] = a > 0.25 ? f.w : 0;
        row[3] = 0;
        Boundaries(row, 4, f.w);
        cursor += 4;
    }
}

void Wheel(double p, const Frame& f, std::int32_t*& cursor)
{
    const double a = std::clamp(p, 1e-8, 0.99999999) * std::numbers::pi / 2;
    const double d = std::clamp(-std::tan(a), -10000.0, 10000.0);
    const double e = std::clamp(-std::tan(std::numbers::pi / 2 + a), -10000.0, 10000.0);
    for (int r = 0; r < f.h; ++r) {
        const double y = r - f.h / 2 - 0.5;
        std::int32_t* row = cursor;
        row[0] = f.w / 2;
        row[1] = RoundedOffset(y * d) + f.w / 2;
        row[2] = RoundedOffset(y * e) + f.w / 2;
        // The extra w shifts the sorted positions by one place, so these rows begin with A where
        // the others begin with B.
        row[3] = r > f.h / 2 ? f.w : 0;
        row[4] = 0;
        row[5] = 0;
        Boundaries(row, 6, f.w);
        cursor += 6;
    }
}

void CheckerBoard(double p, const Frame& f, std::int32_t*& cursor)
{
    const int cell = (2 * f.w + 11) / 12;
    const int band = (f.h + 9) / 10;
    const int o = static_cast<int>(static_cast<double>(cell) * p);
    for (int r = 0; r < f.h; ++r) {
        std::int32_t* row = cursor;
        row[0] = r % (2 * band) < band ? 0 : (2 * f.w + 11) / -24;
        row[1] = 0;
        // Eight cells of at least w / 6 each still cover the row after the half-cell shift;
        // Normalise cuts the surplus.
        for (int i = 0; i < 8; ++i) {
            row[2 + 2 * i] = o;
            row[3 + 2 * i] = cell - o;
        }
        Normalise(row, f.w);
        cursor += kCheckerValues;
    }
}

void ZigZag(double p, const Frame& f, std::int32_t*& cursor)
{
    const int rows = f.h < 2 ? 1 : f.h;
    int b = 16 * f.w / rows;
    if (b < 2)
        b = 1;
    const int c = static_cast<int>(16.0 * b * p);
    const int d = c / b;
    const int e = d % 2;
    // Even bands fill from the left and odd ones from the right. For 32x32 and p = 0.1, b is 16
    // and c is 25: band 0 is done and band 1 has 18 columns of B at its right end.
    int a = static_cast<int>(static_cast<std::int64_t>(c % b) * f.w / b);
    if (e == 1)
        a = f.w - a;
    for (int r = 0; r < f.h; ++r) {
        const int k = 16 * r / f.h;
        if (k < d) {
            Put(cursor, f.w, 0);
            Put(cursor, 0, 0);
        } else if (k > d) {
            Put(cursor, 0, f.w);
            Put(cursor, 0, 0);
        } else if (e == 0) {
            Put(cursor, a, f.w - a);
            Put(cursor, 0, 0);
        } else {
            Put(cursor, 0, a);
            Put(cursor, f.w - a, 0);
        }
    }
}

void Spiral(double p, const Frame& f, std::int32_t*& cursor)
{
    constexpr int kGrid = 16;
    const int side = std::max(f.w, f.h);
    const int s = side >= 32 ? side / 16 : 1;
    const int columns = std::min(kGrid, (f.w + s - 1) / s);
    const int rows = std::min(kGrid, (f.h + s - 1) / s);
    const int k = static_cast<int>(columns * p * rows);

    bool marked[kGrid][kGrid] = {};
    int lo[kGrid], hi[kGrid];
    std::fill(lo, lo + kGrid, -1);
    std::fill(hi, hi + kGrid, columns);

    // Right, down, left, up.
    constexpr int kDx[4] = {1, 0, -1, 0};
    constexpr int kDy[4] = {0, 1, 0, -1};
    int x = 0, y = 0, direction = 0;
    for (int count = 0; count < k; ++count) {
        marked[y][x] = true;
        // Moves right or up extend the marked cells at the left of a grid row, moves down or left
        // those at its right. What lies between lo and hi is still A, so one take per row is
        // enough.
        if (direction == 0 || direction == 3)
            lo[y] = x;
        else
            hi[y] = x;
        // At p = 1 the last cell has no free neighbour, so the walk ends before searching for one.
        if (count + 1 == k)
            break;
        int turns = 0;
        for (;;) {
            const int nx = x + kDx[direction], ny = y + kDy[direction];
            if (nx >= 0 && nx < columns && ny >= 0 && ny < rows && !marked[ny][nx]) {
                x = nx;
                y = ny;
                break;
            }
            direction = (direction + 1) % 4;
            if (++turns == 4)
                break; // no free cell left
        }
        if (turns == 4)
            break;
    }

    for (int r = 0; r < f.h; ++r) {
        const int g = static_cast<int>(static_cast<std::int64_t>(r) * rows / f.h);
        const int x1 = f.w * (lo[g] + 1) / columns;
        const int x2 = f.w * hi[g] / columns;
        Put(cursor, x1, x2 - x1);
        Put(cursor, f.w - x2, 0);
    }
}

} // namespace AdvancedTransitions
