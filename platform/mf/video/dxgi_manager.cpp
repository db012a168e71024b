// The DXGI device manager, buffers over its textures and the video sample
// allocator.

#include "platform/mf/video/dxgi_manager.h"

#include "platform/com/comptr.h"
#include "platform/com/object.h"
#include "platform/mf/video_formats.h"
#include "platform/win32/module.h"

#include <log4cxx/logger.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <vector>

#ifndef MF_E_DXGI_DEVICE_NOT_INITIALIZED
// Shares a Direct3D 11 device through numbered handles and makes media buffers over textures on
// it, singly or from a pool. The allocator gets its device from a manager, or creates one, and
// hands out samples that each carry one pooled buffer. A buffer counts its own references: when
// the count falls back to one, only the pool still holds it, and Release moves it from the pool's
// out set to the free list. Buffers share ownership of their pool, so samples may outlive the
// allocator. Where both locks are needed, the allocator's is taken before the pool's.
#define MF_E_DXGI_DEVICE_NOT_INITIALIZED static_cast<HRESULT>(0x80041000)
#endif
#ifndef MF_E_DXGI_NEW_VIDEO_DEVICE
#define MF_E_DXGI_NEW_VIDEO_DEVICE static_cast<HRESULT>(0x80041001)
#endif

namespace MediaFoundation {
namespace {

log4cxx::LoggerPtr DxgiManagerLog() { return log4cxx::Logger::getLogger("MediaFoundation.DxgiManager"); }

// Each handle remembers the device generation it was opened under. ResetDevice raises the
// generation, so older handles fail with MF_E_DXGI_NEW_VIDEO_DEVICE until their owner closes them
// and opens new ones.
class DeviceManager : public Com::UnknownImpl, public IMFDXGIDeviceManager {
public:
    DeviceManager(IUnknown* outer, UINT token) : UnknownImpl(outer), m_token(token) {}

    HRESULT STDMETHODCALLTYPE CloseDeviceHandle(HANDLE device) override
    {
        std::lock_guard lock(m_lock);
        // erase returns the number of entries removed, so closing a handle twice gives E_HANDLE
        // the second time. A handle from an older generation can still be closed.
        return m_handles.erase(Key(device)) ? S_OK : E_HANDLE;
    }
    HRESULT STDMETHODCALLTYPE GetVideoService(HANDLE device, REFIID iid, void** service) override
    {
        return LockDevice(device, iid, service, FALSE);
    }
    HRESULT STDMETHODCALLTYPE LockDevice(HANDLE device, REFIID iid, void** object, BOOL) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        std::lock_guard lock(m_lock);
        if (const HRESULT hr = Check(device); FAILED(hr))
            return hr;
        // m_device can't be null here: a handle is only given out once a device is set, and
        // ResetDevice replaces the device but never clears it.
        return m_device->QueryInterface(iid, object);
    }
    HRESULT STDMETHODCALLTYPE OpenDeviceHandle(HANDLE* device) override
    {
        if (!device)
            return E_POINTER;
        std::lock_guard lock(m_lock);
        if (!m_device)
            return MF_E_DXGI_DEVICE_NOT_INITIALIZED;
        // Counts up before use, so the first handle is 1 and a null handle is not found in the
        // map.
        const std::uintptr_t key = ++m_next;
        m_handles[key] = m_generation;
        *device = reinterpret_cast<HANDLE>(key);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ResetDevice(IUnknown* device, UINT token) override
    {
        CComPtr<ID3D11Device> d3d;
        // The token shows that the caller is the one that created this manager. Everything is
        // checked before the lock and before any change, so a refused call leaves the current
        // device and its handles as they were.
        if (!device || token != m_token || FAILED(device->QueryInterface(IID_PPV_ARGS(&d3d)))) {
            LOG4CXX_WARN(DxgiManagerLog(), "ResetDevice(): refused a device or token that is not ours");
            return E_INVALIDARG;
        }
        std::lock_guard lock(m_lock);
        m_device = d3d;
        // Handles opened before this call now differ from m_generation: one opened at generation 1
        // fails Check as soon as this makes it 2.
        ++m_generation;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE TestDevice(HANDLE device) override
    {
        std::lock_guard lock(m_lock);
        return Check(device);
    }
    HRESULT STDMETHODCALLTYPE UnlockDevice(HANDLE device, BOOL) override
    {
        std::lock_guard lock(m_lock);
        return m_handles.count(Key(device)) ? S_OK : E_HANDLE;
    }

protected:
    void* FindInterface(REFIID iid) override
    {
        static constexpr Com::InterfaceEntry table[] = {COM_INTERFACE_ENTRY(DeviceManager, IMFDXGIDeviceManager),
                                                        {}};
        return Com::FindInTable(this, table, iid);
    }

private:
    static std::uintptr_t Key(HANDLE device) { return reinterpret_cast<std::uintptr_t>(device); }
    // Under m_lock.
    HRESULT Check(HANDLE device)
    {
        auto it = m_handles.find(Key(device));
        if (it == m_handles.end())
            return E_HANDLE;
        // An unknown handle and an outdated one get different errors, so a caller can tell a bad
        // handle from one it should close and open again.
        return it->second == m_generation ? S_OK : MF_E_DXGI_NEW_VIDEO_DEVICE;
    }

    const UINT m_token;
    std::mutex m_lock;
    CComPtr<ID3D11Device> m_device;
    std::uint64_t m_generation = 0;
    std::uintptr_t m_next = 0;
    std::map<std::uintptr_t, std::uint64_t> m_handles;   // handle -> device generation
};

// Declared ahead because TextureBuffer keeps a pointer to its pool, while Pool in turn calls
// Release on its buffers; TextureBuffer::Release is therefore defined after both.
struct Pool;

// A media buffer over a texture. It counts its own references so that the
// allocator's pool hears when only the pool still holds it.
class TextureBuffer final : public IMFMediaBuffer, public IMFDXGIBuffer {
public:
    TextureBuffer(CComPtr<ID3D11Texture2D> texture, DWORD length) : m_texture(std::move(texture)), m_max(length)
    {
        // Fetched once and handed out by every Lock, so the pointer relies on m_texture keeping
        // the texture for the buffer's whole life.
        m_memory = m_texture->Memory(nullptr, nullptr);
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        if (!object)
            return E_POINTER;
        // Both bases derive from IUnknown, so IUnknown is always answered through IMFMediaBuffer:
        // COM compares objects by that one pointer.
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, Com::IidOf<IMFMediaBuffer>()))
            *object = static_cast<IMFMediaBuffer*>(this);
        else if (IsEqualIID(iid, Com::IidOf<IMFDXGIBuffer>()))
            *object = static_cast<IMFDXGIBuffer*>(this);
        else {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return m_refs.fetch_add(1) + 1; }
    ULONG STDMETHODCALLTYPE Release() override;

    HRESULT STDMETHODCALLTYPE Lock(BYTE** buffer, DWORD* maxLength, DWORD* currentLength) override
    {
        if (!buffer)
            return E_POINTER;
        *buffer = m_memory;
        if (maxLength)
            *maxLength = m_max;
        if (currentLength)
            *currentLength = m_length.load();
        return S_OK;
    }
    // Lock only hands out a pointer and keeps no state, so there is nothing to undo.
    HRESULT STDMETHODCALLTYPE Unlock() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetCurrentLength(DWORD* length) override
    {
        if (!length)
            return E_POINTER;
        *length = m_length.load();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetCurrentLength(DWORD length) override
    {
        // Keeps the current length from exceeding the length the buffer was made with; a new
        // buffer starts at 0.
        if (length > m_max)
            return E_INVALIDARG;
        m_length = length;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetMaxLength(DWORD* length) override
    {
        if (!length)
            return E_POINTER;
        *length = m_max;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetResource(REFIID iid, void** object) override
    {
        return m_texture->QueryInterface(iid, object);
    }
    HRESULT STDMETHODCALLTYPE GetSubresourceIndex(UINT* index) override
    {
        // The textures are created with one mip level and one array slice, so 0 is the only
        // subresource.
        if (!index)
            return E_POINTER;
        *index = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetUnknown(REFGUID, REFIID, void** object) override
    {
        if (object)
            *object = nullptr;
        return MF_E_NOT_FOUND;
    }
    HRESULT STDMETHODCALLTYPE SetUnknown(REFGUID, IUnknown*) override { return E_NOTIMPL; }

    // The pool the buffer goes back to; it outlives its allocator while
    // samples are out. Reset when the pool lets the buffer go.
    std::shared_ptr<Pool> pool;

private:
    // Private, so a buffer can't be put on the stack or deleted from outside; it ends only through
    // Release.
    ~TextureBuffer() = default;

    // Starts at one, the reference of whoever called new. For a pooled buffer that one stays with
    // the pool.
    std::atomic<ULONG> m_refs{1};
    CComPtr<ID3D11Texture2D> m_texture;
    BYTE* m_memory = nullptr;
    const DWORD m_max;
    std::atomic<DWORD> m_length{0};
};

// Checks the type and makes a buffer big enough for one frame of it. On success the caller owns
// the single reference; on failure *buffer is not written.
HRESULT MakeTextureBuffer(ID3D11Device* device, IMFMediaType* type, TextureBuffer** buffer)
{
    GUID subtype{};
    UINT32 width = 0, height = 0;
    if (!type || FAILED(type->GetGUID(MF_MT_SUBTYPE, &subtype)) ||
        FAILED(MFGetAttributeSize(type, MF_MT_FRAME_SIZE, &width, &height)))
        return MF_E_INVALIDMEDIATYPE;
    const VideoFormatInfo* info = FindVideoFormat(subtype);
    // The upper limit also keeps the row arithmetic small: width * 4 is at most 32768. A zero
    // width would make it divide by zero.
    if (!info || width == 0 || height == 0 || width > 8192 || height > 8192)
        return MF_E_INVALIDMEDIATYPE;
    const auto size = FormatImageSize(*info, width, height);
    if (!size)
        return MF_E_INVALIDMEDIATYPE;
    // The texture holds the frame's bytes as rows of 4-byte pixels.
    const UINT rows = (*size + width * 4 - 1) / (width * 4);
    // Rows are rounded up. At width 64 a row has 256 bytes, so 4608 bytes take 18 rows and 4609
    // take 19.
    D3D11_TEXTURE2D_DESC desc{width, rows, 1, 1, DXGI_FORMAT_B8G8R8A8_UNORM, 1, 0, 0, 0, 0, 0};
    CComPtr<ID3D11Texture2D> texture;
    if (const HRESULT hr = device->CreateTexture2D(&desc, nullptr, &texture); FAILED(hr))
        return hr;
    try {
        *buffer = new TextureBuffer(texture, *size);
    } catch (...) {
        // An exception must not leave through the COM methods that call this, so it becomes an
        // error code.
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

// The allocator's buffers; those in use are out in samples.
struct Pool {
    std::mutex lock;
    std::vector<TextureBuffer*> free;   // each held once by the pool
    // Buffers handed to AllocateSample's callers. The pool keeps its reference to them, so their
    // count is above one while a sample holds them.
    std::set<TextureBuffer*> out;
    // Counts the buffers made for this pool, free or out. It never goes down, as buffers are
    // reused and not destroyed while the pool is open.
    DWORD created = 0;
    DWORD maximum = 0;
    bool closed = false;

    void Returned(TextureBuffer* buffer)
    {
        std::lock_guard guard(lock);
        // Removal from out succeeds once per trip, so a repeated call can't put the same buffer on
        // the free list twice.
        if (out.erase(buffer)) {
            // Nobody will take buffers from a closed pool, so its own reference is dropped, which
            // destroys the buffer. The caller must keep the pool alive meanwhile, since the
            // buffer's share of it goes too and the lock is still held.
            if (closed)
                buffer->Release();
            else
                free.push_back(buffer);
        }
    }
};

// A buffer out in a sample has two references, the pool's and the sample's. When the sample lets
// go, one is left and Returned takes the buffer back. A buffer from CreateDXGIBuffer has no pool,
// so for it reaching one means nothing and it is deleted at zero.
ULONG TextureBuffer::Release()
{
    const ULONG left = m_refs.fetch_sub(1) - 1;
    if (left == 0) {
        delete this;
    } else if (left == 1) {
        // Held here: Returned may release the buffer, and with it `pool`.
        if (std::shared_ptr<Pool> owner = pool)
            owner->Returned(this);
    }
    // Returns the local value, since the object may be gone by now.
    return left;
}

// Borrows a handle just long enough to get the device; the returned reference stays valid after
// the handle is closed. The result is null if the manager is null or any step fails, which callers
// test for.
CComPtr<ID3D11Device> DeviceOf(IUnknown* manager)
{
    CComPtr<IMFDXGIDeviceManager> dxgi;
    CComPtr<ID3D11Device> device;
    HANDLE handle = nullptr;
    if (manager && SUCCEEDED(manager->QueryInterface(IID_PPV_ARGS(&dxgi))) &&
        SUCCEEDED(dxgi->OpenDeviceHandle(&handle))) {
        dxgi->LockDevice(handle, IID_PPV_ARGS(&device), TRUE);
        dxgi->UnlockDevice(handle, FALSE);
        dxgi->CloseDeviceHandle(handle);
    }
    return device;
}

class SampleAllocator : public Com::UnknownImpl, public IMFVideoSampleAllocatorEx {
public:
    explicit SampleAllocator(IUnknown* outer) : UnknownImpl(outer) {}
    ~SampleAllocator() override { Close(); }

    HRESULT STDMETHODCALLTYPE SetDirectXManager(IUnknown* manager) override
    {
        std::lock_guard lock(m_lock);
        m_device = DeviceOf(manager);
        // A null manager is allowed and clears the device; the next initialization then creates
        // one of its own.
        if (manager && !m_device)
            return E_INVALIDARG;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE UninitializeSampleAllocator() override
    {
        Close();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE InitializeSampleAllocator(DWORD count, IMFMediaType* type) override
    {
        // With the initial count equal to the maximum, all buffers are made up front and the pool
        // can't grow.
        return InitializeSampleAllocatorEx(count, count, nullptr, type);
    }
    HRESULT STDMETHODCALLTYPE InitializeSampleAllocatorEx(DWORD initial, DWORD maximum, IMFAttributes*,
                                                          IMFMediaType* type) override
    {
        if (!type)
            return E_POINTER;
        if (maximum == 0 || initial > maximum)
            return E_INVALIDARG;
        // Must come before the guard, since Close takes m_lock itself and std::mutex isn't
        // recursive. Bad arguments were refused above and leave the old pool in place; later
        // failures find it already closed.
        Close();
        std::lock_guard lock(m_lock);
        if (!m_device) {
            if (FAILED(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0,
                                         D3D11_SDK_VERSION, &m_device, nullptr, nullptr)))
                return E_FAIL;
        }
        // Makes one buffer just to test the type, so a bad one fails here even when initial is 0
        // and not at the first AllocateSample. Passing &probe.p takes over the new buffer's
        // reference without adding another, and it is dropped on return.
        CComPtr<TextureBuffer> probe;
        if (const HRESULT hr = MakeTextureBuffer(m_device, type, &probe.p); FAILED(hr))
            return hr;
        m_type = type;
        m_pool = std::make_shared<Pool>();
        m_pool->maximum = maximum;
        for (DWORD i = 0; i < initial; ++i) {
            TextureBuffer* buffer = nullptr;
            if (const HRESULT hr = MakeTextureBuffer(m_device, type, &buffer); FAILED(hr))
                return hr;
            buffer->pool = m_pool;
            m_pool->free.push_back(buffer);
            ++m_pool->created;
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AllocateSample(IMFSample** sample) override
    {
        if (!sample)
            return E_POINTER;
        *sample = nullptr;
        std::lock_guard lock(m_lock);
        if (!m_pool)
            return MF_E_NOT_INITIALIZED;
        TextureBuffer* buffer = nullptr;
        {
            std::lock_guard guard(m_pool->lock);
            if (!m_pool->free.empty()) {
                // The buffer returned last is reused first.
                buffer = m_pool->free.back();
                m_pool->free.pop_back();
            } else if (m_pool->created < m_pool->maximum) {
                // With an initial count of 2 and a maximum of 4, the first two samples use the
                // ready buffers, the next two each create one, and a fifth gets
                // MF_E_SAMPLEALLOCATOR_EMPTY until a buffer comes back.
                if (const HRESULT hr = MakeTextureBuffer(m_device, m_type, &buffer); FAILED(hr))
                    return hr;
                buffer->pool = m_pool;
                ++m_pool->created;
            } else {
                return MF_E_SAMPLEALLOCATOR_EMPTY;
            }
            // Entered before the sample gets the buffer, because Returned ignores a buffer that
            // isn't in the set.
            m_pool->out.insert(buffer);
        }
        CComPtr<IMFSample> made;
        HRESULT hr = MFCreateSample(&made);
        if (SUCCEEDED(hr))
            hr = made->AddBuffer(static_cast<IMFMediaBuffer*>(buffer));
        // The pool's own reference goes with the sample: its release
        // brings the count back to the pool's one and the buffer home.
        if (SUCCEEDED(hr)) {
            *sample = made.Detach();
            return S_OK;
        }
        // No sample holds the buffer, so no Release will bring its count down to one; it has to be
        // given back by hand.
        m_pool->Returned(buffer);
        return hr;
    }

protected:
    void* FindInterface(REFIID iid) override
    {
        static constexpr Com::InterfaceEntry table[] = {
            COM_INTERFACE_ENTRY(SampleAllocator, IMFVideoSampleAllocatorEx),
            COM_INTERFACE_ENTRY(SampleAllocator, IMFVideoSampleAllocator),
            {}};
        return Com::FindInTable(this, table, iid);
    }

private:
    // Detaches the pool and releases its free buffers. Those still out are released by Returned,
    // which sees closed when their samples end. Emptying the free list matters: its buffers own
    // the pool and the pool holds them, so a pool merely dropped would keep itself alive. Without
    // a pool it does nothing, so it may be called repeatedly.
    void Close()
    {
        std::shared_ptr<Pool> pool;
        {
            std::lock_guard lock(m_lock);
            pool = std::move(m_pool);
        }
        if (!pool)
            return;
        std::vector<TextureBuffer*> free;
        {
            std::lock_guard guard(pool->lock);
            pool->closed = true;
            // Closing and emptying happen in one locked step, so a buffer coming back at the same
            // time is either in this list or released by Returned, but never left in the free
            // list.
            free.swap(pool->free);
        }
        for (TextureBuffer* buffer : free) {
            buffer->pool.reset();
            buffer->Release();
        }
    }

    std::mutex m_lock;
    CComPtr<ID3D11Device> m_device;
    CComPtr<IMFMediaType> m_type;
    std::shared_ptr<Pool> m_pool;
};

// The initializer is run for its side effect, the registration of the two functions during static
// initialization; the value itself is never read.
[[maybe_unused]] const bool kExported = [] {
    Win32::RegisterModuleExports(L"MFPlat.dll",
                                 {{"MFCreateDXGIDeviceManager", reinterpret_cast<void*>(&MFCreateDXGIDeviceManager)},
                                  {"MFCreateVideoSampleAllocatorEx",
                                   reinterpret_cast<void*>(&MFCreateVideoSampleAllocatorEx)}});
    return true;
}();

} // namespace

// Makes a buffer outside any pool: its single reference passes to the caller, and the last Release
// deletes it.
HRESULT CreateDXGIBuffer(IMFDXGIDeviceManager* manager, IMFMediaType* type, IMFMediaBuffer** buffer)
{
    if (!buffer)
        return E_POINTER;
    *buffer = nullptr;
    CComPtr<ID3D11Device> device = DeviceOf(manager);
    if (!device)
        return E_INVALIDARG;
    TextureBuffer* made = nullptr;
    if (const HRESULT hr = MakeTextureBuffer(device, type, &made); FAILED(hr))
        return hr;
    *buffer = made;
    return S_OK;
}

} // namespace MediaFoundation

HRESULT MFCreateDXGIDeviceManager(UINT* token, IMFDXGIDeviceManager** manager)
{
    if (!token || !manager)
        return E_POINTER;
    // The start is random but odd, and steps of two keep it odd even after the counter wraps, so a
    // token is never 0 and successive managers get different ones.
    static std::atomic<UINT> next{[] {
        std::random_device random;
        return static_cast<UINT>(random()) | 1u;
    }()};
    *token = next.fetch_add(2);
    return Com::CreateInstance<MediaFoundation::DeviceManager>(manager, *token);
}

HRESULT MFCreateVideoSampleAllocatorEx(REFIID iid, void** allocator)
{
    return Com::CreateInstance<MediaFoundation::SampleAllocator>(nullptr, iid, allocator);
}
