#pragma once
// What the shared controls' tests have in common: the test pictures
// (testdata) by resource id, their colours, and a colour comparison.

#include "platform/gdi/gdi.h"

#include <cstdlib>

namespace SharedTest {

// 40 x 20 state images in one colour each, a 24 x 24 disc icon and its grey
// twin, a 40 x 40 square.
enum : UINT {
    kNormalPng = 3001,
    kHoverPng = 3002,
    kPressedPng = 3003,
    kDisabledPng = 3004,
    kIconPng = 3005,
    kDisabledIconPng = 3006,
    kSquarePng = 3007,
};
constexpr COLORREF kNormalColour = RGB(0x20, 0x60, 0xC0);
constexpr COLORREF kHoverColour = RGB(0x20, 0xA0, 0x40);
constexpr COLORREF kPressedColour = RGB(0xC0, 0x30, 0x30);
constexpr COLORREF kDisabledColour = RGB(0x90, 0x90, 0x90);
constexpr COLORREF kIconColour = RGB(0xE0, 0x70, 0x10);
constexpr COLORREF kDisabledIconColour = RGB(0xA0, 0xA0, 0xA0);
constexpr COLORREF kSquareColour = RGB(0x10, 0x10, 0x80);

// Each channel within tolerance.
inline bool Near(COLORREF a, COLORREF b, int tolerance)
{
    return std::abs(GetRValue(a) - GetRValue(b)) <= tolerance && std::abs(GetGValue(a) - GetGValue(b)) <= tolerance &&
           std::abs(GetBValue(a) - GetBValue(b)) <= tolerance;
}

} // namespace SharedTest
