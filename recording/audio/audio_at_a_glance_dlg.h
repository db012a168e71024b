#pragma once
// The "Select Audio Device" dialog: every input at a glance with its level
// and volume, and whether to record the computer's own sound.

#include "platform/mfc/dialog.h"
#include "recorder/app/shared/resize_manager.h"
#include "recording/audio/audio_controller.h"
#include "recording/audio/audio_device_list_ctrl.h"
#include "recording/audio/system_audio_monitor.h"

class CAudioAtAGlanceDlg : public CDialog {
public:
    // selectedDevice: the row selected at first (an index of the input list);
    // systemAudio: the check box at first. The system-sound indicator starts here.
    CAudioAtAGlanceDlg(int selectedDevice, bool systemAudio, CWnd* parent);
    ~CAudioAtAGlanceDlg() override;

    BOOL OnInitDialog() override;
    void OnOK() override;

    // After OK: the chosen row (-1 for none) and the check box.
    int GetSelectedDevice() const { return m_list.GetSelectedRow(); }
    bool GetSystemAudio() const { return m_systemAudio; }

    CAudioDeviceListCtrl& GetList() { return m_list; }
    AudioController& GetController() { return m_controller; }
    CSystemAudioMonitor& GetSystemAudioMonitor() { return m_systemAudioMonitor; }

    // Empties the list and fills it again from a fresh input list.
    void RebuildDeviceList();

protected:
    void OnSize(UINT type, int cx, int cy);
    void OnGetMinMaxInfo(MINMAXINFO* info);
    BOOL OnDeviceChange(UINT eventType, DWORD_PTR data);
    LRESULT OnWaveSoundError(WPARAM wParam, LPARAM lParam);
    void OnTimer(UINT_PTR id);
    BOOL OnEraseBkgnd(CDC* dc);

    DECLARE_MESSAGE_MAP()

private:
    // A device change: the rows go at once and come back 400 ms after the last change.
    void DevicesChanging();

    CAudioDeviceListCtrl m_list;
    AudioController m_controller;
    bool m_systemAudio;
    bool m_listHadScrollBar = false;
    CResizeManager m_resizeManager;
    void* m_notify = nullptr;
    ULONGLONG m_lastChange = 0;
    CSystemAudioMonitor m_systemAudioMonitor;
};
