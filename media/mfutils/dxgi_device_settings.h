#pragma once
// The Direct3D 11 device and the DXGI device manager made for a screen
// rectangle, shared by copies of one settings object.

#include "platform/com/comptr.h"
#include "platform/dxgi/d3d11.h"
#include "platform/mf/video/dxgi_manager.h"
#include "platform/outside/mfutils/mfutils.h"

#include <memory>

namespace Vorlane::MFUtils {

// What copies of a settings object share. The device goes before the manager.
class DXGIDeviceSettingsImpl {
public:
    DXGIDeviceSettingsImpl() = default;
    ~DXGIDeviceSettingsImpl();
    DXGIDeviceSettingsImpl(const DXGIDeviceSettingsImpl&) = delete;
    DXGIDeviceSettingsImpl& operator=(const DXGIDeviceSettingsImpl&) = delete;

    CComPtr<IMFDXGIDeviceManager> deviceManager;
    CComPtr<ID3D11Device> d3dDevice;
    UINT resetToken = 0; // the manager's, for binding it to a new device
};

class DXGIDeviceSettings : public IDXGIDeviceSettings {
public:
    DXGIDeviceSettings();
    ~DXGIDeviceSettings() override = default;
    DXGIDeviceSettings(const DXGIDeviceSettings&) = default;
    DXGIDeviceSettings& operator=(const DXGIDeviceSettings&) = default;

    // S_FALSE and null while there is none; E_POINTER for a null out.
    HRESULT GetDXGIDeviceManager(IMFDXGIDeviceManager** manager) override;
    HRESULT GetD3D11Device(ID3D11Device** device) override;

    // Windows 8 or later (else E_FAIL). A device is made for the adapter
    // whose monitors hold the rectangle (the default adapter when none or
    // several do) when there is none yet or the rectangle changed; the
    // manager, made once, is bound to the current device.
    HRESULT CreateDxgiDeviceManager(const RECT& rect);

    // The one adapter whose monitors meet the rectangle (S_OK), or none
    // (S_FALSE, null) when no adapter or more than one does.
    static HRESULT ChooseAdapter(const RECT& rect, IDXGIAdapter** adapter);
    // A video-capable device with multithread protection on; the hardware
    // default without an adapter.
    static HRESULT CreateD3D11Device(IDXGIAdapter* adapter, ID3D11Device** device);

    const RECT& CaptureRect() const { return captureRect; }

private:
    std::shared_ptr<DXGIDeviceSettingsImpl> impl;
    RECT captureRect;
};

} // namespace Vorlane::MFUtils
