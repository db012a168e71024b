#pragma once
// The DXGI device manager that shares one Direct3D 11 device between
// Media Foundation objects, buffers over its textures, and the video sample
// allocator that hands out a bounded pool of samples of one type.

#include "platform/dxgi/d3d11.h"
#include "platform/mf/mfapi.h"

struct IMFDXGIDeviceManager : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE CloseDeviceHandle(HANDLE device) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetVideoService(HANDLE device, REFIID iid, void** service) = 0;
    virtual HRESULT STDMETHODCALLTYPE LockDevice(HANDLE device, REFIID iid, void** object, BOOL block) = 0;
    virtual HRESULT STDMETHODCALLTYPE OpenDeviceHandle(HANDLE* device) = 0;
    virtual HRESULT STDMETHODCALLTYPE ResetDevice(IUnknown* device, UINT token) = 0;
    virtual HRESULT STDMETHODCALLTYPE TestDevice(HANDLE device) = 0;
    virtual HRESULT STDMETHODCALLTYPE UnlockDevice(HANDLE device, BOOL saveState) = 0;

protected:
    ~IMFDXGIDeviceManager() = default;
};

struct IMFDXGIBuffer : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetResource(REFIID iid, void** object) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSubresourceIndex(UINT* index) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetUnknown(REFGUID key, REFIID iid, void** object) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetUnknown(REFGUID key, IUnknown* value) = 0;

protected:
    ~IMFDXGIBuffer() = default;
};

struct IMFVideoSampleAllocator : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetDirectXManager(IUnknown* manager) = 0;
    virtual HRESULT STDMETHODCALLTYPE UninitializeSampleAllocator() = 0;
    virtual HRESULT STDMETHODCALLTYPE InitializeSampleAllocator(DWORD count, IMFMediaType* type) = 0;
    virtual HRESULT STDMETHODCALLTYPE AllocateSample(IMFSample** sample) = 0;

protected:
    ~IMFVideoSampleAllocator() = default;
};

struct IMFVideoSampleAllocatorEx : IMFVideoSampleAllocator {
    virtual HRESULT STDMETHODCALLTYPE InitializeSampleAllocatorEx(DWORD initial, DWORD maximum,
                                                                  IMFAttributes* attributes, IMFMediaType* type) = 0;

protected:
    ~IMFVideoSampleAllocatorEx() = default;
};

COM_DECLARE_IID(IMFDXGIDeviceManager, "{EB533D5D-2DB6-40F8-97A9-494692014F07}")
COM_DECLARE_IID(IMFDXGIBuffer, "{E7174CFA-1C9E-48B1-8866-626226BFC258}")
COM_DECLARE_IID(IMFVideoSampleAllocator, "{86CBC910-E533-4751-8E3B-F19B5B806A03}")
COM_DECLARE_IID(IMFVideoSampleAllocatorEx, "{545B3A48-3283-4F62-866F-A62D8F598F9F}")

// Also found as LoadLibrary("MFPlat.dll") + GetProcAddress.
HRESULT MFCreateDXGIDeviceManager(UINT* token, IMFDXGIDeviceManager** manager);
HRESULT MFCreateVideoSampleAllocatorEx(REFIID iid, void** allocator);

namespace MediaFoundation {
// A media buffer over a new texture of the manager's device for one frame of
// type (its image size); E_INVALIDARG without a device.
HRESULT CreateDXGIBuffer(IMFDXGIDeviceManager* manager, IMFMediaType* type, IMFMediaBuffer** buffer);
} // namespace MediaFoundation
