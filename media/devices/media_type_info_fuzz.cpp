// libFuzzer target for the media-type information tables: bytes as a
// DirectShow media type with its format block (media_type_fuzz_input.h),
// through CQvxMediaInfoDS, GetVideoFormatInfo and the conversion into
// CQvxMediaInfoMF. Answers keep to their kinds, a block shorter than its
// header is never read, and both objects agree on the kind.

#include "media/devices/ds_utils.h"
#include "media/devices/media_type_fuzz_input.h"

#include "platform/mmtypes/video_info.h"

#include <cstdlib>
#include <vector>

namespace {

void Check(bool holds)
{
    if (!holds)
        std::abort();
}

struct Answers {
    HRESULT kind = E_FAIL;
    bool video = false;
    HRESULT size = E_FAIL;
    UINT32 width = 0, height = 0;
    HRESULT channels = E_FAIL;
};

// Asks every operation; the results that the checks compare.
Answers AskAll(IQvxMediaTypeInfo* info)
{
    Answers a;
    a.kind = info->GetIsVideo(&a.video);
    bool compressed = false;
    info->IsCompressed(&compressed);
    a.size = info->GetFrameSize(&a.width, &a.height);
    int code = 0;
    const HRESULT videoFormat = info->GetVideoFormat(&code);
    UINT32 n = 0, d = 0, value = 0;
    const HRESULT rate = info->GetFrameRate(&n, &d);
    const HRESULT bits = info->GetBitsPerSample(&value);
    const HRESULT bytes = info->GetAvgBytesPerSecond(&value);
    const HRESULT samples = info->GetSamplesPerSecond(&value);
    a.channels = info->GetChannels(&value);
    const HRESULT audioFormat = info->GetAudioFormat(&code);
    const std::vector<HRESULT> videoOnly{a.size, videoFormat, rate};
    const std::vector<HRESULT> audioOnly{bits, bytes, samples, a.channels, audioFormat};
    if (FAILED(a.kind)) {
        for (HRESULT hr : videoOnly)
            Check(hr == a.kind);
        for (HRESULT hr : audioOnly)
            Check(hr == a.kind);
    } else {
        for (HRESULT hr : a.video ? audioOnly : videoOnly)
            Check(hr == E_UNEXPECTED);
    }
    CMediaType ds;
    info->GetMediaType(&ds);
    CComPtr<IMFMediaType> mf;
    info->GetMFMediaType(&mf);
    return a;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    AM_MEDIA_TYPE raw{};
    raw.majortype = MediaTypeFuzz::TakeGuid(data, size, MediaTypeFuzz::Majors());
    raw.subtype = MediaTypeFuzz::TakeGuid(data, size, MediaTypeFuzz::Subtypes());
    raw.formattype = MediaTypeFuzz::TakeGuid(data, size, MediaTypeFuzz::Formats());
    if (size > 0) {
        raw.bFixedSizeSamples = *data & 1;
        raw.bTemporalCompression = (*data >> 1) & 1;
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

    LONG width = 0, height = 0;
    REFERENCE_TIME perFrame = 0;
    const bool videoInfo = DunveyDsUtils::GetVideoFormatInfo(type, &width, &height, &perFrame);
    const bool fullVideoInfo =
        (IsEqualGUID(type.formattype, FORMAT_VideoInfo) && type.cbFormat >= sizeof(VIDEOINFOHEADER)) ||
        (IsEqualGUID(type.formattype, FORMAT_VideoInfo2) && type.cbFormat >= sizeof(VIDEOINFOHEADER2));
    Check(videoInfo == fullVideoInfo);

    auto* ds = new CQvxMediaInfoDS(type);
    const Answers dsAnswers = AskAll(ds);
    ds->Release();
    if (SUCCEEDED(dsAnswers.kind) && dsAnswers.video) {
        Check(SUCCEEDED(dsAnswers.size) == videoInfo);
        if (videoInfo)
            Check(dsAnswers.width == static_cast<UINT32>(width) && dsAnswers.height == static_cast<UINT32>(height));
    }
    if (SUCCEEDED(dsAnswers.kind) && !dsAnswers.video && type.cbFormat < sizeof(WAVEFORMATEX))
        Check(dsAnswers.channels == E_UNEXPECTED);

    std::vector<CComPtr<IMFMediaType>> converted;
    if (!DunveyDsUtils::ConvertAmMediaTypes({type}, converted) || converted.size() != 1 || !converted[0])
        return 0;
    auto* mf = new CQvxMediaInfoMF(converted[0]);
    const Answers mfAnswers = AskAll(mf);
    mf->Release();
    Check(SUCCEEDED(mfAnswers.kind) == SUCCEEDED(dsAnswers.kind));
    if (SUCCEEDED(dsAnswers.kind))
        Check(mfAnswers.video == dsAnswers.video);
    return 0;
}
