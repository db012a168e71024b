/*
 * Manages a media type that owns its format block, and reads or builds the formats stored in it.
 * Set makes a deep copy that replaces the old contents, while the buffer methods replace the block
 * alone. The typed accessors check the format GUID and lengths before they cast pbFormat, and
 * return null on a mismatch. Their pointers lead into the block, so they end with the next change
 * to it. Two free functions compute bitmap sizes and describe wave formats.
 */
#include "platform/dshow/media_type.h"

#include "platform/com/memory.h"
#include "platform/gdi/bitmaps.h"

#include <cstring>
#include <limits>

namespace {

// Accepts longer blocks too, since palettes, masks or codec data may follow the fixed part.
bool Covers(const AM_MEDIA_TYPE& type, const GUID& format, size_t size)
{
    return IsEqualGUID(type.formattype, format) && type.pbFormat && type.cbFormat >= size;
}

// The bitmap header at offset lies inside the block with its own biSize.
bool BitmapFits(const AM_MEDIA_TYPE& type, size_t offset)
{
    // Callers run Covers first; without it this read could pass the end of the block and cbFormat
    // - offset could wrap around.
    const auto* header = reinterpret_cast<const BITMAPINFOHEADER*>(type.pbFormat + offset);
    return header->biSize >= sizeof(BITMAPINFOHEADER) && header->biSize <= type.cbFormat - offset;
}

// Packed so that SubFormat sits at byte 24, directly after the 18-byte wave header and the 6 bytes
// of the two fields.
struct WaveFormatExtensible {
    WAVEFORMATEX Format;
    WORD wValidBitsPerSample;
    DWORD dwChannelMask;
    GUID SubFormat;
} __attribute__((packed));

} // namespace

// The base is zeroed first because InitMediaType frees what the object holds, and must find null
// pointers rather than stray ones.
CMediaType::CMediaType() : AM_MEDIA_TYPE{} { InitMediaType(); }

CMediaType::CMediaType(const GUID* majorType) : AM_MEDIA_TYPE{}
{
    InitMediaType();
    if (majorType)
        majortype = *majorType;
}

CMediaType::CMediaType(const AM_MEDIA_TYPE& type, HRESULT* hr) : AM_MEDIA_TYPE{}
{
    InitMediaType();
    const HRESULT result = Set(type);
    if (hr)
        *hr = result;
}

// The cast selects the AM_MEDIA_TYPE constructor; without it this one would delegate to itself.
CMediaType::CMediaType(const CMediaType& type, HRESULT* hr) : CMediaType(static_cast<const AM_MEDIA_TYPE&>(type), hr)
{
}

CMediaType::~CMediaType() { FreeMediaType(*this); }

// Assignment drops the result of Set, so a caller that has to notice a failed copy calls Set
// itself.
CMediaType& CMediaType::operator=(const CMediaType& type)
{
    Set(type);
    return *this;
}

CMediaType& CMediaType::operator=(const AM_MEDIA_TYPE& type)
{
    Set(type);
    return *this;
}

// Compares the GUIDs and the format block. Sample size and the fixed-size and compression flags do
// not count.
bool CMediaType::operator==(const CMediaType& other) const
{
    return IsEqualGUID(majortype, other.majortype) && IsEqualGUID(subtype, other.subtype) &&
           IsEqualGUID(formattype, other.formattype) && cbFormat == other.cbFormat &&
           (cbFormat == 0 || std::memcmp(pbFormat, other.pbFormat, cbFormat) == 0);
}

HRESULT CMediaType::Set(const CMediaType& type) { return Set(static_cast<const AM_MEDIA_TYPE&>(type)); }

HRESULT CMediaType::Set(const AM_MEDIA_TYPE& type)
{
    if (&type == static_cast<AM_MEDIA_TYPE*>(this))
        return S_OK;
    // The copy is made before the old block is freed, because type may be a plain structure that
    // shares that block.
    AM_MEDIA_TYPE copy;
    const HRESULT hr = CopyMediaType(&copy, &type);
    FreeMediaType(*this);
    // Failure does not bring back the old value: the object ends up as an empty, initialised type.
    if (FAILED(hr)) {
        InitMediaType();
        return hr;
    }
    *static_cast<AM_MEDIA_TYPE*>(this) = copy;
    // The plain assignment above moved the block and object reference here; copy has no
    // destructor, so nothing is freed twice.
    return S_OK;
}

BOOL CMediaType::IsValid() const { return !IsEqualGUID(majortype, GUID_NULL); }

void CMediaType::SetSampleSize(ULONG size)
{
    if (size == 0) {
        SetVariableSize();
    } else {
        bFixedSizeSamples = TRUE;
        lSampleSize = size;
    }
}

BOOL CMediaType::SetFormat(const BYTE* format, ULONG length)
{
    if (length > 0 && !format)
        return FALSE;
    // Copying before the reset lets format point into the current block, and leaves the old format
    // in place when memory runs out. Length 0 just clears it.
    BYTE* block = nullptr;
    if (length > 0) {
        block = static_cast<BYTE*>(CoTaskMemAlloc(length));
        if (!block)
            return FALSE;
        std::memcpy(block, format, length);
    }
    ResetFormatBuffer();
    pbFormat = block;
    cbFormat = length;
    return TRUE;
}

BYTE* CMediaType::AllocFormatBuffer(ULONG length)
{
    if (length == 0)
        return nullptr;
    // A block of the same length is reused and cleared, so its address stays the same but its
    // contents do not.
    if (cbFormat == length && pbFormat) {
        std::memset(pbFormat, 0, length);
        return pbFormat;
    }
    auto* block = static_cast<BYTE*>(CoTaskMemAlloc(length));
    if (!block)
        return nullptr;
    std::memset(block, 0, length);
    ResetFormatBuffer();
    pbFormat = block;
    cbFormat = length;
    return block;
}

// Keeps the leading bytes: growing from 40 to 60 copies 40 and leaves 20 zero, shrinking cuts the
// end off. The address changes even for an equal length. Length 0 returns null without touching
// the block.
BYTE* CMediaType::ReallocFormatBuffer(ULONG length)
{
    if (length == 0)
        return nullptr;
    auto* block = static_cast<BYTE*>(CoTaskMemAlloc(length));
    if (!block)
        return nullptr;
    std::memset(block, 0, length);
    if (pbFormat)
        std::memcpy(block, pbFormat, std::min(length, cbFormat));
    ResetFormatBuffer();
    pbFormat = block;
    cbFormat = length;
    return block;
}

void CMediaType::ResetFormatBuffer()
{
    if (pbFormat)
        CoTaskMemFree(pbFormat);
    pbFormat = nullptr;
    cbFormat = 0;
}

void CMediaType::InitMediaType()
{
    FreeMediaType(*this); // the block and object it held
    std::memset(static_cast<AM_MEDIA_TYPE*>(this), 0, sizeof(AM_MEDIA_TYPE));
    // The default describes fixed samples of one byte.
    lSampleSize = 1;
    bFixedSizeSamples = TRUE;
}

// A GUID_NULL in partial matches anything. If its formattype is null the format block is not
// compared either; otherwise length and bytes must be equal.
BOOL CMediaType::MatchesPartial(const CMediaType* partial) const
{
    if (!partial)
        return FALSE;
    if (!IsEqualGUID(partial->majortype, GUID_NULL) && !IsEqualGUID(majortype, partial->majortype))
        return FALSE;
    if (!IsEqualGUID(partial->subtype, GUID_NULL) && !IsEqualGUID(subtype, partial->subtype))
        return FALSE;
    if (!IsEqualGUID(partial->formattype, GUID_NULL)) {
        if (!IsEqualGUID(formattype, partial->formattype))
            return FALSE;
        if (partial->cbFormat != cbFormat)
            return FALSE;
        if (cbFormat > 0 && (!pbFormat || !partial->pbFormat || std::memcmp(pbFormat, partial->pbFormat, cbFormat)))
            return FALSE;
    }
    return TRUE;
}

BOOL CMediaType::IsPartiallySpecified() const
{
    return IsEqualGUID(majortype, GUID_NULL) || IsEqualGUID(subtype, GUID_NULL) ||
           IsEqualGUID(formattype, GUID_NULL);
}

const VIDEOINFOHEADER* CMediaType::VideoInfo() const
{
    if (!Covers(*this, FORMAT_VideoInfo, sizeof(VIDEOINFOHEADER)) ||
        !BitmapFits(*this, offsetof(VIDEOINFOHEADER, bmiHeader)))
        return nullptr;
    return reinterpret_cast<const VIDEOINFOHEADER*>(pbFormat);
}

const VIDEOINFOHEADER2* CMediaType::VideoInfo2() const
{
    if (!Covers(*this, FORMAT_VideoInfo2, sizeof(VIDEOINFOHEADER2)) ||
        !BitmapFits(*this, offsetof(VIDEOINFOHEADER2, bmiHeader)))
        return nullptr;
    return reinterpret_cast<const VIDEOINFOHEADER2*>(pbFormat);
}

const MPEG1VIDEOINFO* CMediaType::Mpeg1VideoInfo() const
{
    // Counts just the part before the sequence header, so a block with no sequence bytes passes.
    // The length check below then keeps cbSequenceHeader inside the rest.
    const size_t fixed = offsetof(MPEG1VIDEOINFO, bSequenceHeader);
    if (!Covers(*this, FORMAT_MPEGVideo, fixed) || !BitmapFits(*this, offsetof(VIDEOINFOHEADER, bmiHeader)))
        return nullptr;
    const auto* info = reinterpret_cast<const MPEG1VIDEOINFO*>(pbFormat);
    if (info->cbSequenceHeader > cbFormat - fixed)
        return nullptr;
    return info;
}

const MPEG2VIDEOINFO* CMediaType::Mpeg2VideoInfo() const
{
    const size_t fixed = offsetof(MPEG2VIDEOINFO, dwSequenceHeader);
    if (!Covers(*this, FORMAT_MPEG2Video, fixed) || !BitmapFits(*this, offsetof(VIDEOINFOHEADER2, bmiHeader)))
        return nullptr;
    const auto* info = reinterpret_cast<const MPEG2VIDEOINFO*>(pbFormat);
    if (info->cbSequenceHeader > cbFormat - fixed)
        return nullptr;
    return info;
}

const WAVEFORMATEX* CMediaType::WaveFormat() const
{
    if (!Covers(*this, FORMAT_WaveFormatEx, sizeof(WAVEFORMATEX)))
        return nullptr;
    const auto* format = reinterpret_cast<const WAVEFORMATEX*>(pbFormat);
    // The extra bytes announced by cbSize must be present. The subtraction cannot wrap, as Covers
    // has established the minimum length.
    if (format->cbSize > cbFormat - sizeof(WAVEFORMATEX))
        return nullptr;
    return format;
}

const DVINFO* CMediaType::DvInfo() const
{
    if (!Covers(*this, FORMAT_DvInfo, sizeof(DVINFO)))
        return nullptr;
    return reinterpret_cast<const DVINFO*>(pbFormat);
}

DWORD GetBitmapSize(const BITMAPINFOHEADER* header)
{
    // Zero stands for a size that cannot be given, here and on overflow below.
    if (!header || header->biWidth < 0 || header->biHeight == std::numeric_limits<LONG>::min())
        return 0;
    // For compressed data the stored size counts when it is set; otherwise the size is computed as
    // for plain rows.
    if (header->biCompression != BI_RGB && header->biCompression != BI_BITFIELDS && header->biSizeImage)
        return header->biSizeImage;
    const unsigned long long bits = static_cast<unsigned long long>(header->biWidth) * header->biBitCount;
    // Rows are padded to 4 bytes: 3 pixels of 24 bits are 72 bits, rounded up to 96, so 12 bytes.
    // A height of -2, meaning top-down, counts as 2 rows and gives 24 in total.
    const unsigned long long stride = ((bits + 31) & ~31ull) / 8;
    const unsigned long long height = header->biHeight < 0 ? -static_cast<long long>(header->biHeight)
                                                           : header->biHeight;
    const unsigned long long size = stride * height;
    if (size > std::numeric_limits<DWORD>::max())
        return 0;
    return static_cast<DWORD>(size);
}

HRESULT CreateAudioMediaType(const WAVEFORMATEX* format, AM_MEDIA_TYPE* type, BOOL setFormat)
{
    if (!format || !type)
        return E_POINTER;
    // Overwrites without freeing, so type must not own a format block on entry.
    std::memset(type, 0, sizeof(*type));
    type->majortype = MEDIATYPE_Audio;
    // SubFormat is read only if cbSize covers the extension, 40 - 18 = 22 bytes; otherwise the
    // subtype comes from the tag.
    if (format->wFormatTag == WAVE_FORMAT_EXTENSIBLE && format->cbSize >= sizeof(WaveFormatExtensible) - 18)
        type->subtype = reinterpret_cast<const WaveFormatExtensible*>(format)->SubFormat;
    else
        type->subtype = MmTypes::WaveTagGuid(format->wFormatTag);
    type->formattype = FORMAT_WaveFormatEx;
    type->bFixedSizeSamples = TRUE;
    type->bTemporalCompression = FALSE;
    type->lSampleSize = format->nBlockAlign;
    if (setFormat) {
        // For PCM cbSize is not relied on: the block gets the bare header and its cbSize is set to
        // 0 below.
        const ULONG length = format->wFormatTag == WAVE_FORMAT_PCM ? sizeof(WAVEFORMATEX)
                                                                   : sizeof(WAVEFORMATEX) + format->cbSize;
        type->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(length));
        if (!type->pbFormat)
            return E_OUTOFMEMORY;
        std::memcpy(type->pbFormat, format, sizeof(WAVEFORMATEX));
        if (length > sizeof(WAVEFORMATEX))
            std::memcpy(type->pbFormat + sizeof(WAVEFORMATEX), format + 1, format->cbSize);
        if (format->wFormatTag == WAVE_FORMAT_PCM)
            reinterpret_cast<WAVEFORMATEX*>(type->pbFormat)->cbSize = 0;
        // Set after the allocation has succeeded, so on E_OUTOFMEMORY the type has a null block
        // and length 0.
        type->cbFormat = length;
    }
    return S_OK;
}
