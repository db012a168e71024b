/*
 * Keeps one chosen capture device and remembers it in the application's profile, and lists capture
 * devices with a fallback between two enumerator kinds. SetDevice looks the device up, copies it
 * into the configuration and writes it when the stored record differs; the destructor writes it
 * once more. Saving needs both a valid device and a section, so a configuration made from the
 * audio flag alone stores nothing. The list functions collect into a local list and copy it out on
 * success.
 */
#include "media/devices/media_src_config.h"

#include "media/devices/device_enumerator.h"
#include "media/devices/ds_utils.h"

#include "platform/mmtypes/dshow_guids.h"

#include <memory>

using namespace DunveyDsUtils;

namespace {

CString KeyBelow(const CString& section, const CString& name)
{
    CString key = section;
    if (key.GetAt(key.GetLength() - 1) != L'\\')
        key += L"\\";
    return key + name;
}

// Asks the default kind, then the other one into a fresh list.
template <class Ask>
bool AskEitherKind(DeviceVector& list, Ask ask)
{
    bool ok = false;
    for (bool otherKind : {false, true}) {
        std::unique_ptr<IDeviceEnumerator> enumerator(CreateDeviceEnumerator(otherKind));
        if (!enumerator)
            continue;
        // Whatever a failed first attempt left behind must not mix with the second. The callback
        // has to fill this same list.
        list.clear();
        ok = ask(*enumerator);
        if (ok)
            break;
    }
    return ok;
}

} // namespace

CMediaSrcConfig::CMediaSrcConfig(bool audio) : m_bAudio(audio ? 1 : 0) {}

CMediaSrcConfig::CMediaSrcConfig(const CString& section) : m_strProfileSection(section) {}

// Writes without comparing first, so a copy of a configuration also saves its device when it ends.
CMediaSrcConfig::~CMediaSrcConfig() { SaveDevice(); }

bool CMediaSrcConfig::SetDevice(const CSystemDevice* device)
{
    if (!device || device->m_nDeviceType == 0)
        return false;
    // A crossbar may come without name and path. A refusal up to this point leaves the current
    // device in place, unlike a failed lookup below.
    if (!(device->m_nDeviceType & kDeviceCrossbar)) {
        if (device->m_strFriendlyName.IsEmpty())
            return false;
        if ((device->m_nDeviceType & kDeviceVideoPath) && device->m_strDevicePath.IsEmpty())
            return false;
    }
    const CLSID& category = m_bAudio ? CLSID_AudioInputDeviceCategory : CLSID_VideoInputDeviceCategory;
    // The path is tried first, then the name within the category, so a device whose path is not
    // found can still be accepted by name.
    const bool present = (!device->m_strDevicePath.IsEmpty() && FindVideoDeviceMonikerByPath(device->m_strDevicePath,
                                                                                              nullptr)) ||
                         FindDeviceMonikerByName(device->m_strFriendlyName, nullptr, category);
    if (!present) {
        ResetDevice();
        return false;
    }
    // The copy comes first because CheckStoredDevice compares m_device with the profile. True
    // means the device was accepted, even if saving it failed.
    m_device = *device;
    if (!CheckStoredDevice())
        SaveDevice();
    return true;
}

bool CMediaSrcConfig::IsDeviceValid() const { return m_device.IsValid(); }

const CSystemDevice* CMediaSrcConfig::GetDevice() const { return &m_device; }

const CString& CMediaSrcConfig::GetDeviceName() const { return m_device.m_strFriendlyName; }

const CString& CMediaSrcConfig::GetDevicePath() const { return m_device.m_strDevicePath; }

bool CMediaSrcConfig::HasVideoAndAudio() const
{
    return (m_device.m_nDeviceType & kDeviceVideoPath) && (m_device.m_nDeviceType & kDeviceAudio);
}

bool CMediaSrcConfig::IsDvDevice() const { return (m_device.m_nDeviceType & kDeviceDv) != 0; }

bool CMediaSrcConfig::IsMpeg2TsDevice() const { return (m_device.m_nDeviceType & kDeviceHdv) != 0; }

bool CMediaSrcConfig::ResetDevice()
{
    m_device.Reset();
    return true;
}

CString CMediaSrcConfig::ProfileKey() const
{
    return KeyBelow(m_strProfileSection, (m_device.m_nDeviceType & kDeviceVideoPath) ? m_device.m_strDevicePath
                                                                                      : m_device.m_strFriendlyName);
}

CString CMediaSrcConfig::PathKey() const { return KeyBelow(m_strProfileSection, m_device.m_strDevicePath); }

bool CMediaSrcConfig::CheckStoredDevice()
{
    if (!IsDeviceValid() || m_strProfileSection.IsEmpty())
        return false;
    CSystemDevice stored;
    // A record that cannot be loaded counts as different, which makes SetDevice write it.
    return stored.LoadFromProfile(ProfileKey()) && m_device.IsSameDevice(stored, true, true);
}

bool CMediaSrcConfig::SaveDevice()
{
    if (!IsDeviceValid() || m_strProfileSection.IsEmpty())
        return false;
    return m_device.SaveToProfile(ProfileKey());
}

// --- device lists ---------------------------------------------------------------------

bool GetVideoCaptureDevices(DeviceArray& out, bool fillDisplayNames, bool keepHdv, bool dropUnusable,
                            bool skipProbing)
{
    DeviceVector list;
    const bool ok = AskEitherKind(list, [&](IDeviceEnumerator& enumerator) {
        return enumerator.GetVideoDevices(list, fillDisplayNames, keepHdv, dropUnusable, false, skipProbing);
    });
    if (ok)
        CopyDeviceList(list, out);
    return ok;
}

bool GetAudioCaptureDevices(DeviceArray& out, const DeviceArray* videos)
{
    if (!videos)
        return false;
    // The caller's array is copied into the list type that the enumerator takes.
    DeviceVector withSound;
    CopyDeviceList(*videos, withSound);
    DeviceVector list;
    const bool ok = AskEitherKind(
        list, [&](IDeviceEnumerator& enumerator) { return enumerator.GetAudioDevices(list, &withSound); });
    if (ok)
        CopyDeviceList(list, out);
    return ok;
}
