// The Media Foundation enumerator over the capture sources, and the factory
// that picks the enumerator kind.

#include "media/devices/device_enumerator.h"

#include "media/devices/device_identification.h"
#include "media/devices/media_switches.h"
#include "media/devices/media_type_info.h"

#include "foundation/util/version_utils.h"
#include "platform/com/memory.h"
#include "platform/mf/capture/mfidl.h"
#include "platform/mmtypes/mf_guids.h"

#include <new>

using namespace DunveyDsUtils;

namespace {

// Written in lower case and without braces. The search for it is case sensitive, and braces around
// it in a link stay in place when it is replaced.
constexpr const wchar_t* kCameraInterfaceClass = L"e5323777-f976-4f5b-9b55-b94699c46e44";

// The present capture sources of one type; releases them and frees the array
// on every way out.
class CaptureSources {
public:
    // Each step runs only if the one before succeeded, so m_result keeps the first error. The
    // array and count stay empty unless the enumeration fills them.
    explicit CaptureSources(const GUID& sourceType)
    {
        CComPtr<IMFAttributes> attributes;
        m_result = MFCreateAttributes(&attributes, 1);
        if (SUCCEEDED(m_result))
            m_result = attributes->SetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE, sourceType);
        if (SUCCEEDED(m_result))
            m_result = MFEnumDeviceSources(attributes, &m_sources, &m_count);
    }
    ~CaptureSources()
    {
        // The sources are released before the array that holds them is freed. After a failed
        // listing the array is null, the loop does not run and CoTaskMemFree accepts the null.
        for (UINT32 i = 0; m_sources && i < m_count; ++i)
            if (m_sources[i])
                m_sources[i]->Release();
        CoTaskMemFree(m_sources);
    }
    // A copy would release the same sources and free the same array a second time.
    CaptureSources(const CaptureSources&) = delete;
    CaptureSources& operator=(const CaptureSources&) = delete;

    // True also when no device is present; an empty list is a success with a count of 0.
    bool Listed() const { return SUCCEEDED(m_result); }
    UINT32 Count() const { return m_sources ? m_count : 0; }
    // The index must be below Count(). The pointer is borrowed and may be null, and it is valid
    // only while this object lives.
    IMFActivate* At(UINT32 index) const { return m_sources[index]; }

private:
    HRESULT m_result = E_FAIL;
    IMFActivate** m_sources = nullptr;
    UINT32 m_count = 0;
};

bool ReadString(IMFAttributes* source, REFGUID key, CString& value)
{
    LPWSTR text = nullptr;
    UINT32 length = 0;
    if (FAILED(source->GetAllocatedString(key, &text, &length)) || !text)
        return false;
    // The string was allocated by the callee, so it is copied and then freed here. An empty string
    // still counts as read.
    value = CString(text, static_cast<int>(length));
    CoTaskMemFree(text);
    return true;
}

// Hands take the friendly name and the idKey string (endpoint id or link) of
// each present source of the type, in order. False when they cannot be
// listed, or at the first source whose strings cannot be read.
template <class Take>
bool ReadCaptureSources(const GUID& sourceType, REFGUID idKey, Take take)
{
    const CaptureSources sources(sourceType);
    if (!sources.Listed())
        return false;
    for (UINT32 i = 0; i < sources.Count(); ++i) {
        IMFActivate* source = sources.At(i);
        if (!source)
            continue;
        CString name, id;
        // Sources before this one have already been handed to take, so false can leave the caller
        // with part of the list.
        if (!ReadString(source, MF_DEVSOURCE_ATTRIBUTE_FRIENDLY_NAME, name) || !ReadString(source, idKey, id))
            return false;
        take(name, id);
    }
    return true;
}

} // namespace

// Decided by display name alone, ignoring case. DV devices and records flagged as both video and
// audio are ruled out first, whatever their name.
bool IsGenericUsbCamera(const CSystemDevice& device)
{
    const std::uint32_t flags = device.m_nDeviceType;
    if ((flags & kDeviceDv) || ((flags & kDeviceVideoPath) && (flags & kDeviceAudio)))
        return false;
    return device.m_strDisplayName.CompareNoCase(L"USB Video Device") == 0;
}

CString DevicePathFromCameraLink(const CString& link)
{
    CString path = link;
    const int at = path.Find(kCameraInterfaceClass);
    if (at >= 0) {
        // Deleting first keeps the position valid for the insert, so the new class lands exactly
        // where the old one stood. A link without the camera class comes back unchanged.
        path.Delete(at, static_cast<int>(std::char_traits<wchar_t>::length(kCameraInterfaceClass)));
        path.Insert(at, kCaptureInterfaceClass);
    }
    return path;
}

// --- CDeviceEnumeratorMediaFoundation ------------------------------------------------

bool CDeviceEnumeratorMediaFoundation::PostProcess(DeviceVector& devices, bool /*expandCrossbars*/)
{
    // Crossbar expansion is not done by this enumerator, so the flag is ignored and the result is
    // always false.
    AssignDisplayNames(devices);
    return false;
}

bool CDeviceEnumeratorMediaFoundation::GetAudioDevices(DeviceVector& out, const DeviceVector* /*videos*/)
{
    // Does not wait: while another thread is listing, the call returns false at once and out is
    // untouched. GetVideoDevices takes the same mutex, so neither may be called with it held.
    std::unique_lock<std::mutex> lock(m_mutex, std::try_to_lock);
    if (!lock.owns_lock())
        return false;
    return ReadCaptureSources(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_AUDCAP_GUID,
                              MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_AUDCAP_ENDPOINT_ID,
                              [&](const CString& name, const CString& endpoint) {
                                  // Stays -1 unless the lookup writes an id. The lookup's result
                                  // is not checked, so the device is listed either way.
                                  int waveInId = -1;
                                  FindWaveInIdByEndpoint(endpoint, &waveInId);
                                  CSystemDevice device(name, L"", L"", name, kDeviceAudio);
                                  device.m_strEndpointId = endpoint;
                                  device.m_nWaveInId = waveInId;
                                  out.push_back(device);
                              });
}

bool CDeviceEnumeratorMediaFoundation::GetVideoDevices(DeviceVector& out, bool fillDisplayNames, bool keepHdv,
                                                       bool dropUnusable, bool dropGeneric, bool skipProbing)
{
    std::unique_lock<std::mutex> lock(m_mutex, std::try_to_lock);
    if (!lock.owns_lock())
        return false;
    return ReadCaptureSources(
        MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID, MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK,
        [&](const CString& name, const CString& link) {
            CSystemDevice device(name, L"", DevicePathFromCameraLink(link), fillDisplayNames ? name.GetString() : L"",
                                 kDeviceVideoPath);
            // The result of IsValid is stored in the unusable flag, set or cleared, before
            // IsUsable is asked below. With skipProbing the record keeps only the video flag it
            // was built with.
            if (!skipProbing)
                device.m_nDeviceType = device.IsValid() ? device.m_nDeviceType & ~kDeviceUnusable
                                                        : device.m_nDeviceType | kDeviceUnusable;
            const bool usableEnough = device.IsUsable() || !dropUnusable;
            // A generic camera is left out only if dropGeneric is set and keepHdv is not; keepHdv
            // overrides the drop.
            const bool notGeneric = !IsGenericUsbCamera(device) || !dropGeneric || keepHdv;
            if (usableEnough && notGeneric)
                out.push_back(device);
        });
}

// Kind 0 lists videos, 1 audio, and 2 both with the videos first. Kind -1 returns false, but other
// unknown values such as 3 return true with an empty list.
bool CDeviceEnumeratorMediaFoundation::GetDevicesOfKind(DeviceVector& out, int kind, bool fillDisplayNames,
                                                        bool skipProbing)
{
    out.clear();
    if (kind == -1)
        return false;
    if (kind < 0 || kind > 2)
        return true;
    bool ok = true;
    if (kind == 0 || kind == 2) {
        // Collected in a local vector, so a listing that breaks off halfway adds nothing to out.
        DeviceVector videos;
        ok = GetVideoDevices(videos, fillDisplayNames, false, false, false, skipProbing);
        if (ok)
            out.insert(out.end(), videos.begin(), videos.end());
    }
    // For kind 2 a failed video listing skips the audio. If only the audio fails, the result is
    // false but the videos stay in out.
    if (kind == 1 || (kind == 2 && ok)) {
        DeviceVector audios;
        ok = GetAudioDevices(audios, nullptr);
        if (ok)
            out.insert(out.end(), audios.begin(), audios.end());
    }
    return ok;
}

// --- the factory ------------------------------------------------------------------------

IDeviceEnumerator* CreateDeviceEnumerator(bool useOtherKind)
{
    const bool newerThanWindows7 = QVXUtl::GetOSVersion() > QVXUtl::OSVersionWin7;
    // The inequality acts as an exclusive or: Media Foundation is the default above Windows 7 and
    // the other kind up to it. On Windows 7 with useOtherKind true, false != true selects it, but
    // only with the switch on; otherwise DirectShow is used.
    if (newerThanWindows7 != useOtherKind && IsMediaSwitchEnabled(kAllowMfDeviceDiscovery))
        return new (std::nothrow) CDeviceEnumeratorMediaFoundation;
    return new (std::nothrow) CDeviceEnumeratorDirectShow;
}
