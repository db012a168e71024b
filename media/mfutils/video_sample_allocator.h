#pragma once
// Samples over GPU surfaces of one device manager for one media type, and
// copies of system-memory samples into them.

#include "platform/com/comptr.h"
#include "platform/mf/video/dxgi_manager.h"

#include <memory>

namespace Vorlane::MFUtils {

// Copies share one allocator. Every operation needs Windows 8 (else E_FAIL)
// and both the manager and the type (else E_UNEXPECTED).
class CVideoSampleAllocator {
public:
    CVideoSampleAllocator(IMFDXGIDeviceManager* manager, IMFMediaType* type);

    // Made on first use: 1 sample at first, 10 at most, default usage,
    // bound as shader resource and render target.
    HRESULT GetAllocator(IMFVideoSampleAllocatorEx** allocator);
    HRESULT AllocateSample(IMFSample** sample);
    // A sample whose first buffer is a DXGI buffer is itself the result;
    // any other is copied into a new GPU sample with its attributes, time,
    // duration and flags.
    HRESULT CopyToGpuSample(IMFSample* source, IMFSample** sample);

private:
    struct Shared {
        CComPtr<IMFVideoSampleAllocatorEx> allocator;
        CComPtr<IMFDXGIDeviceManager> manager;
        CComPtr<IMFMediaType> type;
    };
    HRESULT Check() const;

    std::shared_ptr<Shared> shared;
};

} // namespace Vorlane::MFUtils
