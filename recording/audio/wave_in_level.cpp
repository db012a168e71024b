/*
 * Measures a microphone's level without recording it. Start launches a worker thread that opens
 * the device, queues the ring's buffers and then loops: wait for the next header in ring order,
 * queue another one, measure the finished one and post its peak. The monitor and the worker share
 * a State with events for started, stop and done, so the worker can outlive the monitor. Whatever
 * ends the loop, the worker itself resets and closes the device, because the device and the ring
 * are used on its thread alone.
 */
#include "recording/audio/wave_in_level.h"

#include "platform/ui/message_box.h"
#include "platform/ui/ui.h"
#include "platform/win32/handle.h"
#include "platform/win32/sync.h"
#include "platform/win32/time.h"
#include "recording/audio/audio_messages.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <log4cxx/logger.h>
#include <mutex>

namespace RecorderUI {
namespace {

log4cxx::LoggerPtr WaveInLevelLog() { return log4cxx::Logger::getLogger("recording.audio.CAudioLevelMonitor"); }

constexpr int kOpenTries = 10;
constexpr DWORD kOpenRetryMs = 500;
constexpr DWORD kBufferWaitMs = 200;
constexpr DWORD kStopWaitMs = 4000;
constexpr DWORD kUnprepareWaitMs = 500;
constexpr DWORD kMaxBufferBytes = 64000;
// One header stays out of the queue. Headers 1 to 15 are queued first; when 1 is done, 0 is
// queued, and 1 can be measured while the device fills the others.
constexpr int kQueuedBuffers = CWaveIn::kHeaders - 1;

// The device changes the flags while this thread polls them, so they are read atomically; the
// acquire order keeps reads of the samples from moving ahead of the check for WHDR_DONE.
DWORD FlagsOf(WAVEHDR& header)
{
    return std::atomic_ref<DWORD>(header.dwFlags).load(std::memory_order_acquire);
}

} // namespace

// --- the ring ----------------------------------------------------------------

CWaveIn::CWaveIn(HWND target) : m_target(target) {}

// Unpreparing comes first, because until then the device layer may still refer to the buffers.
CWaveIn::~CWaveIn()
{
    if (m_prepared)
        UnprepareHeaders();
    FreeBuffers();
}

void CWaveIn::FreeBuffers()
{
    m_buffers.clear();
    m_headers.fill(WAVEHDR{});
}

bool CWaveIn::InitHeaders(HWAVEIN device, DWORD length)
{
    FreeBuffers();
    // Both indices are stepped before use, so header 1 is the first to be queued and the first to
    // be awaited.
    m_lastQueued = 0;
    m_lastCompleted = 0;
    m_device = device;
    if (length == 0)
        return false;
    try {
        // The headers point into these vectors, so they must not be resized while the ring is in
        // use.
        m_buffers.assign(kHeaders, std::vector<char>(length));
    } catch (const std::bad_alloc&) {
        FreeBuffers();
        return false;
    }
    for (int i = 0; i < kHeaders; ++i) {
        m_headers[i].lpData = m_buffers[i].data();
        m_headers[i].dwBufferLength = length;
    }
    return true;
}

bool CWaveIn::PrepareHeaders()
{
    for (WAVEHDR& header : m_headers)
        if (waveInPrepareHeader(m_device, &header, sizeof header) != MMSYSERR_NOERROR)
            return false;
    m_prepared = true;
    return true;
}

MMRESULT CWaveIn::AddNextBuffer()
{
    m_lastQueued = (m_lastQueued + 1) % kHeaders;
    WAVEHDR& header = m_headers[m_lastQueued];
    // Clears WHDR_DONE from the header's last round, or WaitForBuffer would take the old samples
    // for new ones. WHDR_PREPARED has to stay set for waveInAddBuffer.
    header.dwFlags = WHDR_PREPARED;
    header.dwBytesRecorded = 0;
    const MMRESULT result = waveInAddBuffer(m_device, &header, sizeof header);
    if (result == MMSYSERR_NODRIVER && m_target)
        PostMessageW(m_target, WM_WAVEIN_DEVICE_LOST, 0, 0);
    return result;
}

void CWaveIn::UnprepareHeaders()
{
    if (!m_prepared)
        return;
    for (WAVEHDR& header : m_headers) {
        if (!(FlagsOf(header) & WHDR_DONE))
            Sleep(kUnprepareWaitMs);
        waveInUnprepareHeader(m_device, &header, sizeof header);
    }
    m_prepared = false;
}

int CWaveIn::NextCompleted()
{
    m_lastCompleted = (m_lastCompleted + 1) % kHeaders;
    return m_lastCompleted;
}

// --- the monitor -------------------------------------------------------------

// What the monitor and its thread share: it lives until both let it go.
struct CAudioLevelMonitor::State {
    std::vector<BYTE> format;
    std::atomic<int> deviceId{-1};
    HWND target = nullptr;
    std::atomic<bool> running{false};
    std::atomic<bool> started{false};
    std::atomic<bool> errorSeen{false};
    HWAVEIN device = nullptr;
    std::unique_ptr<CWaveIn> ring;
    HANDLE startedEvent = nullptr;
    HANDLE stopEvent = nullptr;
    HANDLE doneEvent = nullptr;
    std::mutex mutex;             // the buffer event's handle and the error text
    HANDLE bufferEvent = nullptr;
    CString errorText;
    std::atomic<int> lastPeak{0};
    std::atomic<int> lastFullScale{0};

    // Runs when the last holder lets go, so a late worker can still set doneEvent after the
    // monitor is gone.
    ~State()
    {
        for (HANDLE event : {startedEvent, stopEvent, doneEvent})
            if (event)
                CloseHandle(event);
    }
    const WAVEFORMATEX& Format() const { return *reinterpret_cast<const WAVEFORMATEX*>(format.data()); }
    bool Stopping() const { return WaitForSingleObject(stopEvent, 0) == WAIT_OBJECT_0; }
    void SetError(const CString& text)
    {
        std::lock_guard<std::mutex> lock(mutex);
        errorText = text;
    }
    void SetBufferEvent()
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (bufferEvent)
            SetEvent(bufferEvent);
    }

    bool OpenAndStart();
    bool OpenDevice();
    bool WaitForBuffer(int index);
    void ProcessBuffer(WAVEHDR& header);
    void End();
};

CAudioLevelMonitor::CAudioLevelMonitor(int deviceId, const WAVEFORMATEX* format, HWND target)
    : m_state(std::make_shared<State>())
{
    m_state->deviceId = deviceId;
    m_state->target = target;
    if (format) {
        const auto* bytes = reinterpret_cast<const BYTE*>(format);
        // cbSize counts the bytes after the structure: it is 22 for WAVEFORMATEXTENSIBLE, so 18 +
        // 22 = 40 bytes are copied.
        m_state->format.assign(bytes, bytes + sizeof(WAVEFORMATEX) + format->cbSize);
    } else {
        // Keeps Format() readable; with its block size of 0, BufferLength gives 0 and InitHeaders
        // refuses it.
        m_state->format.assign(sizeof(WAVEFORMATEX), 0);
    }
    // Manual reset, because several waits and Stopping() test this event and it must stay set for
    // all of them. The other two wake a single wait.
    m_state->stopEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    m_state->startedEvent = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    m_state->doneEvent = CreateEvent(nullptr, FALSE, FALSE, nullptr);
}

CAudioLevelMonitor::~CAudioLevelMonitor()
{
    if (!m_thread.joinable())
        return;
    m_state->SetBufferEvent();
    SetEvent(m_state->stopEvent);
    if (WaitForSingleObject(m_state->doneEvent, kStopWaitMs) == WAIT_OBJECT_0) {
        m_thread.join();
        return;
    }
    // The thread holds the device and the ring until it ends; it lets them go then.
    LOG4CXX_WARN(WaveInLevelLog(), "~CAudioLevelMonitor(): the wave-in thread of device " << m_state->deviceId.load()
                                                                               << " did not end in time");
    m_thread.detach();
}

bool CAudioLevelMonitor::Start()
{
    // A monitor starts one thread in its life: a second call gives the first result and does not
    // try again.
    if (m_thread.joinable())
        return m_state->started;
    if (!m_state->stopEvent || !m_state->startedEvent || !m_state->doneEvent) {
        m_state->SetError(L"RecordWaveIn thread failed");
        return false;
    }
    try {
        m_thread = std::thread(&CAudioLevelMonitor::RecordWaveIn, m_state);
    } catch (const std::system_error&) {
        LOG4CXX_ERROR(WaveInLevelLog(), "Start(): the wave-in thread did not start");
        return false;
    }
    // End sets this event too, so a worker that fails also wakes the wait. The worker stores its
    // result or error text before setting the event.
    if (WaitForSingleObject(m_state->startedEvent, INFINITE) != WAIT_OBJECT_0) {
        m_state->SetError(L"RecordWaveIn thread failed");
        return false;
    }
    const bool started = m_state->started;
    if (!started) {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        if (!m_state->errorText.IsEmpty())
            m_state->errorText = L"Unable to record audio.\n\n" + m_state->errorText;
    }
    return started;
}

CString CAudioLevelMonitor::GetErrorText() const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->errorText;
}

int CAudioLevelMonitor::GetLastPeak() const { return m_state->lastPeak; }
int CAudioLevelMonitor::GetLastFullScale() const { return m_state->lastFullScale; }

DWORD CAudioLevelMonitor::BufferLength(const WAVEFORMATEX& format)
{
    const DWORD block = format.nBlockAlign;
    if (block == 0)
        return 0;
    // 11025 Hz with 2 channels of 16 bits gives 2 * 2 * 11025 / 10 = 4410, cut to 1102 blocks of
    // 4, or 4408 bytes. 96000 Hz with 2 channels of 32 bits gives 76800, which the cap lowers to
    // 64000.
    const DWORD tenth = static_cast<DWORD>(format.nChannels) * (format.wBitsPerSample / 8u) * format.nSamplesPerSec / 10u;
    const DWORD length = block * (tenth / block);
    return std::min(length, block * (kMaxBufferBytes / block));
}

void CAudioLevelMonitor::MeasureBuffer(const WAVEHDR& header, WORD bitsPerSample, int& peak, int& fullScale)
{
    // Never past the buffer, whatever the count claims.
    const DWORD bytes = header.lpData ? std::min(header.dwBytesRecorded, header.dwBufferLength) : 0;
    const auto* data = reinterpret_cast<const unsigned char*>(header.lpData);
    peak = 0;
    if (bitsPerSample == 8) {
        fullScale = 128;
        for (DWORD i = 0; i < bytes; ++i)
            peak = std::max(peak, std::abs(static_cast<int>(data[i]) - 128));
        return;
    }
    fullScale = 0x8000;
    // The condition leaves out an odd last byte. Widening to int before abs lets -32768 become
    // 32768, which 16 signed bits cannot hold.
    for (DWORD i = 0; i + 1 < bytes; i += 2) {
        std::int16_t sample;
        std::memcpy(&sample, data + i, sizeof sample);
        peak = std::max(peak, std::abs(static_cast<int>(sample)));
    }
}

void CAudioLevelMonitor::RecordWaveIn(std::shared_ptr<State> state)
{
    if (!state)
        return;
    if (state->OpenAndStart()) {
        while (!state->Stopping()) {
            const int index = state->ring->NextCompleted();
            if (!state->WaitForBuffer(index))
                break;
            // Comes before the measuring so that the device has its full queue back early. The
            // header queued here is the one just before index in the ring, so the samples about to
            // be measured are not overwritten. On failure the finished buffer goes unmeasured.
            if (state->ring->AddNextBuffer() != MMSYSERR_NOERROR) {
                state->SetError(L"CWaveIn::AddNextBuffer failed");
                state->errorSeen = true;
                break;
            }
            state->ProcessBuffer(state->ring->Header(index));
        }
    }
    state->End();
}

bool CAudioLevelMonitor::State::OpenAndStart()
{
    running = true;
    const UINT devices = waveInGetNumDevs();
    if (devices == 0) {
        SetError(L"There is no audio input device on this system.\r\nYou need a sound card with a microphone input.");
        return false;
    }
    // -1 passes as the wave mapper; with 2 devices an id of 3 becomes 0. The corrected id is
    // stored, so the posted levels carry it too.
    if (const int id = deviceId; id != -1 && (id < 0 || static_cast<UINT>(id) >= devices))
        deviceId = 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
        bufferEvent = CreateEvent(nullptr, FALSE, FALSE, nullptr);
        if (!bufferEvent) {
            errorText = L"CreateEvent failed";
            return false;
        }
    }
    if (!OpenDevice() || Stopping())
        return false;
    ring = std::make_unique<CWaveIn>(target);
    if (!ring->InitHeaders(device, CAudioLevelMonitor::BufferLength(Format()))) {
        SetError(L"CWaveIn::InitHeaders failed");
        return false;
    }
    if (!ring->PrepareHeaders()) {
        SetError(L"CWaveIn::PrepareHeaders failed");
        return false;
    }
    for (int i = 0; i < kQueuedBuffers; ++i)
        if (ring->AddNextBuffer() != MMSYSERR_NOERROR) {
            SetError(L"CWaveIn::AddNextBuffer failed");
            return false;
        }
    if (waveInStart(device) != MMSYSERR_NOERROR) {
        SetError(L"Unable to start wave input device");
        return false;
    }
    started = true;
    SetEvent(startedEvent);
    return true;
}

bool CAudioLevelMonitor::State::OpenDevice()
{
    HANDLE event = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex);
        event = bufferEvent;
    }
    MMRESULT result = MMSYSERR_ERROR;
    for (int attempt = 1; attempt <= kOpenTries; ++attempt) {
        HWAVEIN opened = nullptr;
        // The device signals this event without saying which buffer is done, so WaitForBuffer goes
        // by the header's flag.
        result = waveInOpen(&opened, static_cast<UINT>(deviceId.load()), &Format(), reinterpret_cast<DWORD_PTR>(event), 0,
                            CALLBACK_EVENT);
        if (result == MMSYSERR_NOERROR) {
            device = opened;
            return true;
        }
        LOG4CXX_WARN(WaveInLevelLog(), "OpenDevice(): wave-in device " << deviceId.load() << " does not open (" << result
                                                             << "), attempt " << attempt);
        // A device in use elsewhere is not tried again. Other errors get 10 tries with 9 waits of
        // 500 ms, so Start can block for 4.5 seconds plus the time of the opens.
        if (result == MMSYSERR_ALLOCATED || attempt == kOpenTries)
            break;
        // The retries count on the tick count and end early when stopping.
        if (WaitForSingleObject(stopEvent, kOpenRetryMs) == WAIT_OBJECT_0)
            break;
    }
    CString text;
    text.Format(L"Unable to open wave input device (%u)", result);
    SetError(text + L"\n\nSome other application may be recording and/or playing sound.\n"
                    L"Typically, only one application can record from the microphone at a time.");
    return false;
}

bool CAudioLevelMonitor::State::WaitForBuffer(int index)
{
    WAVEHDR& header = ring->Header(index);
    HANDLE events[2] = {stopEvent, nullptr};
    {
        std::lock_guard<std::mutex> lock(mutex);
        events[1] = bufferEvent;
    }
    while (!(FlagsOf(header) & WHDR_DONE)) {
        // The stop event has the lower index and wins when both are set. The buffer event resets
        // itself and can merge several completions, so a wake-up or a 200 ms timeout only leads
        // back to the flag.
        const DWORD woke = WaitForMultipleObjects(2, events, FALSE, kBufferWaitMs);
        if (woke == WAIT_OBJECT_0)
            return false;
        if (woke == WAIT_OBJECT_0 + 1 || woke == WAIT_TIMEOUT)
            continue;
        LOG4CXX_ERROR(WaveInLevelLog(), "WaitForBuffer(): the wait failed (" << woke << ")");
        MessageBoxW(nullptr, L"WaitForSingleEvent failed", L"", MB_OK | MB_ICONEXCLAMATION);
        return false;
    }
    // A header that is already done skips the wait above, so a stop is checked for here as well.
    return !Stopping();
}

void CAudioLevelMonitor::State::ProcessBuffer(WAVEHDR& header)
{
    int peak = 0;
    int fullScale = 0;
    CAudioLevelMonitor::MeasureBuffer(header, Format().wBitsPerSample, peak, fullScale);
    lastPeak = peak;
    lastFullScale = fullScale;
    // The peak goes into the high word and the full scale into the low one: 1000 and 0x8000 give
    // 1000 * 65536 + 32768 = 65568768. The product is taken as DWORD, since a peak of 32768 would
    // overflow an int.
    if (target)
        PostMessageW(target, WM_RECORDER_AUDIO_LEVEL, static_cast<WPARAM>(deviceId.load()),
                     static_cast<LPARAM>(static_cast<DWORD>(peak) * 65536u + static_cast<DWORD>(fullScale)));
}

// Runs after a failed start as well as after the loop, and its order matters. The reset hands the
// queued buffers back as done, the ring is unprepared while the device handle is still open, and
// doneEvent comes last because the destructor joins the thread on it.
void CAudioLevelMonitor::State::End()
{
    SetEvent(startedEvent);
    if (device)
        waveInReset(device);
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (bufferEvent)
            CloseHandle(bufferEvent);
        // Cleared under the lock, so SetBufferEvent on the destructor's thread finds either an
        // open handle or null.
        bufferEvent = nullptr;
    }
    ring.reset();
    if (device)
        waveInClose(device);
    device = nullptr;
    running = false;
    SetEvent(doneEvent);
}

} // namespace RecorderUI
