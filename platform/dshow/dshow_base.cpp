/*
 * Supplies reference counting and interface lookup for filter objects, a request and reply
 * exchange between callers and a worker thread, and saturating 64-bit scaling. In the exchange
 * both sides share one mutex and one condition variable, with a flag for each direction.
 * CallWorker holds m_AccessLock until the reply comes, so one request is outstanding at a time.
 */
#include "platform/dshow/dshow_base.h"

CUnknown::CUnknown(LPCWSTR name, LPUNKNOWN outer, HRESULT*)
    : m_outer(outer ? outer : GetNonDelegatingUnknown()),
      m_name(name)
{
    Com::LockModule();
}

CUnknown::~CUnknown() { Com::UnlockModule(); }

STDMETHODIMP CUnknown::NonDelegatingQueryInterface(REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    // Answers with the inner unknown even when aggregated, so the outer object can hold and count
    // this one separately.
    if (IsEqualIID(iid, IID_IUnknown))
        return GetInterface(GetNonDelegatingUnknown(), object);
    *object = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CUnknown::NonDelegatingAddRef() { return static_cast<ULONG>(++m_cRef); }

STDMETHODIMP_(ULONG) CUnknown::NonDelegatingRelease()
{
    const LONG left = --m_cRef;
    if (left == 0) {
        m_cRef = 1; // a Release from the destructor must not delete twice
        delete this;
        return 0;
    }
    return static_cast<ULONG>(left);
}

HRESULT GetInterface(LPUNKNOWN unknown, void** object)
{
    if (!object)
        return E_POINTER;
    *object = unknown;
    // Counted through the pointer handed out, so an aggregated object's interface adds to its
    // outer's count.
    unknown->AddRef();
    return S_OK;
}

CAMEvent::CAMEvent(BOOL manualReset) : m_event(::CreateEvent(nullptr, manualReset, FALSE, nullptr)) {}

CAMEvent::~CAMEvent()
{
    if (m_event)
        ::CloseHandle(m_event);
}

CAMThread::~CAMThread() { Close(); }

BOOL CAMThread::Create()
{
    CAutoLock lock(&m_AccessLock);
    // A thread that has finished but was not joined still counts as running here; Close must come
    // before another Create.
    if (m_thread.joinable())
        return FALSE;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_hasRequest = m_hasReply = false;
    }
    m_thread = std::thread([this] { ThreadProc(); });
    return TRUE;
}

BOOL CAMThread::ThreadExists() const { return m_thread.joinable(); }

DWORD CAMThread::CallWorker(DWORD request)
{
    CAutoLock lock(&m_AccessLock);
    if (!m_thread.joinable())
        return static_cast<DWORD>(E_FAIL);
    std::unique_lock<std::mutex> guard(m_mutex);
    m_request = request;
    m_hasRequest = true;
    // Clears an unclaimed reply, so the wait below ends only on an answer given after this
    // request.
    m_hasReply = false;
    m_changed.notify_all();
    m_changed.wait(guard, [this] { return m_hasReply; });
    m_hasReply = false;
    return m_reply;
}

void CAMThread::Close()
{
    // A thread cannot join itself, so a call from the worker returns at once.
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}

DWORD CAMThread::GetRequest()
{
    std::unique_lock<std::mutex> guard(m_mutex);
    m_changed.wait(guard, [this] { return m_hasRequest; });
    m_hasRequest = false;
    return m_request;
}

BOOL CAMThread::CheckRequest(DWORD* request)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    if (!m_hasRequest)
        return FALSE;
    // The request is consumed even when the caller passes null and does not want its value.
    m_hasRequest = false;
    if (request)
        *request = m_request;
    return TRUE;
}

void CAMThread::Reply(DWORD result)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_reply = result;
    m_hasReply = true;
    m_changed.notify_all();
}

LONGLONG llMulDiv(LONGLONG a, LONGLONG b, LONGLONG c, LONGLONG d)
{
    // Division by zero saturates by the sign of the product: a = -5, b = 2 gives LLONG_MIN.
    if (c == 0)
        return (a < 0) != (b < 0) ? LLONG_MIN : LLONG_MAX;
    // 10 * 3 / 4 with d = 2 is 32 / 4 = 8; with d = 0 it truncates to 7.
    const __int128 result = (static_cast<__int128>(a) * b + d) / c;
    if (result > LLONG_MAX)
        return LLONG_MAX;
    if (result < LLONG_MIN)
        return LLONG_MIN;
    return static_cast<LONGLONG>(result);
}

LONGLONG Int64x32Div32(LONGLONG a, LONG b, LONG c, LONG d) { return llMulDiv(a, b, c, d); }
