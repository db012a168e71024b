#include "timeline/transitions/transition_frame.h"

#include <array>
#include <mutex>

namespace AdvancedTransitions {

namespace {

std::array<std::uint16_t, kRandomTableSize> g_table;
std::once_flag g_filled;

// The C runtime's rand() from its default seed 1, as our own generator: the
// library's rand() differs here and shares its state with srand callers.
void Fill()
{
    std::uint32_t x = 1;
    for (std::uint16_t& value : g_table) {
        x = x * 214013u + 2531011u;
        value = static_cast<std::uint16_t>((x >> 16) & 0x7FFF);
    }
}

} // namespace

const std::uint16_t* RandomTable()
{
    std::call_once(g_filled, Fill);
    return g_table.data();
}

} // namespace AdvancedTransitions
