#pragma once
// The AVI 1.0 file format: chunk codes, the main and stream headers, index
// entries, their flags and the AVIERR_* results with their Windows values.

#include "platform/gdi/gdi_types.h"
#include "platform/mmtypes/fourcc.h"
#include "platform/mmtypes/wave_format.h"
#include "platform/win32/errors.h"
#include "platform/win32/types.h"

#include <cstddef>

#define formtypeAVI MAKEFOURCC('A', 'V', 'I', ' ')
#define listtypeAVIHEADER MAKEFOURCC('h', 'd', 'r', 'l')
#define ckidAVIMAINHDR MAKEFOURCC('a', 'v', 'i', 'h')
#define listtypeSTREAMHEADER MAKEFOURCC('s', 't', 'r', 'l')
#define ckidSTREAMHEADER MAKEFOURCC('s', 't', 'r', 'h')
#define ckidSTREAMFORMAT MAKEFOURCC('s', 't', 'r', 'f')
#define ckidSTREAMHANDLERDATA MAKEFOURCC('s', 't', 'r', 'd')
#define ckidSTREAMNAME MAKEFOURCC('s', 't', 'r', 'n')
#define listtypeAVIMOVIE MAKEFOURCC('m', 'o', 'v', 'i')
#define listtypeAVIRECORD MAKEFOURCC('r', 'e', 'c', ' ')
#define ckidAVINEWINDEX MAKEFOURCC('i', 'd', 'x', '1')
#define ckidAVIPADDING MAKEFOURCC('J', 'U', 'N', 'K')
#define FOURCC_RIFF MAKEFOURCC('R', 'I', 'F', 'F')
#define FOURCC_LIST MAKEFOURCC('L', 'I', 'S', 'T')

#define streamtypeVIDEO MAKEFOURCC('v', 'i', 'd', 's')
#define streamtypeAUDIO MAKEFOURCC('a', 'u', 'd', 's')
#define streamtypeMIDI MAKEFOURCC('m', 'i', 'd', 's')
#define streamtypeTEXT MAKEFOURCC('t', 'x', 't', 's')

// Chunk types after the two stream digits.
#define cktypeDIBbits MAKEFOURCC(0, 0, 'd', 'b')
#define cktypeDIBcompressed MAKEFOURCC(0, 0, 'd', 'c')
#define cktypePALchange MAKEFOURCC(0, 0, 'p', 'c')
#define cktypeWAVEbytes MAKEFOURCC(0, 0, 'w', 'b')

#define AVIF_HASINDEX 0x00000010u
#define AVIF_MUSTUSEINDEX 0x00000020u
#define AVIF_ISINTERLEAVED 0x00000100u
#define AVIF_TRUSTCKTYPE 0x00000800u
#define AVIF_WASCAPTUREFILE 0x00010000u
#define AVIF_COPYRIGHTED 0x00020000u

#define AVIIF_LIST 0x00000001u
#define AVIIF_KEYFRAME 0x00000010u
#define AVIIF_FIRSTPART 0x00000020u
#define AVIIF_LASTPART 0x00000040u
#define AVIIF_NOTIME 0x00000100u

#ifndef BI_RGB
#define BI_RGB 0u
#endif

#pragma pack(push, 1)
struct MainAVIHeader {
    DWORD dwMicroSecPerFrame;
    DWORD dwMaxBytesPerSec;
    DWORD dwPaddingGranularity;
    DWORD dwFlags;
    DWORD dwTotalFrames;
    DWORD dwInitialFrames;
    DWORD dwStreams;
    DWORD dwSuggestedBufferSize;
    DWORD dwWidth;
    DWORD dwHeight;
    DWORD dwReserved[4];
};

struct AVIStreamHeader {
    FOURCC fccType;
    FOURCC fccHandler;
    DWORD dwFlags;
    WORD wPriority;
    WORD wLanguage;
    DWORD dwInitialFrames;
    DWORD dwScale;
    DWORD dwRate;
    DWORD dwStart;
    DWORD dwLength;
    DWORD dwSuggestedBufferSize;
    DWORD dwQuality;
    DWORD dwSampleSize;
    struct {
        SHORT left;
        SHORT top;
        SHORT right;
        SHORT bottom;
    } rcFrame;
};

struct AVIINDEXENTRY {
    DWORD ckid;
    DWORD dwFlags;
    DWORD dwChunkOffset; // of the chunk header, from the 'movi' code
    DWORD dwChunkLength;
};
#pragma pack(pop)

static_assert(sizeof(MainAVIHeader) == 56);
static_assert(sizeof(AVIStreamHeader) == 56);
static_assert(sizeof(AVIINDEXENTRY) == 16);
static_assert(sizeof(BITMAPINFOHEADER) == 40);

#define MAKE_AVIERR(error) MAKE_HRESULT(1, FACILITY_ITF, 0x4000 + (error))
#define AVIERR_OK 0
#define AVIERR_UNSUPPORTED MAKE_AVIERR(101)
#define AVIERR_BADFORMAT MAKE_AVIERR(102)
#define AVIERR_MEMORY MAKE_AVIERR(103)
#define AVIERR_INTERNAL MAKE_AVIERR(104)
#define AVIERR_BADFLAGS MAKE_AVIERR(105)
#define AVIERR_BADPARAM MAKE_AVIERR(106)
#define AVIERR_BADSIZE MAKE_AVIERR(107)
#define AVIERR_BADHANDLE MAKE_AVIERR(108)
#define AVIERR_FILEREAD MAKE_AVIERR(109)
#define AVIERR_FILEWRITE MAKE_AVIERR(110)
#define AVIERR_FILEOPEN MAKE_AVIERR(111)
#define AVIERR_COMPRESSOR MAKE_AVIERR(112)
#define AVIERR_NOCOMPRESSOR MAKE_AVIERR(113)
#define AVIERR_READONLY MAKE_AVIERR(114)
#define AVIERR_NODATA MAKE_AVIERR(115)
#define AVIERR_BUFFERTOOSMALL MAKE_AVIERR(116)
#define AVIERR_CANTCOMPRESS MAKE_AVIERR(117)
#define AVIERR_USERABORT MAKE_AVIERR(198)
#define AVIERR_ERROR MAKE_AVIERR(199)

namespace Vfw {

// The chunk code of a stream's data: two decimal digits and a type
// (cktypeDIBbits, ...), as "00dc".
constexpr FOURCC StreamChunkId(unsigned stream, FOURCC type)
{
    return MAKEFOURCC(static_cast<char>('0' + stream / 10 % 10), static_cast<char>('0' + stream % 10), 0, 0) | type;
}

// The stream number of a data chunk code; -1 when it names no stream.
constexpr int StreamOfChunkId(FOURCC id)
{
    const int tens = static_cast<int>(id & 0xFF) - '0';
    const int ones = static_cast<int>((id >> 8) & 0xFF) - '0';
    if (tens < 0 || tens > 9 || ones < 0 || ones > 9)
        return -1;
    return tens * 10 + ones;
}

// A code with its letters in lower case, for comparisons without case.
constexpr FOURCC LowerFourCC(FOURCC code)
{
    FOURCC lower = 0;
    for (int i = 0; i < 4; ++i) {
        unsigned c = (code >> (8 * i)) & 0xFF;
        if (c >= 'A' && c <= 'Z')
            c += 'a' - 'A';
        lower |= static_cast<FOURCC>(c) << (8 * i);
    }
    return lower;
}

// Bytes of one row of an uncompressed DIB, rounded to 32 bits.
constexpr std::uint64_t DibStride(std::int64_t width, unsigned bitCount)
{
    return ((static_cast<std::uint64_t>(width) * bitCount + 31) / 32) * 4;
}

// The format of an uncompressed DIB (BI_RGB) of that size and depth.
inline BITMAPINFOHEADER RgbFormat(LONG width, LONG height, WORD bitCount)
{
    BITMAPINFOHEADER format{};
    format.biSize = sizeof format;
    format.biWidth = width;
    format.biHeight = height;
    format.biPlanes = 1;
    format.biBitCount = bitCount;
    format.biCompression = BI_RGB;
    const std::uint64_t rows = height < 0 ? -std::int64_t{height} : height;
    format.biSizeImage = width > 0 ? static_cast<DWORD>(DibStride(width, bitCount) * rows) : 0;
    return format;
}

} // namespace Vfw
