/*
 * Works out what a DirectShow capture device is and how it can be recognized elsewhere. One group
 * of functions asks the wave-in driver for an audio device's interface path and endpoint id, so
 * that it can be matched with other lists. Another sorts a video moniker by its property bag, and
 * the result becomes the record's first type flags. The registry lookup then needs the device path
 * found in that step, and the DV probe adds flags for DV, HDV and sound to the same record. The
 * probe opens the device unless its names already settle the matter.
 */
#include "media/devices/device_identification.h"

#include "media/devices/ds_utils.h"

#include "platform/audio/mmsystem.h"
#include "platform/com/variant.h"
#include "platform/mmtypes/dshow_guids.h"
#include "platform/win32/registry.h"

#include <vector>

namespace DunveyDsUtils {

// ProbeDvDevice compares these before it opens anything, so a driver named here is settled as DV
// or HDV without building a graph.
const DriverNameShortcuts kDriverNameShortcuts{L"Microsoft DV Camera and VCR", L"Microsoft AV/C Tape Subunit Device"};

namespace {

constexpr const wchar_t* kImagingClassKey =
    L"SYSTEM\\CurrentControlSet\\Control\\Class\\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}";

// A wide-string answer of a wave-in driver query: size first, then the text.
bool QueryWaveInText(int index, UINT sizeMessage, UINT textMessage, CString& text)
{
    text.Empty();
    // Callers use -1 for a missing index. It is also the number of the wave mapper, so it must not
    // reach the driver as a device.
    if (index < 0)
        return false;
    const auto device = reinterpret_cast<HWAVEIN>(static_cast<UINT_PTR>(index));
    ULONG bytes = 0;
    if (waveInMessage(device, sizeMessage, reinterpret_cast<DWORD_PTR>(&bytes), 0) != MMSYSERR_NOERROR ||
        bytes == 0)
        return false;
    // The driver gives the size in bytes. For 10 bytes this makes 6 characters, one more than the
    // text needs, and the last is set to zero below so that the copy ends inside the buffer.
    std::vector<WCHAR> buffer(bytes / sizeof(WCHAR) + 1, L'\0');
    if (waveInMessage(device, textMessage, reinterpret_cast<DWORD_PTR>(buffer.data()), bytes) != MMSYSERR_NOERROR)
        return false;
    buffer.back() = L'\0';
    text = buffer.data();
    return true;
}

bool BagRead(IPropertyBag* bag, LPCOLESTR name, CComVariant& value)
{
    // A property bag takes the type already in the variant as the type wanted, so a value left
    // from an earlier read could force a conversion.
    value.Clear();
    return bag && SUCCEEDED(bag->Read(name, &value, nullptr));
}

// A string value of an open key; empty when missing or not a string.
CString ReadKeyString(HKEY key, LPCWSTR name)
{
    DWORD type = 0, bytes = 0;
    if (RegQueryValueEx(key, name, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS || type != REG_SZ || bytes == 0)
        return CString();
    // Registry strings need not be stored with a closing zero. The two extra zero bytes end the
    // text even then: 8 bytes read into a buffer of 10.
    std::vector<BYTE> data(bytes + sizeof(WCHAR), 0);
    if (RegQueryValueEx(key, name, nullptr, &type, data.data(), &bytes) != ERROR_SUCCESS)
        return CString();
    return CString(reinterpret_cast<const WCHAR*>(data.data()));
}

// Whether one of the types has the major type, the format type or subtype asked.
bool AnyType(const MediaTypeVector& types, const GUID& major, const GUID* subtype, const GUID* subtype2,
             const GUID* format)
{
    // A null format or subtype is not checked. The second subtype is an alternative to the first
    // and counts only when a first one is given.
    for (const AM_MEDIA_TYPE* type : types) {
        if (!IsEqualGUID(type->majortype, major))
            continue;
        if (format && !IsEqualGUID(type->formattype, *format))
            continue;
        if (subtype && !IsEqualGUID(type->subtype, *subtype) && !(subtype2 && IsEqualGUID(type->subtype, *subtype2)))
            continue;
        return true;
    }
    return false;
}

// DV and HDV exclude each other, so setting one clears the other. Passing false adds no sound flag
// but does not remove one that is already set.
void MarkDv(CSystemDevice& device, bool withAudio)
{
    device.m_nDeviceType |= kDeviceDv | (withAudio ? kDeviceAudio : 0u);
    device.m_nDeviceType &= ~kDeviceHdv;
}

void MarkHdv(CSystemDevice& device)
{
    device.m_nDeviceType |= kDeviceHdv;
    device.m_nDeviceType &= ~kDeviceDv;
}

} // namespace

void GetWaveInCapturePath(IPropertyBag* bag, CString& path)
{
    path.Empty();
    CComVariant id;
    if (!BagRead(bag, L"WaveInId", id))
        return;
    int index = -1;
    // Any other type leaves the index at -1, which the query refuses, so path stays empty.
    if (id.vt == VT_I4 || id.vt == VT_INT)
        index = id.lVal;
    CString text;
    if (!QueryWaveInText(index, DRV_QUERYDEVICEINTERFACESIZE, DRV_QUERYDEVICEINTERFACE, text))
        return;
    // Puts the audio path into the form used for capture interfaces, so GetDevicesForInterface can
    // compare it with the name of an arriving one.
    text.Replace(kAudioInterfaceClass, kCaptureInterfaceClass);
    path = text;
}

HRESULT GetWaveInEndpointId(int waveInIndex, CString& endpointId)
{
    return QueryWaveInText(waveInIndex, DRV_QUERYFUNCTIONINSTANCEIDSIZE, DRV_QUERYFUNCTIONINSTANCEID, endpointId)
               ? S_OK
               : E_FAIL;
}

HRESULT FindWaveInIdByEndpoint(const CString& endpointId, int* index)
{
    const UINT count = waveInGetNumDevs();
    for (UINT i = 0; i < count; ++i) {
        CString id;
        // The ids are compared exactly and the first match wins. When none matches, index is left
        // untouched.
        if (GetWaveInEndpointId(static_cast<int>(i), id) == S_OK && id == endpointId) {
            if (index)
                *index = static_cast<int>(i);
            return S_OK;
        }
    }
    return E_FAIL;
}

int ClassifyVideoMoniker(IPropertyBag* bag, CString& description, CString& path)
{
    description.Empty();
    path.Empty();
    CComVariant devicePath, filterData, text;
    const bool hasPath = BagRead(bag, L"DevicePath", devicePath);
    const bool hasFilterData = BagRead(bag, L"FilterData", filterData);
    if (!hasPath && !hasFilterData)
        return kVideoMonikerNone;
    if (BagRead(bag, L"Description", text) && text.vt == VT_BSTR && text.bstrVal)
        description = text.bstrVal;
    // A string path decides the kind even when it is empty and whatever else the bag holds. A path
    // of another type falls through to the FilterData test.
    if (hasPath && devicePath.vt == VT_BSTR) {
        path = devicePath.bstrVal ? devicePath.bstrVal : L"";
        return kVideoMonikerPath;
    }
    if (hasFilterData) {
        CComVariant index;
        // Having a VFWIndex, of whatever type, rules the device out; FilterData without one makes
        // a device known by name.
        return BagRead(bag, L"VFWIndex", index) ? kVideoMonikerNone : kVideoMonikerName;
    }
    return kVideoMonikerNone;
}

bool GetClassRegistryFriendlyName(CSystemDevice& device, REFCLSID category)
{
    if (device.m_strDevicePath.IsEmpty() || !IsEqualGUID(category, CLSID_VideoInputDeviceCategory))
        return false;
    HKEY classKey = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kImagingClassKey, 0, KEY_READ, &classKey) != ERROR_SUCCESS)
        return false;
    bool found = false;
    for (DWORD i = 0;; ++i) {
        // The count is read again on each round, so the loop ends by the current number of keys.
        // An entry that cannot be read is skipped, not taken as the end.
        DWORD subKeys = 0;
        if (RegQueryInfoKey(classKey, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, nullptr, nullptr,
                            nullptr, nullptr, nullptr) != ERROR_SUCCESS ||
            i >= subKeys)
            break;
        // A registry key name has at most 255 characters, so 256 leaves room for the closing zero.
        WCHAR name[256] = {};
        DWORD length = 256;
        if (RegEnumKeyEx(classKey, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS ||
            name[0] == L'\0')
            continue;
        HKEY data = nullptr;
        CString deviceData = CString(name) + L"\\DeviceData";
        if (RegOpenKeyEx(classKey, deviceData, 0, KEY_READ, &data) != ERROR_SUCCESS)
            continue;
        const CString id = ReadKeyString(data, L"DShowDeviceId");
        RegCloseKey(data);
        // The path is in the DeviceData subkey but the name is in the key above it, so the entry
        // itself is opened only after an exact match, case included.
        if (id != device.m_strDevicePath)
            continue;
        HKEY entry = nullptr;
        if (RegOpenKeyEx(classKey, name, 0, KEY_READ, &entry) != ERROR_SUCCESS)
            continue;
        const CString friendly = ReadKeyString(entry, L"FriendlyName");
        RegCloseKey(entry);
        // A matching entry without a name does not end the search; a later one may have it.
        if (!friendly.IsEmpty()) {
            device.m_strDisplayName = friendly;
            found = true;
            break;
        }
    }
    RegCloseKey(classKey);
    return found;
}

// True means that the device was settled by name or could be opened and read, not that it is DV:
// an ordinary camera gets through the whole probe unmarked and returns true. ProbeVideoRecord
// turns the result into the unusable flag.
bool ProbeDvDevice(CSystemDevice& device, IMoniker* moniker)
{
    if (!(device.m_nDeviceType & kDeviceVideoPath))
        return false;
    if (!device.m_strDescription.IsEmpty() && device.m_strFriendlyName == kDriverNameShortcuts.dvFriendlyName) {
        MarkDv(device, true);
        return true;
    }
    if (device.m_strDescription == kDriverNameShortcuts.hdvDescription) {
        MarkHdv(device);
        return true;
    }
    CComPtr<IGraphBuilder> graph;
    if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_ALL, IID_IGraphBuilder,
                                reinterpret_cast<void**>(&graph))))
        return false;
    CComPtr<IMoniker> found = moniker;
    if (!found && FAILED(FindDeviceMoniker(device, &found, false)))
        return false;
    CComPtr<IBaseFilter> filter;
    if (!found || FAILED(found->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter))))
        return false;
    if (FAILED(AddFilterToGraphIfNotInUse(graph, filter, device.m_strFriendlyName)))
        return false;

    // Frees the media types and takes the filter out of the graph on every return from here on. It
    // is declared after graph and filter, so it is destroyed before them and its plain pointers
    // are still valid then.
    struct Cleanup {
        IGraphBuilder* graph;
        IBaseFilter* filter;
        MediaTypeVector types;
        ~Cleanup()
        {
            FreeMediaTypeList(types);
            graph->RemoveFilter(filter);
        }
    } scope{graph, filter, {}};
    MediaTypeVector& types = scope.types;

    if (!(device.m_nDeviceType & kDeviceAudio)) {
        if (GetFilterOutputMediaTypes(filter, types, &MEDIATYPE_Audio) < 0)
            return false;
        // Set before the later queries, so the sound flag stays even if one of them fails and the
        // probe returns false.
        if (AnyType(types, MEDIATYPE_Audio, nullptr, nullptr, &FORMAT_WaveFormatEx))
            device.m_nDeviceType |= kDeviceAudio;
    }
    if (GetFilterOutputMediaTypes(filter, types, &MEDIATYPE_Interleaved) < 0)
        return false;
    // Interleaved DV carries picture and sound in one stream, so it is tried first and marks both.
    // A match on the video type further down adds no sound flag of its own.
    if (AnyType(types, MEDIATYPE_Interleaved, &MEDIASUBTYPE_dvsd, nullptr, nullptr)) {
        MarkDv(device, true);
        return true;
    }
    if (GetFilterOutputMediaTypes(filter, types, &MEDIATYPE_Video) < 0)
        return false;
    if (AnyType(types, MEDIATYPE_Video, &MEDIASUBTYPE_dvsd, nullptr, nullptr)) {
        MarkDv(device, false);
        return true;
    }
    if (GetFilterOutputMediaTypes(filter, types, &MEDIATYPE_Stream) < 0)
        return false;
    // Either transport stream form means HDV. With neither, the record keeps its flags and the
    // probe still succeeds.
    if (AnyType(types, MEDIATYPE_Stream, &MEDIASUBTYPE_MPEG2_TRANSPORT, &MEDIASUBTYPE_MPEG2_TRANSPORT_STRIDE,
                nullptr))
        MarkHdv(device);
    return true;
}

} // namespace DunveyDsUtils
