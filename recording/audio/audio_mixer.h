#pragma once
// The recorder's audio inputs: every source line that feeds a mixer's
// recording destination, in mixer order and then in the mixer's line order,
// with its display name, type, mixer and line id. The index into the list
// is the recorder's audio device index.

#include "platform/audio/mmsystem.h"
#include "platform/win32/cstring.h"

#include <vector>

class QVXAudioMixerSlider;

// The type of an input entry; the list keeps only 1, 2, 4 and 13.
enum eAudioDev : int {
    eAudioDevUnknown = -1,
    eAudioDevStereoMix = 1,
    eAudioDevMicrophone = 2,
    eAudioDevMicrophoneOutput = 3,
    eAudioDevLineIn = 4,
    eAudioDevDigital = 5,
    eAudioDevSynth = 6,
    eAudioDevCompactDisc = 7,
    eAudioDevTelephone = 8,
    eAudioDevPcSpeaker = 9,
    eAudioDevWaveOut = 10,
    eAudioDevAux = 11,
    eAudioDevAnalog = 12,
    eAudioDevWave = 13,
};

class AudioMixer {
public:
    AudioMixer() = default;
    // Closes the open mixer.
    virtual ~AudioMixer();
    AudioMixer(const AudioMixer&) = delete;
    AudioMixer& operator=(const AudioMixer&) = delete;

    // 1 once mixer index is open (its inputs appended to the list), else 0.
    int OpenMixer(int mixerIndex);
    void CloseMixer();
    // Lists the inputs of every mixer again.
    void RefreshDevices();

    int GetCount() const { return static_cast<int>(m_lineIds.size()); }
    // "(none)" outside the list.
    CString GetDeviceDisplayName(int index) const;
    static CString GetTypeName(eAudioDev type);

    // The source the open mixer's recording destination records from:
    // 1, or 0 with the defaults -1, kNoSourceComponentType and empty.
    int GetSelectedSourceLine(int& lineId, DWORD& componentType, CString& shortName);
    // Makes the input with that line id the open mixer's recording source.
    int SelectSourceLine(int lineId);
    // The selected source's line id of a mixer, -1 when none.
    static int GetSelectedLineId(int mixerIndex);

    int FindEntryOfFirstWaveInDevice() const;
    int GetDefaultDeviceIndex() const;
    bool IsKnownLineId(int lineId) const;
    // Two inputs of one mixer.
    bool HasDuplicateEntries() const;
    // Binds the slider to the recording volume of the open mixer's selected
    // source, or of the destination when that source has no volume.
    bool BindVolumeSlider(QVXAudioMixerSlider& slider, DWORD destinationType);

    int GetLineId(int index) const { return m_lineIds.at(static_cast<std::size_t>(index)); }
    const CString& GetShortName(int index) const { return m_shortNames.at(static_cast<std::size_t>(index)); }
    UINT GetMixerIndex(int index) const { return m_mixerIndices.at(static_cast<std::size_t>(index)); }
    eAudioDev GetType(int index) const { return m_types.at(static_cast<std::size_t>(index)); }
    const CString& GetProductName(int index) const { return m_productNames.at(static_cast<std::size_t>(index)); }
    HMIXER GetMixerHandle() const { return m_mixer; }

    // The type of a source line of a destination; -1 for one that is no input.
    static eAudioDev ClassifyLine(const CString& name, const MIXERLINEW& source, const MIXERLINEW& destination);

private:
    void EnumerateLines(UINT mixerIndex);
    bool InRange(int index) const { return index >= 0 && index < GetCount(); }

    HMIXER m_mixer = nullptr;
    std::vector<CString> m_captureDescriptions;
    std::vector<int> m_lineIds;
    std::vector<CString> m_shortNames;
    std::vector<UINT> m_mixerIndices;
    std::vector<eAudioDev> m_types;
    std::vector<CString> m_productNames;
};

// The process's one "(none)", the name of no device.
const CString& NoAudioDeviceName();

// The first wave-in device of the mixer, -1 when none.
int GetWaveInIdForMixer(int mixerIndex);
