#pragma once
// The fuzz target's input: a wave format, the type builders' arguments and
// the items of an attribute store, read from bytes and written as seeds.
//
//   u16 n, n bytes of wave format
//   u16 width, u16 height, u16 rate numerator, u16 rate denominator,
//   u8 video subtype, u16 bytes per frame, u8 channels, u16 sample rate,
//   u8 audio subtype
//   items to the end: u8 key (an index below kKeys' size, else 16 bytes of
//   GUID follow), u16 variant type, the value (VT_UI4 4 bytes, VT_UI8 and
//   VT_R8 8, VT_CLSID 16, VT_LPWSTR u16 count and count UTF-16 units,
//   blobs u16 count and the bytes, others nothing)

#include "platform/mf/mfobjects.h"
#include "platform/mmtypes/mf_guids.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace Vorlane::MFUtils::FuzzInput {

inline const GUID kKeys[] = {
    MF_MT_MAJOR_TYPE,          MF_MT_SUBTYPE,         MF_MT_FRAME_SIZE,           MF_MT_FRAME_RATE,
    MF_MT_PIXEL_ASPECT_RATIO,  MF_MT_FRAME_RATE_RANGE_MAX, MF_MT_FRAME_RATE_RANGE_MIN, MF_MT_GEOMETRIC_APERTURE,
    MF_MT_MINIMUM_DISPLAY_APERTURE, MF_MT_PAN_SCAN_APERTURE, MF_MT_AUDIO_NUM_CHANNELS, MF_MT_USER_DATA,
    MF_MT_DEFAULT_STRIDE,      MF_LOW_LATENCY,
};
inline const GUID kVideoSubtypes[] = {MFVideoFormat_H264, MFVideoFormat_NV12, MFVideoFormat_YUY2, GUID_NULL};
inline const GUID kAudioSubtypes[] = {MFAudioFormat_AAC, MFAudioFormat_PCM, MFAudioFormat_Float, GUID_NULL};

struct Builders {
    std::uint16_t width = 0, height = 0, numerator = 0, denominator = 0;
    UINT8 videoSubtype = 0;
    std::uint16_t bytesPerFrame = 0;
    UINT8 channels = 0;
    std::uint16_t rate = 0;
    UINT8 audioSubtype = 0;
};

// Writing seeds.
class Writer {
public:
    void U8(UINT8 v) { bytes.push_back(v); }
    void U16(std::uint16_t v) { Raw(&v, 2); }
    void Raw(const void* data, size_t size)
    {
        const auto* p = static_cast<const std::uint8_t*>(data);
        bytes.insert(bytes.end(), p, p + size);
    }
    void Wave(const std::vector<std::uint8_t>& format)
    {
        U16(static_cast<std::uint16_t>(format.size()));
        bytes.insert(bytes.end(), format.begin(), format.end());
    }
    void Build(const Builders& b)
    {
        U16(b.width);
        U16(b.height);
        U16(b.numerator);
        U16(b.denominator);
        U8(b.videoSubtype);
        U16(b.bytesPerFrame);
        U8(b.channels);
        U16(b.rate);
        U8(b.audioSubtype);
    }
    // key: an index into kKeys, or 0xFF and the GUID.
    void Key(UINT8 index, const GUID* guid = nullptr)
    {
        U8(index);
        if (guid)
            Raw(guid, sizeof *guid);
    }
    void UInt32(UINT8 key, UINT32 v, const GUID* guid = nullptr) { Key(key, guid); U16(VT_UI4); Raw(&v, 4); }
    void UInt64(UINT8 key, UINT64 v, const GUID* guid = nullptr) { Key(key, guid); U16(VT_UI8); Raw(&v, 8); }
    void Double(UINT8 key, double v) { Key(key); U16(VT_R8); Raw(&v, 8); }
    void Guid(UINT8 key, const GUID& v) { Key(key); U16(VT_CLSID); Raw(&v, 16); }
    void Text(UINT8 key, const std::u16string& text)
    {
        Key(key);
        U16(VT_LPWSTR);
        U16(static_cast<std::uint16_t>(text.size()));
        Raw(text.data(), text.size() * 2);
    }
    void Blob(UINT8 key, const std::vector<std::uint8_t>& blob)
    {
        Key(key);
        U16(VT_VECTOR | VT_UI1);
        U16(static_cast<std::uint16_t>(blob.size()));
        bytes.insert(bytes.end(), blob.begin(), blob.end());
    }
    void Other(UINT8 key, std::uint16_t vt) { Key(key); U16(vt); }

    std::vector<std::uint8_t> bytes;
};

// Reading them.
class Reader {
public:
    Reader(const std::uint8_t* data, size_t size) : p(data), left(size) {}
    bool Take(void* out, size_t size)
    {
        if (size > left)
            return false;
        if (size == 0)
            return true;
        std::memcpy(out, p, size);
        p += size;
        left -= size;
        return true;
    }
    template <class T>
    T Get()
    {
        T v{};
        Take(&v, sizeof v);
        return v;
    }
    size_t Left() const { return left; }

private:
    const std::uint8_t* p;
    size_t left;
};

} // namespace Vorlane::MFUtils::FuzzInput
