#pragma once
// Free functions over DirectShow and Media Foundation device sources: device
// monikers, test runs of capture pins, filters of the capture filter module,
// pins and media types.

#include "media/devices/system_device.h"

#include "platform/com/comptr.h"
#include "platform/com/moniker.h"
#include "platform/com/variant.h"
#include "platform/dshow/capture/capture.h"
#include "platform/dshow/media_type.h"
#include "platform/mf/mfobjects.h"

#include <vector>

struct IMFMediaSource;
struct IMFMediaTypeHandler;

namespace DunveyDsUtils {

using MediaTypeArray = CArray<AM_MEDIA_TYPE*, AM_MEDIA_TYPE*>;
using MediaTypeVector = std::vector<AM_MEDIA_TYPE*>;

// Whether hr is a success; the expression text is not used further.
inline bool CheckHr(HRESULT hr, const char* /*expression*/) { return SUCCEEDED(hr); }
inline bool CheckBool(bool value, const char* /*expression*/) { return value; }

// --- device monikers -----------------------------------------------------------
bool FindVideoDeviceMonikerByPath(const CString& devicePath, IMoniker** moniker);
bool FindDeviceMonikerByName(const CString& name, IMoniker** moniker, REFCLSID category);
HRESULT FindDeviceMoniker(const CSystemDevice& device, IMoniker** moniker, bool testRun,
                          const GUID* majorType = nullptr);

// --- graph building --------------------------------------------------------------
HRESULT AddFilterToGraphIfNotInUse(IGraphBuilder* graph, IBaseFilter* filter, LPCWSTR name);
HRESULT AddFilterByCLSID(IGraphBuilder* graph, REFCLSID clsid, LPCWSTR name, IBaseFilter** filter);
// libraryName: a bare file name looked up in the program's own folder.
HRESULT LoadFilterFromLibrary(LPCWSTR libraryName, REFCLSID clsid, IBaseFilter** filter);
bool ConnectPins(IGraphBuilder* graph, IPin* output, IPin* input);
bool ConnectFiltersByMajorType(IGraphBuilder* graph, IBaseFilter* upstream, IBaseFilter* downstream,
                               const GUID* majorType);
HRESULT InsertAcmWrapper(IGraphBuilder* graph, IPin* output, IPin* input, IBaseFilter** wrapper);
HRESULT GetOutputConnectionMediaType(IGraphBuilder* graph, IBaseFilter* filter, CMediaType* type);
HRESULT GetPinConnectionMediaType(IGraphBuilder* graph, IPin* output, CMediaType* type);
HRESULT TestRunCapturePin(IGraphBuilder* graph, IPin* output);

// --- pins --------------------------------------------------------------------------
bool FindPin(IBaseFilter* filter, PIN_DIRECTION direction, const GUID* majorType, bool unconnectedOnly,
             IPin** pin);
bool FindPinByMajorType(IBaseFilter* filter, PIN_DIRECTION direction, const GUID* majorType, IPin** pin);
HRESULT FindPinByCategory(IBaseFilter* filter, PIN_DIRECTION direction, const GUID* category, bool unconnectedOnly,
                          IPin** pin);
HRESULT GetPinMediaTypeEnum(IPin* pin, IEnumMediaTypes** types);
int GetPinMediaTypes(IPin* pin, MediaTypeArray& list);
int GetPinMediaTypes(IPin* pin, MediaTypeVector& list);
int GetFilterOutputMediaTypes(IBaseFilter* filter, MediaTypeArray& list, const GUID* majorType);
int GetFilterOutputMediaTypes(IBaseFilter* filter, MediaTypeVector& list, const GUID* majorType);
void FreeMediaTypeList(MediaTypeArray& list);
void FreeMediaTypeList(MediaTypeVector& list);

// --- media types and camera ----------------------------------------------------------
bool GetVideoFormatInfo(const AM_MEDIA_TYPE& type, LONG* width, LONG* height, REFERENCE_TIME* frameDuration);
bool SetAvgTimePerFrame(AM_MEDIA_TYPE& type, REFERENCE_TIME frameDuration);
HRESULT RefreshWhiteBalance(IBaseFilter* filter);
// Throws _com_error when the variant has no string form.
CString VariantToString(const VARIANT& value);

// --- Media Foundation device sources -----------------------------------------------------
HRESULT CreateMfDeviceSource(const CString& linkOrEndpoint, bool video, IMFMediaSource** source);
HRESULT GetFirstStreamTypeHandler(IMFMediaSource* source, IMFMediaTypeHandler** handler);
HRESULT GetSupportedMediaTypes(IMFMediaSource* source, std::vector<CComPtr<IMFMediaType>>& list);
HRESULT SetCurrentMediaType(IMFMediaSource* source, IMFMediaType* type);
bool ConvertAmMediaTypes(const std::vector<CMediaType>& types, std::vector<CComPtr<IMFMediaType>>& list);

} // namespace DunveyDsUtils
