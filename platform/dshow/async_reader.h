#pragma once
// The pull model of file sources: CAsyncStream is the bytes, CAsyncIo queues
// and reads requests on its own thread, CAsyncOutputPin answers IAsyncReader
// with them, and CAsyncReader is the filter with that one pin.
//
// Request times are byte offsets × 10^7. A request reaching past the end is
// cut at the end (aligned up) and completes with S_FALSE.

#include "platform/dshow/filters.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

// The bytes behind a reader: a file, a memory block, a download.
class CAsyncStream {
public:
    virtual ~CAsyncStream() = default;
    virtual HRESULT SetPointer(LONGLONG position) = 0;
    // Reads up to bytesToRead at the pointer; S_FALSE when fewer were there.
    virtual HRESULT Read(BYTE* buffer, DWORD bytesToRead, BOOL align, LPDWORD bytesRead) = 0;
    // The whole length; available gets what can be read now.
    virtual LONGLONG Size(LONGLONG* available = nullptr) = 0;
    // Positions, lengths and buffers of aligned reads are multiples of it.
    virtual DWORD Alignment() = 0;
    // Held around SetPointer and Read.
    virtual void Lock() = 0;
    virtual void Unlock() = 0;
};

// One queued read.
class CAsyncRequest {
public:
    HRESULT Request(CAsyncStream* stream, LONGLONG position, LONG length, BOOL aligned, BYTE* buffer,
                    LPVOID context, DWORD_PTR user);
    // Reads now: S_OK, S_FALSE when short, or the stream's error.
    HRESULT Complete();
    // Marks it given back unread (a flush).
    void Cancel() { m_hr = VFW_E_WRONG_STATE; }

    HRESULT GetHResult() const { return m_hr; }
    LONG GetActualLength() const { return m_lActual; }
    LPVOID GetContext() const { return m_pContext; }
    DWORD_PTR GetUser() const { return m_dwUser; }

private:
    CAsyncStream* m_pStream = nullptr;
    LONGLONG m_llPos = 0;
    LONG m_lLength = 0;
    BOOL m_bAligned = FALSE;
    BYTE* m_pBuffer = nullptr;
    LPVOID m_pContext = nullptr;
    DWORD_PTR m_dwUser = 0;
    HRESULT m_hr = S_OK;
    LONG m_lActual = 0;
};

// The request queue and the thread that reads it ahead of the waiter.
// Requests are handed back in the order given. A waiter that finds the oldest
// request not yet started reads it itself, and one whose request is being
// read spins a little before it sleeps. The thread reads ahead only for a
// caller that spends a while between its waits, so one that keeps pace with
// the reads costs no thread hand-off per request. While flushing, new
// requests are refused and WaitForNext hands back every pending one with
// VFW_E_WRONG_STATE, then answers VFW_E_WRONG_STATE with no request until
// EndFlush.
class CAsyncIo {
public:
    explicit CAsyncIo(CAsyncStream* stream);
    ~CAsyncIo();
    CAsyncIo(const CAsyncIo&) = delete;
    CAsyncIo& operator=(const CAsyncIo&) = delete;

    // Starts the thread (also started by the first request).
    HRESULT AsyncActive();
    // Lets the thread finish its read and joins it; queued requests wait
    // for the next start, which a request or a waiter makes.
    HRESULT AsyncInactive();

    // VFW_E_BADALIGN for a misaligned aligned request, VFW_E_WRONG_STATE
    // while flushing.
    HRESULT Request(LONGLONG position, LONG length, BOOL aligned, BYTE* buffer, LPVOID context, DWORD_PTR user);
    // The next completed request's context, user value and bytes read; its
    // result is returned. VFW_E_TIMEOUT when none completes in time. With a
    // time-out other than 0 the oldest request may be read on the caller's
    // thread.
    HRESULT WaitForNext(DWORD milliseconds, LPVOID* context, DWORD_PTR* user, LONG* actual);
    // Reads on the caller's thread.
    HRESULT SyncReadAligned(LONGLONG position, LONG length, BYTE* buffer, LONG* actual, PVOID context);
    HRESULT SyncRead(LONGLONG position, LONG length, BYTE* buffer);

    HRESULT Length(LONGLONG* total, LONGLONG* available);
    HRESULT Alignment(LONG* alignment);
    HRESULT BeginFlush();
    HRESULT EndFlush();

    // The stream's alignment, or 1 when it is no power of two.
    LONG Alignment();
    BOOL IsAligned(LONG value) { return (value & (Alignment() - 1)) == 0; }
    BOOL IsAligned(LONGLONG value) { return (value & (Alignment() - 1)) == 0; }

private:
    struct Entry {
        CAsyncRequest request;
        ULONGLONG order = 0;    // of the Request call
        bool cancelled = false; // by a flush, handed back at once
    };

    void ThreadProc(std::stop_token stop);
    void StartThreadLocked();
    // Takes the oldest queued request and reads it with the lock released.
    Entry ReadOldestLocked(std::unique_lock<std::mutex>& lock);
    void AddDoneLocked(Entry entry);
    // The done entry that may be handed back: a cancelled one, or one older
    // than every read under way (a thread being stopped may still read one).
    std::deque<Entry>::iterator NextDoneLocked();
    // Wakes an idle thread when there is work for it.
    void WakeThreadLocked();
    // Counts a change a waiter may be waiting for and wakes those asleep.
    void ChangedLocked();
    // Spins with the lock released until a change is counted, for a short
    // while at most and never past the deadline.
    void SpinForChange(std::unique_lock<std::mutex>& lock, std::chrono::steady_clock::time_point deadline);

    CAsyncStream* m_pStream;
    std::mutex m_lock;
    std::condition_variable_any m_workReady;
    std::condition_variable m_done;
    std::deque<Entry> m_listWork;
    std::deque<Entry> m_listDone;  // in the order of the requests
    ULONGLONG m_nextOrder = 0;
    std::vector<ULONGLONG> m_reading; // orders taken from m_listWork and not yet done
    bool m_bFlushing = false;
    int m_idleThreads = 0;      // threads asleep waiting for work
    bool m_bReadAhead = true;   // the thread takes queued work; else waiters read it
    std::chrono::steady_clock::time_point m_lastLeft{}; // when a waiter last returned
    // Waits in a row that came long after the last; the thread reads ahead
    // after this many, so that a caller preempted once keeps reading itself.
    static constexpr int kLongAbsences = 3;
    int m_longAbsences = kLongAbsences;
    int m_sleepingWaiters = 0;  // waiters asleep on m_done
    std::atomic<unsigned> m_changes{0}; // completions and flushes, for spinning waiters
    // Each thread has its own stop: one being joined never takes a newer one's work.
    std::jthread m_thread;
    CCritSec m_csReader; // serialises sync reads with each other
};

class CAsyncReader;

// The reader's output pin: IAsyncReader on CAsyncIo. Connects only to a pin
// that asks for IAsyncReader while connecting (VFW_E_NO_TRANSPORT otherwise).
class CAsyncOutputPin : public CBasePin, public IAsyncReader {
public:
    CAsyncOutputPin(HRESULT* hr, CAsyncReader* reader, CAsyncIo* io, CCritSec* lock);

    // IPin and IAsyncReader share IUnknown and the flush methods.
    STDMETHODIMP QueryInterface(REFIID iid, void** object) override { return CBasePin::QueryInterface(iid, object); }
    STDMETHODIMP_(ULONG) AddRef() override { return CBasePin::AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return CBasePin::Release(); }
    STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override;

    HRESULT CheckConnect(IPin* pin) override;
    HRESULT CompleteConnect(IPin* receivePin) override;
    HRESULT BreakConnect() override;
    HRESULT GetMediaType(int position, CMediaType* type) override;
    HRESULT CheckMediaType(const CMediaType* type) override;

    STDMETHODIMP RequestAllocator(IMemAllocator* preferred, ALLOCATOR_PROPERTIES* properties,
                                  IMemAllocator** actual) override;
    STDMETHODIMP Request(IMediaSample* sample, DWORD_PTR user) override;
    STDMETHODIMP WaitForNext(DWORD milliseconds, IMediaSample** sample, DWORD_PTR* user) override;
    STDMETHODIMP SyncReadAligned(IMediaSample* sample) override;
    STDMETHODIMP SyncRead(LONGLONG position, LONG length, BYTE* buffer) override;
    STDMETHODIMP Length(LONGLONG* total, LONGLONG* available) override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;

private:
    // The byte range of a sample's times, cut at the end; checks alignment
    // and that the range fits the sample's buffer.
    HRESULT SampleRange(IMediaSample* sample, LONGLONG* position, LONG* length, BYTE** buffer);
    // The allocator when its buffers meet the stream's alignment.
    HRESULT Accept(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* properties, IMemAllocator** actual);

    CAsyncReader* m_pReader;
    CAsyncIo* m_pIo;
    std::atomic<BOOL> m_bQueriedForAsyncReader{FALSE};
};

// A source filter with one CAsyncOutputPin over a stream. Without a media
// type (nothing loaded) it has no pin. A derived class that owns the stream
// calls Io()->AsyncInactive() in its destructor, before the stream goes.
class CAsyncReader : public CBaseFilter {
public:
    CAsyncReader(LPCWSTR name, LPUNKNOWN outer, CAsyncStream* stream, HRESULT* hr, REFCLSID clsid = CLSID_NULL);
    ~CAsyncReader() override;

    int GetPinCount() override;
    CBasePin* GetPin(int index) override;
    STDMETHODIMP Stop() override;
    const CMediaType* LoadType() const { return &m_mt; }
    // Keeps the stream's type (majortype Stream and the sniffed subtype).
    HRESULT SetLoadType(const CMediaType& type) { return m_mt.Set(type); }
    CAsyncIo* Io() { return &m_Io; }

protected:
    CCritSec m_csFilter;
    CAsyncIo m_Io;
    CAsyncOutputPin m_OutputPin;
    CMediaType m_mt;
};
