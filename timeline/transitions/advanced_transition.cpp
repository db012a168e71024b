/*
 * Draws one frame of a named transition over the incoming picture B, which the output already
 * holds. RenderAdvancedTransition checks the header, bounds the progress, looks the name up in a
 * constant table and goes by the entry's kind: span routines only list which runs of A to copy
 * back, blends work on the output directly, and meshes get a cleared output and a copy of B. When
 * the header is refused or memory runs out, the output keeps B.
 */
#include "timeline/transitions/transition_frame.h"

#include <log4cxx/logger.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

namespace AdvancedTransitions {

namespace {

log4cxx::LoggerPtr AdvancedTransitionLog()
{
    static log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("AdvancedTransition");
    return logger;
}

// The kind decides which of the three pointers gets called, without a null check, so each row must
// fill the column that belongs to its kind. The first row is also the fallback for unknown names
// and has to stay first.
constexpr Entry kRegistry[] = {
    {"Spiral", SpanMask, Spiral, nullptr, nullptr},
    {"Iris", SpanMask, Iris, nullptr, nullptr},
    {"RadialWipe", SpanMask, RadialWipe, nullptr, nullptr},
    {"ZigZag", SpanMask, ZigZag, nullptr, nullptr},
    {"RandomBars", SpanMask, RandomBars, nullptr, nullptr},
    {"Wheel", SpanMask, Wheel, nullptr, nullptr},
    {"Strips", SpanMask, Strips, nullptr, nullptr},
    {"Blinds", SpanMask, Blinds, nullptr, nullptr},
    {"CheckerBoard", SpanMask, CheckerBoard, nullptr, nullptr},
    {"DxtJpeg Class", SpanMask, Wipe, nullptr, nullptr},
    {"Barn", SpanMask, Barn, nullptr, nullptr},
    {"Fade", PixelBlend, nullptr, Fade, nullptr},
    {"FadeThruBlack", PixelBlend, nullptr, FadeThruBlack, nullptr},
    {"Stretch", PixelBlend, nullptr, Stretch, nullptr},
    {"GradientWipe", PixelBlend, nullptr, GradientWipe, nullptr},
    {"Slide", PixelBlend, nullptr, Slide, nullptr},
    {"Pixelate", PixelBlend, nullptr, Pixelate, nullptr},
    {"RandomDissolve", PixelBlend, nullptr, RandomDissolve, nullptr},
    {"CubeRotate", Mesh, nullptr, nullptr, CubeRotate},
    {"SimpleFold", Mesh, nullptr, nullptr, SimpleFold},
    {"PageTurn", Mesh, nullptr, nullptr, PageTurn},
    {"PageRoll", Mesh, nullptr, nullptr, PageRoll},
    {"Flip", Mesh, nullptr, nullptr, Flip},
    {"Glow", PixelBlend, nullptr, Glow, nullptr},
};

// Stopping at the end of name keeps the loop from reading past a shorter string, so "Fad" fails
// against "Fade"; the last line refuses a longer one such as "Fade ". Only A to Z are folded,
// which makes the result independent of the locale.
bool SameNameAscii(const char* entry, const wchar_t* name)
{
    auto lower = [](wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; };
    for (; *entry != '\0'; ++entry, ++name)
        if (*name == L'\0' || lower(static_cast<wchar_t>(*entry)) != lower(*name))
            return false;
    return *name == L'\0';
}

constexpr int kMaxSide = 32767;
constexpr std::int64_t kMaxPixels = std::int64_t{1} << 28;
// Enough for 2222 rows at 18 values each (39996); from 2223 rows on the buffer comes from the
// heap.
constexpr std::size_t kStackSpanValues = 40000;
// A span routine has to stay within nine pairs a row, since the buffer is sized from this number
// before it runs.
constexpr std::size_t kSpanValuesPerRow = 18;

bool CheckHeader(const BITMAPINFOHEADER& header, Frame& frame)
{
    const std::int64_t w = header.biWidth;
    // Widened before the sign is turned, because the smallest LONG has no positive counterpart in
    // 32 bits.
    const std::int64_t h = header.biHeight < 0 ? -static_cast<std::int64_t>(header.biHeight) : header.biHeight;
    // The pixel limit is needed beside the side limit: 20000x20000 passes the latter but has
    // 400000000 pixels, more than 2^28.
    if (header.biBitCount != 32 || w <= 0 || h == 0 || w > kMaxSide || h > kMaxSide || w * h > kMaxPixels)
        return false;
    frame.w = static_cast<int>(w);
    frame.h = static_cast<int>(h);
    frame.stride = static_cast<std::size_t>(w) * 4;
    return true;
}

// Copies the runs of A that the span values take, row r = 0 being the last
// row in memory. x and each run are kept inside the row.
void ApplySpans(const Frame& frame, const std::int32_t* values, std::size_t written, const BYTE* a, BYTE* output)
{
    // Whole pairs per row; an odd value at the end of a row is skipped, while the step to the next
    // row below still counts it.
    const std::size_t perRow = (written / static_cast<std::size_t>(frame.h)) / 2 * 2;
    const std::int64_t w = frame.w;
    for (int r = 0; r < frame.h; ++r) {
        const std::size_t offset = static_cast<std::size_t>(frame.h - 1 - r) * frame.stride;
        const std::int32_t* row = values + static_cast<std::size_t>(r) * (written / static_cast<std::size_t>(frame.h));
        std::int64_t x = 0;
        for (std::size_t i = 0; i < perRow; i += 2) {
            // Each pair is a gap after the previous run and a length to copy. In a row of 10, the
            // pairs (2,3) and (1,9) copy pixels 2 to 4, then move to 6 and copy only 4 of the 9.
            x = std::clamp<std::int64_t>(x + row[i], 0, w);
            const std::int64_t take = std::clamp<std::int64_t>(row[i + 1], 0, w - x);
            if (take > 0)
                std::memcpy(output + offset + static_cast<std::size_t>(x) * 4, a + offset + static_cast<std::size_t>(x) * 4,
                            static_cast<std::size_t>(take) * 4);
            x += take;
        }
    }
}

void RenderSpans(const Entry& entry, double p, const Frame& frame, const BYTE* a, BYTE* output)
{
    std::int32_t onStack[kStackSpanValues];
    std::vector<std::int32_t> onHeap;
    std::int32_t* values = onStack;
    const std::size_t needed = kSpanValuesPerRow * static_cast<std::size_t>(frame.h);
    if (needed > kStackSpanValues) {
        try {
            onHeap.resize(needed);
        } catch (const std::bad_alloc&) {
            LOG4CXX_WARN(AdvancedTransitionLog(), "RenderSpans(): no memory for " << needed << " span values; the frame keeps B");
            return;
        }
        values = onHeap.data();
    }
    std::int32_t* cursor = values;
    // The routine moves cursor past what it wrote, and that distance is the only record of how
    // many values there are.
    entry.span(p, frame, cursor);
    ApplySpans(frame, values, static_cast<std::size_t>(cursor - values), a, output);
}

void RenderMesh(const Entry& entry, double p, const Frame& frame, const BYTE* a, BYTE* output)
{
    std::vector<BYTE> b;
    try {
        // B has to be saved before the output is cleared; if the copy fails, returning here leaves
        // B in place.
        b.assign(output, output + frame.Bytes());
    } catch (const std::bad_alloc&) {
        LOG4CXX_WARN(AdvancedTransitionLog(), "RenderMesh(): no memory for a copy of B; the frame keeps B");
        return;
    }
    std::memset(output, 0, frame.Bytes());
    entry.mesh(p, frame, a, b.data(), output, 1);
}

} // namespace

const Entry* Registry(std::size_t& count)
{
    count = std::size(kRegistry);
    return kRegistry;
}

const Entry& FindEntry(const wchar_t* name)
{
    if (name != nullptr)
        for (const Entry& entry : kRegistry)
            if (SameNameAscii(entry.name, name))
                return entry;
    return kRegistry[0];
}

} // namespace AdvancedTransitions

void RenderAdvancedTransition(const BYTE* a, BYTE* output, const BITMAPINFOHEADER& header, const wchar_t* name,
                              double progress)
{
    using namespace AdvancedTransitions;
    Frame frame;
    // The null checks come first, and frame is filled only when CheckHeader succeeds, so nothing
    // below may run after a refusal.
    if (a == nullptr || output == nullptr || !CheckHeader(header, frame)) {
        LOG4CXX_DEBUG(AdvancedTransitionLog(), "RenderAdvancedTransition(): frame " << header.biWidth << "x" << header.biHeight
                                << " at " << header.biBitCount << " bits is not drawn");
        return;
    }
    // The clamp alone would keep NaN.
    const double p = std::isnan(progress) ? 0.0 : std::clamp(progress, 0.0, 1.0);
    const Entry& entry = FindEntry(name);
    switch (entry.kind) {
    case SpanMask:
        RenderSpans(entry, p, frame, a, output);
        break;
    case PixelBlend:
        entry.blend(p, frame, a, output, 0);
        break;
    case Mesh:
        RenderMesh(entry, p, frame, a, output);
        break;
    }
}
