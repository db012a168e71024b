#pragma once
// A process's table of open handles of one kind. Handle values carry a tag
// in their top byte and fit in 32 bits (a UINT may carry them, as some calls
// ask); they repeat only after 2^24 opens, so a stale or foreign handle is
// refused, not followed.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace Audio::Detail {

template <typename T>
class HandleTable {
public:
    explicit HandleTable(std::uint8_t tag) : m_tag(static_cast<std::uintptr_t>(tag) << 24) {}

    template <typename H>
    H Add(const std::shared_ptr<T>& object)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::uintptr_t value = 0;
        do {
            m_last = (m_last + 1) & 0xFFFFFFu;
            value = m_tag | m_last;
        } while (m_last == 0 || m_objects.count(value));
        m_objects[value] = object;
        return reinterpret_cast<H>(value);
    }
    template <typename H>
    std::shared_ptr<T> Find(H handle) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_objects.find(reinterpret_cast<std::uintptr_t>(handle));
        return it == m_objects.end() ? nullptr : it->second;
    }
    template <typename H>
    std::shared_ptr<T> Remove(H handle)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_objects.find(reinterpret_cast<std::uintptr_t>(handle));
        if (it == m_objects.end())
            return nullptr;
        std::shared_ptr<T> object = std::move(it->second);
        m_objects.erase(it);
        return object;
    }
    // Every handle value with its object.
    std::vector<std::pair<std::uintptr_t, std::shared_ptr<T>>> Entries() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return {m_objects.begin(), m_objects.end()};
    }

private:
    const std::uintptr_t m_tag;
    mutable std::mutex m_mutex;
    std::uintptr_t m_last = 0;
    std::map<std::uintptr_t, std::shared_ptr<T>> m_objects;
};

} // namespace Audio::Detail
