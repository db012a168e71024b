#pragma once
// Streaming a simulated camera: one thread per stream delivers frame n at
// t0 + n x AvgTimePerFrame of the media clock, stamped with that time and
// its number. In real time, frames more than one period overdue are dropped
// (the numbers count due frames, so the gap shows); on the manual clock
// nothing drops.
// A camera that records a V4L2 capture node streams the node's frames
// instead, stamped with the driver's times on the media clock and numbered
// by the driver's count (frames it or we dropped leave a gap); its own clock
// paces it, never the manual one. When the node goes away the device is
// unplugged and the stream ends as lost.

#include "platform/devices/devices.h"
#include "platform/devices/frame_formats.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace Devices {

struct VideoFrame {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::int64_t time = 0;           // media clock, 100 ns
    std::int64_t duration = 0;
    std::uint64_t number = 0;
    bool discontinuity = false;      // frames before this one were dropped
};

// Called on the stream's thread. A callback may stop its own stream.
class VideoSink {
public:
    virtual ~VideoSink() = default;
    virtual void OnFrame(const VideoFrame& frame) = 0;
    virtual void OnEndOfStream() {}
    // A read failed: fatal ends the stream, else the next frame follows.
    virtual void OnFailure(HRESULT /*status*/, bool /*fatal*/) {}
    // The device was unplugged: the stream has ended.
    virtual void OnLost() {}
};

class VideoProducer {
public:
    // Streams handle's video function in format to sink (which outlives the
    // producer's stop). E_POINTER without handle or sink; E_INVALIDARG for an
    // audio function or a format the function cannot give; E_NOTIMPL for HDV
    // and VfW devices; HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED) once lost.
    // A capture node's camera fails as V4l2::Stream::Open does (busy, refused
    // or lying about its formats).
    static HRESULT Start(const DeviceHandlePtr& handle, const StreamFormat& format, VideoSink* sink,
                         std::unique_ptr<VideoProducer>& producer);
    // Stops (joining after the current delivery; from a callback of its own it returns at once).
    ~VideoProducer();
    void Stop();

    // "id:mi" of the stream's function.
    const std::string& Name() const;

    struct State;

private:
    VideoProducer() = default;
    std::shared_ptr<State> m_state;
};

// The loopback's level (0-100) at a media time; 0 for an unknown or absent device.
int LoopbackLevel(const std::string& id, std::int64_t time);

// The signal a sound source plays (its test override first), and the
// picture a camera or monitor shows.
Signal CurrentSignal(const Device& device, const Function* function);
Picture CurrentPicture(const Device& device, const Function* function);
// Changes with every SetPicture, so that cached pictures are redrawn.
std::uint64_t PictureGeneration();

namespace Detail {
// The test API's controls, by "id" or "id:mi".
void SetSignal(const std::string& name, const Signal& signal);
void SetPicture(const std::string& name, const Picture& picture);
void EndStream(const std::string& name);
void FailNextRead(const std::string& name, HRESULT status, bool fatal);
// EndStream and FailNextRead for "id:mi" of a sound function queue for that
// function alone, others for the device's camera streams. The next one
// queued for a sound function, taken by its stream (a microphone's).
struct StreamControl {
    bool end = false;            // else a failed read
    HRESULT status = S_OK;
    bool fatal = false;
};
std::optional<StreamControl> TakeStreamControl(const std::string& name);
struct StreamCounts {
    std::uint64_t frames = 0;    // delivered
    std::uint64_t dropped = 0;   // due but too late
    std::uint64_t gaps = 0;      // times frames were dropped
};
StreamCounts Counts(const std::string& name);
} // namespace Detail

} // namespace Devices
