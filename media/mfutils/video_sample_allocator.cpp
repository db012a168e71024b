// The video sample allocator over the DXGI device manager.

#include "media/mfutils/video_sample_allocator.h"

#include "media/mfutils/mf_utils.h"

#include "foundation/util/version_utils.h"

#include <log4cxx/logger.h>

namespace Vorlane::MFUtils {
namespace {

log4cxx::LoggerPtr VideoSampleAllocatorLog()
{
    static const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("Vorlane.MFUtils.CVideoSampleAllocator");
    return logger;
}

constexpr DWORD kInitialSamples = 1;
constexpr DWORD kMaximumSamples = 10;
constexpr UINT32 kDefaultUsage = 0;
constexpr UINT32 kShaderResourceAndRenderTarget = 0x8 | 0x20;

} // namespace

CVideoSampleAllocator::CVideoSampleAllocator(IMFDXGIDeviceManager* manager, IMFMediaType* type)
    : shared(std::make_shared<Shared>())
{
    shared->manager = manager;
    shared->type = type;
}

// The version test comes first, so an older Windows gives E_FAIL even when the manager or the type
// is missing too.
HRESULT CVideoSampleAllocator::Check() const
{
    if (!IsWindowsVersionOrGreater(6, 2, 0))
        return E_FAIL;
    if (!shared->manager || !shared->type)
        return E_UNEXPECTED;
    return S_OK;
}

HRESULT CVideoSampleAllocator::GetAllocator(IMFVideoSampleAllocatorEx** allocator)
{
    if (!allocator)
        return E_POINTER;
    *allocator = nullptr;
    HRESULT hr = Check();
    if (FAILED(hr))
        return hr;
    if (!shared->allocator) {
        // Built in a local pointer and stored once initialized: a failure leaves shared->allocator
        // empty, so the next call tries again from the start.
        CComPtr<IMFVideoSampleAllocatorEx> made;
        CComPtr<IMFAttributes> attributes;
        hr = MFCreateVideoSampleAllocatorEx(IID_PPV_ARGS(&made));
        // The device manager has to be set before initialization, which creates the surfaces on
        // that manager's device.
        if (SUCCEEDED(hr))
            hr = made->SetDirectXManager(shared->manager);
        if (SUCCEEDED(hr))
            hr = MFCreateAttributes(&attributes, 2);
        if (SUCCEEDED(hr))
            hr = attributes->SetUINT32(MF_SA_D3D11_USAGE, kDefaultUsage);
        if (SUCCEEDED(hr))
            hr = attributes->SetUINT32(MF_SA_D3D11_BINDFLAGS, kShaderResourceAndRenderTarget);
        if (SUCCEEDED(hr))
            hr = made->InitializeSampleAllocatorEx(kInitialSamples, kMaximumSamples, attributes, shared->type);
        if (FAILED(hr)) {
            LOG4CXX_WARN(VideoSampleAllocatorLog(), "GetAllocator(): no sample allocator, 0x" << std::hex << hr);
            return hr;
        }
        shared->allocator = made;
    }
    return shared->allocator.CopyTo(allocator);
}

HRESULT CVideoSampleAllocator::AllocateSample(IMFSample** sample)
{
    if (!sample)
        return E_POINTER;
    *sample = nullptr;
    CComPtr<IMFVideoSampleAllocatorEx> allocator;
    const HRESULT hr = GetAllocator(&allocator);
    if (FAILED(hr))
        return hr;
    // With ten samples outstanding this gives MF_E_SAMPLEALLOCATOR_EMPTY; a sample returns to the
    // pool when its last reference is released.
    return allocator->AllocateSample(sample);
}

HRESULT CVideoSampleAllocator::CopyToGpuSample(IMFSample* source, IMFSample** sample)
{
    if (!source || !sample)
        return E_POINTER;
    *sample = nullptr;
    HRESULT hr = Check();
    if (FAILED(hr))
        return hr;

    CComPtr<IMFMediaBuffer> first;
    CComPtr<IMFDXGIBuffer> dxgi;
    // Buffer 0 alone is looked at. On a match the caller gets the source object itself, so changes
    // made through the result show in the source.
    if (SUCCEEDED(source->GetBufferByIndex(0, &first)) && SUCCEEDED(first->QueryInterface(IID_PPV_ARGS(&dxgi)))) {
        source->AddRef();
        *sample = source;
        return S_OK;
    }

    CComPtr<IMFSample> made;
    hr = AllocateSample(&made);
    DWORD count = 0;
    if (SUCCEEDED(hr))
        hr = made->GetBufferCount(&count);
    CComPtr<IMFMediaBuffer> target;
    // CopyToBuffer needs a single target, so a sample with other than one buffer is first joined
    // into one contiguous buffer.
    if (SUCCEEDED(hr))
        hr = count == 1 ? made->GetBufferByIndex(0, &target) : made->ConvertToContiguousBuffer(&target);
    if (SUCCEEDED(hr))
        hr = source->CopyToBuffer(target);
    // CopyToBuffer moves the bytes alone, and CopyAllItems the attributes; time and duration are
    // not attributes, so they take a step of their own.
    if (SUCCEEDED(hr))
        hr = source->CopyAllItems(made);
    if (SUCCEEDED(hr))
        hr = CopySampleTiming(source, made, 0);
    // On failure a sample already made is released back to the pool, while *sample stays null.
    if (FAILED(hr))
        return hr;
    *sample = made.Detach();
    return S_OK;
}

} // namespace Vorlane::MFUtils
