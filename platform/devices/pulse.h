#pragma once
// Sound sources recorded through the PulseAudio server PULSE_SERVER (or the
// user's) names: one libpulse context per process on its own threaded main
// loop, connected on first use. Every wait for the server is bounded.
// Internal to the device and sound layers.

#include "platform/devices/signals.h"
#include "platform/win32/errors.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace Devices::Pulse {

// How long any request to the server may take.
constexpr int kWaitMs = 3000;
// The size of one capture fragment.
constexpr int kFragmentMs = 10;
// How much sound a playback stream keeps queued at the server.
constexpr int kPlaybackMs = 200;

// A recording stream of one source in one PCM format (the server converts).
// Samples are numbered on the media clock: the first fragment's first sample
// is SampleAt(the time it was captured), by a timing report of the server's
// made after the stream's first sound (those before it count as not
// captured); later ones follow by the stream's own count, anchored again
// only when that drifts from the clock by more than half a second.
class Capture {
public:
    // S_OK; HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED) when the server or
    // the source is not there (within kWaitMs); E_INVALIDARG for a format of
    // other than 8 or 16 bits.
    static HRESULT Start(const std::string& source, const PcmFormat& format, std::unique_ptr<Capture>& capture);
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    const PcmFormat& Format() const;
    // The sample number after the last one captured; the clock's sample
    // number now until the first fragment came.
    std::int64_t End() const;
    // The first sample number still kept (End() until the first fragment came).
    std::int64_t First() const;
    // Waits until End() reaches end, the stream failed or ms passed; whether it reached end.
    bool AwaitEnd(std::int64_t end, int ms) const;
    // frames from sample number first on; those not captured (before the
    // start, lost, or too old for the two seconds kept) are silence.
    void Render(std::int64_t first, std::size_t frames, std::uint8_t* out) const;
    // The stream failed or its source went away.
    bool Failed() const;
    // How long after its time a sample may come (ms): the fragment the
    // server gives the stream in, which a source of fixed latency sets to
    // its own blocks (seconds long), whatever was asked for.
    int LatencyMs() const;

    struct State;

private:
    Capture() = default;
    std::shared_ptr<State> m_state;
};

// A playback stream to one sink in one PCM format (the server converts).
// Bytes are queued by Write and handed to the server as it asks for them;
// Played counts the frames the sink has played of them.
class Playback {
public:
    // S_OK; HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED) when the server or
    // the sink is not there (within kWaitMs); E_INVALIDARG for a format of
    // other than 8 or 16 bits.
    static HRESULT Start(const std::string& sink, const PcmFormat& format, std::unique_ptr<Playback>& playback);
    ~Playback();
    Playback(const Playback&) = delete;
    Playback& operator=(const Playback&) = delete;

    const PcmFormat& Format() const;
    // Queues whole frames of bytes behind those written before.
    void Write(const std::uint8_t* data, std::size_t bytes);
    // Frames written since the start or the last flush, and frames the sink
    // has played of them (never more than written, never going back).
    std::int64_t Written() const;
    std::int64_t Played() const;
    // Holds or goes on playing where it stood.
    void Pause(bool pause);
    // Drops what is queued and not yet played; both counts start again at 0.
    void Flush();
    // The stream failed or its sink went away.
    bool Failed() const;

    struct State;

private:
    Playback() = default;
    std::shared_ptr<State> m_state;
};

// A source's volume per channel, 1.0 for the server's normal volume: S_OK;
// HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED) when the server or the
// source is not there (within kWaitMs).
HRESULT GetSourceVolume(const std::string& source, std::vector<double>& volume);
// Sets it: one value for every channel, else one per channel of the source.
HRESULT SetSourceVolume(const std::string& source, const std::vector<double>& volume);
// The same for a sink.
HRESULT GetSinkVolume(const std::string& sink, std::vector<double>& volume);
HRESULT SetSinkVolume(const std::string& sink, const std::vector<double>& volume);

// A source the server has: its name, description and the most stable value
// that names its hardware (device.bus_path, else device.serial, else its name).
struct SourceInfo {
    std::string name;
    std::string description;
    std::string stableKey;
    bool monitor = false;   // a sink's monitor
};
// The server's sources in its order; false when it is not there.
bool ListSourceInfo(std::vector<SourceInfo>& sources);

// The names of the server's sinks in its order; false when it is not there.
bool ListSinks(std::vector<std::string>& sinks);

// The process ends: waits for the server return at once and the client
// logs no more (before the owners of its threads stop them at exit).
void Quit();

// Follows which of the named sources (or sinks) the server has, on a thread
// of its own: changed(name, present) for each one missing at the first look,
// then for each that goes or comes again (also when the server goes or comes).
// "@DEFAULT_SOURCE@", "@DEFAULT_MONITOR@" and "@DEFAULT_SINK@" are there while the server is.
class SourceWatch {
public:
    enum class Of { Sources, Sinks };
    SourceWatch(std::vector<std::string> names, std::function<void(const std::string&, bool)> changed,
                Of of = Of::Sources);
    // Stops and joins its thread.
    ~SourceWatch();
    SourceWatch(const SourceWatch&) = delete;
    SourceWatch& operator=(const SourceWatch&) = delete;

private:
    void Run();
    std::vector<std::string> m_names;
    Of m_of = Of::Sources;
    std::function<void(const std::string&, bool)> m_changed;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace Devices::Pulse
