// The device settings: a Direct3D 11 device chosen by screen rectangle and
// the DXGI device manager that hands it to Media Foundation.

#include "media/mfutils/dxgi_device_settings.h"

#include "foundation/util/version_utils.h"
#include "platform/gdi/rect.h"
#include "platform/win32/module.h"

#include <log4cxx/logger.h>

namespace Vorlane::MFUtils {
namespace {

log4cxx::LoggerPtr DxgiDeviceSettingsLog()
{
    // The static is initialised on first use, so the lookup by name happens once and later calls
    // share the logger.
    static const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("Vorlane.MFUtils.DXGIDeviceSettings");
    return logger;
}

using CreateManagerFunction = HRESULT (*)(UINT*, IMFDXGIDeviceManager**);

bool SameRect(const RECT& a, const RECT& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

} // namespace

// Drops only the references held here; a device or manager already handed out by the getters lives
// until its holders release it.
DXGIDeviceSettingsImpl::~DXGIDeviceSettingsImpl()
{
    d3dDevice.Release();
    deviceManager.Release();
}

DXGIDeviceSettings::DXGIDeviceSettings() : impl(std::make_shared<DXGIDeviceSettingsImpl>()), captureRect{} {}

// Succeeds with S_FALSE and a null pointer while no manager exists, so callers must test the
// pointer or compare with S_OK, since SUCCEEDED alone does not prove there is one. On S_OK the
// caller owns a reference.
HRESULT DXGIDeviceSettings::GetDXGIDeviceManager(IMFDXGIDeviceManager** manager)
{
    if (!manager)
        return E_POINTER;
    *manager = nullptr;
    if (!impl->deviceManager)
        return S_FALSE;
    return impl->deviceManager.CopyTo(manager);
}

HRESULT DXGIDeviceSettings::GetD3D11Device(ID3D11Device** device)
{
    if (!device)
        return E_POINTER;
    *device = nullptr;
    if (!impl->d3dDevice)
        return S_FALSE;
    return impl->d3dDevice.CopyTo(device);
}

HRESULT DXGIDeviceSettings::CreateDxgiDeviceManager(const RECT& rect)
{
    // Media Foundation's DXGI device manager exists from Windows 8, which is version 6.2.
    if (!IsWindowsVersionOrGreater(6, 2, 0))
        return E_FAIL;

    bool newDevice = false;
    // The device is tested first because captureRect starts as all zeros: a first call with an
    // empty rectangle would otherwise match it and create nothing.
    if (!impl->d3dDevice || !SameRect(rect, captureRect)) {
        CComPtr<IDXGIAdapter> adapter;
        // S_FALSE passes the FAILED test and leaves adapter null, which makes CreateD3D11Device
        // fall back to the default hardware adapter.
        HRESULT hr = ChooseAdapter(rect, &adapter);
        if (FAILED(hr))
            return hr;
        CComPtr<ID3D11Device> device;
        hr = CreateD3D11Device(adapter, &device);
        if (FAILED(hr))
            return hr;
        // Stored only after both steps succeed, so a failed attempt keeps the earlier device
        // together with the rectangle it was made for.
        captureRect = rect;
        impl->d3dDevice = device;
        newDevice = true;
    }

    if (impl->deviceManager) {
        if (!newDevice)
            return S_OK;
        // The same manager, handing out the new device from now on.
        const HRESULT hr = impl->deviceManager->ResetDevice(impl->d3dDevice, impl->resetToken);
        if (FAILED(hr))
            LOG4CXX_WARN(DxgiDeviceSettingsLog(), "CreateDxgiDeviceManager(): the manager refused the new device, 0x" << std::hex
                                                                                                      << hr);
        return hr;
    }

    HMODULE module = LoadLibraryW(L"MFPlat.dll");
    if (!module) {
        LOG4CXX_WARN(DxgiDeviceSettingsLog(), "CreateDxgiDeviceManager(): MFPlat.dll is not there");
        return E_FAIL;
    }
    // Looked up at run time, so the module needs no static import of a function that Windows 7
    // lacks.
    const auto create = reinterpret_cast<CreateManagerFunction>(GetProcAddress(module, "MFCreateDXGIDeviceManager"));
    HRESULT hr = E_FAIL;
    if (create) {
        UINT token = 0;
        CComPtr<IMFDXGIDeviceManager> manager;
        hr = create(&token, &manager);
        if (SUCCEEDED(hr) && !manager)
            hr = E_FAIL;
        if (SUCCEEDED(hr))
            hr = manager->ResetDevice(impl->d3dDevice, token);
        if (SUCCEEDED(hr)) {
            // The manager is kept only once it has accepted the device, and with its own token,
            // because ResetDevice accepts no other token later.
            impl->deviceManager = manager;
            impl->resetToken = token;
            hr = S_OK;
        }
    }
    if (FAILED(hr))
        LOG4CXX_WARN(DxgiDeviceSettingsLog(), "CreateDxgiDeviceManager(): no device manager, 0x" << std::hex << hr);
    FreeLibrary(module);
    return hr;
}

// Picks an adapter only when exactly one is counted as showing part of the rectangle. With
// monitors at x 0-1920 on one adapter and 1920-3840 on another, a rectangle at x 1900-2000 counts
// both and gives S_FALSE with null; one at x 100-500 stops at the first adapter.
HRESULT DXGIDeviceSettings::ChooseAdapter(const RECT& rect, IDXGIAdapter** adapter)
{
    if (!adapter)
        return E_POINTER;
    *adapter = nullptr;
    CComPtr<IDXGIFactory1> factory;
    HRESULT hr = CreateDXGIFactory1(IID_PPV_ARGS(&factory));
    if (FAILED(hr))
        return hr;

    CComPtr<IDXGIAdapter> chosen;
    int counted = 0;
    CComPtr<IDXGIAdapter> current;
    for (UINT i = 0; factory->EnumAdapters(i, &current) == S_OK; ++i) {
        bool meets = false;
        RECT covered{};
        CComPtr<IDXGIOutput> output;
        for (UINT j = 0; current->EnumOutputs(j, &output) == S_OK; ++j) {
            DXGI_OUTPUT_DESC desc{};
            if (FAILED(output->GetDesc(&desc)))
                continue;
            RECT common{};
            if (IntersectRect(&common, &rect, &desc.DesktopCoordinates))
                meets = true;
            // Grows into the bounding box of this adapter's monitors; UnionRect ignores the empty
            // starting rectangle.
            UnionRect(&covered, &covered, &desc.DesktopCoordinates);
        }
        if (!meets)
            continue;
        ++counted;
        chosen = current;
        RECT inside{};
        IntersectRect(&inside, &rect, &covered);
        if (SameRect(inside, rect))
            break; // this adapter's monitors hold all of it
    }
    if (counted != 1)
        return S_FALSE;
    *adapter = chosen.Detach();
    return S_OK;
}

HRESULT DXGIDeviceSettings::CreateD3D11Device(IDXGIAdapter* adapter, ID3D11Device** device)
{
    if (!device)
        return E_POINTER;
    *device = nullptr;
    // D3D11CreateDevice rejects an explicit adapter combined with any driver type other than
    // UNKNOWN.
    const D3D_DRIVER_TYPE driver = adapter ? D3D_DRIVER_TYPE_UNKNOWN : D3D_DRIVER_TYPE_HARDWARE;
    const UINT flags = D3D11_CREATE_DEVICE_VIDEO_SUPPORT | D3D11_CREATE_DEVICE_BGRA_SUPPORT;
    HRESULT hr = E_FAIL;
    CComPtr<ID3D11Device> made;
    CComPtr<ID3D11DeviceContext> context;
    // Levels are tried one per call because a runtime that does not know 11.1 fails the whole call
    // with E_INVALIDARG if the list contains it. If both fail, the error of the 11.0 attempt is
    // returned.
    for (const D3D_FEATURE_LEVEL level : {D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0}) {
        D3D_FEATURE_LEVEL got{};
        hr = D3D11CreateDevice(adapter, driver, nullptr, flags, &level, 1, D3D11_SDK_VERSION, &made, &got, &context);
        if (SUCCEEDED(hr))
            break;
    }
    if (FAILED(hr)) {
        LOG4CXX_WARN(DxgiDeviceSettingsLog(), "CreateD3D11Device(): no device, 0x" << std::hex << hr);
        return hr;
    }
    if (!made || !context)
        return E_FAIL;
    // Media Foundation uses the device from several threads, so its immediate context needs the
    // runtime's locking. A device without this interface is still returned.
    CComPtr<ID3D10Multithread> multithread;
    if (SUCCEEDED(made->QueryInterface(IID_PPV_ARGS(&multithread))) && !multithread->GetMultithreadProtected())
        multithread->SetMultithreadProtected(TRUE);
    *device = made.Detach();
    return S_OK;
}

} // namespace Vorlane::MFUtils
