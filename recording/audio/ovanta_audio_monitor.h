#pragma once
// The recorder's microphone level meter: a row of small segments lit by the
// levels it is posted (by its own wave-in capture, or by the engine while a
// recording runs). From those levels it also warns of loud input, drives the
// automatic input gain through its volume slider, and reports lost audio to
// the main window.

#include "platform/mfc/wnd.h"
#include "recording/audio/audio_messages.h"
#include "recording/audio/wave_in_level.h"

#include <deque>
#include <memory>

class QVXAudioMixerSlider;

// Owned by the view that shows the meter; the meter only reads them.
struct AudioMeterOptions {
    bool autoGainOn = false;
    bool autoGainOffered = false;
};

// No sound above a small level for 45000 ms.
class CLostAudioDetector {
public:
    virtual ~CLostAudioDetector() = default;

    // True once the silence lasted 45000 ms (the timer stops then).
    bool OnLevel(int level);

    DWORD silenceStart = 0;
    bool timerRunning = false;
    bool enabled = false;
};

// Whether the window or one of its parents is the foreground window.
bool IsWindowInForegroundChain(HWND window);

class COvantaAudioMonitor : public CWnd {
public:
    COvantaAudioMonitor();
    ~COvantaAudioMonitor() override;

    // A visible child named "COvantaAudioMonitor".
    BOOL Create(const RECT& rect, CWnd* parent, UINT id);

    virtual void OnPaint();
    virtual void OnLButtonDown(UINT flags, CPoint point);

    // The range becomes 0..fullScale (0 for a negative one).
    void SetFullScale(int fullScale);
    void ProcessLevel(int level);
    bool IsTooLoud() const;
    // -2, -1, 0 or +1 slider steps of automatic gain.
    double DecideGainStep() const;

    // Measures the wave-in device itself; false for a negative id, without a
    // meter format, or when the device does not start.
    bool StartMonitoring(int waveInId);
    void StopMonitoring();
    bool IsMonitoring() const { return static_cast<bool>(m_levelMonitor); }

    // The view's two bytes: automatic gain on; automatic gain not offered.
    // Read at every level in place of the options.
    void SetGainFlags(const BYTE* flags) { m_gainFlags = flags; }

    // Draws the segments (and asks for the loudness warning) into dc.
    void DrawMeter(CDC* dc);

    int GetLevel() const { return m_level; }
    int GetMinimum() const { return m_minimum; }
    int GetMaximum() const { return m_maximum; }
    const std::deque<int>& GetRecentPeaks() const { return m_recentPeaks; }
    int GetRecentPeaksFullScale() const { return m_recentPeaksFullScale; }
    const std::deque<int>& GetGainHistory() const { return m_gainHistory; }
    double GetGainFullScale() const { return m_gainFullScale; }
    double GetVolumeFraction() const { return m_volumeFraction; }
    void SetVolumeFraction(double fraction) { m_volumeFraction = fraction; }

    // Set by the creator.
    AudioMeterOptions* options = nullptr;
    COLORREF backgroundColor = 0;
    QVXAudioMixerSlider* slider = nullptr;
    CLostAudioDetector lostAudioDetector;
    int deviceIndex = -1;
    int mixerIndex = -1;
    CString displayName;

protected:
    LRESULT OnAudioLevel(WPARAM wParam, LPARAM lParam);
    LRESULT OnWaveInDeviceLost(WPARAM wParam, LPARAM lParam);
    void OnDestroy();

    DECLARE_MESSAGE_MAP()

private:
    const AudioMeterOptions* CurrentOptions() const;
    void AdjustGain();
    void WarnWhenTooLoud();

    int m_minimum = 0;
    int m_maximum = 100;
    int m_level = 0;
    std::deque<int> m_recentPeaks;
    int m_recentPeaksFullScale = 100;
    std::deque<int> m_gainHistory;
    double m_gainFullScale = 100.0;
    double m_volumeFraction = 0.5;
    std::unique_ptr<RecorderUI::CAudioLevelMonitor> m_levelMonitor;
    const BYTE* m_gainFlags = nullptr;
    AudioMeterOptions m_flagOptions;
};
