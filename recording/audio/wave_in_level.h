#pragma once
// The level meters' own capture while nothing records: one wave-in device on
// a worker thread, a ring of 16 buffers of a tenth of a second each kept
// queued with it, and the peak of every filled buffer posted to the meter as
// WM_RECORDER_AUDIO_LEVEL. Nothing is kept; the samples are only measured.

#include "platform/audio/mmsystem.h"
#include "platform/ui/ui_types.h"
#include "platform/win32/cstring.h"

#include <array>
#include <memory>
#include <thread>
#include <vector>

namespace RecorderUI {

// The buffer ring of one open device, used by the monitor's thread alone.
class CWaveIn {
public:
    static constexpr int kHeaders = 16;

    // target gets WM_WAVEIN_DEVICE_LOST when a buffer cannot be queued
    // because the device is gone.
    explicit CWaveIn(HWND target);
    // Unprepares what is prepared and frees the buffers.
    virtual ~CWaveIn();
    CWaveIn(const CWaveIn&) = delete;
    CWaveIn& operator=(const CWaveIn&) = delete;

    // 16 buffers of length bytes for device; both indices back to 0.
    bool InitHeaders(HWAVEIN device, DWORD length);
    bool PrepareHeaders();
    // Queues the header after the last queued one; the device's result.
    MMRESULT AddNextBuffer();
    // A header the device still holds gets 500 ms first.
    void UnprepareHeaders();

    // Steps the index of the last completed header on and gives it.
    int NextCompleted();
    WAVEHDR& Header(int index) { return m_headers.at(static_cast<std::size_t>(index)); }
    int GetLastQueued() const { return m_lastQueued; }
    int GetLastCompleted() const { return m_lastCompleted; }

private:
    void FreeBuffers();

    HWAVEIN m_device = nullptr;
    std::array<WAVEHDR, kHeaders> m_headers{};
    std::vector<std::vector<char>> m_buffers;
    int m_lastQueued = 0;
    int m_lastCompleted = 0;
    bool m_prepared = false;
    HWND m_target = nullptr;
};

class CAudioLevelMonitor {
public:
    // deviceId -1 is the wave mapper. Copies the format (with its extra
    // bytes); opens nothing yet.
    CAudioLevelMonitor(int deviceId, const WAVEFORMATEX* format, HWND target);
    // Stops the thread and waits for it at most 4000 ms; a thread that does
    // not end in that time keeps what it uses and lets it go when it ends.
    virtual ~CAudioLevelMonitor();
    CAudioLevelMonitor(const CAudioLevelMonitor&) = delete;
    CAudioLevelMonitor& operator=(const CAudioLevelMonitor&) = delete;

    // Starts the thread and waits until it measures or gives up: true once
    // it measures. A failure leaves its reason in GetErrorText.
    bool Start();
    CString GetErrorText() const;
    int GetLastPeak() const;
    int GetLastFullScale() const;

    // A tenth of a second of the format in whole blocks, at most 64000 bytes.
    static DWORD BufferLength(const WAVEFORMATEX& format);
    // The largest distance from silence among the header's recorded bytes:
    // 8-bit samples around 128 (full scale 128), else signed 16-bit ones
    // (full scale 0x8000).
    static void MeasureBuffer(const WAVEHDR& header, WORD bitsPerSample, int& peak, int& fullScale);

    struct State;

private:
    static void RecordWaveIn(std::shared_ptr<State> state);

    std::shared_ptr<State> m_state;
    std::thread m_thread;
};

} // namespace RecorderUI
