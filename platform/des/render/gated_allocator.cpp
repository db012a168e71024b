/*
 * Hands out media samples whose memory arrives late and leaves early. Commit creates the samples
 * with null pointers; the first GetBuffer to pass the gate takes one block from a process-wide
 * store and points every sample into it, and Free or the next Alloc clears the pointers and
 * returns the block. The gate flags, the block and the sample list are shared between the
 * streaming and controlling threads under m_lock, while the store has a lock of its own.
 */
#include "platform/des/render/gated_allocator.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <utility>

namespace Des {
namespace {

constexpr std::size_t kMinimumAlignment = 64;

// Keeps idle blocks in lists keyed by exact size and alignment, so a block is reused only for an
// identical request.
class GateStore {
public:
    BYTE* Take(std::size_t bytes, std::size_t alignment)
    {
        {
            std::lock_guard lock(m_lock);
            auto found = m_idle.find({bytes, alignment});
            if (found != m_idle.end() && !found->second.empty()) {
                BYTE* block = found->second.back();
                found->second.pop_back();
                m_idleBytes -= bytes;
                return block;
            }
        }
        // Reached only when no idle block matched, and outside the lock, so that a slow allocation
        // does not hold up other allocators.
        return static_cast<BYTE*>(std::aligned_alloc(alignment, bytes));
    }

    void Give(BYTE* block, std::size_t bytes, std::size_t alignment)
    {
        {
            std::lock_guard lock(m_lock);
            // A block that would exceed the limit is freed instead: with 20 MiB idle, one of 16
            // MiB is not kept.
            if (m_idleBytes + bytes <= kIdleGateBytes) {
                m_idle[{bytes, alignment}].push_back(block);
                m_idleBytes += bytes;
                return;
            }
        }
        std::free(block);
    }

    std::size_t IdleBytes()
    {
        std::lock_guard lock(m_lock);
        return m_idleBytes;
    }

private:
    std::mutex m_lock;
    std::map<std::pair<std::size_t, std::size_t>, std::vector<BYTE*>> m_idle;
    std::size_t m_idleBytes = 0;
};

// Never destroyed: allocators may go while the process exits.
GateStore& TheGateStore()
{
    static auto* store = new GateStore;
    return *store;
}

} // namespace

GatedAllocator::GatedAllocator() : CMemAllocator(L"Gated allocator", nullptr, nullptr) {}

GatedAllocator::~GatedAllocator()
{
    // Runs before the base class destructor, while the samples can still have their pointers
    // cleared.
    std::lock_guard lock(m_lock);
    GiveMemory();
    m_samples.clear();
}

STDMETHODIMP GatedAllocator::GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop, DWORD flags)
{
    {
        std::unique_lock lock(m_lock);
        // A decommitted allocator passes too, so that the waiter reaches the base class and gets
        // its error instead of sleeping on.
        const auto passes = [&] { return m_open || m_flushing || !m_bCommitted; };
        if (!passes() && (flags & AM_GBF_NOWAIT))
            return VFW_E_TIMEOUT;
        m_gateChanged.wait(lock, passes);
    }
    for (;;) {
        {
            std::lock_guard lock(m_lock);
            // The first caller through takes the block for all samples; later ones find it set.
            if (m_bCommitted && !m_block) {
                const HRESULT hr = TakeMemory();
                if (FAILED(hr))
                    return hr;
            }
        }
        // Called without m_lock, because the base class may wait here for a free sample. A
        // decommit can slip in meanwhile, which is why the pointer is checked afterwards and the
        // loop repeats.
        const HRESULT hr = CMemAllocator::GetBuffer(sample, start, stop, flags);
        if (FAILED(hr))
            return hr;
        BYTE* pointer = nullptr;
        if (SUCCEEDED((*sample)->GetPointer(&pointer)) && pointer)
            return hr;
        // Decommitted and committed again since the memory was taken: new samples.
        (*sample)->Release();
        *sample = nullptr;
    }
}

STDMETHODIMP GatedAllocator::Decommit()
{
    const HRESULT hr = CMemAllocator::Decommit();
    std::lock_guard lock(m_lock);
    // Wakes the waiters at the gate, whose condition now sees the allocator decommitted.
    m_gateChanged.notify_all();
    return hr;
}

void GatedAllocator::SetOpen(bool open)
{
    std::lock_guard lock(m_lock);
    m_open = open;
    m_gateChanged.notify_all();
}

void GatedAllocator::SetFlushing(bool flushing)
{
    std::lock_guard lock(m_lock);
    m_flushing = flushing;
    m_gateChanged.notify_all();
}

HRESULT GatedAllocator::Alloc()
{
    // The block goes back first, because GiveMemory still writes to the samples that ReallyFree
    // deletes.
    GiveMemory();
    ReallyFree();
    m_samples.clear();
    // Computed in 64 bits, so large sizes and counts cannot overflow before they are checked
    // against the limit.
    const long long stride = static_cast<long long>(m_lSize) + m_lPrefix;
    if (m_lCount <= 0 || stride <= 0 || stride * m_lCount > (1ll << 40))
        return E_OUTOFMEMORY;
    m_lFree.reserve(static_cast<std::size_t>(m_lCount));
    m_samples.reserve(static_cast<std::size_t>(m_lCount));
    for (LONG i = 0; i < m_lCount; ++i) {
        auto* sample = new (std::nothrow) CMediaSample(L"CMediaSample", this, nullptr, nullptr, m_lSize);
        if (!sample) {
            // Deletes the samples made so far, so a failed Alloc leaves no partial set.
            ReallyFree();
            m_samples.clear();
            return E_OUTOFMEMORY;
        }
        m_lFree.push_back(sample);
        m_samples.push_back(sample);
        ++m_lAllocated;
    }
    return S_OK;
}

void GatedAllocator::Free()
{
    GiveMemory();
    ReallyFree();
    m_samples.clear();
}

HRESULT GatedAllocator::TakeMemory()
{
    const std::size_t stride = static_cast<std::size_t>(m_lSize) + static_cast<std::size_t>(m_lPrefix);
    const std::size_t alignment = std::max<std::size_t>(static_cast<std::size_t>(std::max<LONG>(m_lAlignment, 1)),
                                                        kMinimumAlignment);
    // aligned_alloc wants a multiple of the alignment: three samples of 1000 bytes at 64 give
    // 3000, rounded up to 3008. Without samples the result is 0 and is refused.
    const std::size_t bytes = (stride * m_samples.size() + alignment - 1) / alignment * alignment;
    if (bytes == 0)
        return VFW_E_SIZENOTSET;
    m_block = TheGateStore().Take(bytes, alignment);
    if (!m_block)
        return E_OUTOFMEMORY;
    m_blockBytes = bytes;
    m_blockAlignment = alignment;
    // Each sample starts behind its own prefix, so the prefix bytes lie just before the pointer it
    // hands out.
    for (std::size_t i = 0; i < m_samples.size(); ++i)
        m_samples[i]->SetPointer(m_block + i * stride + static_cast<std::size_t>(m_lPrefix), m_lSize);
    return S_OK;
}

void GatedAllocator::GiveMemory()
{
    // Makes a second call harmless, as when Free is followed by the destructor.
    if (!m_block)
        return;
    // The null pointers are what GetBuffer recognises a sample without memory by, and they keep
    // samples off a block that another allocator may now own.
    for (CMediaSample* sample : m_samples)
        sample->SetPointer(nullptr, m_lSize);
    TheGateStore().Give(m_block, m_blockBytes, m_blockAlignment);
    m_block = nullptr;
    m_blockBytes = m_blockAlignment = 0;
}

std::size_t IdleGateBytes() { return TheGateStore().IdleBytes(); }

} // namespace Des
