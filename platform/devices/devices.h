#pragma once
// The machine's devices at run time: which are present, opening them, holding
// a camera for streaming, and the changes (plug, unplug, busy, fail) that
// tests, devctl or other processes make. The model comes from
// <root>/devices.xml, else the built-in machine; the run state is shared by
// the user's processes through <root>/run/devices/state.

#include "platform/devices/model.h"
#include "platform/devices/run_state.h"

#include <functional>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

namespace Devices {

// The machine in use; read on first use.
const Machine& CurrentMachine();
// Why devices.xml was refused ("line N: reason"), else empty.
std::string MachineError();

// Replays the changes other processes made (the watcher does so within
// 200 ms; Open does so first).
void Sync();

bool IsPresent(const std::string& id);
// A function is present while its device is, and a microphone while its card is too.
bool IsFunctionPresent(const Device& device, const Function& function);

struct FunctionRef {
    const Device* device = nullptr;
    const Function* function = nullptr;
};
// Present functions of a medium in file order (wave-in devices are the audio ones).
std::vector<FunctionRef> PresentFunctions(Medium medium);
// Present sound cards in file order (mixer devices).
std::vector<const Device*> PresentCards();

// An opened device function. Unplugging the device loses it for good.
class DeviceHandle {
public:
    ~DeviceHandle();
    DeviceHandle(const DeviceHandle&) = delete;
    DeviceHandle& operator=(const DeviceHandle&) = delete;

    const Device& GetDevice() const { return *m_device; }
    const Function& GetFunction() const { return *m_function; }
    bool IsLost() const;
    // Streams a video function for this holder alone across the user's
    // processes: S_OK, or HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION) while
    // another holds it, or ERROR_DEVICE_NOT_CONNECTED once lost. Audio
    // functions are shared.
    HRESULT Hold();
    // Stops holding (also on close, unplug and the holder's exit).
    void Release();
    bool IsHeld() const;

private:
    friend class Runtime;
    DeviceHandle() = default;
    const Device* m_device = nullptr;
    const Function* m_function = nullptr;
    std::function<void()> m_onLost;
    mutable std::mutex* m_mutex = nullptr;   // the runtime's
    bool m_lost = false;
    int m_holdFd = -1;
};
using DeviceHandlePtr = std::shared_ptr<DeviceHandle>;

// "id" (its first function) or "id:mi". S_OK and a handle, or
// HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED) for an absent or unknown
// device, HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION) while it is busy, or the
// code FailOpen set. onLost runs (on the notifier thread, before the removal
// notices) when the device is unplugged.
HRESULT Open(const std::string& name, DeviceHandlePtr& handle, std::function<void()> onLost = {});

// Changes, shared with the user's other processes. Each returns after its
// notices were sent in this process. S_OK; S_FALSE when nothing changed;
// E_INVALIDARG for an unknown id; E_FAIL when the run state cannot be written.
HRESULT Plug(const std::string& id);
HRESULT Unplug(const std::string& id);
HRESULT SetBusy(const std::string& id, bool busy);
// failure S_OK clears it; else a failure code for the device's opens.
HRESULT FailOpen(const std::string& id, HRESULT failure);

// The last changes (at most 256), oldest first; empty without run state.
std::vector<Change> Journal();
// Whether any process has written run state yet.
bool HasRunState();
// The mixer's lines of the run state, changed under its lock.
bool EditMixerState(const std::function<bool(std::vector<std::string>& lines)>& edit);

namespace Detail {
// Uses this machine text instead of <root>/devices.xml; before first use.
std::string UseMachine(const std::string& xml);
} // namespace Detail

} // namespace Devices
