// The camera streams' threads and the controls tests set on sources.

#include "platform/devices/producer.h"

#include "platform/devices/pace.h"
#include "platform/devices/signals.h"
#include "platform/devices/v4l2_camera.h"
#include "platform/devices/v4l2_watch.h"
#include "platform/win32/time.h"

#include <deque>
#include <log4cxx/logger.h>
#include <map>
#include <mutex>
#include <optional>
#include <chrono>
#include <thread>

namespace Devices {
namespace {

// Runs a thread per camera stream that hands frames to a VideoSink, either made on the media clock
// or read from a capture node. Start checks the request, builds a State and launches Run or
// RunCamera; the producer and its thread share that State. Each loop looks for a stop, an
// unplugged device and a queued event before it delivers a frame. The Detail functions write
// overrides and events into Controls, which the stream threads read under its mutex. Stop raises
// the flags, then joins the thread, or detaches it when called from a callback.
log4cxx::LoggerPtr ProducerLog() { return log4cxx::Logger::getLogger("platform.devices.producer"); }

struct Event {
    enum class Type { End, Fail } type = Type::End;
    HRESULT status = S_OK;
    bool fatal = false;
};

// The mutex guards the maps; the generation is atomic, so a stream can look at it for each frame
// without locking. Nothing here erases an override, so one stays in force until it is overwritten.
struct Controls {
    std::mutex mutex;
    std::map<std::string, Signal> signals;
    std::map<std::string, Picture> pictures;
    std::map<std::string, std::deque<Event>> events;
    std::map<std::string, std::deque<Event>> soundEvents;   // by "id:mi" of a sound function
    std::map<std::string, Detail::StreamCounts> counts;
    // Starts at 1 because Run starts from 0, which makes its first frame render the picture.
    std::atomic<std::uint64_t> pictureGeneration{1};

    static Controls& Get()
    {
        // Not destroyed at exit, since a detached stream thread may still count frames or look for
        // events.
        static auto* controls = new Controls;
        return *controls;
    }
};

std::string NameOf(const Device& device, const Function* function)
{
    return function ? device.id + ":" + function->mi : device.id;
}

// Events are queued per device, in the order they were asked for ("id" or "id:mi").
std::string DeviceOf(const std::string& name) { return name.substr(0, name.find(':')); }

// Whether name is "id:mi" of a sound function: its events are its own, so
// that a camera's stream does not take its microphone's.
bool IsSoundFunction(const std::string& name)
{
    const std::size_t colon = name.find(':');
    if (colon == std::string::npos)
        return false;
    // Looked up in the current machine, so the answer depends on the devices configured when the
    // event is queued.
    const Device* device = CurrentMachine().Find(name.substr(0, colon));
    if (!device)
        return false;
    for (const Function& function : device->functions)
        if (function.mi == name.substr(colon + 1))
            return function.medium == Medium::Audio;
    // An unknown mi is treated as no sound function, so its event goes to the device's queue.
    return false;
}

// The queue an event for name goes to; under the controls' mutex.
std::deque<Event>& QueueFor(Controls& c, const std::string& name, bool sound)
{
    // An event for the video function "cam:00" lands in events["cam"]; one for the sound function
    // "cam:02" stays in soundEvents["cam:02"]. The queue is created on first use.
    return sound ? c.soundEvents[name] : c.events[DeviceOf(name)];
}

// The next event for a device ("id"), or with sound for a sound function ("id:mi").
std::optional<Event> PopEvent(const std::string& key, bool sound = false)
{
    Controls& c = Controls::Get();
    std::lock_guard<std::mutex> lock(c.mutex);
    auto& queues = sound ? c.soundEvents : c.events;
    auto it = queues.find(key);
    if (it == queues.end() || it->second.empty())
        return std::nullopt;
    // Copied before the pop, which destroys the element front() refers to.
    Event e = it->second.front();
    it->second.pop_front();
    return e;
}

void Count(const std::string& name, std::uint64_t frames, std::uint64_t dropped)
{
    Controls& c = Controls::Get();
    std::lock_guard<std::mutex> lock(c.mutex);
    Detail::StreamCounts& s = c.counts[name];
    s.frames += frames;
    s.dropped += dropped;
    // Counts occasions, not frames: one call with dropped = 3 adds 3 to dropped and 1 to gaps.
    if (dropped)
        ++s.gaps;
}

constexpr HRESULT kNotConnected = HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED);

} // namespace

// Owned jointly by the producer and the thread's lambda, and destroyed by whichever lets go last.
// The sink is borrowed and has to stay valid until the stream has stopped.
struct VideoProducer::State {
    DeviceHandlePtr handle;
    StreamFormat format;
    VideoSink* sink = nullptr;
    std::string name;
    std::unique_ptr<FrameMaker> maker;
    std::unique_ptr<SignalSource> dvAudio;
    std::unique_ptr<V4l2::Stream> camera;   // a capture node's stream, else frames are made
    Pace pace;
    std::atomic<bool> stop{false};
    std::int64_t t0 = 0;   // frame 0's time: the clock at the start
    std::thread thread;

    explicit State(const std::string& n) : name(n), pace("video " + n) {}
    void Run();
    void RunCamera();
    // A capture node that went away: the handle is lost once the device is unplugged.
    void AwaitLoss();
    // Looked at right before every call into the sink: once its owner
    // stops the stream, the sink (and whatever lock it takes) is left alone.
    bool Stopping() const { return stop.load(); }
};

// Delivers made frames, one round of the loop for each due frame. The order within a round
// matters: the wait comes first, then dropping, then a queued event, and only then the work of
// making the frame.
void VideoProducer::State::Run()
{
    const Device& device = handle->GetDevice();
    const Function& function = handle->GetFunction();
    const std::int64_t period = format.avgTimePerFrame;
    std::uint64_t n = 0;
    std::uint64_t generation = 0;
    bool gap = false;
    std::vector<std::uint8_t> bytes;
    std::vector<std::int16_t> pcm;
    LOG4CXX_INFO(ProducerLog(), "Run(): " << name << " streams " << format.subtype << " " << format.width << " x "
                                  << format.height << " every " << period);
    for (;;) {
        // Computed from t0 each time instead of adding to the last due time, so lateness does not
        // build up. Frame 0 is due at once.
        std::int64_t due = t0 + static_cast<std::int64_t>(n) * period;
        // The loss check runs before the due check and again at each 20 ms poll, so an unplugged
        // device ends the stream even when a frame is overdue.
        const Pace::Wait w = pace.WaitUntil(due, [this] { return handle->IsLost(); });
        if (w == Pace::Wait::Stopped || Stopping())
            break;
        if (w == Pace::Wait::Woken) {
            LOG4CXX_INFO(ProducerLog(), "Run(): " << name << " was unplugged");
            if (!Stopping())
                sink->OnLost();
            break;
        }
        // On the manual clock one advance may span many periods; the frames due in it are then
        // delivered one after the other, none skipped.
        if (!Win32::IsManualTicks()) {
            const std::int64_t now = Win32::MediaClockNow();
            if (now - due > period) {
                // With period 400000, n = 5 and now at t0 + 3300000, frame 5 is 1300000 late.
                // caught becomes 8, frames 5 to 7 count as dropped, and frame 8 goes out stamped
                // t0 + 3200000. A frame exactly one period late is still delivered.
                const auto caught = static_cast<std::uint64_t>((now - t0) / period);
                LOG4CXX_WARN(ProducerLog(), "Run(): " << name << " dropped frames " << n << " to " << caught - 1);
                Count(name, 0, caught - n);
                n = caught;
                due = t0 + static_cast<std::int64_t>(n) * period;
                gap = true;
            }
        }
        // At most one event is taken per due frame. Streams of the same device share the queue, so
        // the first to look gets the event.
        if (const std::optional<Event> e = PopEvent(device.id)) {
            if (Stopping())
                break;
            if (e->type == Event::Type::End) {
                sink->OnEndOfStream();
                break;
            }
            sink->OnFailure(e->status, e->fatal);
            if (e->fatal)
                break;
            // A failed read uses up its frame number, so the next frame keeps its place on the
            // clock instead of being delivered at this due time.
            ++n;
            continue;
        }
        const std::uint64_t g = PictureGeneration();
        if (g != generation) {
            // Remembered from before the picture is read: a change that arrives during rendering
            // raises the number again and is drawn with the next frame.
            generation = g;
            Bgra picture;
            picture.Resize(format.width, format.height);
            RenderPicture(CurrentPicture(device, &function), MachineFolder(), 0, 0, 0, picture);
            maker->SetPicture(picture);
        }
        if (dvAudio) {
            const int samples = maker->DvAudioSamples(n);
            // Two 16-bit channels per sample, matching the PcmFormat that Start gives the signal
            // source.
            pcm.resize(static_cast<std::size_t>(samples) * 2);
            // The frame's own stretch of sound, so that dropped frames skip theirs.
            dvAudio->Render(maker->DvAudioFirstSample(n), static_cast<std::size_t>(samples),
                            reinterpret_cast<std::uint8_t*>(pcm.data()));
            maker->SetDvAudio(pcm);
        }
        // The maker gets the low 32 bits of the number; VideoFrame carries all 64.
        const HRESULT hr = maker->Make(static_cast<std::uint32_t>(n), bytes);
        if (FAILED(hr)) {
            if (!Stopping())
                sink->OnFailure(hr, true);
            break;
        }
        if (Stopping())
            break;
        VideoFrame frame;
        // Points into bytes, which the next round reuses, so a sink that keeps the picture has to
        // copy it inside OnFrame.
        frame.data = bytes.data();
        frame.size = bytes.size();
        // The due time, not the moment of delivery, so stamps stay exact multiples of the period
        // after t0.
        frame.time = due;
        frame.duration = period;
        frame.number = n;
        frame.discontinuity = gap;
        gap = false;
        sink->OnFrame(frame);
        // Counted after the sink returns, so a frame that shows in Counts has been fully handled.
        // If the callback destroyed the producer, the thread's own reference still keeps this
        // State alive.
        Count(name, 1, 0);
        ++n;
    }
    // The producer may keep this State long after the loop ends. Without this call the pace could
    // stay marked as working, and each Advance would run into its timeout.
    pace.Finish();
}

void VideoProducer::State::AwaitLoss()
{
    // camera is null from here on, so the caller has to leave its loop after this returns.
    camera.reset();
    V4l2::NodeWatch::Poke();
    // The node's watcher unplugs the device within its next look; a node
    // that stays while its device answers no more is a failure.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    // Measured on the steady clock, because a manual media clock may stand still. The short sleeps
    // let a Stop that is joining this thread get through quickly.
    while (!Stopping() && !handle->IsLost() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (Stopping())
        return;
    if (handle->IsLost()) {
        LOG4CXX_INFO(ProducerLog(), "RunCamera(): " << name << " was unplugged");
        sink->OnLost();
    } else {
        LOG4CXX_ERROR(ProducerLog(), "RunCamera(): " << name << " answers no more");
        sink->OnFailure(kNotConnected, true);
    }
}

// Delivers a capture node's frames as they arrive. It does not touch the pace, which Start has
// already finished, so an Advance does not wait for this stream.
void VideoProducer::State::RunCamera()
{
    const Device& device = handle->GetDevice();
    std::uint64_t n = 0;
    bool gap = false;
    bool sequenced = false;
    std::uint32_t sequence = 0;
    while (!Stopping()) {
        if (handle->IsLost()) {
            LOG4CXX_INFO(ProducerLog(), "RunCamera(): " << name << " was unplugged");
            sink->OnLost();
            break;
        }
        // Taken between frames instead of at a due time; a failure that is not fatal uses up no
        // frame number, unlike in Run.
        if (const std::optional<Event> e = PopEvent(device.id)) {
            if (Stopping())
                break;
            if (e->type == Event::Type::End) {
                sink->OnEndOfStream();
                break;
            }
            sink->OnFailure(e->status, e->fatal);
            if (e->fatal)
                break;
            continue;
        }
        V4l2::Stream::Frame f;
        const V4l2::Stream::Result r = camera->Next(50, f);
        // A timeout is no error: it brings the loop round to look at stop, loss and events while
        // no frame arrives.
        if (r == V4l2::Stream::Result::Timeout)
            continue;
        if (r == V4l2::Stream::Result::Dropped) {
            Count(name, 0, 1);
            gap = true;
            ++n;
            continue;
        }
        if (r == V4l2::Stream::Result::Lost) {
            AwaitLoss();
            break;
        }
        if (r == V4l2::Stream::Result::Failed) {
            if (!Stopping())
                sink->OnFailure(camera->Status(), true);
            break;
        }
        // Frames the driver numbered but never gave were dropped before us.
        if (sequenced && f.sequence - sequence > 1 && f.sequence - sequence < 1000) {
            // Sequence 10 followed by 14 skips three numbers. The unsigned difference also holds
            // across the counter's wrap: 0xFFFFFFFF followed by 1 skips one. A count that jumps
            // back gives a huge difference, which the limit of 1000 keeps from being taken as a
            // gap.
            n += f.sequence - sequence - 1;
            gap = true;
        }
        // Until the first frame there is nothing to compare with, so a driver's count may begin at
        // any value without showing a gap.
        sequenced = true;
        sequence = f.sequence;
        if (Stopping())
            break;
        VideoFrame frame;
        frame.data = f.data;
        frame.size = f.size;
        frame.time = f.time;
        frame.duration = f.duration;
        frame.number = n;
        frame.discontinuity = gap;
        gap = false;
        sink->OnFrame(frame);
        Count(name, 1, 0);
        ++n;
    }
}

HRESULT VideoProducer::Start(const DeviceHandlePtr& handle, const StreamFormat& format, VideoSink* sink,
                             std::unique_ptr<VideoProducer>& producer)
{
    // Stops and joins a stream the caller still held before the new one opens, and leaves producer
    // empty on each failure below.
    producer.reset();
    if (!handle || !sink)
        return E_POINTER;
    const Device& device = handle->GetDevice();
    const Function& function = handle->GetFunction();
    const std::string name = NameOf(device, &function);
    if (function.medium != Medium::Video) {
        LOG4CXX_ERROR(ProducerLog(), "Start(): " << name << " is no camera");
        return E_INVALIDARG;
    }
    if (device.kind == Kind::Hdv || device.kind == Kind::Vfw) {
        LOG4CXX_ERROR(ProducerLog(), "Start(): " << name << " (" << KindName(device.kind) << ") does not stream here");
        return E_NOTIMPL;
    }
    if (handle->IsLost())
        return kNotConnected;
    // A function that lists no formats skips this check, leaving the format to be judged when the
    // maker or the capture stream is created. The frame rate is not compared.
    if (!function.videoFormats.empty()) {
        bool offered = false;
        for (const VideoFormat& f : function.videoFormats)
            offered = offered || (f.subtype == format.subtype && f.width == format.width && f.height == format.height);
        if (!offered) {
            LOG4CXX_ERROR(ProducerLog(), "Start(): " << name << " gives no " << format.subtype << " " << format.width << " x "
                                            << format.height);
            return E_INVALIDARG;
        }
    }
    // The State's pace registers here as working, so from now on an Advance waits until this
    // stream sleeps, finishes or is destroyed.
    auto state = std::make_shared<State>(name);
    state->t0 = Win32::MediaClockNow();
    state->handle = handle;
    state->format = format;
    state->sink = sink;
    // Decided by the function's configured picture, not by CurrentPicture, so a test's picture
    // override does not switch the kind of stream.
    if (function.picture.type == Picture::Type::V4l2) {
        // A real camera: its own clock paces it, not the media clock's test hand.
        state->pace.Finish();
        const HRESULT opened = V4l2::Stream::Open(V4l2::CurrentKernel(), function.picture.device, format, state->camera);
        if (FAILED(opened)) {
            LOG4CXX_ERROR(ProducerLog(), "Start(): " << name << " does not stream from " << function.picture.device << ": 0x"
                                            << std::hex << static_cast<unsigned>(opened));
            return opened;
        }
        std::unique_ptr<VideoProducer> p(new VideoProducer);
        p->m_state = state;
        // The thread may call the sink before producer is assigned below, so a callback cannot
        // count on the caller's pointer being set yet.
        state->thread = std::thread([state] { state->RunCamera(); });
        producer = std::move(p);
        return S_OK;
    }
    HRESULT hr = FrameMaker::Create(format, state->maker);
    if (FAILED(hr))
        return hr;
    // Frames of this subtype carry their sound inside them, so the source is created before the
    // thread that renders from it.
    if (SubtypeOf(format.subtype) == Subtype::Dvsd) {
        hr = SignalSource::Create(CurrentSignal(device, &function), name, PcmFormat{48000, 2, 16}, MachineFolder(),
                                  state->dvAudio);
        if (FAILED(hr))
            return hr;
    }
    std::unique_ptr<VideoProducer> p(new VideoProducer);
    p->m_state = state;
    // The thread keeps the state alive, so a sink may destroy its producer from a callback.
    state->thread = std::thread([state] { state->Run(); });
    producer = std::move(p);
    return S_OK;
}

VideoProducer::~VideoProducer()
{
    Stop();
}

void VideoProducer::Stop()
{
    // Without a State there is nothing to stop. A repeated call is harmless too, because the
    // thread is no longer joinable after a join or a detach.
    if (!m_state)
        return;
    // Set before the pace is stopped, so that a thread woken by the pace already sees Stopping()
    // as true.
    m_state->stop = true;
    m_state->pace.Stop();
    if (!m_state->thread.joinable())
        return;
    // A thread cannot join itself. Once detached it returns from the callback into its loop, sees
    // the flag and ends on its own reference to the State.
    if (std::this_thread::get_id() == m_state->thread.get_id())
        m_state->thread.detach();   // from a callback: the thread ends after it
    else
        m_state->thread.join();
}

// Start sets m_state before it hands a producer out, so no null check is needed.
const std::string& VideoProducer::Name() const { return m_state->name; }

namespace {

// A test's override for a source, by "id:mi" before "id".
template <typename T>
std::optional<T> Override(const std::map<std::string, T> Controls::*table, const Device& device,
                          const Function* function)
{
    Controls& c = Controls::Get();
    std::lock_guard<std::mutex> lock(c.mutex);
    // An override for "cam:00" beats one for "cam". Without a function both keys are the plain id.
    for (const std::string& key : {NameOf(device, function), device.id}) {
        auto it = (c.*table).find(key);
        if (it != (c.*table).end())
            return it->second;
    }
    return std::nullopt;
}

} // namespace

Signal CurrentSignal(const Device& device, const Function* function)
{
    // Without a function the fallback is the device's own signal, as LoopbackLevel uses it.
    return Override(&Controls::signals, device, function).value_or(function ? function->signal : device.signal);
}

Picture CurrentPicture(const Device& device, const Function* function)
{
    return Override(&Controls::pictures, device, function).value_or(function ? function->picture : device.picture);
}

std::uint64_t PictureGeneration() { return Controls::Get().pictureGeneration.load(); }

int LoopbackLevel(const std::string& id, std::int64_t time)
{
    const Device* device = CurrentMachine().Find(id);
    if (!device || device->kind != Kind::Loopback || !IsPresent(id))
        return 0;
    // With no function given, just an override set under the plain id applies.
    return SignalLevel(CurrentSignal(*device, nullptr), time, MachineFolder());
}

namespace Detail {

void SetSignal(const std::string& name, const Signal& signal)
{
    Controls& c = Controls::Get();
    std::lock_guard<std::mutex> lock(c.mutex);
    c.signals[name] = signal;
}

void SetPicture(const std::string& name, const Picture& picture)
{
    Controls& c = Controls::Get();
    std::lock_guard<std::mutex> lock(c.mutex);
    c.pictures[name] = picture;
    // Raised after the picture is stored and under the same mutex, so a stream that sees the new
    // number reads the new picture or a later one.
    ++c.pictureGeneration;
}

void EndStream(const std::string& name)
{
    // Resolved before locking, so the controls' mutex is not held during the machine lookup.
    const bool sound = IsSoundFunction(name);
    Controls& c = Controls::Get();
    std::lock_guard<std::mutex> lock(c.mutex);
    // The streams test for End before they look at status or fatal, so those two values do not
    // affect a camera stream.
    QueueFor(c, name, sound).push_back(Event{Event::Type::End, S_OK, true});
}

void FailNextRead(const std::string& name, HRESULT status, bool fatal)
{
    const bool sound = IsSoundFunction(name);
    Controls& c = Controls::Get();
    std::lock_guard<std::mutex> lock(c.mutex);
    // Events pile up in order: two calls that are not fatal fail two successive reads.
    QueueFor(c, name, sound).push_back(Event{Event::Type::Fail, status, fatal});
}

std::optional<StreamControl> TakeStreamControl(const std::string& name)
{
    // The name is used whole as the key, so a bare device id finds nothing here.
    const std::optional<Event> e = PopEvent(name, true);
    if (!e)
        return std::nullopt;
    return StreamControl{e->type == Event::Type::End, e->status, e->fatal};
}

StreamCounts Counts(const std::string& name)
{
    Controls& c = Controls::Get();
    std::lock_guard<std::mutex> lock(c.mutex);
    // Keyed by the stream's "id:mi" and not reset here, so a restarted stream adds to the earlier
    // totals. An unknown name gives zeros without creating an entry.
    auto it = c.counts.find(name);
    return it == c.counts.end() ? StreamCounts{} : it->second;
}

} // namespace Detail
} // namespace Devices
