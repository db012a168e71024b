#pragma once
// The small live picture of the computer's own sound beside the "Record
// System Audio" check box, fed by the capture engine's system-sound monitor.

#include "platform/outside/qvxrec3/qvxrec3.h"
#include "recorder/app/shared/static_png.h"

#include <atomic>

class CSystemAudioMonitor : public CStaticPng {
public:
    // Starts the capture engine's monitor where the system has system sound.
    CSystemAudioMonitor();
    // Stops the monitor when the window did not.
    ~CSystemAudioMonitor() override;

    void PreSubclassWindow() override;
    // A level 0..100 from the capture engine's thread: the picture for it,
    // repainted on the window's own thread when it changed.
    void OnLevel(int level);

    int GetLevel() const { return m_level; }
    UINT GetShownImage() const { return m_image; }
    bool IsMonitoring() const { return m_monitor != nullptr; }
    // How often a changed level asked for a repaint.
    int GetRepaintRequests() const { return m_repaintRequests; }

    static UINT ImageForLevel(int level);

protected:
    void DrawItem(LPDRAWITEMSTRUCT item) override;
    void OnDestroy();
    LRESULT OnLevelChanged(WPARAM wParam, LPARAM lParam);

    DECLARE_MESSAGE_MAP()

private:
    static int LevelCallback(DWORD level, DWORD reserved, void* context);
    void StopMonitor();

    HBRSOMONITOR m_monitor = nullptr;
    // The window as the engine's thread sees it.
    std::atomic<HWND> m_window{nullptr};
    std::atomic<int> m_level{-1};
    std::atomic<UINT> m_image{0};
    std::atomic<int> m_repaintRequests{0};
};
