/*
 * Builds matching pairs of 32-bit pictures in memory and hands them to RenderAdvancedTransition
 * for tests to hash or compare. PositionCoded and Random size both buffers from one pair of
 * dimensions, and the header keeps the height's sign while h is positive. Render draws over its
 * own copy of B, so one Pictures can serve many renders.
 */
#pragma once
// Frames for the transition tests: position-coded and random pictures,
// rendering over B, and the 64-bit FNV-1a of a buffer.

#include "timeline/transitions/advanced_transition.h"

#include "platform/gdi/gdi_types.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <random>
#include <vector>

namespace TransitionTest {

struct Pictures {
    int w = 0, h = 0;
    BITMAPINFOHEADER header{};
    std::vector<BYTE> a, b;

    std::size_t Bytes() const { return static_cast<std::size_t>(w) * 4 * static_cast<std::size_t>(h); }
    // y counts rows in memory, whatever the sign of biHeight. It must stay below h, and x below w.
    BYTE* A(int x, int y) { return a.data() + (static_cast<std::size_t>(y) * w + x) * 4; }
    BYTE* B(int x, int y) { return b.data() + (static_cast<std::size_t>(y) * w + x) * 4; }
};

inline BITMAPINFOHEADER Header(int width, int height, int bits = 32)
{
    // Zero-initialising leaves biCompression at BI_RGB. A negative height is kept, marking
    // top-down rows.
    BITMAPINFOHEADER header{};
    header.biSize = sizeof(header);
    header.biWidth = width;
    header.biHeight = height;
    header.biPlanes = 1;
    header.biBitCount = static_cast<WORD>(bits);
    return header;
}

// Every byte tells the pixel's position, different in A and B.
inline Pictures PositionCoded(int width, int height)
{
    Pictures p;
    p.w = width;
    p.h = std::abs(height);
    p.header = Header(width, height);
    p.a.resize(p.Bytes());
    p.b.resize(p.Bytes());
    for (int y = 0; y < p.h; ++y)
        for (int x = 0; x < p.w; ++x) {
            BYTE* a = p.A(x, y);
            a[0] = static_cast<BYTE>(x);
            a[1] = static_cast<BYTE>(y);
            // Carries the bits above the low byte, x in the low half and y in the high half:
            // (1919, 1079) gives 0x47.
            a[2] = static_cast<BYTE>((x >> 8) | ((y >> 8) << 4));
            // A's alpha stays within 0x40 to 0x7F while B's is 0xC0, so alpha tells which picture
            // an unblended pixel came from.
            a[3] = static_cast<BYTE>(0x40 + ((x + y) & 0x3F));
            BYTE* b = p.B(x, y);
            b[0] = static_cast<BYTE>(255 - y);
            b[1] = static_cast<BYTE>(2 * x + y);
            b[2] = static_cast<BYTE>(128 + x - y);
            b[3] = 0xC0;
        }
    return p;
}

inline Pictures Random(int width, int height, unsigned seed)
{
    Pictures p;
    p.w = width;
    p.h = std::abs(height);
    p.header = Header(width, height);
    std::mt19937 random(seed);
    // The standard fixes the generator's sequence but not the distribution's, so the bytes for a
    // seed can differ between standard libraries.
    std::uniform_int_distribution<int> byte(0, 255);
    p.a.resize(p.Bytes());
    p.b.resize(p.Bytes());
    for (BYTE& v : p.a)
        v = static_cast<BYTE>(byte(random));
    for (BYTE& v : p.b)
        v = static_cast<BYTE>(byte(random));
    return p;
}

inline std::wstring Wide(const char* text)
{
    // Widens each char by itself, which suits plain ASCII names only.
    return std::wstring(text, text + std::strlen(text));
}

// The output of a transition drawn over B.
inline std::vector<BYTE> Render(const Pictures& pictures, const wchar_t* name, double p)
{
    std::vector<BYTE> out = pictures.b;
    RenderAdvancedTransition(pictures.a.data(), out.data(), pictures.header, name, p);
    return out;
}
inline std::vector<BYTE> Render(const Pictures& pictures, const char* name, double p)
{
    return Render(pictures, Wide(name).c_str(), p);
}

inline std::uint64_t Fnv1a(const std::vector<BYTE>& bytes)
{
    // An empty buffer returns this starting value unchanged.
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (BYTE v : bytes) {
        hash ^= v;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

} // namespace TransitionTest
