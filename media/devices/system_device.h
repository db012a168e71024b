#pragma once
// The capture-device record and the crossbar route record: deep-copied
// values, compared by fixed rules, kept in the application's profile and as
// XML text.

#include "platform/win32/collections.h"
#include "platform/win32/cstring.h"

#include <cstdint>
#include <vector>

namespace DunveyDsUtils {

// Kind flags of m_nDeviceType.
enum : std::uint32_t {
    kDeviceVideoPath = 0x00000001u,
    kDeviceAudio = 0x00000002u,
    kDeviceVideoName = 0x00000004u,
    kDeviceDv = 0x10000000u,
    kDeviceHdv = 0x20000000u,
    kDeviceCrossbar = 0x40000000u,
    kDeviceUnusable = 0x80000000u,
};

class CDeviceBase {
public:
    CDeviceBase() = default;
    CDeviceBase(const CDeviceBase&) = default;
    CDeviceBase& operator=(const CDeviceBase&) = default;
    virtual ~CDeviceBase() = default;

    // Empties the names and the path and clears the flags; the wave-in and
    // endpoint ids stay.
    virtual void Reset();
    virtual bool LoadFromProfile(const CString& section) = 0;
    virtual bool SaveToProfile(const CString& section) = 0;
    virtual bool ReadXml(const CString& source, const CString& tag) = 0;
    virtual bool WriteXml(CString& out) = 0;

    // Flags set and either a crossbar record, or a FriendlyName and (for a
    // video device by path) a device path.
    bool IsValid() const;
    bool IsUsable() const { return IsValid() && !(m_nDeviceType & kDeviceUnusable); }

    CString m_strDisplayName;
    CString m_strFriendlyName;
    CString m_strDescription;
    CString m_strDevicePath;
    std::uint32_t m_nDeviceType = 0;
    std::int32_t m_nWaveInId = static_cast<std::int32_t>(0x80000000u);
    CString m_strEndpointId;

protected:
    // Display name, FriendlyName and description exactly, paths ignoring case, flags.
    bool SameRecordFields(const CDeviceBase& other) const;
    // FriendlyName, description and path exactly.
    bool SameIdentity(const CDeviceBase& other) const;
    void CopyBase(const CDeviceBase& other);
};

class CCrossbar : public CDeviceBase {
public:
    CCrossbar();
    CCrossbar(const CCrossbar& other);
    CCrossbar& operator=(const CCrossbar& other);
    ~CCrossbar() override;

    bool operator==(const CCrossbar& other) const;
    bool operator!=(const CCrossbar& other) const { return !(*this == other); }
    // Identity and the selected routes, down the upstream chain.
    bool RoutesMatch(const CCrossbar& other, bool video, bool audio) const;

    void Reset() override;
    bool LoadFromProfile(const CString& section) override;
    bool SaveToProfile(const CString& section) override;
    bool ReadXml(const CString& source, const CString& tag) override;
    bool WriteXml(CString& out) override;

    std::int32_t m_lXBarVidIn = -1;
    std::int32_t m_lXBarVidOut = -1;
    std::int32_t m_lXBarVidType = -1;
    std::int32_t m_lXBarAudIn = -1;
    std::int32_t m_lXBarAudOut = -1;
    std::int32_t m_lXBarAudType = -1;
    CCrossbar* m_pUpstream = nullptr;

private:
    void CopyFrom(const CCrossbar& other);
};

class CSystemDevice : public CDeviceBase {
public:
    CSystemDevice();
    CSystemDevice(const CString& name, const CString& description, const CString& path,
                  const wchar_t* displayName, std::uint32_t flags);
    CSystemDevice(const CSystemDevice& other);
    CSystemDevice& operator=(const CSystemDevice& other);
    ~CSystemDevice() override;

    bool operator==(const CSystemDevice& other) const;
    bool operator!=(const CSystemDevice& other) const { return !(*this == other); }
    bool IsSameDevice(const CSystemDevice& other, bool compareVideoRoute, bool compareAudioRoute) const;
    // False for an invalid crossbar; otherwise keeps a deep copy.
    bool SetCrossbar(const CCrossbar& crossbar);
    // Follows the wave-in numbering by the endpoint id (audio records).
    void RefreshWaveInId();

    void Reset() override;
    bool LoadFromProfile(const CString& section) override;
    bool SaveToProfile(const CString& section) override;
    bool ReadXml(const CString& source, const CString& tag) override;
    bool WriteXml(CString& out) override;

    CCrossbar* m_pCrossbar = nullptr;
    std::int32_t m_lAnalogVideoDecodeType = 0;
};

using DeviceVector = std::vector<CSystemDevice>;
using DeviceArray = CArray<CSystemDevice, const CSystemDevice&>;

// Replace the target's contents with copies in the same order.
void CopyDeviceList(const DeviceVector& from, DeviceArray& to);
void CopyDeviceList(const DeviceArray& from, DeviceVector& to);

// Gives the capture filter module its access to these records; once per
// process, before the module's first filter is made.
void InstallSorvantiDeviceRecords();

} // namespace DunveyDsUtils
