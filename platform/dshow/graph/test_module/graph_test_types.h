#pragma once
// Media types and converter classes shared by the graph tests and their
// module of converters.

#include "platform/dshow/media_type.h"

#include <cstdint>

namespace GraphTest {

// Test subtypes: 0..9 are the steps of long chains, 10..12 are "A", "B", "C".
constexpr int kSubtypeA = 10;
constexpr int kSubtypeB = 11;
constexpr int kSubtypeC = 12;

inline GUID Subtype(int n)
{
    return GUID{static_cast<std::uint32_t>(0x30305354u + (static_cast<unsigned>(n) << 24)), 0x0000, 0x0010,
                {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}

constexpr REFERENCE_TIME kFrame = 400000; // 25 frames a second
constexpr int kWidth = 64;
constexpr int kHeight = 48;

// Uncompressed-looking 32-bit video of the subtype.
inline CMediaType VideoType(const GUID& subtype)
{
    CMediaType type(&MEDIATYPE_Video);
    type.SetSubtype(&subtype);
    type.SetFormatType(&FORMAT_VideoInfo);
    VIDEOINFOHEADER info{};
    info.AvgTimePerFrame = kFrame;
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = kWidth;
    info.bmiHeader.biHeight = kHeight;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biSizeImage = kWidth * kHeight * 4;
    type.SetFormat(reinterpret_cast<const BYTE*>(&info), sizeof(info));
    type.SetSampleSize(kWidth * kHeight * 4);
    return type;
}

struct ConverterEntry {
    CLSID clsid;
    const wchar_t* name;
    int in;
    int out;
    bool refuses; // registered for the input, yet refuses every connection
};

// The module's classes: {47A7E500-0000-4F00-9000-0000000000<index>}.
inline CLSID ConverterClass(int index)
{
    return GUID{0x47A7E500u, 0x0000, 0x4F00, {0x90, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, static_cast<BYTE>(index)}};
}

constexpr int kRefusers = 50;
constexpr int kFirstRefuser = 16;

inline ConverterEntry Converter(int index)
{
    switch (index) {
    case 0: return {ConverterClass(0), L"Convert A to B", kSubtypeA, kSubtypeB, false};
    case 1: return {ConverterClass(1), L"Convert B to C", kSubtypeB, kSubtypeC, false};
    case 2: return {ConverterClass(2), L"Other A to B", kSubtypeA, kSubtypeB, false};
    case 3: case 4: case 5: case 6: case 7:
        return {ConverterClass(index), nullptr, index - 3, index - 2, false}; // step n to n+1
    default: break;
    }
    if (index >= kFirstRefuser && index < kFirstRefuser + kRefusers)
        return {ConverterClass(index), L"Refuser", kSubtypeA, kSubtypeB, true};
    return {CLSID_NULL, nullptr, 0, 0, false};
}

} // namespace GraphTest
