#pragma once
// How a window handle is laid out (internal).
//
// A handle is a positive 31-bit number, so that it survives being passed as a
// 32-bit long between processes: the window's index and generation in its
// process's table, and the process's slot and slot epoch in the account's
// process table. Slot 0 marks the windows of a process that could not join
// the table; only it can resolve them.

#include "platform/ui/ui_types.h"

namespace Ui::Detail {

constexpr unsigned kIndexBits = 13;
constexpr unsigned kGenerationBits = 7;
constexpr unsigned kSlotBits = 5;
constexpr unsigned kEpochBits = 6;

constexpr unsigned kMaxIndex = (1u << kIndexBits) - 2;   // the all-ones index is never used
constexpr unsigned kMaxGeneration = (1u << kGenerationBits) - 1;
constexpr unsigned kMaxSlot = (1u << kSlotBits) - 1;
constexpr unsigned kEpochCount = 1u << kEpochBits;

struct HandleParts {
    unsigned index = 0;
    unsigned generation = 0;
    unsigned slot = 0;
    unsigned epoch = 0;
};

inline HWND EncodeHandle(const HandleParts& p)
{
    const ULONG_PTR value = static_cast<ULONG_PTR>(p.index) | (static_cast<ULONG_PTR>(p.generation) << kIndexBits) |
                            (static_cast<ULONG_PTR>(p.slot) << (kIndexBits + kGenerationBits)) |
                            (static_cast<ULONG_PTR>(p.epoch) << (kIndexBits + kGenerationBits + kSlotBits));
    return reinterpret_cast<HWND>(value);
}

// false for a value that cannot be a window handle.
inline bool DecodeHandle(HWND handle, HandleParts* p)
{
    const auto value = reinterpret_cast<ULONG_PTR>(handle);
    if (value > 0x7FFFFFFFu)
        return false;
    p->index = static_cast<unsigned>(value & ((1u << kIndexBits) - 1));
    p->generation = static_cast<unsigned>((value >> kIndexBits) & kMaxGeneration);
    p->slot = static_cast<unsigned>((value >> (kIndexBits + kGenerationBits)) & kMaxSlot);
    p->epoch = static_cast<unsigned>((value >> (kIndexBits + kGenerationBits + kSlotBits)) & (kEpochCount - 1));
    return p->index != 0 && p->index <= kMaxIndex && p->generation != 0;
}

inline std::uint32_t HandleBits(HWND handle) { return static_cast<std::uint32_t>(reinterpret_cast<ULONG_PTR>(handle)); }
inline HWND HandleFromBits(std::uint32_t bits) { return reinterpret_cast<HWND>(static_cast<ULONG_PTR>(bits)); }

} // namespace Ui::Detail
