#pragma once
// CMediaType: an AM_MEDIA_TYPE that owns its format block, with checked
// views of the format structures; the bitmap and audio type helpers.

#include "platform/dshow/interfaces.h"
#include "platform/mmtypes/video_info.h"
#include "platform/mmtypes/wave_format.h"

class CMediaType : public AM_MEDIA_TYPE {
public:
    CMediaType();
    explicit CMediaType(const GUID* majorType);
    CMediaType(const AM_MEDIA_TYPE& type, HRESULT* hr = nullptr);
    CMediaType(const CMediaType& type, HRESULT* hr = nullptr);
    ~CMediaType();

    CMediaType& operator=(const CMediaType& type);
    CMediaType& operator=(const AM_MEDIA_TYPE& type);
    // Major type, subtype, format type and format block compared.
    bool operator==(const CMediaType& other) const;
    bool operator!=(const CMediaType& other) const { return !(*this == other); }

    // Copies type; E_OUTOFMEMORY leaves this type empty.
    HRESULT Set(const CMediaType& type);
    HRESULT Set(const AM_MEDIA_TYPE& type);
    // A major type is set.
    BOOL IsValid() const;

    const GUID* Type() const { return &majortype; }
    void SetType(const GUID* type) { majortype = *type; }
    const GUID* Subtype() const { return &subtype; }
    void SetSubtype(const GUID* type) { subtype = *type; }
    const GUID* FormatType() const { return &formattype; }
    void SetFormatType(const GUID* type) { formattype = *type; }
    BOOL IsFixedSize() const { return bFixedSizeSamples; }
    BOOL IsTemporalCompressed() const { return bTemporalCompression; }
    ULONG GetSampleSize() const { return IsFixedSize() ? lSampleSize : 0; }
    void SetSampleSize(ULONG size);
    void SetVariableSize() { bFixedSizeSamples = FALSE; }
    void SetTemporalCompression(BOOL compressed) { bTemporalCompression = compressed; }

    ULONG FormatLength() const { return cbFormat; }
    BYTE* Format() const { return pbFormat; }
    // Replaces the format block with a copy of length bytes.
    BOOL SetFormat(const BYTE* format, ULONG length);
    // A zeroed block of length bytes (null when out of memory).
    BYTE* AllocFormatBuffer(ULONG length);
    // Keeps the first bytes of the old block.
    BYTE* ReallocFormatBuffer(ULONG length);
    void ResetFormatBuffer();
    void InitMediaType();

    // Every field set in partial (non-null GUIDs, a format type with a block)
    // equals this type's.
    BOOL MatchesPartial(const CMediaType* partial) const;
    // Major type, subtype or format type left null.
    BOOL IsPartiallySpecified() const;

    // Checked views: null unless the format type matches and cbFormat covers
    // the structure, its bitmap header (biSize) or extension (cbSize).
    const VIDEOINFOHEADER* VideoInfo() const;
    const VIDEOINFOHEADER2* VideoInfo2() const;
    const MPEG1VIDEOINFO* Mpeg1VideoInfo() const;
    const MPEG2VIDEOINFO* Mpeg2VideoInfo() const;
    const WAVEFORMATEX* WaveFormat() const;
    const DVINFO* DvInfo() const;
};

// The image bytes of a bitmap header: biSizeImage for compressed formats,
// else rows of 32-bit aligned stride; 0 for a negative or overflowing size.
DWORD GetBitmapSize(const BITMAPINFOHEADER* header);
// Fills type for a wave format (with its format block when setFormat).
HRESULT CreateAudioMediaType(const WAVEFORMATEX* format, AM_MEDIA_TYPE* type, BOOL setFormat);
// Frees the format block and pUnk of an AM_MEDIA_TYPE kept by value.
inline void FreeMediaTypeBlock(AM_MEDIA_TYPE& type) { FreeMediaType(type); }

// The stride of a row of bits bits, 32-bit aligned.
#define WIDTHBYTES(bits) ((DWORD)(((bits) + 31) & (~31)) / 8)
