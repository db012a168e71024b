// Wave-in devices over the present microphones: buffers filled from each
// microphone's signal at their media-clock times, or from what its PulseAudio
// source captured once that reaches them, one completion thread per started
// handle.

#include "platform/audio/mmsystem.h"

#include "platform/audio/handle_table.h"
#include "platform/audio/names.h"
#include "platform/audio/wave_handles.h"
#include "platform/audio/wave_in_devices.h"
#include "platform/devices/devices.h"
#include "platform/devices/identities.h"
#include "platform/devices/pace.h"
#include "platform/devices/patterns.h"
#include "platform/devices/producer.h"
#include "platform/devices/pulse.h"
#include "platform/devices/signals.h"
#include "platform/win32/sync.h"
#include "platform/win32/time.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <log4cxx/logger.h>
#include <memory>
#include <mutex>
#include <thread>

namespace {

using Audio::Detail::CopyName;
using Audio::Detail::HeaderOk;

log4cxx::LoggerPtr WaveInLog() { return log4cxx::Logger::getLogger("platform.audio.wavein"); }

constexpr std::int64_t kIdle = std::numeric_limits<std::int64_t>::max() - 1;

// One open handle. API calls, the completion thread and the unplug callback share it: queue,
// started, lost and next change under mutex, while control keeps two starts, stops or closes from
// overlapping even while mutex is released to join the thread.
struct WaveIn {
    std::mutex control;   // start, stop, reset and close, taken before mutex
    std::mutex mutex;
    Devices::DeviceHandlePtr device;
    std::string name;   // "id:mi"
    Devices::PcmFormat format;
    WORD blockAlign = 0;
    HANDLE event = nullptr;
    std::deque<WAVEHDR*> queue;
    bool started = false;
    // Set when the device is unplugged and not cleared again: from then on the handle takes no
    // buffers and does not start, but can still be closed.
    bool lost = false;
    // Moved on by each rendered frame. If the queue ran dry at 4800 and the clock stands at 9600
    // when the next buffer is added, a source without a recording continues at 9600.
    std::int64_t next = 0;   // sample number the head buffer continues at
    std::unique_ptr<Devices::SignalSource> source;
    std::unique_ptr<Devices::Pulse::Capture> live;   // a PulseAudio source's recording, else none
    DWORD latencyMs = 0;                              // how late its sound may come
    // Lives from a start until the thread is stopped. The thread uses it without the mutex, which
    // works because it is taken away only after the join.
    std::unique_ptr<Devices::Pace> pace;
    // Atomic because the wait's condition reads it without the mutex.
    std::atomic<bool> changed{false};
    std::thread thread;

    ~WaveIn()
    {
        // The pace must stop before the join, since Run leaves its loop only on a stopped wait; a
        // thread still joinable at destruction would end the process.
        if (pace)
            pace->Stop();
        if (thread.joinable())
            thread.join();
    }
    // The time (100 ns) at which sample number n begins.
    std::int64_t TimeOf(std::int64_t n) const
    {
        // Rounded up, so that the sample has really begun at the returned time: at 44100 Hz sample
        // 1 begins at 226.76 units and gives 227.
        const std::int64_t rate = format.rate;
        return (n * 10000000 + rate - 1) / rate;
    }
    // The sample number the device has given up to now.
    std::int64_t Given() const { return live ? live->End() : source->SampleAt(Win32::MediaClockNow()); }
    // Renders up to frames more into the head buffer and returns it done. Under mutex.
    void CompleteHead(std::int64_t frames);
    // Returns every queued buffer, the head with what the clock gave it. Under mutex.
    void ReturnAll(bool partialHead);
    void Run();
    void Signal()
    {
        // Set before the wake, so that the woken thread finds it true. Callers hold the mutex,
        // which also keeps the pace from being taken away between the test and the call.
        changed = true;
        if (pace)
            pace->Wake();
    }
};

Audio::Detail::HandleTable<WaveIn>& Handles()
{
    static Audio::Detail::HandleTable<WaveIn> table(0x57);
    return table;
}

void WaveIn::CompleteHead(std::int64_t frames)
{
    if (queue.empty())
        return;
    WAVEHDR* h = queue.front();
    queue.pop_front();
    // Whole frames only: 1001 bytes with a block of 4 have room for 250 frames, and the last byte
    // stays unused.
    const std::int64_t room = static_cast<std::int64_t>((h->dwBufferLength - h->dwBytesRecorded) / blockAlign);
    // Callers may pass a negative count, when next lies ahead of what was given, or more than
    // fits. The buffer still comes back done, with nothing or full.
    frames = std::clamp<std::int64_t>(frames, 0, room);
    if (frames > 0 && source) {
        auto* to = reinterpret_cast<std::uint8_t*>(h->lpData) + h->dwBytesRecorded;
        if (live)
            live->Render(next, static_cast<std::size_t>(frames), to);
        else
            source->Render(next, static_cast<std::size_t>(frames), to);
        h->dwBytesRecorded += static_cast<DWORD>(frames) * blockAlign;
        next += frames;
    }
    // Published last, so that a caller polling WHDR_DONE sees the bytes and their count.
    std::atomic_ref<DWORD>(h->dwFlags).store((h->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE, std::memory_order_release);
    // Signalled after the flags are stored, so a caller woken by the event finds the buffer done.
    if (event)
        SetEvent(event);
}

void WaveIn::ReturnAll(bool partialHead)
{
    // Given reads through source, hence the test. Only the head can hold sound; the buffers behind
    // it are returned with no bytes.
    if (partialHead && !queue.empty() && source)
        CompleteHead(Given() - next);
    while (!queue.empty())
        CompleteHead(0);
}

void WaveIn::Run()
{
    // Each round notes the head buffer and its end under the mutex, waits without it so that API
    // calls can go on, then takes it again to complete the buffer.
    for (;;) {
        std::int64_t due = kIdle;
        std::int64_t end = 0;
        const WAVEHDR* head = nullptr;
        int pollMs = 20;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Cleared before the state is read, under the mutex that changes are made under: a
            // later change sets it again and ends the wait, so none is missed.
            changed = false;
            if (started && !lost && !queue.empty()) {
                head = queue.front();
                // With next at 4800 and an empty buffer of 1920 bytes in blocks of 4, end is 5280;
                // at 48000 Hz that is due at 1100000, or 110 ms.
                end = next + static_cast<std::int64_t>((head->dwBufferLength - head->dwBytesRecorded) / blockAlign);
                due = TimeOf(end);
                // A live source's buffer is done once its samples came, which
                // is not before the time of its last: from then on they are
                // looked for every 20 ms.
                if (live && Win32::MediaClockNow() >= due)
                    due = kIdle;
                else if (live)
                    pollMs = 0;
            }
        }
        // The condition runs without the mutex, so it uses the copied head and end and not the
        // queue. For a live source it also ends the wait when the samples have arrived.
        const Devices::Pace::Wait w = pace->WaitUntil(
            due, [this, head, end] { return changed.load() || (live && head && live->End() >= end); }, pollMs);
        if (w == Devices::Pace::Wait::Stopped)
            break;
        // Done by the clock, or a live source's once its samples came.
        if (!head || (live ? live->End() < end : w == Devices::Pace::Wait::Woken))
            continue;
        // The head may have been returned by an unplug during the wait, so it is compared with the
        // queue's front and not read before that.
        std::lock_guard<std::mutex> lock(mutex);
        if (started && !lost && !queue.empty() && queue.front() == head)
            CompleteHead(end - next);
    }
    pace->Finish();
}

// Stops the completion thread; outside the handle's mutex.
void StopThread(WaveIn& w)
{
    // The caller holds control, so no start can make a new pace or thread meanwhile. It must not
    // hold mutex: Run takes it, and the join would never end.
    if (w.pace)
        w.pace->Stop();
    if (w.thread.joinable())
        w.thread.join();
    // Declared before the lock and so destroyed after it: the pace goes away with the mutex free.
    // The handle's empty pace makes the next start build a new one and a new thread.
    std::unique_ptr<Devices::Pace> done;
    std::lock_guard<std::mutex> lock(w.mutex);   // others wake the pace under it
    done.swap(w.pace);
}

DWORD FormatBits(const std::vector<Devices::AudioFormat>& formats, WORD& channels)
{
    DWORD bits = 0;
    channels = 0;
    for (const Devices::AudioFormat& f : formats) {
        // Counts formats that have no flag below as well, so the channel count can exceed what the
        // flags show.
        channels = std::max(channels, f.channels);
        int shift = -1;
        switch (f.rate) {
        case 11025: shift = 0; break;
        case 22050: shift = 4; break;
        case 44100: shift = 8; break;
        case 48000: shift = 12; break;
        case 96000: shift = 16; break;
        default: break;
        }
        if (shift < 0 || f.channels < 1 || f.channels > 2 || (f.bits != 8 && f.bits != 16))
            continue;
        // Each rate owns four bits: 8-bit mono, 8-bit stereo, 16-bit mono, 16-bit stereo. 44100
        // Hz, stereo, 16 bits is 8 + 1 + 2 = 11, which gives 0x800, WAVE_FORMAT_4S16.
        bits |= 1ul << (shift + (f.channels - 1) + (f.bits == 16 ? 2 : 0));
    }
    if (!channels)
        channels = 2;
    return bits;
}

MMRESULT FromOpen(HRESULT hr)
{
    if (SUCCEEDED(hr))
        return MMSYSERR_NOERROR;
    if (hr == HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION))
        return MMSYSERR_ALLOCATED;
    if (hr == HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED))
        return MMSYSERR_NODRIVER;
    return MMSYSERR_ERROR;
}

// Writes text with its terminator into a caller's buffer of bytes.
MMRESULT CopyText(const std::wstring& text, DWORD_PTR buffer, DWORD_PTR bytes)
{
    // Ten characters need room for eleven. A buffer too small is refused and left untouched, not
    // filled with cut text.
    const std::size_t need = (text.size() + 1) * sizeof(WCHAR);
    if (!buffer || bytes < need)
        return MMSYSERR_INVALPARAM;
    std::memcpy(reinterpret_cast<void*>(buffer), text.c_str(), need);
    return MMSYSERR_NOERROR;
}

// Holds a reference besides the locks, so the object outlives a close by another thread while a
// call is using it. Callers must test w first: a stale handle leaves it empty and nothing locked.
struct Locked : Audio::Detail::LockedHandle<WaveIn> {
    explicit Locked(HWAVEIN h, bool controlling = false) : LockedHandle(Handles(), h, controlling) {}
};

} // namespace

UINT waveInGetNumDevs()
{
    return static_cast<UINT>(Devices::PresentFunctions(Devices::Medium::Audio).size());
}

MMRESULT waveInGetDevCapsW(UINT_PTR deviceId, LPWAVEINCAPSW caps, UINT cbwic)
{
    if (!caps || cbwic != sizeof(WAVEINCAPSW))
        return MMSYSERR_INVALPARAM;
    const auto present = Devices::PresentFunctions(Devices::Medium::Audio);
    // WAVE_MAPPER means the first present microphone; with none present, index 0 is out of range
    // too and gives MMSYSERR_BADDEVICEID.
    const std::size_t index = deviceId == WAVE_MAPPER ? 0 : deviceId;
    if (index >= present.size())
        return MMSYSERR_BADDEVICEID;
    const Devices::FunctionRef& ref = present[index];
    *caps = WAVEINCAPSW{};
    caps->wMid = MM_MICROSOFT;
    caps->wPid = deviceId == WAVE_MAPPER ? MM_WAVE_MAPPER : 0;
    caps->vDriverVersion = 0x0100;
    CopyName(Devices::WaveInName(*ref.function), caps->szPname);
    caps->dwFormats = FormatBits(ref.function->audioFormats, caps->wChannels);
    return MMSYSERR_NOERROR;
}

MMRESULT waveInOpen(LPHWAVEIN handle, UINT deviceId, LPCWAVEFORMATEX format, DWORD_PTR dwCallback,
                    DWORD_PTR /*dwInstance*/, DWORD fdwOpen)
{
    if (!handle || !format)
        return MMSYSERR_INVALPARAM;
    *handle = nullptr;
    const DWORD callback = fdwOpen & CALLBACK_TYPEMASK;
    // Any flag beyond the callback type is refused, WAVE_FORMAT_QUERY included, and of the
    // callback types only none and an event are taken.
    if ((fdwOpen & ~CALLBACK_TYPEMASK) || (callback != CALLBACK_NULL && callback != CALLBACK_EVENT)) {
        LOG4CXX_ERROR(WaveInLog(), "waveInOpen(): flags 0x" << std::hex << fdwOpen << " are not supported");
        return MMSYSERR_INVALFLAG;
    }
    if (callback == CALLBACK_EVENT && !dwCallback)
        return MMSYSERR_INVALPARAM;
    const auto present = Devices::PresentFunctions(Devices::Medium::Audio);
    const std::size_t index = deviceId == WAVE_MAPPER ? 0 : deviceId;
    if (index >= present.size())
        return MMSYSERR_BADDEVICEID;
    if (!Audio::Detail::WaveFormatOpens(*format)) {
        LOG4CXX_WARN(WaveInLog(), "waveInOpen(): format tag " << format->wFormatTag << " " << format->nSamplesPerSec << "/"
                                                        << format->nChannels << "/" << format->wBitsPerSample
                                                        << " does not open");
        return WAVERR_BADFORMAT;
    }
    auto w = std::make_shared<WaveIn>();
    w->name = present[index].device->id + ":" + present[index].function->mi;
    w->format = {format->nSamplesPerSec, format->nChannels, format->wBitsPerSample};
    w->blockAlign = format->nBlockAlign;
    w->event = callback == CALLBACK_EVENT ? reinterpret_cast<HANDLE>(dwCallback) : nullptr;
    // The unplug callback must not keep the handle alive by itself; once the handle is gone it
    // does nothing.
    std::weak_ptr<WaveIn> weak = w;
    const HRESULT hr = Devices::Open(w->name, w->device, [weak] {
        // Before any removal notice: everything queued comes back with what it holds.
        if (const auto lost = weak.lock()) {
            std::lock_guard<std::mutex> lock(lost->mutex);
            LOG4CXX_INFO(WaveInLog(), "waveInOpen(): " << lost->name << " was unplugged");
            // Before started is cleared, because it decides whether the head gets the sound given
            // so far. A handle that was not recording gets its buffers back empty.
            lost->ReturnAll(lost->started);
            lost->lost = true;
            lost->started = false;
            lost->Signal();
        }
    });
    const MMRESULT r = FromOpen(hr);
    if (r != MMSYSERR_NOERROR) {
        LOG4CXX_WARN(WaveInLog(), "waveInOpen(): " << w->name << " does not open: 0x" << std::hex << hr);
        return r;
    }
    const Devices::Signal signal = Devices::CurrentSignal(w->device->GetDevice(), &w->device->GetFunction());
    // Made for a PulseAudio signal too: waveInStart asks it which sample the clock has reached.
    if (FAILED(Devices::SignalSource::Create(signal, w->name, w->format, Devices::MachineFolder(), w->source)))
        return MMSYSERR_ERROR;
    if (signal.type == Devices::Signal::Type::Pulse) {
        const HRESULT started = Devices::Pulse::Capture::Start(signal.source, w->format, w->live);
        if (FAILED(started)) {
            LOG4CXX_WARN(WaveInLog(), "waveInOpen(): " << w->name << " does not record: 0x" << std::hex << started);
            return FromOpen(started);
        }
        // Set before the handle enters the table and not changed later, which is why
        // WaveInLatencyMs reads it without a lock.
        w->latencyMs = static_cast<DWORD>(w->live->LatencyMs());
    }
    *handle = Handles().Add<HWAVEIN>(w);
    LOG4CXX_INFO(WaveInLog(), "waveInOpen(): " << w->name << " at " << w->format.rate << "/" << w->format.channels << "/"
                                         << w->format.bits);
    return MMSYSERR_NOERROR;
}

MMRESULT waveInClose(HWAVEIN handle)
{
    Locked l(handle, true);
    if (!l.w)
        return MMSYSERR_INVALHANDLE;
    // Buffers must come back through waveInReset first. After an unplug the queue is already
    // empty, so a lost handle closes at once.
    if (!l.w->queue.empty())
        return WAVERR_STILLPLAYING;
    l.w->started = false;
    // Released because StopThread joins a thread that takes this mutex; control stays held to the
    // end.
    l.lock.unlock();
    if (!Handles().Remove(handle))
        return MMSYSERR_INVALHANDLE;   // closed by another thread meanwhile
    // Before live is dropped, since Run reads it without the mutex. Recording and device are then
    // let go here and not in the destructor, as another call may still hold a reference to the
    // handle.
    StopThread(*l.w);
    l.w->live.reset();
    l.w->device.reset();
    return MMSYSERR_NOERROR;
}

MMRESULT waveInPrepareHeader(HWAVEIN handle, LPWAVEHDR header, UINT cbwh)
{
    Locked l(handle);
    if (!l.w)
        return MMSYSERR_INVALHANDLE;
    if (!HeaderOk(header, cbwh) || !header->lpData || !header->dwBufferLength)
        return MMSYSERR_INVALPARAM;
    if (l.w->lost)
        return MMSYSERR_NODRIVER;
    return Audio::Detail::MarkPrepared(header);
}

MMRESULT waveInUnprepareHeader(HWAVEIN handle, LPWAVEHDR header, UINT cbwh)
{
    Locked l(handle);
    if (!l.w)
        return MMSYSERR_INVALHANDLE;
    return Audio::Detail::MarkUnprepared(header, cbwh);
}

MMRESULT waveInAddBuffer(HWAVEIN handle, LPWAVEHDR header, UINT cbwh)
{
    Locked l(handle);
    if (!l.w)
        return MMSYSERR_INVALHANDLE;
    WaveIn& w = *l.w;
    if (!HeaderOk(header, cbwh))
        return MMSYSERR_INVALPARAM;
    if (!(header->dwFlags & WHDR_PREPARED))
        return WAVERR_UNPREPARED;
    if (header->dwFlags & WHDR_INQUEUE)
        return WAVERR_STILLPLAYING;
    // A buffer must hold at least one frame, or it would be due without any sound.
    if (!header->lpData || header->dwBufferLength < w.blockAlign)
        return MMSYSERR_INVALPARAM;
    if (w.lost)
        return MMSYSERR_NODRIVER;
    // The time nothing was queued for is lost; a live source's sound is not
    // while its capture keeps it: a source that gives long blocks hands over
    // more at once than the queue holds.
    if (w.queue.empty() && w.started)
        w.next = std::max(w.next, w.live ? w.live->First() : w.Given());
    // One store takes DONE away and sets INQUEUE, so a poller does not see the buffer in neither
    // state or in both.
    std::atomic_ref<DWORD>(header->dwFlags).store((header->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE,
                                                  std::memory_order_release);
    header->dwBytesRecorded = 0;
    header->lpNext = nullptr;
    w.queue.push_back(header);
    // The thread may be idle for want of a buffer and has to work out a new due time.
    w.Signal();
    return MMSYSERR_NOERROR;
}

MMRESULT waveInStart(HWAVEIN handle)
{
    Locked l(handle, true);
    if (!l.w)
        return MMSYSERR_INVALHANDLE;
    WaveIn& w = *l.w;
    if (w.lost)
        return MMSYSERR_NODRIVER;
    if (w.started)
        return MMSYSERR_NOERROR;
    w.started = true;
    // Sound from before the start is not delivered. A live source takes the later of its
    // recording's end and the clock: with 4000 recorded and the clock at 4800, it begins at 4800.
    w.next = w.live ? std::max(w.live->End(), w.source->SampleAt(Win32::MediaClockNow())) : w.Given();
    if (!w.pace) {
        w.pace = std::make_unique<Devices::Pace>("wave-in " + w.name);
        // The thread holds a plain reference, not a share of ownership; the close or the
        // destructor joins it before the object goes. Its first round waits for the mutex held
        // here.
        w.thread = std::thread([&w] { w.Run(); });
    }
    w.Signal();
    return MMSYSERR_NOERROR;
}

namespace {

// Stop and reset: the completion thread ends first, then buffers return.
MMRESULT Halt(HWAVEIN handle, bool all)
{
    Locked l(handle, true);
    if (!l.w)
        return MMSYSERR_INVALHANDLE;
    if (l.w->lost)
        return MMSYSERR_NODRIVER;
    // Run needs the mutex to finish, so it is free during the join, while control still keeps out
    // other starts and closes.
    l.lock.unlock();
    WaveIn* w = l.w.get();
    StopThread(*w);
    l.lock.lock();
    // Tested again, because an unplug may have emptied the queue meanwhile. With next at 4800 and
    // 5000 given, the head returns with 200 frames if they fit. A plain stop leaves the buffers
    // behind it queued for the next start.
    if (w->started && !w->queue.empty())
        w->CompleteHead(w->Given() - w->next);
    w->started = false;
    if (all)
        w->ReturnAll(false);
    return MMSYSERR_NOERROR;
}

std::mutex g_holdMutex;
std::condition_variable g_holdChanged;
bool g_holdResets = false;

} // namespace

void Audio::Detail::HoldResets(bool hold)
{
    {
        std::lock_guard<std::mutex> lock(g_holdMutex);
        g_holdResets = hold;
    }
    g_holdChanged.notify_all();
}

MMRESULT waveInStop(HWAVEIN handle) { return Halt(handle, false); }

MMRESULT waveInReset(HWAVEIN handle)
{
    {
        // Waits before any lock of the handle is taken, so a held reset blocks its own caller but
        // not other calls on the same handle.
        std::unique_lock<std::mutex> lock(g_holdMutex);
        g_holdChanged.wait(lock, [] { return !g_holdResets; });
    }
    return Halt(handle, true);
}

MMRESULT waveInMessage(HWAVEIN deviceId, UINT message, DWORD_PTR dw1, DWORD_PTR dw2)
{
    const auto present = Devices::PresentFunctions(Devices::Medium::Audio);
    // The argument carries a device index here, not an open handle, and WAVE_MAPPER is not turned
    // into the first device.
    const auto index = reinterpret_cast<UINT_PTR>(deviceId);
    if (index >= present.size())
        return MMSYSERR_BADDEVICEID;
    const Devices::FunctionRef& ref = present[index];
    std::wstring text;
    switch (message) {
    case DRV_QUERYDEVICEINTERFACE:
    case DRV_QUERYDEVICEINTERFACESIZE:
        text = Devices::WaveInInterface(*ref.device, *ref.function);
        break;
    case DRV_QUERYFUNCTIONINSTANCEID:
    case DRV_QUERYFUNCTIONINSTANCEIDSIZE:
        text = Devices::EndpointId(*ref.device, *ref.function);
        break;
    default:
        LOG4CXX_WARN(WaveInLog(), "waveInMessage(): message 0x" << std::hex << message << " is not supported");
        return MMSYSERR_NOTSUPPORTED;
    }
    // The size messages write the byte count, terminator included, to dw1; the others take a
    // buffer in dw1 and its size in bytes in dw2. Both use the same text, so the sizes agree.
    if (message == DRV_QUERYDEVICEINTERFACESIZE || message == DRV_QUERYFUNCTIONINSTANCEIDSIZE) {
        if (!dw1)
            return MMSYSERR_INVALPARAM;
        *reinterpret_cast<ULONG*>(dw1) = static_cast<ULONG>((text.size() + 1) * sizeof(WCHAR));
        return MMSYSERR_NOERROR;
    }
    return CopyText(text, dw1, dw2);
}

DWORD Audio::Detail::WaveInLatencyMs(HWAVEIN handle)
{
    const std::shared_ptr<WaveIn> w = Handles().Find<HWAVEIN>(handle);
    // 0 stands for a stale handle as well as for a source without a PulseAudio recording.
    return w ? w->latencyMs : 0;
}

bool Audio::Detail::WaveInDevice(HWAVEIN handle, std::string& name)
{
    const std::shared_ptr<WaveIn> w = Handles().Find<HWAVEIN>(handle);
    if (!w)
        return false;
    // Read without the mutex, since the name is fixed before the handle is handed out. A stale
    // handle leaves the caller's string as it was.
    name = w->name;
    return true;
}
