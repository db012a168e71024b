// Picture buffers: planes whose rows are padded to a pitch, offered through
// IMF2DBuffer2 beside the contiguous IMFMediaBuffer view.

#include "platform/com/object.h"
#include "platform/mf/mfapi.h"
#include "platform/mf/video_formats.h"

#include <log4cxx/logger.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <mutex>
#include <vector>

namespace MediaFoundation {

namespace {

log4cxx::LoggerPtr Buffer2dLog()
{
    static const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("MediaFoundation.Buffer2D");
    return logger;
}

// Used twice: as the multiple for the first plane's pitch and as the address alignment of the
// allocation. It is even, so pitch / 2 for half-width planes is exact.
constexpr UINT64 kPitchAlignment = 16;

// One plane: rowBytes of picture a row, rows rows, pitch bytes apart in memory.
struct Plane {
    // 64-bit so that products of 32-bit sizes are not cut off before MFCreate2DMediaBuffer checks
    // the total.
    UINT64 rowBytes;
    UINT64 rows;
    UINT64 pitch;
};

bool ThreePlanes(REFGUID subtype)
{
    return IsEqualGUID(subtype, MFVideoFormat_I420) || IsEqualGUID(subtype, MFVideoFormat_IYUV) ||
           IsEqualGUID(subtype, MFVideoFormat_YV12);
}

// The planes of a width x height picture; the first plane's pitch is its
// stride padded to kPitchAlignment, chroma planes of half width get half of it.
std::vector<Plane> PlanesOf(const VideoFormatInfo& format, UINT64 stride, UINT64 height)
{
    // Rounds up to the next multiple of 16: a stride of 20 gives 35 / 16 = 2, so 32, while 32
    // stays 32.
    const UINT64 pitch = (stride + kPitchAlignment - 1) / kPitchAlignment * kPitchAlignment;
    std::vector<Plane> planes{{stride, height, pitch}};
    // Rounded up so that the last row of an odd height keeps its chroma: 3 rows get 2, 1 row gets
    // 1.
    const UINT64 halfRows = (height + 1) / 2;
    switch (format.layout) {
    case VideoFormatInfo::Packed:
        break;
    case VideoFormatInfo::Planar420:
        // The three-plane subtypes have two chroma planes of half width: stride 6 and pitch 16
        // give rows of 3 bytes, 8 apart. Other subtypes of this layout get one chroma plane with
        // full-width rows at the first plane's pitch.
        if (ThreePlanes(format.subtype)) {
            planes.push_back({(stride + 1) / 2, halfRows, pitch / 2});
            planes.push_back({(stride + 1) / 2, halfRows, pitch / 2});
        } else {
            planes.push_back({stride, halfRows, pitch});
        }
        break;
    case VideoFormatInfo::Planar422:
        planes.push_back({stride, height, pitch});
        break;
    case VideoFormatInfo::Planar410:
        planes.push_back({(stride + 1) / 2, height, pitch / 2});
        break;
    }
    return planes;
}

// Offers one block of picture memory in two forms: in place through the 2D calls, and as packed
// rows through Lock. When no plane has padding the two forms are the same bytes and may be locked
// together. Otherwise Lock hands out m_copy, filled by CopyOut and written back by CopyIn at the
// last Unlock, and the two kinds of lock shut each other out so that neither overwrites the
// other's changes. The object owns the memory it is given.
class Buffer2D : public Com::UnknownImpl, public IMFMediaBuffer, public IMF2DBuffer2 {
public:
    // Takes over memory, which must suit std::free in the destructor. contiguous must be the sum
    // of rowBytes * rows over the planes, since the copy loops move that many bytes whatever is
    // passed.
    Buffer2D(IUnknown* outer, BYTE* memory, DWORD memoryLength, std::vector<Plane> planes, DWORD contiguous,
             bool bottomUp)
        : UnknownImpl(outer),
          m_memory(memory),
          m_memoryLength(memoryLength),
          m_planes(std::move(planes)),
          m_contiguousLength(contiguous),
          m_current(contiguous),
          m_bottomUp(bottomUp)
    {
        // One padded plane is enough to make this false. When it stays true, m_memory itself
        // already is the contiguous form.
        m_contiguous = true;
        for (const Plane& plane : m_planes)
            m_contiguous = m_contiguous && plane.pitch == plane.rowBytes;
    }
    ~Buffer2D() override { std::free(m_memory); }

    // ---- IMFMediaBuffer: the contiguous form ----

    HRESULT STDMETHODCALLTYPE Lock(BYTE** buffer, DWORD* maxLength, DWORD* currentLength) override
    {
        if (!buffer)
            return E_POINTER;
        *buffer = nullptr;
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_contiguous) {
            // A copy taken now would miss what the holder of the picture lock still writes, and
            // Unlock would put the old bytes back over it.
            if (m_locks2D > 0) {
                LOG4CXX_WARN(Buffer2dLog(), "Lock(): the buffer is locked as a picture; Unlock2D first");
                return MF_E_INVALIDREQUEST;
            }
            // Only the first lock fills the copy; a nested one gets the same pointer, so bytes
            // already written there are not lost.
            if (m_locks == 0) {
                try {
                    // The resize comes before the count goes up, so running out of memory leaves
                    // the buffer unlocked, and the exception does not cross the COM call.
                    m_copy.resize(m_contiguousLength);
                } catch (const std::bad_alloc&) {
                    return E_OUTOFMEMORY;
                }
                CopyOut(m_copy.data());
            }
        }
        ++m_locks;
        *buffer = m_contiguous ? m_memory : m_copy.data();
        if (maxLength)
            *maxLength = m_contiguousLength;
        if (currentLength)
            *currentLength = m_current;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Unlock() override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_locks == 0)
            return MF_E_INVALIDREQUEST;
        // The copy is written back on the last unlock, even if the holder only read. The swap with
        // an empty vector releases the storage, which clear() would keep.
        if (--m_locks == 0 && !m_contiguous) {
            CopyIn(m_copy.data());
            std::vector<BYTE>().swap(m_copy);
        }
        return S_OK;
    }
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
        if (length > m_contiguousLength)
            return E_INVALIDARG;
        std::lock_guard<std::mutex> guard(m_lock);
        // Only the reported length changes; the copies still move the full m_contiguousLength.
        m_current = length;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetMaxLength(DWORD* length) override
    {
        if (!length)
            return E_POINTER;
        *length = m_contiguousLength;
        return S_OK;
    }

    // ---- IMF2DBuffer2: the picture in place ----

    HRESULT STDMETHODCALLTYPE Lock2D(BYTE** scanline0, LONG* pitch) override
    {
        return Lock2DSize(MF2DBuffer_LockFlags_ReadWrite, scanline0, pitch, nullptr, nullptr);
    }
    HRESULT STDMETHODCALLTYPE Lock2DSize(MF2DBuffer_LockFlags flags, BYTE** scanline0, LONG* pitch,
                                         BYTE** bufferStart, DWORD* bufferLength) override
    {
        if (!scanline0 || !pitch)
            return E_POINTER;
        // At least one lock type bit must be set and no bit outside the mask. The type is not used
        // further: a read lock and a write lock get the same access and add to the same count.
        if ((flags & ~MF2DBuffer_LockFlags_LockTypeMask) != 0 || (flags & MF2DBuffer_LockFlags_LockTypeMask) == 0)
            return E_INVALIDARG;
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_contiguous && m_locks > 0) {
            LOG4CXX_WARN(Buffer2dLog(), "Lock2DSize(): the buffer is locked in its contiguous form; Unlock first");
            return MF_E_INVALIDREQUEST;
        }
        ++m_locks2D;
        Scanline0(scanline0, pitch);
        if (bufferStart)
            *bufferStart = m_memory;
        if (bufferLength)
            *bufferLength = m_memoryLength;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Unlock2D() override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_locks2D == 0)
            return MF_E_INVALIDREQUEST;
        --m_locks2D;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetScanline0AndPitch(BYTE** scanline0, LONG* pitch) override
    {
        if (!scanline0 || !pitch)
            return E_POINTER;
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_locks2D == 0)
            return MF_E_INVALIDREQUEST; // the address holds only while locked
        Scanline0(scanline0, pitch);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE IsContiguousFormat(BOOL* contiguous) override
    {
        if (!contiguous)
            return E_POINTER;
        *contiguous = m_contiguous ? TRUE : FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetContiguousLength(DWORD* length) override
    {
        if (!length)
            return E_POINTER;
        *length = m_contiguousLength;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ContiguousCopyTo(BYTE* target, DWORD targetLength) override
    {
        if (!target)
            return E_POINTER;
        if (targetLength < m_contiguousLength)
            return MF_E_BUFFERTOOSMALL;
        std::lock_guard<std::mutex> guard(m_lock);
        CopyOut(target);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ContiguousCopyFrom(const BYTE* source, DWORD sourceLength) override
    {
        if (!source)
            return E_POINTER;
        if (sourceLength < m_contiguousLength)
            return E_INVALIDARG;
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_contiguous && m_locks > 0)
            return MF_E_INVALIDREQUEST; // the copy handed out would overwrite it at Unlock
        CopyIn(source);
        m_current = m_contiguousLength;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Copy2DTo(IMF2DBuffer2* target) override
    {
        if (!target)
            return E_POINTER;
        if (target == static_cast<IMF2DBuffer2*>(this))
            return S_OK;
        DWORD targetLength = 0;
        HRESULT hr = target->GetContiguousLength(&targetLength);
        if (FAILED(hr))
            return hr;
        if (targetLength != m_contiguousLength)
            return E_INVALIDARG; // another picture size or format
        // Goes through a temporary so that this buffer's lock is released before the target takes
        // its own; two such buffers copying to each other at once do not wait on each other.
        std::vector<BYTE> bytes(m_contiguousLength);
        if (FAILED(hr = ContiguousCopyTo(bytes.data(), m_contiguousLength)))
            return hr;
        return target->ContiguousCopyFrom(bytes.data(), m_contiguousLength);
    }

protected:
    void* FindInterface(REFIID iid) override
    {
        static constexpr Com::InterfaceEntry table[] = {COM_INTERFACE_ENTRY(Buffer2D, IMFMediaBuffer),
                                                        COM_INTERFACE_ENTRY(Buffer2D, IMF2DBuffer),
                                                        COM_INTERFACE_ENTRY(Buffer2D, IMF2DBuffer2), {}};
        return Com::FindInTable(this, table, iid);
    }

private:
    // Under the lock. A bottom-up picture starts at the first plane's last row.
    void Scanline0(BYTE** scanline0, LONG* pitch) const
    {
        // With pitch 32 and 3 rows a bottom-up picture starts at m_memory + 64 with pitch -32.
        // There must be at least one row, or rows - 1 wraps; MFCreate2DMediaBuffer refuses height
        // 0. The negation goes through INT64 because the stored pitch is unsigned.
        const Plane& first = m_planes.front();
        *scanline0 = m_bottomUp ? m_memory + first.pitch * (first.rows - 1) : m_memory;
        *pitch = static_cast<LONG>(m_bottomUp ? -static_cast<INT64>(first.pitch) : static_cast<INT64>(first.pitch));
    }

    // Under the lock: the planes to contiguous bytes and back, rows in memory order.
    void CopyOut(BYTE* target) const
    {
        // The source advances by the pitch and the target by the picture bytes: three RGB24 rows
        // of 20 bytes at pitch 32 shrink from 96 bytes to 60.
        const BYTE* from = m_memory;
        for (const Plane& plane : m_planes)
            for (UINT64 row = 0; row < plane.rows; ++row, from += plane.pitch, target += plane.rowBytes)
                std::memcpy(target, from, plane.rowBytes);
    }
    void CopyIn(const BYTE* source)
    {
        BYTE* to = m_memory;
        for (const Plane& plane : m_planes)
            for (UINT64 row = 0; row < plane.rows; ++row, to += plane.pitch, source += plane.rowBytes)
                std::memcpy(to, source, plane.rowBytes);
    }

    // Guards m_current, both lock counts, m_copy, and the copies to and from m_memory. The other
    // fields do not change after construction, so some methods read them without it.
    std::mutex m_lock;
    BYTE* const m_memory;
    const DWORD m_memoryLength;
    const std::vector<Plane> m_planes;
    const DWORD m_contiguousLength;
    DWORD m_current;
    const bool m_bottomUp;
    bool m_contiguous;
    unsigned m_locks = 0;   // contiguous locks
    unsigned m_locks2D = 0; // picture locks
    std::vector<BYTE> m_copy; // the contiguous form while locked, when rows are padded
};

} // namespace
} // namespace MediaFoundation

using namespace MediaFoundation;

HRESULT MFCreate2DMediaBuffer(DWORD width, DWORD height, DWORD format, BOOL bottomUp, IMFMediaBuffer** buffer)
{
    if (!buffer)
        return E_POINTER;
    *buffer = nullptr;
    const VideoFormatInfo* info = FindVideoFormatByCode(format);
    if (!info) {
        LOG4CXX_WARN(Buffer2dLog(), "MFCreate2DMediaBuffer(): format code 0x" << std::hex << format << " is not a picture");
        return MF_E_INVALIDMEDIATYPE;
    }
    const std::optional<LONG> stride = FormatStride(*info, width);
    if (width == 0 || height == 0 || !stride)
        return E_INVALIDARG;
    const std::vector<Plane> planes = PlanesOf(*info, static_cast<UINT64>(*stride), height);
    UINT64 memoryLength = 0, contiguous = 0;
    for (const Plane& plane : planes) {
        memoryLength += plane.pitch * plane.rows;
        contiguous += plane.rowBytes * plane.rows;
    }
    // Both totals are passed on as DWORD. rowBytes never exceeds pitch in a plane, so contiguous
    // fits whenever memoryLength does.
    if (memoryLength > 0xFFFFFFFFu)
        return E_INVALIDARG;
    // aligned_alloc wants a size that is a multiple of the alignment; a half-pitch plane can leave
    // a total that is only a multiple of 8, such as 24, which becomes 32.
    void* memory = std::aligned_alloc(kPitchAlignment, (memoryLength + kPitchAlignment - 1) / kPitchAlignment *
                                                           kPitchAlignment);
    if (!memory)
        return E_OUTOFMEMORY;
    std::memset(memory, 0, memoryLength);
    // bottomUp counts only for formats marked rgb; others are stored top-down whatever the caller
    // asks.
    const HRESULT hr = Com::CreateInstance<Buffer2D>(buffer, static_cast<BYTE*>(memory),
                                                     static_cast<DWORD>(memoryLength), planes,
                                                     static_cast<DWORD>(contiguous), bottomUp && info->rgb);
    if (hr == E_OUTOFMEMORY) // the object was never made, so it does not own memory
        std::free(memory);
    return hr;
}
