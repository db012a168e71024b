/*
 * Copies one row of four-byte pixels into a DIB row of three or four bytes per pixel and counts
 * the pixels that differ from what the row held. CopyPixelRow picks the path: the vector loop for
 * three-byte rows where the processor has it, otherwise the plain loops. Both three-byte loops
 * take four pixels at a time and leave the remainder to CopyDibPixels24. Each loop reads the old
 * row before writing over it, since the row is its own record of the previous picture.
 */
#include "platform/outside/qvxrec3/pixel_rows.h"

#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace Qvxrec3 {
namespace {

static_assert(std::endian::native == std::endian::little, "pixels are packed as little-endian words");

// memcpy lets the word sit at any alignment, which row pointers need not guarantee.
std::uint32_t PixelRowWord(const std::uint8_t* p)
{
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

void PutPixelRowWord(std::uint8_t* p, std::uint32_t v) { std::memcpy(p, &v, 4); }

std::size_t CopyDibRow32(const std::uint8_t* bgrx, std::uint8_t* row, int width)
{
    std::size_t changed = 0;
    for (int x = 0; x < width; ++x) {
        // Cleared before the compare, so the source's fourth byte reaches neither the count nor
        // the row.
        const std::uint32_t v = PixelRowWord(bgrx + 4 * x) & 0x00FFFFFFu;
        changed += v != PixelRowWord(row + 4 * x);
        PutPixelRowWord(row + 4 * x, v);
    }
    return changed;
}

// Handles the pixels from index from on; returns 0 when from equals width.
std::size_t CopyDibPixels24(const std::uint8_t* bgrx, std::uint8_t* row, int from, int width)
{
    std::size_t changed = 0;
    for (int x = from; x < width; ++x) {
        const std::uint8_t* s = bgrx + 4 * x;
        std::uint8_t* d = row + 3 * x;
        changed += s[0] != d[0] || s[1] != d[1] || s[2] != d[2];
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
    }
    return changed;
}

// Four pixels at a time as three words: B0 G0 R0 B1 | G1 R1 B2 G2 | R2 B3 G3 R3.
std::size_t CopyDibRow24(const std::uint8_t* bgrx, std::uint8_t* row, int width)
{
    std::size_t changed = 0;
    int x = 0;
    for (; x + 4 <= width; x += 4) {
        const std::uint8_t* s = bgrx + 4 * x;
        std::uint8_t* d = row + 3 * x;
        const std::uint32_t p0 = PixelRowWord(s), p1 = PixelRowWord(s + 4), p2 = PixelRowWord(s + 8), p3 = PixelRowWord(s + 12);
        // Shifting p1 up by 24 keeps only B1; its G and R open the next word.
        const std::uint32_t w0 = (p0 & 0x00FFFFFFu) | (p1 << 24);
        const std::uint32_t w1 = ((p1 >> 8) & 0xFFFFu) | (p2 << 16);
        const std::uint32_t w2 = ((p2 >> 16) & 0xFFu) | (p3 << 8);
        const std::uint32_t d0 = w0 ^ PixelRowWord(d), d1 = w1 ^ PixelRowWord(d + 4), d2 = w2 ^ PixelRowWord(d + 8);
        // Pixels 1 and 2 straddle two words, so their differing bits are joined before the test
        // and each pixel counts at most once.
        changed += ((d0 & 0x00FFFFFFu) != 0) + (((d0 >> 24) | (d1 & 0xFFFFu)) != 0) +
                   (((d1 >> 16) | (d2 & 0xFFu)) != 0) + ((d2 >> 8) != 0);
        PutPixelRowWord(d, w0);
        PutPixelRowWord(d + 4, w1);
        PutPixelRowWord(d + 8, w2);
    }
    // With width 7 the loop does pixels 0 to 3 and this does 4 to 6.
    return changed + CopyDibPixels24(bgrx, row, x, width);
}

#if defined(__x86_64__)
// Four pixels at a time: the old row's twelve bytes spread to four words and
// compared with the new pixels, which are then packed back to twelve bytes.
__attribute__((target("ssse3,popcnt"))) std::size_t CopyDibRow24Ssse3(const std::uint8_t* bgrx, std::uint8_t* row,
                                                                   int width)
{
    const __m128i colour = _mm_set1_epi32(0x00FFFFFF);
    const __m128i pack = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    std::size_t same = 0;
    int x = 0;
    for (; x + 4 <= width; x += 4) {
        std::uint8_t* d = row + 3 * x;
        const __m128i now = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bgrx + 4 * x)), colour);
        // Loads 8 + 4 bytes, so the last group reads nothing beyond its twelve. Spread zeroes each
        // fourth byte to match the masked source.
        const __m128i old = _mm_shuffle_epi8(
            _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(d)), _mm_cvtsi32_si128(PixelRowWord(d + 8))),
            spread);
        same += static_cast<std::size_t>(__builtin_popcount(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(now, old)))));
        const __m128i packed = _mm_shuffle_epi8(now, pack);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d), packed);
        // A full 16-byte store would overwrite four bytes past the group, which may be old pixels
        // not yet compared.
        PutPixelRowWord(d + 8, static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(packed, 8))));
    }
    // If 3 of 4 pixels matched, the loop contributes 4 - 3 = 1.
    return static_cast<std::size_t>(x) - same + CopyDibPixels24(bgrx, row, x, width);
}

bool PixelRowsHaveSsse3()
{
    // Both features are required because the vector function is compiled for both; the answer is
    // kept after the first call.
    static const bool has = __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("popcnt");
    return has;
}
#endif

} // namespace

std::size_t CopyPixelRowPlain(const std::uint8_t* bgrx, std::uint8_t* row, int width, unsigned bytesPerPixel)
{
    return bytesPerPixel == 4 ? CopyDibRow32(bgrx, row, width) : CopyDibRow24(bgrx, row, width);
}

std::size_t CopyPixelRow(const std::uint8_t* bgrx, std::uint8_t* row, int width, unsigned bytesPerPixel)
{
#if defined(__x86_64__)
    if (bytesPerPixel == 3 && PixelRowsHaveSsse3())
        return CopyDibRow24Ssse3(bgrx, row, width);
#endif
    return CopyPixelRowPlain(bgrx, row, width, bytesPerPixel);
}

} // namespace Qvxrec3
