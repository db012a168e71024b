/*
 * Turns a run state into text lines and back, and applies single changes to it. Parsing lays the
 * lines over the machine's initial state, so a dropped line leaves the value from before it.
 * Devices go by id in the text but by index in memory, so the state's device list must run
 * parallel to the machine's. Applying a change touches device states only; the generation and the
 * list of changes stay as they were.
 */
#include "platform/devices/run_state.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace Devices {
namespace {

constexpr const char* kMagic = "vorlane-devices-state";

int IndexOf(const Machine& machine, const std::string& id)
{
    for (std::size_t i = 0; i < machine.devices.size(); ++i)
        if (machine.devices[i].id == id)
            return static_cast<int>(i);
    return -1;
}

// Compares with the names the formatter writes, so both directions share one spelling; a new op
// must join this table too.
bool ParseOp(const std::string& text, ChangeOp& op)
{
    static const ChangeOp all[] = {ChangeOp::Plug, ChangeOp::Unplug, ChangeOp::Busy,
                                   ChangeOp::Idle, ChangeOp::Fail,   ChangeOp::NoFail};
    for (ChangeOp candidate : all)
        if (text == ChangeOpName(candidate)) {
            op = candidate;
            return true;
        }
    return false;
}

bool ParseU64(const std::string& text, std::uint64_t& value)
{
    // Nineteen digits at most, since 9999999999999999999 still fits 64 bits and strtoull cannot
    // overflow.
    if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = std::strtoull(text.c_str(), nullptr, 10);
    return true;
}

bool ParseCode(const std::string& text, HRESULT& code)
{
    // Exactly "0x" and eight hex digits, so the value fills 32 bits: "0x80004005" becomes a
    // negative HRESULT.
    if (text.size() != 10 || text.compare(0, 2, "0x") != 0 ||
        text.find_first_not_of("0123456789abcdefABCDEF", 2) != std::string::npos)
        return false;
    code = static_cast<HRESULT>(std::strtoul(text.c_str() + 2, nullptr, 16));
    return true;
}

std::string CodeText(HRESULT code)
{
    char buf[16];
    // The cast prints a negative code as the eight digits ParseCode insists on.
    std::snprintf(buf, sizeof buf, "0x%08x", static_cast<unsigned>(code));
    return buf;
}

} // namespace

const char* ChangeOpName(ChangeOp op)
{
    switch (op) {
    case ChangeOp::Plug: return "plug";
    case ChangeOp::Unplug: return "unplug";
    case ChangeOp::Busy: return "busy";
    case ChangeOp::Idle: return "idle";
    case ChangeOp::Fail: return "fail";
    case ChangeOp::NoFail: return "nofail";
    }
    return "?";
}

RunState InitialState(const Machine& machine)
{
    RunState state;
    for (const Device& d : machine.devices)
        state.devices.push_back(DeviceState{d.listed, false, S_OK});
    return state;
}

bool ParseRunState(const std::vector<std::string>& lines, const Machine& machine, RunState& state)
{
    // Reset before the header is checked, so a refusal still leaves a usable state.
    state = InitialState(machine);
    if (lines.empty() || lines.front() != std::string(kMagic) + " 1 " + machine.sha256)
        return false;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line.size() > kMaxStateLine)
            continue;
        std::istringstream in(line);
        std::string word;
        in >> word;
        if (word == "generation") {
            std::string g, rest;
            in >> g;
            std::uint64_t value = 0;
            // A further word spoils the line: "generation 7 x" is ignored.
            if (ParseU64(g, value) && !(in >> rest))
                state.generation = value;
        } else if (word == "device") {
            std::string id, p, b, f, rest;
            in >> id >> p >> b >> f;
            HRESULT code = S_OK;
            const int index = IndexOf(machine, id);
            if (index < 0 || (p != "0" && p != "1") || (b != "0" && b != "1") || !ParseCode(f, code) || (in >> rest))
                continue;
            // A later line for the same device replaces the earlier one.
            state.devices[static_cast<std::size_t>(index)] = DeviceState{p == "1", b == "1", code};
        } else if (word == "change") {
            std::string g, op, id, code, rest;
            in >> g >> op >> id;
            Change c;
            c.id = id;
            if (!ParseU64(g, c.generation) || !ParseOp(op, c.op) || IndexOf(machine, id) < 0)
                continue;
            if (c.op == ChangeOp::Fail) {
                // Only failure codes, which are negative, may stand here: "fail" with 0x00000000
                // is dropped.
                if (!(in >> code) || !ParseCode(code, c.code) || c.code >= 0)
                    continue;
            }
            if (in >> rest)
                continue;
            // Changes stand in rising order; anything else is damage.
            if (!state.changes.empty() && c.generation <= state.changes.back().generation)
                continue;
            state.changes.push_back(c);
        } else if (word == "mixer") {
            // The first kMaxMixerLines are kept and later ones dropped. Six is the length of
            // "mixer ", so "mixer a 1" is stored as "a 1".
            if (state.mixer.size() < kMaxMixerLines)
                state.mixer.push_back(line.size() > 6 ? line.substr(6) : std::string());
        }
    }
    // Erasing from the front keeps the newest changes, still in order.
    while (state.changes.size() > kMaxChanges)
        state.changes.erase(state.changes.begin());
    // The generation never lies behind the newest change: "generation 3" with a last change of 5
    // gives 5. This waits for the loop's end because the lines may come in any order.
    if (!state.changes.empty() && state.changes.back().generation > state.generation)
        state.generation = state.changes.back().generation;
    return true;
}

std::vector<std::string> FormatRunState(const RunState& state, const Machine& machine)
{
    std::vector<std::string> lines;
    lines.push_back(std::string(kMagic) + " 1 " + machine.sha256);
    lines.push_back("generation " + std::to_string(state.generation));
    for (std::size_t i = 0; i < machine.devices.size() && i < state.devices.size(); ++i) {
        const DeviceState& d = state.devices[i];
        lines.push_back("device " + machine.devices[i].id + (d.present ? " 1" : " 0") + (d.busy ? " 1 " : " 0 ") +
                        CodeText(d.failOpen));
    }
    for (const Change& c : state.changes) {
        std::string line = "change " + std::to_string(c.generation) + " " + ChangeOpName(c.op) + " " + c.id;
        // The other ops must go without a code, as the parser drops them when a word follows the
        // id.
        if (c.op == ChangeOp::Fail)
            line += " " + CodeText(c.code);
        lines.push_back(line);
    }
    for (const std::string& m : state.mixer)
        if (m.size() + 6 <= kMaxStateLine && m.find('\n') == std::string::npos)
            lines.push_back("mixer " + m);
    return lines;
}

bool ApplyChange(const Machine& machine, RunState& state, const Change& change)
{
    const int index = IndexOf(machine, change.id);
    if (index < 0)
        return false;
    // Needs an entry for each of the machine's devices, as InitialState makes them.
    DeviceState& d = state.devices[static_cast<std::size_t>(index)];
    const DeviceState before = d;
    switch (change.op) {
    case ChangeOp::Plug: d.present = true; break;
    case ChangeOp::Unplug: d.present = false; break;
    case ChangeOp::Busy: d.busy = true; break;
    case ChangeOp::Idle: d.busy = false; break;
    case ChangeOp::Fail: d.failOpen = change.code; break;
    case ChangeOp::NoFail: d.failOpen = S_OK; break;
    }
    // Plugging in a device already present, for example, gives false.
    return !(d == before);
}

} // namespace Devices
