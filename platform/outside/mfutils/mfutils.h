#pragma once
// The Media Foundation utilities' device interfaces: a provider of the DXGI
// device manager, and device settings that also hand out the Direct3D 11
// device. Both getters answer S_FALSE with a null out value when there is
// nothing to hand out, E_POINTER for a null out pointer, and otherwise give
// the object with an added reference.

#include "platform/win32/types.h"

struct IMFDXGIDeviceManager;
struct ID3D11Device;

namespace Vorlane::MFUtils {

class IDXGIDeviceManagerProvider {
public:
    virtual ~IDXGIDeviceManagerProvider() = default;
    virtual HRESULT GetDXGIDeviceManager(IMFDXGIDeviceManager** manager) = 0;
};

class IDXGIDeviceSettings : public IDXGIDeviceManagerProvider {
public:
    virtual HRESULT GetD3D11Device(ID3D11Device** device) = 0;
};

} // namespace Vorlane::MFUtils
