#pragma once
// The system sound of a loopback device that comes from outside the process
// (a sound server's monitor of what the computer plays), recorded while
// held. A simulated loopback has none: its sound is rendered from its signal.

#include "platform/devices/signals.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Devices {

class LoopbackRecording {
public:
    // Starts recording the loopback id in format: S_OK with recording set;
    // S_FALSE without one for a simulated loopback; a failure (logged) when
    // its sound cannot be recorded.
    static HRESULT Start(const std::string& id, const PcmFormat& format, std::unique_ptr<LoopbackRecording>& recording);
    virtual ~LoopbackRecording() = default;

    virtual const PcmFormat& Format() const = 0;
    // The sample number (on the media clock, as SignalSource numbers them)
    // after the last one recorded so far.
    virtual std::int64_t End() const = 0;
    // frames from sample number first on; those not recorded are silence.
    virtual void Render(std::int64_t first, std::size_t frames, std::uint8_t* out) const = 0;
    // Waits until End() reaches end, the recording failed or ms passed; whether it reached end.
    virtual bool AwaitEnd(std::int64_t end, int ms) const = 0;
    // The recording stopped for good (its source went).
    virtual bool Failed() const = 0;
};

} // namespace Devices
