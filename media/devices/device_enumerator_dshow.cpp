// The DirectShow enumerator: the video and audio input categories walked
// through the system device enumerator, each device probed, and the lookup of
// the devices behind an arriving interface.

#include "media/devices/device_enumerator.h"

#include "media/devices/crossbar_discovery.h"
#include "media/devices/device_identification.h"
#include "media/devices/media_type_info.h"

#include "platform/com/comptr.h"
#include "platform/com/property_bag.h"
#include "platform/com/variant.h"
#include "platform/dshow/capture/capture.h"
#include "platform/mfc/resource_exception.h"
#include "platform/mmtypes/dshow_guids.h"

#include <algorithm>

using namespace DunveyDsUtils;

namespace {

// Returns the category's moniker list, or null with the reason in result: a failure code, or
// S_FALSE when the category holds no device. EnumerateCategory tells the two apart, while
// GetDevicesForInterface looks at the null alone.
CComPtr<IEnumMoniker> CategoryMonikers(REFCLSID category, HRESULT& result)
{
    CComPtr<ICreateDevEnum> devices;
    CComPtr<IEnumMoniker> list;
    result = CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                              reinterpret_cast<void**>(&devices));
    if (FAILED(result))
        return list;
    result = devices->CreateClassEnumerator(category, &list, 0);
    // S_FALSE is a success code, so a FAILED test would let it through; anything but S_OK leaves
    // the returned list null.
    if (result != S_OK)
        list.Release();
    return list;
}

CComPtr<IMoniker> NextMoniker(IEnumMoniker* list)
{
    CComPtr<IMoniker> next;
    ULONG fetched = 0;
    // Next answers S_FALSE at the end of the list, and the null moniker is what stops both
    // callers' loops. An error ends the walk in the same way.
    if (list->Next(1, &next, &fetched) != S_OK)
        next.Release();
    return next;
}

// The moniker's bag and its FriendlyName; false when either cannot be read.
bool ReadNamedBag(IMoniker* moniker, CComPtr<IPropertyBag>& bag, CString& name)
{
    bag.Release();
    if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag))) || !bag)
        return false;
    CComVariant value;
    // A name that is missing or not a string makes both walks skip the device. A null string
    // passes as an empty name.
    if (FAILED(bag->Read(L"FriendlyName", &value, nullptr)) || value.vt != VT_BSTR)
        return false;
    name = value.bstrVal ? value.bstrVal : L"";
    return true;
}

// WaveInId as an integer; false (and -1) when missing or not one.
bool ReadWaveInId(IPropertyBag* bag, int& id)
{
    id = -1;
    CComVariant value;
    if (FAILED(bag->Read(L"WaveInId", &value, nullptr)) || (value.vt != VT_I4 && value.vt != VT_INT))
        return false;
    id = value.lVal;
    return true;
}

void MarkUsable(CSystemDevice& device, bool usable)
{
    if (usable)
        device.m_nDeviceType &= ~kDeviceUnusable;
    else
        device.m_nDeviceType |= kDeviceUnusable;
}

// A video record by path opens in a probe; any other is usable when valid.
void ProbeVideoRecord(CSystemDevice& device, IMoniker* moniker)
{
    // The probe runs first, as an argument, and may set DV, HDV or sound flags on the record;
    // MarkUsable then changes the unusable bit alone and keeps them.
    MarkUsable(device, (device.m_nDeviceType & kDeviceVideoPath) ? ProbeDvDevice(device, moniker) : device.IsValid());
}

CSystemDevice AudioRecord(const CString& name, const CString& path, int waveInId, bool endpointFromWaveIn)
{
    CSystemDevice device(name, L"", path, nullptr, kDeviceAudio);
    device.m_nWaveInId = waveInId;
    // A negative index is refused by the wave-in query, which leaves the endpoint id empty, so
    // asking with -1 does no harm.
    if (endpointFromWaveIn)
        GetWaveInEndpointId(waveInId, device.m_strEndpointId);
    return device;
}

template <class Drop>
void RemoveIf(DeviceVector& devices, Drop drop)
{
    devices.erase(std::remove_if(devices.begin(), devices.end(), drop), devices.end());
}

// Records of one capture card that differ only in their video input.
bool SameSoundSource(const CSystemDevice& a, const CSystemDevice& b)
{
    if (a.m_strFriendlyName != b.m_strFriendlyName || a.m_strDescription != b.m_strDescription ||
        a.m_strDevicePath != b.m_strDevicePath)
        return false;
    // Without a route on both sides the inputs cannot be compared, so equal names and paths are
    // enough. Two routes must match as well, which lets one card keep an entry for each separate
    // sound input.
    if (!a.m_pCrossbar || !b.m_pCrossbar)
        return true;
    return a.m_pCrossbar->RoutesMatch(*b.m_pCrossbar, false, true);
}

} // namespace

// --- CDeviceEnumeratorDirectShow -------------------------------------------------

bool CDeviceEnumeratorDirectShow::NotBusy()
{
    // A timeout of zero asks for the lock without waiting, so the list calls give up with false at
    // once when another thread holds it.
    if (!m_lock.Lock(0))
        return false;
    m_lock.Unlock();
    return true;
}

bool CDeviceEnumeratorDirectShow::PostProcess(DeviceVector& devices, bool expandCrossbars)
{
    AssignDisplayNames(devices);
    return expandCrossbars ? ExpandCrossbarDevices(devices) : false;
}

// Records are added behind whatever out already holds, and the final steps look at the whole list:
// PostProcess runs over earlier entries too, and an earlier entry alone makes the result true.
bool CDeviceEnumeratorDirectShow::EnumerateCategory(DeviceVector& out, REFCLSID category, bool readClassRegistry,
                                                    bool skipProbing)
{
    HRESULT hr = S_OK;
    CComPtr<IEnumMoniker> list = CategoryMonikers(category, hr);
    // Must come before the null test: an empty category also yields a null list, but counts as
    // success.
    if (hr == S_FALSE)
        return true;
    if (!list)
        return false;
    const bool video = IsEqualGUID(category, CLSID_VideoInputDeviceCategory);
    const bool audio = IsEqualGUID(category, CLSID_AudioInputDeviceCategory);
    for (CComPtr<IMoniker> moniker = NextMoniker(list); moniker; moniker = NextMoniker(list)) {
        CComPtr<IPropertyBag> bag;
        CString name;
        if (!ReadNamedBag(moniker, bag, name))
            continue;
        if (video) {
            CString description, path;
            // The classification doubles as the record's first type flags, so a device found by
            // path starts as kDeviceVideoPath and the probe adds to that.
            const int kind = ClassifyVideoMoniker(bag, description, path);
            if (kind == kVideoMonikerNone)
                continue;
            CSystemDevice device(name, description, path, nullptr, static_cast<std::uint32_t>(kind));
            // Probing sets the HDV, sound and unusable flags. With skipProbing they stay unset, so
            // the filters in GetVideoDevices find nothing to drop by them.
            if (!skipProbing)
                ProbeVideoRecord(device, moniker);
            if (readClassRegistry)
                GetClassRegistryFriendlyName(device, category);
            out.push_back(device);
        } else if (audio) {
            int waveInId = -1;
            ReadWaveInId(bag, waveInId);
            CString path;
            GetWaveInCapturePath(bag, path);
            CSystemDevice device = AudioRecord(name, path, waveInId, true);
            if (!skipProbing)
                MarkUsable(device, device.IsValid());
            out.push_back(device);
        } else {
            // Other categories give bare names with no path and no type flags, and their records
            // are not checked for usability.
            out.emplace_back(name, L"", L"", nullptr, 0u);
        }
    }
    if (!skipProbing)
        PostProcess(out, true);
    return !out.empty();
}

// The result tells whether the walk could be made, not whether it found a camera:
// EnumerateCategory's answer is ignored, and an empty list still returns true. The filters run
// over the whole of out, including entries the caller had in it.
bool CDeviceEnumeratorDirectShow::GetVideoDevices(DeviceVector& out, bool fillDisplayNames, bool keepHdv,
                                                  bool dropUnusable, bool dropGeneric, bool skipProbing)
{
    if (!NotBusy())
        return false;
    try {
        EnumerateCategory(out, CLSID_VideoInputDeviceCategory, fillDisplayNames, skipProbing);
        if (!keepHdv) {
            RemoveIf(out, [](const CSystemDevice& d) { return (d.m_nDeviceType & kDeviceHdv) != 0; });
            // Generic names go only where HDV records go too.
            if (dropGeneric)
                RemoveIf(out, [](const CSystemDevice& d) { return IsGenericUsbCamera(d); });
        }
        if (dropUnusable)
            RemoveIf(out, [](const CSystemDevice& d) { return !d.IsUsable(); });
    } catch (CException* e) {
        // MFC exceptions are thrown by pointer and belong to whoever catches them. Records
        // gathered before the throw stay in out.
        e->Delete();
        return false;
    }
    return true;
}

bool CDeviceEnumeratorDirectShow::GetAudioDevices(DeviceVector& out, const DeviceVector* videos)
{
    if (!NotBusy())
        return false;
    EnumerateCategory(out, CLSID_AudioInputDeviceCategory, false, false);
    DeviceVector withSound;
    if (videos)
        withSound = *videos;
    else if (!GetVideoDevices(withSound, false, false, false, false, false))
        return false;
    // A list handed in by the caller may have been made with keepHdv, so HDV records are removed
    // here again, together with those that deliver no sound.
    RemoveIf(withSound, [](const CSystemDevice& d) {
        return !(d.m_nDeviceType & kDeviceAudio) || (d.m_nDeviceType & kDeviceHdv);
    });
    DeviceVector kept;
    // The first record of each sound source stays, in list order. A card with two video inputs and
    // one line sound comes in as two records and leaves as one.
    for (const CSystemDevice& device : withSound)
        if (std::none_of(kept.begin(), kept.end(), [&](const CSystemDevice& k) { return SameSoundSource(k, device); }))
            kept.push_back(device);
    out.insert(out.end(), kept.begin(), kept.end());
    return true;
}

bool CDeviceEnumeratorDirectShow::GetDevicesOfKind(DeviceVector& out, int kind, bool readClassRegistry,
                                                   bool skipProbing)
{
    out.clear();
    // A kind other than 0 and 1 asks for the null category instead of failing. Kind 2, both lists
    // at once, is not served here.
    const CLSID& category = kind == 0   ? CLSID_VideoInputDeviceCategory
                            : kind == 1 ? CLSID_AudioInputDeviceCategory
                                        : GUID_NULL;
    return EnumerateCategory(out, category, readClassRegistry, skipProbing);
}

// --- the devices of an interface ------------------------------------------------------

bool GetDevicesForInterface(DeviceArray& out, const CString& interfaceName, bool audio)
{
    const CLSID& category = audio ? CLSID_AudioInputDeviceCategory : CLSID_VideoInputDeviceCategory;
    HRESULT hr = S_OK;
    CComPtr<IEnumMoniker> list = CategoryMonikers(category, hr);
    // Unlike in EnumerateCategory, an empty category returns false here, since nothing was
    // appended.
    if (!list)
        return false;
    // Folded whole: CompareNoCase stops its argument at a NUL.
    CString wanted = interfaceName;
    wanted.MakeLower();
    // The path is taken by value, so lowering its case leaves the caller's string as it was for
    // the record.
    auto matches = [&](CString path) { return path.MakeLower() == wanted; };
    bool appended = false;
    for (CComPtr<IMoniker> moniker = NextMoniker(list); moniker; moniker = NextMoniker(list)) {
        CComPtr<IPropertyBag> bag;
        CString name;
        if (!ReadNamedBag(moniker, bag, name))
            continue;
        if (audio) {
            CString path;
            // This path already carries the capture interface class in place of the audio one, so
            // an audio interfaceName has to name the capture class to match.
            GetWaveInCapturePath(bag, path);
            if (!matches(path))
                continue;
            int waveInId = -1;
            const bool haveId = ReadWaveInId(bag, waveInId);
            CSystemDevice device = AudioRecord(name, path, waveInId, haveId);
            MarkUsable(device, device.IsValid());
            out.Add(device);
            appended = true;
        } else {
            CString description, path;
            const int kind = ClassifyVideoMoniker(bag, description, path);
            if (kind == kVideoMonikerNone || !matches(path))
                continue;
            // The record gets the caller's spelling of the path, not the moniker's. The registry
            // lookup below compares exactly, so a name in another case finds its device but not
            // its class registry name.
            CSystemDevice device(name, description, interfaceName, nullptr, static_cast<std::uint32_t>(kind));
            ProbeVideoRecord(device, moniker);
            GetClassRegistryFriendlyName(device, category);
            out.Add(device);
            // The walk goes on after a match, so several devices behind one interface are all
            // appended, those marked unusable included.
            appended = true;
        }
    }
    return appended;
}
