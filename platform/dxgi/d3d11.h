#pragma once
// A software stand-in for DXGI and Direct3D 11: the machine's graphics
// adapters and their monitors from devices.xml, and devices whose textures
// are host memory. Nothing renders.

#include "platform/com/unknown.h"
#include "platform/ui/ui_types.h"
#include "platform/win32/errors.h"

#include <cstdint>

#define DXGI_ERROR_NOT_FOUND static_cast<HRESULT>(0x887A0002)

struct DXGI_OUTPUT_DESC {
    WCHAR DeviceName[32];
    RECT DesktopCoordinates;
    BOOL AttachedToDesktop;
    UINT Rotation;
    HMONITOR Monitor;
};

struct DXGI_ADAPTER_DESC {
    WCHAR Description[128];
    UINT VendorId;
    UINT DeviceId;
    UINT SubSysId;
    UINT Revision;
    std::size_t DedicatedVideoMemory;
    std::size_t DedicatedSystemMemory;
    std::size_t SharedSystemMemory;
    std::int64_t AdapterLuid;
};

struct IDXGIOutput : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetDesc(DXGI_OUTPUT_DESC* desc) = 0;

protected:
    ~IDXGIOutput() = default;
};

struct IDXGIAdapter : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE EnumOutputs(UINT index, IDXGIOutput** output) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDesc(DXGI_ADAPTER_DESC* desc) = 0;

protected:
    ~IDXGIAdapter() = default;
};

struct IDXGIFactory1 : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE EnumAdapters(UINT index, IDXGIAdapter** adapter) = 0;

protected:
    ~IDXGIFactory1() = default;
};

enum D3D_DRIVER_TYPE {
    D3D_DRIVER_TYPE_UNKNOWN = 0,
    D3D_DRIVER_TYPE_HARDWARE = 1,
    D3D_DRIVER_TYPE_REFERENCE = 2,
    D3D_DRIVER_TYPE_NULL = 3,
    D3D_DRIVER_TYPE_SOFTWARE = 4,
    D3D_DRIVER_TYPE_WARP = 5,
};

enum D3D_FEATURE_LEVEL {
    D3D_FEATURE_LEVEL_9_1 = 0x9100,
    D3D_FEATURE_LEVEL_10_0 = 0xa000,
    D3D_FEATURE_LEVEL_10_1 = 0xa100,
    D3D_FEATURE_LEVEL_11_0 = 0xb000,
    D3D_FEATURE_LEVEL_11_1 = 0xb100,
};

#define D3D11_SDK_VERSION 7
#define D3D11_CREATE_DEVICE_BGRA_SUPPORT 0x20
#define D3D11_CREATE_DEVICE_VIDEO_SUPPORT 0x800

enum DXGI_FORMAT {
    DXGI_FORMAT_UNKNOWN = 0,
    DXGI_FORMAT_B8G8R8A8_UNORM = 87,
    DXGI_FORMAT_B8G8R8X8_UNORM = 88,
    DXGI_FORMAT_NV12 = 103,
    DXGI_FORMAT_YUY2 = 107,
};

struct D3D11_TEXTURE2D_DESC {
    UINT Width;
    UINT Height;
    UINT MipLevels;
    UINT ArraySize;
    DXGI_FORMAT Format;
    UINT SampleCount;
    UINT SampleQuality;
    UINT Usage;
    UINT BindFlags;
    UINT CPUAccessFlags;
    UINT MiscFlags;
};

struct ID3D11Texture2D : IUnknown {
    virtual void STDMETHODCALLTYPE GetDesc(D3D11_TEXTURE2D_DESC* desc) = 0;
    // The texture's host memory (this stand-in's own access).
    virtual BYTE* STDMETHODCALLTYPE Memory(UINT* rowPitch, UINT* bytes) = 0;

protected:
    ~ID3D11Texture2D() = default;
};

struct ID3D11DeviceContext : IUnknown {
    virtual void STDMETHODCALLTYPE Flush() = 0;

protected:
    ~ID3D11DeviceContext() = default;
};

struct ID3D11Device : IUnknown {
    // E_INVALIDARG for an empty or oversized (over 16384 a side) texture or
    // an unknown format; initial data is not taken.
    virtual HRESULT STDMETHODCALLTYPE CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc, const void* initialData,
                                                      ID3D11Texture2D** texture) = 0;
    virtual void STDMETHODCALLTYPE GetImmediateContext(ID3D11DeviceContext** context) = 0;
    virtual D3D_FEATURE_LEVEL STDMETHODCALLTYPE GetFeatureLevel() = 0;

protected:
    ~ID3D11Device() = default;
};

struct ID3D10Multithread : IUnknown {
    virtual void STDMETHODCALLTYPE Enter() = 0;
    virtual void STDMETHODCALLTYPE Leave() = 0;
    virtual BOOL STDMETHODCALLTYPE SetMultithreadProtected(BOOL protect) = 0;
    virtual BOOL STDMETHODCALLTYPE GetMultithreadProtected() = 0;

protected:
    ~ID3D10Multithread() = default;
};

COM_DECLARE_IID(IDXGIOutput, "{AE02EEDB-C735-4690-8D52-5A8DC20213AA}")
COM_DECLARE_IID(IDXGIAdapter, "{2411E7E1-12AC-4CCF-BD14-9798E8534DC0}")
COM_DECLARE_IID(IDXGIFactory1, "{770AAE78-F26F-4DBA-A829-253C83D1B387}")
COM_DECLARE_IID(ID3D11Texture2D, "{6F15AAF2-D208-4E89-9AB4-489535D34F9C}")
COM_DECLARE_IID(ID3D11DeviceContext, "{C0BFA96C-E089-44FB-8EAF-26F8796190DA}")
COM_DECLARE_IID(ID3D11Device, "{DB6F6DDB-AC77-4E88-8253-819DF9BBF140}")
COM_DECLARE_IID(ID3D10Multithread, "{9B7E4E00-342C-4106-A19F-4F2704F689F0}")

// Adapters in number order: 0 always, then every adapter number a monitor of
// devices.xml names; DXGI_ERROR_NOT_FOUND past the last.
HRESULT CreateDXGIFactory1(REFIID iid, void** factory);

// HARDWARE without an adapter or UNKNOWN with one, else E_INVALIDARG. The
// level is the first of levels that is 11.1 or 11.0 (11.0 without levels);
// E_INVALIDARG when none is.
HRESULT D3D11CreateDevice(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driverType, HMODULE software, UINT flags,
                          const D3D_FEATURE_LEVEL* levels, UINT levelCount, UINT sdkVersion, ID3D11Device** device,
                          D3D_FEATURE_LEVEL* level, ID3D11DeviceContext** context);
