// The DXGI and Direct3D 11 stand-in.

#include "platform/dxgi/d3d11.h"

#include "platform/com/comptr.h"
#include "platform/com/object.h"
#include "platform/devices/devices.h"
#include "platform/ui/monitors.h"

#include <log4cxx/logger.h>

#include <algorithm>
#include <atomic>
#include <cwchar>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace Dxgi {
namespace {

log4cxx::LoggerPtr D3d11Log() { return log4cxx::Logger::getLogger("Dxgi"); }

// Largest width or height that CreateTexture2D accepts. At 4 bytes per pixel a row is at most
// 65536 bytes, well within a UINT.
constexpr UINT kMaxSide = 16384;

// One monitor as a DXGI output. The rectangle and index are fixed at creation, so a later change
// to the device list does not reach an existing object.
class Output : public Com::UnknownImpl, public IDXGIOutput {
public:
    Output(IUnknown* outer, RECT rect, int index) : UnknownImpl(outer), m_rect(rect), m_index(index) {}
    HRESULT STDMETHODCALLTYPE GetDesc(DXGI_OUTPUT_DESC* desc) override
    {
        if (!desc)
            return E_POINTER;
        *desc = {};
        // Display names count from 1, so index 0 becomes DISPLAY1. The limit of 32 includes the
        // terminating null.
        std::swprintf(desc->DeviceName, 32, L"\\\\.\\DISPLAY%d", m_index + 1);
        desc->DesktopCoordinates = m_rect;
        desc->AttachedToDesktop = TRUE;
        desc->Rotation = 1;   // identity
        // Looked up at each call; the handle is null if no monitor intersects the rectangle.
        desc->Monitor = MonitorFromRect(&m_rect, MONITOR_DEFAULTTONULL);
        return S_OK;
    }

protected:
    void* FindInterface(REFIID iid) override
    {
        static constexpr Com::InterfaceEntry table[] = {COM_INTERFACE_ENTRY(Output, IDXGIOutput), {}};
        return Com::FindInTable(this, table, iid);
    }

private:
    RECT m_rect;
    int m_index;
};

class Adapter : public Com::UnknownImpl, public IDXGIAdapter {
public:
    Adapter(IUnknown* outer, int number) : UnknownImpl(outer), m_number(number) {}
    HRESULT STDMETHODCALLTYPE EnumOutputs(UINT index, IDXGIOutput** output) override
    {
        if (!output)
            return E_POINTER;
        *output = nullptr;
        // Two counters run here. seen counts the present monitors of this adapter and is matched
        // with index; monitor counts the monitors of all adapters and supplies the display number.
        UINT seen = 0;
        int monitor = 0;
        for (const Devices::Device& device : Devices::CurrentMachine().devices) {
            if (device.kind != Devices::Kind::Monitor)
                continue;
            // The order of the tests matters: seen goes up only for a present monitor on this
            // adapter. With two monitors on adapter 0 and one on adapter 1, EnumOutputs(0) on
            // adapter 1 finds monitor 2, which is named DISPLAY3.
            if (device.adapter == m_number && Devices::IsPresent(device.id) && seen++ == index)
                return Com::CreateInstance<Output>(output, device.rect, monitor);
            // Absent monitors and those of other adapters count too, so a display keeps its number
            // when another one is unplugged but stays in the list.
            ++monitor;
        }
        return DXGI_ERROR_NOT_FOUND;
    }
    HRESULT STDMETHODCALLTYPE GetDesc(DXGI_ADAPTER_DESC* desc) override
    {
        if (!desc)
            return E_POINTER;
        *desc = {};
        std::swprintf(desc->Description, 128, L"Software Adapter %d", m_number);
        // The offset of 1 gives adapter 0 a nonzero identifier.
        desc->AdapterLuid = m_number + 1;
        return S_OK;
    }
    int Number() const { return m_number; }

protected:
    void* FindInterface(REFIID iid) override
    {
        static constexpr Com::InterfaceEntry table[] = {COM_INTERFACE_ENTRY(Adapter, IDXGIAdapter), {}};
        return Com::FindInTable(this, table, iid);
    }

private:
    int m_number;
};

class Factory : public Com::UnknownImpl, public IDXGIFactory1 {
public:
    explicit Factory(IUnknown* outer) : UnknownImpl(outer) {}
    HRESULT STDMETHODCALLTYPE EnumAdapters(UINT index, IDXGIAdapter** adapter) override
    {
        if (!adapter)
            return E_POINTER;
        *adapter = nullptr;
        // Adapter 0 is listed even with no monitors at all, so index 0 is valid on every machine.
        // The set removes duplicates and keeps the numbers in order.
        std::set<int> numbers{0};
        for (const Devices::Device& device : Devices::CurrentMachine().devices)
            if (device.kind == Devices::Kind::Monitor && device.adapter >= 0)
                numbers.insert(device.adapter);
        if (index >= numbers.size())
            return DXGI_ERROR_NOT_FOUND;
        // The index is a position, not an adapter number: with monitors on adapters 0 and 2, index
        // 1 yields adapter 2.
        return Com::CreateInstance<Adapter>(adapter, *std::next(numbers.begin(), index));
    }

protected:
    void* FindInterface(REFIID iid) override
    {
        static constexpr Com::InterfaceEntry table[] = {COM_INTERFACE_ENTRY(Factory, IDXGIFactory1), {}};
        return Com::FindInTable(this, table, iid);
    }
};

// Bytes per pixel in one row of the first plane; NV12's colour plane is counted as extra rows by
// Texture. Zero means an unsupported format, which CreateTexture2D refuses, so a new format has to
// be added here.
UINT BytesPerPixel(DXGI_FORMAT format)
{
    switch (format) {
    case DXGI_FORMAT_B8G8R8A8_UNORM:
    case DXGI_FORMAT_B8G8R8X8_UNORM: return 4;
    case DXGI_FORMAT_YUY2: return 2;
    case DXGI_FORMAT_NV12: return 1;
    default: return 0;
    }
}

// A texture held in ordinary memory, filled with zeros at the start. The constructor does not
// check the description and depends on CreateTexture2D for that.
class Texture : public Com::UnknownImpl, public ID3D11Texture2D {
public:
    Texture(IUnknown* outer, const D3D11_TEXTURE2D_DESC& desc) : UnknownImpl(outer), m_desc(desc)
    {
        m_pitch = desc.Width * BytesPerPixel(desc.Format);
        // NV12 has half as many colour rows as brightness rows. At 1920x1080 the pitch is 1920 and
        // there are 1620 rows, 3110400 bytes in all. Multiplying by 3ull does the sum in 64 bits.
        const std::size_t rows = desc.Format == DXGI_FORMAT_NV12 ? desc.Height * 3ull / 2 : desc.Height;
        // An ArraySize of 0 is treated as 1.
        m_memory.assign(static_cast<std::size_t>(m_pitch) * rows * std::max(1u, desc.ArraySize), 0);
    }
    void STDMETHODCALLTYPE GetDesc(D3D11_TEXTURE2D_DESC* desc) override
    {
        if (desc)
            *desc = m_desc;
    }
    BYTE* STDMETHODCALLTYPE Memory(UINT* rowPitch, UINT* bytes) override
    {
        if (rowPitch)
            *rowPitch = m_pitch;
        if (bytes)
            *bytes = static_cast<UINT>(m_memory.size());
        // The block is never resized after construction, so the pointer stays valid as long as the
        // texture lives.
        return m_memory.data();
    }

protected:
    void* FindInterface(REFIID iid) override
    {
        static constexpr Com::InterfaceEntry table[] = {COM_INTERFACE_ENTRY(Texture, ID3D11Texture2D), {}};
        return Com::FindInTable(this, table, iid);
    }

private:
    D3D11_TEXTURE2D_DESC m_desc;
    UINT m_pitch = 0;
    std::vector<BYTE> m_memory;
};

// Device, immediate context and multithread lock are one object, so they share one reference
// count, and holding any of these interfaces keeps the rest alive.
class Device : public Com::UnknownImpl, public ID3D11Device, public ID3D11DeviceContext, public ID3D10Multithread {
public:
    Device(IUnknown* outer, D3D_FEATURE_LEVEL level) : UnknownImpl(outer), m_level(level) {}

    HRESULT STDMETHODCALLTYPE CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc, const void*,
                                              ID3D11Texture2D** texture) override
    {
        if (!desc || !texture)
            return E_POINTER;
        *texture = nullptr;
        // NV12 stores colour for blocks of 2x2 pixels, so both sides must be even: 1920x1080
        // passes and 1921x1080 is refused.
        if (desc->Width == 0 || desc->Height == 0 || desc->Width > kMaxSide || desc->Height > kMaxSide ||
            desc->ArraySize > 64 || BytesPerPixel(desc->Format) == 0 ||
            (desc->Format == DXGI_FORMAT_NV12 && (desc->Width % 2 || desc->Height % 2))) {
            LOG4CXX_WARN(D3d11Log(), "CreateTexture2D(): refused " << desc->Width << "x" << desc->Height << " format "
                                                                 << desc->Format);
            return E_INVALIDARG;
        }
        return Com::CreateInstance<Texture>(texture, *desc);
    }
    void STDMETHODCALLTYPE GetImmediateContext(ID3D11DeviceContext** context) override
    {
        if (!context)
            return;
        *context = static_cast<ID3D11DeviceContext*>(this);
        // The caller gets its own reference and must release it, although the context is the
        // device itself.
        static_cast<ID3D11DeviceContext*>(this)->AddRef();
    }
    D3D_FEATURE_LEVEL STDMETHODCALLTYPE GetFeatureLevel() override { return m_level; }

    void STDMETHODCALLTYPE Flush() override {}

    // Takes the lock whether or not protection is switched on. The mutex is recursive, so a thread
    // may nest Enter calls, with one Leave for each on the same thread.
    void STDMETHODCALLTYPE Enter() override { m_lock.lock(); }
    void STDMETHODCALLTYPE Leave() override { m_lock.unlock(); }
    BOOL STDMETHODCALLTYPE SetMultithreadProtected(BOOL protect) override
    {
        // Returns the previous setting. The exchange is atomic, so two callers switching it at
        // once each get a consistent old value.
        return m_protected.exchange(protect != FALSE) ? TRUE : FALSE;
    }
    BOOL STDMETHODCALLTYPE GetMultithreadProtected() override { return m_protected.load() ? TRUE : FALSE; }

protected:
    void* FindInterface(REFIID iid) override
    {
        static constexpr Com::InterfaceEntry table[] = {COM_INTERFACE_ENTRY(Device, ID3D11Device),
                                                        COM_INTERFACE_ENTRY(Device, ID3D11DeviceContext),
                                                        COM_INTERFACE_ENTRY(Device, ID3D10Multithread),
                                                        {}};
        return Com::FindInTable(this, table, iid);
    }

private:
    const D3D_FEATURE_LEVEL m_level;
    std::recursive_mutex m_lock;
    std::atomic<bool> m_protected{false};
};

} // namespace
} // namespace Dxgi

HRESULT CreateDXGIFactory1(REFIID iid, void** factory)
{
    return Com::CreateInstance<Dxgi::Factory>(nullptr, iid, factory);
}

HRESULT D3D11CreateDevice(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driverType, HMODULE, UINT, const D3D_FEATURE_LEVEL* levels,
                          UINT levelCount, UINT, ID3D11Device** device, D3D_FEATURE_LEVEL* level,
                          ID3D11DeviceContext** context)
{
    // Both outputs are cleared before anything can fail, so a caller never finds a stale pointer
    // after an error.
    if (device)
        *device = nullptr;
    if (context)
        *context = nullptr;
    // A given adapter requires the UNKNOWN driver type, and no adapter requires HARDWARE; other
    // pairs are refused.
    if (adapter ? driverType != D3D_DRIVER_TYPE_UNKNOWN : driverType != D3D_DRIVER_TYPE_HARDWARE)
        return E_INVALIDARG;
    if (levelCount && !levels)
        return E_INVALIDARG;
    D3D_FEATURE_LEVEL chosen = D3D_FEATURE_LEVEL_11_0;
    if (levelCount) {
        // The caller's order is its preference, and the first supported level wins: 12_0, 11_1,
        // 11_0 gives 11_1. A list with neither 11_1 nor 11_0 fails. Without a list the level is
        // 11_0.
        const D3D_FEATURE_LEVEL* found = std::find_if(levels, levels + levelCount, [](D3D_FEATURE_LEVEL l) {
            return l == D3D_FEATURE_LEVEL_11_1 || l == D3D_FEATURE_LEVEL_11_0;
        });
        if (found == levels + levelCount)
            return E_INVALIDARG;
        chosen = *found;
    }
    if (level)
        *level = chosen;
    // A caller that wants neither object is only probing: it gets the level and S_FALSE, and no
    // device is created.
    if (!device && !context)
        return S_FALSE;
    CComPtr<ID3D11Device> made;
    if (const HRESULT hr = Com::CreateInstance<Dxgi::Device>(&made, chosen); FAILED(hr))
        return hr;
    // The context takes its own reference. If the caller asked for no device, made drops its
    // reference on return and the context alone keeps the object alive.
    if (context)
        made->GetImmediateContext(context);
    // Detach hands the reference held by made to the caller without another AddRef.
    if (device)
        *device = made.Detach();
    return S_OK;
}
