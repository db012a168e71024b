/*
 * Builds uncompressed RGB32 video and PCM audio types from a few numbers, deriving the sizes that
 * depend on them. Both functions allocate the format block with CoTaskMemAlloc and return it
 * inside the AM_MEDIA_TYPE, so the caller owns the block and has to free it.
 */
#include "platform/des/render/testing/media_types.h"

#include "platform/com/memory.h"
#include "platform/mmtypes/dshow_guids.h"

#include <cstdlib>
#include <cstring>

namespace RenderTesting {

AM_MEDIA_TYPE VideoType(LONG width, LONG height)
{
    AM_MEDIA_TYPE type{};
    type.majortype = MEDIATYPE_Video;
    type.subtype = MEDIASUBTYPE_RGB32;
    type.bFixedSizeSamples = TRUE;
    type.formattype = FORMAT_VideoInfo;
    type.cbFormat = sizeof(VIDEOINFOHEADER);
    type.pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(sizeof(VIDEOINFOHEADER)));
    std::memset(type.pbFormat, 0, sizeof(VIDEOINFOHEADER));
    auto* info = reinterpret_cast<VIDEOINFOHEADER*>(type.pbFormat);
    info->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info->bmiHeader.biWidth = width;
    info->bmiHeader.biHeight = height;
    info->bmiHeader.biPlanes = 1;
    info->bmiHeader.biBitCount = 32;
    info->bmiHeader.biCompression = 0; // BI_RGB
    // Rows of 32-bit pixels need no padding, and abs() keeps the size positive for top-down
    // heights: 320 by -240 gives 320 * 4 * 240 = 307,200 bytes.
    type.lSampleSize = info->bmiHeader.biSizeImage = static_cast<DWORD>(width * 4 * std::abs(height));
    return type;
}

AM_MEDIA_TYPE AudioType(WORD channels, DWORD rate, WORD bits)
{
    AM_MEDIA_TYPE type{};
    type.majortype = MEDIATYPE_Audio;
    type.subtype = MEDIASUBTYPE_PCM;
    type.formattype = FORMAT_WaveFormatEx;
    type.cbFormat = sizeof(WAVEFORMATEX);
    type.pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(sizeof(WAVEFORMATEX)));
    auto* wave = reinterpret_cast<WAVEFORMATEX*>(type.pbFormat);
    *wave = {};
    wave->wFormatTag = WAVE_FORMAT_PCM;
    wave->nChannels = channels;
    wave->nSamplesPerSec = rate;
    wave->wBitsPerSample = bits;
    wave->nBlockAlign = static_cast<WORD>(channels * bits / 8);
    // Needs the block size set just above: 2 channels of 16 bits make 4 bytes, and at 48,000 Hz
    // that is 192,000 bytes per second.
    wave->nAvgBytesPerSec = rate * wave->nBlockAlign;
    return type;
}

} // namespace RenderTesting
