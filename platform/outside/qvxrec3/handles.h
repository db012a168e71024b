/*
 * Gives out opaque pointer values that stand for shared objects. Add puts an object in the first
 * free slot and packs the slot number and its generation into the value; Find and Remove decode it
 * through Locate, all under one mutex. Callers get a shared_ptr, so an object removed by one
 * thread lives on while another still uses it.
 */
#pragma once
// Handles as index + generation: a destroyed handle's value never names
// another object, and a call on it finds nothing.
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace Qvxrec3 {

template <class T> class HandleTable {
public:
    void* Add(std::shared_ptr<T> object)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::size_t index = 0;
        while (index < m_slots.size() && m_slots[index].object)
            ++index;
        if (index >= kMaxSlots)
            return nullptr;
        if (index == m_slots.size())
            m_slots.emplace_back();
        Slot& slot = m_slots[index];
        ++slot.generation;
        slot.object = std::move(object);
        // The low 16 bits carry index + 1, so no handle is null: the first object in slot 0 gets
        // 0x10001, the next one there 0x20001.
        return reinterpret_cast<void*>(static_cast<std::uintptr_t>(slot.generation << kIndexBits | (index + 1)));
    }
    std::shared_ptr<T> Find(const void* handle) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const Slot* slot = Locate(handle);
        return slot ? slot->object : nullptr;
    }
    std::shared_ptr<T> Remove(const void* handle)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Slot* slot = const_cast<Slot*>(Locate(handle));
        if (!slot)
            return nullptr;
        // Moved out, so that the object's destructor cannot run under the mutex.
        std::shared_ptr<T> object = std::move(slot->object);
        slot->object.reset();
        return object;
    }

private:
    static constexpr unsigned kIndexBits = 16;
    static constexpr std::size_t kMaxSlots = (1u << kIndexBits) - 1;
    struct Slot {
        std::uint64_t generation = 0;
        std::shared_ptr<T> object;
    };
    const Slot* Locate(const void* handle) const
    {
        const auto value = reinterpret_cast<std::uintptr_t>(handle);
        const std::size_t index = (value & kMaxSlots);
        if (index == 0 || index > m_slots.size())
            return nullptr;
        const Slot& slot = m_slots[index - 1];
        return slot.object && slot.generation == (value >> kIndexBits) ? &slot : nullptr;
    }
    mutable std::mutex m_mutex;
    std::vector<Slot> m_slots;
};

} // namespace Qvxrec3
