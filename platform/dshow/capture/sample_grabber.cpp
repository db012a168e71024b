// The sample grabber: an in-place filter that passes samples on, keeps a
// copy of the last one on request and calls the application's callback on
// the streaming thread before delivery.

#include "platform/dshow/capture/capture_internal.h"

#include "platform/dshow/transform.h"

#include <log4cxx/logger.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace DShow::Capture {
namespace {

// Samples pass through Transform, which first copies the data if buffering is on, then runs the
// application's callback, and then lets the base class deliver the same sample. Application
// threads meanwhile change the wanted type, the buffer and the callback, each guarded by its own
// lock. Pause opens the gate for callbacks; Stop closes it and waits for running ones before the
// base class stops. No grabber lock is held while the callback runs, so it may call back into the
// grabber.
log4cxx::LoggerPtr SampleGrabberLog() { return log4cxx::Logger::getLogger("DShow.Capture.SampleGrabber"); }

class SampleGrabber final : public CTransInPlaceFilter, public ISampleGrabber {
public:
    // The final false tells the base class that this filter does not modify the data.
    SampleGrabber(LPUNKNOWN outer, HRESULT* hr)
        : CTransInPlaceFilter(L"SampleGrabber", outer, CLSID_SampleGrabber, hr, false)
    {
    }
    ~SampleGrabber() override
    {
        if (m_callback)
            m_callback->Release();
    }

    static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* hr) { return new (std::nothrow) SampleGrabber(outer, hr); }

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override
    {
        if (IsEqualIID(iid, IID_ISampleGrabber))
            return GetInterface(static_cast<ISampleGrabber*>(this), object);
        return CTransInPlaceFilter::NonDelegatingQueryInterface(iid, object);
    }

    // --- ISampleGrabber
    STDMETHODIMP SetOneShot(BOOL) override { return Com::NotImplemented("ISampleGrabber::SetOneShot"); }
    STDMETHODIMP GetCurrentSample(IMediaSample**) override
    {
        return Com::NotImplemented("ISampleGrabber::GetCurrentSample");
    }
    STDMETHODIMP SetMediaType(const AM_MEDIA_TYPE* type) override
    {
        CAutoLock lock(&m_csFilter);
        // A field left as GUID_NULL matches anything in CheckInputType, so a null type removes the
        // restriction. An existing connection is not checked again.
        m_wanted.InitMediaType();
        m_wanted.majortype = GUID_NULL;
        if (type) {
            // What is asked: major type, subtype and format type; never the format block.
            m_wanted.majortype = type->majortype;
            m_wanted.subtype = type->subtype;
            m_wanted.formattype = type->formattype;
        }
        return S_OK;
    }
    STDMETHODIMP GetConnectedMediaType(AM_MEDIA_TYPE* type) override
    {
        if (!type)
            return E_POINTER;
        CAutoLock lock(&m_csFilter);
        if (!m_pInput || !m_pInput->IsConnected())
            return VFW_E_NOT_CONNECTED;
        // The copy has its own format block, which the caller has to free.
        return CopyMediaType(type, &m_pInput->CurrentMediaType());
    }
    STDMETHODIMP SetBufferSamples(BOOL buffer) override
    {
        std::lock_guard lock(m_bufferLock);
        m_buffering = buffer != FALSE;
        // Switching buffering off forgets the last sample, so switching it on again reports
        // VFW_E_WRONG_STATE until a new one arrives.
        if (!m_buffering)
            m_haveBuffer = false;
        return S_OK;
    }
    // Meant for two calls: one with a null buffer to learn the size, one with room for the data.
    // The size may change between them while the graph runs.
    STDMETHODIMP GetCurrentBuffer(LONG* size, LONG* buffer) override
    {
        if (!size)
            return E_POINTER;
        std::lock_guard lock(m_bufferLock);
        if (!m_buffering)
            return E_INVALIDARG;
        if (!m_haveBuffer)
            return VFW_E_WRONG_STATE;
        const LONG bytes = static_cast<LONG>(m_buffer.size());
        if (!buffer) {
            *size = bytes;
            return S_OK;
        }
        // On entry size holds the room in bytes. For a 614400-byte sample, 614399 fails with
        // nothing written, while 614408 succeeds and comes back as 614400.
        if (*size < bytes)
            return E_OUTOFMEMORY;
        if (bytes)
            std::memcpy(buffer, m_buffer.data(), m_buffer.size());
        *size = bytes;
        return S_OK;
    }
    STDMETHODIMP SetCallback(ISampleGrabberCB* callback, LONG which) override
    {
        if (which != 0 && which != 1)
            return E_INVALIDARG;
        ISampleGrabberCB* old = nullptr;
        {
            std::unique_lock lock(m_callbackLock);
            // Waiting before the swap means that on return no other thread is still inside the old
            // callback.
            WaitForCallbacks(lock);
            old = m_callback;
            m_callback = callback;
            m_which = which;
            // Taken before the old reference is released, so setting the same callback again
            // cannot bring its count to zero.
            if (callback)
                callback->AddRef();
        }
        // Released outside the lock, because the last release may run application code that calls
        // the grabber, and this mutex is not recursive.
        if (old)
            old->Release();
        return S_OK;
    }

    // --- filter
    STDMETHODIMP Stop() override
    {
        {
            std::unique_lock lock(m_callbackLock);
            // The gate closes first because the wait gives up the lock, and samples arriving then
            // must not start new callbacks.
            m_calling = false;
            WaitForCallbacks(lock);
        }
        return CTransInPlaceFilter::Stop();
    }
    STDMETHODIMP Pause() override
    {
        {
            std::lock_guard lock(m_callbackLock);
            // Opened before the base class starts streaming, so the first sample already reaches
            // the callback.
            m_calling = true;
        }
        return CTransInPlaceFilter::Pause();
    }

    HRESULT CheckInputType(const CMediaType* type) override
    {
        if (!type)
            return E_POINTER;
        if (FAILED(CheckFormatBlock(*type))) {
            LOG4CXX_WARN(SampleGrabberLog(), "CheckInputType(): refusing a type whose format block does not hold");
            return VFW_E_TYPE_NOT_ACCEPTED;
        }
        CAutoLock lock(&m_csFilter);
        auto matches = [](REFGUID wanted, REFGUID given) {
            return IsEqualGUID(wanted, GUID_NULL) || IsEqualGUID(wanted, given);
        };
        if (!matches(m_wanted.majortype, type->majortype) || !matches(m_wanted.subtype, type->subtype) ||
            !matches(m_wanted.formattype, type->formattype))
            return VFW_E_TYPE_NOT_ACCEPTED;
        return S_OK;
    }

    HRESULT Transform(IMediaSample* sample) override
    {
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        // The reported length is held within 0 and the buffer's size, so neither the copy nor the
        // callback is given more bytes than exist.
        const LONG length = std::clamp<LONG>(sample->GetActualDataLength(), 0, sample->GetSize());
        {
            std::lock_guard lock(m_bufferLock);
            // The copy precedes the callback, so GetCurrentBuffer called from inside it returns
            // this very sample.
            if (m_buffering && data) {
                m_buffer.assign(data, data + length);
                m_haveBuffer = true;
            }
        }
        ISampleGrabberCB* callback = nullptr;
        LONG which = 0;
        {
            std::lock_guard lock(m_callbackLock);
            if (!m_calling || !m_callback)
                return S_OK;
            callback = m_callback;
            // Keeps the object alive if the callback replaces itself through SetCallback, which
            // releases the grabber's own reference.
            callback->AddRef();
            which = m_which;
            // Recorded under the same lock as the gate check, so a waiting SetCallback or Stop
            // cannot miss this call.
            m_inCallback.push_back(std::this_thread::get_id());
        }
        REFERENCE_TIME start = 0, stop = 0;
        sample->GetTime(&start, &stop);
        // Times are in 100 ns units, so a start of 333333 becomes about 0.0333 seconds. The start
        // stays zero if GetTime sets nothing.
        const double time = static_cast<double>(start) / UNITS;
        // The callback's result does not change what is delivered.
        if (which == 0)
            callback->SampleCB(time, sample);
        else
            callback->BufferCB(time, data, length);
        // Must come before the thread is taken off the list: once SetCallback stops waiting, its
        // caller may count on this reference being gone.
        callback->Release();
        {
            std::lock_guard lock(m_callbackLock);
            m_inCallback.erase(std::find(m_inCallback.begin(), m_inCallback.end(), std::this_thread::get_id()));
        }
        m_callbackDone.notify_all();
        return S_OK;
    }

private:
    // Waits until no callback runs, except one on this thread (a callback calling back).
    void WaitForCallbacks(std::unique_lock<std::mutex>& lock)
    {
        const std::thread::id self = std::this_thread::get_id();
        // With thread A in a callback, a call from A returns at once, while one from B sleeps
        // until A's entry is erased. Counting A's own entry would make it wait for itself.
        m_callbackDone.wait(lock, [&] {
            return std::all_of(m_inCallback.begin(), m_inCallback.end(), [&](std::thread::id id) { return id == self; });
        });
    }

    CMediaType m_wanted;
    // Guards the buffering flags and the copied bytes, apart from the callback lock, so reading
    // the buffer does not hold up SetCallback or Stop.
    std::mutex m_bufferLock;
    bool m_buffering = false;
    bool m_haveBuffer = false;
    std::vector<BYTE> m_buffer;
    std::mutex m_callbackLock;
    std::condition_variable m_callbackDone;
    ISampleGrabberCB* m_callback = nullptr; // counted
    LONG m_which = 0;
    bool m_calling = false;
    // Thread ids rather than a plain count, because the wait has to tell its own thread's calls
    // from others.
    std::vector<std::thread::id> m_inCallback;
};

} // namespace

CUnknown* CreateSampleGrabber(LPUNKNOWN outer, HRESULT* hr) { return SampleGrabber::CreateInstance(outer, hr); }

} // namespace DShow::Capture
