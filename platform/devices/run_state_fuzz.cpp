// libFuzzer: run state lines from any bytes, against the built-in machine.
#include "platform/devices/run_state.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Puts a valid header before the input, so that the bytes reach the parsing of single lines
// instead of ending at the header check.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const Devices::Machine machine = Devices::DefaultMachine();
    std::vector<std::string> lines;
    std::string text(reinterpret_cast<const char*>(data), size);
    lines.push_back("vorlane-devices-state 1 " + machine.sha256);
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // The last line may lack its newline; it then runs to the end of the text.
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    Devices::RunState state;
    if (Devices::ParseRunState(lines, machine, state)) {
        Devices::RunState again;
        Devices::ParseRunState(Devices::FormatRunState(state, machine), machine, again);
        // What was parsed once must survive formatting and a second parse; the trap makes a
        // difference count as a crash.
        if (again.generation != state.generation || again.changes.size() != state.changes.size())
            __builtin_trap();
    }
    return 0;
}
