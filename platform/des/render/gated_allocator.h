#pragma once
// A memory allocator whose GetBuffer waits while its gate is shut. Its
// memory is taken only when the gate first lets a GetBuffer through, and
// goes back on every decommit to a store shared by all gated allocators, so
// that a waiting or stopped chain holds none and the next chain of a group
// fills pages the one before it left instead of fresh ones.

#include "platform/dshow/samples.h"

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

namespace Des {

class GatedAllocator : public CMemAllocator {
public:
    GatedAllocator();
    ~GatedAllocator() override;

    STDMETHODIMP GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop, DWORD flags) override;
    STDMETHODIMP Decommit() override;

    void SetOpen(bool open);
    // A flush lets waiters through, so that upstream can stop.
    void SetFlushing(bool flushing);

protected:
    // The samples, without memory until a buffer is first wanted.
    HRESULT Alloc() override;
    // The memory back to the store, the samples deleted.
    void Free() override;

private:
    // Points every sample into a block from the store (under m_lock).
    HRESULT TakeMemory();
    void GiveMemory();

    std::condition_variable m_gateChanged;
    bool m_open = true;
    bool m_flushing = false;
    std::vector<CMediaSample*> m_samples; // all made by Alloc, lent or not
    BYTE* m_block = nullptr;
    std::size_t m_blockBytes = 0, m_blockAlignment = 0;
};

// Bytes of allocator memory the store keeps for later allocators (at most
// kIdleGateBytes).
std::size_t IdleGateBytes();
inline constexpr std::size_t kIdleGateBytes = 32u << 20;

} // namespace Des
