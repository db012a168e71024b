/*
 * Opens a capture device as a Media Foundation source and turns its samples into the form the
 * sampler asks for. Open stores the device manager, then sets up the source, the capture type and,
 * for video that must be turned, resized or recoloured, a video processor; each step builds on the
 * one before. Samples then go through ProcessSample, which converts them, stamps them with the
 * capture time and hands them to the sampler. captureType describes what enters the processor and
 * outputType what the sampler receives. Without a processor the two are the same object.
 */
#include "media/writers/mf_capture_source.h"

#include "media/capture/rotate_flip.h"
#include "media/devices/ds_utils.h"
#include "media/devices/media_switches.h"
#include "media/mfutils/dxgi_device_settings.h"
#include "media/mfutils/media_type_dump.h"
#include "media/mfutils/mf_utils.h"

#include "platform/com/activation.h"
#include "platform/mf/mfapi.h"
#include "platform/mf/video_formats.h"

#include <limits>

using Vorlane::MFUtils::GetSubtype;

namespace {

constexpr DWORD kAudioDeviceBit = 0x00000002;
constexpr LONGLONG kOneSecond = 10000000;

// The target is assigned only after all attributes were copied, so a failure leaves its former
// value in place.
HRESULT CloneType(IMFMediaType* source, CComPtr<IMFMediaType>& copy)
{
    CComPtr<IMFMediaType> type;
    HRESULT hr = MFCreateMediaType(&type);
    if (SUCCEEDED(hr))
        hr = source->CopyAllItems(type);
    if (SUCCEEDED(hr))
        copy = type;
    return hr;
}

// Whether someone besides the caller holds the object.
bool HeldElsewhere(IUnknown* object)
{
    // Release returns the count after the call. If the caller is the sole holder it goes from 1 to
    // 2 and back to 1, giving false; with one more holder it comes back to 2.
    object->AddRef();
    return object->Release() > 1;
}

} // namespace

CMFCaptureSource::CMFCaptureSource() : allowHwProcessing(IsMediaSwitchEnabled(kAllowHwVideoProcessing))
{
    // Being listed matters as much as the number: SetStrideAndSizes refuses a subtype that is
    // missing here, but uses the bits only where FindVideoFormat does not know the layout.
    const std::pair<GUID, DWORD> table[] = {
        {MFVideoFormat_RGB8, 8},   {MFVideoFormat_RGB555, 16}, {MFVideoFormat_RGB565, 16}, {MFVideoFormat_RGB24, 24},
        {MFVideoFormat_RGB32, 32}, {MFVideoFormat_ARGB32, 32}, {MFVideoFormat_AI44, 8},    {MFVideoFormat_AYUV, 32},
        {MFVideoFormat_I420, 12},  {MFVideoFormat_IYUV, 12},   {MFVideoFormat_NV11, 12},   {MFVideoFormat_NV12, 12},
        {MFVideoFormat_UYVY, 16},  {MFVideoFormat_Y41P, 12},   {MFVideoFormat_Y41T, 12},   {MFVideoFormat_Y42T, 16},
        {MFVideoFormat_YUY2, 16},  {MFVideoFormat_YVU9, 9},    {MFVideoFormat_YV12, 12},   {MFVideoFormat_YVYU, 16},
        {MFVideoFormat_P010, 10},  {MFVideoFormat_P016, 16},   {MFVideoFormat_P210, 10},   {MFVideoFormat_P216, 16},
        {MFVideoFormat_v210, 32},  {MFVideoFormat_v216, 16},   {MFVideoFormat_v410, 10},   {MFVideoFormat_Y210, 10},
        {MFVideoFormat_Y216, 16},  {MFVideoFormat_Y410, 10},   {MFVideoFormat_Y416, 16},
    };
    for (const auto& [subtype, bits] : table)
        bitsPerPixel.emplace(subtype, bits);
}

CMFCaptureSource::~CMFCaptureSource()
{
    // The allocator was made from the device manager, so it goes before it, as do the samples and
    // the processor.
    sampleAllocator.reset();
    bitsPerPixel.clear();
    processorOutputSample.Release();
    outputType.Release();
    captureType.Release();
    processor.Release();
    deviceManager.Release();
    mediaSource.Release();
}

// Null for sound and for a sampler of another class, so callers check it before use.
CVideoSamplerDetails* CMFCaptureSource::Details() const
{
    return IsAudio() ? nullptr : dynamic_cast<CVideoSamplerDetails*>(sampler);
}

ICameraConfig* CMFCaptureSource::Camera() const
{
    CVideoSamplerDetails* details = Details();
    return details ? details->GetCameraConfig() : nullptr;
}

bool CMFCaptureSource::IsMain() const
{
    CVideoSamplerDetails* details = Details();
    // Without video details the main format is assumed.
    return !details || details->IsMainFormat();
}

bool CMFCaptureSource::Open(CMediaSamplerMF* newSampler, IMFDXGIDeviceManager* manager, bool* tookDeviceManager)
{
    // Reads processorUsesD3D at the moment of return, since SetUp may change it. The caller is
    // told on the refusing path as well.
    auto answer = [&](bool result) {
        if (tookDeviceManager)
            *tookDeviceManager = processorUsesD3D;
        return result;
    };
    // An instance serves one sampler. A second Open changes nothing and reports the state of the
    // first.
    if (sampler)
        return answer(false);
    deviceManager = manager;
    // Without a manager from the caller an own one is tried. If that fails too, the pointer stays
    // null and the later steps work in system memory.
    if (!deviceManager) {
        Vorlane::MFUtils::DXGIDeviceSettings settings;
        const RECT none{0, 0, 0, 0};
        if (SUCCEEDED(settings.CreateDxgiDeviceManager(none)))
            settings.GetDXGIDeviceManager(&deviceManager);
    }
    // The device manager has to be in place by now, because the source, the processor and the
    // stride calculation depend on it. The allocator comes after, as it needs the finished types
    // and processorUsesD3D.
    SetUp(newSampler);
    return answer(CreateSampleAllocator());
}

HRESULT CMFCaptureSource::SetUp(CMediaSamplerMF* newSampler)
{
    sampler = newSampler;
    if (SUCCEEDED(CreateDeviceSource()) && SUCCEEDED(SetUpCaptureType()))
        SetUpProcessor();
    return S_OK;
}

bool CMFCaptureSource::ReconfigureProcessor()
{
    if (IsAudio())
        return false;
    // ConfigureProcessor returns early while outputType is set, so it must be cleared for the new
    // settings to take effect. The D3D flag is cleared too, as the new set-up may end without a
    // processor.
    outputType.Release();
    processor.Release();
    processorUsesD3D = false;
    // An unturned camera's type must not keep the last angle.
    if (captureType)
        captureType->DeleteItem(MF_MT_VIDEO_ROTATION);
    return SUCCEEDED(SetUpProcessor());
}

HRESULT CMFCaptureSource::CreateDeviceSource()
{
    if (!sampler || mediaSource)
        return E_UNEXPECTED;
    const DunveyDsUtils::CSystemDevice* device = sampler->GetDevice();
    if (!device)
        return E_UNEXPECTED;
    // Sound devices are found by their endpoint id, cameras by their device path.
    const CString& id = sampler->m_bAudio ? device->m_strEndpointId : device->m_strDevicePath;
    return DunveyDsUtils::CreateMfDeviceSource(id, !(device->m_nDeviceType & kAudioDeviceBit), &mediaSource);
}

HRESULT CMFCaptureSource::SetUpCaptureType()
{
    if (!sampler || !mediaSource)
        return E_UNEXPECTED;
    captureType.Release();
    // For sound the type is built from the configured wave format and nothing is set on the
    // device.
    if (sampler->m_bAudio) {
        auto* audio = dynamic_cast<CAudioSamplerMF*>(sampler);
        const WAVEFORMATEX* format =
            audio && audio->GetAudioConfig() ? audio->GetAudioConfig()->GetWaveFormat() : nullptr;
        if (!format)
            return E_UNEXPECTED;
        const HRESULT hr = Vorlane::MFUtils::CreateMediaTypeFromWaveFormat(format, &captureType);
        if (SUCCEEDED(hr))
            Vorlane::MFUtils::DumpMediaType(captureType);
        return hr;
    }
    ICameraConfig* camera = Camera();
    if (!camera)
        return E_UNEXPECTED;
    CComPtr<IMFMediaType> chosen;
    HRESULT hr = camera->GetMFMediaType(&chosen, IsMain());
    if (SUCCEEDED(hr) && !chosen)
        hr = E_UNEXPECTED;
    // Copies: the configuration keeps its own, and the rotation set on the
    // capture type is not the device's.
    CComPtr<IMFMediaType> current;
    if (SUCCEEDED(hr))
        hr = CloneType(chosen, current);
    if (SUCCEEDED(hr))
        hr = CloneType(chosen, captureType);
    if (SUCCEEDED(hr))
        hr = DunveyDsUtils::SetCurrentMediaType(mediaSource, current);
    if (FAILED(hr)) {
        // An empty captureType makes SetUpProcessor refuse, so a type the device did not accept is
        // never used.
        captureType.Release();
        return hr;
    }
    Vorlane::MFUtils::DumpMediaType(captureType);
    return SetSourceDeviceManager(true);
}

HRESULT CMFCaptureSource::SetSourceDeviceManager(bool use)
{
    CComPtr<IMFMediaSourceEx> source;
    if (!mediaSource)
        return E_UNEXPECTED;
    HRESULT hr = mediaSource->QueryInterface(IID_PPV_ARGS(&source));
    if (FAILED(hr))
        return hr;
    // Null takes a manager set earlier away again, which ConfigureProcessor relies on for its
    // second try.
    return source->SetD3DManager(allowHwProcessing && use ? static_cast<IUnknown*>(deviceManager.p) : nullptr);
}

HRESULT CMFCaptureSource::SetUpProcessor()
{
    if (!sampler || !captureType)
        return E_UNEXPECTED;
    if (!IsAudio()) {
        bool needed = false;
        HRESULT hr = NeedsProcessor(&needed);
        if (FAILED(hr))
            return hr;
        if (needed) {
            hr = CoCreateInstance(CLSID_VideoProcessorMFT, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&processor));
            if (FAILED(hr))
                return hr;
            hr = ConfigureProcessor();
            // Convert sends samples through any processor that is present, so one that is only
            // half configured must not stay.
            if (FAILED(hr))
                processor.Release();
            return hr;
        }
    }
    // Shared, not copied: an attribute set on one of the two shows on the other.
    outputType = captureType;
    return S_OK;
}

HRESULT CMFCaptureSource::NeedsProcessor(bool* needed)
{
    *needed = false;
    ICameraConfig* camera = Camera();
    CVideoSamplerDetails* details = Details();
    if (!camera || !details)
        return E_UNEXPECTED;
    // Any turn or flip is reason enough, whatever the size and colour format.
    if (camera->GetRotateFlip() != 0) {
        *needed = true;
        return S_OK;
    }
    // With this flag the configured size must equal the captured one: 1280x720 wanted from a
    // 1920x1080 capture needs the processor.
    if (details->IsDetailFlag5Set()) {
        int width = 0, height = 0;
        if (!camera->GetFrameSize(&width, &height, IsMain()))
            return E_FAIL;
        UINT32 w = 0, h = 0;
        if (const HRESULT hr = MFGetAttributeSize(captureType, MF_MT_FRAME_SIZE, &w, &h); FAILED(hr))
            return hr;
        if (static_cast<UINT32>(width) != w || static_cast<UINT32>(height) != h) {
            *needed = true;
            return S_OK;
        }
    }
    const bool rgb32 = ConvertsToRgb32();
    if (!details->IsDetailFlag34Set() && !rgb32)
        return S_OK;
    GUID subtype = GUID_NULL;
    if (FAILED(captureType->GetGUID(MF_MT_SUBTYPE, &subtype)))
        return E_UNEXPECTED;
    // When RGB32 is wanted, an RGB24 capture still needs converting. Under flag 34 alone RGB24 and
    // RGB32 both pass as they are. NV12 needs the processor in both cases.
    const bool isRgb32 = IsEqualGUID(subtype, MFVideoFormat_RGB32);
    *needed = rgb32 ? !isRgb32 : !(isRgb32 || IsEqualGUID(subtype, MFVideoFormat_RGB24));
    return S_OK;
}

// NeedsProcessor and BuildProcessorOutputType both ask here, so the decision to convert and the
// chosen format agree. Flag 4 settles it alone, while flag 6 asks for RGB32 only if the GPU
// processor cannot take the captured subtype.
bool CMFCaptureSource::ConvertsToRgb32()
{
    CVideoSamplerDetails* details = Details();
    if (!details)
        return false;
    if (details->IsDetailFlag4Set())
        return true;
    return details->IsDetailFlag6Set() && !Vorlane::MFUtils::IsGpuProcessorInputSubtype(captureType, deviceManager);
}

HRESULT CMFCaptureSource::ConfigureProcessor()
{
    if (outputType)
        return S_OK;
    if (!processor)
        return E_UNEXPECTED;
    CComPtr<IMFMediaType> type;
    HRESULT hr = BuildProcessorOutputType(&type);
    if (SUCCEEDED(hr))
        hr = SetProcessorDeviceManager(true);
    // A type refused with the device manager may still be accepted in system memory. Source and
    // processor are switched together, so that both work with the same kind of buffers, and only a
    // second refusal counts as an error.
    if (SUCCEEDED(hr) && FAILED(processor->SetInputType(0, captureType, 0))) {
        // Once more without any device manager.
        SetSourceDeviceManager(false);
        SetProcessorDeviceManager(false);
        hr = processor->SetInputType(0, captureType, 0);
    }
    if (SUCCEEDED(hr))
        hr = processor->SetOutputType(0, type, 0);
    if (SUCCEEDED(hr))
        hr = ApplyRotationAndMirror(captureType);
    // The messages depend on this order: old data is dropped, then streaming is announced, then
    // the start of the stream. The first failure keeps the remaining ones from being sent.
    for (MFT_MESSAGE_TYPE message : {MFT_MESSAGE_COMMAND_FLUSH, MFT_MESSAGE_NOTIFY_BEGIN_STREAMING,
                                     MFT_MESSAGE_NOTIFY_START_OF_STREAM})
        if (SUCCEEDED(hr))
            hr = processor->ProcessMessage(message, 0);
    CComPtr<IMFMediaType> current;
    // The type is read back because the processor's current type is what its samples really have,
    // and the sampler receives it with each of them.
    if (SUCCEEDED(hr))
        hr = processor->GetOutputCurrentType(0, &current);
    if (SUCCEEDED(hr))
        outputType = current;
    return hr;
}

HRESULT CMFCaptureSource::SetProcessorDeviceManager(bool use)
{
    if (!processor || !deviceManager)
        return S_OK;
    CComPtr<IMFAttributes> attributes;
    // A processor that does not know D3D11 is left alone, and that is no error: processorUsesD3D
    // stays as it was and samples go through system memory.
    if (FAILED(processor->GetAttributes(&attributes)) || !attributes ||
        MFGetAttributeUINT32(attributes, MF_SA_D3D11_AWARE, 0) == 0)
        return S_OK;
    const bool choice = allowHwProcessing && use;
    const HRESULT hr = processor->ProcessMessage(
        MFT_MESSAGE_SET_D3D_MANAGER, choice ? reinterpret_cast<ULONG_PTR>(static_cast<IUnknown*>(deviceManager.p)) : 0);
    if (FAILED(hr))
        return hr;
    // Set only after the processor took the message, because Convert copies its input to the GPU
    // on the strength of this flag.
    processorUsesD3D = choice;
    return S_OK;
}

HRESULT CMFCaptureSource::BuildProcessorOutputType(IMFMediaType** out)
{
    ICameraConfig* camera = Camera();
    CVideoSamplerDetails* details = Details();
    if (!camera || !details || !captureType)
        return E_UNEXPECTED;
    CComPtr<IMFMediaType> type;
    HRESULT hr = CloneType(captureType, type);
    if (FAILED(hr))
        return hr;
    const GUID subtype = GetSubtype(captureType);
    if (ConvertsToRgb32()) {
        // An NV12 capture becomes RGB32 here, while RGB32 and ARGB32 are kept. Under flag 34 alone
        // the target is RGB24, even for an RGB32 capture that NeedsProcessor would have let pass
        // had it not been turned or resized.
        if (!IsEqualGUID(subtype, MFVideoFormat_RGB32) && !IsEqualGUID(subtype, MFVideoFormat_ARGB32))
            hr = type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_RGB32);
    } else if (details->IsDetailFlag34Set() && !IsEqualGUID(subtype, MFVideoFormat_RGB24)) {
        hr = type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_RGB24);
    }
    if (FAILED(hr))
        return hr;
    int width = 0, height = 0;
    if (details->IsDetailFlag5Set() && camera->GetRequestedFrameSize(&width, &height, IsMain())) {
        hr = MFSetAttributeSize(type, MF_MT_FRAME_SIZE, static_cast<UINT32>(width), static_cast<UINT32>(height));
        if (FAILED(hr))
            return hr;
    }
    int angle = 0;
    bool flipHorizontal = false, flipVertical = false;
    RotateFlip::ToAngleAndFlips(camera->GetRotateFlip(), &angle, &flipHorizontal, &flipVertical);
    // The angle belongs on the input type, from which the processor learns how the picture lies.
    // ConfigureProcessor calls this method before SetInputType, so the angle is there in time.
    captureType->SetUINT32(MF_MT_VIDEO_ROTATION, static_cast<UINT32>(angle));
    // The processor's pictures come out turned already.
    type->DeleteItem(MF_MT_VIDEO_ROTATION);
    // Comes last, as stride, size and bit rate follow from the subtype and frame size chosen
    // above.
    hr = SetStrideAndSizes(type);
    if (FAILED(hr))
        return hr;
    *out = type.Detach();
    return S_OK;
}

HRESULT CMFCaptureSource::SetStrideAndSizes(IMFMediaType* type)
{
    if (!type)
        return E_POINTER;
    GUID major = GUID_NULL, subtype = GUID_NULL;
    if (FAILED(type->GetGUID(MF_MT_MAJOR_TYPE, &major)) || !IsEqualGUID(major, MFMediaType_Video) ||
        FAILED(type->GetGUID(MF_MT_SUBTYPE, &subtype)))
        return E_INVALIDARG;
    const auto entry = bitsPerPixel.find(subtype);
    if (entry == bitsPerPixel.end())
        return E_INVALIDARG;
    UINT32 width = 0, height = 0, numerator = 0, denominator = 0;
    HRESULT hr = MFGetAttributeSize(type, MF_MT_FRAME_SIZE, &width, &height);
    if (SUCCEEDED(hr))
        hr = MFGetAttributeRatio(type, MF_MT_FRAME_RATE, &numerator, &denominator);
    if (FAILED(hr))
        return hr;

    // Stored bits and the first plane's stride where the layout is known;
    // the table's bits over packed rows otherwise.
    UINT64 bits = entry->second;
    LONGLONG stride = 0;
    UINT64 size = 0;
    bool rgb = false;
    if (const MediaFoundation::VideoFormatInfo* format = MediaFoundation::FindVideoFormat(subtype)) {
        const auto formatStride = MediaFoundation::FormatStride(*format, width);
        const auto formatSize = MediaFoundation::FormatImageSize(*format, width, height);
        if (!formatStride || !formatSize)
            return E_INVALIDARG;
        stride = *formatStride;
        size = *formatSize;
        bits = format->bitsPerPixel;
        rgb = format->rgb;
    } else {
        // For 16 bits at 640x480 this gives a stride of 1280 and a size of 614400 bytes. The
        // product is formed in 64 bits, so large frames do not wrap before the check against the
        // 32-bit attributes.
        stride = static_cast<LONGLONG>(width * bits / 8);
        size = static_cast<UINT64>(width) * height * bits / 8;
        if (stride > std::numeric_limits<LONG>::max() || size > std::numeric_limits<UINT32>::max())
            return E_INVALIDARG;
    }
    // RGB without a device manager is a bottom-up image.
    if (rgb && !deviceManager)
        stride = -stride;
    // The attribute is unsigned but carries a signed stride: -2560 is stored as 0xFFFFF600, and
    // readers cast it back to LONG.
    hr = type->SetUINT32(MF_MT_DEFAULT_STRIDE, static_cast<UINT32>(static_cast<LONG>(stride)));
    if (SUCCEEDED(hr))
        hr = type->SetUINT32(MF_MT_SAMPLE_SIZE, static_cast<UINT32>(size));
    if (FAILED(hr))
        return hr;

    // Frame length is in units of 100 ns, and both divisions round down. 30/1 gives 333333 and
    // then 30 frames a second; 30000/1001 gives 333666 and then 29. A numerator of zero, or a rate
    // so high that the length becomes zero, ends as a bit rate of zero.
    const UINT64 frameLength = numerator ? static_cast<UINT64>(denominator) * kOneSecond / numerator : 0;
    const UINT64 framesPerSecond = frameLength ? kOneSecond / frameLength : 0;
    const UINT64 bitRate = framesPerSecond * width * height * bits;
    // 640x480 with 16 bits at 30 frames is 147456000 and is stored. 3840x2160 with 32 bits at 30
    // frames is 7962624000, too much for 32 bits. The item is then deleted, since the cloned type
    // may still carry the rate of the captured format.
    if (bitRate == 0 || bitRate > std::numeric_limits<UINT32>::max())
        return type->DeleteItem(MF_MT_AVG_BITRATE);
    return type->SetUINT32(MF_MT_AVG_BITRATE, static_cast<UINT32>(bitRate));
}

HRESULT CMFCaptureSource::ApplyRotationAndMirror(IMFMediaType* type)
{
    ICameraConfig* camera = Camera();
    if (!processor || !camera || !type)
        return E_UNEXPECTED;
    int angle = 0;
    bool flipHorizontal = false, flipVertical = false;
    RotateFlip::ToAngleAndFlips(camera->GetRotateFlip(), &angle, &flipHorizontal, &flipVertical);
    CComPtr<IMFVideoProcessorControl> control;
    HRESULT hr = processor->QueryInterface(IID_PPV_ARGS(&control));
    // The control takes a single mirror value, and the vertical flip is looked at first.
    if (SUCCEEDED(hr))
        hr = control->SetMirror(flipVertical ? MIRROR_VERTICAL : flipHorizontal ? MIRROR_HORIZONTAL : MIRROR_NONE);
    if (SUCCEEDED(hr))
        hr = type->SetUINT32(MF_MT_VIDEO_ROTATION, static_cast<UINT32>(angle));
    // ROTATION_NORMAL tells the processor to turn the picture upright by the angle in
    // MF_MT_VIDEO_ROTATION, which is why the angle goes on the type and not into this call.
    if (SUCCEEDED(hr))
        hr = control->SetRotation(ROTATION_NORMAL);
    return hr;
}

bool CMFCaptureSource::CreateSampleAllocator()
{
    if (IsAudio())
        return false;
    // Without a device manager no GPU copies are made, so having no allocator counts as success.
    if (!deviceManager)
        return true;
    // The type must fit the samples to be copied. With the processor on the device, Convert copies
    // its input, which has captureType; otherwise only ProcessSample copies, and those samples
    // have outputType.
    IMFMediaType* type = processorUsesD3D ? captureType.p : outputType.p;
    if (sampleAllocator || !type)
        return false;
    sampleAllocator = std::make_unique<Vorlane::MFUtils::CVideoSampleAllocator>(deviceManager, type);
    return true;
}

HRESULT CMFCaptureSource::ProcessSample(IMFSample* sample)
{
    if (!sampler || !sample)
        return E_UNEXPECTED;
    CComPtr<IMFSample> converted;
    HRESULT hr = Convert(sample, &converted);
    // The processor took the sample but has no picture yet. Nothing is delivered, and the caller
    // sees no error.
    if (hr == MF_E_TRANSFORM_NEED_MORE_INPUT)
        return S_OK;
    if (FAILED(hr))
        return hr;
    LONGLONG time = 0, duration = 0;
    hr = converted->GetSampleTime(&time);
    if (SUCCEEDED(hr))
        hr = converted->GetSampleDuration(&duration);
    if (FAILED(hr))
        return hr;
    // Kept even when the sampler does not want uncompressed samples, for which the method ends
    // just below.
    lastSampleTime = time;
    lastSampleDuration = duration;
    if (!(sampler->m_dwMask & kUncompressedDelivery))
        return S_OK;
    CComPtr<IMFSample> delivered = converted;
    CVideoSamplerDetails* details = Details();
    if (details && details->IsDetailFlag6Set() && sampleAllocator) {
        // Emptied first, because the allocator writes a new pointer into it and the old reference
        // would be lost.
        delivered.Release();
        hr = sampleAllocator->CopyToGpuSample(converted, &delivered);
        if (FAILED(hr))
            return hr;
    }
    // The reader's time is the capture's on the system clock; it stays with
    // the sample whatever offset the group gives its time, so that a writer
    // can cut the recording at an instant of that clock.
    UINT64 captured = 0;
    LONGLONG readerTime = 0;
    // A device timestamp already on the captured sample wins over its sample time. Both are read
    // from the captured sample and set on the delivered one, which may be a different object after
    // conversion or copying.
    if (FAILED(sample->GetUINT64(MFSampleExtension_DeviceTimestamp, &captured)) &&
        SUCCEEDED(sample->GetSampleTime(&readerTime)))
        captured = static_cast<UINT64>(readerTime);
    delivered->SetUINT64(MFSampleExtension_DeviceTimestamp, captured);
    hr = sampler->OnSample(kUncompressedDelivery, delivered, outputType);
    // The failure goes two ways: to the sampler's error report and back to the caller.
    if (FAILED(hr))
        sampler->StartErrorReport(hr, true);
    return hr;
}

HRESULT CMFCaptureSource::Convert(IMFSample* sample, IMFSample** result)
{
    CComPtr<IMFSample> input = sample;
    if (!processor) {
        *result = input.Detach();
        return S_OK;
    }
    HRESULT hr = S_OK;
    // A processor working on the device gets a GPU copy of the captured sample. In the other cases
    // it reads the sample itself.
    if (processorUsesD3D && !IsAudio() && sampleAllocator) {
        input.Release();
        hr = sampleAllocator->CopyToGpuSample(sample, &input);
    }
    if (SUCCEEDED(hr))
        hr = SettleInputType();
    if (SUCCEEDED(hr))
        hr = processor->ProcessInput(0, input, 0);
    if (FAILED(hr))
        return hr;
    bool provides = false;
    // A failure here skips ProcessOutput but not the flush below, because the input has already
    // been accepted.
    hr = PrepareOutputSample(&provides);
    // A processor that makes its own samples needs a null pointer here and fills it in. Otherwise
    // it writes into the sample PrepareOutputSample keeps ready.
    MFT_OUTPUT_DATA_BUFFER buffer{0, provides ? nullptr : processorOutputSample.p, 0, nullptr};
    DWORD status = 0;
    if (SUCCEEDED(hr))
        hr = processor->ProcessOutput(0, 1, &buffer, &status);
    // Events that ProcessOutput attaches belong to the caller, also when it fails.
    if (buffer.pEvents)
        buffer.pEvents->Release();
    CComPtr<IMFSample> output;
    if (provides)
        output.Attach(buffer.pSample);   // the processor's reference is ours
    else
        output = buffer.pSample;
    // Also after a failure: a frame left inside would block the next input.
    processor->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0);
    if (FAILED(hr))
        return hr;
    if (!output)
        return E_UNEXPECTED;
    *result = output.Detach();
    return S_OK;
}

HRESULT CMFCaptureSource::SettleInputType()
{
    // Done at the first sample that goes through the processor. The flag is set only on success,
    // so after a failure the next sample tries again.
    if (inputTypeSettled || !processor)
        return S_OK;
    CComPtr<IMFMediaTypeHandler> handler;
    CComPtr<IMFMediaType> current;
    HRESULT hr = DunveyDsUtils::GetFirstStreamTypeHandler(mediaSource, &handler);
    if (SUCCEEDED(hr))
        hr = handler->GetCurrentMediaType(&current);
    DWORD flags = 0;
    if (SUCCEEDED(hr))
        hr = current->IsEqual(captureType, &flags);
    // S_FALSE means that the device's current type differs from captureType, which also carries
    // the rotation. The device's type is cloned because the angle is written into it, and this
    // happens before SetInputType so that the processor sees the angle.
    if (hr == S_FALSE) {
        CComPtr<IMFMediaType> changed;
        hr = CloneType(current, changed);
        if (SUCCEEDED(hr)) {
            captureType = changed;
            if (!IsAudio())
                hr = ApplyRotationAndMirror(captureType);
        }
        if (SUCCEEDED(hr))
            hr = processor->SetInputType(0, captureType, 0);
    }
    if (FAILED(hr))
        return hr;
    inputTypeSettled = true;
    return S_OK;
}

HRESULT CMFCaptureSource::PrepareOutputSample(bool* providesSamples)
{
    MFT_OUTPUT_STREAM_INFO info{};
    HRESULT hr = processor->GetOutputStreamInfo(0, &info);
    if (FAILED(hr))
        return hr;
    // A listener may still hold the last picture. Writing the next frame into it would change the
    // picture under its eyes, so a fresh sample is made in that case and the old one is reused
    // otherwise.
    if (processorOutputSample && HeldElsewhere(processorOutputSample))
        processorOutputSample.Release();
    *providesSamples =
        (info.dwFlags & (MFT_OUTPUT_STREAM_PROVIDES_SAMPLES | MFT_OUTPUT_STREAM_CAN_PROVIDE_SAMPLES)) != 0;
    if (*providesSamples || processorOutputSample)
        return S_OK;
    // The sample made below lies in system memory, which does not serve a processor working on the
    // device. Such a processor has to provide its own.
    if (processorUsesD3D)
        return E_FAIL;
    DWORD size = info.cbSize;
    if (IsAudio() && FAILED(outputType->GetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, reinterpret_cast<UINT32*>(&size))))
        return E_UNEXPECTED;
    CComPtr<IMFMediaBuffer> buffer;
    CComPtr<IMFSample> made;
    hr = MFCreateMemoryBuffer(size, &buffer);
    if (SUCCEEDED(hr))
        hr = MFCreateSample(&made);
    if (SUCCEEDED(hr))
        hr = made->AddBuffer(buffer);
    // Stored only once its buffer is attached, so a failure leaves no empty sample for the next
    // call to reuse.
    if (SUCCEEDED(hr))
        processorOutputSample = made;
    return hr;
}
