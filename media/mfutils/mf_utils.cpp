// Media types, subtype lists and samples.

#include "media/mfutils/mf_utils.h"

#include "foundation/util/version_utils.h"
#include "media/mfutils/dxgi_device_settings.h"
#include "platform/com/comptr.h"
#include "platform/mf/video/mftransform.h"

#include <log4cxx/logger.h>

#include <cstring>
#include <mutex>
#include <vector>

namespace Vorlane::MFUtils {
namespace {

log4cxx::LoggerPtr MfUtilsLog()
{
    static const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("Vorlane.MFUtils");
    return logger;
}

const GUID* const kUncompressedVideoSubtypes[] = {
    &MFVideoFormat_YUY2,   &MFVideoFormat_RGB24,  &MFVideoFormat_NV12, &MFVideoFormat_RGB32, &MFVideoFormat_ARGB32,
    &MFVideoFormat_AYUV,   &MFVideoFormat_I420,   &MFVideoFormat_IYUV, &MFVideoFormat_NV11,  &MFVideoFormat_RGB555,
    &MFVideoFormat_RGB565, &MFVideoFormat_RGB8,   &MFVideoFormat_UYVY, &MFVideoFormat_v410,  &MFVideoFormat_Y216,
    &MFVideoFormat_Y41P,   &MFVideoFormat_Y41T,   &MFVideoFormat_Y42T, &MFVideoFormat_YV12,  &MFVideoFormat_YVYU,
};

// The GPU video processor's input subtypes, made for one device manager.
// The lock covers a refresh and the lookup that follows it.
struct GpuSubtypes {
    std::mutex lock;
    std::vector<GUID> subtypes;
    // Only compared, never dereferenced, and no reference is held through it.
    IMFDXGIDeviceManager* madeFor = nullptr; // identity only
    // Tells a list never made from one made for the null manager, since madeFor is null in both
    // cases.
    bool valid = false;
};

GpuSubtypes& TheGpuSubtypes()
{
    static GpuSubtypes list;
    return list;
}

// Under the list's lock.
void RefreshGpuSubtypes(GpuSubtypes& list, IMFDXGIDeviceManager* manager)
{
    // A repeated question about the same manager, null included, costs only this comparison.
    if (list.valid && list.madeFor == manager)
        return;
    list.subtypes.clear();
    // Marked as made before any step that can fail. After a failure the list stays empty for this
    // manager, and the work is not repeated until another manager is asked about.
    list.valid = true;
    list.madeFor = manager;
    if (!IsWindowsVersionOrGreater(6, 2, 0))
        return;

    CComPtr<IMFDXGIDeviceManager> used = manager;
    // Without a manager, one for a default device is made just for this refresh. The list is still
    // filed under null, so the next call without a manager finds it.
    if (!used) {
        DXGIDeviceSettings settings;
        if (FAILED(settings.CreateDxgiDeviceManager(RECT{})) || settings.GetDXGIDeviceManager(&used) != S_OK) {
            LOG4CXX_WARN(MfUtilsLog(), "RefreshGpuSubtypes(): no device manager for the default device");
            return;
        }
    }
    MediaFoundation::RegisterVideoProcessor();
    CComPtr<IMFTransform> processor;
    HRESULT hr = processor.CoCreateInstance(CLSID_VideoProcessorMFT, nullptr, CLSCTX_INPROC_SERVER);
    if (FAILED(hr)) {
        LOG4CXX_WARN(MfUtilsLog(), "RefreshGpuSubtypes(): no video processor, 0x" << std::hex << hr);
        return;
    }
    // The processor gets its manager before it is asked for types, so that it can answer for that
    // device. A refusal is only logged, and the types it then offers are still collected.
    hr = processor->ProcessMessage(MFT_MESSAGE_SET_D3D_MANAGER, reinterpret_cast<ULONG_PTR>(used.p));
    if (FAILED(hr))
        LOG4CXX_WARN(MfUtilsLog(), "RefreshGpuSubtypes(): the processor refused the manager, 0x" << std::hex << hr);
    // The index runs until the processor reports a failure, which is how an enumeration of
    // available types ends.
    for (DWORD i = 0;; ++i) {
        CComPtr<IMFMediaType> type;
        if (FAILED(processor->GetInputAvailableType(0, i, &type)))
            break;
        const GUID subtype = GetSubtype(type);
        // GetSubtype answers GUID_NULL for a type without a subtype. Keeping that value here would
        // make every such type match in IsGpuProcessorInputSubtype.
        if (!IsEqualGUID(subtype, GUID_NULL))
            list.subtypes.push_back(subtype);
    }
}

// a - b without overflow: times wrap as 64-bit values do on the wire.
LONGLONG Difference(LONGLONG a, LONGLONG b)
{
    // Unsigned subtraction wraps where signed overflow would be undefined: the smallest LONGLONG
    // minus 1 gives the largest.
    return static_cast<LONGLONG>(static_cast<ULONGLONG>(a) - static_cast<ULONGLONG>(b));
}

// Stores made in *out, releasing what was there.
template <class T>
void Store(CComPtr<T>& made, T** out)
{
    // *out must be null or hold a reference the caller gives up; an uninitialised pointer would be
    // released as if it were an object. Callers come here only after every step succeeded, so a
    // failure leaves the old type in place.
    if (*out)
        (*out)->Release();
    *out = made.Detach();
}

} // namespace

// ---- Media types ----

HRESULT CreateVideoMediaType(UINT32 width, UINT32 height, UINT32 rateNumerator, UINT32 rateDenominator,
                             REFGUID subtype, IMFMediaType** type)
{
    if (!type)
        return E_INVALIDARG;
    // The type is built in a local pointer and each step runs only if the one before succeeded. On
    // failure the half-built type is released on return and *type is untouched.
    CComPtr<IMFMediaType> made;
    HRESULT hr = MFCreateMediaType(&made);
    if (SUCCEEDED(hr))
        hr = made->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    if (SUCCEEDED(hr))
        hr = made->SetGUID(MF_MT_SUBTYPE, subtype);
    if (SUCCEEDED(hr))
        hr = made->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);
    if (SUCCEEDED(hr))
        hr = MFSetAttributeSize(made, MF_MT_FRAME_SIZE, width, height);
    if (SUCCEEDED(hr))
        hr = MFSetAttributeRatio(made, MF_MT_FRAME_RATE, rateNumerator, rateDenominator);
    if (SUCCEEDED(hr))
        hr = MFSetAttributeRatio(made, MF_MT_PIXEL_ASPECT_RATIO, 1, 1);
    // Encoder settings that only H.264 output needs; other subtypes carry neither attribute.
    if (SUCCEEDED(hr) && IsEqualGUID(subtype, MFVideoFormat_H264)) {
        hr = made->SetUINT32(MF_MT_AVG_BITRATE, 0);
        if (SUCCEEDED(hr))
            hr = made->SetUINT32(MF_MT_MPEG2_PROFILE, 77); // Main
    }
    if (FAILED(hr))
        return hr;
    Store(made, type);
    return S_OK;
}

HRESULT CreateAudioMediaType(UINT32 bytesPerFrame, UINT32 channels, UINT32 samplesPerSecond, REFGUID subtype,
                             IMFMediaType** type)
{
    // No channels must be refused here, because the bits per sample are found by dividing by them.
    if (!type || channels == 0)
        return E_INVALIDARG;
    CComPtr<IMFMediaType> made;
    HRESULT hr = MFCreateMediaType(&made);
    if (SUCCEEDED(hr))
        hr = made->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
    if (SUCCEEDED(hr))
        hr = made->SetGUID(MF_MT_SUBTYPE, subtype);
    // The division comes first and drops any remainder: 4 bytes over 2 channels give 2 * 8 = 16
    // bits, and 3 bytes over 2 channels give 8.
    if (SUCCEEDED(hr))
        hr = made->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, bytesPerFrame / channels * 8);
    if (SUCCEEDED(hr))
        hr = made->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, samplesPerSecond);
    if (SUCCEEDED(hr))
        hr = made->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, channels);
    // The compressed format has no fixed relation between frames and bytes, so its rate is a
    // constant, 20000 bytes or 160 kbit per second.
    if (IsEqualGUID(subtype, MFAudioFormat_AAC)) {
        if (SUCCEEDED(hr))
            hr = made->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, 20000);
        if (SUCCEEDED(hr))
            hr = made->SetUINT32(MF_MT_FIXED_SIZE_SAMPLES, 0);
    } else {
        // One sample frame is the block, whatever the sample size.
        if (SUCCEEDED(hr))
            hr = made->SetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, bytesPerFrame);
        // For example, 4 bytes per frame at 44100 frames per second make 176400.
        if (SUCCEEDED(hr))
            hr = made->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, bytesPerFrame * samplesPerSecond);
    }
    if (FAILED(hr))
        return hr;
    Store(made, type);
    return S_OK;
}

HRESULT CreateMediaTypeFromWaveFormat(const WAVEFORMATEX* format, IMFMediaType** type)
{
    if (!format || !type)
        return E_POINTER;
    WORD tag = 0;
    WORD extra = 0;
    // The two fields are copied out bytewise, so the format may start at any address, such as
    // inside a packed header.
    std::memcpy(&tag, &format->wFormatTag, sizeof tag);
    std::memcpy(&extra, &format->cbSize, sizeof extra);
    // PCM counts as the bare structure even when its cbSize holds something else. Another tag with
    // cbSize 22 gives 18 + 22 = 40 bytes.
    const UINT32 size = sizeof(WAVEFORMATEX) + (tag == WAVE_FORMAT_PCM ? 0u : extra);
    CComPtr<IMFMediaType> made;
    HRESULT hr = MFCreateMediaType(&made);
    if (SUCCEEDED(hr))
        hr = MFInitMediaTypeFromWaveFormatEx(made, format, size);
    if (FAILED(hr))
        return hr;
    Store(made, type);
    return S_OK;
}

GUID GetSubtype(IMFMediaType* type)
{
    GUID subtype = GUID_NULL;
    // A failed read is answered with GUID_NULL explicitly, whatever the call left in the variable.
    if (!type || FAILED(type->GetGUID(MF_MT_SUBTYPE, &subtype)))
        return GUID_NULL;
    return subtype;
}

bool IsUncompressedVideoSubtype(IMFMediaType* type)
{
    if (!type)
        return false;
    // A type without a subtype is compared as GUID_NULL, which equals none of the listed formats.
    const GUID subtype = GetSubtype(type);
    for (const GUID* known : kUncompressedVideoSubtypes)
        if (IsEqualGUID(*known, subtype))
            return true;
    return false;
}

bool IsGpuProcessorInputSubtype(IMFMediaType* type, IMFDXGIDeviceManager* manager)
{
    GpuSubtypes& list = TheGpuSubtypes();
    // Held until the search is over: a call for another manager clears and refills the same
    // vector, which would invalidate the loop below.
    std::lock_guard<std::mutex> guard(list.lock);
    // Refreshed before the null check, so a call without a type still prepares the list for the
    // manager.
    RefreshGpuSubtypes(list, manager);
    if (!type)
        return false;
    const GUID subtype = GetSubtype(type);
    for (const GUID& known : list.subtypes)
        if (IsEqualGUID(known, subtype))
            return true;
    return false;
}

// ---- Samples ----

HRESULT CreateSampleFromData(bool fill, const BYTE* data, DWORD length, LONGLONG start, LONGLONG end,
                             IMFSample** sample, bool aligned)
{
    // Checked first, so reversed times give E_INVALIDARG even when a pointer is missing too.
    if (end < start)
        return E_INVALIDARG;
    if (!sample)
        return E_POINTER;
    // Null data is accepted for an empty sample; the copy below is skipped for length 0 and never
    // touches it.
    if (!data && length > 0)
        return E_POINTER;
    CComPtr<IMFMediaBuffer> buffer;
    HRESULT hr = aligned ? MFCreateAlignedMemoryBuffer(length, MF_8_BYTE_ALIGNMENT, &buffer)
                         : MFCreateMemoryBuffer(length, &buffer);
    if (SUCCEEDED(hr)) {
        BYTE* bytes = nullptr;
        hr = buffer->Lock(&bytes, nullptr, nullptr);
        if (SUCCEEDED(hr)) {
            if (length > 0) {
                // Filling reads only data[0], so the caller need not supply length bytes.
                if (fill)
                    std::memset(bytes, data[0], length);
                else
                    std::memcpy(bytes, data, length);
            }
            buffer->Unlock();
            // A new buffer reports a current length of 0 whatever was written into it; without
            // this call readers would find the sample empty.
            hr = buffer->SetCurrentLength(length);
        }
    }
    CComPtr<IMFSample> made;
    if (SUCCEEDED(hr))
        hr = MFCreateSample(&made);
    if (SUCCEEDED(hr))
        hr = made->AddBuffer(buffer);
    if (SUCCEEDED(hr))
        hr = made->SetSampleTime(start);
    // Start 333333 and end 666666 give a duration of 333333, in Media Foundation's units of 100
    // ns.
    if (SUCCEEDED(hr))
        hr = made->SetSampleDuration(Difference(end, start));
    if (FAILED(hr))
        return hr;
    *sample = made.Detach();
    return S_OK;
}

HRESULT CreateSampleFromRawData(const BYTE* data, DWORD length, LONGLONG time, IMFSample** sample, bool aligned)
{
    return CreateSampleFromData(false, data, length, time, time, sample, aligned);
}

HRESULT CreateAlignedSampleFromData(const BYTE* data, DWORD length, LONGLONG start, LONGLONG end,
                                    IMFSample** sample)
{
    return CreateSampleFromData(false, data, length, start, end, sample, true);
}

HRESULT CreateZeroFrameSample(DWORD length, LONGLONG start, LONGLONG end, IMFSample** sample)
{
    // One byte on the stack is enough: with fill set only the first byte is read, and it has been
    // copied into the buffer before the call returns.
    const BYTE zero = 0;
    return CreateSampleFromData(true, &zero, length, start, end, sample, true);
}

HRESULT CopySampleShifted(IMFSample* source, IMFSample** sample, LONGLONG offset)
{
    if (!source || !sample)
        return E_POINTER;
    CComPtr<IMFSample> made;
    HRESULT hr = MFCreateSample(&made);
    DWORD count = 0;
    if (SUCCEEDED(hr))
        hr = source->GetBufferCount(&count);
    // The buffers are shared and not copied, so bytes changed through one sample show in the
    // other.
    for (DWORD i = 0; SUCCEEDED(hr) && i < count; ++i) {
        CComPtr<IMFMediaBuffer> buffer;
        hr = source->GetBufferByIndex(i, &buffer);
        if (SUCCEEDED(hr))
            hr = made->AddBuffer(buffer);
    }
    if (SUCCEEDED(hr))
        hr = CopySampleTiming(source, made, offset);
    // Time, duration and flags are not part of a sample's attribute store, so this copy and
    // CopySampleTiming are both needed.
    if (SUCCEEDED(hr))
        hr = source->CopyAllItems(made);
    if (FAILED(hr))
        return hr;
    *sample = made.Detach();
    return S_OK;
}

// Stops at the first failure, and a source without a time or a duration counts as one. Values set
// before that remain on target; CopySampleShifted discards its new sample in that case.
HRESULT CopySampleTiming(IMFSample* source, IMFSample* target, LONGLONG offset)
{
    if (!source || !target)
        return E_POINTER;
    LONGLONG time = 0;
    LONGLONG duration = 0;
    DWORD flags = 0;
    HRESULT hr = source->GetSampleTime(&time);
    // A positive offset moves the sample earlier: time 500 with offset 200 becomes 300, with
    // offset -200 it becomes 700. The duration is not shifted.
    if (SUCCEEDED(hr))
        hr = target->SetSampleTime(Difference(time, offset));
    if (SUCCEEDED(hr))
        hr = source->GetSampleDuration(&duration);
    if (SUCCEEDED(hr))
        hr = target->SetSampleDuration(duration);
    if (SUCCEEDED(hr))
        hr = source->GetSampleFlags(&flags);
    if (SUCCEEDED(hr))
        hr = target->SetSampleFlags(flags);
    return hr;
}

} // namespace Vorlane::MFUtils
