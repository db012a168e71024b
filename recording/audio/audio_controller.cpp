/*
 * Ties the recorder's meters and sliders to the right audio inputs while devices come and go.
 * Create makes the message window, reads the input list into m_mixer and asks for device notices,
 * so it runs before meters or sliders are made. OnDeviceChange answers a capture notice with a
 * worker thread that waits and then posts WM_AUDIO_DEVICES_CHANGED, which brings the re-read onto
 * the window's thread. A device index is a position in the present list and can shift at a
 * re-read, so meters are matched again by display name; -1 means no device.
 */
#include "recording/audio/audio_controller.h"

#include "foundation/settings/user_info.h"
#include "platform/devices/dbt.h"
#include "platform/mmtypes/device_guids.h"
#include "platform/win32/handle.h"
#include "platform/win32/sync.h"
#include "platform/win32/time.h"
#include "recorder/app/shared/skinned_slider_ctrl.h"
#include "recording/audio/ovanta_audio_monitor.h"
#include "recording/audio/resources/audio_resources.h"

#include <atomic>
#include <cstddef>
#include <log4cxx/logger.h>

namespace {

log4cxx::LoggerPtr AudioControllerLog() { return log4cxx::Logger::getLogger("recording.audio.AudioController"); }

constexpr UINT kControllerId = 5000;
constexpr DWORD kSliderStyle = WS_CHILD | WS_VISIBLE | WS_TABSTOP | TBS_NOTICKS | TBS_BOTH;
constexpr ULONGLONG kChangeDelayMs = 500;

} // namespace

BEGIN_MESSAGE_MAP(AudioController, CButton)
    ON_WM_DEVICECHANGE()
    ON_MESSAGE(WM_AUDIO_DEVICES_CHANGED, &AudioController::OnAudioDevicesChanged)
END_MESSAGE_MAP()

AudioController::AudioController() : m_stopWorkers(CreateEvent(nullptr, TRUE, FALSE, nullptr))
{
    RegisterAudioResources();
}

// The order matters. Notices stop first so that no new worker is asked for, the workers are joined
// next because they wait on m_stopWorkers, and that handle is closed last.
AudioController::~AudioController()
{
    if (m_notify)
        UnregisterDeviceNotification(m_notify);
    m_notify = nullptr;
    EndWorkers();
    RemoveAllControls();
    if (m_stopWorkers)
        CloseHandle(m_stopWorkers);
}

void AudioController::EndWorkers()
{
    // The event is manual-reset and nothing here resets it, so one signal releases all waiting
    // workers together.
    if (m_stopWorkers)
        SetEvent(m_stopWorkers);
    // Joining under the lock cannot deadlock, because the worker body does not take
    // m_workersMutex.
    std::lock_guard<std::mutex> lock(m_workersMutex);
    for (ChangeWorker& worker : m_workers)
        if (worker.thread.joinable())
            worker.thread.join();
    m_workers.clear();
}

// Returns FALSE only when the window cannot be made. Without device notices it still returns TRUE,
// and the list then changes just when RefreshDevices is called. The delegate may be null and is
// not owned.
BOOL AudioController::Create(CWnd* parent, IAudioDeviceChangeNotificationDelegate* delegate)
{
    m_delegate = delegate;
    if (!CButton::Create(L"AudioMessageReceiver", 0, CRect(0, 0, 0, 0), parent, kControllerId)) {
        LOG4CXX_ERROR(AudioControllerLog(), "Create(): the controller's window was not made");
        return FALSE;
    }
    RefreshDevices();
    if (!m_notify) {
        m_notify = RegisterForDeviceInterfaceNotices(m_hWnd);
        if (!m_notify)
            LOG4CXX_WARN(AudioControllerLog(), "Create(): device notices are not registered (" << GetLastError() << ")");
    }
    return TRUE;
}

void AudioController::RefreshDevices()
{
    m_mixer.RefreshDevices();
    m_loaded = true;
}

void AudioController::EnsureLoaded()
{
    if (!m_loaded)
        RefreshDevices();
}

// Row i is device index i, so a choice in the list can serve as an index. The exception is the
// empty list: its single text row sits at 0, where no device exists, so check GetDeviceCount
// first.
void AudioController::FillDeviceList(CStringArray& names)
{
    names.RemoveAll();
    for (int i = 0; i < m_mixer.GetCount(); ++i)
        names.Add(m_mixer.GetDeviceDisplayName(i));
    if (names.GetSize() == 0) {
        CString none;
        none.LoadString(IDS_AUDIO_NO_DEVICE);
        names.Add(none);
    }
}

CString AudioController::GetDeviceName(int deviceIndex) const
{
    return m_mixer.GetDeviceDisplayName(deviceIndex);
}

COvantaAudioMonitor* AudioController::GetMeter(int meter) const
{
    return meter >= 0 && meter < GetMeterCount() ? m_meters[static_cast<std::size_t>(meter)].get() : nullptr;
}

CSkinnedSliderCtrl* AudioController::GetSlider(int index) const
{
    return index >= 0 && index < GetSliderCount() ? m_sliders[static_cast<std::size_t>(index)].get() : nullptr;
}

// Expects a meter with a device; the callers test for -1 first. A failed start is just logged, and
// the meter keeps its device.
void AudioController::StartMonitor(COvantaAudioMonitor& meter)
{
    const int waveIn = GetWaveInIdForMixer(meter.mixerIndex);
    if (!meter.StartMonitoring(waveIn))
        LOG4CXX_DEBUG(AudioControllerLog(), "StartMonitor(): " << CStringA(meter.displayName).GetString() << " (wave-in " << waveIn
                                                << ") is not monitored");
}

COvantaAudioMonitor* AudioController::CreateAudioMonitor(int deviceIndex, UINT id, const RECT& rect,
                                                         QVXAudioMixerSlider* slider, COLORREF background,
                                                         CWnd* parent)
{
    auto meter = std::make_unique<COvantaAudioMonitor>();
    if (!meter->Create(rect, parent ? parent : GetParent(), id)) {
        LOG4CXX_ERROR(AudioControllerLog(), "CreateAudioMonitor(): the meter's window was not made");
        return nullptr;
    }
    const bool listed = deviceIndex >= 0 && deviceIndex < m_mixer.GetCount();
    meter->deviceIndex = deviceIndex;
    meter->displayName = m_mixer.GetDeviceDisplayName(deviceIndex);
    meter->mixerIndex = listed ? static_cast<int>(m_mixer.GetMixerIndex(deviceIndex)) : -1;
    // The raw pointer stays good after the move: the vector owns the object through unique_ptr,
    // and growing it moves the pointers, not the meter.
    COvantaAudioMonitor* made = meter.get();
    m_meters.push_back(std::move(meter));
    if (deviceIndex != -1)
        StartMonitor(*made);
    AttachVolumeSlider(slider, deviceIndex);
    made->backgroundColor = background;
    made->slider = slider;
    return made;
}

CSkinnedSliderCtrl* AudioController::CreateSlider(int deviceIndex, UINT id, const RECT& rect)
{
    auto slider = std::make_unique<CSkinnedSliderCtrl>();
    if (!slider->CreateEx(WS_EX_TRANSPARENT, TRACKBAR_CLASS, nullptr, kSliderStyle, rect, GetParent(), id)) {
        LOG4CXX_ERROR(AudioControllerLog(), "CreateSlider(): the slider's window was not made");
        return nullptr;
    }
    slider->thumbHot = false;
    slider->ignoreUpDownKeys = false;
    slider->controlId = id;
    slider->deviceIndex = deviceIndex;
    m_sliders.push_back(std::move(slider));
    return m_sliders.back().get();
}

void AudioController::AttachVolumeSlider(QVXAudioMixerSlider* slider, int deviceIndex)
{
    if (m_mixer.GetCount() == 0)
        return;
    if (deviceIndex < 0 || deviceIndex >= m_mixer.GetCount())
        deviceIndex = 0;
    AudioMixer local;
    if (!local.OpenMixer(static_cast<int>(m_mixer.GetMixerIndex(deviceIndex))))
        return;
    local.SelectSourceLine(m_mixer.GetLineId(deviceIndex));
    if (slider && !local.BindVolumeSlider(*slider, MIXERLINE_COMPONENTTYPE_DST_WAVEIN))
        LOG4CXX_DEBUG(AudioControllerLog(), "AttachVolumeSlider(): no volume for " << CStringA(GetDeviceName(deviceIndex)).GetString());
}

// Moves a meter to another input, or to none with -1. A paused meter moved from 0 to 2 stays
// paused, one moved from -1 to 2 starts, and one moved to -1 stays stopped because RestartMonitor
// skips it. True means that the meter exists and has a window, not that monitoring runs.
bool AudioController::ChangeMonitorDevice(int meter, int newDeviceIndex)
{
    COvantaAudioMonitor* m = GetMeter(meter);
    if (!m)
        return false;
    // Read before StopMonitoring, which would make the answer false. During OnAudioDevicesChanged
    // the meters are stopped already, so the restart is left to RestartMonitors.
    const bool monitoring = m->IsMonitoring();
    if (m->deviceIndex != -1)
        m->StopMonitoring();
    if (!m->GetSafeHwnd())
        return false;
    const int oldIndex = m->deviceIndex;
    const bool listed = newDeviceIndex >= 0 && newDeviceIndex < m_mixer.GetCount();
    m->deviceIndex = newDeviceIndex;
    m->displayName = m_mixer.GetDeviceDisplayName(newDeviceIndex);
    m->mixerIndex = listed ? static_cast<int>(m_mixer.GetMixerIndex(newDeviceIndex)) : -1;
    if (monitoring || (oldIndex == -1 && newDeviceIndex >= 0))
        RestartMonitor(meter);
    return true;
}

void AudioController::StopAllMonitors()
{
    for (const auto& meter : m_meters)
        if (meter->deviceIndex != -1)
            meter->StopMonitoring();
}

void AudioController::RestartMonitors()
{
    for (const auto& meter : m_meters)
        if (meter->deviceIndex != -1)
            StartMonitor(*meter);
}

bool AudioController::RestartMonitor(int meter)
{
    COvantaAudioMonitor* m = GetMeter(meter);
    if (!m)
        return false;
    if (m->deviceIndex != -1)
        StartMonitor(*m);
    return true;
}

bool AudioController::StopMonitor(int meter)
{
    COvantaAudioMonitor* m = GetMeter(meter);
    if (!m)
        return false;
    if (m->deviceIndex != -1)
        m->StopMonitoring();
    return true;
}

bool AudioController::GetAudioDevice(int deviceIndex, AudioDeviceRecord* record)
{
    if (!record || deviceIndex < 0 || deviceIndex >= m_mixer.GetCount())
        return false;
    record->deviceIndex = deviceIndex;
    record->displayName = m_mixer.GetDeviceDisplayName(deviceIndex);
    record->mixerIndex = static_cast<int>(m_mixer.GetMixerIndex(deviceIndex));
    record->waveInId = GetWaveInIdForMixer(record->mixerIndex);
    record->lineId = m_mixer.GetLineId(deviceIndex);
    return true;
}

// The comparison is case-sensitive, and among equal names the first one wins.
int AudioController::FindDeviceByDisplayName(const CString& name) const
{
    for (int i = 0; i < m_mixer.GetCount(); ++i)
        if (m_mixer.GetDeviceDisplayName(i) == name)
            return i;
    return -1;
}

int AudioController::FindAudioDeviceIndex(const CString& presenter)
{
    EnsureLoaded();
    CString title;
    int mixer = -1;
    int subSource = -1;
    CUserInfo(presenter).GetAudioDevice(title, mixer, subSource);
    int found = -1;
    // Name, mixer and line all have to match, so the stored name found on another mixer does not
    // count and the default input is taken instead.
    for (int i = 0; i < m_mixer.GetCount() && found < 0; ++i)
        if (m_mixer.GetDeviceDisplayName(i) == title && static_cast<int>(m_mixer.GetMixerIndex(i)) == mixer &&
            m_mixer.GetLineId(i) == subSource)
            found = i;
    if (found < 0) {
        const int fallback = m_mixer.GetDefaultDeviceIndex();
        found = fallback >= 0 && fallback < m_mixer.GetCount() ? fallback : -1;
    }
    // The chosen input must also have a mixer that opens. If it does not, the result is -1, with
    // no second try at the default.
    if (found >= 0) {
        AudioMixer local;
        if (!local.OpenMixer(static_cast<int>(m_mixer.GetMixerIndex(found))))
            found = -1;
    }
    return found;
}

void AudioController::RemoveAllControls()
{
    // Meters go before sliders because a meter keeps a raw pointer to its slider. The entry leaves
    // the vector before DestroyWindow, so code that runs during the destruction does not find the
    // half-gone control through GetMeter.
    while (!m_meters.empty()) {
        std::unique_ptr<COvantaAudioMonitor> meter = std::move(m_meters.front());
        m_meters.erase(m_meters.begin());
        if (meter->GetSafeHwnd())
            meter->DestroyWindow();
    }
    while (!m_sliders.empty()) {
        std::unique_ptr<CSkinnedSliderCtrl> slider = std::move(m_sliders.front());
        m_sliders.erase(m_sliders.begin());
        if (slider->GetSafeHwnd())
            slider->DestroyWindow();
    }
}

void AudioController::RestartSilenceTimers()
{
    const DWORD now = GetTickCount();
    for (const auto& meter : m_meters)
        meter->lostAudioDetector.silenceStart = now;
}

BOOL AudioController::OnDeviceChange(UINT eventType, DWORD_PTR data)
{
    if (eventType != DBT_DEVICEARRIVAL && eventType != DBT_DEVICEREMOVECOMPLETE)
        return FALSE;
    const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(data);
    // The size test makes sure that dbcc_classguid lies within the notice: it ends where dbcc_name
    // begins, at byte 28, so a notice of 12 bytes is turned away before the class is read.
    if (!header || header->dbch_size < offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) ||
        header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE)
        return FALSE;
    const auto* notice = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(data);
    if (!IsEqualGUID(notice->dbcc_classguid, KSCATEGORY_CAPTURE))
        return FALSE;
    // The worker knows the window alone, and ends with the controller.
    const HWND window = m_hWnd;
    const HANDLE stop = m_stopWorkers;
    const ULONGLONG due = GetTickCount64() + kChangeDelayMs;
    std::lock_guard<std::mutex> lock(m_workersMutex);
    // Finished workers are collected at the next notice, which keeps the list from growing. Their
    // flag is set in the last statement, so this join hardly waits.
    for (auto it = m_workers.begin(); it != m_workers.end();) {
        if (*it->done) {
            it->thread.join();
            it = m_workers.erase(it);
        } else {
            ++it;
        }
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    try {
        std::thread worker([window, stop, due, done] {
            bool stopped = false;
            // The clock is read again after each wait, so a wait that ends early is continued.
            // Inside the loop due - now lies between 1 and 500, which fits the DWORD.
            for (ULONGLONG now = GetTickCount64(); now < due && !stopped; now = GetTickCount64())
                stopped = WaitForSingleObject(stop, static_cast<DWORD>(due - now)) == WAIT_OBJECT_0;
            // Posting does not wait for the window's thread. A sending call could deadlock with
            // EndWorkers, where that thread waits for this worker to end.
            if (!stopped)
                PostMessageW(window, WM_AUDIO_DEVICES_CHANGED, 0, 0);
            *done = true;
        });
        m_workers.push_back({std::move(worker), done});
    } catch (const std::system_error&) {
        LOG4CXX_ERROR(AudioControllerLog(), "OnDeviceChange(): the change worker did not start");
    }
    return FALSE;
}

LRESULT AudioController::OnAudioDevicesChanged(WPARAM, LPARAM)
{
    StopAllMonitors();
    const int oldCount = m_mixer.GetCount();
    RefreshDevices();
    LOG4CXX_INFO(AudioControllerLog(), "OnAudioDevicesChanged(): " << oldCount << " inputs before, " << m_mixer.GetCount() << " now");
    if (m_mixer.GetCount() > oldCount && m_delegate)
        m_delegate->OnDeviceAdded();
    std::vector<int> removed;
    for (int m = 0; m < GetMeterCount(); ++m) {
        COvantaAudioMonitor* meter = GetMeter(m);
        // A meter without a device has nothing to follow.
        if (meter->deviceIndex == -1)
            continue;
        // With inputs 0, 1 and 2, losing 0 gives the meter on 2 the new index 1, found through its
        // unchanged name.
        const int newIndex = FindDeviceByDisplayName(meter->displayName);
        if (newIndex == -1) {
            removed.push_back(m);
        } else if (newIndex != meter->deviceIndex) {
            const int oldIndex = meter->deviceIndex;
            ChangeMonitorDevice(m, newIndex);
            if (m_delegate)
                m_delegate->OnDeviceIndexChanged(oldIndex, newIndex);
        }
    }
    // The positions were collected earlier, so the delegate must not remove meters from its
    // callbacks. The old index is read before ChangeMonitorDevice overwrites it with -1. Two
    // meters on one lost input give two OnDeviceRemoved calls.
    for (int m : removed) {
        const int oldIndex = GetMeter(m)->deviceIndex;
        ChangeMonitorDevice(m, -1);
        if (m_delegate)
            m_delegate->OnDeviceRemoved(oldIndex);
    }
    RestartMonitors();
    return 0;
}

void* RegisterForDeviceInterfaceNotices(HWND window)
{
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    // The size counts the fixed fields plus one character of the name. The class GUID can stay
    // zero because the flag for all interface classes makes Windows ignore it.
    filter.dbcc_size = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) + sizeof(wchar_t);
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    return RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE | DEVICE_NOTIFY_ALL_INTERFACE_CLASSES);
}

void SaveSystemAudioSetting(const CString& presenter, bool enabled)
{
    CUserInfo(presenter).SetSystemAudioEnabled(enabled);
}
