/*
 * Keeps each thread's COM state in a thread-local ThreadState and the number of
 * multithreaded-apartment threads in one process-wide atomic. The first initialisation on a thread
 * fixes its apartment kind and, for an STA, creates the call queue that other threads use to reach
 * it. Further calls only count. The last CoUninitialize(), or the end of the thread, closes that
 * queue and disconnects what the apartment exported.
 */
#include "platform/com/apartment.h"

#include <log4cxx/logger.h>

#include "platform/com/apartment_calls.h"
#include "platform/com/remote_internal.h"
#include "platform/win32/thread.h"

#include <atomic>

namespace {

log4cxx::LoggerPtr ApartmentLog() { return log4cxx::Logger::getLogger("Com.Apartment"); }

// Threads of the process in the multithreaded apartment.
std::atomic<int> g_mtaThreads{0};

// OleInitialize() adds to both count and oleCount, CoInitialize(Ex) to count alone. calls is set
// only while the thread is in an STA.
struct ThreadState {
    ULONG count = 0;
    Com::Apartment apartment = Com::Apartment::None;
    ULONG oleCount = 0;
    std::shared_ptr<Com::Detail::CallQueue> calls; // an STA's

    ~ThreadState()
    {
        // A thread that ends inside the MTA leaves it; an STA ends with its thread.
        if (count > 0 && apartment == Com::Apartment::MultiThreaded)
            g_mtaThreads.fetch_sub(1);
        if (calls) {
            calls->Close();
            Com::Remote::Detail::DisconnectApartment(calls.get());
        }
    }
};

ThreadState& State()
{
    thread_local ThreadState state;
    return state;
}

// COINIT_MULTITHREADED is 0 and needs no place in the mask. A bit outside it, such as 0x100, gives
// E_INVALIDARG.
constexpr DWORD kKnownFlags =
    COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE | COINIT_SPEED_OVER_MEMORY;

} // namespace

namespace Com::Detail {

// Hands out a shared reference, so a caller's queue outlives the apartment; once closed it refuses
// work.
std::shared_ptr<CallQueue> CurrentCallQueue() { return State().calls; }

} // namespace Com::Detail

HRESULT CoInitializeEx(LPVOID reserved, DWORD coinit)
{
    if (reserved || (coinit & ~kKnownFlags))
        return E_INVALIDARG;
    const Com::Apartment wanted =
        (coinit & COINIT_APARTMENTTHREADED) ? Com::Apartment::SingleThreaded : Com::Apartment::MultiThreaded;
    ThreadState& state = State();
    if (state.count > 0) {
        if (state.apartment != wanted)
            return RPC_E_CHANGED_MODE;
        ++state.count;
        return S_FALSE;
    }
    state.count = 1;
    state.apartment = wanted;
    if (wanted == Com::Apartment::MultiThreaded)
        g_mtaThreads.fetch_add(1);
    else
        state.calls = std::make_shared<Com::Detail::CallQueue>(GetCurrentThreadId());
    return S_OK;
}

HRESULT CoInitialize(LPVOID reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

void CoUninitialize()
{
    ThreadState& state = State();
    if (state.count == 0) {
        LOG4CXX_WARN(ApartmentLog(), "CoUninitialize(): no CoInitialize to undo on this thread; ignored");
        return;
    }
    if (--state.count == 0) {
        // The apartment ends: what it exported is disconnected from other processes.
        if (state.apartment == Com::Apartment::MultiThreaded) {
            // fetch_sub() returns the value before the subtraction, so 1 means that this was the
            // last thread in the MTA. All its threads share one apartment, named by a null queue,
            // which must stay connected until then.
            if (g_mtaThreads.fetch_sub(1) == 1)
                Com::Remote::Detail::DisconnectApartment(nullptr);
        } else if (state.calls) {
            // Closed before disconnecting, so that callers waiting in Run() are released and no
            // new call gets in.
            state.calls->Close();
            Com::Remote::Detail::DisconnectApartment(state.calls.get());
            state.calls.reset();
        }
        state.apartment = Com::Apartment::None;
        if (state.oleCount > 0) {
            LOG4CXX_WARN(ApartmentLog(), "CoUninitialize(): COM left while OLE was still initialised");
            state.oleCount = 0;
        }
    }
}

HRESULT OleInitialize(LPVOID reserved)
{
    if (reserved)
        return E_INVALIDARG;
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(hr))
        return hr;
    ThreadState& state = State();
    // S_OK needs both counts to start here. After a plain CoInitialize() the first OleInitialize()
    // has oleCount 1 but hr S_FALSE, and so returns S_FALSE.
    return ++state.oleCount == 1 && hr == S_OK ? S_OK : S_FALSE;
}

void OleUninitialize()
{
    ThreadState& state = State();
    if (state.oleCount == 0) {
        LOG4CXX_WARN(ApartmentLog(), "OleUninitialize(): no OleInitialize to undo on this thread; ignored");
        return;
    }
    // Must come before CoUninitialize(), which would otherwise find oleCount above 0 on the last
    // call, warn and reset it, and this decrement would then wrap below zero.
    --state.oleCount;
    CoUninitialize();
}

namespace Com {

Apartment CurrentApartment() { return State().count > 0 ? State().apartment : Apartment::None; }

bool CanActivate() { return State().count > 0 || g_mtaThreads.load() > 0; }

} // namespace Com
