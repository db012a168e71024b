#pragma once
// What the capture filters share: making device filters for monikers, the
// journal and stall hooks, and media types of the device model's formats.

#include "platform/dshow/capture/capture.h"
#include "platform/dshow/media_type.h"
#include "platform/devices/devices.h"
#include "platform/devices/frame_formats.h"

#include <string>

namespace DShow::Capture {

// A filter bound to the device function "id:mi" (video or audio), or to the
// crossbar of analog card "id". The device is opened now: an absent device
// gives HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED), a failing one its
// code; a busy one binds and fails at Pause.
HRESULT CreateVideoDeviceFilter(const std::string& name, REFIID iid, void** object);
HRESULT CreateAudioDeviceFilter(const std::string& name, REFIID iid, void** object);
HRESULT CreateCrossbarFilter(const std::string& deviceId, REFIID iid, void** object);

// For a moniker's bind: opens name unless busy (handle stays empty then) and
// finds its function of the medium in the model; the open's failure, or
// HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED) for a function the model lacks.
HRESULT BindDevice(const std::string& name, Devices::Medium medium, Devices::DeviceHandlePtr& handle,
                   const Devices::Device*& device, const Devices::Function*& function);

// A new filter (a CUnknown taking its HRESULT last) asked for iid.
template <class Filter, class... Args>
HRESULT CreateFilter(REFIID iid, void** object, Args&&... args)
{
    HRESULT hr = S_OK;
    auto* filter = new (std::nothrow) Filter(std::forward<Args>(args)..., &hr);
    if (!filter)
        return E_OUTOFMEMORY;
    filter->NonDelegatingAddRef();
    if (SUCCEEDED(hr))
        hr = filter->NonDelegatingQueryInterface(iid, object);
    filter->NonDelegatingRelease();
    return hr;
}

// A PCM format block with consistent sizes.
WAVEFORMATEX PcmFormat(WORD channels, DWORD rate, WORD bits);

void Journal(const std::string& line);
bool IsStalled(const std::string& deviceId);

// The subtype GUID of a model subtype ("YUY2", "RGB32", "dvsd"); GUID_NULL for unknown.
GUID SubtypeGuid(const std::string& subtype);
// A VideoInfo type of a format; biSizeImage exact for computed formats.
HRESULT MakeVideoType(const Devices::StreamFormat& format, REFGUID major, CMediaType& type);
// The stream format a VideoInfo type asks for; false when it is none of the model's.
bool StreamFormatOf(const CMediaType& type, Devices::StreamFormat& format);

// The pin category answered through IKsPropertySet (AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY).
HRESULT GetPinCategory(REFGUID category, REFGUID set, DWORD id, LPVOID data, DWORD dataLength, DWORD* returned);
HRESULT QueryPinCategorySupport(REFGUID set, DWORD id, DWORD* support);

} // namespace DShow::Capture

namespace DShow::Capture {
// Whether a type's format block holds what its format type promises:
// cbFormat covers the header, a PCM block's sizes agree, an uncompressed
// picture's biSizeImage covers its rows; VFW_E_TYPE_NOT_ACCEPTED otherwise.
HRESULT CheckFormatBlock(const CMediaType& type);
} // namespace DShow::Capture
