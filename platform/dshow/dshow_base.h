#pragma once
// The object and threading base of filters: CUnknown with the module's
// object count, CCritSec, CAMEvent, CAMThread, and 64-bit time arithmetic.

#include "platform/com/not_implemented.h"
#include "platform/com/object.h"
#include "platform/dshow/interfaces.h"
#include "platform/win32/sync.h"

#include <atomic>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <thread>

#define STDMETHODIMP HRESULT STDMETHODCALLTYPE
#define STDMETHODIMP_(type) type STDMETHODCALLTYPE
#define NAME(text) L##text

// The unknown of an object that may be aggregated: laid out like IUnknown so
// that the object's own unknown is a pointer to this interface.
struct INonDelegatingUnknown {
    virtual HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** object) = 0;
    virtual ULONG STDMETHODCALLTYPE NonDelegatingAddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE NonDelegatingRelease() = 0;

protected:
    ~INonDelegatingUnknown() = default;
};

// Base of every filter object. Counts into this module's object count, so
// that the module's DllCanUnloadNow answers S_FALSE while one lives.
class CUnknown : public INonDelegatingUnknown {
public:
    CUnknown(LPCWSTR name, LPUNKNOWN outer, HRESULT* hr = nullptr);
    CUnknown(const CUnknown&) = delete;
    CUnknown& operator=(const CUnknown&) = delete;
    virtual ~CUnknown();

    // The outer unknown when aggregated, else this object's own.
    LPUNKNOWN GetOwner() const { return m_outer; }
    // This object's own IUnknown: its calls go to the non-delegating methods.
    LPUNKNOWN GetNonDelegatingUnknown() const { return const_cast<NonDelegating*>(&m_inner); }
    LPCWSTR Name() const { return m_name; }

    STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override;
    STDMETHODIMP_(ULONG) NonDelegatingAddRef() override;
    STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

protected:
    std::atomic<LONG> m_cRef{0};

private:
    class NonDelegating final : public IUnknown {
    public:
        explicit NonDelegating(CUnknown* owner) : m_owner(owner) {}
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
        {
            return m_owner->NonDelegatingQueryInterface(iid, object);
        }
        ULONG STDMETHODCALLTYPE AddRef() override { return m_owner->NonDelegatingAddRef(); }
        ULONG STDMETHODCALLTYPE Release() override { return m_owner->NonDelegatingRelease(); }

    private:
        CUnknown* m_owner;
    };
    NonDelegating m_inner{this};
    LPUNKNOWN m_outer;
    LPCWSTR m_name;
};

// Hands out an interface with a reference.
HRESULT GetInterface(LPUNKNOWN unknown, void** object);

// The IUnknown methods of a class derived from CUnknown and interfaces.
#define DECLARE_IUNKNOWN                                                                      \
    STDMETHODIMP QueryInterface(REFIID iid, void** object) override                           \
    {                                                                                         \
        return GetOwner()->QueryInterface(iid, object);                                       \
    }                                                                                         \
    STDMETHODIMP_(ULONG) AddRef() override { return GetOwner()->AddRef(); }                   \
    STDMETHODIMP_(ULONG) Release() override { return GetOwner()->Release(); }

// A recursive lock; CAutoLock holds one for a scope.
class CCritSec : public CCriticalSection {
public:
    CCritSec() = default;
};

// An event with a handle, so that clocks and waits across objects can set it.
class CAMEvent {
public:
    explicit CAMEvent(BOOL manualReset = FALSE);
    ~CAMEvent();
    CAMEvent(const CAMEvent&) = delete;
    CAMEvent& operator=(const CAMEvent&) = delete;

    operator HANDLE() const { return m_event; }
    void Set() { ::SetEvent(m_event); }
    void Reset() { ::ResetEvent(m_event); }
    // TRUE when signalled within the time.
    BOOL Wait(DWORD milliseconds = INFINITE) { return ::WaitForSingleObject(m_event, milliseconds) == WAIT_OBJECT_0; }
    BOOL Check() { return Wait(0); }

private:
    HANDLE m_event;
};

// A worker thread driven by requests: CallWorker posts one and waits for the
// reply; the thread takes requests with GetRequest/CheckRequest and answers
// with Reply.
class CAMThread {
public:
    CAMThread() = default;
    virtual ~CAMThread();
    CAMThread(const CAMThread&) = delete;
    CAMThread& operator=(const CAMThread&) = delete;

    // FALSE if already running.
    BOOL Create();
    BOOL ThreadExists() const;
    // Posts a request and waits for the reply.
    DWORD CallWorker(DWORD request);
    // Joins the thread (after it has been asked to end).
    void Close();

    // Worker side.
    DWORD GetRequest();
    BOOL CheckRequest(DWORD* request);
    void Reply(DWORD result);

protected:
    virtual DWORD ThreadProc() = 0;
    CCritSec m_AccessLock; // serialises callers
    CCritSec m_WorkerLock;

private:
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_hasRequest = false;
    bool m_hasReply = false;
    DWORD m_request = 0;
    DWORD m_reply = 0;
};


// a * b / c rounded to nearest (d added before dividing), without
// intermediate overflow; saturates at the LONGLONG range.
LONGLONG llMulDiv(LONGLONG a, LONGLONG b, LONGLONG c, LONGLONG d);
// a * b / c for 32-bit b and c.
LONGLONG Int64x32Div32(LONGLONG a, LONG b, LONG c, LONG d);
