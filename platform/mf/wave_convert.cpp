// Media types from wave formats and back.

#include "platform/com/memory.h"
#include "platform/mf/mfapi.h"
#include "platform/mf/wave_format_ex.h"

#include <log4cxx/logger.h>

#include <cstring>
#include <vector>

namespace {

log4cxx::LoggerPtr g_waveConvertLog = log4cxx::Logger::getLogger("MediaFoundation.WaveConvert");

constexpr UINT32 kExtensibleExtra = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX); // 22

// For these two subtypes the reverse conversion can work out block alignment and byte rate itself,
// and each sample stands alone.
bool IsPcmOrFloat(REFGUID subtype)
{
    return IsEqualGUID(subtype, MFAudioFormat_PCM) || IsEqualGUID(subtype, MFAudioFormat_Float);
}

} // namespace

// Checks the whole format before touching the type, so a rejected one leaves the type as it was.
// After that the old attributes are deleted and new ones set one by one; the first failure stops
// the rest and is returned, leaving the type partly filled.
HRESULT MFInitMediaTypeFromWaveFormatEx(IMFMediaType* type, const WAVEFORMATEX* format, UINT32 size)
{
    if (!type || !format)
        return E_POINTER;
    if (size < sizeof(WAVEFORMATEX)) {
        LOG4CXX_WARN(g_waveConvertLog, "MFInitMediaTypeFromWaveFormatEx(): format of " << size << " bytes is too short");
        return E_INVALIDARG;
    }
    // Copied out, since the caller's bytes need not be aligned for the structure.
    WAVEFORMATEX head;
    std::memcpy(&head, format, sizeof head);
    // PCM carries nothing after the structure; its cbSize is not looked at.
    const UINT32 extra = head.wFormatTag == WAVE_FORMAT_PCM ? 0 : head.cbSize;
    // The sum is taken in 64 bits and must lie within size, because the blobs below are read
    // straight from the caller's memory. An extensible format must also declare at least the 22
    // bytes of its own extra fields.
    if (sizeof(WAVEFORMATEX) + static_cast<UINT64>(extra) > size ||
        (head.wFormatTag == WAVE_FORMAT_EXTENSIBLE && extra < kExtensibleExtra)) {
        LOG4CXX_WARN(g_waveConvertLog, "MFInitMediaTypeFromWaveFormatEx(): cbSize " << head.cbSize << " does not fit " << size
                                                                          << " bytes");
        return E_INVALIDARG;
    }
    const auto* bytes = reinterpret_cast<const UINT8*>(format);
    HRESULT hr = type->DeleteAllItems();
    // The tag gives the subtype except for extensible formats, whose tag only announces that
    // SubFormat holds it.
    GUID subtype = MmTypes::WaveTagGuid(head.wFormatTag);
    WAVEFORMATEXTENSIBLE ext{};
    if (head.wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
        std::memcpy(&ext, format, sizeof ext);
        subtype = ext.SubFormat;
    }
    // Does nothing once hr holds a failure, so the calls below need no checks of their own.
    auto set32 = [&](REFGUID key, UINT32 value) {
        if (SUCCEEDED(hr))
            hr = type->SetUINT32(key, value);
    };
    if (SUCCEEDED(hr))
        hr = type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
    if (SUCCEEDED(hr))
        hr = type->SetGUID(MF_MT_SUBTYPE, subtype);
    set32(MF_MT_AUDIO_NUM_CHANNELS, head.nChannels);
    set32(MF_MT_AUDIO_SAMPLES_PER_SECOND, head.nSamplesPerSec);
    set32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, head.nAvgBytesPerSec);
    set32(MF_MT_AUDIO_BLOCK_ALIGNMENT, head.nBlockAlign);
    // A zero depth is left out; the reverse conversion reads a missing one as 0 again.
    if (head.wBitsPerSample)
        set32(MF_MT_AUDIO_BITS_PER_SAMPLE, head.wBitsPerSample);
    set32(MF_MT_AUDIO_PREFER_WAVEFORMATEX, 1);
    if (IsPcmOrFloat(subtype))
        set32(MF_MT_ALL_SAMPLES_INDEPENDENT, 1);
    if (head.wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
        set32(MF_MT_AUDIO_VALID_BITS_PER_SAMPLE, ext.Samples.wValidBitsPerSample);
        set32(MF_MT_AUDIO_CHANNEL_MASK, ext.dwChannelMask);
        // Only what follows the 40-byte structure is user data: a cbSize of 30 leaves 8 bytes.
        if (extra > kExtensibleExtra && SUCCEEDED(hr))
            hr = type->SetBlob(MF_MT_USER_DATA, bytes + sizeof(WAVEFORMATEXTENSIBLE), extra - kExtensibleExtra);
    } else if (extra > 0) {
        if (SUCCEEDED(hr))
            hr = type->SetBlob(MF_MT_USER_DATA, bytes + sizeof(WAVEFORMATEX), extra);
        // The two WORDs lie at offsets 18 and 20, so 4 extra bytes are enough to read them. They
        // are also part of the blob just stored, and the reverse conversion gets them back from
        // there, not from these two attributes.
        if (head.wFormatTag == WAVE_FORMAT_MPEG_HEAAC && extra >= 4) {
            WORD payload = 0;
            WORD level = 0;
            std::memcpy(&payload, bytes + offsetof(HEAACWAVEINFO, wPayloadType), 2);
            std::memcpy(&level, bytes + offsetof(HEAACWAVEINFO, wAudioProfileLevelIndication), 2);
            set32(MF_MT_AAC_PAYLOAD_TYPE, payload);
            set32(MF_MT_AAC_AUDIO_PROFILE_LEVEL_INDICATION, level);
        }
    }
    return hr;
}

// Builds the structure in one CoTaskMemAlloc block that the caller frees with CoTaskMemFree. Major
// type, subtype, channel count and sample rate must be present; the other attributes have
// fallbacks. On failure the format is null and the size 0.
HRESULT MFCreateWaveFormatExFromMFMediaType(IMFMediaType* type, WAVEFORMATEX** format, UINT32* size, UINT32 flags)
{
    if (!type || !format)
        return E_POINTER;
    *format = nullptr;
    if (size)
        *size = 0;
    GUID major{};
    GUID subtype{};
    if (FAILED(type->GetGUID(MF_MT_MAJOR_TYPE, &major)) || !IsEqualGUID(major, MFMediaType_Audio) ||
        FAILED(type->GetGUID(MF_MT_SUBTYPE, &subtype)))
        return MF_E_INVALIDMEDIATYPE;
    UINT32 channels = 0;
    UINT32 rate = 0;
    // The channel count must fit the WORD nChannels; a larger one is refused, not cut off.
    if (FAILED(type->GetUINT32(MF_MT_AUDIO_NUM_CHANNELS, &channels)) ||
        FAILED(type->GetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, &rate)) || channels > 0xFFFF)
        return MF_E_INVALIDMEDIATYPE;
    const UINT32 bits = MFGetAttributeUINT32(type, MF_MT_AUDIO_BITS_PER_SAMPLE, 0);
    UINT32 align = MFGetAttributeUINT32(type, MF_MT_AUDIO_BLOCK_ALIGNMENT, 0);
    // Depth is rounded up to whole bytes: 6 channels of 20 bits make 6 * 3 = 18, and at 48000 Hz
    // the rate below becomes 864000.
    if (align == 0 && IsPcmOrFloat(subtype))
        align = channels * ((bits + 7) / 8);
    UINT32 bytesPerSecond = MFGetAttributeUINT32(type, MF_MT_AUDIO_AVG_BYTES_PER_SECOND, 0);
    if (bytesPerSecond == 0 && IsPcmOrFloat(subtype))
        bytesPerSecond = static_cast<UINT32>(static_cast<UINT64>(align) * rate);
    UINT32 validBits = 0;
    UINT32 mask = 0;
    const bool hasValid = SUCCEEDED(type->GetUINT32(MF_MT_AUDIO_VALID_BITS_PER_SAMPLE, &validBits));
    const bool hasMask = SUCCEEDED(type->GetUINT32(MF_MT_AUDIO_CHANNEL_MASK, &mask)) && mask != 0;
    // The plain structure has no room for a channel mask or a separate valid depth, so 24 valid
    // bits in 32, or a nonzero mask, call for the long form. An extensible stereo format with
    // neither comes back as a plain one unless the flag forces it.
    const bool extensible = (flags & MFWaveFormatExConvertFlag_ForceExtensible) || channels > 2 ||
                            (hasValid && validBits != bits) || hasMask;
    UINT32 userSize = 0;
    std::vector<UINT8> user;
    if (SUCCEEDED(type->GetBlobSize(MF_MT_USER_DATA, &userSize)) && userSize) {
        user.resize(userSize);
        if (FAILED(type->GetBlob(MF_MT_USER_DATA, user.data(), userSize, &userSize)))
            user.clear();
    }
    const UINT32 head = extensible ? sizeof(WAVEFORMATEXTENSIBLE) : sizeof(WAVEFORMATEX);
    // cbSize is 16 bits and counts everything after the 18-byte WAVEFORMATEX, so user data may
    // take 65535 bytes in the plain form and 65513 in the extensible one.
    if (user.size() > 0xFFFFu - (head - sizeof(WAVEFORMATEX)))
        return MF_E_INVALIDMEDIATYPE;
    const UINT32 total = head + static_cast<UINT32>(user.size());
    auto* block = static_cast<UINT8*>(CoTaskMemAlloc(total));
    if (!block)
        return E_OUTOFMEMORY;
    std::memset(block, 0, total);
    WAVEFORMATEXTENSIBLE ext{};
    // For subtypes derived from a wave tag, the tag sits in the low word of Data1.
    ext.Format.wFormatTag = extensible ? WAVE_FORMAT_EXTENSIBLE : static_cast<WORD>(subtype.Data1);
    ext.Format.nChannels = static_cast<WORD>(channels);
    ext.Format.nSamplesPerSec = rate;
    ext.Format.nAvgBytesPerSec = bytesPerSecond;
    ext.Format.nBlockAlign = static_cast<WORD>(align);
    ext.Format.wBitsPerSample = static_cast<WORD>(bits);
    ext.Format.cbSize = static_cast<WORD>(total - sizeof(WAVEFORMATEX));
    ext.Samples.wValidBitsPerSample = static_cast<WORD>(hasValid ? validBits : bits);
    ext.dwChannelMask = mask;
    ext.SubFormat = subtype;
    // Format is the first member, so copying 18 bytes yields the plain structure and 40 the whole
    // extensible one.
    std::memcpy(block, &ext, head);
    if (!user.empty())
        std::memcpy(block + head, user.data(), user.size());
    *format = reinterpret_cast<WAVEFORMATEX*>(block);
    if (size)
        *size = total;
    return S_OK;
}
