#pragma once
// The one capture device a source configuration is about: accepted only when
// present, remembered in the application's profile under the owner's section;
// and the device lists that fall back from one enumerator kind to the other.

#include "media/devices/system_device.h"

class CMediaSrcConfig {
public:
    // Device lookups by name use the audio input category when audio is set.
    explicit CMediaSrcConfig(bool audio);
    // Remembers the device below section (empty: nowhere).
    explicit CMediaSrcConfig(const CString& section);
    // A section given as text is a section, not an audio flag.
    explicit CMediaSrcConfig(const wchar_t* section) : CMediaSrcConfig(CString(section)) {}
    CMediaSrcConfig(const CMediaSrcConfig& other) = default;
    CMediaSrcConfig& operator=(const CMediaSrcConfig& other) = default;
    // Saves the device to the profile first.
    virtual ~CMediaSrcConfig();

    // A copy of a present device; a device that is not present resets the
    // configuration (ResetDevice) and gives false.
    virtual bool SetDevice(const DunveyDsUtils::CSystemDevice* device);
    virtual bool IsDeviceValid() const;
    virtual const DunveyDsUtils::CSystemDevice* GetDevice() const;
    virtual const CString& GetDeviceName() const;
    virtual const CString& GetDevicePath() const;
    virtual bool HasVideoAndAudio() const;
    virtual bool IsDvDevice() const;
    virtual bool IsMpeg2TsDevice() const;
    virtual bool ResetDevice();

    // Whether the profile holds this device (same identity and routes).
    bool CheckStoredDevice();
    bool SaveDevice();

protected:
    // section\path for a video device by path, else section\FriendlyName.
    CString ProfileKey() const;
    // section\path, whatever the kind.
    CString PathKey() const;
    const CString& ProfileSection() const { return m_strProfileSection; }

    DunveyDsUtils::CSystemDevice m_device;
    CString m_strProfileSection;
    std::int32_t m_bAudio = 0;
};

// The video capture devices of the default enumerator kind, else of the
// other; the output is replaced only on success.
bool GetVideoCaptureDevices(DunveyDsUtils::DeviceArray& out, bool fillDisplayNames, bool keepHdv, bool dropUnusable,
                            bool skipProbing);
// The audio capture devices with the video records of videos that deliver
// sound; false without videos. The output is replaced only on success.
bool GetAudioCaptureDevices(DunveyDsUtils::DeviceArray& out, const DunveyDsUtils::DeviceArray* videos);
