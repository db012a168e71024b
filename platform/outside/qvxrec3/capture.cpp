/*
 * Runs one recording from its options to its finished files. Public calls check the phase under
 * m_mutex and queue a command; the control thread takes commands in order, changes the clock,
 * raises m_generation, waits until the video and audio workers have acted on it and then reports
 * the state. Active media time comes from m_t0, m_pauseBegin and m_pausedTotal, so paused time
 * does not count. A stop joins the workers, closes the temporary files and renders the output from
 * them. Callbacks run without m_mutex.
 */
#include "platform/outside/qvxrec3/capture.h"
#include "platform/outside/qvxrec3/capture_files.h"
#include "platform/outside/qvxrec3/files.h"
#include "platform/outside/qvxrec3/render.h"
#include "platform/win32/text.h"
#include "platform/win32/time.h"

#include <algorithm>
#include <log4cxx/logger.h>

namespace Qvxrec3 {
namespace {

log4cxx::LoggerPtr CaptureLog() { return log4cxx::Logger::getLogger("Qvxrec3.Capture"); }

// Control threads of captures whose handles were destroyed: each finishes its
// files alone and may drop the last reference on itself, where it cannot be
// joined. Such a thread is joined by the next one to end, or by a wait for
// all of them. A thread that leaves a capture to finish waits for all as it
// ends: for the program's main thread that is at exit, before any object of
// static duration is destroyed (the logging system's among them, which the
// captures use to their end). The module's unloading waits too.
thread_local bool t_controlThread = false;

class Orphans {
public:
    static Orphans& Instance()
    {
        static Orphans orphans;
        return orphans;
    }

    void Adopt()
    {
        // A control thread never waits for the others: one joins it.
        static thread_local ExitWait exitWait;
        // JoinEnded joins with m_mutex held. A control thread that took that mutex again as it
        // exits would block the thread that is joining it.
        if (!t_controlThread)
            exitWait.Arm();
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_running;
    }

    // thread: the ending control thread when called on it, else empty (it
    // was joined). counted: it was adopted.
    void Ended(std::thread thread, bool counted)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Joined before the caller is listed, since a thread cannot join itself.
        JoinEnded();
        if (thread.joinable())
            m_ended.push_back(std::move(thread));
        if (counted && --m_running == 0)
            m_changed.notify_all();
    }

    void AwaitAll()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_running == 0; });
        JoinEnded();
    }

    ~Orphans() { AwaitAll(); }

private:
    struct ExitWait {
        void Arm() { armed = true; }
        ~ExitWait()
        {
            if (armed)
                Instance().AwaitAll();
        }
        bool armed = false;
    };

    Orphans() = default;

    // Threads listed have left Ended and only return.
    void JoinEnded()
    {
        for (std::thread& ended : m_ended)
            ended.join();
        m_ended.clear();
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::size_t m_running = 0;
    std::vector<std::thread> m_ended;
};

// A gate tests may close to hold every capture at one point.
class TestGate {
public:
    void Hold(bool hold)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_held = hold;
        }
        m_changed.notify_all();
    }
    // m_held starts false, so captures go straight through unless a test has closed the gate.
    void Pass()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        ++m_waiting;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return !m_held; });
        --m_waiting;
    }
    void AwaitWaiting()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return !m_held || m_waiting > 0; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_held = false;
    int m_waiting = 0;
};

// Before a capture renders.
TestGate& RenderingGate()
{
    static TestGate gate;
    return gate;
}

// Before a capture's devices start, while the clock runs.
TestGate& StartingGate()
{
    static TestGate gate;
    return gate;
}

} // namespace

namespace Testing {

void HoldRendering(bool hold) { RenderingGate().Hold(hold); }

void HoldDeviceStart(bool hold) { StartingGate().Hold(hold); }

void AwaitHeldDeviceStart() { StartingGate().AwaitWaiting(); }

void AwaitLeftCaptures() { Orphans::Instance().AwaitAll(); }

} // namespace Testing

Capture::Capture() = default;

// The control thread holds a reference while its loop runs. The destructor therefore runs either
// on that thread, as it drops the last reference, or on another one when no loop is running.
Capture::~Capture()
{
    bool running = false;
    bool orphaned = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_detached = true;
        running = m_phase == Phase::Running && !m_stopPosted;
        orphaned = m_orphaned;
    }
    if (running)
        Post(Command::Stop);
    if (!m_control.joinable())
        return;
    if (std::this_thread::get_id() == m_control.get_id()) {
        // A thread cannot join itself, and destroying a joinable std::thread ends the program, so
        // the thread object is handed on.
        Orphans::Instance().Ended(std::move(m_control), orphaned);
    } else {
        m_control.join();
        if (orphaned)
            Orphans::Instance().Ended(std::thread(), true);
    }
}

// edit works on a copy that replaces the options only when it returns 0, so a refused edit changes
// nothing. It runs with m_mutex held and must not call methods of this capture that lock it.
DWORD Capture::EditOptions(const std::function<DWORD(Options&)>& edit)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_phase != Phase::Idle)
        return BRSO_ERROR_INVALID_CONFIGURATION_STATE;
    Options copy = m_options;
    const DWORD error = edit(copy);
    if (error == 0)
        m_options = std::move(copy);
    return error;
}

DWORD Capture::EditCallbacks(const std::function<void(Callbacks&)>& edit)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    edit(m_callbacks);
    return 0;
}

Options Capture::CurrentOptions() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_options;
}

void Capture::SetFaults(const Faults& faults)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults = faults;
}

Faults Capture::CurrentFaults() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_faults;
}

// Runs f on a copy of the callbacks with m_mutex released, so a callback may call Pause, Stop or
// Detach on the same capture without blocking on itself.
void Capture::Invoke(const std::function<void(const Callbacks&)>& f)
{
    Callbacks callbacks;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_detached)
            return;
        callbacks = m_callbacks;
        // Entered under the same lock that tested m_detached: Detach either prevents this call or
        // finds it here and waits for it.
        m_inCallback.push_back(std::this_thread::get_id());
    }
    try {
        // An exception is held here so that the entry in m_inCallback is removed below; left in,
        // it would keep Detach waiting.
        f(callbacks);
    } catch (...) {
        LOG4CXX_ERROR(CaptureLog(), "Invoke(): a callback threw; ignored");
    }
    bool awaited = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_inCallback.erase(std::find(m_inCallback.begin(), m_inCallback.end(), std::this_thread::get_id()));
        // Only Detach waits for callbacks to end; no wake for the control thread otherwise.
        awaited = m_detached;
    }
    if (awaited)
        m_changed.notify_all();
}

bool Capture::OnOwnThread() const
{
    const auto self = std::this_thread::get_id();
    return self == m_controlId || self == m_videoId || self == m_audioId;
}

// Marks the capture detached, posts a stop if it is still recording, and waits for callbacks on
// other threads. The wait releases m_mutex, which Invoke needs to take its entry out.
void Capture::Detach()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_detached = true;
    if (m_control.joinable() && !m_orphaned) {
        m_orphaned = true;
        Orphans::Instance().Adopt();
    }
    const bool running = m_phase == Phase::Running && !m_stopPosted;
    // Done in place because m_mutex is held and Post would lock it again.
    if (running) {
        m_stopPosted = true;
        m_target = BRSO_STATE_STOPPED;
        m_commands.push_back(Command::Stop);
        ++m_generation;
        m_changed.notify_all();
    }
    // Callbacks on other threads finish first; one on this thread is the caller.
    const auto self = std::this_thread::get_id();
    m_changed.wait(lock, [&] {
        return std::all_of(m_inCallback.begin(), m_inCallback.end(), [&](auto id) { return id == self; });
    });
}

void Capture::SetState(DWORD state)
{
    m_state.store(state);
    LOG4CXX_DEBUG(CaptureLog(), "SetState(): state " << state);
    Invoke([&](const Callbacks& c) {
        if (c.state)
            c.state(state, c.stateContext);
    });
}

void Capture::Fail(DWORD code)
{
    LOG4CXX_ERROR(CaptureLog(), "Fail(): error " << code);
    Invoke([&](const Callbacks& c) {
        if (c.error)
            c.error(code, c.errorContext);
    });
}

// m_mutex must be held. The stop is tested before the pause: once DoStop has fixed m_finalActive,
// the clock fields no longer matter.
std::int64_t Capture::ActiveTimeLocked() const
{
    if (m_phase == Phase::Idle)
        return 0;
    if (m_stopping)
        return m_finalActive;
    const std::int64_t now = m_paused ? m_pauseBegin : Win32::MediaClockNow();
    // In units of 100 ns: with m_t0 at 50,000,000, pauses of 20,000,000 and now at 100,000,000 the
    // result is 30,000,000, or 3 seconds.
    return std::max<std::int64_t>(0, now - m_t0 - m_pausedTotal);
}

std::int64_t Capture::ActiveTime() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return ActiveTimeLocked();
}

// Computed from the slot number each time, so rounding does not add up: at 15/1 slot 1 starts at
// 666,666 and slot 15 at exactly 10,000,000. The product is formed in 128 bits to keep it from
// overflowing, and m_rateNum must not be 0.
std::int64_t Capture::SlotStart(std::uint64_t slot) const
{
    const __int128 units = static_cast<__int128>(slot) * 10000000 * m_rateDen * m_rateUnit;
    return static_cast<std::int64_t>(units / m_rateNum);
}

// Rounds down to whole frames: 666,666 units at 44,100 Hz make 2,939.997, so 2,939.
std::int64_t Capture::SoundFrames(std::int64_t active, DWORD rate)
{
    return static_cast<std::int64_t>(static_cast<__int128>(active) * rate / 10000000);
}

DWORD Capture::MediaLengthMs() const { return Saturated(static_cast<std::uint64_t>(ActiveTime() / 10000)); }

DWORD Capture::VideoFileSize() const { return Saturated(m_videoSize.load()); }
DWORD Capture::AudioFileSize() const { return Saturated(m_audioSize.load()); }

// Opens files and devices, holds the clock at 0 and starts the control thread. The recording
// itself begins later, in DoStart.
DWORD Capture::Start()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_phase != Phase::Idle)
        return BRSO_ERROR_INVALID_CONFIGURATION_STATE;
    const Options options = m_options;
    lock.unlock();
    auto files = std::make_unique<Files>();
    if (const DWORD error = files->Open(options))
        return error;
    lock.lock();
    // Another Start may have won while the lock was free. This one's Files is then destroyed and,
    // not having been started, deletes the temporary files it created.
    if (m_phase != Phase::Idle)
        return BRSO_ERROR_INVALID_CONFIGURATION_STATE;
    m_files = std::move(files);
    m_rateNum = options.rateNum;
    m_rateDen = options.rateDen;
    m_rateUnit = options.rateUnit;
    m_phase = Phase::Running;
    // Active time 0 until the control thread starts the clock.
    m_t0 = Win32::MediaClockNow();
    m_pauseBegin = m_t0;
    m_paused = true;
    m_target = options.startPaused ? BRSO_STATE_PAUSED : BRSO_STATE_CAPTURING;
    m_actionRunning.store(true);
    m_videoSize.store(m_files->VideoSize());
    m_audioSize.store(m_files->AudioSize());
    m_commands.push_back(Command::Start);
    // Made before the control thread, so both outlive it.
    (void)RenderingGate();
    (void)StartingGate();
    (void)Orphans::Instance();
    // The captured pointer keeps the capture alive until ControlLoop returns, even when its handle
    // is gone.
    m_control = std::thread([self = shared_from_this()] {
        t_controlThread = true;
        self->ControlLoop();
    });
    m_controlId = m_control.get_id();
    return 0;
}

// Judges a command by where the queue leads (m_target), not by the state last reported; from 0
// accepts any target. After Pause, m_target is PAUSED at once, so a Resume right behind it is
// taken and a second Pause refused, though DoPause may not have run.
DWORD Capture::Post(Command command, DWORD from, DWORD to)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_phase != Phase::Running || m_stopPosted || (from != 0 && m_target != from))
        return BRSO_ERROR_INVALID_CONFIGURATION_STATE;
    // Nothing is accepted after a stop, so Stop is the last command queued and ControlLoop can
    // return on it.
    if (command == Command::Stop)
        m_stopPosted = true;
    m_target = to;
    m_actionRunning.store(true);
    m_commands.push_back(command);
    ++m_generation;
    m_changed.notify_all();
    return 0;
}

void Capture::Post(Command command) { (void)Post(command, 0, BRSO_STATE_STOPPED); }

DWORD Capture::Pause() { return Post(Command::Pause, BRSO_STATE_CAPTURING, BRSO_STATE_PAUSED); }
DWORD Capture::Resume() { return Post(Command::Resume, BRSO_STATE_PAUSED, BRSO_STATE_CAPTURING); }
DWORD Capture::Stop() { return Post(Command::Stop, 0, BRSO_STATE_STOPPED); }

void Capture::ControlLoop()
{
    for (;;) {
        Command command;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait(lock, [&] { return !m_commands.empty(); });
            command = m_commands.front();
            m_commands.pop_front();
        }
        try {
            switch (command) {
            case Command::Start: DoStart(); break;
            case Command::Pause: DoPause(); break;
            case Command::Resume: DoResume(); break;
            case Command::Stop: DoStop(); return;
            }
        } catch (const std::exception& e) {
            LOG4CXX_ERROR(CaptureLog(), "ControlLoop(): " << e.what());
        }
    }
}

// Brings up devices and workers with the clock held at 0, then starts it. The order matters: the
// devices come before the workers that use them, and the workers must be waiting before the sound
// heard so far is dropped.
void Capture::DoStart()
{
    bool paused = false;
    {
        // Until the clock starts the workers see a capture paused at active time 0.
        std::lock_guard<std::mutex> lock(m_mutex);
        paused = m_options.startPaused;
        ++m_generation;
    }
    StartingGate().Pass();
    m_files->StartDevices();
    m_video = std::thread([this] { VideoLoop(); });
    m_videoId = m_video.get_id();
    if (m_files->HasSound()) {
        m_audio = std::thread([this] { AudioLoop(); });
        m_audioId = m_audio.get_id();
    }
    AwaitWorkers(Watch().generation);
    // What the microphone heard so far is not part of the recording (the audio
    // worker waits for the clock and leaves its buffers alone until then).
    m_files->Collect(true);
    m_files->fifo.clear();
    // The recording starts now, with the devices open and the workers waiting;
    // the state follows once they have seen the clock (not once they have
    // grabbed the first frame).
    std::uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The clock fields change under one lock, so a worker sees either the held clock or the
        // started one. For a paused start m_pauseBegin equals m_t0, which keeps active time at 0
        // until DoResume.
        m_t0 = Win32::MediaClockNow();
        m_pauseBegin = m_t0;
        m_pausedTotal = 0;
        m_paused = paused;
        generation = ++m_generation;
    }
    m_changed.notify_all();
    AwaitWorkers(generation);
    // A command posted during the start has already moved m_target. With a Pause waiting it is
    // PAUSED, not CAPTURING, so the flag stays true until DoPause runs.
    if (!paused)
        m_actionRunning.store(m_target != BRSO_STATE_CAPTURING);
    else
        m_actionRunning.store(m_target != BRSO_STATE_PAUSED);
    SetState(paused ? BRSO_STATE_PAUSED : BRSO_STATE_CAPTURING);
}

void Capture::DoPause()
{
    std::uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_paused) {
            m_paused = true;
            m_pauseBegin = Win32::MediaClockNow();
            ++m_generation;
        }
        m_actionRunning.store(m_target != BRSO_STATE_PAUSED);
        // Taken even when nothing changed here, so the state is reported only after the workers
        // have caught up.
        generation = m_generation;
    }
    m_changed.notify_all();
    AwaitWorkers(generation);
    SetState(BRSO_STATE_PAUSED);
}

void Capture::DoResume()
{
    std::uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_paused) {
            m_paused = false;
            // Active time goes on from where it stood: a pause from 80,000,000 to 100,000,000 adds
            // 20,000,000, just what the media clock moved on meanwhile.
            m_pausedTotal += Win32::MediaClockNow() - m_pauseBegin;
            ++m_resumed;
            ++m_generation;
        }
        m_actionRunning.store(m_target != BRSO_STATE_CAPTURING);
        generation = m_generation;
    }
    m_changed.notify_all();
    AwaitWorkers(generation);
    SetState(BRSO_STATE_CAPTURING);
}

void Capture::DoStop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Must come before m_stopping is set, after which ActiveTimeLocked returns m_finalActive
        // itself. For a stop during a pause it gives the active time at which the pause began.
        m_finalActive = ActiveTimeLocked();
        m_stopping = true;
        m_phase = Phase::Finishing;
        ++m_generation;
    }
    m_changed.notify_all();
    // Joined without m_mutex, and before Close takes away the files and devices the workers use.
    if (m_video.joinable())
        m_video.join();
    if (m_audio.joinable())
        m_audio.join();
    m_files->Close();
    m_percent.store(0);
    m_actionRunning.store(false);
    SetState(BRSO_STATE_RENDERING);

    DWORD delay = 0;
    Options options;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        delay = m_faults.renderDelayMs;
        options = m_options;
    }
    if (delay)
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    RenderingGate().Pass();
    const std::filesystem::path output = PathFromWide(options.fileName);
    DWORD error = RenderAvi(m_files->ScreenPath(), m_files->MicrophonePath(), output,
                            [this](int percent) { m_percent.store(static_cast<DWORD>(percent)); });
    std::filesystem::path systemOutput;
    if (error == 0 && m_files->HasSystemSound()) {
        systemOutput = PathFromWide(options.systemFile);
        error = RenderSystemAudio(m_files->SystemPath(), systemOutput);
    }
    // The temporary files go only when each output asked for is written. After an error they stay
    // on disk: Files was started, so its destructor does not delete them either.
    if (error == 0) {
        m_files->RemoveTemporaryFiles();
        m_percent.store(100);
        m_videoSize.store(FileSize(output));
        m_audioSize.store(systemOutput.empty() ? 0 : FileSize(systemOutput));
    } else {
        LOG4CXX_ERROR(CaptureLog(), "DoStop(): rendering failed (" << error << "); the temporary files are kept");
        // Code 24 is passed on as it is; any other becomes the general rendering error.
        Fail(error == 24 ? 24 : BRSO_ERROR_RENDERING_FAILED);
    }
    m_files.reset();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Set before the last state is reported, so the phase is already Done when a callback
        // hears of STOPPED.
        m_phase = Phase::Done;
    }
    SetState(BRSO_STATE_STOPPED);
}

} // namespace Qvxrec3
