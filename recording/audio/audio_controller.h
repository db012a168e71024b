#pragma once
// The one object through which the recorder's windows deal with audio
// inputs: the input list, the level meters and volume sliders it makes and
// owns, the device changes that re-point the meters, and the presenter's
// stored input. Its window is a hidden button that only receives messages.

#include "platform/mfc/button.h"
#include "platform/win32/collections.h"
#include "recording/audio/audio_mixer.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class COvantaAudioMonitor;
class CSkinnedSliderCtrl;
class QVXAudioMixerSlider;

// Posted by the controller to itself half a second after an audio capture
// device came or went.
constexpr UINT WM_AUDIO_DEVICES_CHANGED = WM_USER + 500;

// The start page and the recording page follow the meters' devices.
class IAudioDeviceChangeNotificationDelegate {
public:
    virtual void OnDeviceIndexChanged(int oldIndex, int newIndex) = 0;
    virtual void OnDeviceRemoved(int /*oldIndex*/) {}
    virtual void OnDeviceAdded() {}

protected:
    ~IAudioDeviceChangeNotificationDelegate() = default;
};

// An input as GetAudioDevice gives it.
struct AudioDeviceRecord {
    int deviceIndex = -1;
    CString displayName;
    int mixerIndex = -1;
    int waveInId = -1;
    int lineId = -1;
};

class AudioController : public CButton {
public:
    using sSliderAtomic = CSkinnedSliderCtrl;
    using sWaveMonitorAtomic = COvantaAudioMonitor;

    AudioController();
    // Unregisters the notices, ends the pending change workers and removes
    // every meter and slider.
    ~AudioController() override;

    // The hidden window under parent, the input list, the device notices.
    BOOL Create(CWnd* parent, IAudioDeviceChangeNotificationDelegate* delegate);

    // The display names in list order; "(none)" alone without inputs.
    void FillDeviceList(CStringArray& names);
    CString GetDeviceName(int deviceIndex) const;
    int GetDeviceCount() const { return m_mixer.GetCount(); }
    bool HasDuplicateEntries() const { return m_mixer.HasDuplicateEntries(); }
    // Lists the inputs again.
    void RefreshDevices();

    // A meter for the input (-1: none) in parent (null: the controller's
    // parent), monitoring it and binding slider to its volume.
    COvantaAudioMonitor* CreateAudioMonitor(int deviceIndex, UINT id, const RECT& rect, QVXAudioMixerSlider* slider,
                                            COLORREF background, CWnd* parent = nullptr);
    CSkinnedSliderCtrl* CreateSlider(int deviceIndex, UINT id, const RECT& rect);
    // Makes the input its mixer's recording source and binds the slider to
    // its volume; an index outside the list counts as 0.
    void AttachVolumeSlider(QVXAudioMixerSlider* slider, int deviceIndex);
    bool ChangeMonitorDevice(int meter, int newDeviceIndex);

    void StopAllMonitors();
    void RestartMonitors();
    bool RestartMonitor(int meter);
    // False outside the meters; true (and nothing done) for a meter without a device.
    bool StopMonitor(int meter);

    bool GetAudioDevice(int deviceIndex, AudioDeviceRecord* record);
    int FindDeviceByDisplayName(const CString& name) const;
    // The presenter's stored input, else the default input, else -1.
    int FindAudioDeviceIndex(const CString& presenter);

    void RemoveAllControls();
    void RestartSilenceTimers();

    int GetMeterCount() const { return static_cast<int>(m_meters.size()); }
    COvantaAudioMonitor* GetMeter(int meter) const;
    int GetSliderCount() const { return static_cast<int>(m_sliders.size()); }
    CSkinnedSliderCtrl* GetSlider(int index) const;
    const AudioMixer& GetMixer() const { return m_mixer; }

protected:
    BOOL OnDeviceChange(UINT eventType, DWORD_PTR data);
    LRESULT OnAudioDevicesChanged(WPARAM wParam, LPARAM lParam);

    DECLARE_MESSAGE_MAP()

private:
    void EnsureLoaded();
    void StartMonitor(COvantaAudioMonitor& meter);
    void EndWorkers();

    AudioMixer m_mixer;
    bool m_loaded = false;
    void* m_notify = nullptr;
    std::vector<std::unique_ptr<sSliderAtomic>> m_sliders;
    std::vector<std::unique_ptr<sWaveMonitorAtomic>> m_meters;
    IAudioDeviceChangeNotificationDelegate* m_delegate = nullptr;
    // The change workers: each posts to the window half a second after a notice.
    struct ChangeWorker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    HANDLE m_stopWorkers = nullptr;
    std::mutex m_workersMutex;
    std::vector<ChangeWorker> m_workers;
};

// Registers window for the device-interface notices of every interface class;
// null when that fails.
void* RegisterForDeviceInterfaceNotices(HWND window);

// Keeps the presenter's choice to record the computer's own sound.
void SaveSystemAudioSetting(const CString& presenter, bool enabled);
