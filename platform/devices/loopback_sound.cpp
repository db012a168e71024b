// Loopback recordings over the PulseAudio monitors the machine names.

#include "platform/devices/loopback_sound.h"

#include "platform/devices/devices.h"
#include "platform/devices/producer.h"
#include "platform/devices/pulse.h"

#include <log4cxx/logger.h>

namespace Devices {
namespace {

log4cxx::LoggerPtr LoopbackSoundLog() { return log4cxx::Logger::getLogger("platform.devices.loopback"); }

// Hands each call on to the capture it owns without a null check. Start therefore creates one only
// after the capture has started, and destroying this object releases the capture.
class PulseLoopback : public LoopbackRecording {
public:
    explicit PulseLoopback(std::unique_ptr<Pulse::Capture> capture) : m_capture(std::move(capture)) {}
    const PcmFormat& Format() const override { return m_capture->Format(); }
    std::int64_t End() const override { return m_capture->End(); }
    void Render(std::int64_t first, std::size_t frames, std::uint8_t* out) const override
    {
        m_capture->Render(first, frames, out);
    }
    bool AwaitEnd(std::int64_t end, int ms) const override { return m_capture->AwaitEnd(end, ms); }
    bool Failed() const override { return m_capture->Failed(); }

private:
    std::unique_ptr<Pulse::Capture> m_capture;
};

} // namespace

HRESULT LoopbackRecording::Start(const std::string& id, const PcmFormat& format,
                                 std::unique_ptr<LoopbackRecording>& recording)
{
    // Clearing the output first lets go of a recording the caller still held before a new one
    // starts, and leaves it empty on every early return.
    recording.reset();
    const Device* device = CurrentMachine().Find(id);
    // An unknown id and a device of another kind are both the caller's mistake and get the same
    // error.
    if (!device || device->kind != Kind::Loopback)
        return E_INVALIDARG;
    const Signal signal = CurrentSignal(*device, nullptr);
    // S_FALSE passes SUCCEEDED() although recording is empty, so a caller has to look at the
    // pointer or compare with S_OK.
    if (signal.type != Signal::Type::Pulse)
        return S_FALSE;
    std::unique_ptr<Pulse::Capture> capture;
    const HRESULT hr = Pulse::Capture::Start(signal.source, format, capture);
    if (FAILED(hr)) {
        // The result is logged in hexadecimal, and the stream is then set back to decimal.
        LOG4CXX_WARN(LoopbackSoundLog(), "Start(): the system sound of " << id << " (" << signal.source
                                                            << ") does not record: 0x" << std::hex << hr << std::dec);
        return hr;
    }
    recording = std::make_unique<PulseLoopback>(std::move(capture));
    return S_OK;
}

} // namespace Devices
