// Bytes as a media type from another module or a file: known or raw GUIDs, a
// format block of exactly cbFormat bytes, then copies, comparisons, every
// checked view, the bitmap and audio helpers and a connection of two test
// pins.

#include "platform/dshow/testing/dshow_testing.h"

#include <cstring>
#include <vector>

using namespace DShow::Testing;

namespace {

// A known GUID for a small selector, else 16 raw bytes from the input.
GUID TakeGuid(const uint8_t*& data, size_t& size, const GUID* known, size_t count)
{
    if (size == 0)
        return GUID_NULL;
    const uint8_t selector = *data++;
    --size;
    if (selector < count)
        return known[selector];
    GUID raw{};
    if (size >= sizeof(raw)) {
        std::memcpy(&raw, data, sizeof(raw));
        data += sizeof(raw);
        size -= sizeof(raw);
    }
    return raw;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const GUID majors[] = {GUID_NULL, MEDIATYPE_Video, MEDIATYPE_Audio, MEDIATYPE_Stream, MEDIATYPE_Interleaved};
    const GUID subtypes[] = {GUID_NULL, MEDIASUBTYPE_RGB32, MEDIASUBTYPE_RGB24, MEDIASUBTYPE_PCM, MEDIASUBTYPE_dvsd,
                             MEDIASUBTYPE_H264, MEDIASUBTYPE_IEEE_FLOAT};
    const GUID formats[] = {GUID_NULL,           FORMAT_None,        FORMAT_VideoInfo, FORMAT_VideoInfo2,
                            FORMAT_MPEGVideo,    FORMAT_MPEG2Video,  FORMAT_WaveFormatEx, FORMAT_DvInfo};
    AM_MEDIA_TYPE raw{};
    raw.majortype = TakeGuid(data, size, majors, std::size(majors));
    raw.subtype = TakeGuid(data, size, subtypes, std::size(subtypes));
    raw.formattype = TakeGuid(data, size, formats, std::size(formats));
    if (size > 0) {
        raw.bFixedSizeSamples = *data & 1;
        raw.bTemporalCompression = (*data >> 1) & 1;
        raw.lSampleSize = *data >> 2;
        ++data;
        --size;
    }
    // Exactly cbFormat bytes, so a read past the block shows.
    std::vector<BYTE> block(data, data + size);
    raw.cbFormat = static_cast<ULONG>(block.size());
    raw.pbFormat = block.empty() ? nullptr : block.data();

    CMediaType type;
    if (FAILED(type.Set(raw)))
        return 0;
    CMediaType copy(type);
    if (!(copy == type))
        __builtin_trap();
    CMediaType partial(&MEDIATYPE_Video);
    type.MatchesPartial(&partial);
    copy.MatchesPartial(&type);
    type.IsPartiallySpecified();

    if (const VIDEOINFOHEADER* video = type.VideoInfo())
        GetBitmapSize(&video->bmiHeader);
    if (const VIDEOINFOHEADER2* video = type.VideoInfo2())
        GetBitmapSize(&video->bmiHeader);
    type.Mpeg1VideoInfo();
    type.Mpeg2VideoInfo();
    type.DvInfo();
    if (const WAVEFORMATEX* wave = type.WaveFormat()) {
        CMediaType audio;
        if (SUCCEEDED(CreateAudioMediaType(wave, &audio, TRUE)) && !audio.WaveFormat())
            __builtin_trap();
    }

    // The type offered to a renderer and asked of a source.
    Held<PushSource> source;
    Held<CountingRenderer> renderer;
    renderer.Pin(0)->QueryAccept(&type);
    if (source.Pin(0)->Connect(renderer.Pin(0), &type) == S_OK) {
        source.Pin(0)->Disconnect();
        renderer.Pin(0)->Disconnect();
    }
    return 0;
}
