/*
 * Implements an IStream whose bytes live in a global memory block, plus the two functions that
 * create such a stream and hand back its block. Streams cloned from one another hold the same
 * SharedBlock, so they see the same bytes, size and handle, while each keeps its own position. The
 * shared mutex guards all of these, and Resize expects it held already. Growing may replace the
 * handle, so the bytes are locked anew for each access and no pointer is kept between calls.
 */
#include "platform/com/stream.h"

#include "platform/com/object.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>

namespace {

// Private IID by which GetHGlobalFromStream recognises its own streams.
struct IGlobalMemoryStream : IUnknown {
    virtual HGLOBAL Block() const = 0;

protected:
    ~IGlobalMemoryStream() = default;
};

} // namespace

COM_DECLARE_IID(IGlobalMemoryStream, "{6A0C5F0E-3B2D-4C1A-9E77-2F4B8D1C5A93}")

namespace {

// The block and the size shared by a stream and its clones.
struct SharedBlock {
    SharedBlock(HGLOBAL block, bool deleteOnRelease, ULONGLONG size)
        : block(block), deleteOnRelease(deleteOnRelease), size(size)
    {
    }
    // Runs when the last stream holding the shared_ptr lets go, which is why a clone can outlive
    // the stream it came from.
    ~SharedBlock()
    {
        if (deleteOnRelease)
            GlobalFree(block);
    }
    std::mutex mutex;
    HGLOBAL block;
    bool deleteOnRelease;
    ULONGLONG size; // the stream's size; the block may be larger
};

// Locks a block's bytes for the scope.
class Bytes {
public:
    // GlobalLock gives null on failure, so callers check get() before use, and the destructor
    // unlocks only what was locked.
    explicit Bytes(HGLOBAL block) : m_block(block), m_data(static_cast<BYTE*>(GlobalLock(block))) {}
    ~Bytes()
    {
        if (m_data)
            GlobalUnlock(m_block);
    }
    BYTE* get() const { return m_data; }

private:
    HGLOBAL m_block;
    BYTE* m_data;
};

class MemoryStream : public Com::UnknownImpl, public IStream, public IGlobalMemoryStream {
public:
    MemoryStream(IUnknown* outer, std::shared_ptr<SharedBlock> shared, ULONGLONG position = 0)
        : UnknownImpl(outer), m_shared(std::move(shared)), m_position(position)
    {
    }

    // Returns S_OK even for a short read; callers learn of the end from the count. With size 11
    // and position 6, asking for 100 gives 5 bytes, and the next call gives 0.
    HRESULT STDMETHODCALLTYPE Read(void* data, ULONG bytes, ULONG* read) override
    {
        if (read)
            *read = 0;
        if (!data && bytes)
            return STG_E_INVALIDPOINTER;
        std::lock_guard lock(m_shared->mutex);
        // A position past the end would wrap the unsigned subtraction, so it counts as nothing
        // available.
        const ULONGLONG available = m_position < m_shared->size ? m_shared->size - m_position : 0;
        const ULONG count = static_cast<ULONG>(std::min<ULONGLONG>(bytes, available));
        if (count) {
            Bytes source(m_shared->block);
            if (!source.get())
                return STG_E_INVALIDFUNCTION;
            std::memcpy(data, source.get() + m_position, count);
            m_position += count;
        }
        if (read)
            *read = count;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Write(const void* data, ULONG bytes, ULONG* written) override
    {
        if (written)
            *written = 0;
        if (!data && bytes)
            return STG_E_INVALIDPOINTER;
        // Returning before Resize keeps an empty write at a position past the end from growing the
        // stream.
        if (bytes == 0)
            return S_OK;
        std::lock_guard lock(m_shared->mutex);
        const ULONGLONG end = m_position + bytes;
        if (end < m_position)
            return STG_E_MEDIUMFULL;
        // Growth comes before the bytes are locked because it may move the block. With size 11,
        // position 13 and one byte to write, end is 14: Resize zeroes offsets 11 to 13, then the
        // copy overwrites offset 13.
        if (end > m_shared->size) {
            if (const HRESULT hr = Resize(end); FAILED(hr))
                return hr;
        }
        Bytes target(m_shared->block);
        if (!target.get())
            return STG_E_MEDIUMFULL;
        std::memcpy(target.get() + m_position, data, bytes);
        m_position = end;
        if (written)
            *written = bytes;
        return S_OK;
    }

    // The position may land beyond the end; the stream does not grow until something is written
    // there.
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override
    {
        std::lock_guard lock(m_shared->mutex);
        LONGLONG base = 0;
        switch (origin) {
        case STREAM_SEEK_SET: base = 0; break;
        case STREAM_SEEK_CUR: base = static_cast<LONGLONG>(m_position); break;
        case STREAM_SEEK_END: base = static_cast<LONGLONG>(m_shared->size); break;
        default: return STG_E_INVALIDFUNCTION;
        }
        // The range is checked before adding, so a refused move leaves the position as it was.
        // With size 11, a move of -5 from the end passes, since 11 is not below 5, and gives 6.
        if ((move.QuadPart < 0 && base < -move.QuadPart) ||
            (move.QuadPart > 0 && base > std::numeric_limits<LONGLONG>::max() - move.QuadPart))
            return STG_E_INVALIDFUNCTION;
        m_position = static_cast<ULONGLONG>(base + move.QuadPart);
        if (position)
            position->QuadPart = m_position;
        return S_OK;
    }

    // The positions of this stream and its clones stay put, even when the new end falls before
    // them.
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER size) override
    {
        std::lock_guard lock(m_shared->mutex);
        return Resize(size.QuadPart);
    }

    // Goes through Read and the target's Write in chunks, stopping with S_OK if this stream ends
    // early. The shared mutex is free between the two calls, so a clone, which locks the same
    // std::mutex, can be the target.
    HRESULT STDMETHODCALLTYPE CopyTo(IStream* target, ULARGE_INTEGER bytes, ULARGE_INTEGER* read,
                                     ULARGE_INTEGER* written) override
    {
        if (read)
            read->QuadPart = 0;
        if (written)
            written->QuadPart = 0;
        if (!target)
            return STG_E_INVALIDPOINTER;
        BYTE buffer[64 * 1024];
        ULONGLONG left = bytes.QuadPart;
        while (left > 0) {
            ULONG got = 0;
            if (const HRESULT hr = Read(buffer, static_cast<ULONG>(std::min<ULONGLONG>(left, sizeof buffer)), &got);
                FAILED(hr))
                return hr;
            if (got == 0)
                break;
            if (read)
                read->QuadPart += got;
            ULONG put = 0;
            const HRESULT hr = target->Write(buffer, got, &put);
            if (written)
                written->QuadPart += put;
            if (FAILED(hr))
                return hr;
            left -= got;
        }
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Revert() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override
    {
        return STG_E_INVALIDFUNCTION;
    }
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override
    {
        return STG_E_INVALIDFUNCTION;
    }

    HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD) override
    {
        if (!stat)
            return STG_E_INVALIDPOINTER;
        std::memset(stat, 0, sizeof *stat);
        stat->type = STGTY_STREAM;
        std::lock_guard lock(m_shared->mutex);
        stat->cbSize.QuadPart = m_shared->size;
        stat->grfMode = STGM_READWRITE;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Clone(IStream** copy) override
    {
        if (!copy)
            return STG_E_INVALIDPOINTER;
        std::lock_guard lock(m_shared->mutex);
        return Com::CreateInstance<MemoryStream>(copy, m_shared, m_position);
    }

    // Takes the lock because Resize may be swapping the handle on another thread.
    HGLOBAL Block() const override
    {
        std::lock_guard lock(m_shared->mutex);
        return m_shared->block;
    }

protected:
    void* FindInterface(REFIID iid) override
    {
        static constexpr Com::InterfaceEntry table[] = {
            COM_INTERFACE_ENTRY(MemoryStream, IStream),
            COM_INTERFACE_ENTRY(MemoryStream, ISequentialStream),
            COM_INTERFACE_ENTRY(MemoryStream, IGlobalMemoryStream),
            {}};
        return Com::FindInTable(this, table, iid);
    }

private:
    // With the shared mutex held. New bytes are zero.
    HRESULT Resize(ULONGLONG size)
    {
        if (size > std::numeric_limits<SIZE_T>::max())
            return STG_E_MEDIUMFULL;
        // Capacity belongs to the block, not the stream. Shrinking leaves the block as it is, so
        // growing again within it needs no reallocation.
        const SIZE_T capacity = GlobalSize(m_shared->block);
        if (size > capacity) {
            // A fixed block moves, and its handle with it.
            HGLOBAL resized = GlobalReAlloc(m_shared->block, static_cast<SIZE_T>(size), GMEM_MOVEABLE);
            if (!resized)
                return STG_E_MEDIUMFULL;
            m_shared->block = resized;
        }
        // Bytes between the old and new size may be left over from before a shrink. Cutting "hello
        // world" to 5 and growing to 7 must give two zeros, not " w".
        if (size > m_shared->size) {
            Bytes bytes(m_shared->block);
            if (!bytes.get())
                return STG_E_MEDIUMFULL;
            std::memset(bytes.get() + m_shared->size, 0, static_cast<std::size_t>(size - m_shared->size));
        }
        m_shared->size = size;
        return S_OK;
    }

    std::shared_ptr<SharedBlock> m_shared;
    ULONGLONG m_position;
};

} // namespace

HRESULT CreateStreamOnHGlobal(HGLOBAL block, BOOL deleteOnRelease, LPSTREAM* stream)
{
    if (!stream)
        return E_INVALIDARG;
    *stream = nullptr;
    // Marks a block allocated here, to be freed below if the shared record can't be made; once the
    // record exists, deleteOnRelease alone decides.
    const bool owned = !block;
    if (owned) {
        block = GlobalAlloc(GMEM_MOVEABLE, 0);
        if (!block)
            return E_OUTOFMEMORY;
    }
    std::shared_ptr<SharedBlock> shared;
    try {
        shared = std::make_shared<SharedBlock>(block, deleteOnRelease != FALSE, GlobalSize(block));
    } catch (const std::bad_alloc&) {
        if (owned)
            GlobalFree(block);
        return E_OUTOFMEMORY;
    }
    return Com::CreateInstance<MemoryStream>(stream, std::move(shared));
}

HRESULT GetHGlobalFromStream(IStream* stream, HGLOBAL* block)
{
    if (!block)
        return E_INVALIDARG;
    *block = nullptr;
    if (!stream)
        return E_INVALIDARG;
    // QueryInterface adds a reference on success, dropped once the handle is read. The handle
    // passes no ownership to the caller: the stream may still replace or free it.
    IGlobalMemoryStream* own = nullptr;
    if (FAILED(stream->QueryInterface(Com::IidOf<IGlobalMemoryStream>(), reinterpret_cast<void**>(&own))) || !own)
        return E_INVALIDARG;
    *block = own->Block();
    own->Release();
    return S_OK;
}
