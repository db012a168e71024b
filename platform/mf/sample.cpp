// Memory buffers, samples and collections.

#include "platform/com/comptr.h"
#include "platform/mf/attribute_store.h"
#include "platform/mf/mfapi.h"

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <new>
#include <vector>

namespace MediaFoundation {

namespace {

// The memory of big buffers, kept a while once freed: a fresh block costs a
// page fault on each first write of a page, which is most of the cost of
// filling it once. A few blocks of the sizes in use are kept, in all at most
// kMaxTotal bytes; the oldest go first.
class BlockCache {
public:
    // Smaller blocks bypass the cache both ways: Take does not search for them and Give frees them
    // at once, without touching the lock.
    static constexpr std::size_t kMinBytes = 256 * 1024;
    static constexpr std::size_t kMaxBlocks = 6;
    static constexpr std::size_t kMaxTotal = 64 * 1024 * 1024;

    static BlockCache& Instance()
    {
        // Made on first use and not deleted, so a buffer released late, while static objects are
        // being destroyed at exit, still finds a cache to give its block to.
        static auto* cache = new BlockCache;
        return *cache;
    }

    // A block of exactly bytes at alignment, kept or new; nullptr when out of memory.
    void* Take(std::size_t bytes, std::size_t alignment)
    {
        if (bytes >= kMinBytes) {
            std::lock_guard<std::mutex> guard(m_lock);
            // Searches from the newest block back. Size and alignment must both match exactly: a
            // larger block would do for the caller, but would then come back under the wrong size
            // and upset m_total.
            for (auto it = m_blocks.rbegin(); it != m_blocks.rend(); ++it)
                if (it->bytes == bytes && it->alignment == alignment) {
                    void* data = it->data;
                    m_total -= bytes;
                    // A reverse iterator's base() is the element after the one it names, so one
                    // step further is needed to erase the right block. For the block at index 2,
                    // it.base() is index 3 and std::next(it).base() is index 2.
                    m_blocks.erase(std::next(it).base());
                    return data;
                }
        }
        // The guard's scope has ended, so a slow allocation does not hold up other threads. The
        // size must be a multiple of the alignment, which CreateBuffer sees to by rounding up.
        return std::aligned_alloc(alignment, bytes);
    }

    // Takes over the block, to keep or to free. The size and alignment must be the ones passed to
    // Take, because later searches and the running total rely on them.
    void Give(void* data, std::size_t bytes, std::size_t alignment)
    {
        if (!data)
            return;
        // A block above the total could not stay in any case; sent through the loop below, it
        // would first push out every other block and then itself.
        if (bytes < kMinBytes || bytes > kMaxTotal) {
            std::free(data);
            return;
        }
        // Collects the blocks that must go, so that they are freed after the lock is released and
        // other threads need not wait for it.
        std::vector<void*> freed;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_blocks.push_back(Block{data, bytes, alignment});
            m_total += bytes;
            // Drops from the front, the oldest end, until both limits hold. With two blocks of 20
            // MiB kept, a new one of 30 MiB makes 70 MiB; the oldest goes and 50 MiB stay. The new
            // block itself survives, as it alone is within both limits.
            while (m_blocks.size() > kMaxBlocks || m_total > kMaxTotal) {
                freed.push_back(m_blocks.front().data);
                m_total -= m_blocks.front().bytes;
                m_blocks.erase(m_blocks.begin());
            }
        }
        for (void* block : freed)
            std::free(block);
    }

private:
    struct Block {
        void* data;
        std::size_t bytes;
        std::size_t alignment;
    };
    std::mutex m_lock;
    std::vector<Block> m_blocks;   // oldest first
    // The sum of bytes over m_blocks; each insert or erase must change it in the same locked
    // section.
    std::size_t m_total = 0;
};

// Owns one block from BlockCache for its whole life. The address, the maximum and the block's size
// are fixed at construction, so the mutex has only the current length to protect.
class MemoryBuffer : public Com::UnknownImpl, public IMFMediaBuffer {
public:
    MemoryBuffer(IUnknown* outer, BYTE* data, DWORD maxLength, std::size_t bytes, std::size_t alignment)
        : UnknownImpl(outer), m_data(data), m_max(maxLength), m_bytes(bytes), m_alignment(alignment)
    {
    }
    ~MemoryBuffer() override { BlockCache::Instance().Give(m_data, m_bytes, m_alignment); }

    // Gives out the address without claiming the memory: the mutex is released on return, so
    // several callers can hold the buffer locked at once and must settle among themselves who
    // writes. Both lengths are optional.
    HRESULT STDMETHODCALLTYPE Lock(BYTE** buffer, DWORD* maxLength, DWORD* currentLength) override
    {
        if (!buffer)
            return E_POINTER;
        std::lock_guard<std::mutex> guard(m_lock);
        *buffer = m_data;
        if (maxLength)
            *maxLength = m_max;
        if (currentLength)
            *currentLength = m_current;
        return S_OK;
    }
    // Lock keeps nothing held, so there is nothing to undo and unpaired calls do no harm.
    HRESULT STDMETHODCALLTYPE Unlock() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetCurrentLength(DWORD* length) override
    {
        if (!length)
            return E_POINTER;
        std::lock_guard<std::mutex> guard(m_lock);
        *length = m_current;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetCurrentLength(DWORD length) override
    {
        // The maximum is const and may be read before the lock is taken. This check keeps the
        // current length within the memory that callers may read.
        if (length > m_max)
            return E_INVALIDARG;
        std::lock_guard<std::mutex> guard(m_lock);
        m_current = length;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetMaxLength(DWORD* length) override
    {
        if (!length)
            return E_POINTER;
        *length = m_max;
        return S_OK;
    }

protected:
    void* FindInterface(REFIID iid) override
    {
        static constexpr Com::InterfaceEntry table[] = {COM_INTERFACE_ENTRY(MemoryBuffer, IMFMediaBuffer), {}};
        return Com::FindInTable(this, table, iid);
    }

private:
    std::mutex m_lock;
    BYTE* m_data;
    // The length asked for, not the block's size. A request for 100 bytes at alignment 64 has
    // m_max 100 and m_bytes 128, and the spare 28 bytes are not shown to callers.
    const DWORD m_max;
    const std::size_t m_bytes;       // of the block, for its return to the cache
    const std::size_t m_alignment;
    DWORD m_current = 0;
};

// Makes a buffer in three steps: settle the alignment, round the size up to it, then take a block
// and wrap it in an object that will give it back.
HRESULT CreateBuffer(DWORD maxLength, size_t alignment, IMFMediaBuffer** buffer)
{
    if (!buffer)
        return E_POINTER;
    *buffer = nullptr;
    // A power of two shares no bit with the number below it: 64 & 63 is 0, but 6 & 5 is 4 and is
    // refused. Zero passes and is raised to the pointer size next.
    if ((alignment & (alignment - 1)) != 0)
        return E_INVALIDARG;
    alignment = std::max(alignment, sizeof(void*));
    // Rounds up to a multiple of the alignment: 10 at 16 gives 25 / 16 = 1 unit, 16 bytes; 100 at
    // 64 gives 163 / 64 = 2 units, 128 bytes. The cast comes first so that the sum is not done in
    // 32 bits where size_t is wider.
    size_t bytes = ((static_cast<size_t>(maxLength) + alignment - 1) / alignment) * alignment;
    // An empty buffer still gets a real block, so a null from Take can only mean that memory ran
    // out.
    if (bytes == 0)
        bytes = alignment;
    void* data = BlockCache::Instance().Take(bytes, alignment);
    if (!data)
        return E_OUTOFMEMORY;
    const HRESULT hr = Com::CreateInstance<MemoryBuffer>(buffer, static_cast<BYTE*>(data), maxLength, bytes, alignment);
    if (hr == E_OUTOFMEMORY) // the object was never made, so it does not own data
        BlockCache::Instance().Give(data, bytes, alignment);
    return hr;
}

// An ordered list of buffer references with a time, a duration and flags; the attribute methods
// come from AttributesImpl. Buffers are shared, not copied, so one buffer may sit in several
// samples and a change to its length shows in all of them.
class Sample : public AttributesImpl<IMFSample> {
public:
    explicit Sample(IUnknown* outer) : AttributesImpl(outer) {}

    HRESULT STDMETHODCALLTYPE GetSampleFlags(DWORD* flags) override
    {
        if (!flags)
            return E_POINTER;
        std::lock_guard<std::mutex> guard(m_lock);
        *flags = m_flags;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetSampleFlags(DWORD flags) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_flags = flags;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetSampleTime(LONGLONG* time) override
    {
        if (!time)
            return E_POINTER;
        std::lock_guard<std::mutex> guard(m_lock);
        // A separate flag tells whether a time was set, because every LONGLONG, zero and negatives
        // included, is a valid time. The duration works the same way.
        if (!m_hasTime)
            return MF_E_NO_SAMPLE_TIMESTAMP;
        *time = m_time;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetSampleTime(LONGLONG time) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_time = time;
        m_hasTime = true;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetSampleDuration(LONGLONG* duration) override
    {
        if (!duration)
            return E_POINTER;
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_hasDuration)
            return MF_E_NO_SAMPLE_DURATION;
        *duration = m_duration;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetSampleDuration(LONGLONG duration) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_duration = duration;
        m_hasDuration = true;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetBufferCount(DWORD* count) override
    {
        if (!count)
            return E_POINTER;
        std::lock_guard<std::mutex> guard(m_lock);
        *count = static_cast<DWORD>(m_buffers.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetBufferByIndex(DWORD index, IMFMediaBuffer** buffer) override
    {
        if (!buffer)
            return E_POINTER;
        *buffer = nullptr;
        std::lock_guard<std::mutex> guard(m_lock);
        if (index >= m_buffers.size())
            return E_INVALIDARG;
        // The caller gets a reference to the same buffer, not a copy of its bytes, and it stays
        // valid after the sample drops it.
        return m_buffers[index].CopyTo(buffer);
    }
    // Joins several buffers into one new buffer that replaces them in the sample. A lone buffer is
    // returned as it is, without copying, so a second call gives the same object. With a null
    // argument the joining is still done, but nothing is handed out.
    HRESULT STDMETHODCALLTYPE ConvertToContiguousBuffer(IMFMediaBuffer** buffer) override
    {
        if (buffer)
            *buffer = nullptr;
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_buffers.empty())
            return E_UNEXPECTED;
        if (m_buffers.size() > 1) {
            DWORD total = 0;
            const HRESULT hr = TotalLength(total);
            if (FAILED(hr))
                return hr;
            // Everything that can fail is done on this local buffer before m_buffers is touched,
            // so an error leaves the sample with its original buffers.
            CComPtr<IMFMediaBuffer> joined;
            HRESULT made = MFCreateMemoryBuffer(total, &joined);
            if (FAILED(made))
                return made;
            made = CopyInto(joined, total);
            if (FAILED(made))
                return made;
            // Only the sample's references go; whoever else holds one of the old buffers keeps it
            // with its bytes.
            m_buffers.clear();
            m_buffers.push_back(joined);
        }
        return buffer ? m_buffers.front().CopyTo(buffer) : S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddBuffer(IMFMediaBuffer* buffer) override
    {
        if (!buffer)
            return E_INVALIDARG;
        std::lock_guard<std::mutex> guard(m_lock);
        // Repeats are allowed: a buffer added twice counts twice in the total length and is copied
        // twice.
        m_buffers.emplace_back(buffer);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE RemoveBufferByIndex(DWORD index) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (index >= m_buffers.size())
            return E_INVALIDARG;
        // The buffers behind the removed one move down by one index, so a caller removing several
        // should go from the last to the first.
        m_buffers.erase(m_buffers.begin() + index);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE RemoveAllBuffers() override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_buffers.clear();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTotalLength(DWORD* length) override
    {
        if (!length)
            return E_POINTER;
        std::lock_guard<std::mutex> guard(m_lock);
        // When the sum does not fit a DWORD, the caller's variable is left unwritten.
        return TotalLength(*length);
    }
    HRESULT STDMETHODCALLTYPE CopyToBuffer(IMFMediaBuffer* target) override
    {
        if (!target)
            return E_POINTER;
        // Held through the whole copy, so the list of buffers cannot change between adding up the
        // lengths and copying.
        std::lock_guard<std::mutex> guard(m_lock);
        DWORD total = 0;
        const HRESULT hr = TotalLength(total);
        if (FAILED(hr))
            return hr;
        return CopyInto(target, total);
    }

protected:
    void* FindInterface(REFIID iid) override
    {
        static constexpr Com::InterfaceEntry table[] = {COM_INTERFACE_ENTRY(Sample, IMFSample),
                                                        COM_INTERFACE_ENTRY(Sample, IMFAttributes), {}};
        return Com::FindInTable(this, table, iid);
    }

private:
    HRESULT TotalLength(DWORD& total) const // under the lock
    {
        // Summed in 64 bits so that the overflow can be seen: two buffers of 3 GiB make 6 GiB,
        // which in a DWORD would wrap to 2 GiB and pass for a valid length.
        UINT64 sum = 0;
        for (const auto& buffer : m_buffers) {
            DWORD length = 0;
            buffer->GetCurrentLength(&length);
            sum += length;
        }
        if (sum > 0xFFFFFFFFu)
            return E_INVALIDARG;
        total = static_cast<DWORD>(sum);
        return S_OK;
    }

    // Copies every buffer's current bytes into target, which holds total
    // bytes at least; its current length becomes total.
    HRESULT CopyInto(IMFMediaBuffer* target, DWORD total) const
    {
        BYTE* out = nullptr;
        DWORD max = 0;
        HRESULT hr = target->Lock(&out, &max, nullptr);
        if (FAILED(hr))
            return hr;
        // Checked before the first byte is copied, so a target that is too small keeps both its
        // contents and its current length.
        if (max < total) {
            target->Unlock();
            return MF_E_BUFFERTOOSMALL;
        }
        DWORD at = 0;
        // The offset grows by each buffer's length: lengths 3, 2 and 4 go to offsets 0, 3 and 5
        // and end at 9.
        for (const auto& buffer : m_buffers) {
            BYTE* in = nullptr;
            DWORD length = 0;
            // The length is read again with the pointer, since a buffer's own length is not under
            // the sample's lock. The result is kept in hr, which after the loop tells whether
            // every buffer could be locked.
            if (FAILED(hr = buffer->Lock(&in, nullptr, &length)))
                break;
            // The limit also keeps the offset from passing total, so the unsigned subtraction
            // cannot wrap.
            length = std::min(length, total - at); // a buffer that grew meanwhile stays within target
            std::memcpy(out + at, in, length);
            at += length;
            buffer->Unlock();
        }
        target->Unlock();
        // Sets what was really copied, which is less than total if a buffer shrank meanwhile.
        // After a failed lock the target's length stays as it was, though bytes of earlier buffers
        // may already be in it.
        return SUCCEEDED(hr) ? target->SetCurrentLength(at) : hr;
    }

    std::mutex m_lock;
    DWORD m_flags = 0;
    LONGLONG m_time = 0;
    LONGLONG m_duration = 0;
    bool m_hasTime = false;
    bool m_hasDuration = false;
    // The order of the list is the order of the bytes when they are joined or copied. AddBuffer
    // refuses null, so entries are used without a check.
    std::vector<CComPtr<IMFMediaBuffer>> m_buffers;
};

// An ordered list of references to objects of any interface. Null elements are not refused; one
// takes up an index and is counted like the others.
class Collection : public Com::UnknownImpl, public IMFCollection {
public:
    explicit Collection(IUnknown* outer) : UnknownImpl(outer) {}

    HRESULT STDMETHODCALLTYPE GetElementCount(DWORD* count) override
    {
        if (!count)
            return E_POINTER;
        std::lock_guard<std::mutex> guard(m_lock);
        *count = static_cast<DWORD>(m_items.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetElement(DWORD index, IUnknown** element) override
    {
        if (!element)
            return E_POINTER;
        *element = nullptr;
        std::lock_guard<std::mutex> guard(m_lock);
        if (index >= m_items.size())
            return E_INVALIDARG;
        return m_items[index].CopyTo(element);
    }
    HRESULT STDMETHODCALLTYPE AddElement(IUnknown* element) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_items.emplace_back(element);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE RemoveElement(DWORD index, IUnknown** element) override
    {
        if (!element)
            return E_POINTER;
        *element = nullptr;
        std::lock_guard<std::mutex> guard(m_lock);
        if (index >= m_items.size())
            return E_INVALIDARG;
        *element = m_items[index].Detach();
        // Detach has moved the collection's own reference to the caller, so the slot erased here
        // is empty and releases nothing.
        m_items.erase(m_items.begin() + index);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE InsertElementAt(DWORD index, IUnknown* element) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // An index equal to the count is allowed and appends: with one element, 1 goes at the end
        // and 2 is refused.
        if (index > m_items.size())
            return E_INVALIDARG;
        m_items.insert(m_items.begin() + index, CComPtr<IUnknown>(element));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE RemoveAllElements() override
    {
        // Outlives the guard below, so the elements are released with the lock open. An element
        // whose destructor calls this collection would otherwise deadlock, and here it finds the
        // list already empty.
        std::vector<CComPtr<IUnknown>> old;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            old.swap(m_items);
        }
        return S_OK;
    }

protected:
    void* FindInterface(REFIID iid) override
    {
        static constexpr Com::InterfaceEntry table[] = {COM_INTERFACE_ENTRY(Collection, IMFCollection), {}};
        return Com::FindInTable(this, table, iid);
    }

private:
    std::mutex m_lock;
    std::vector<CComPtr<IUnknown>> m_items;
};

} // namespace
} // namespace MediaFoundation

using namespace MediaFoundation;

HRESULT MFCreateMemoryBuffer(DWORD maxLength, IMFMediaBuffer** buffer)
{
    return CreateBuffer(maxLength, 16, buffer);
}

// The argument is one less than the alignment, as in the MF_*_BYTE_ALIGNMENT constants: 63 asks
// for 64 bytes, and 5 would ask for 6 and is refused. Widening before the addition keeps the
// largest DWORD from wrapping to 0 where size_t has 64 bits.
HRESULT MFCreateAlignedMemoryBuffer(DWORD maxLength, DWORD alignment, IMFMediaBuffer** buffer)
{
    return CreateBuffer(maxLength, static_cast<size_t>(alignment) + 1, buffer);
}

HRESULT MFCreateSample(IMFSample** sample)
{
    if (!sample)
        return E_POINTER;
    return Com::CreateInstance<Sample>(sample);
}

HRESULT MFCreateCollection(IMFCollection** collection)
{
    if (!collection)
        return E_POINTER;
    return Com::CreateInstance<Collection>(collection);
}
