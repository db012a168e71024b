/*
 * Turns sample times into byte ranges and serves them from one stream, through a queue or directly
 * on the caller's thread. The pin checks a sample's range and passes it to CAsyncIo, where it
 * waits in m_listWork, is read with m_lock released while its order stands in m_reading, and then
 * goes to m_listDone, unless the waiter read it itself and returns it at once. m_lock guards these
 * lists, and the order numbers keep completed reads in request order. Synchronous reads bypass the
 * queue and meet the queued ones only at the stream's own lock.
 */
#include "platform/dshow/async_reader.h"

#include <log4cxx/logger.h>

#include <algorithm>
#include <climits>

namespace {

log4cxx::LoggerPtr AsyncReaderLog()
{
    static log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("platform.dshow.AsyncReader");
    return logger;
}

// How long a caller must be away between waits for the thread to read ahead
// for it: several times what waking the thread costs.
constexpr auto kReadAheadAfter = std::chrono::microseconds(20);

// For a value of 0 or more and a positive alignment: 1000 at 512 gives 1511 / 512 * 512 = 1024,
// and 1024 stays 1024.
LONGLONG AlignUp(LONGLONG value, LONG alignment) { return (value + alignment - 1) / alignment * alignment; }

} // namespace

// --- CAsyncRequest ---------------------------------------------------------

HRESULT CAsyncRequest::Request(CAsyncStream* stream, LONGLONG position, LONG length, BOOL aligned, BYTE* buffer,
                               LPVOID context, DWORD_PTR user)
{
    // Only records the read. The buffer pointer is kept as given, so the memory must stay valid
    // until Complete() has run.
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
    // The stream has one pointer for all its readers, so seek and read share one hold of its lock;
    // otherwise another thread could move the pointer in between.
    m_pStream->Lock();
    m_hr = m_pStream->SetPointer(m_llPos);
    if (m_hr == S_OK) {
        DWORD read = 0;
        m_hr = m_pStream->Read(m_pBuffer, static_cast<DWORD>(m_lLength), m_bAligned, &read);
        // Never more than asked, whatever the stream says.
        m_lActual = static_cast<LONG>(std::min<DWORD>(read, static_cast<DWORD>(m_lLength)));
        // Asked for 512 bytes and given 200, the request ends with S_FALSE and an actual length of
        // 200. An empty request before the end stays S_OK, and a stream error is kept as it is.
        if (m_hr == S_OK && (m_lActual < m_lLength || pastEnd))
            m_hr = S_FALSE;
    }
    m_pStream->Unlock();
    return m_hr;
}

// --- CAsyncIo --------------------------------------------------------------

CAsyncIo::CAsyncIo(CAsyncStream* stream) : m_pStream(stream) {}

// The thread works on this object's members, so it is joined while they all still exist.
CAsyncIo::~CAsyncIo() { AsyncInactive(); }

void CAsyncIo::StartThreadLocked()
{
    // AsyncInactive() moves the handle out, so a successor can start here while the old thread is
    // still finishing its read.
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
    // The join happens outside m_lock, because the thread needs that lock to file its read and
    // leave; joining under it would deadlock.
    std::jthread thread;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        thread = std::move(m_thread);
        ChangedLocked(); // a waiter reads its requests itself or restarts the queue
    }
    if (thread.joinable()) {
        thread.request_stop(); // wakes its wait for work
        thread.join();
    }
    return S_OK;
}

void CAsyncIo::WakeThreadLocked()
{
    // A busy thread finds the work when its read is done. All are woken: one
    // being stopped leaves the work to its successor.
    if (m_idleThreads > 0 && m_bReadAhead && !m_listWork.empty())
        m_workReady.notify_all();
}

void CAsyncIo::ChangedLocked()
{
    // Counted even when nobody sleeps, since SpinForChange() watches the number without the lock.
    // Only inequality matters, so wrapping around does no harm.
    m_changes.fetch_add(1, std::memory_order_release);
    if (m_sleepingWaiters > 0)
        m_done.notify_all();
}

CAsyncIo::Entry CAsyncIo::ReadOldestLocked(std::unique_lock<std::mutex>& lock)
{
    // Needs a non-empty queue and m_lock held through lock. The entry is copied out because other
    // threads may change the deque during the read.
    Entry entry = m_listWork.front();
    m_listWork.pop_front();
    // Noted before the lock is released, so that NextDoneLocked() holds back newer requests that
    // finish first.
    m_reading.push_back(entry.order);
    lock.unlock();
    entry.request.Complete();
    lock.lock();
    // Other reads may have come or gone meanwhile, so the position is looked up again; order
    // numbers are unique.
    m_reading.erase(std::find(m_reading.begin(), m_reading.end(), entry.order));
    return entry;
}

void CAsyncIo::AddDoneLocked(Entry entry)
{
    // Searches from the back for the last older entry and inserts behind it: with 3, 5 and 8 done,
    // 6 lands between 5 and 8. If none is older, base() of rend() is begin() and the entry goes
    // first.
    const auto later = std::find_if(m_listDone.rbegin(), m_listDone.rend(),
                                    [&](const Entry& done) { return done.order < entry.order; });
    m_listDone.insert(later.base(), entry);
}

std::deque<CAsyncIo::Entry>::iterator CAsyncIo::NextDoneLocked()
{
    // With 4 and 6 being read, 3 may be handed back but 5 must wait for 4. With no read under way
    // the limit is the largest value, which holds nothing back. Queued requests need no check, as
    // they are taken oldest first.
    const ULONGLONG oldestRead =
        m_reading.empty() ? ~0ull : *std::min_element(m_reading.begin(), m_reading.end());
    return std::find_if(m_listDone.begin(), m_listDone.end(),
                        [&](const Entry& done) { return done.cancelled || done.order < oldestRead; });
}

void CAsyncIo::ThreadProc(std::stop_token stop)
{
    std::unique_lock<std::mutex> lock(m_lock);
    const auto work = [this] { return !m_listWork.empty() && m_bReadAhead; };
    for (;;) {
        if (!work()) {
            ++m_idleThreads;
            // Returns on a stop request too, even with no work, so the stop test has to come
            // before the queue is touched.
            m_workReady.wait(lock, stop, work);
            --m_idleThreads;
        }
        // A stopped thread leaves although work may be queued; those requests stay for a waiter or
        // the next thread.
        if (stop.stop_requested())
            return;
        AddDoneLocked(ReadOldestLocked(lock));
        ChangedLocked();
    }
}

HRESULT CAsyncIo::Request(LONGLONG position, LONG length, BOOL aligned, BYTE* buffer, LPVOID context, DWORD_PTR user)
{
    if (position < 0 || length < 0 || (length > 0 && !buffer))
        return E_INVALIDARG;
    if (aligned && (!IsAligned(position) || !IsAligned(length) ||
                    !IsAligned(static_cast<LONGLONG>(reinterpret_cast<uintptr_t>(buffer)))))
        return VFW_E_BADALIGN;
    Entry entry;
    entry.request.Request(m_pStream, position, length, aligned, buffer, context, user);
    std::lock_guard<std::mutex> lock(m_lock);
    // Tested under the same lock as the push, so nothing can enter the queue between BeginFlush()
    // emptying it and EndFlush().
    if (m_bFlushing)
        return VFW_E_WRONG_STATE;
    // Numbered under the lock that covers the push, so that order numbers rise along the queue.
    entry.order = m_nextOrder++;
    m_listWork.push_back(entry);
    StartThreadLocked();
    WakeThreadLocked();
    return S_OK;
}

void CAsyncIo::SpinForChange(std::unique_lock<std::mutex>& lock, std::chrono::steady_clock::time_point deadline)
{
    // About what reading a few hundred KiB from the page cache takes; a
    // longer read is worth the sleep.
    constexpr auto kSpin = std::chrono::microseconds(50);
    // Taken while the lock is still held: a change made right after the unlock already differs
    // from it.
    const unsigned seen = m_changes.load(std::memory_order_relaxed);
    lock.unlock();
    const auto until = std::min(deadline, std::chrono::steady_clock::now() + kSpin);
    const auto changed = [&] {
        // Polls the counter 64 times for each look at the clock. The caller isn't told whether a
        // change came and must check the lists again.
        for (int i = 0; i < 64; ++i) {
            if (m_changes.load(std::memory_order_acquire) != seen)
                return true;
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
        return false;
    };
    while (!changed() && std::chrono::steady_clock::now() < until) {
    }
    lock.lock();
}

HRESULT CAsyncIo::WaitForNext(DWORD milliseconds, LPVOID* context, DWORD_PTR* user, LONG* actual)
{
    if (!context || !user || !actual)
        return E_POINTER;
    *context = nullptr;
    *user = 0;
    *actual = 0;
    const auto entered = std::chrono::steady_clock::now();
    // INFINITE needs its own case: taken as milliseconds it would be a deadline about 49.7 days
    // away.
    const auto deadline = milliseconds == INFINITE ? std::chrono::steady_clock::time_point::max()
                                                   : entered + std::chrono::milliseconds(milliseconds);
    std::unique_lock<std::mutex> lock(m_lock);
    // Reading ahead pays when the caller spends a while between its waits; a
    // caller back at once would only wait for the thread, or meet it at the
    // stream's lock. A poll never reads, so it leaves the reading to the thread.
    if (milliseconds == 0)
        m_longAbsences = kLongAbsences;
    else if (entered - m_lastLeft > kReadAheadAfter)
        m_longAbsences = std::min(m_longAbsences + 1, kLongAbsences);
    else
        m_longAbsences = 0;
    // One quick return resets the count to 0, after which two long absences leave reading ahead
    // off and the third turns it on. A poll turns it on at once.
    const bool readAhead = m_longAbsences == kLongAbsences;
    if (readAhead != m_bReadAhead) {
        m_bReadAhead = readAhead;
        // Requests queued while reading ahead was off woke nobody, so the thread is told of them
        // now. When it was just turned off this does nothing.
        WakeThreadLocked();
    }
    const auto hand = [&](const CAsyncRequest& request) {
        // The next call measures the caller's absence from this moment.
        m_lastLeft = std::chrono::steady_clock::now();
        *context = request.GetContext();
        *user = request.GetUser();
        *actual = request.GetActualLength();
        return request.GetHResult();
    };
    // The oldest request is queued with nothing older in the reading.
    const auto oldestQueued = [this] { return !m_listWork.empty() && m_reading.empty(); };
    bool spun = false;
    for (;;) {
        // Finished requests come first, so even a poll during a flush or after its deadline
        // collects what is ready.
        const auto done = NextDoneLocked();
        if (done != m_listDone.end()) {
            // Copied before the erase destroys the entry.
            const CAsyncRequest request = done->request;
            m_listDone.erase(done);
            return hand(request);
        }
        if (m_bFlushing && m_listWork.empty() && m_reading.empty()) {
            m_lastLeft = std::chrono::steady_clock::now();
            return VFW_E_WRONG_STATE; // flushing, nothing left to hand back
        }
        // Left out for a poll, which must not block in a read, and while an older request is being
        // read, because this result goes straight to the caller without the order check of
        // NextDoneLocked().
        if (milliseconds != 0 && oldestQueued()) {
            // Handing it to the thread would only add a wake-up to the wait.
            const CAsyncRequest request = ReadOldestLocked(lock).request;
            ChangedLocked(); // a flush may be waiting for the reading to end
            return hand(request);
        }
        if (!m_listWork.empty() && !m_thread.joinable())
            StartThreadLocked(); // stopped with requests still queued
        // Spins once per call at most; after that the wait sleeps.
        if (!m_reading.empty() && !spun) {
            spun = true;
            SpinForChange(lock, deadline);
            continue; // the lock was let go: look again
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            m_lastLeft = std::chrono::steady_clock::now();
            return VFW_E_TIMEOUT;
        }
        // ChangedLocked() runs under m_lock, which is held from here until the wait releases it,
        // so no change can slip in unseen.
        const unsigned seen = m_changes.load(std::memory_order_relaxed);
        const auto woken = [&] { return m_changes.load(std::memory_order_relaxed) != seen; };
        // ChangedLocked() notifies only while this is above 0, so it must be raised before the
        // wait.
        ++m_sleepingWaiters;
        if (milliseconds == INFINITE)
            m_done.wait(lock, woken);
        else
            m_done.wait_until(lock, deadline, woken);
        --m_sleepingWaiters;
    }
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
    // A lock apart from m_lock, so a slow synchronous read doesn't keep others from queueing or
    // collecting requests.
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
    // No byte count goes back to the caller; a short read shows only as S_FALSE.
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
    // IsAligned() masks with this value less one, which works for powers of two only: 512 & 511 is
    // 0 and 512 is kept, 768 & 767 is 512 and the answer is 1. The upper bound is the largest
    // power of two a LONG holds.
    return alignment != 0 && alignment <= 0x40000000 && (alignment & (alignment - 1)) == 0
               ? static_cast<LONG>(alignment)
               : 1;
}

HRESULT CAsyncIo::BeginFlush()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_bFlushing = true;
    // Cancelled requests still go to the done list, so the caller gets every context back, with 0
    // bytes. A read already under way isn't interrupted and keeps its own result.
    while (!m_listWork.empty()) {
        Entry entry = m_listWork.front();
        m_listWork.pop_front();
        entry.request.Cancel();
        entry.cancelled = true;
        AddDoneLocked(entry);
    }
    // Wakes waiters to collect the cancelled requests, or to leave if nothing is pending.
    ChangedLocked();
    return S_OK;
}

HRESULT CAsyncIo::EndFlush()
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Cancelled requests not collected yet stay in the done list, and later waits still return
    // them.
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
        // Remembered for CompleteConnect(), which refuses a pin that never asked.
        m_bQueriedForAsyncReader = TRUE;
        return GetInterface(static_cast<IAsyncReader*>(this), object);
    }
    return CBasePin::NonDelegatingQueryInterface(iid, object);
}

HRESULT CAsyncOutputPin::CheckConnect(IPin* pin)
{
    // Cleared for each attempt, so that a query made by an earlier pin doesn't count for this one.
    m_bQueriedForAsyncReader = FALSE;
    return CBasePin::CheckConnect(pin);
}

HRESULT CAsyncOutputPin::CompleteConnect(IPin* receivePin)
{
    if (!m_bQueriedForAsyncReader) {
        LOG4CXX_WARN(AsyncReaderLog(), "CompleteConnect(): the input pin never asked for IAsyncReader");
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
    // The loaded type is the only one offered, so enumeration ends at index 1.
    if (position > 0)
        return VFW_S_NO_MORE_ITEMS;
    if (!type)
        return E_POINTER;
    return type->Set(*m_pReader->LoadType());
}

HRESULT CAsyncOutputPin::CheckMediaType(const CMediaType* type)
{
    const CMediaType* loaded = m_pReader->LoadType();
    // Only major type and subtype are compared; a differing format block is no reason to refuse.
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
    // Checks what the allocator settled on, not what was asked. For a stream alignment of 512, a
    // cbAlign of 1024 passes and 256 fails. The prefix counts too, because it shifts where the
    // data begin.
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
    // Raises a smaller wish and keeps a larger one: at 512, 1 becomes 512 and 4096 stays.
    wanted.cbAlign = std::max<LONG>(wanted.cbAlign, m_pIo->Alignment());
    // A preferred allocator that fails is no error: *actual is still null and one of our own is
    // tried.
    if (preferred && SUCCEEDED(Accept(preferred, &wanted, actual)))
        return S_OK;
    IMemAllocator* own = nullptr;
    HRESULT hr = CreateMemoryAllocator(&own);
    if (FAILED(hr))
        return hr;
    hr = Accept(own, &wanted, actual);
    // Drops the reference from creation. After success the one added by Accept() keeps the
    // allocator for the caller; after failure this frees it.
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
    // Times divided by UNITS are bytes: 5,120,000,000 to 10,240,000,000 is byte 512 up to 1024, so
    // 512 bytes.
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
    // With 1000 bytes at alignment 512, end is 1024: a range from 512 to 1536 is cut to 512 bytes,
    // and one starting at 2048 to none. The sample's times are rewritten to match.
    if (first + bytes > end) {
        bytes = std::max<LONGLONG>(0, end - first);
        REFERENCE_TIME cutStop = (first + bytes) * UNITS;
        // If nothing is left, a start with a fraction of a byte would lie after cutStop, so it is
        // pulled back to it.
        REFERENCE_TIME cutStart = std::min(start, cutStop);
        sample->SetTime(&cutStart, &cutStop);
    }
    // Compared after the cut, so a buffer that holds just the remaining bytes is enough at the
    // end.
    if (bytes > sample->GetSize()) {
        LOG4CXX_WARN(AsyncReaderLog(), "SampleRange(): a request of " << bytes << " bytes for a buffer of "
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
    // The sample travels as the request's context, by which WaitForNext() finds it again. No
    // reference is added here.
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
    // There is no sample after a time-out or once a flush has nothing left to return.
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
    // Set on failure as well, so the sample doesn't keep a length from earlier use.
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

// The pin object exists from construction but is shown only once SetLoadType() has stored a major
// type.
int CAsyncReader::GetPinCount() { return IsEqualGUID(m_mt.majortype, GUID_NULL) ? 0 : 1; }

CBasePin* CAsyncReader::GetPin(int index) { return index == 0 && GetPinCount() == 1 ? &m_OutputPin : nullptr; }

STDMETHODIMP CAsyncReader::Stop()
{
    const HRESULT hr = CBaseFilter::Stop();
    // Waits for a read under way to end. Requests still queued are kept, and the result returned
    // is that of the base class.
    m_Io.AsyncInactive();
    return hr;
}
