#pragma once
// A memory allocator whose GetBuffer waits while its gate is shut, and whose
// memory goes back on every decommit, so that a stopped chain holds none.

#include "platform/dshow/samples.h"

#include <condition_variable>
#include <mutex>

namespace Des {

class GatedAllocator : public CMemAllocator {
public:
    GatedAllocator() : CMemAllocator(L"Gated allocator", nullptr, nullptr) {}

    STDMETHODIMP GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop, DWORD flags) override
    {
        {
            std::unique_lock lock(m_lock);
            const auto passes = [&] { return m_open || m_flushing || !m_bCommitted; };
            if (!passes() && (flags & AM_GBF_NOWAIT))
                return VFW_E_TIMEOUT;
            m_gateChanged.wait(lock, passes);
        }
        return CMemAllocator::GetBuffer(sample, start, stop, flags);
    }

    STDMETHODIMP Decommit() override
    {
        const HRESULT hr = CMemAllocator::Decommit();
        std::lock_guard lock(m_lock);
        m_gateChanged.notify_all();
        return hr;
    }

    void SetOpen(bool open)
    {
        std::lock_guard lock(m_lock);
        m_open = open;
        m_gateChanged.notify_all();
    }

    // A flush lets waiters through, so that upstream can stop.
    void SetFlushing(bool flushing)
    {
        std::lock_guard lock(m_lock);
        m_flushing = flushing;
        m_gateChanged.notify_all();
    }

protected:
    void Free() override { ReallyFree(); }

private:
    std::condition_variable m_gateChanged;
    bool m_open = true;
    bool m_flushing = false;
};

} // namespace Des
