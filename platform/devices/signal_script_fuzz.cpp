// libFuzzer target: signal scripts ("t_ms peak" lines).

#include "platform/devices/signals.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<Devices::ScriptStep> steps;
    std::string error;
    // The trap kills the process, so libFuzzer reports the input as a crash.
    if (Devices::ParseScript(std::string(reinterpret_cast<const char*>(data), size), steps, error)) {
        for (std::size_t i = 1; i < steps.size(); ++i)
            if (steps[i].timeMs <= steps[i - 1].timeMs || steps[i].peak < 0 || steps[i].peak > 32768)
                __builtin_trap();
    } else if (!steps.empty() || error.empty()) {
        // A refusal must leave no steps behind and must say why, since ReadScript logs error as
        // the reason.
        __builtin_trap();
    }
    return 0;
}
