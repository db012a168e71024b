#pragma once
// A waitable object signalled once the tick count reaches its due time, so
// that a wait for an interval passes on the manual tick count too (moving
// it wakes the wait).

#include "platform/win32/handle.h"
#include "platform/win32/time.h"

#include <chrono>

namespace Win32 {

class TickDue : public KernelObject {
public:
    explicit TickDue(ULONGLONG due) : m_due(due) {}
    bool IsSignaled(DWORD) const override { return GetTickCount64() >= m_due; }
    std::chrono::milliseconds PollInterval() const override
    {
        if (IsManualTicks())
            return std::chrono::milliseconds(0);
        const ULONGLONG now = GetTickCount64();
        return std::chrono::milliseconds(m_due > now ? m_due - now : 1);
    }

private:
    ULONGLONG m_due;
};

} // namespace Win32
