#pragma once
// An audio configuration: the capture device of an audio source and the wave
// format it is to deliver, named after the compression codec of its tag.
// Nothing of it is remembered in the profile.

#include "media/devices/media_src_config.h"

#include "platform/mmtypes/wave_format.h"

#include <memory>

struct IAudioConfig {
    virtual ~IAudioConfig() = default;
    // A copy with its own wave format; null when out of memory.
    virtual IAudioConfig* Clone() const = 0;
    virtual bool GetForceAudioOption() const = 0;
    virtual const DunveyDsUtils::CSystemDevice* GetDevice() const = 0;
    virtual const CString& GetDevicePath() const = 0;
    // Null while there is none.
    virtual const WAVEFORMATEX* GetWaveFormat() const = 0;
    virtual const CString& GetDeviceName() const = 0;
    virtual bool IsDeviceValid() const = 0;
    virtual bool IsDvDevice() const = 0;
    virtual bool IsMpeg2TsDevice() const = 0;
    virtual bool HasVideoAndAudio() const = 0;
    // A device that is not present resets the configuration.
    virtual bool SetDevice(const DunveyDsUtils::CSystemDevice* device) = 0;
};

class CAudioConfig : public CMediaSrcConfig, public IAudioConfig {
public:
    CAudioConfig();
    CAudioConfig(const CAudioConfig& other);
    CAudioConfig& operator=(const CAudioConfig& other) = delete;
    ~CAudioConfig() override = default;

    // IAudioConfig
    IAudioConfig* Clone() const override;
    bool GetForceAudioOption() const override { return m_bForceAudioOption; }
    const DunveyDsUtils::CSystemDevice* GetDevice() const override { return CMediaSrcConfig::GetDevice(); }
    const CString& GetDevicePath() const override { return CMediaSrcConfig::GetDevicePath(); }
    const WAVEFORMATEX* GetWaveFormat() const override;
    const CString& GetDeviceName() const override { return CMediaSrcConfig::GetDeviceName(); }
    bool IsDeviceValid() const override { return CMediaSrcConfig::IsDeviceValid(); }
    bool IsDvDevice() const override { return CMediaSrcConfig::IsDvDevice(); }
    bool IsMpeg2TsDevice() const override { return CMediaSrcConfig::IsMpeg2TsDevice(); }
    bool HasVideoAndAudio() const override { return CMediaSrcConfig::HasVideoAndAudio(); }
    bool SetDevice(const DunveyDsUtils::CSystemDevice* device) override;

    // Resets the device, the name and the option and frees the wave format.
    bool ResetDevice() override { return Reset(); }
    bool Reset();

    // Keeps a copy (18 bytes for PCM, 18 + cbSize for other tags) when a
    // compression codec of the audio compressor category has the format's
    // tag, whose name becomes the format name; else false and no format.
    bool SetWaveFormat(const WAVEFORMATEX* format);

    CString m_strFormatName;
    std::unique_ptr<BYTE[]> m_pWaveFormat;
    // Handed to the audio format filter of the DirectShow graph.
    bool m_bForceAudioOption = true;

private:
    // The bytes a wave format of this tag and extension takes.
    static size_t WaveFormatBytes(const WAVEFORMATEX& format);
};
