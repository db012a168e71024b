// Seeds of mf_type_convert_fuzz: the format blocks the conversion itself
// writes for video types of each subtype (with a display aperture, interlace,
// an MPEG sequence header) in every block kind, and the wave formats it
// writes for PCM, float and AAC, each behind the target's two selector bytes.

#include "platform/com/comptr.h"
#include "platform/com/memory.h"
#include "platform/mf/mfapi.h"
#include "testing/fuzz_seeds.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

using Vorlane::Testing::WriteSeed;

// The target's selectors: bit 0 audio, then the block kind; the subtype.
const GUID kFormats[] = {FORMAT_VideoInfo, FORMAT_VideoInfo2, FORMAT_MPEGVideo, FORMAT_MPEG2Video,
                         FORMAT_WaveFormatEx};
// The position is what a seed stores, so the order has to match the subtype table of the fuzz
// target. Positions 4 and 7 are the audio subtypes, which main relies on.
const GUID kSubtypes[] = {MFVideoFormat_RGB32, MFVideoFormat_RGB565, MFVideoFormat_NV12, MFVideoFormat_H264,
                          MFAudioFormat_PCM,   MFVideoFormat_P010,   MFVideoFormat_MJPG, MFAudioFormat_AAC};

// Packs the selectors the way the target unpacks them. Audio with format 4 gives 1 | (4 << 1) = 9,
// from which the target reads bit 0 as audio and 9 >> 1 = 4 as the format. Subtypes stay below 8,
// so bit 3 of the second byte, the target's temporal flag, is clear in these seeds.
std::vector<BYTE> Seed(bool audio, int format, int subtype, const BYTE* block, ULONG size)
{
    std::vector<BYTE> bytes(2 + size);
    bytes[0] = static_cast<BYTE>((audio ? 1 : 0) | (format << 1));
    bytes[1] = static_cast<BYTE>(subtype);
    // With no format block the pointer may be null, which memcpy must not get even for zero bytes.
    if (size)
        std::memcpy(bytes.data() + 2, block, size);
    return bytes;
}

// Without extras the type has just its subtype, size and rate, so the conversion also gets to
// write blocks for a type that lacks the optional attributes.
CComPtr<IMFMediaType> VideoType(REFGUID subtype, bool extras)
{
    CComPtr<IMFMediaType> type;
    MFCreateMediaType(&type);
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    type->SetGUID(MF_MT_SUBTYPE, subtype);
    MFSetAttributeSize(type, MF_MT_FRAME_SIZE, 64, 48);
    MFSetAttributeRatio(type, MF_MT_FRAME_RATE, 30000, 1001);
    if (!extras)
        return type;
    MFSetAttributeRatio(type, MF_MT_PIXEL_ASPECT_RATIO, 16, 15);
    type->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_FieldInterleavedUpperFirst);
    type->SetUINT32(MF_MT_AVG_BITRATE, 1000000);
    // Centred in the 64x48 frame: 4 + 56 + 4 = 64 across and 2 + 44 + 2 = 48 down. The braces zero
    // the fractions of the offsets.
    MFVideoArea area{};
    area.OffsetX.value = 4;
    area.OffsetY.value = 2;
    area.Area.cx = 56;
    area.Area.cy = 44;
    type->SetBlob(MF_MT_MINIMUM_DISPLAY_APERTURE, reinterpret_cast<const UINT8*>(&area), sizeof area);
    const BYTE sequence[] = {0, 0, 1, 0xB3, 0x04, 0x00, 0x30, 0x13, 0xFF, 0xFF, 0xE0, 0x18};
    type->SetBlob(MF_MT_MPEG_SEQUENCE_HEADER, sequence, sizeof sequence);
    type->SetUINT32(MF_MT_MPEG2_PROFILE, 100);
    type->SetUINT32(MF_MT_MPEG2_LEVEL, 41);
    return type;
}

CComPtr<IMFMediaType> AudioType(REFGUID subtype, UINT32 channels, UINT32 bits)
{
    CComPtr<IMFMediaType> type;
    MFCreateMediaType(&type);
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
    type->SetGUID(MF_MT_SUBTYPE, subtype);
    type->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, channels);
    type->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, 48000);
    type->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, bits);
    // Multiplied before dividing: 6 channels of 24 bits give 144 / 8 = 18 bytes a block, and so
    // 864000 bytes a second.
    type->SetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, channels * bits / 8);
    type->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, 48000 * channels * bits / 8);
    // The mask has six bits set, to suit the six channels main asks for; another count above two
    // would need a mask of its own.
    if (channels > 2)
        type->SetUINT32(MF_MT_AUDIO_CHANNEL_MASK, 0x3F);
    return type;
}

} // namespace

int main(int argc, char** argv)
{
    const auto folder = Vorlane::Testing::SeedFolder(argc, argv);
    if (folder.empty())
        return 2;
    int written = 0;
    bool ok = true;
    for (int subtype = 0; subtype < 8; ++subtype) {
        if (subtype == 4 || subtype == 7)
            continue; // audio
        // Stops before index 4, the wave format, which is left to the audio loop.
        for (int format = 0; format < 4; ++format) {
            for (const bool extras : {false, true}) {
                AM_MEDIA_TYPE* am = nullptr;
                // A pair the conversion refuses is no error here; it just gives no seed.
                if (FAILED(MFCreateAMMediaTypeFromMFMediaType(VideoType(kSubtypes[subtype], extras), kFormats[format],
                                                              &am)))
                    continue;
                // Seed copies the block, so am can be deleted right after. One counter numbers
                // video and audio seeds alike, and &= lets the loop go on after a failed write
                // while still remembering it.
                ok &= WriteSeed(folder, "video-" + std::to_string(written++),
                                Seed(false, format, subtype, am->pbFormat, am->cbFormat));
                DeleteMediaType(am);
            }
        }
    }
    struct Audio {
        int subtype;
        UINT32 channels, bits;
    };
    // The six-channel entry is the one that brings in the channel mask.
    for (const Audio& audio : {Audio{4, 2, 16}, Audio{4, 6, 24}, Audio{7, 2, 16}}) {
        WAVEFORMATEX* wave = nullptr;
        UINT32 size = 0;
        if (FAILED(MFCreateWaveFormatExFromMFMediaType(AudioType(kSubtypes[audio.subtype], audio.channels, audio.bits),
                                                       &wave, &size)))
            continue;
        ok &= WriteSeed(folder, "audio-" + std::to_string(written++),
                        Seed(true, 4, audio.subtype, reinterpret_cast<const BYTE*>(wave), size));
        CoTaskMemFree(wave);
    }
    // Refused conversions are skipped silently, so the count makes the run fail when too few got
    // through. At most 6 * 4 * 2 = 48 video and 3 audio seeds are written.
    return ok && written > 10 ? 0 : 1;
}
