/*
 * Answers questions about uncompressed video from two constant tables, one of pixel layouts and
 * one of customary frame durations. A subtype, or a format code turned into one, is mapped to its
 * Media Foundation GUID and looked up; the entry gives the row stride, and the stride gives the
 * frame size. Frame rates take a separate path: the table first, arithmetic for the rest. The MF
 * functions at the end wrap these helpers, checking pointers and turning an empty result into an
 * error code. The tables are constant, so calls need no order and no lock.
 */
#include "platform/mf/video_formats.h"

#include "platform/mf/mfapi.h"

#include <numeric>

namespace MediaFoundation {

namespace {

using L = VideoFormatInfo::Layout;

// FormatStride works from planeBits and FormatImageSize adds the other planes from the layout. For
// P010 the first plane takes 16 bits a pixel and the half-height chroma 8 more, which makes 24.
const VideoFormatInfo kFormats[] = {
    {MFVideoFormat_RGB8, 8, 8, true, L::Packed},
    {MFVideoFormat_RGB555, 16, 16, true, L::Packed},
    {MFVideoFormat_RGB565, 16, 16, true, L::Packed},
    {MFVideoFormat_RGB24, 24, 24, true, L::Packed},
    {MFVideoFormat_RGB32, 32, 32, true, L::Packed},
    {MFVideoFormat_ARGB32, 32, 32, true, L::Packed},
    {MFVideoFormat_AYUV, 32, 32, false, L::Packed},
    {MFVideoFormat_YUY2, 16, 16, false, L::Packed},
    {MFVideoFormat_UYVY, 16, 16, false, L::Packed},
    {MFVideoFormat_YVYU, 16, 16, false, L::Packed},
    {MFVideoFormat_Y210, 32, 32, false, L::Packed},
    {MFVideoFormat_Y216, 32, 32, false, L::Packed},
    {MFVideoFormat_Y410, 32, 32, false, L::Packed},
    {MFVideoFormat_Y416, 64, 64, false, L::Packed},
    {MFVideoFormat_NV12, 12, 8, false, L::Planar420},
    {MFVideoFormat_YV12, 12, 8, false, L::Planar420},
    {MFVideoFormat_I420, 12, 8, false, L::Planar420},
    {MFVideoFormat_IYUV, 12, 8, false, L::Planar420},
    {MFVideoFormat_P010, 24, 16, false, L::Planar420},
    {MFVideoFormat_P016, 24, 16, false, L::Planar420},
    {MFVideoFormat_P210, 32, 16, false, L::Planar422},
    {MFVideoFormat_P216, 32, 16, false, L::Planar422},
    {MFVideoFormat_NV11, 12, 8, false, L::Planar410},
};

struct RgbPair {
    GUID am;
    GUID mf;
};
const RgbPair kRgb[] = {
    {MEDIASUBTYPE_RGB8, MFVideoFormat_RGB8},     {MEDIASUBTYPE_RGB555, MFVideoFormat_RGB555},
    {MEDIASUBTYPE_RGB565, MFVideoFormat_RGB565}, {MEDIASUBTYPE_RGB24, MFVideoFormat_RGB24},
    {MEDIASUBTYPE_RGB32, MFVideoFormat_RGB32},   {MEDIASUBTYPE_ARGB32, MFVideoFormat_ARGB32},
};

} // namespace

GUID MfSubtypeFromAm(REFGUID subtype)
{
    for (const RgbPair& pair : kRgb)
        if (IsEqualGUID(pair.am, subtype))
            return pair.mf;
    return subtype;
}

GUID AmSubtypeFromMf(REFGUID subtype)
{
    for (const RgbPair& pair : kRgb)
        if (IsEqualGUID(pair.mf, subtype))
            return pair.am;
    return subtype;
}

// The pointer leads into the constant table, so it stays valid and is not the caller's to free.
const VideoFormatInfo* FindVideoFormat(REFGUID subtype)
{
    // Mapping first spares kFormats a second row for each filter-graph RGB GUID.
    const GUID mf = MfSubtypeFromAm(subtype);
    for (const VideoFormatInfo& format : kFormats)
        if (IsEqualGUID(format.subtype, mf))
            return &format;
    return nullptr;
}

const VideoFormatInfo* FindVideoFormatByCode(DWORD code)
{
    return FindVideoFormat(MmTypes::FourCCGuid(code));
}

std::optional<LONG> FormatStride(const VideoFormatInfo& format, UINT32 width)
{
    // Rounded up to whole bytes, in 64 bits because width times planeBits can pass 32. RGB is
    // rounded up to whole 32-bit words instead: RGB24 at width 3 has 72 bits, which gives 3 words
    // or 12 bytes.
    UINT64 stride = (static_cast<UINT64>(width) * format.planeBits + 7) / 8;
    if (format.rgb)
        stride = ((static_cast<UINT64>(width) * format.planeBits + 31) / 32) * 4;
    if (stride > 0x7FFFFFFF)
        return std::nullopt;
    return static_cast<LONG>(stride);
}

std::optional<UINT32> FormatImageSize(const VideoFormatInfo& format, UINT32 width, UINT32 height)
{
    const std::optional<LONG> stride = FormatStride(format, width);
    if (!stride)
        return std::nullopt;
    // The stride is below 2^31, so even twice the plane, as in Planar422, fits 64 bits and the
    // limit check below sees the true size.
    const UINT64 plane = static_cast<UINT64>(*stride) * height;
    UINT64 size = plane;
    switch (format.layout) {
    case L::Packed:
        break;
    case L::Planar420: // chroma: half the rows, the luma stride in all
        // An odd last row still needs chroma, hence the rounding up: NV12 at 4x5 takes 20 + 4 * 3
        // = 32 bytes.
        size += static_cast<UINT64>(*stride) * ((height + 1) / 2);
        break;
    case L::Planar422:
        size += plane;
        break;
    case L::Planar410: // NV11: quarter-width chroma, all rows
        size += plane / 2;
        break;
    }
    if (size > 0xFFFFFFFFu)
        return std::nullopt;
    return static_cast<UINT32>(size);
}

namespace {

struct RateTime {
    UINT32 numerator;
    UINT32 denominator;
    UINT64 time;
};
const RateTime kRates[] = {
    {60000, 1001, 166833}, {30000, 1001, 333667}, {24000, 1001, 417188}, {60, 1, 166667},
    {50, 1, 200000},       {30, 1, 333333},       {25, 1, 400000},       {24, 1, 416667},
    {15, 1, 666667},
};

} // namespace

void ReduceRatio(UINT64& a, UINT64& b)
{
    const UINT64 g = std::gcd(a, b);
    // The gcd of two zeros is 0, so this test also keeps the division from failing.
    if (g > 1) {
        a /= g;
        b /= g;
    }
}

UINT64 FrameRateToTime(UINT32 numerator, UINT32 denominator)
{
    if (numerator == 0)
        return 0;
    // Compared by cross-multiplying, so unreduced rates match too: 60000/1000 finds 60/1. The
    // table matters for 24000/1001, where it gives 417188 and rounding would give 417083.
    for (const RateTime& rate : kRates)
        if (static_cast<UINT64>(rate.numerator) * denominator == static_cast<UINT64>(numerator) * rate.denominator)
            return rate.time;
    // round(10^7 * d / n), in 128 bits against overflow
    const unsigned __int128 scaled = static_cast<unsigned __int128>(UNITS) * denominator;
    return static_cast<UINT64>((scaled + numerator / 2) / numerator);
}

// Only an exact table duration gives back a customary rate, so 417188 becomes 24000/1001. Another
// one becomes UNITS/time reduced: 100000 gives 100/1. Zero becomes 0/1, the counterpart of the
// zero FrameRateToTime returns for a zero numerator.
void TimeToFrameRate(UINT64 time, UINT32* numerator, UINT32* denominator)
{
    for (const RateTime& rate : kRates)
        if (rate.time == time) {
            *numerator = rate.numerator;
            *denominator = rate.denominator;
            return;
        }
    if (time == 0) {
        *numerator = 0;
        *denominator = 1;
        return;
    }
    UINT64 n = UNITS;
    UINT64 d = time;
    ReduceRatio(n, d);
    // Halving both keeps the ratio nearly the same, and rounding up keeps n from reaching 0. A
    // time of 5000000001 becomes 5000000/2500000001.
    while (d > 0xFFFFFFFFu) { // keep both in 32 bits
        n = (n + 1) / 2;
        d = (d + 1) / 2;
    }
    *numerator = static_cast<UINT32>(n);
    *denominator = static_cast<UINT32>(d);
}

} // namespace MediaFoundation

using namespace MediaFoundation;

HRESULT MFFrameRateToAverageTimePerFrame(UINT32 numerator, UINT32 denominator, UINT64* timePerFrame)
{
    if (!timePerFrame)
        return E_POINTER;
    *timePerFrame = FrameRateToTime(numerator, denominator);
    return S_OK;
}

HRESULT MFAverageTimePerFrameToFrameRate(UINT64 timePerFrame, UINT32* numerator, UINT32* denominator)
{
    if (!numerator || !denominator)
        return E_POINTER;
    TimeToFrameRate(timePerFrame, numerator, denominator);
    return S_OK;
}

// The stride is never negative, for RGB either, so it says nothing about row order. After a
// failure it is 0.
HRESULT MFGetStrideForBitmapInfoHeader(DWORD format, DWORD width, LONG* stride)
{
    if (!stride)
        return E_POINTER;
    *stride = 0;
    const VideoFormatInfo* info = FindVideoFormatByCode(format);
    if (!info)
        return MF_E_INVALIDMEDIATYPE;
    const std::optional<LONG> value = FormatStride(*info, width);
    if (!value)
        return E_INVALIDARG;
    *stride = *value;
    return S_OK;
}

// Unlike the stride function, this reports an unknown subtype as E_INVALIDARG, the same code as
// for a size beyond 32 bits.
HRESULT MFCalculateImageSize(REFGUID subtype, UINT32 width, UINT32 height, UINT32* size)
{
    if (!size)
        return E_POINTER;
    *size = 0;
    const VideoFormatInfo* info = FindVideoFormat(subtype);
    if (!info)
        return E_INVALIDARG;
    const std::optional<UINT32> value = FormatImageSize(*info, width, height);
    if (!value)
        return E_INVALIDARG;
    *size = *value;
    return S_OK;
}
