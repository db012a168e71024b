#pragma once
// One capture: its options, its three threads (control, video, audio), its
// temporary files and the states it reports.
#include "platform/outside/qvxrec3/audio_format.h"
#include "platform/outside/qvxrec3/qvxrec3.h"
#include "platform/outside/qvxrec3/system_sound.h"
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Qvxrec3 {

struct Options {
    bool startPaused = false;
    DWORD bufferMs = 100;
    bool layeredWindows = false;
    DWORD output = BRSO_OUTPUT_AVI_FILE;
    bool hasInput = false;
    RECT rect{};
    bool hideRectangle = false;
    DWORD rateNum = 15, rateDen = 1, rateUnit = 1;
    DWORD keyFrameRate = 100;
    DWORD codec = 0x32787671;   // "qvx2"
    bool as24Bit = false;
    AudioFormat microphoneFormat;
    AudioFormat systemFormat;
    bool microphone = true;
    UINT device = 0;
    std::wstring systemFile;
    bool speakerScaled = false;
    bool systemAudio = false;
    std::wstring tempFolder;
    std::wstring prefix;
    std::wstring fileName;
};

struct Callbacks {
    BrsoCompressedVideoCallback compressed = nullptr;
    void* compressedContext = nullptr;
    BrsoStateChangeCallback state = nullptr;
    void* stateContext = nullptr;
    BrsoVideoCallback video = nullptr;
    void* videoContext = nullptr;
    BrsoErrorCallback error = nullptr;
    void* errorContext = nullptr;
    BrsoAudioCallback audio = nullptr;
    void* audioContext = nullptr;
};

// Faults a test may plant in one capture.
struct Faults {
    DWORD errorAtMs = 0xFFFFFFFFu;   // media time of an injected error
    DWORD errorCode = 0;
    DWORD renderDelayMs = 0;
};

class Capture : public std::enable_shared_from_this<Capture> {
public:
    Capture();
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    // Each returns 0 or an error code. Options are taken before Start only.
    DWORD EditOptions(const std::function<DWORD(Options&)>& edit);
    DWORD EditCallbacks(const std::function<void(Callbacks&)>& edit);
    Options CurrentOptions() const;
    void SetFaults(const Faults& faults);
    Faults CurrentFaults() const;

    DWORD Start();
    DWORD Pause();
    DWORD Resume();
    DWORD Stop();
    // No callback after this returns (except on the calling thread when it is
    // one of the capture's); a live recording finishes its files alone.
    void Detach();

    DWORD State() const { return m_state.load(); }
    DWORD MediaLengthMs() const;
    DWORD FrameCount() const { return m_frames.load(); }
    DWORD VolumeLevel() const { return m_level.load(); }
    DWORD VideoFileSize() const;
    DWORD AudioFileSize() const;
    DWORD RenderingPercent() const { return m_percent.load(); }
    bool ActionRunning() const { return m_actionRunning.load(); }

    struct Files;   // the open temporary files and devices
    struct Clock;

private:
    enum class Command { Start, Pause, Resume, Stop };
    enum class Phase { Idle, Running, Finishing, Done };

    struct Schedule {
        std::int64_t active = 0;
        std::int64_t base = 0;        // media clock of active time 0
        bool paused = false;
        bool stopping = false;
        std::uint64_t generation = 0;
        std::uint64_t resumed = 0;
        std::int64_t errorAt = INT64_MAX;
        DWORD errorCode = 0;
    };
    Schedule Watch() const;
    DWORD Post(Command command, DWORD from, DWORD to);
    void Post(Command command);
    void ControlLoop();
    void DoStart();
    void DoPause();
    void DoResume();
    void DoStop();
    void VideoLoop();
    void AudioLoop();
    bool WriteVideoSlot(std::uint64_t slot, bool grab);
    // base: the media clock at active time 0.
    void ProcessAudio(std::int64_t base, std::int64_t activeEnd, bool last);
    void Fail(DWORD code);
    // Workers note the generation they have acted on; the control thread
    // reports a new state once they have.
    void Acknowledge(std::uint64_t& seen, std::uint64_t generation);
    void AwaitWorkers(std::uint64_t generation);
    void SetState(DWORD state);

    void Invoke(const std::function<void(const Callbacks&)>& f);
    bool OnOwnThread() const;

    // Active media time (100 ns) now: frozen while paused and after the stop.
    std::int64_t ActiveTime() const;
    std::int64_t ActiveTimeLocked() const;
    // Active time at which a frame slot starts.
    std::int64_t SlotStart(std::uint64_t slot) const;
    static std::int64_t SoundFrames(std::int64_t active, DWORD rate);

    mutable std::mutex m_mutex;          // options, callbacks, phase, commands, clock
    std::condition_variable m_changed;
    Options m_options;
    Callbacks m_callbacks;
    Faults m_faults;
    Phase m_phase = Phase::Idle;
    std::deque<Command> m_commands;
    std::uint64_t m_generation = 0;      // bumped with every change the workers watch
    DWORD m_target = BRSO_STATE_STOPPED; // the state the posted commands lead to
    bool m_stopPosted = false;
    std::uint64_t m_resumed = 0;
    DWORD m_rateNum = 15, m_rateDen = 1, m_rateUnit = 1;
    std::uint64_t m_videoSeen = 0, m_audioSeen = 0;
    std::int64_t m_micFrames = 0;        // audio thread only
    std::int64_t m_systemFrames = 0;
    LoopbackStream m_systemStream;
    bool m_detached = false;
    bool m_orphaned = false;             // left to finish alone, counted until its thread ends
    std::vector<std::thread::id> m_inCallback;

    // The clock (under m_mutex).
    std::int64_t m_t0 = 0;
    std::int64_t m_pausedTotal = 0;
    std::int64_t m_pauseBegin = 0;
    bool m_paused = false;
    bool m_stopping = false;
    std::int64_t m_finalActive = 0;

    std::atomic<DWORD> m_state{BRSO_STATE_STOPPED};
    std::atomic<DWORD> m_frames{0};
    std::atomic<DWORD> m_level{0};
    std::atomic<DWORD> m_percent{0};
    std::atomic<bool> m_actionRunning{false};
    std::atomic<bool> m_failed{false};
    std::atomic<std::uint64_t> m_videoSize{0};
    std::atomic<std::uint64_t> m_audioSize{0};

    std::unique_ptr<Files> m_files;
    std::thread m_control, m_video, m_audio;
    std::thread::id m_controlId, m_videoId, m_audioId;
};

} // namespace Qvxrec3
