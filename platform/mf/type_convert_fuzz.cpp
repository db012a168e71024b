// Random filter-graph types and wave formats through the conversions both
// ways and through IsEqual.

#include "platform/com/comptr.h"
#include "platform/com/memory.h"
#include "platform/mf/mfapi.h"

#include <cstring>
#include <vector>

// Builds an AM_MEDIA_TYPE from the input: two selector bytes choose its major type, format kind
// and subtype, and the rest becomes the format block. The type is converted to a media type and
// back in several block kinds, and each result is converted once more and compared with the first.
// The same block is then tried as a wave format. Comparison results are not looked at; the calls
// only have to cope with the input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const GUID formats[] = {FORMAT_VideoInfo, FORMAT_VideoInfo2, FORMAT_MPEGVideo, FORMAT_MPEG2Video,
                            FORMAT_WaveFormatEx};
    const GUID subtypes[] = {MEDIASUBTYPE_RGB32, MEDIASUBTYPE_RGB565, MEDIASUBTYPE_NV12, MEDIASUBTYPE_H264,
                             MEDIASUBTYPE_PCM, MFVideoFormat_P010, MEDIASUBTYPE_MJPG, MFAudioFormat_AAC};
    std::vector<BYTE> block(data + 2, data + size); // exactly cbFormat bytes, so overreads show
    AM_MEDIA_TYPE am{};
    // A first byte of 5 gives audio (bit 0) and formats[2], FORMAT_MPEGVideo. A second byte of 11
    // gives subtypes[3], H264, and sets the temporal flag from bit 3.
    am.majortype = data[0] & 1 ? MEDIATYPE_Audio : MEDIATYPE_Video;
    am.formattype = formats[(data[0] >> 1) % 5];
    am.subtype = subtypes[data[1] % 8];
    am.bTemporalCompression = (data[1] >> 3) & 1;
    am.cbFormat = static_cast<ULONG>(block.size());
    // Only borrowed from the vector, so am must not go to DeleteMediaType, unlike back below.
    am.pbFormat = block.empty() ? nullptr : block.data();

    CComPtr<IMFMediaType> type;
    CComPtr<IMFMediaType> wave;
    MFCreateMediaType(&type);
    MFCreateMediaType(&wave);
    if (SUCCEEDED(MFInitMediaTypeFromAMMediaType(type, &am))) {
        for (const GUID& format : {GUID_NULL, FORMAT_VideoInfo, FORMAT_VideoInfo2, FORMAT_MPEG2Video,
                                   FORMAT_WaveFormatEx}) {
            AM_MEDIA_TYPE* back = nullptr;
            if (SUCCEEDED(MFCreateAMMediaTypeFromMFMediaType(type, format, &back))) {
                CComPtr<IMFMediaType> again;
                MFCreateMediaType(&again);
                MFInitMediaTypeFromAMMediaType(again, back);
                DWORD flags = 0;
                type->IsEqual(again, &flags);
                DeleteMediaType(back);
            }
        }
    }
    // The block may be shorter than a WAVEFORMATEX, so its real size goes along.
    if (!block.empty() &&
        SUCCEEDED(MFInitMediaTypeFromWaveFormatEx(wave, reinterpret_cast<const WAVEFORMATEX*>(block.data()),
                                                  static_cast<UINT32>(block.size())))) {
        WAVEFORMATEX* out = nullptr;
        UINT32 outSize = 0;
        if (SUCCEEDED(MFCreateWaveFormatExFromMFMediaType(wave, &out, &outSize)))
            CoTaskMemFree(out);
        DWORD flags = 0;
        wave->IsEqual(type, &flags);
    }
    return 0;
}
