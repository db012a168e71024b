// Seeds of media_type_info_fuzz: a Media Foundation type of every row of the
// video and audio format tables as the Media Foundation conversion writes it
// for DirectShow (VideoInfo, VideoInfo2, WaveFormatEx), DirectShow video and
// audio types of the DirectShow tables (one with a time per frame of 0), an
// MPEG-2 video block and an interleaved DV type; a few cut inside their
// format blocks.

#include "media/devices/media_type_fuzz_input.h"

#include "platform/mf/mfapi.h"
#include "platform/mmtypes/video_info.h"
#include "testing/fuzz_seeds.h"

#include <string>

namespace {

using Vorlane::Testing::WriteSeed;

std::string Converted(const GUID& major, const GUID& subtype, const GUID& format)
{
    CComPtr<IMFMediaType> type;
    if (FAILED(MFCreateMediaType(&type)))
        return {};
    type->SetGUID(MF_MT_MAJOR_TYPE, major);
    type->SetGUID(MF_MT_SUBTYPE, subtype);
    if (IsEqualGUID(major, MFMediaType_Video)) {
        MFSetAttributeSize(type, MF_MT_FRAME_SIZE, 640, 480);
        MFSetAttributeRatio(type, MF_MT_FRAME_RATE, 30, 1);
    } else {
        type->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, 2);
        type->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, 44100);
        type->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, 16);
        type->SetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, 4);
        type->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, 176400);
    }
    AM_MEDIA_TYPE* am = nullptr;
    if (FAILED(MFCreateAMMediaTypeFromMFMediaType(type, format, &am)) || !am)
        return {};
    const std::string bytes = MediaTypeFuzz::Encode(*am);
    DeleteMediaType(am);
    return bytes;
}

std::string DsVideo(const GUID& subtype, REFERENCE_TIME perFrame)
{
    VIDEOINFOHEADER info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = 320;
    info.bmiHeader.biHeight = 240;
    info.AvgTimePerFrame = perFrame;
    CMediaType type(&MEDIATYPE_Video);
    type.subtype = subtype;
    type.formattype = FORMAT_VideoInfo;
    type.SetFormat(reinterpret_cast<const BYTE*>(&info), sizeof info);
    return MediaTypeFuzz::Encode(type);
}

std::string DsAudio(const GUID& subtype)
{
    WAVEFORMATEX wave{static_cast<WORD>(subtype.Data1), 2, 48000, 192000, 4, 16, 0};
    CMediaType type(&MEDIATYPE_Audio);
    type.subtype = subtype;
    type.formattype = FORMAT_WaveFormatEx;
    type.SetFormat(reinterpret_cast<const BYTE*>(&wave), sizeof wave);
    return MediaTypeFuzz::Encode(type);
}

} // namespace

int main(int argc, char** argv)
{
    const auto folder = Vorlane::Testing::SeedFolder(argc, argv);
    if (folder.empty())
        return 2;
    bool ok = true;
    int written = 0;
    const auto write = [&](const std::string& name, const std::string& bytes) {
        if (bytes.empty())
            return;
        ok &= WriteSeed(folder, name, bytes);
        ++written;
    };
    for (const auto& [subtype, code] : MfVideoFormatTable()) {
        write("mf-video-" + std::to_string(code), Converted(MFMediaType_Video, subtype, FORMAT_VideoInfo));
        write("mf-video2-" + std::to_string(code), Converted(MFMediaType_Video, subtype, FORMAT_VideoInfo2));
    }
    for (const auto& [subtype, code] : MfAudioFormatTable())
        write("mf-audio-" + std::to_string(code), Converted(MFMediaType_Audio, subtype, FORMAT_WaveFormatEx));
    for (const auto& [subtype, code] : DsVideoFormatTable())
        write("ds-video-" + std::to_string(code), DsVideo(subtype, 333333));
    for (const auto& [subtype, code] : DsAudioFormatTable())
        write("ds-audio-" + std::to_string(code), DsAudio(subtype));
    write("ds-video-no-time-per-frame", DsVideo(MEDIASUBTYPE_YUY2, 0));

    MPEG2VIDEOINFO mpeg{};
    mpeg.hdr.bmiHeader.biWidth = 720;
    mpeg.hdr.bmiHeader.biHeight = 576;
    CMediaType mpegType(&MEDIATYPE_Video);
    mpegType.subtype = MEDIASUBTYPE_MPEG2_VIDEO;
    mpegType.formattype = FORMAT_MPEG2Video;
    mpegType.SetFormat(reinterpret_cast<const BYTE*>(&mpeg), sizeof mpeg);
    write("ds-mpeg2", MediaTypeFuzz::Encode(mpegType));
    CMediaType dv(&MEDIATYPE_Interleaved);
    dv.subtype = MEDIASUBTYPE_dvsd;
    dv.formattype = FORMAT_None;
    write("ds-interleaved-dv", MediaTypeFuzz::Encode(dv));

    // Format blocks cut short of their headers.
    for (const char* name : {"ds-video-16", "ds-audio-17", "mf-video2-16"})
        if (std::filesystem::exists(folder / name))
            ok &= Vorlane::Testing::WriteCutCopies(folder / name, {8, 40, 60});
    return ok && written > 0 ? 0 : 1;
}
