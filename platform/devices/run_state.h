#pragma once
// The devices' run state shared by the user's processes in
// <root>/run/devices/state: a generation, per device present, busy and
// fail-open, the last changes in order and the mixer's values. It belongs to
// one devices.xml (its SHA-256); a state of another machine is refused.

#include "platform/devices/model.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Devices {

struct DeviceState {
    bool present = false;
    bool busy = false;
    HRESULT failOpen = S_OK;   // S_OK: opens are not failed
    bool operator==(const DeviceState&) const = default;
};

enum class ChangeOp { Plug, Unplug, Busy, Idle, Fail, NoFail };
const char* ChangeOpName(ChangeOp op);

struct Change {
    std::uint64_t generation = 0;
    ChangeOp op = ChangeOp::Plug;
    std::string id;
    HRESULT code = S_OK;       // Fail
};

constexpr std::size_t kMaxChanges = 256;
constexpr std::size_t kMaxMixerLines = 1024;
constexpr std::size_t kMaxStateLine = 1024;

struct RunState {
    std::uint64_t generation = 0;
    std::vector<DeviceState> devices;  // the machine's devices by index
    std::vector<Change> changes;       // oldest first, at most kMaxChanges
    std::vector<std::string> mixer;    // "key value" lines, kept as written
};

// The state at start: every device as the file lists it.
RunState InitialState(const Machine& machine);
// Reads the table's lines. false when they belong to another machine or have
// no valid header (state is then the initial one); bad lines are dropped.
bool ParseRunState(const std::vector<std::string>& lines, const Machine& machine, RunState& state);
std::vector<std::string> FormatRunState(const RunState& state, const Machine& machine);
// Applies a change to the device states; false when it changes nothing.
bool ApplyChange(const Machine& machine, RunState& state, const Change& change);

} // namespace Devices
