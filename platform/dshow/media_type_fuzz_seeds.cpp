// Seeds of dshow_media_type_fuzz: media types as the target reads them (the
// major type, subtype and format selectors, a flags byte, the format block)
// for the blocks the media layers write: video info blocks of every kind from
// the Media Foundation conversion, wave formats from CreateAudioMediaType and
// a DV block.

#include "platform/com/memory.h"
#include "platform/dshow/media_type.h"
#include "platform/mf/mfapi.h"
#include "testing/fuzz_seeds.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

using Vorlane::Testing::WriteSeed;

// The target's selector values.
enum Major : BYTE { kVideo = 1, kAudio = 2, kStream = 3, kInterleaved = 4 };
// Each value is an index into the target's subtypes table, so the two must keep the same order: 5
// picks MEDIASUBTYPE_H264. 0 stands for GUID_NULL there.
enum Subtype : BYTE { kRgb32 = 1, kRgb24 = 2, kPcm = 3, kDvsd = 4, kH264 = 5, kFloat = 6 };
enum Format : BYTE { kNone = 1, kVideoInfo = 2, kVideoInfo2 = 3, kMpegVideo = 4, kMpeg2Video = 5, kWave = 6, kDv = 7 };

// Every selector passed here is below the size of its table, so the target takes one byte for each
// GUID and no raw GUID bytes follow. What comes after the flags byte becomes the format block, and
// its length becomes cbFormat.
std::vector<BYTE> Seed(BYTE major, BYTE subtype, BYTE format, BYTE flags, const void* block, std::size_t size)
{
    std::vector<BYTE> bytes(4 + size);
    bytes[0] = major;
    bytes[1] = subtype;
    bytes[2] = format;
    bytes[3] = flags;
    if (size)
        std::memcpy(bytes.data() + 4, block, size);
    return bytes;
}

// The block the conversion writes for a 64 x 48 video type of subtype.
std::vector<BYTE> VideoBlock(REFGUID subtype, REFGUID formatType)
{
    IMFMediaType* type = nullptr;
    std::vector<BYTE> block;
    // An empty block tells main to skip this seed.
    if (FAILED(MFCreateMediaType(&type)))
        return block;
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    type->SetGUID(MF_MT_SUBTYPE, subtype);
    MFSetAttributeSize(type, MF_MT_FRAME_SIZE, 64, 48);
    MFSetAttributeRatio(type, MF_MT_FRAME_RATE, 25, 1);
    const BYTE sequence[] = {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1E, 0, 0, 0, 1, 0x68, 0xCE, 0x3C, 0x80};
    if (IsEqualGUID(subtype, MFVideoFormat_H264))
        type->SetBlob(MF_MT_MPEG_SEQUENCE_HEADER, sequence, sizeof sequence);
    AM_MEDIA_TYPE* am = nullptr;
    if (SUCCEEDED(MFCreateAMMediaTypeFromMFMediaType(type, formatType, &am))) {
        // Copied out first, since DeleteMediaType frees the format block with the type.
        block.assign(am->pbFormat, am->pbFormat + am->cbFormat);
        DeleteMediaType(am);
    }
    type->Release();
    return block;
}

} // namespace

int main(int argc, char** argv)
{
    const auto folder = Vorlane::Testing::SeedFolder(argc, argv);
    if (folder.empty())
        return 2;
    bool ok = true;
    int written = 0;
    // Seeds are numbered in the order written, so a skipped block shifts the names of those after
    // it.
    auto write = [&](const std::vector<BYTE>& bytes) {
        ok &= WriteSeed(folder, "type-" + std::to_string(written++), bytes);
    };
    struct Video {
        const GUID* subtype;
        BYTE selector;
        const GUID* format;
        BYTE formatSelector;
    };
    // The target's table has no MPEG-1 subtype, so the last row borrows kH264; its format selector
    // still picks FORMAT_MPEGVideo.
    const Video videos[] = {{&MFVideoFormat_RGB32, kRgb32, &FORMAT_VideoInfo, kVideoInfo},
                            {&MFVideoFormat_RGB24, kRgb24, &FORMAT_VideoInfo, kVideoInfo},
                            {&MFVideoFormat_RGB32, kRgb32, &FORMAT_VideoInfo2, kVideoInfo2},
                            {&MFVideoFormat_H264, kH264, &FORMAT_MPEG2Video, kMpeg2Video},
                            {&MFVideoFormat_MPG1, kH264, &FORMAT_MPEGVideo, kMpegVideo}};
    for (const Video& video : videos) {
        const std::vector<BYTE> block = VideoBlock(*video.subtype, *video.format);
        // The flags byte is 0x11: bit 0 sets fixed size, bit 1 leaves temporal compression off,
        // and 0x11 >> 2 gives a sample size of 4.
        if (!block.empty())
            write(Seed(kVideo, video.selector, video.formatSelector, 0x01 | (4 << 2), block.data(), block.size()));
    }
    struct Audio {
        WORD tag;
        WORD channels, bits;
        BYTE selector;
    };
    for (const Audio& audio : {Audio{WAVE_FORMAT_PCM, 2, 16, kPcm}, Audio{WAVE_FORMAT_IEEE_FLOAT, 1, 32, kFloat}}) {
        WAVEFORMATEX wave{audio.tag, audio.channels, 44100, 0, 0, audio.bits, 0};
        // Stereo 16-bit gives 2 * 16 / 8 = 4 bytes a frame and 176400 bytes a second.
        wave.nBlockAlign = static_cast<WORD>(audio.channels * audio.bits / 8);
        wave.nAvgBytesPerSec = 44100 * wave.nBlockAlign;
        AM_MEDIA_TYPE am{};
        if (SUCCEEDED(CreateAudioMediaType(&wave, &am, TRUE))) {
            write(Seed(kAudio, audio.selector, kWave, 0x01, am.pbFormat, am.cbFormat));
            FreeMediaType(am);
        }
    }
    DVINFO dv{};
    dv.dwDVAAuxSrc = 0xD1C030CF;
    dv.dwDVVAuxSrc = 0xFF20FFFF;
    write(Seed(kInterleaved, kDvsd, kDv, 0x00, &dv, sizeof dv));
    // Flags 0x02 set temporal compression alone; without a block the target leaves pbFormat null.
    write(Seed(kStream, 0, kNone, 0x02, nullptr, 0));
    // A full run writes 9 seeds (5 video, 2 audio, DV, stream), so one skipped block is tolerated
    // but a failed write is not.
    return ok && written >= 8 ? 0 : 1;
}
