#include "platform/dshow/async_reader.h"

#include <log4cxx/logger.h>

#include <chrono>
#include <climits>

namespace {

log4cxx::LoggerPtr Logger()
{
    static log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("platform.dshow.AsyncReader");
    return logger;
}

LONGLONG AlignUp(LONGLONG value, LONG alignment) { return (value + alignment - 1) / alignment * alignment; }

} // namespace

// --- CAsyncRequest ---------------------------------------------------------

HRESULT CAsyncRequest::Request(CAsyncStream* stream, LONGLONG position, LONG length, BOOL aligned, BYTE* buffer,
                               LPVOID context, DWORD_PTR user)
{
    m_pStream = stream;
    m_llPos = position;
    m_lLength = length;
    m_bAligned = aligned;
    m_pBuffer = buffer;
    m_pContext = context;
    m_dwUser = user;
    m_hr = VFW_E_TIMEOUT; // not read yet
    m_lActual = 0;
    return S_OK;
}

HRESULT CAsyncRequest::Complete()
{
    // A request cut to nothing at the end is short too.
    const bool pastEnd = m_lLength == 0 && m_llPos >= m_pStream->Size();
    m_pStream->Lock();
    m_hr = m_pStream->SetPointer(m_llPos);
    if (m_hr == S_OK) {
        DWORD read = 0;
        m_hr = m_pStream->Read(m_pBuffer, static_cast<DWORD>(m_lLength), m_bAligned, &read);
        // Never more than asked, whatever the stream says.
        m_lActual = static_cast<LONG>(std::min<DWORD>(read, static_cast<DWORD>(m_lLength)));
        if (m_hr == S_OK && (m_lActual < m_lLength || pastEnd))
            m_hr = S_FALSE;
    }
    m_pStream->Unlock();
    return m_hr;
}

// --- CAsyncIo --------------------------------------------------------------

CAsyncIo::CAsyncIo(CAsyncStream* stream) : m_pStream(stream) {}

CAsyncIo::~CAsyncIo() { AsyncInactive(); }

void CAsyncIo::StartThreadLocked()
{
    if (m_thread.joinable())
        return;
    m_thread = std::jthread([this](std::stop_token stop) { ThreadProc(stop); });
}

HRESULT CAsyncIo::AsyncActive()
{
    std::lock_guard<std::mutex> lock(m_lock);
    StartThreadLocked();
    return S_OK;
}

HRESULT CAsyncIo::AsyncInactive()
{
    std::jthread thread;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        thread = std::move(m_thread);
        m_done.notify_all(); // a waiter restarts the queue for its requests
    }
    if (thread.joinable()) {
        thread.request_stop(); // wakes its wait for work
        thread.join();
    }
    return S_OK;
}

void CAsyncIo::ThreadProc(std::stop_token stop)
{
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        m_workReady.wait(lock, stop, [this] { return !m_listWork.empty(); });
        if (stop.stop_requested())
            return;
        CAsyncRequest request = m_listWork.front();
        m_listWork.pop_front();
        ++m_reading;
        lock.unlock();
        request.Complete();
        lock.lock();
        --m_reading;
        m_listDone.push_back(request);
        m_done.notify_all();
    }
}

HRESULT CAsyncIo::Request(LONGLONG position, LONG length, BOOL aligned, BYTE* buffer, LPVOID context, DWORD_PTR user)
{
    if (position < 0 || length < 0 || (length > 0 && !buffer))
        return E_INVALIDARG;
    if (aligned && (!IsAligned(position) || !IsAligned(length) ||
                    !IsAligned(static_cast<LONGLONG>(reinterpret_cast<uintptr_t>(buffer)))))
        return VFW_E_BADALIGN;
    CAsyncRequest request;
    request.Request(m_pStream, position, length, aligned, buffer, context, user);
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_bFlushing)
        return VFW_E_WRONG_STATE;
    m_listWork.push_back(request);
    StartThreadLocked();
    m_workReady.notify_one();
    return S_OK;
}

HRESULT CAsyncIo::WaitForNext(DWORD milliseconds, LPVOID* context, DWORD_PTR* user, LONG* actual)
{
    if (!context || !user || !actual)
        return E_POINTER;
    *context = nullptr;
    *user = 0;
    *actual = 0;
    std::unique_lock<std::mutex> lock(m_lock);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    const auto answered = [this] {
        return !m_listDone.empty() || (m_bFlushing && m_listWork.empty() && m_reading == 0);
    };
    // Wakes too when the thread was stopped with requests still queued.
    const auto stranded = [this] { return !m_listWork.empty() && !m_thread.joinable(); };
    while (!answered()) {
        if (stranded())
            StartThreadLocked();
        const auto woken = [&] { return answered() || stranded(); };
        if (milliseconds == INFINITE)
            m_done.wait(lock, woken);
        else if (!m_done.wait_until(lock, deadline, woken))
            return VFW_E_TIMEOUT;
    }
    if (m_listDone.empty())
        return VFW_E_WRONG_STATE; // flushing, nothing left to hand back
    const CAsyncRequest request = m_listDone.front();
    m_listDone.pop_front();
    *context = request.GetContext();
    *user = request.GetUser();
    *actual = request.GetActualLength();
    return request.GetHResult();
}

HRESULT CAsyncIo::SyncReadAligned(LONGLONG position, LONG length, BYTE* buffer, LONG* actual, PVOID context)
{
    if (!actual)
        return E_POINTER;
    *actual = 0;
    if (position < 0 || length < 0 || (length > 0 && !buffer))
        return E_INVALIDARG;
    if (!IsAligned(position) || !IsAligned(length) ||
        !IsAligned(static_cast<LONGLONG>(reinterpret_cast<uintptr_t>(buffer))))
        return VFW_E_BADALIGN;
    CAutoLock lock(&m_csReader);
    CAsyncRequest request;
    request.Request(m_pStream, position, length, TRUE, buffer, context, 0);
    const HRESULT hr = request.Complete();
    *actual = request.GetActualLength();
    return hr;
}

HRESULT CAsyncIo::SyncRead(LONGLONG position, LONG length, BYTE* buffer)
{
    if (position < 0 || length < 0 || (length > 0 && !buffer))
        return E_INVALIDARG;
    CAutoLock lock(&m_csReader);
    CAsyncRequest request;
    request.Request(m_pStream, position, length, FALSE, buffer, nullptr, 0);
    return request.Complete();
}

HRESULT CAsyncIo::Length(LONGLONG* total, LONGLONG* available)
{
    if (!total || !available)
        return E_POINTER;
    *total = m_pStream->Size(available);
    return S_OK;
}

HRESULT CAsyncIo::Alignment(LONG* alignment)
{
    if (!alignment)
        return E_POINTER;
    *alignment = Alignment();
    return S_OK;
}

LONG CAsyncIo::Alignment()
{
    // A stream answering 0 or a value that is no power of two reads unaligned.
    const DWORD alignment = m_pStream->Alignment();
    return alignment != 0 && alignment <= 0x40000000 && (alignment & (alignment - 1)) == 0
               ? static_cast<LONG>(alignment)
               : 1;
}

HRESULT CAsyncIo::BeginFlush()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_bFlushing = true;
    while (!m_listWork.empty()) {
        m_listWork.front().Cancel();
        m_listDone.push_back(m_listWork.front());
        m_listWork.pop_front();
    }
    m_done.notify_all();
    return S_OK;
}

HRESULT CAsyncIo::EndFlush()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_bFlushing = false;
    return S_OK;
}

// --- CAsyncOutputPin -------------------------------------------------------

CAsyncOutputPin::CAsyncOutputPin(HRESULT* hr, CAsyncReader* reader, CAsyncIo* io, CCritSec* lock)
    : CBasePin(L"Async output pin", reader, lock, hr, L"Output", PINDIR_OUTPUT), m_pReader(reader), m_pIo(io)
{
}

STDMETHODIMP CAsyncOutputPin::NonDelegatingQueryInterface(REFIID iid, void** object)
{
    if (IsEqualIID(iid, IID_IAsyncReader)) {
        m_bQueriedForAsyncReader = TRUE;
        return GetInterface(static_cast<IAsyncReader*>(this), object);
    }
    return CBasePin::NonDelegatingQueryInterface(iid, object);
}

HRESULT CAsyncOutputPin::CheckConnect(IPin* pin)
{
    m_bQueriedForAsyncReader = FALSE;
    return CBasePin::CheckConnect(pin);
}

HRESULT CAsyncOutputPin::CompleteConnect(IPin* receivePin)
{
    if (!m_bQueriedForAsyncReader) {
        LOG4CXX_WARN(Logger(), "CompleteConnect(): the input pin never asked for IAsyncReader");
        return VFW_E_NO_TRANSPORT;
    }
    return CBasePin::CompleteConnect(receivePin);
}

HRESULT CAsyncOutputPin::BreakConnect()
{
    m_bQueriedForAsyncReader = FALSE;
    return CBasePin::BreakConnect();
}

HRESULT CAsyncOutputPin::GetMediaType(int position, CMediaType* type)
{
    if (position < 0)
        return E_INVALIDARG;
    if (position > 0)
        return VFW_S_NO_MORE_ITEMS;
    if (!type)
        return E_POINTER;
    return type->Set(*m_pReader->LoadType());
}

HRESULT CAsyncOutputPin::CheckMediaType(const CMediaType* type)
{
    const CMediaType* loaded = m_pReader->LoadType();
    return IsEqualGUID(type->majortype, loaded->majortype) && IsEqualGUID(type->subtype, loaded->subtype)
               ? S_OK
               : S_FALSE;
}

HRESULT CAsyncOutputPin::Accept(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* properties, IMemAllocator** actual)
{
    ALLOCATOR_PROPERTIES got{};
    const HRESULT hr = allocator->SetProperties(properties, &got);
    if (FAILED(hr))
        return hr;
    if (got.cbAlign <= 0 || got.cbAlign % m_pIo->Alignment() != 0 || got.cbPrefix % m_pIo->Alignment() != 0)
        return VFW_E_BADALIGN;
    allocator->AddRef();
    *actual = allocator;
    return S_OK;
}

STDMETHODIMP CAsyncOutputPin::RequestAllocator(IMemAllocator* preferred, ALLOCATOR_PROPERTIES* properties,
                                               IMemAllocator** actual)
{
    if (!properties || !actual)
        return E_POINTER;
    *actual = nullptr;
    // Buffers must start where an aligned read may write.
    ALLOCATOR_PROPERTIES wanted = *properties;
    wanted.cbAlign = std::max<LONG>(wanted.cbAlign, m_pIo->Alignment());
    if (preferred && SUCCEEDED(Accept(preferred, &wanted, actual)))
        return S_OK;
    IMemAllocator* own = nullptr;
    HRESULT hr = CreateMemoryAllocator(&own);
    if (FAILED(hr))
        return hr;
    hr = Accept(own, &wanted, actual);
    own->Release();
    return hr;
}

HRESULT CAsyncOutputPin::SampleRange(IMediaSample* sample, LONGLONG* position, LONG* length, BYTE** buffer)
{
    REFERENCE_TIME start = 0, stop = 0;
    HRESULT hr = sample->GetTime(&start, &stop);
    if (FAILED(hr))
        return hr;
    if (start < 0 || stop < start)
        return E_INVALIDARG;
    LONGLONG first = start / UNITS;
    LONGLONG bytes = stop / UNITS - first;
    if (bytes > LONG_MAX)
        return E_INVALIDARG;
    if (!m_pIo->IsAligned(first) || !m_pIo->IsAligned(bytes))
        return VFW_E_BADALIGN;

    LONGLONG total = 0, available = 0;
    hr = m_pIo->Length(&total, &available);
    if (FAILED(hr))
        return hr;
    // The last aligned read may reach past the end up to the next boundary.
    const LONGLONG end = AlignUp(total, m_pIo->Alignment());
    if (first + bytes > end) {
        bytes = std::max<LONGLONG>(0, end - first);
        REFERENCE_TIME cutStop = (first + bytes) * UNITS;
        REFERENCE_TIME cutStart = std::min(start, cutStop);
        sample->SetTime(&cutStart, &cutStop);
    }
    if (bytes > sample->GetSize()) {
        LOG4CXX_WARN(Logger(), "SampleRange(): a request of " << bytes << " bytes for a buffer of "
                                                             << sample->GetSize());
        return VFW_E_BUFFER_OVERFLOW;
    }
    hr = sample->GetPointer(buffer);
    if (FAILED(hr))
        return hr;
    *position = first;
    *length = static_cast<LONG>(bytes);
    return S_OK;
}

STDMETHODIMP CAsyncOutputPin::Request(IMediaSample* sample, DWORD_PTR user)
{
    if (!sample)
        return E_POINTER;
    LONGLONG position = 0;
    LONG length = 0;
    BYTE* buffer = nullptr;
    const HRESULT hr = SampleRange(sample, &position, &length, &buffer);
    if (FAILED(hr))
        return hr;
    return m_pIo->Request(position, length, TRUE, buffer, sample, user);
}

STDMETHODIMP CAsyncOutputPin::WaitForNext(DWORD milliseconds, IMediaSample** sample, DWORD_PTR* user)
{
    if (!sample || !user)
        return E_POINTER;
    LPVOID context = nullptr;
    LONG actual = 0;
    const HRESULT hr = m_pIo->WaitForNext(milliseconds, &context, user, &actual);
    *sample = static_cast<IMediaSample*>(context);
    if (*sample)
        (*sample)->SetActualDataLength(actual);
    return hr;
}

STDMETHODIMP CAsyncOutputPin::SyncReadAligned(IMediaSample* sample)
{
    if (!sample)
        return E_POINTER;
    LONGLONG position = 0;
    LONG length = 0;
    BYTE* buffer = nullptr;
    HRESULT hr = SampleRange(sample, &position, &length, &buffer);
    if (FAILED(hr))
        return hr;
    LONG actual = 0;
    hr = m_pIo->SyncReadAligned(position, length, buffer, &actual, sample);
    sample->SetActualDataLength(actual);
    return hr;
}

STDMETHODIMP CAsyncOutputPin::SyncRead(LONGLONG position, LONG length, BYTE* buffer)
{
    return m_pIo->SyncRead(position, length, buffer);
}

STDMETHODIMP CAsyncOutputPin::Length(LONGLONG* total, LONGLONG* available) { return m_pIo->Length(total, available); }
STDMETHODIMP CAsyncOutputPin::BeginFlush() { return m_pIo->BeginFlush(); }
STDMETHODIMP CAsyncOutputPin::EndFlush() { return m_pIo->EndFlush(); }

// --- CAsyncReader ----------------------------------------------------------

CAsyncReader::CAsyncReader(LPCWSTR name, LPUNKNOWN outer, CAsyncStream* stream, HRESULT* hr, REFCLSID clsid)
    : CBaseFilter(name, outer, &m_csFilter, clsid, hr), m_Io(stream), m_OutputPin(hr, this, &m_Io, &m_csFilter)
{
}

CAsyncReader::~CAsyncReader() { m_Io.AsyncInactive(); }

int CAsyncReader::GetPinCount() { return IsEqualGUID(m_mt.majortype, GUID_NULL) ? 0 : 1; }

CBasePin* CAsyncReader::GetPin(int index) { return index == 0 && GetPinCount() == 1 ? &m_OutputPin : nullptr; }

STDMETHODIMP CAsyncReader::Stop()
{
    const HRESULT hr = CBaseFilter::Stop();
    m_Io.AsyncInactive();
    return hr;
}
