#pragma once
// One camera or microphone of a Media Foundation group: the device's media
// source, the type it delivers and the type its sampler receives and, for a
// camera whose picture must be converted, rotated, mirrored or scaled, the
// video processor every frame runs through.
//
// Open, SetUp and ReconfigureProcessor run under the group's lock,
// ProcessSample on the reader's callback thread; the source has no lock of
// its own. Nothing is logged here: failures are returned.

#include "media/capture/samplers.h"
#include "media/mfutils/video_sample_allocator.h"

#include "platform/com/comptr.h"
#include "platform/mf/capture/mfidl.h"
#include "platform/mf/video/dxgi_manager.h"
#include "platform/mf/video/mftransform.h"

#include <cstring>
#include <map>
#include <memory>

class CMFCaptureSource {
public:
    CMFCaptureSource();
    ~CMFCaptureSource();
    CMFCaptureSource(const CMFCaptureSource&) = delete;
    CMFCaptureSource& operator=(const CMFCaptureSource&) = delete;

    // The group's way for cameras. False when a sampler is already recorded
    // or no sample allocator could be made; without a manager one of a
    // default adapter is made. tookDeviceManager: processorUsesD3D.
    bool Open(CMediaSamplerMF* sampler, IMFDXGIDeviceManager* manager, bool* tookDeviceManager);
    // The group's way for microphones: records the sampler, opens the
    // device, sets up the capture type and the processor, stopping at the
    // first failure. Always S_OK: a device that failed shows at the start.
    HRESULT SetUp(CMediaSamplerMF* sampler);
    // After the camera's rotation or flip changed; false for a microphone.
    bool ReconfigureProcessor();
    // Converts the sample and hands it to the sampler; S_OK when the
    // processor needs more input.
    HRESULT ProcessSample(IMFSample* sample);

    // What the group reads and writes.
    CComPtr<IMFMediaSource> mediaSource;
    CComPtr<IMFDXGIDeviceManager> deviceManager;
    CComPtr<IMFTransform> processor;
    CComPtr<IMFMediaType> captureType;
    CComPtr<IMFMediaType> outputType;
    CComPtr<IMFSample> processorOutputSample;
    std::unique_ptr<Vorlane::MFUtils::CVideoSampleAllocator> sampleAllocator;
    DWORD readerStreamIndex = 0;
    // Not owned.
    CMediaSamplerMF* sampler = nullptr;
    bool processorUsesD3D = false;
    bool allowHwProcessing;
    bool inputTypeSettled = false;
    LONGLONG lastSampleTime = 0;
    LONGLONG lastSampleDuration = 0;

    struct GuidLess {
        bool operator()(const GUID& a, const GUID& b) const { return std::memcmp(&a, &b, sizeof(GUID)) < 0; }
    };
    // The video subtypes a processor output may have, with their bits per pixel.
    std::map<GUID, DWORD, GuidLess> bitsPerPixel;

    // Stride, sample size and bit rate of a video type from its subtype,
    // frame size and rate; E_INVALIDARG for a subtype not in bitsPerPixel.
    HRESULT SetStrideAndSizes(IMFMediaType* type);

private:
    bool IsAudio() const { return !sampler || sampler->m_bAudio; }
    CVideoSamplerDetails* Details() const;
    ICameraConfig* Camera() const;
    bool IsMain() const;

    HRESULT CreateDeviceSource();
    HRESULT SetUpCaptureType();
    HRESULT SetSourceDeviceManager(bool use);
    HRESULT SetUpProcessor();
    HRESULT NeedsProcessor(bool* needed);
    bool ConvertsToRgb32();
    HRESULT ConfigureProcessor();
    HRESULT SetProcessorDeviceManager(bool use);
    HRESULT BuildProcessorOutputType(IMFMediaType** type);
    HRESULT ApplyRotationAndMirror(IMFMediaType* type);
    bool CreateSampleAllocator();
    HRESULT Convert(IMFSample* sample, IMFSample** result);
    HRESULT SettleInputType();
    HRESULT PrepareOutputSample(bool* providesSamples);
};
