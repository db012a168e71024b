/*
 * Answers the same questions about a Media Foundation or a DirectShow media type: its kind, frame
 * size, rates, audio layout and a numeric format code. The constructors keep a copy of the type
 * and load the format table for its kind. Getters for video or audio details go through
 * RequireKind before they look at the output pointer or read a value, so a type of neither kind
 * fails first and a type of the other kind gives E_UNEXPECTED. Converting the type and asking for
 * compression work without a kind. The last function is separate and fills in display names for
 * devices.
 */
#include "media/devices/media_type_info.h"

#include "media/devices/ds_utils.h"

#include "platform/mf/mfapi.h"
#include "platform/mmtypes/dshow_guids.h"
#include "platform/mmtypes/media_type.h"
#include "platform/mmtypes/mf_guids.h"

namespace {

// The fields take 2 + 2 + 4 + 4 + 2 + 2 + 2 bytes, cbSize included.
constexpr UINT32 kWaveFormatBytes = 18; // WAVEFORMATEX up to cbSize

} // namespace

// The codes are written out, so the order of entries does not matter, but the numbers do. They
// have gaps: 0 to 39, 41 to 49 and 52 to 59 make 57 entries.
const FormatTable& MfVideoFormatTable()
{
    static const FormatTable table{
        {MFVideoFormat_RGB8, 0},    {MFVideoFormat_RGB555, 1}, {MFVideoFormat_RGB565, 2},  {MFVideoFormat_RGB24, 3},
        {MFVideoFormat_RGB32, 4},   {MFVideoFormat_ARGB32, 5}, {MFVideoFormat_AI44, 6},    {MFVideoFormat_AYUV, 7},
        {MFVideoFormat_I420, 8},    {MFVideoFormat_IYUV, 9},   {MFVideoFormat_NV11, 10},   {MFVideoFormat_NV12, 11},
        {MFVideoFormat_UYVY, 12},   {MFVideoFormat_Y41P, 13},  {MFVideoFormat_Y41T, 14},   {MFVideoFormat_Y42T, 15},
        {MFVideoFormat_YUY2, 16},   {MFVideoFormat_YVU9, 17},  {MFVideoFormat_YV12, 18},   {MFVideoFormat_YVYU, 19},
        {MFVideoFormat_P010, 20},   {MFVideoFormat_P016, 21},  {MFVideoFormat_P210, 22},   {MFVideoFormat_P216, 23},
        {MFVideoFormat_v210, 24},   {MFVideoFormat_v216, 25},  {MFVideoFormat_v410, 26},   {MFVideoFormat_Y210, 27},
        {MFVideoFormat_Y216, 28},   {MFVideoFormat_Y410, 29},  {MFVideoFormat_Y416, 30},   {MFVideoFormat_DV25, 31},
        {MFVideoFormat_DV50, 32},   {MFVideoFormat_DVC, 33},   {MFVideoFormat_DVH1, 34},   {MFVideoFormat_DVHD, 35},
        {MFVideoFormat_DVSD, 36},   {MFVideoFormat_DVSL, 37},  {MFVideoFormat_H263, 38},   {MFVideoFormat_H264, 39},
        {MFVideoFormat_H264_ES, 41}, {MFVideoFormat_HEVC, 42}, {MFVideoFormat_HEVC_ES, 43}, {MFVideoFormat_M4S2, 44},
        {MFVideoFormat_MJPG, 45},   {MFVideoFormat_MP43, 46},  {MFVideoFormat_MP4S, 47},   {MFVideoFormat_MP4V, 48},
        {MFVideoFormat_MPEG2, 49},  {MFVideoFormat_MPG1, 52},  {MFVideoFormat_MSS1, 53},   {MFVideoFormat_MSS2, 54},
        {MFVideoFormat_WMV1, 55},   {MFVideoFormat_WMV2, 56},  {MFVideoFormat_WMV3, 57},   {MFVideoFormat_WVC1, 58},
        {MFVideoFormat_420O, 59}};
    return table;
}

// A format has the same code here as in the Media Foundation table, for example 16 for YUY2, so
// callers can compare codes across both kinds of type. The list is shorter: I420, code 8 there, is
// not found here.
const FormatTable& DsVideoFormatTable()
{
    static const FormatTable table{
        {MEDIASUBTYPE_RGB8, 0},  {MEDIASUBTYPE_RGB555, 1}, {MEDIASUBTYPE_RGB565, 2}, {MEDIASUBTYPE_RGB24, 3},
        {MEDIASUBTYPE_RGB32, 4}, {MEDIASUBTYPE_ARGB32, 5}, {MEDIASUBTYPE_AI44, 6},   {MEDIASUBTYPE_AYUV, 7},
        {MEDIASUBTYPE_IYUV, 9},  {MEDIASUBTYPE_NV11, 10},  {MEDIASUBTYPE_NV12, 11},  {MEDIASUBTYPE_UYVY, 12},
        {MEDIASUBTYPE_Y41P, 13}, {MEDIASUBTYPE_YUY2, 16},  {MEDIASUBTYPE_YVU9, 17},  {MEDIASUBTYPE_YV12, 18},
        {MEDIASUBTYPE_YVYU, 19}, {MEDIASUBTYPE_P010, 20},  {MEDIASUBTYPE_P016, 21},  {MEDIASUBTYPE_P210, 22},
        {MEDIASUBTYPE_P216, 23}, {MEDIASUBTYPE_Y210, 27},  {MEDIASUBTYPE_Y216, 28},  {MEDIASUBTYPE_DVSD, 36},
        {MEDIASUBTYPE_H264, 39}, {MEDIASUBTYPE_MJPG, 45}};
    return table;
}

// Audio codes are a numbering of their own. 12 is Float here and UYVY among the video formats, so
// a code means something only together with the kind.
const FormatTable& MfAudioFormatTable()
{
    static const FormatTable table{
        {MFAudioFormat_AAC, 1},         {MFAudioFormat_AMR_NB, 3},         {MFAudioFormat_AMR_WB, 4},
        {MFAudioFormat_AMR_WP, 5},      {MFAudioFormat_Dolby_AC3, 6},      {MFAudioFormat_Dolby_AC3_SPDIF, 7},
        {MFAudioFormat_Dolby_DDPlus, 8}, {MFAudioFormat_DRM, 9},           {MFAudioFormat_DTS, 10},
        {MFAudioFormat_Float, 12},      {MFAudioFormat_MP3, 13},           {MFAudioFormat_MPEG, 14},
        {MFAudioFormat_MSP1, 15},       {MFAudioFormat_PCM, 17},           {MFAudioFormat_WMASPDIF, 19},
        {MFAudioFormat_WMAudio_Lossless, 20}, {MFAudioFormat_WMAudioV8, 21}, {MFAudioFormat_WMAudioV9, 22}};
    return table;
}

// Uses the codes of the Media Foundation audio table for its seven subtypes. Others, such as AAC,
// have no code in a DirectShow type.
const FormatTable& DsAudioFormatTable()
{
    // The wave-format-tag subtypes, which both kinds of type share.
    static const FormatTable table{{MFAudioFormat_DRM, 9},       {MFAudioFormat_Float, 12},
                                   {MFAudioFormat_MP3, 13},      {MFAudioFormat_PCM, 17},
                                   {MFAudioFormat_WMAudio_Lossless, 20}, {MFAudioFormat_WMAudioV8, 21},
                                   {MFAudioFormat_WMAudioV9, 22}};
    return table;
}

// --- CQvxMediaInfoBase -------------------------------------------------------------

HRESULT CQvxMediaInfoBase::QueryInterface(REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    // Both interfaces give the same pointer, and the caller owes a Release for the reference added
    // here.
    if (IsEqualIID(iid, Com::IidOf<IQvxMediaTypeInfo>()) || IsEqualIID(iid, IID_IUnknown)) {
        *object = static_cast<IQvxMediaTypeInfo*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG CQvxMediaInfoBase::AddRef() { return ++m_refs; }

ULONG CQvxMediaInfoBase::Release()
{
    // The count is kept in a local because the members are gone after the delete. Objects must
    // therefore be created with new.
    const ULONG left = --m_refs;
    if (left == 0)
        delete this;
    return left;
}

HRESULT CQvxMediaInfoBase::RequireKind(bool video)
{
    // GetIsVideo is answered by the derived class. Its failure is passed on unchanged, so a caller
    // can tell a type without a kind from one of the wrong kind.
    bool isVideo = false;
    const HRESULT hr = GetIsVideo(&isVideo);
    if (FAILED(hr))
        return hr;
    return isVideo == video ? S_OK : E_UNEXPECTED;
}

HRESULT CQvxMediaInfoBase::Lookup(const FormatTable& table, const GUID& subtype, int* code)
{
    // The first match wins, and code is left untouched when nothing matches.
    for (const auto& [guid, value] : table)
        if (IsEqualGUID(guid, subtype)) {
            *code = value;
            return S_OK;
        }
    return E_FAIL;
}

// --- CQvxMediaInfoMF ----------------------------------------------------------------

CQvxMediaInfoMF::CQvxMediaInfoMF(IMFMediaType* type)
{
    // The attributes are copied, so later changes to the caller's type do not show here. With a
    // null type or a failed copy m_pMt stays null, and the getters then give E_FAIL.
    CComPtr<IMFMediaType> own;
    if (type && SUCCEEDED(MFCreateMediaType(&own)) && SUCCEEDED(type->CopyAllItems(own)))
        m_pMt = own;
    // This has to follow the assignment of m_pMt, which GetIsVideo reads. The table of the other
    // kind stays empty, and both do for a type without a kind.
    bool video = false;
    if (GetIsVideo(&video) == S_OK) {
        if (video)
            m_videoTable = MfVideoFormatTable();
        else
            m_audioTable = MfAudioFormatTable();
    }
}

HRESULT CQvxMediaInfoMF::GetIsVideo(bool* video)
{
    if (!m_pMt)
        return E_FAIL;
    if (!video)
        return E_POINTER;
    GUID major{};
    // A type that has no major type attribute returns the error of GetGUID itself.
    const HRESULT hr = m_pMt->GetGUID(MF_MT_MAJOR_TYPE, &major);
    if (FAILED(hr))
        return hr;
    if (IsEqualGUID(major, MFMediaType_Video))
        *video = true;
    else if (IsEqualGUID(major, MFMediaType_Audio))
        *video = false;
    else
        return E_FAIL;
    return S_OK;
}

HRESULT CQvxMediaInfoMF::GetMediaType(CMediaType* out)
{
    if (!m_pMt)
        return E_FAIL;
    if (!out)
        return E_POINTER;
    AM_MEDIA_TYPE* type = nullptr;
    // GUID_NULL leaves the choice of format block to Media Foundation. The structure and its block
    // are allocated for the caller, so DeleteMediaType must run after Set has copied them, whether
    // or not Set succeeded.
    HRESULT hr = MFCreateAMMediaTypeFromMFMediaType(m_pMt, GUID_NULL, &type);
    if (FAILED(hr))
        return hr;
    hr = out->Set(*type);
    DeleteMediaType(type);
    return hr;
}

HRESULT CQvxMediaInfoMF::GetMFMediaType(IMFMediaType** out)
{
    if (!m_pMt)
        return E_FAIL;
    if (!out)
        return E_POINTER;
    // The caller receives a separate copy and may change it without affecting this object. Detach
    // hands over the reference, which the caller must release.
    CComPtr<IMFMediaType> copy;
    HRESULT hr = MFCreateMediaType(&copy);
    if (SUCCEEDED(hr))
        hr = m_pMt->CopyAllItems(copy);
    if (FAILED(hr))
        return hr;
    *out = copy.Detach();
    return S_OK;
}

HRESULT CQvxMediaInfoMF::IsCompressed(bool* compressed)
{
    if (!m_pMt)
        return E_FAIL;
    if (!compressed)
        return E_POINTER;
    BOOL value = FALSE;
    const HRESULT hr = m_pMt->IsCompressedFormat(&value);
    if (SUCCEEDED(hr))
        *compressed = value != FALSE;
    return hr;
}

HRESULT CQvxMediaInfoMF::GetFrameSize(UINT32* width, UINT32* height)
{
    // Besides the kind this ensures that m_pMt is set, since GetIsVideo fails without it. The
    // reads below rely on that.
    HRESULT hr = RequireKind(true);
    if (FAILED(hr))
        return hr;
    if (!width || !height)
        return E_POINTER;
    return MFGetAttributeSize(m_pMt, MF_MT_FRAME_SIZE, width, height);
}

HRESULT CQvxMediaInfoMF::GetVideoFormat(int* code)
{
    HRESULT hr = RequireKind(true);
    if (FAILED(hr))
        return hr;
    if (!code)
        return E_POINTER;
    GUID subtype{};
    hr = m_pMt->GetGUID(MF_MT_SUBTYPE, &subtype);
    return FAILED(hr) ? hr : Lookup(m_videoTable, subtype, code);
}

HRESULT CQvxMediaInfoMF::GetFrameRate(UINT32* numerator, UINT32* denominator)
{
    HRESULT hr = RequireKind(true);
    if (FAILED(hr))
        return hr;
    if (!numerator || !denominator)
        return E_POINTER;
    // The ratio is passed on as stored, so 30000 over 1001 stays exact, while the DirectShow class
    // gives whole frames over 1.
    return MFGetAttributeRatio(m_pMt, MF_MT_FRAME_RATE, numerator, denominator);
}

HRESULT CQvxMediaInfoMF::AudioValue(REFGUID key, UINT32* value)
{
    // Shared by the four numeric audio getters, which differ only in the attribute key. An
    // attribute missing from the type comes back as the error of GetUINT32.
    HRESULT hr = RequireKind(false);
    if (FAILED(hr))
        return hr;
    if (!value)
        return E_POINTER;
    return m_pMt->GetUINT32(key, value);
}

HRESULT CQvxMediaInfoMF::GetBitsPerSample(UINT32* bits) { return AudioValue(MF_MT_AUDIO_BITS_PER_SAMPLE, bits); }
HRESULT CQvxMediaInfoMF::GetAvgBytesPerSecond(UINT32* bytes)
{
    return AudioValue(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, bytes);
}
HRESULT CQvxMediaInfoMF::GetSamplesPerSecond(UINT32* rate) { return AudioValue(MF_MT_AUDIO_SAMPLES_PER_SECOND, rate); }
HRESULT CQvxMediaInfoMF::GetChannels(UINT32* channels) { return AudioValue(MF_MT_AUDIO_NUM_CHANNELS, channels); }

HRESULT CQvxMediaInfoMF::GetAudioFormat(int* code)
{
    HRESULT hr = RequireKind(false);
    if (FAILED(hr))
        return hr;
    if (!code)
        return E_POINTER;
    GUID subtype{};
    hr = m_pMt->GetGUID(MF_MT_SUBTYPE, &subtype);
    return FAILED(hr) ? hr : Lookup(m_audioTable, subtype, code);
}

// --- CQvxMediaInfoDS ----------------------------------------------------------------

CQvxMediaInfoDS::CQvxMediaInfoDS(const CMediaType& type) : m_mt(type)
{
    // m_mt is already initialised when the body runs, so the kind can be asked here.
    bool video = false;
    if (GetIsVideo(&video) == S_OK) {
        if (video)
            m_videoTable = DsVideoFormatTable();
        else
            m_audioTable = DsAudioFormatTable();
    }
}

HRESULT CQvxMediaInfoDS::GetIsVideo(bool* video)
{
    if (!video)
        return E_POINTER;
    if (IsEqualGUID(m_mt.majortype, MEDIATYPE_Video))
        *video = true;
    else if (IsEqualGUID(m_mt.majortype, MEDIATYPE_Audio))
        *video = false;
    else
        return E_FAIL;
    return S_OK;
}

HRESULT CQvxMediaInfoDS::GetMediaType(CMediaType* out)
{
    if (!out)
        return E_POINTER;
    return out->Set(m_mt);
}

HRESULT CQvxMediaInfoDS::GetMFMediaType(IMFMediaType** out)
{
    if (!out)
        return E_POINTER;
    CComPtr<IMFMediaType> type;
    HRESULT hr = MFCreateMediaType(&type);
    // On failure the half-filled type is released by its smart pointer and out is not written.
    if (SUCCEEDED(hr))
        hr = MFInitMediaTypeFromAMMediaType(type, &m_mt);
    if (FAILED(hr))
        return hr;
    *out = type.Detach();
    return S_OK;
}

HRESULT CQvxMediaInfoDS::IsCompressed(bool* compressed)
{
    // The answer rests on the temporal compression flag alone, not on the subtype: an MJPG type
    // with the flag clear counts as uncompressed.
    if (!compressed)
        return E_POINTER;
    *compressed = m_mt.bTemporalCompression != FALSE;
    return S_OK;
}

HRESULT CQvxMediaInfoDS::GetFrameSize(UINT32* width, UINT32* height)
{
    HRESULT hr = RequireKind(true);
    if (FAILED(hr))
        return hr;
    if (!width || !height)
        return E_POINTER;
    // Locals take the values, so width and height keep their old contents when the format block
    // cannot be read.
    LONG w = 0, h = 0;
    if (!DunveyDsUtils::GetVideoFormatInfo(m_mt, &w, &h, nullptr))
        return E_UNEXPECTED;
    *width = static_cast<UINT32>(w);
    *height = static_cast<UINT32>(h);
    return S_OK;
}

HRESULT CQvxMediaInfoDS::GetVideoFormat(int* code)
{
    HRESULT hr = RequireKind(true);
    if (FAILED(hr))
        return hr;
    if (!code)
        return E_POINTER;
    return Lookup(m_videoTable, m_mt.subtype, code);
}

HRESULT CQvxMediaInfoDS::GetFrameRate(UINT32* numerator, UINT32* denominator)
{
    HRESULT hr = RequireKind(true);
    if (FAILED(hr))
        return hr;
    if (!numerator || !denominator)
        return E_POINTER;
    // The time is in units of 100 nanoseconds, so 10000000 is one second. The division drops the
    // fraction: 400000 gives 25, and 333667, about 29.97 frames a second, gives 29.
    REFERENCE_TIME perFrame = 0;
    // A time per frame of 0 (or less) gives no rate.
    if (!DunveyDsUtils::GetVideoFormatInfo(m_mt, nullptr, nullptr, &perFrame) || perFrame <= 0)
        return E_UNEXPECTED;
    *numerator = static_cast<UINT32>(10000000 / perFrame);
    *denominator = 1;
    return S_OK;
}

HRESULT CQvxMediaInfoDS::Wave(const WAVEFORMATEX** format)
{
    HRESULT hr = RequireKind(false);
    if (FAILED(hr))
        return hr;
    if (!format)
        return E_POINTER;
    // All three conditions must hold before the cast, or the fields would be read from a missing,
    // foreign or too short block. The resulting pointer leads into m_mt and is valid no longer
    // than this object's format block.
    if (!IsEqualGUID(m_mt.formattype, FORMAT_WaveFormatEx) || !m_mt.pbFormat || m_mt.cbFormat < kWaveFormatBytes)
        return E_UNEXPECTED;
    *format = reinterpret_cast<const WAVEFORMATEX*>(m_mt.pbFormat);
    return S_OK;
}

HRESULT CQvxMediaInfoDS::GetBitsPerSample(UINT32* bits)
{
    const WAVEFORMATEX* w = nullptr;
    HRESULT hr = Wave(&w);
    // The output pointer is tested after Wave, so a type of the wrong kind is reported even when
    // bits is null. The three getters below keep this order.
    if (SUCCEEDED(hr) && !bits)
        return E_POINTER;
    if (SUCCEEDED(hr))
        *bits = w->wBitsPerSample;
    return hr;
}

HRESULT CQvxMediaInfoDS::GetAvgBytesPerSecond(UINT32* bytes)
{
    const WAVEFORMATEX* w = nullptr;
    HRESULT hr = Wave(&w);
    if (SUCCEEDED(hr) && !bytes)
        return E_POINTER;
    if (SUCCEEDED(hr))
        *bytes = w->nAvgBytesPerSec;
    return hr;
}

HRESULT CQvxMediaInfoDS::GetSamplesPerSecond(UINT32* rate)
{
    const WAVEFORMATEX* w = nullptr;
    HRESULT hr = Wave(&w);
    if (SUCCEEDED(hr) && !rate)
        return E_POINTER;
    if (SUCCEEDED(hr))
        *rate = w->nSamplesPerSec;
    return hr;
}

HRESULT CQvxMediaInfoDS::GetChannels(UINT32* channels)
{
    const WAVEFORMATEX* w = nullptr;
    HRESULT hr = Wave(&w);
    if (SUCCEEDED(hr) && !channels)
        return E_POINTER;
    if (SUCCEEDED(hr))
        *channels = w->nChannels;
    return hr;
}

HRESULT CQvxMediaInfoDS::GetAudioFormat(int* code)
{
    // Wave is not used here because the subtype lies outside the format block; a type with a short
    // block still gets its code.
    HRESULT hr = RequireKind(false);
    if (FAILED(hr))
        return hr;
    if (!code)
        return E_POINTER;
    return Lookup(m_audioTable, m_mt.subtype, code);
}

// --- device naming -------------------------------------------------------------------

namespace DunveyDsUtils {

void AssignDisplayNames(DeviceVector& devices)
{
    for (CSystemDevice& device : devices) {
        if (device.m_strDisplayName.IsEmpty())
            device.m_strDisplayName =
                device.m_strDescription.IsEmpty() ? device.m_strFriendlyName : device.m_strDescription;
        // Trimming comes after the fallback, so it covers borrowed names as well as those already
        // set: "  USB Camera " becomes "USB Camera".
        device.m_strDisplayName.Trim();
    }
}

} // namespace DunveyDsUtils
