// Media types from filter-graph media types and back.

#include "platform/com/memory.h"
#include "platform/mf/mfapi.h"
#include "platform/mf/video_formats.h"

#include <log4cxx/logger.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

using namespace MediaFoundation;

namespace {

// Converts between IMFMediaType attributes and the AM_MEDIA_TYPE structures of filter graphs. In
// one direction ReadVideoBlock checks a video format block and gathers its fields in a VideoBlock,
// from which SetVideoAttributes writes the attributes; in the other, ChooseFormat picks a block
// layout if the caller gave none and BuildVideoBlock writes the bytes. Audio goes through the wave
// format helpers both ways. The format type is itself stored as an attribute, so that a converted
// type can return to the layout it came from.
log4cxx::LoggerPtr g_amConvertLog = log4cxx::Logger::getLogger("MediaFoundation.AmConvert");

// Largest frame side accepted in both directions. It keeps casts to LONG, negated heights and
// rectangle sums within range.
constexpr LONG kMaxDimension = 1 << 16;
constexpr DWORD BI_RGB_CODE = 0;
constexpr DWORD BI_BITFIELDS_CODE = 3;

// The parts of the video format blocks that the conversions use, read
// within the block's size.
struct VideoBlock {
    RECT source{};
    DWORD bitRate = 0;
    DWORD bitErrorRate = 0;
    REFERENCE_TIME timePerFrame = 0;
    // Tells whether the interlace and aspect fields came from the block; without it their zeros
    // mean nothing.
    bool hasInfo2 = false;
    DWORD interlaceFlags = 0;
    DWORD aspectX = 0;
    DWORD aspectY = 0;
    BITMAPINFOHEADER bmi{};
    bool mpeg2 = false;
    DWORD profile = 0;
    DWORD level = 0;
    DWORD flags = 0;
    // Points into the caller's format block, not at a copy, so it is valid as long as that block
    // is.
    const BYTE* sequenceHeader = nullptr;
    DWORD sequenceBytes = 0;
};

// A source rectangle that is set (not empty) must fit a display aperture: its
// offsets in the aperture's 16-bit integer parts, its extent within the
// largest frame. Computed wide, since every field comes from the block.
bool SourceFits(const RECT& r)
{
    if (r.right <= r.left || r.bottom <= r.top)
        return true; // not set: the whole frame
    // In 32 bits, a left of -1 with a right of 2147483647 would overflow.
    const auto extent = [](LONG from, LONG to) { return static_cast<std::int64_t>(to) - from; };
    const auto offset = [](LONG at) {
        // AreaOf casts these offsets to SHORT; a left of 40000 would turn into -25536 there.
        return at >= std::numeric_limits<SHORT>::min() && at <= std::numeric_limits<SHORT>::max();
    };
    return offset(r.left) && offset(r.top) && extent(r.left, r.right) <= kMaxDimension &&
           extent(r.top, r.bottom) <= kMaxDimension;
}

// Reads the block; false when it is short or inconsistent.
bool ReadVideoBlock(REFGUID formatType, const BYTE* data, ULONG size, VideoBlock& block)
{
    auto copyHeader = [&](const VIDEOINFOHEADER& h) {
        block.source = h.rcSource;
        block.bitRate = h.dwBitRate;
        block.bitErrorRate = h.dwBitErrorRate;
        block.timePerFrame = h.AvgTimePerFrame;
        block.bmi = h.bmiHeader;
    };
    auto copyHeader2 = [&](const VIDEOINFOHEADER2& h) {
        block.source = h.rcSource;
        block.bitRate = h.dwBitRate;
        block.bitErrorRate = h.dwBitErrorRate;
        block.timePerFrame = h.AvgTimePerFrame;
        block.hasInfo2 = true;
        block.interlaceFlags = h.dwInterlaceFlags;
        block.aspectX = h.dwPictAspectRatioX;
        block.aspectY = h.dwPictAspectRatioY;
        block.bmi = h.bmiHeader;
    };
    if (IsEqualGUID(formatType, FORMAT_VideoInfo)) {
        if (size < sizeof(VIDEOINFOHEADER))
            return false;
        VIDEOINFOHEADER h;
        // Copied into a local because the block is raw bytes with no promised alignment.
        std::memcpy(&h, data, sizeof h);
        copyHeader(h);
    } else if (IsEqualGUID(formatType, FORMAT_VideoInfo2)) {
        if (size < sizeof(VIDEOINFOHEADER2))
            return false;
        VIDEOINFOHEADER2 h;
        std::memcpy(&h, data, sizeof h);
        copyHeader2(h);
    } else if (IsEqualGUID(formatType, FORMAT_MPEGVideo)) {
        // The header size stops where the sequence bytes start. sizeof would also count the
        // placeholder array and padding, and so refuse valid blocks with a short sequence header.
        constexpr size_t head = offsetof(MPEG1VIDEOINFO, bSequenceHeader);
        if (size < head)
            return false;
        VIDEOINFOHEADER h;
        // The MPEG-1 block begins with a VIDEOINFOHEADER, and the size check above covers it.
        std::memcpy(&h, data, sizeof h);
        copyHeader(h);
        std::memcpy(&block.sequenceBytes, data + offsetof(MPEG1VIDEOINFO, cbSequenceHeader), 4);
        // size is at least head here, so the subtraction cannot wrap, whereas adding head to a
        // length read from the block could. With 10 bytes after the header, a length of 11 is
        // refused.
        if (block.sequenceBytes > size - head)
            return false;
        block.sequenceHeader = data + head;
    } else if (IsEqualGUID(formatType, FORMAT_MPEG2Video)) {
        constexpr size_t head = offsetof(MPEG2VIDEOINFO, dwSequenceHeader);
        if (size < head)
            return false;
        // The MPEG-2 block begins with a VIDEOINFOHEADER2, so interlace and aspect fields are
        // available as well.
        VIDEOINFOHEADER2 h;
        std::memcpy(&h, data, sizeof h);
        copyHeader2(h);
        block.mpeg2 = true;
        std::memcpy(&block.sequenceBytes, data + offsetof(MPEG2VIDEOINFO, cbSequenceHeader), 4);
        std::memcpy(&block.profile, data + offsetof(MPEG2VIDEOINFO, dwProfile), 4);
        std::memcpy(&block.level, data + offsetof(MPEG2VIDEOINFO, dwLevel), 4);
        std::memcpy(&block.flags, data + offsetof(MPEG2VIDEOINFO, dwFlags), 4);
        if (block.sequenceBytes > size - head)
            return false;
        block.sequenceHeader = data + head;
    } else {
        // Other format types give the same false as a bad block; the caller tells the two apart.
        return false;
    }
    const LONG width = block.bmi.biWidth;
    const LONG height = block.bmi.biHeight;
    // A negative height is valid and marks a top-down image. The lower bound also keeps std::abs
    // in SetVideoAttributes from overflowing.
    return width > 0 && width <= kMaxDimension && height != 0 && height >= -kMaxDimension &&
           height <= kMaxDimension && SourceFits(block.source);
}

UINT32 InterlaceModeOf(const VideoBlock& block)
{
    // Blocks without the second header carry no interlace flags and count as progressive.
    if (!block.hasInfo2 || !(block.interlaceFlags & AMINTERLACE_IsInterlaced))
        return MFVideoInterlace_Progressive;
    const bool upper = block.interlaceFlags & AMINTERLACE_Field1First;
    if (block.interlaceFlags & AMINTERLACE_1FieldPerSample)
        return upper ? MFVideoInterlace_FieldSingleUpper : MFVideoInterlace_FieldSingleLower;
    return upper ? MFVideoInterlace_FieldInterleavedUpperFirst : MFVideoInterlace_FieldInterleavedLowerFirst;
}

DWORD InterlaceFlagsOf(UINT32 mode)
{
    switch (mode) {
    case MFVideoInterlace_FieldInterleavedUpperFirst:
        return AMINTERLACE_IsInterlaced | AMINTERLACE_Field1First;
    case MFVideoInterlace_FieldInterleavedLowerFirst:
    // The flags have no value for mixed content, so it shares those of lower field first;
    // converted back, it reads as lower field first.
    case MFVideoInterlace_MixedInterlaceOrProgressive:
        return AMINTERLACE_IsInterlaced;
    case MFVideoInterlace_FieldSingleUpper:
        return AMINTERLACE_IsInterlaced | AMINTERLACE_1FieldPerSample | AMINTERLACE_Field1First;
    case MFVideoInterlace_FieldSingleLower:
        return AMINTERLACE_IsInterlaced | AMINTERLACE_1FieldPerSample;
    // Covers progressive and unknown modes, and the 0 that BuildVideoBlock passes when the
    // attribute is missing.
    default:
        return 0;
    }
}

MFVideoArea AreaOf(const RECT& r)
{
    MFVideoArea area{};
    // The casts lose nothing because SourceFits has checked the offsets. A rectangle from (8, 4)
    // to (728, 484) gives offsets 8 and 4 and an area of 720 x 480.
    area.OffsetX.value = static_cast<SHORT>(r.left);
    area.OffsetY.value = static_cast<SHORT>(r.top);
    area.Area.cx = r.right - r.left;
    area.Area.cy = r.bottom - r.top;
    return area;
}

HRESULT SetVideoAttributes(IMFMediaType* type, REFGUID subtype, const VideoBlock& block)
{
    const UINT32 width = static_cast<UINT32>(block.bmi.biWidth);
    const UINT32 height = static_cast<UINT32>(std::abs(block.bmi.biHeight));
    HRESULT hr = MFSetAttributeSize(type, MF_MT_FRAME_SIZE, width, height);
    // Does nothing once hr has failed, so the calls below can follow one another and the first
    // error is the one returned.
    auto set32 = [&](REFGUID key, UINT32 value) {
        if (SUCCEEDED(hr))
            hr = type->SetUINT32(key, value);
    };
    // Times are in units of 100 ns: 400000 is 40 ms, or 25 frames per second. A time of 0 leaves
    // the rate unset.
    if (block.timePerFrame > 0 && SUCCEEDED(hr)) {
        UINT32 n = 0;
        UINT32 d = 0;
        TimeToFrameRate(static_cast<UINT64>(block.timePerFrame), &n, &d);
        hr = MFSetAttributeRatio(type, MF_MT_FRAME_RATE, n, d);
    }
    if (block.bitRate)
        set32(MF_MT_AVG_BITRATE, block.bitRate);
    if (block.bitErrorRate)
        set32(MF_MT_AVG_BIT_ERROR_RATE, block.bitErrorRate);
    set32(MF_MT_INTERLACE_MODE, InterlaceModeOf(block));
    UINT64 parN = 1;
    UINT64 parD = 1;
    if (block.hasInfo2 && block.aspectX && block.aspectY) {
        // The block holds the shape of the picture, the attribute that of a pixel, so the frame
        // size is divided out. For 720 x 576 at 4:3 this is 4 * 576 to 3 * 720, or 16:15.
        parN = static_cast<UINT64>(block.aspectX) * height;
        parD = static_cast<UINT64>(block.aspectY) * width;
        ReduceRatio(parN, parD);
        // The attribute holds two 32-bit values. Halving both sides keeps the ratio nearly the
        // same, and rounding up keeps either side from reaching 0.
        while (parN > 0xFFFFFFFFu || parD > 0xFFFFFFFFu) {
            parN = (parN + 1) / 2;
            parD = (parD + 1) / 2;
        }
    }
    if (SUCCEEDED(hr))
        hr = MFSetAttributeRatio(type, MF_MT_PIXEL_ASPECT_RATIO, static_cast<UINT32>(parN), static_cast<UINT32>(parD));
    // Subtypes outside the format table get no stride attribute.
    if (const VideoFormatInfo* format = FindVideoFormat(subtype)) {
        const std::optional<LONG> stride = FormatStride(*format, width);
        if (!stride)
            return MF_E_INVALIDMEDIATYPE;
        // An RGB image with a positive height is stored bottom-up, which the attribute expresses
        // as a negative stride. For other formats the sign of the height is ignored.
        // BuildVideoBlock turns the sign back into a height.
        const LONG signedStride = format->rgb && block.bmi.biHeight > 0 ? -*stride : *stride;
        set32(MF_MT_DEFAULT_STRIDE, static_cast<UINT32>(signedStride));
    }
    const RECT& r = block.source;
    const bool set = r.right > r.left && r.bottom > r.top;
    const bool whole = r.left == 0 && r.top == 0 && r.right == static_cast<LONG>(width) &&
                       r.bottom == static_cast<LONG>(height);
    // An aperture is written just for a rectangle that selects part of the frame; an empty one, or
    // one equal to the frame, adds nothing.
    if (set && !whole && SUCCEEDED(hr)) {
        const MFVideoArea area = AreaOf(r);
        hr = type->SetBlob(MF_MT_MINIMUM_DISPLAY_APERTURE, reinterpret_cast<const UINT8*>(&area), sizeof area);
    }
    if (block.mpeg2) {
        // Profile and level are stored even when 0, the flags just when set; BuildVideoBlock reads
        // a missing value as 0.
        set32(MF_MT_MPEG2_PROFILE, block.profile);
        set32(MF_MT_MPEG2_LEVEL, block.level);
        if (block.flags)
            set32(MF_MT_MPEG2_FLAGS, block.flags);
    }
    if (block.sequenceBytes && SUCCEEDED(hr))
        hr = type->SetBlob(MF_MT_MPEG_SEQUENCE_HEADER, block.sequenceHeader, block.sequenceBytes);
    return hr;
}

} // namespace

HRESULT MFInitMediaTypeFromAMMediaType(IMFMediaType* type, const AM_MEDIA_TYPE* source)
{
    if (!type || !source)
        return E_POINTER;
    // After this check a null block comes with size 0, which ReadVideoBlock refuses before it
    // copies anything.
    if (source->cbFormat && !source->pbFormat)
        return E_INVALIDARG;
    HRESULT hr = S_OK;
    const GUID subtype = MfSubtypeFromAm(source->subtype);
    const bool wave = IsEqualGUID(source->formattype, FORMAT_WaveFormatEx);
    VideoBlock block;
    const bool video = !wave && ReadVideoBlock(source->formattype, source->pbFormat, source->cbFormat, block);
    const bool videoFormat = IsEqualGUID(source->formattype, FORMAT_VideoInfo) ||
                             IsEqualGUID(source->formattype, FORMAT_VideoInfo2) ||
                             IsEqualGUID(source->formattype, FORMAT_MPEGVideo) ||
                             IsEqualGUID(source->formattype, FORMAT_MPEG2Video);
    // ReadVideoBlock also fails for format types it does not know. Those go on and get the general
    // attributes alone; a block that claims a video format but cannot be read ends the conversion.
    if (videoFormat && !video) {
        LOG4CXX_WARN(g_amConvertLog, "MFInitMediaTypeFromAMMediaType(): video format block of " << source->cbFormat
                                                                                        << " bytes is inconsistent");
        return MF_E_INVALIDMEDIATYPE;
    }
    // Runs before the general attributes are set, so these replace what the helper may have stored
    // under the same keys.
    if (wave) {
        hr = MFInitMediaTypeFromWaveFormatEx(type, reinterpret_cast<const WAVEFORMATEX*>(source->pbFormat),
                                             source->cbFormat);
        if (FAILED(hr))
            return source->pbFormat ? hr : E_INVALIDARG;
    } else {
        hr = type->DeleteAllItems();
    }
    if (SUCCEEDED(hr))
        hr = type->SetGUID(MF_MT_MAJOR_TYPE, source->majortype);
    if (SUCCEEDED(hr))
        hr = type->SetGUID(MF_MT_SUBTYPE, subtype);
    // ChooseFormat reads this on the way back to pick the same block layout.
    if (SUCCEEDED(hr))
        hr = type->SetGUID(MF_MT_AM_FORMAT_TYPE, source->formattype);
    if (SUCCEEDED(hr))
        hr = type->SetUINT32(MF_MT_FIXED_SIZE_SAMPLES, source->bFixedSizeSamples ? 1 : 0);
    // A size of 0 is left out, so the way back sees it as missing and can derive one.
    if (SUCCEEDED(hr) && source->lSampleSize)
        hr = type->SetUINT32(MF_MT_SAMPLE_SIZE, source->lSampleSize);
    // The two flags have opposite senses: temporal compression means that samples depend on one
    // another.
    if (SUCCEEDED(hr))
        hr = type->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, source->bTemporalCompression ? 0 : 1);
    if (SUCCEEDED(hr) && video)
        hr = SetVideoAttributes(type, subtype, block);
    // On failure the type is left empty instead of half filled.
    if (FAILED(hr))
        type->DeleteAllItems();
    return hr;
}

namespace {

// Supplies the defaults for fixed sample size and temporal compression when a type does not state
// them. For types other than audio, being in the video format table is what counts as
// uncompressed.
bool IsUncompressed(REFGUID major, REFGUID subtype)
{
    if (IsEqualGUID(major, MFMediaType_Audio))
        return IsEqualGUID(subtype, MFAudioFormat_PCM) || IsEqualGUID(subtype, MFAudioFormat_Float);
    return FindVideoFormat(subtype) != nullptr;
}

GUID ChooseFormat(IMFMediaType* type, REFGUID major, REFGUID subtype)
{
    GUID stored{};
    // The stored type is used if it is one of the layouts this code can write; any other value
    // falls through to the choice by major type and subtype.
    if (SUCCEEDED(type->GetGUID(MF_MT_AM_FORMAT_TYPE, &stored))) {
        for (const GUID& known : {FORMAT_VideoInfo, FORMAT_VideoInfo2, FORMAT_MPEGVideo, FORMAT_MPEG2Video,
                                  FORMAT_WaveFormatEx, FORMAT_None})
            if (IsEqualGUID(stored, known))
                return stored;
    }
    if (IsEqualGUID(major, MFMediaType_Audio))
        return FORMAT_WaveFormatEx;
    if (IsEqualGUID(subtype, MFVideoFormat_MPG1))
        return FORMAT_MPEGVideo;
    if (IsEqualGUID(subtype, MFVideoFormat_MPEG2) || IsEqualGUID(subtype, MFVideoFormat_H264))
        return FORMAT_MPEG2Video;
    // Also the fallback for major types that are neither audio nor video; BuildVideoBlock then
    // refuses them unless they have a frame size.
    return FORMAT_VideoInfo;
}

std::vector<UINT8> BlobOf(IMFMediaType* type, REFGUID key)
{
    std::vector<UINT8> bytes;
    UINT32 size = 0;
    // Missing, empty and unreadable blobs all come back as an empty vector, so callers just check
    // the size.
    if (SUCCEEDED(type->GetBlobSize(key, &size)) && size) {
        bytes.resize(size);
        if (FAILED(type->GetBlob(key, bytes.data(), size, &size)))
            bytes.clear();
    }
    return bytes;
}

// The video format block of formatType; MF_E_INVALIDMEDIATYPE without a frame size.
HRESULT BuildVideoBlock(IMFMediaType* type, REFGUID subtype, REFGUID formatType, ULONG sampleSize,
                        std::vector<BYTE>& out)
{
    UINT32 width = 0;
    UINT32 height = 0;
    if (FAILED(MFGetAttributeSize(type, MF_MT_FRAME_SIZE, &width, &height)) || width == 0 || height == 0 ||
        width > static_cast<UINT32>(kMaxDimension) || height > static_cast<UINT32>(kMaxDimension))
        return MF_E_INVALIDMEDIATYPE;
    const VideoFormatInfo* format = FindVideoFormat(subtype);
    // The larger header is filled for every video layout; the layouts with the smaller one copy
    // the shared fields from it further down.
    VIDEOINFOHEADER2 h{};
    std::vector<UINT8> aperture = BlobOf(type, MF_MT_MINIMUM_DISPLAY_APERTURE);
    // A blob too short for an area is ignored, and the source rectangle stays empty, meaning the
    // whole frame.
    if (aperture.size() >= sizeof(MFVideoArea)) {
        MFVideoArea area;
        std::memcpy(&area, aperture.data(), sizeof area);
        // With this limit the sums below stay small: at most 32767 + 65536 = 98303.
        if (area.Area.cx < 0 || area.Area.cx > kMaxDimension || area.Area.cy < 0 || area.Area.cy > kMaxDimension) {
            LOG4CXX_WARN(g_amConvertLog, "MFCreateAMMediaTypeFromMFMediaType(): display aperture of " << area.Area.cx << "x"
                                                                                              << area.Area.cy
                                                                                              << " is out of range");
            return MF_E_INVALIDMEDIATYPE;
        }
        // Takes the whole-number part of the offsets; a rectangle has no place for fractions.
        h.rcSource = RECT{area.OffsetX.value, area.OffsetY.value, area.OffsetX.value + area.Area.cx,
                          area.OffsetY.value + area.Area.cy};
        h.rcTarget = h.rcSource;
    }
    h.dwBitRate = MFGetAttributeUINT32(type, MF_MT_AVG_BITRATE, 0);
    h.dwBitErrorRate = MFGetAttributeUINT32(type, MF_MT_AVG_BIT_ERROR_RATE, 0);
    UINT32 rateN = 0;
    UINT32 rateD = 0;
    // A rate with a zero on either side is treated as missing, which leaves the frame time at 0.
    if (SUCCEEDED(MFGetAttributeRatio(type, MF_MT_FRAME_RATE, &rateN, &rateD)) && rateN && rateD)
        h.AvgTimePerFrame = static_cast<REFERENCE_TIME>(FrameRateToTime(rateN, rateD));
    UINT32 stride = 0;
    const bool hasStride = SUCCEEDED(type->GetUINT32(MF_MT_DEFAULT_STRIDE, &stride));
    // The sign of the stride gives the row order, and a type without a stride counts as top-down.
    const bool topDown = !hasStride || static_cast<INT32>(stride) > 0;
    BITMAPINFOHEADER& bmi = h.bmiHeader;
    bmi.biSize = sizeof(BITMAPINFOHEADER);
    bmi.biWidth = static_cast<LONG>(width);
    // A top-down RGB image needs a negative height: 640 x 480 with a stride of 2560 gets -480,
    // with -2560 it gets 480. Other formats keep a positive height.
    bmi.biHeight = format && format->rgb && topDown ? -static_cast<LONG>(height) : static_cast<LONG>(height);
    bmi.biPlanes = 1;
    bmi.biBitCount = format ? static_cast<WORD>(format->bitsPerPixel) : 0;
    const bool bitfields = IsEqualGUID(subtype, MFVideoFormat_RGB565);
    // For subtypes built from a FOURCC, the first field of the GUID is that code, which is what
    // biCompression holds for formats other than RGB.
    bmi.biCompression = format && format->rgb ? (bitfields ? BI_BITFIELDS_CODE : BI_RGB_CODE) : subtype.Data1;
    // A stated sample size wins over the computed one. The image size stays 0 if the format is
    // unknown or its size cannot be computed.
    if (sampleSize)
        bmi.biSizeImage = sampleSize;
    else if (format)
        bmi.biSizeImage = FormatImageSize(*format, width, height).value_or(0);
    h.dwInterlaceFlags = InterlaceFlagsOf(MFGetAttributeUINT32(type, MF_MT_INTERLACE_MODE, 0));
    UINT32 parN = 1;
    UINT32 parD = 1;
    // A missing or zero ratio means square pixels.
    if (FAILED(MFGetAttributeRatio(type, MF_MT_PIXEL_ASPECT_RATIO, &parN, &parD)) || !parN || !parD)
        parN = parD = 1;
    // The reverse of the step in SetVideoAttributes: 720 x 576 with 16:15 pixels gives 11520 to
    // 8640, or 4:3.
    UINT64 picX = static_cast<UINT64>(width) * parN;
    UINT64 picY = static_cast<UINT64>(height) * parD;
    ReduceRatio(picX, picY);
    h.dwPictAspectRatioX = static_cast<DWORD>(picX);
    h.dwPictAspectRatioY = static_cast<DWORD>(picY);
    const DWORD masks[3] = {0xF800, 0x07E0, 0x001F};
    auto append = [&](const void* data, size_t size) {
        const auto* bytes = static_cast<const BYTE*>(data);
        out.insert(out.end(), bytes, bytes + size);
    };
    const std::vector<UINT8> sequence = BlobOf(type, MF_MT_MPEG_SEQUENCE_HEADER);
    if (IsEqualGUID(formatType, FORMAT_VideoInfo) || IsEqualGUID(formatType, FORMAT_MPEGVideo)) {
        VIDEOINFOHEADER v{};
        v.rcSource = h.rcSource;
        v.rcTarget = h.rcTarget;
        v.dwBitRate = h.dwBitRate;
        v.dwBitErrorRate = h.dwBitErrorRate;
        v.AvgTimePerFrame = h.AvgTimePerFrame;
        v.bmiHeader = h.bmiHeader;
        append(&v, sizeof v);
        if (IsEqualGUID(formatType, FORMAT_MPEGVideo)) {
            // The tail is start time code, length, then the sequence bytes, the order in which
            // ReadVideoBlock finds them. It is appended piece by piece because the structure's
            // trailing array has no fixed length.
            const DWORD start = MFGetAttributeUINT32(type, MF_MT_MPEG_START_TIME_CODE, 0);
            const DWORD bytes = static_cast<DWORD>(sequence.size());
            append(&start, 4);
            append(&bytes, 4);
            append(sequence.data(), sequence.size());
        } else if (bitfields) {
            // With BI_BITFIELDS the red, green and blue masks must directly follow the bitmap
            // header, which is the last member of the video header.
            append(masks, sizeof masks);
        }
    } else {
        append(&h, sizeof h);
        if (IsEqualGUID(formatType, FORMAT_MPEG2Video)) {
            // The order must match the members between the header and the sequence bytes in
            // MPEG2VIDEOINFO, since the array is copied as raw bytes.
            const DWORD fields[5] = {MFGetAttributeUINT32(type, MF_MT_MPEG_START_TIME_CODE, 0),
                                     static_cast<DWORD>(sequence.size()),
                                     MFGetAttributeUINT32(type, MF_MT_MPEG2_PROFILE, 0),
                                     MFGetAttributeUINT32(type, MF_MT_MPEG2_LEVEL, 0),
                                     MFGetAttributeUINT32(type, MF_MT_MPEG2_FLAGS, 0)};
            append(fields, sizeof fields);
            append(sequence.data(), sequence.size());
        } else if (bitfields) {
            append(masks, sizeof masks);
        }
    }
    return S_OK;
}

} // namespace

HRESULT MFCreateAMMediaTypeFromMFMediaType(IMFMediaType* type, GUID formatType, AM_MEDIA_TYPE** result)
{
    if (!type || !result)
        return E_POINTER;
    *result = nullptr;
    GUID major{};
    GUID subtype{};
    // A major type is required. A missing subtype is tolerated and stays GUID_NULL.
    if (FAILED(type->GetGUID(MF_MT_MAJOR_TYPE, &major)))
        return MF_E_INVALIDMEDIATYPE;
    type->GetGUID(MF_MT_SUBTYPE, &subtype);
    // GUID_NULL from the caller means that the layout is chosen from the type itself.
    if (IsEqualGUID(formatType, GUID_NULL))
        formatType = ChooseFormat(type, major, subtype);
    const bool known = IsEqualGUID(formatType, FORMAT_VideoInfo) || IsEqualGUID(formatType, FORMAT_VideoInfo2) ||
                       IsEqualGUID(formatType, FORMAT_MPEGVideo) || IsEqualGUID(formatType, FORMAT_MPEG2Video) ||
                       IsEqualGUID(formatType, FORMAT_WaveFormatEx) || IsEqualGUID(formatType, FORMAT_None);
    if (!known)
        return MF_E_UNSUPPORTED_REPRESENTATION;

    const bool uncompressed = IsUncompressed(major, subtype);
    UINT32 value = 0;
    // A stored attribute wins. Without one, uncompressed data counts as fixed-size and free of
    // temporal compression, and compressed data as the opposite.
    const BOOL fixed = SUCCEEDED(type->GetUINT32(MF_MT_FIXED_SIZE_SAMPLES, &value)) ? value != 0 : uncompressed;
    const BOOL temporal =
        SUCCEEDED(type->GetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, &value)) ? value == 0 : !uncompressed;
    ULONG sampleSize = 0;
    // Remembered separately so that a stored 0 is kept and not replaced by a derived size.
    const bool hasSampleSize = SUCCEEDED(type->GetUINT32(MF_MT_SAMPLE_SIZE, &value));
    if (hasSampleSize)
        sampleSize = value;

    std::vector<BYTE> block;
    if (IsEqualGUID(formatType, FORMAT_WaveFormatEx)) {
        WAVEFORMATEX* wave = nullptr;
        UINT32 size = 0;
        const HRESULT hr = MFCreateWaveFormatExFromMFMediaType(type, &wave, &size);
        if (FAILED(hr))
            return hr;
        block.assign(reinterpret_cast<BYTE*>(wave), reinterpret_cast<BYTE*>(wave) + size);
        // For uncompressed audio one block is the sample size: 16-bit stereo gives 4 bytes. It
        // must be read before wave is freed below.
        if (!hasSampleSize && uncompressed)
            sampleSize = wave->nBlockAlign;
        CoTaskMemFree(wave);
    } else if (!IsEqualGUID(formatType, FORMAT_None)) {
        const HRESULT hr = BuildVideoBlock(type, subtype, formatType, sampleSize, block);
        if (FAILED(hr))
            return hr;
        if (!hasSampleSize && uncompressed) {
            BITMAPINFOHEADER bmi;
            // The bitmap header lies further in when the block starts with the larger header, so
            // the offset depends on the layout.
            const size_t at = IsEqualGUID(formatType, FORMAT_VideoInfo) || IsEqualGUID(formatType, FORMAT_MPEGVideo)
                                  ? offsetof(VIDEOINFOHEADER, bmiHeader)
                                  : offsetof(VIDEOINFOHEADER2, bmiHeader);
            // Taken back from the finished block, so that the sample size and the image size in it
            // agree.
            std::memcpy(&bmi, block.data() + at, sizeof bmi);
            sampleSize = bmi.biSizeImage;
        }
    }

    AM_MEDIA_TYPE* out = CreateMediaType(nullptr);
    if (!out)
        return E_OUTOFMEMORY;
    out->majortype = major;
    out->subtype = AmSubtypeFromMf(subtype);
    out->bFixedSizeSamples = fixed;
    out->bTemporalCompression = temporal;
    out->lSampleSize = sampleSize;
    out->formattype = formatType;
    // FORMAT_None leaves the block empty, and then no format memory is allocated.
    if (!block.empty()) {
        // Task memory, because DeleteMediaType releases the format block with CoTaskMemFree.
        out->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(block.size()));
        if (!out->pbFormat) {
            DeleteMediaType(out);
            return E_OUTOFMEMORY;
        }
        std::memcpy(out->pbFormat, block.data(), block.size());
        // Set after the allocation has succeeded, so the failure path above does not hand
        // DeleteMediaType a size without a block.
        out->cbFormat = static_cast<ULONG>(block.size());
    }
    *result = out;
    return S_OK;
}
